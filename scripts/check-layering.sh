#!/usr/bin/env bash
# Checks that every quoted include under Render/ points to the same or a lower
# folder, that no code under Render/ or apps/ calls RapidJSON's parser except
# the one bounded reader (foundation/JsonReader.cpp), that the GL and EGL
# headers are included only under Render/gl/, and that raw GL calls (calls
# of the entry points of gl/GLEntryPoints.h) outside Render/gl/ are exactly
# those of the allow-list: a file may not gain one, and a file that lost some
# must have its count lowered, so the list only shrinks. Prints each offence
# and exits 1 when there is one.
# Usage: check-layering.sh [RENDER_DIR [GL_ALLOW_LIST]]
#   GL_ALLOW_LIST  lines "COUNT PATH" (PATH under RENDER_DIR; # starts a
#                  comment); default scripts/raw-gl-calls.txt beside RENDER_DIR
set -euo pipefail
render="${1:-$(cd "$(dirname "$0")/.." && pwd)/Render}"
gl_allowed_list="${2:-$(dirname "$render")/scripts/raw-gl-calls.txt}"

# Lowest first.
order=(common log foundation audio gl media project shapes text renderer effects replace scripting tasks)

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

if [[ ! -d "$render" ]]; then
  echo "layering: no folder $render" >&2
  exit 2
fi

failures=0
# Every source file, to place its folder.
while IFS= read -r -d '' file; do
  rel="${file#"$render"/}"
  from="${rel%%/*}"
  if [[ -z "${rank[$from]+x}" ]]; then
    echo "layering: $rel: folder '$from' has no place in the folder order"
    failures=$((failures + 1))
  fi
done < <(find "$render" -mindepth 2 -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0)

# Every quoted include, as "path:#include "target"", read in one pass.
while IFS= read -r line; do
  file="${line%%:*}"
  rel="${file#"$render"/}"
  from="${rel%%/*}"
  [[ -n "${rank[$from]+x}" ]] || continue
  target="${line#*\"}"
  target="${target%%\"*}"
  [[ "$target" == */* ]] || continue
  to="${target%%/*}"
  if [[ -z "${rank[$to]+x}" ]]; then
    [[ -e "$render/$target" ]] || continue
    echo "layering: $rel includes \"$target\": folder '$to' has no place in the folder order"
    failures=$((failures + 1))
    continue
  fi
  (( rank[$to] <= rank[$from] )) && continue
  echo "layering: $rel includes \"$target\": $to/ stands above $from/"
  failures=$((failures + 1))
done < <(grep -rE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$render" | sort)

# JSON goes through the one bounded reader: no other call of the parser.
apps="$(dirname "$render")/apps"
parser_calls=0
while IFS= read -r line; do
  [[ "$line" == "$render/foundation/JsonReader.cpp:"* ]] && continue
  where="${line#"$(dirname "$render")"/}"
  where="${where%%:*}:$(cut -d: -f2 <<<"$line")"
  echo "layering: $where calls the JSON parser: read JSON with Json::parse (foundation/JsonReader.h)"
  parser_calls=$((parser_calls + 1))
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
           '(\.|->)Parse(Insitu|Stream)?[[:space:]]*(<[^>]*>)?[[:space:]]*\(|GenericReader|rapidjson::Reader\b' \
           "$render" $( [[ -d "$apps" ]] && echo "$apps") | sort)

# The GL and EGL headers are reached only through the headers of gl/.
gl_headers=0
while IFS= read -r line; do
  where="${line#"$render"/}"
  echo "layering: ${where%%:*}:$(cut -d: -f2 <<<"$line") includes a GL header: include the headers of gl/ instead"
  gl_headers=$((gl_headers + 1))
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(GLES[0-9]*|EGL|KHR|GL)/' "$render" | grep -v "^$render/gl/" | sort)

# Raw GL calls outside gl/: as many as the allow-list says, file by file. A
# raw call is a call of an entry point of the GL tables (gl/GLEntryPoints.h).
if [[ ! -f "$render/gl/GLEntryPoints.h" ]]; then
  echo "layering: no $render/gl/GLEntryPoints.h to name the GL entry points" >&2
  exit 2
fi
entry_points="$(grep -oE 'X\((e?gl[A-Z][A-Za-z0-9_]*)\)' "$render/gl/GLEntryPoints.h" | sed -E 's/X\((.*)\)/\1/' | sort -u | paste -sd'|')"
declare -A gl_allowed gl_found
if [[ -f "$gl_allowed_list" ]]; then
  while read -r count path _; do
    [[ -z "$count" || "$count" == \#* ]] && continue
    gl_allowed[$path]=$count
  done <"$gl_allowed_list"
fi
while read -r count path; do
  gl_found[${path#"$render"/}]=$count
done < <(grep -rEo --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
           "\\b($entry_points)[[:space:]]*\\(" "$render" | cut -d: -f1 | grep -v "^$render/gl/" | sort | uniq -c)
gl_offences=0
for path in $(printf '%s\n' "${!gl_found[@]}" "${!gl_allowed[@]}" | sort -u); do
  found="${gl_found[$path]:-0}"
  allowed="${gl_allowed[$path]:-0}"
  if (( found > allowed )); then
    echo "layering: $path makes $found raw GL call(s), $allowed allowed: call GL through the helpers of gl/"
    gl_offences=$((gl_offences + 1))
  elif (( found < allowed )); then
    echo "layering: $path makes $found raw GL call(s): lower its count in $gl_allowed_list from $allowed to $found"
    gl_offences=$((gl_offences + 1))
  fi
done

if (( failures + parser_calls + gl_headers + gl_offences > 0 )); then
  echo "layering: $failures upward include(s), $parser_calls direct JSON parser call(s)," \
    "$gl_headers GL header include(s) outside gl/, $gl_offences file(s) with raw GL calls other than allowed"
  exit 1
fi
echo "layering: every include points to the same or a lower folder; JSON is read by the one reader;" \
  "GL headers are reached through gl/; raw GL calls outside gl/ are those allowed"
