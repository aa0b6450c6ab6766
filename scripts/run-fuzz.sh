#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with clang into build-fuzz/ and runs
# each for a bounded number of executions and seconds.
#
#   scripts/run-fuzz.sh [target...]      (default: every target)
#
# Targets: pack config replaceable data_file mask scene text advance overlay effect
# lua_data overlay_template program picture.
# Settings (environment):
#   QV_FUZZ_RUNS     executions per target (default 200000)
#   QV_FUZZ_SECONDS  seconds per target at most (default 120)
#   QV_JOBS          build jobs (default 4)
#   QV_FUZZ_MAX_LEN  longest input in bytes (default 262144: long enough for
#                    JSON nested far beyond the reader's depth limit)
#
# Each target starts from its stored inputs (fuzz/corpus/<target>/) and the
# template fixtures; inputs that reach new code are kept in
# build-fuzz/corpus/<target>/. A crash, timeout or oversized allocation stops
# the target and leaves the input in build-fuzz/artifacts/<target>/; once the
# engine handles it, copy it into fuzz/corpus/<target>/ so that the test
# suite (fuzz_replay_<target>) keeps replaying it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
runs="${QV_FUZZ_RUNS:-200000}"
seconds="${QV_FUZZ_SECONDS:-120}"
jobs="${QV_JOBS:-4}"
max_len="${QV_FUZZ_MAX_LEN:-262144}"
all=(pack config replaceable data_file mask scene text advance overlay effect lua_data overlay_template program picture)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

for t in "${targets[@]}"; do
  [ -d "$root/fuzz/corpus/$t" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done
command -v clang++ >/dev/null 2>&1 || { echo "run-fuzz.sh needs clang++ with libFuzzer" >&2; exit 2; }

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Seeds from the test fixtures, next to the stored inputs.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/config" "$seeds/scene"
for f in "$root"/tests/fixtures/templates/*/config.json; do
  name="$(basename "$(dirname "$f")").json"
  cp "$f" "$seeds/config/$name"
  cp "$f" "$seeds/scene/$name"
done

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
failed=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts" "$seeds/$t"
  echo "== fuzz_$t: $runs runs, at most $seconds s"
  if ! "$build/fuzz/fuzz_$t" -runs="$runs" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len="$max_len" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$t" "$seeds/$t" \
      >"$build/fuzz_$t.log" 2>&1; then
    failed+=("$t")
    grep -E "ERROR|SUMMARY|Test unit written|runtime error" "$build/fuzz_$t.log" | head -20 || true
  fi
  tail -n 12 "$build/fuzz_$t.log" | grep -E "^stat::|Done" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (logs: $build/fuzz_<target>.log)" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
