#!/usr/bin/env bash
# Runs the test-name check on small fake test programs: stable names pass, a
# parameter printed as memory fails, listings that differ fail, a name of 201
# characters fails where one of 200 passes.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-test-names.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/expect-lib.sh"
# expectCheck NAME STATUS TEXT PROGRAM: the check on the fake program.
expectCheck() { expect "$1" "$2" "$3" "$check" "$work/$4"; }

# fake NAME LISTING: a program that prints LISTING (evaluated by the shell
# at each run) for --gtest_list_tests.
fake() {
  printf '#!/usr/bin/env bash\ncat <<LIST\n%s\nLIST\n' "$2" >"$work/$1"
  chmod +x "$work/$1"
}

long() { printf 'x%.0s' $(seq "$1"); }

fake stable $'Suite.\n  CaseOne\n  CaseTwo\nWriters/Param.\n  Draws/Libx264  # GetParam() = false\n  Draws/1  # GetParam() = "picture"'
expectCheck "stable names pass" 0 "checked stable" stable

fake bytes $'Cases/Param.\n  Draws/0  # GetParam() = 80-byte object <C0-72 AD-5C 00-00>'
expectCheck "a parameter printed as memory fails" 1 "a parameter printed as memory: Cases/Param.Draws/0" bytes

fake moving $'Suite.\n  Case/0  # GetParam() = $RANDOM$RANDOM'
expectCheck "listings that differ fail" 1 "two listings differ" moving

# "Suite." and "  " around the case: 6 characters of the name are the suite's and the dot.
fake at200 "Suite."$'\n'"  $(long 194)"
expectCheck "a name of 200 characters passes" 0 "checked at200" at200
fake at201 "Suite."$'\n'"  $(long 195)"
expectCheck "a name of 201 characters fails" 1 "a name of 201 characters" at201

printf '#!/usr/bin/env bash\nexit 3\n' >"$work/broken"
chmod +x "$work/broken"
expectCheck "a program that cannot list fails" 1 "listing failed" broken

[[ $failed -eq 0 ]]
