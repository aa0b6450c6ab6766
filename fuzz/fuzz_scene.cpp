// The scene a template builds: the bytes are config.json, loaded into a render
// context (compositions, layers, masks, effects, styles and sources) without a
// GL context and without drawing; then the frames each source is shown at are
// collected over the whole length, as the source cache does before a render.
// The template folder also holds a picture whose header claims 65535 x 65535
// pixels ("assets/huge.png"), a mask file ("datas/mask.json") and transform
// rows ("datas/rows.json") for templates to name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "media/TimeData.h"
#include "project/Config.h"
#include "replace/RenderContext.h"

using namespace Quorvane::Core;

namespace {

// A 97-byte PNG: IHDR of 65535 x 65535 RGBA, a short IDAT, IEND.
constexpr unsigned char kHugePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0x08, 0x06, 0x00, 0x00, 0x00, 0xb6, 0x05, 0xd9,
    0x50, 0x00, 0x00, 0x00, 0x28, 0x49, 0x44, 0x41, 0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xba, 0x4c, 0x2a, 0xfe, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
    0x82};

constexpr char kMask[] = R"({"index": 0, "data": [[{"lines": [[[0, 0], [30, 0]], [[30, 0], [30, 30]],
  [[30, 30], [0, 0]]]}]]})";
constexpr char kRows[] = R"([{"a": [0, 0], "p": [10, 10], "s": [100, 100], "r": 0, "t": 100},
  {"p": [12, 10]}])";

void writeTemplateFiles() {
    static const bool written = [] {
        qvfuzz::writeScratch("assets/huge.png", kHugePng, sizeof(kHugePng));
        qvfuzz::writeScratch("datas/mask.json", reinterpret_cast<const uint8_t*>(kMask), sizeof(kMask) - 1);
        qvfuzz::writeScratch("datas/rows.json", reinterpret_cast<const uint8_t*>(kRows), sizeof(kRows) - 1);
        return true;
    }();
    (void)written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    writeTemplateFiles();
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
