#!/usr/bin/env bash
# Checks that every quoted include under Render/ points to the same or a lower
# folder, and that no code under Render/ or apps/ calls RapidJSON's parser
# except the one bounded reader (foundation/JsonReader.cpp). Prints each
# offence and exits 1 when there is one.
# Usage: check-layering.sh [RENDER_DIR]
set -euo pipefail
render="${1:-$(cd "$(dirname "$0")/.." && pwd)/Render}"

# Lowest first.
order=(Common log foundation audio gl media project shapes text renderer effects replace scripting tasks)
# A render pass keeps its parent layer: the one include allowed to run upward.
allowed_upward=("gl/RenderPass.cpp -> renderer/RenderLayer.h" "gl/RenderPass.cpp -> renderer/RenderManager.h")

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
  for pair in "${allowed_upward[@]}"; do
    [[ "$pair" == "$rel -> $target" ]] && continue 2
  done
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

if (( failures + parser_calls > 0 )); then
  echo "layering: $failures upward include(s), $parser_calls direct JSON parser call(s)"
  exit 1
fi
echo "layering: every include points to the same or a lower folder; JSON is read by the one reader"
