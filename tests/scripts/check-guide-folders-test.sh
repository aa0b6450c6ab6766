#!/usr/bin/env bash
# Runs the guide's folder-table check on a small tree and guide: a table that
# matches passes; a landmark given to the wrong folder, one found in two
# folders, a folder without a row, a row without a folder and a guide without
# the table fail, each naming what is wrong.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-guide-folders.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/expect-lib.sh"
# expectCheck NAME STATUS TEXT: the check on the guide and tree of $work.
expectCheck() { expect "$1" "$2" "$3" "$check" "$work/guide.md" "$work/Render"; }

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


touchAll renderer/RenderManager.h renderer/RenderManager.cpp renderer/DynamicSourceComp.cpp \
  renderer/DynamicExitComp.h replace/RenderContext.h replace/RenderContext.cpp media/nvpipe/NvPipe.cpp
rows=('| `renderer/` | the render manager | `RenderManager`, `Dynamic*Comp` |'
  '| `replace/` | the render context | `RenderContext` |'
  '| `media/` | writers | `NvPipe` |')
guide "${rows[@]}"
expectCheck "a table that matches passes (patterns, nested files)" 0 "matches"

# The row of the issue: the context given to renderer/.
guide '| `renderer/` | the render manager and context | `RenderManager`, `RenderContext` |' \
  '| `replace/` | replacements | `Dynamic*Comp` |' "${rows[2]}"
expectCheck "a landmark in the wrong row fails" 1 "the guide gives 'RenderContext' to 'renderer/', which holds no RenderContext.h or RenderContext.cpp"
expectCheck "and names where it is" 1 "'RenderContext' is in replace/RenderContext"
expectCheck "a pattern in the wrong row fails" 1 "the guide gives 'Dynamic*Comp' to 'replace/'"

guide "${rows[@]}"
touchAll replace/RenderManager.h
expectCheck "a landmark in two folders fails" 1 "'RenderManager' is in replace/RenderManager.h, but the guide gives it to 'renderer/'"
rm "$work/Render/replace/RenderManager.h"

touchAll widgets/Button.cpp
expectCheck "a folder without a row fails" 1 "folder 'widgets/' of the tree has no row"
rm -r "$work/Render/widgets"

guide "${rows[@]}" '| `gone/` | nothing | `Gone` |'
expectCheck "a row without a folder fails" 1 "names 'gone/', which"

guide "${rows[@]}" '| `Common/` | macros | |'
touchAll Common/QVCommon.h
expectCheck "a row without landmarks fails" 1 "the row of 'Common/' gives it no landmarks"
rm -r "$work/Render/Common"

echo "# Guide" >"$work/guide.md"
expectCheck "a guide without the table fails" 1 "has no table headed"

[[ $failed -eq 0 ]]
