#!/usr/bin/env bash
# Writes the version script of libquorvane: every symbol that an engine
# object defines with default visibility (those marked VE_EXPORT, and what the
# compiler gives default visibility of its own, such as the standard
# library's template instances) is exported; everything else stays inside.
#   export-map.sh MAP OBJECT...
set -euo pipefail
map="$1"
shift
{
  echo "{"
  echo "  global:"
  readelf -sW "$@" | awk '$5 ~ /^(GLOBAL|WEAK|UNIQUE)$/ && $6 == "DEFAULT" && $7 != "UND" && $8 != "" {print "    " $8 ";"}' |
    LC_ALL=C sort -u
  echo "  local: *;"
  echo "};"
} > "$map.tmp"
mv "$map.tmp" "$map"
