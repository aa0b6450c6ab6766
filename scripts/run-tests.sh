#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite; arguments go on
# to ctest, so a part of the suite can be chosen:
#   scripts/run-tests.sh                 the whole suite
#   scripts/run-tests.sh -L gl           the tests labelled gl (ctest --print-labels lists them)
#   scripts/run-tests.sh -R Blur         the tests whose names match a regular expression
#   QV_JOBS   build jobs and tests run at once (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QV_JOBS:-$(nproc)}"
"$root/scripts/install-deps.sh"
QV_JOBS="$jobs" "$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
