#!/usr/bin/env bash
# Checks the folder table of the maintainers' guide against the tree: every
# folder of the engine has a row and every row a folder, and each row's
# landmarks (file names without .h/.cpp, * as in a shell pattern) are files
# of that folder and of no other.
#   check-guide-folders.sh GUIDE ENGINE-DIR
set -uo pipefail
set -f  # landmarks are patterns for find, not for this shell
guide="$1"
root="$2"
failed=0
fail() {
  echo "$1"
  failed=1
}

# The table's rows: "folder<TAB>landmarks" (landmarks separated by spaces).
rows="$(awk -F'|' '
  /^\| *folder *\| *holds *\| *landmarks *\|/ { intable = 1; next }
  intable && /^\|---/ { next }
  intable && !/^\|/ { intable = 0 }
  intable {
    folder = $2; gsub(/[ `]/, "", folder); sub(/\/$/, "", folder)
    marks = $(NF - 1); gsub(/[`,]/, " ", marks); gsub(/ +/, " ", marks); gsub(/^ | $/, "", marks)
    print folder "\t" marks
  }' "$guide")"
if [[ -z "$rows" ]]; then
  echo "$guide has no table headed | folder | holds | landmarks |"
  exit 1
fi

# Every .h and .cpp below the engine, relative to it, read once.
files="$(cd "$root" && find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | LC_ALL=C sort)"

declare -A listed
while IFS=$'\t' read -r folder marks; do
  listed[$folder]=1
  if [[ ! -d "$root/$folder" ]]; then
    fail "the guide's folder table names '$folder/', which $root does not have"
    continue
  fi
  [[ -z "$marks" ]] && fail "the row of '$folder/' gives it no landmarks"
  for mark in $marks; do
    here=0
    while IFS= read -r file; do
      [[ -z "$file" ]] && continue
      name="${file##*/}"
      name="${name%.*}"
      # shellcheck disable=SC2053  # the landmark is a pattern
      [[ $name == $mark ]] || continue
      if [[ "${file%%/*}" == "$folder" ]]; then
        here=1
      else
        fail "'$mark' is in $file, but the guide gives it to '$folder/'"
      fi
    done <<<"$files"
    [[ $here -eq 1 ]] || fail "the guide gives '$mark' to '$folder/', which holds no $mark.h or $mark.cpp"
  done
done <<<"$rows"

while IFS= read -r name; do
  [[ -n "${listed[$name]:-}" ]] || fail "folder '$name/' of the tree has no row in the guide's folder table"
done < <(find "$root" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort)

[[ $failed -eq 0 ]] && echo "the guide's folder table matches $root"
exit $failed
