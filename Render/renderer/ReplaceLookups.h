// Readers of the caller's replacement JSON and look-ups of the layers a
// replacement reaches, shared by the ReplaceSourceManager2 files.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

namespace ReplaceLookups {

// Element i of an array as an integer; 0 when missing or not an integer.
inline int intElement(const rapidjson::Value& array, rapidjson::SizeType i) {
    int v = 0;
    if (array.IsArray() && i < array.Size()) Json::readInt(array[i], v);
    return v;
}

inline bool parseObject(const std::string& json, rapidjson::Document& document) {
    if (json.empty()) return false;
    return Json::parse(document, json, "layer config JSON") && document.IsObject();
}

// The layer given, else a copy of every layer that uses the source.
inline std::vector<RenderAVLayer*> slotLayers(AVSource* source, RenderAVLayer* layer) {
    if (layer) return {layer};
    std::vector<RenderAVLayer*> layers;
    if (source) {
        const std::vector<RenderAVLayer*> users = source->passesUseThisSource();
        layers.assign(users.begin(), users.end());
    }
    return layers;
}

// The AV layers of `root` and its nested compositions with the UI key.
inline std::vector<RenderAVLayer*> avLayersWithKey(RenderComp* root, const std::string& key) {
    std::vector<RenderAVLayer*> out;
    if (!root || key.empty()) return out;
    std::vector<RenderLayer*> found;
    root->digLayersByUIKey(key, found);
    for (RenderLayer* layer : found) {
        if (!layer || !(layer->layerType() & kAVLayer)) continue;
        if (auto* av = dynamic_cast<RenderAVLayer*>(layer)) out.push_back(av);
    }
    return out;
}

}  // namespace ReplaceLookups

}  // namespace Core
}  // namespace Quorvane
