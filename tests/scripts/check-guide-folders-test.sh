#!/usr/bin/env bash
# Runs the guide's folder-table check on a small tree and guide: a table that
# matches passes; a landmark given to the wrong folder, one found in two
# folders, a folder without a row, a row without a folder and a guide without
# the table fail, each naming what is wrong.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-guide-folders.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

touchAll() { for f in "$@"; do mkdir -p "$work/Render/$(dirname "$f")" && : >"$work/Render/$f"; done; }

# guide ROW...: writes a guide whose folder table holds the rows.
guide() {
  {
    echo "# Guide"
    echo
    echo "| folder | holds | landmarks |"
    echo "|---|---|---|"
    printf '%s\n' "$@"
    echo
    echo "Text after the table | with a bar."
  } >"$work/guide.md"
}

expect() {
  local name="$1" status="$2" text="$3" out rc
  out="$("$check" "$work/guide.md" "$work/Render" 2>&1)"
  rc=$?
  if [[ $rc -ne $status ]]; then
    echo "FAIL $name: exit $rc, wanted $status"$'\n'"$out"
    failed=$((failed + 1))
  elif [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: output lacks: $text"$'\n'"$out"
    failed=$((failed + 1))
  else
    echo "ok   $name"
  fi
}

touchAll renderer/RenderManager.h renderer/RenderManager.cpp renderer/DynamicSourceComp.cpp \
  renderer/DynamicExitComp.h replace/RenderContext.h replace/RenderContext.cpp media/nvpipe/NvPipe.cpp
rows=('| `renderer/` | the render manager | `RenderManager`, `Dynamic*Comp` |'
  '| `replace/` | the render context | `RenderContext` |'
  '| `media/` | writers | `NvPipe` |')
guide "${rows[@]}"
expect "a table that matches passes (patterns, nested files)" 0 "matches"

# The row of the issue: the context given to renderer/.
guide '| `renderer/` | the render manager and context | `RenderManager`, `RenderContext` |' \
  '| `replace/` | replacements | `Dynamic*Comp` |' "${rows[2]}"
expect "a landmark in the wrong row fails" 1 "the guide gives 'RenderContext' to 'renderer/', which holds no RenderContext.h or RenderContext.cpp"
expect "and names where it is" 1 "'RenderContext' is in replace/RenderContext"
expect "a pattern in the wrong row fails" 1 "the guide gives 'Dynamic*Comp' to 'replace/'"

guide "${rows[@]}"
touchAll replace/RenderManager.h
expect "a landmark in two folders fails" 1 "'RenderManager' is in replace/RenderManager.h, but the guide gives it to 'renderer/'"
rm "$work/Render/replace/RenderManager.h"

touchAll widgets/Button.cpp
expect "a folder without a row fails" 1 "folder 'widgets/' of the tree has no row"
rm -r "$work/Render/widgets"

guide "${rows[@]}" '| `gone/` | nothing | `Gone` |'
expect "a row without a folder fails" 1 "names 'gone/', which"

guide "${rows[@]}" '| `Common/` | macros | |'
touchAll Common/QVCommon.h
expect "a row without landmarks fails" 1 "the row of 'Common/' gives it no landmarks"
rm -r "$work/Render/Common"

echo "# Guide" >"$work/guide.md"
expect "a guide without the table fails" 1 "has no table headed"

[[ $failed -eq 0 ]]
