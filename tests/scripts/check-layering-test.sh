#!/usr/bin/env bash
# Runs the layering check on small temporary trees: a clean tree passes, an
# upward include fails naming the file and the include (a render pass
# reaching its layer too), a folder without a place fails, a JSON parse outside
# the one reader fails, a GL header outside gl/ fails, and raw GL calls (of
# the entry points gl/GLEntryPoints.h lists) outside gl/ must match the
# allow-list.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layering.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
passed=0

# Writes a file under the tree with the given lines.
put() {
  local file="$work/Render/$1"
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

# expect NAME STATUS TEXT: runs the check; STATUS is its exit code, TEXT must
# appear in its output (empty: anything).
expect() {
  local name="$1" status="$2" text="$3" out rc
  out="$("$check" "$work/Render" 2>&1)"
  rc=$?
  if [[ $rc -ne $status ]]; then
    echo "FAIL $name: exit $rc, wanted $status"$'\n'"$out"
    failed=$((failed + 1))
  elif [[ -n "$text" && "$out" != *"$text"* ]]; then
    echo "FAIL $name: output lacks: $text"$'\n'"$out"
    failed=$((failed + 1))
  else
    echo "ok   $name"
    passed=$((passed + 1))
  fi
}

put log/corelog.h '#pragma once'
put gl/Driver.h '#pragma once' '#include <GLES3/gl3.h>' '#include "log/corelog.h"'
put gl/GLEntryPoints.h '#define QV_GLES2_ENTRY_POINTS(X) \' '    X(glBlendFunc) \' '    X(glClear) \' \
  '    X(glDisable) \' '    X(glDrawArrays) \' '    X(glEnable)'
put renderer/RenderLayer.h '#pragma once' '#include "gl/Driver.h"' '#include <vector>'
put replace/RenderContext.cpp '#include "renderer/RenderLayer.h"' '#include "replace/RenderContext.h"'
put replace/RenderContext.h '#pragma once'
expect "downward includes pass" 0 ""


put gl/GLQuad.cpp '#include "gl/Driver.h"' '  #  include "replace/RenderContext.h"'
expect "an upward include fails" 1 'gl/GLQuad.cpp includes "replace/RenderContext.h"'
rm "$work/Render/gl/GLQuad.cpp"

put gl/RenderPass.cpp '#include "gl/Driver.h"' '#include "renderer/RenderLayer.h"'
expect "a pass may not reach its layer upward" 1 'gl/RenderPass.cpp includes "renderer/RenderLayer.h"'
rm "$work/Render/gl/RenderPass.cpp"

put media/nvpipe/NvPipe.cpp '#include "renderer/RenderLayer.h"'
expect "nested folders take their top folder's place" 1 'media/nvpipe/NvPipe.cpp includes'
rm -r "$work/Render/media"

put widgets/Button.cpp '#include "gl/Driver.h"'
expect "a folder without a place fails" 1 "folder 'widgets' has no place"
rm -r "$work/Render/widgets"

put text/TextLayout.cpp '#include "shapes/Shape.h"'
put effects/Blur.cpp '#include "text/TextLayout.h"' '#include "renderer/RenderLayer.h"'
put scripting/LuaState.cpp '#include "replace/RenderContext.h"'
expect "text, effects and scripting have their places" 0 ""
put text/TextLayout.cpp '#include "effects/Blur.h"'
expect "text stands below effects" 1 'text/TextLayout.cpp includes "effects/Blur.h"'

put text/TextLayout.cpp '#include "shapes/Shape.h"'
put foundation/JsonReader.cpp '    result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);'
expect "the one reader may call the parser" 0 ""
for call in 'd.Parse(text.c_str());' 'doc->Parse(json.c_str(), json.size()).HasParseError()' \
            'd.ParseStream<0>(s);' 'd.Parse<rapidjson::kParseIterativeFlag>(t);' 'rapidjson::Reader reader;'; do
  put renderer/Replace.cpp '#include "gl/Driver.h"' "    $call"
  expect "a direct parser call fails: $call" 1 'Render/renderer/Replace.cpp:2 calls the JSON parser'
done
rm "$work/Render/renderer/Replace.cpp"
mkdir -p "$work/apps"
printf '%s\n' 'list.Parse(text.c_str());' >"$work/apps/tool.cpp"
expect "programs in apps/ are checked too" 1 'apps/tool.cpp:1 calls the JSON parser'
rm -r "$work/apps"

for header in '<GLES2/gl2.h>' '<GLES3/gl3.h>' '<EGL/egl.h>' '<KHR/khrplatform.h>'; do
  put shapes/Buffer.h '#pragma once' "#include $header"
  expect "a GL header outside gl/ fails: $header" 1 'shapes/Buffer.h:2 includes a GL header'
done
rm "$work/Render/shapes/Buffer.h"

# Raw GL calls: free under gl/, counted per file elsewhere.
put gl/GLQuad.cpp '#include "gl/Driver.h"' '  Driver::GL()->glDrawArrays(GL_TRIANGLES, 0, 6);'
expect "raw GL calls under gl/ pass" 0 ""
mkdir -p "$work/scripts"
printf '%s\n' '# counts' '2 renderer/Layer.cpp' >"$work/scripts/raw-gl-calls.txt"
put renderer/Layer.cpp '#include "gl/Driver.h"' '  gl->glEnable(GL_BLEND);' '  gl->glBlendFunc (1, 0);' \
  '  glowAmount(2);  // not GL' '  m = Mat4::glFrameToComposition(m, w, h);  // not GL either'
expect "a file with its allowed raw GL calls passes" 0 ""
put renderer/Layer.cpp '#include "gl/Driver.h"' '  gl->glEnable(GL_BLEND);' '  gl->glBlendFunc(1, 0);' \
  '  gl->glDisable(GL_BLEND);'
expect "one more raw GL call than allowed fails" 1 'renderer/Layer.cpp makes 3 raw GL call(s), 2 allowed'
put renderer/Layer.cpp '#include "gl/Driver.h"' '  gl->glEnable(GL_BLEND);'
expect "a file with fewer calls must lower its count" 1 'lower its count in'
put renderer/Layer.cpp '#include "gl/Driver.h"' '  gl->glEnable(GL_BLEND);' '  gl->glBlendFunc(1, 0);'
put effects/Glow.cpp '#include "gl/Driver.h"' '  Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);'
expect "a file not on the list may make none" 1 'effects/Glow.cpp makes 1 raw GL call(s), 0 allowed'
rm "$work/Render/effects/Glow.cpp" "$work/Render/renderer/Layer.cpp"
expect "a listed file that is gone must leave the list" 1 'renderer/Layer.cpp makes 0 raw GL call(s)'
rm -r "$work/scripts"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
