#!/usr/bin/env bash
# Tries the tests against faults put in on purpose: each mutant patch
# (tests/mutants/<area>/<name>.patch) is applied alone to the tree, the test
# programs it names are rebuilt, the named cases run, and the patch is taken
# out again. A mutant is killed when a case fails or crashes (or the tree no
# longer builds), and survives when every case passes. A tool for the
# developers, not a gate: it always exits 0 once it has run.
#
#   scripts/run-mutants.sh [-b BUILD] [-k] [PATCH|FOLDER ...]
#
# -b BUILD  the build folder (default: build; made with scripts/build.sh
#           when it has no build.ninja yet)
# -k        keep the rebuilt programs of the last mutant's tree (by default
#           the named programs are rebuilt from the clean tree at the end)
#
# A patch is a unified diff (git diff) after header lines:
#   Mutant: what the fault is
#   Tests: PROGRAM GTEST_FILTER        (one line per program; PROGRAM is the
#                                       test program's target, e.g. unit_tests)
# Text before the diff is ignored by git apply. The files a patch touches
# must have no changes of their own in the work tree.
#
# Environment: QV_JOBS (build jobs, default 4), QV_MUTANT_TIMEOUT (seconds a
# program may run, default 900).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
keep=0
while getopts "b:k" opt; do
  case "$opt" in
    b) build="$(cd "$OPTARG" 2>/dev/null && pwd || echo "$OPTARG")" ;;
    k) keep=1 ;;
    *) sed -n '2,26p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
jobs="${QV_JOBS:-4}"
timeout_s="${QV_MUTANT_TIMEOUT:-900}"

patches=()
for arg in "${@:-$root/tests/mutants}"; do
  if [[ -d "$arg" ]]; then
    dir="$(cd "$arg" && pwd)"
    while IFS= read -r p; do patches+=("$p"); done < <(find "$dir" -name '*.patch' | sort)
  elif [[ -f "$arg" ]]; then
    patches+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")")
  else
    echo "run-mutants: no patch or folder $arg" >&2
    exit 2
  fi
done
((${#patches[@]})) || { echo "run-mutants: no patches" >&2; exit 2; }

if [[ ! -f "$build/build.ninja" ]]; then
  echo "run-mutants: configuring and building $build first"
  if [[ "$build" != "$root/build" ]]; then
    echo "run-mutants: only the default build folder is made here; build $build first" >&2
    exit 2
  fi
  (cd "$root" && QV_JOBS="$jobs" ./scripts/build.sh) || { echo "run-mutants: the clean tree does not build" >&2; exit 2; }
fi

applied=""
revert() {
  if [[ -n "$applied" ]]; then
    git -C "$root" apply -R "$applied" || echo "run-mutants: could not take $applied out again; see git diff" >&2
    applied=""
  fi
}
trap 'revert; exit 130' INT TERM
trap revert EXIT

name_of() { local p="${1#"$root"/tests/mutants/}"; echo "${p%.patch}"; }

# The test lines of a patch: "PROGRAM FILTER".
tests_of() { sed -n 's/^Tests:[[:space:]]*//p' "$1"; }

log_dir="$build/mutants"
mkdir -p "$log_dir"
declare -A touched_programs=()
results=()
killed=0
survived=0
other=0
for patch in "${patches[@]}"; do
  name="$(name_of "$patch")"
  log="$log_dir/${name//\//-}.log"
  : >"$log"
  mapfile -t lines < <(tests_of "$patch")
  if ((${#lines[@]} == 0)); then
    results+=("$name|no Tests: line|")
    ((other++))
    continue
  fi
  files="$(git -C "$root" apply --numstat "$patch" 2>/dev/null | awk '{print $3}')"
  if [[ -z "$files" ]] || ! git -C "$root" diff --quiet -- $files; then
    results+=("$name|not tried: its files have changes of their own|")
    ((other++))
    continue
  fi
  if ! git -C "$root" apply --check "$patch" >>"$log" 2>&1; then
    results+=("$name|does not apply|")
    ((other++))
    continue
  fi
  git -C "$root" apply "$patch"
  applied="$patch"
  start=$SECONDS
  programs=()
  for line in "${lines[@]}"; do
    program="${line%% *}"
    programs+=("$program")
    touched_programs[$program]=1
  done
  if ! ninja -C "$build" -j "$jobs" "${programs[@]}" >>"$log" 2>&1; then
    results+=("$name|killed (does not build)|$((SECONDS - start)) s")
    ((killed++))
    revert
    continue
  fi
  by=""
  for line in "${lines[@]}"; do
    program="${line%% *}"
    filter="${line#* }"
    [[ "$filter" == "$line" ]] && filter="*"
    binary="$(find "$build/tests" -maxdepth 1 -type f -name "$program" | head -1)"
    if [[ -z "$binary" ]]; then
      by+="$program (no program) "
      continue
    fi
    echo "== $program --gtest_filter=$filter" >>"$log"
    if ! (cd "$build/tests" && timeout "$timeout_s" "$binary" --gtest_filter="$filter" --gtest_brief=1) >>"$log" 2>&1; then
      failed="$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')"
      by+="${failed:-$program (crashed or timed out)} "
    fi
  done
  revert
  if [[ -n "$by" ]]; then
    results+=("$name|killed|$((SECONDS - start)) s, by ${by% }")
    ((killed++))
  else
    results+=("$name|SURVIVED|$((SECONDS - start)) s")
    ((survived++))
  fi
done

if ((!keep)) && ((${#touched_programs[@]})); then
  echo "run-mutants: rebuilding ${!touched_programs[*]} from the clean tree"
  ninja -C "$build" -j "$jobs" "${!touched_programs[@]}" >"$log_dir/rebuild.log" 2>&1 ||
    echo "run-mutants: the clean rebuild failed, see $log_dir/rebuild.log" >&2
fi

echo
printf '%-40s %-26s %s\n' "mutant" "result" "detail"
for r in "${results[@]}"; do
  IFS='|' read -r n res detail <<<"$r"
  printf '%-40s %-26s %s\n' "$n" "$res" "$detail"
done
echo
echo "killed $killed, survived $survived, not tried $other, of ${#patches[@]} (logs in $log_dir)"
exit 0
