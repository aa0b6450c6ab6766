#!/usr/bin/env bash
# Checks the performance document against the benchmarks: every program of
# the bench folder (one per .cpp) has a section headed "## `name`" holding
# one table of figures with one line right above it giving the date, the
# load and the machine (its cores), no other dated line,
# every such heading names a program of the folder, no line gives a time of
# day (history is in git, not in the document) and the document stays under
# QV_BENCH_DOC_WORDS words (default 4000).
#   check-bench-docs.sh DOC BENCH-DIR
set -uo pipefail
doc="$1"
bench="$2"
limit="${QV_BENCH_DOC_WORDS:-4000}"
failed=0
fail() {
  echo "$1"
  failed=1
}
[[ -f "$doc" ]] || { echo "no document $doc"; exit 1; }

# "name<TAB>tables<TAB>dated lines<TAB>whether the dated line stands right
# above the table" for every section headed by a program name in backticks.
sections="$(awk '
  function flush() { if (name != "") print name "\t" tables "\t" dated "\t" above }
  /^## / {
    flush()
    name = ""; tables = 0; dated = 0; above = 0; last = ""
    if ($0 ~ /^## `[A-Za-z0-9_]+`$/) { name = $2; gsub(/`/, "", name) }
    next
  }
  name == "" { next }
  /^\|---/ { tables++; next }
  /^\|/ {
    if (prev !~ /^\|/ && last ~ /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/ && last ~ /load/ && last ~ /core/) above = 1
    prev = $0; next
  }
  { prev = $0 }
  /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/ { dated++ }
  /[^ ]/ { last = $0 }
  END { flush() }' "$doc")"

declare -A documented
while IFS=$'\t' read -r name tables dated above; do
  [[ -z "$name" ]] && continue
  documented[$name]=1
  [[ -f "$bench/$name.cpp" ]] || fail "$doc has a section for '$name', which $bench does not build"
  if (( tables == 0 )); then
    fail "the section of '$name' in $doc has no table of figures"
  elif (( tables > 1 )); then
    fail "the section of '$name' in $doc has $tables tables of figures; keep one, of the latest figures"
  fi
  if (( dated > 1 )); then
    fail "the section of '$name' in $doc holds figures dated twice ($dated dated lines); a new measurement replaces the old rows"
  elif (( tables > 0 && above == 0 )); then
    fail "the table of '$name' in $doc has no line with its date, load and machine (cores) right above it"
  fi
done <<<"$sections"

for src in "$bench"/*.cpp; do
  [[ -e "$src" ]] || continue
  name="$(basename "$src" .cpp)"
  [[ -n "${documented[$name]:-}" ]] || fail "benchmark '$name' has no section \"## \`$name\`\" in $doc"
done

# A time of day such as 06:30 (not a chroma layout such as 4:2:0).
while IFS= read -r hit; do
  fail "$doc:${hit%%:*} gives a time of day; give the date only"
done < <(grep -nE '(^|[^0-9:])([01]?[0-9]|2[0-3]):[0-5][0-9]([^0-9:]|$)' "$doc")

words="$(wc -w <"$doc")"
(( words < limit )) || fail "$doc has $words words; keep it under $limit"

[[ $failed -eq 0 ]] && echo "every benchmark of $bench has a section with one dated table of figures in $doc ($words words)"
exit $failed
