// Sticker and camera-template descriptions: the bytes are read as one JSON
// text and given to a project as its "sticker" and its "camera" object.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "foundation/JsonReader.h"
#include "project/Config.h"

using namespace Quorvane::Core;

namespace {

constexpr char kTemplate[] = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 20, "fps": 25, "layers": []}], "assets": []})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    rapidjson::Document document;
    if (!Json::parse(document, reinterpret_cast<const char*>(data), size, "overlay") || !document.IsObject())
        return 0;
    Config config(kTemplate, qvfuzz::scratchTemplate());
    config.loadStickerData(document);
    config.loadCameraTemplateData(document);
    return 0;
}
