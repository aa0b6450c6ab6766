#!/usr/bin/env bash
# Runs the test-name check on small fake test programs: stable names pass, a
# parameter printed as memory fails, listings that differ fail, a name of 201
# characters fails where one of 200 passes.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-test-names.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# fake NAME LISTING: a program that prints LISTING (evaluated by the shell
# at each run) for --gtest_list_tests.
fake() {
  printf '#!/usr/bin/env bash\ncat <<LIST\n%s\nLIST\n' "$2" >"$work/$1"
  chmod +x "$work/$1"
}

# expect NAME STATUS TEXT PROGRAM: runs the check on the program; STATUS is
# its exit code, TEXT must appear in its output.
expect() {
  local name="$1" status="$2" text="$3" out rc
  out="$("$check" "$work/$4" 2>&1)"
  rc=$?
  if [[ $rc -ne $status ]]; then
    echo "FAIL $name: exit $rc, wanted $status"$'\n'"$out"
    failed=$((failed + 1))
  elif [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: output lacks: $text"$'\n'"$out"
    failed=$((failed + 1))
  else
    echo "ok   $name"
  fi
}

long() { printf 'x%.0s' $(seq "$1"); }

fake stable $'Suite.\n  CaseOne\n  CaseTwo\nWriters/Param.\n  Draws/Libx264  # GetParam() = false\n  Draws/1  # GetParam() = "picture"'
expect "stable names pass" 0 "checked stable" stable

fake bytes $'Cases/Param.\n  Draws/0  # GetParam() = 80-byte object <C0-72 AD-5C 00-00>'
expect "a parameter printed as memory fails" 1 "a parameter printed as memory: Cases/Param.Draws/0" bytes

fake moving $'Suite.\n  Case/0  # GetParam() = $RANDOM$RANDOM'
expect "listings that differ fail" 1 "two listings differ" moving

# "Suite." and "  " around the case: 6 characters of the name are the suite's and the dot.
fake at200 "Suite."$'\n'"  $(long 194)"
expect "a name of 200 characters passes" 0 "checked at200" at200
fake at201 "Suite."$'\n'"  $(long 195)"
expect "a name of 201 characters fails" 1 "a name of 201 characters" at201

printf '#!/usr/bin/env bash\nexit 3\n' >"$work/broken"
chmod +x "$work/broken"
expect "a program that cannot list fails" 1 "listing failed" broken

[[ $failed -eq 0 ]]
