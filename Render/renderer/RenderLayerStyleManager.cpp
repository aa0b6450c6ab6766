/*
 * Holds the single instantiation of the layer-style registry, the table of known style keys, and
 * cloning, which goes straight to that registry.
 */
#include "renderer/RenderLayerStyleManager.h"

#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

template class ClassRegistry<RenderLayerStyle, RenderAVLayer, RenderLayerStyleNames>;

// Row order is not drawing order: styles draw by ascending id, here 2, then 8, then 9.
const RenderLayerStyleManager::KnownKey RenderLayerStyleManager::kKnownKeys[kKnownKeyCount] = {
    {"frameFX/enabled", "StrokeLayerStyle", 9},
    {"dropShadow/enabled", "DropShadowLayerStyle", 8},
    {"solidFill/enabled", "ColorOverlayLayerStyle", 2},
};

RenderLayerStyle* RenderLayerStyleManager::cloneLayerStyle(RenderLayerStyle* style,
                                                           RenderAVLayer* layer) {
    return RenderLayerStyleRegistry::clone(style, layer);
}

}  // namespace Core
}  // namespace Quorvane
