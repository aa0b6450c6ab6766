#!/usr/bin/env bash
# The table of the error-code document is the one list of the codes; this
# checks the public headers against it (those of include/quorvane/ and the
# engine headers they include, listed in the compiler dependency file the
# build writes):
# - each name of a row (the TaskResult and the native VE_ name, "—" for none)
#   is defined with the row's code ("NAME = CODE");
# - each constant of the two enumerations (TaskResult and VeErrorCode) is a
#   row's name with that code.
#   check-error-codes.sh DOC DEPENDENCY-FILE
set -euo pipefail
doc="$1"
deps="$2"
mapfile -t headers < <(tr ' \\' '\n\n' < "$deps" | grep '\.h$')
[ ${#headers[@]} -gt 0 ] || { echo "no headers listed in $deps"; exit 1; }
# "CODE NAME" per name of each row.
mapfile -t rows < <(awk -F'|' '$2 ~ /^ *-?[0-9]+ *$/ {
    gsub(/ /, "", $2); gsub(/ /, "", $3); gsub(/ /, "", $4)
    if ($3 != "—") print $2, $3
    if ($4 != "—") print $2, $4 }' "$doc")
[ ${#rows[@]} -gt 0 ] || { echo "no codes in the table of $doc"; exit 1; }
wrong=0
for row in "${rows[@]}"; do
  code="${row% *}"
  name="${row#* }"
  if ! grep -qE -- "\b${name}[[:space:]]*=[[:space:]]*${code}([^0-9]|$)" "${headers[@]}"; then
    echo "$name = $code of $doc is not defined so in the public headers"
    wrong=1
  fi
done
while read -r name code; do
  # grep reads the whole list: quitting at the match would end printf by
  # SIGPIPE, which pipefail reports as a miss.
  if ! printf '%s\n' "${rows[@]}" | grep -xF -- "$code $name" >/dev/null; then
    echo "$name = $code of the public headers is not a row of $doc"
    wrong=1
  fi
done < <(awk '/^[[:space:]]*enum (TaskResult|VeErrorCode)([^A-Za-z0-9_]|$)/ {inside = 1; next}
                inside && /}/ {inside = 0}
                inside && match($0, /[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=[[:space:]]*-?[0-9]+/) {
                  item = substr($0, RSTART, RLENGTH); sub(/[[:space:]]*=[[:space:]]*/, " ", item); print item }' \
           "${headers[@]}" | sort -u)
[ $wrong -eq 0 ] && echo "${#rows[@]} names of $doc defined with their codes in the public headers, and no others"
exit $wrong
