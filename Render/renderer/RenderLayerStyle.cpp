/*
 * Keeps what a layer hands its style before a draw, the two textures, and works out how large the
 * style's targets are.
 */
#include "renderer/RenderLayerStyle.h"

#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

RenderLayerStyle::RenderLayerStyle(RenderAVLayer* layer, unsigned int styleId)
    : LayerPass(layer, false, 0, 0), mStyleId(styleId) {}

RenderLayerStyle::~RenderLayerStyle() = default;

void RenderLayerStyle::setLayerTexture(GLTexture layer, GLTexture previous) {
    mLayerTexture = layer;
    mPreviousTexture = previous;
}

Vec2i RenderLayerStyle::targetSize() const {
    // A frame from (100, 50) to (420, 290) gives 320 by 240; an empty one falls back to the
    // composition's output size.
    if (!mFrame.empty()) return Vec2i(mFrame.x1 - mFrame.x0, mFrame.y1 - mFrame.y0);
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    return comp ? Vec2i(comp->width(true), comp->height(true)) : Vec2i(width(true), height(true));
}

}  // namespace Core
}  // namespace Quorvane
