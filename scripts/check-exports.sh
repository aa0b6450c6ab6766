#!/usr/bin/env bash
# Compares the symbols a shared library exports with a checked-in list.
#   check-exports.sh LIBRARY LIST          check
#   check-exports.sh LIBRARY LIST --write  rewrite the list
# Weak symbols (inline functions and template instances the compiler chose
# to export) are left out: they follow the compiler, not the engine.
set -euo pipefail
lib="$1"
list="$2"
current="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBR]$/ {print $3}' | LC_ALL=C sort -u)"
if [ "${3:-}" = "--write" ]; then
  printf '%s\n' "$current" > "$list"
  echo "wrote $(wc -l < "$list") symbols to $list"
  exit 0
fi
if ! diff <(LC_ALL=C sort -u "$list") <(printf '%s\n' "$current") > /tmp/qv-exports.$$; then
  echo "Exported symbols differ from $list ('<' listed only, '>' exported only):"
  c++filt < /tmp/qv-exports.$$ | grep '^[<>]'
  echo "If the change is meant: scripts/check-exports.sh $lib $list --write"
  rm -f /tmp/qv-exports.$$
  exit 1
fi
rm -f /tmp/qv-exports.$$
echo "$(printf '%s\n' "$current" | wc -l) exported symbols as listed"
