#include "renderer/RenderLayerStyleManager.h"

#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

const RenderLayerStyleManager::KnownKey RenderLayerStyleManager::kKnownKeys[kKnownKeyCount] = {
    {"frameFX/enabled", "StrokeLayerStyle", 9},
    {"dropShadow/enabled", "DropShadowLayerStyle", 8},
    {"solidFill/enabled", "ColorOverlayLayerStyle", 2},
};

std::map<std::string, RenderLayerStyleManager::Creator>& RenderLayerStyleManager::constructors() {
    static std::map<std::string, Creator> map;
    return map;
}

std::map<std::string, RenderLayerStyleManager::Cloner>& RenderLayerStyleManager::copyConstructors() {
    static std::map<std::string, Cloner> map;
    return map;
}

void RenderLayerStyleManager::registerLayerStyle(std::string key, Creator creator, Cloner cloner) {
    constructors()[key] = creator;
    copyConstructors()[key] = cloner;
}

RenderLayerStyle* RenderLayerStyleManager::createLayerStyle(const std::string& key,
                                                            RenderAVLayer* layer) {
    auto it = constructors().find(key);
    if (it == constructors().end() || !it->second) return nullptr;
    return static_cast<RenderLayerStyle*>(it->second(layer));
}

RenderLayerStyle* RenderLayerStyleManager::cloneLayerStyle(RenderLayerStyle* style,
                                                           RenderAVLayer* layer) {
    if (!style) return nullptr;
    auto it = copyConstructors().find(style->matchName());
    if (it == copyConstructors().end() || !it->second) return nullptr;
    return static_cast<RenderLayerStyle*>(it->second(style, layer));
}

}  // namespace Core
}  // namespace Quorvane
