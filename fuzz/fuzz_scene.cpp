// The scene a template builds: the bytes are config.json, loaded into a render
// context (compositions, layers, masks, effects, styles and sources) without a
// GL context and without drawing; then the frames each source is shown at are
// collected over the whole length, as the source cache does before a render.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "media/TimeData.h"
#include "project/Config.h"
#include "replace/RenderContext.h"

using namespace Quorvane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Config config(text, qvfuzz::scratchTemplate());
    if (!config.mValid) return 0;
    config.setReplaceableFilePaths({"a.png", "b.jpg", "c.png"}, false);
    RenderContext context(&config, nullptr, false, 0, -1);
    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData whole;
    whole.end = config.frameRate() > 0.0f ? static_cast<double>(context.duration()) / config.frameRate() : 0.0;
    whole.length = whole.end;
    context.sourceTimeRange(ranges, whole);
    return 0;
}
