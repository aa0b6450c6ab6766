#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UBSan into ./build-sanitize
# (or $1) and runs the scripting tests there: scripts may misuse every bound
# function, and none of it may reach past a Lua error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-sanitize}"
"$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON "${launcher[@]}"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target unit_tests
cd "$build/tests"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
./unit_tests --gtest_filter='Script*'
