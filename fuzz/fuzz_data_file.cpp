// Data files under a template's "datas/": the bytes are one such file, read as
// a layer's transform rows and as an effect's per-frame rows, and evaluated at
// frames before, inside and past the rows.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "project/Config.h"
#include "renderer/TransformManager.h"

using namespace Quorvane::Core;

namespace {

constexpr char kTemplate[] = R"({"type": 1, "version": "2.1.0", "fps": 25, "size": [64, 48],
  "comps": [{"name": "main", "duration": 10, "layers": []}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string path = qvfuzz::writeScratch("datas/rows.json", data, size);

    TransformManager transforms;
    transforms.load(path);
    const long long rows = static_cast<long long>(transforms.transforms().size());
    for (long long t : {-1LL, 0LL, rows / 2, rows - 1, rows + 3}) {
        transforms.transform(t, 64.0f, 48.0f, false);
        transforms.transform(t, 64.0f, 48.0f, true);
        transforms.alpha(t);
    }
    TransformManager copy(transforms);
    copy.setAnchorOffset(Vec3(1.0f, 2.0f, 0.0f));
    copy.transformWithAnchorOffset(rows, 64.0f, 48.0f, false);

    Config config(kTemplate, qvfuzz::scratchTemplate());
    rapidjson::Document effect;
    effect.Parse(R"({"data": "rows.json"})");
    loadEffectArrayRows(effect, &config, 3, 2);
    loadEffectScalarRows(effect, &config);
    rapidjson::Document document;
    EffectJson::loadDataDocument(&config, "rows.json", document);
    return 0;
}
