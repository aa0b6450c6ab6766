#!/usr/bin/env bash
# Every error code in the table of the error-code document must be defined as
# a named constant ("NAME = CODE") in the public headers: those of
# include/quorvane/ and the engine headers they include, listed in the
# compiler dependency file the build writes.
#   check-error-codes.sh DOC DEPENDENCY-FILE
set -euo pipefail
doc="$1"
deps="$2"
mapfile -t headers < <(tr ' \\' '\n\n' < "$deps" | grep '\.h$')
[ ${#headers[@]} -gt 0 ] || { echo "no headers listed in $deps"; exit 1; }
mapfile -t codes < <(sed -n 's/^| *\(-\{0,1\}[0-9][0-9]*\) *|.*/\1/p' "$doc")
[ ${#codes[@]} -gt 0 ] || { echo "no codes in the table of $doc"; exit 1; }
missing=0
for code in "${codes[@]}"; do
  if ! grep -qE "=[[:space:]]*${code}([^0-9]|$)" "${headers[@]}"; then
    echo "code $code of $doc is not defined in the public headers"
    missing=1
  fi
done
[ $missing -eq 0 ] && echo "${#codes[@]} codes of $doc defined in the public headers"
exit $missing
