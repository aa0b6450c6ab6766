#!/usr/bin/env bash
# Checks that the names of a test program's cases stay put: two listings
# (--gtest_list_tests) are the same, no name shows bytes of memory (a
# parameter gtest cannot print: give it a PrintTo), and no name ctest makes
# of a case (suite, case and the printed parameter) is longer than 200
# characters.
#   check-test-names.sh PROGRAM...
set -uo pipefail
limit=200
failed=0
for program in "$@"; do
  first="$("$program" --gtest_list_tests 2>&1)" || { echo "$program: listing failed"$'\n'"$first"; failed=1; continue; }
  second="$("$program" --gtest_list_tests 2>&1)"
  if [[ "$first" != "$second" ]]; then
    echo "$program: two listings differ:"
    diff <(printf '%s\n' "$first") <(printf '%s\n' "$second") | head -20
    failed=1
  fi
  # The names ctest gives: "Suite.Case", with a parameter "Suite.Case/Name"
  # or "Suite.Case/0  # GetParam() = value" as printed.
  names="$(printf '%s\n' "$first" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { sub(/^  /, ""); print suite $0 }')"
  while IFS= read -r name; do
    [[ -z "$name" ]] && continue
    if [[ "$name" == *"-byte object <"* ]]; then
      echo "$program: a parameter printed as memory: $name"
      failed=1
    elif ((${#name} > limit)); then
      echo "$program: a name of ${#name} characters (at most $limit): $name"
      failed=1
    fi
  done <<<"$names"
  echo "checked $(basename "$program")"
done
exit $failed
