// Effect parameters and layer styles: the bytes stand as the "effects" and the
// "layerStyles" of a solid layer; the template is loaded into a render context
// without GL, which creates every named effect and style from its parameters.
// The template folder holds effect rows ("datas/rows.json") for inputs to name.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "project/Config.h"
#include "replace/RenderContext.h"

using namespace Quorvane::Core;

namespace {

constexpr char kRows[] = R"([[0, 1, 2, 3], [4, 5, 6, 7], [1e38, -1e38, 4294967296, 0]])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    static const std::string rows =
        qvfuzz::writeScratch("datas/rows.json", reinterpret_cast<const uint8_t*>(kRows), sizeof(kRows) - 1);
    (void)rows;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text =
        R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [64, 48], "duration": 20, "fps": 25, "layers": [{"uuid": "s", "type": 1, "source": "box",
        "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [0, 0]}, "effects": )" +
        input + R"(, "layerStyles": )" + input +
        R"(}]}], "assets": [{"key": "box", "type": 4, "name": "#FF0000", "size": [32, 32]}]})";
    Config config(text, qvfuzz::scratchTemplate());
    if (!config.mValid) return 0;
    RenderContext context(&config, nullptr, false, 0, -1);
    return 0;
}
