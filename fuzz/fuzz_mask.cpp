// Layer masks: the bytes are the mask data file a layer names (an object with
// "index" and "data", or the inline array form), turned into one shape per
// frame; each shape is measured, split and flattened as the renderer does
// before it tessellates.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "project/Config.h"
#include "project/TemplateText.h"
#include "shapes/FlattenShape.h"
#include "shapes/MaskRender.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;

namespace {

constexpr char kTemplate[] = R"({"type": 1, "version": "2.1.0", "fps": 25, "size": [64, 48],
  "comps": [{"name": "main", "duration": 10, "layers": []}]})";

void useShapes(const MaskRender& mask) {
    for (Shape* shape : mask.shapeData()) {
        shape->getBbox();
        shape->getLength();
        std::pair<Shape*, Shape*> halves = shape->split(0.25f);
        delete halves.first;
        delete halves.second;
        delete shape->split(0.2f, 0.8f);
        FlattenShape flat;
        flat.flatten(shape, 1.0f);
        flat.clear();
        flat.flattenFill(shape, 1.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    qvfuzz::writeScratch("datas/mask.json", data, size);
    Config config(kTemplate, qvfuzz::scratchTemplate());

    MaskRender fromFile(nullptr, false);
    const rapidjson::Value name("mask.json");
    fromFile.loadFromJson(name, &config);
    useShapes(fromFile);

    rapidjson::Document inlineForm;
    if (Json::parse(inlineForm, reinterpret_cast<const char*>(data), size, "mask") && inlineForm.IsArray()) {
        MaskRender fromJson(nullptr, false);
        fromJson.loadFromJson(inlineForm, &config);
        useShapes(fromJson);
    }
    return 0;
}
