#!/usr/bin/env bash
# Installs what is missing, builds only the library and the example program,
# and renders the two bundled examples (or, given arguments, passes them to
# qv_example). Package and build output go to build/run-example.log.
#   QV_JOBS   build jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
mkdir -p "$build"
log="$build/run-example.log"
: > "$log"
step() {
  echo "$1"
  shift
  if ! "$@" >> "$log" 2>&1; then
    tail -n 30 "$log"
    echo "Failed; the whole output is in $log"
    exit 1
  fi
}
step "Checking packages (log: $log)" "$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
step "Configuring" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
step "Building the library and the example program" \
  cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" --target quorvane qv_render_child qv_example
if [ $# -gt 0 ]; then
  exec "$build/qv_example" "$@"
fi
"$build/qv_example"
"$build/qv_example" --fonts /usr/share/fonts/truetype/dejavu \
  --replace "$root/examples/placeholders-input/replaceable.json" "$root/examples/placeholders"
