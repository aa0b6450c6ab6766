#!/usr/bin/env bash
# Checks the performance document against the benchmarks: every program of
# the bench folder (one per .cpp) has a section headed "## `name`" holding a
# table of figures, and every such heading names a program of the folder.
#   check-bench-docs.sh DOC BENCH-DIR
set -uo pipefail
doc="$1"
bench="$2"
failed=0
fail() {
  echo "$1"
  failed=1
}
[[ -f "$doc" ]] || { echo "no document $doc"; exit 1; }

# "name<TAB>table rows" for every section headed by a program name in backticks.
sections="$(awk '
  /^## / {
    if (name != "") print name "\t" rows
    name = ""; rows = 0
    if ($0 ~ /^## `[A-Za-z0-9_]+`$/) { name = $2; gsub(/`/, "", name) }
    next
  }
  name != "" && /^\|---/ { rows++ }
  END { if (name != "") print name "\t" rows }' "$doc")"

declare -A documented
while IFS=$'\t' read -r name tables; do
  [[ -z "$name" ]] && continue
  documented[$name]=1
  [[ -f "$bench/$name.cpp" ]] || fail "$doc has a section for '$name', which $bench does not build"
  (( tables > 0 )) || fail "the section of '$name' in $doc has no table of figures"
done <<<"$sections"

for src in "$bench"/*.cpp; do
  [[ -e "$src" ]] || continue
  name="$(basename "$src" .cpp)"
  [[ -n "${documented[$name]:-}" ]] || fail "benchmark '$name' has no section \"## \`$name\`\" in $doc"
done

[[ $failed -eq 0 ]] && echo "every benchmark of $bench has a section with figures in $doc"
exit $failed
