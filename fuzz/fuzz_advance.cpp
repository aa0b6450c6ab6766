// The caller's advance replaceable JSON: the bytes are applied to a template
// with a picture slot ("pic") and a solid slot ("box"), loaded into a render
// context without GL.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "project/Config.h"
#include "renderer/ReplaceSourceManager.h"
#include "replace/RenderContext.h"

using namespace Quorvane::Core;

namespace {

constexpr char kTemplate[] = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 20, "fps": 25, "layers": [
    {"uuid": "l1", "type": 1, "source": "pic", "ui_key": "pic", "range": [0, 0, 20],
     "transform": {"a": [0, 0], "p": [0, 0]}},
    {"uuid": "l2", "type": 1, "source": "box", "ui_key": "box", "range": [0, 0, 20],
     "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "pic", "type": 1, "name": "user.png", "ui": {"type": 1}, "size": [16, 16]},
             {"key": "box", "type": 4, "name": "#FF0000", "size": [8, 8], "ui": {"type": 1}}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    Config config(kTemplate, qvfuzz::scratchTemplate());
    if (!config.mValid) return 0;
    RenderContext context(&config, nullptr, false, 0, -1);
    if (ReplaceSourceManager* replace = context.replaceSourceManager())
        replace->replace_s(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
