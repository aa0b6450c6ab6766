#include "renderer/RenderLayerStyle.h"

#include "renderer/RenderAVLayer.h"

namespace Quorvane {
namespace Core {

RenderLayerStyle::RenderLayerStyle(RenderAVLayer* layer, unsigned int styleId)
    : RenderPass(layer, false, 0, 0), mStyleId(styleId) {}

RenderLayerStyle::~RenderLayerStyle() = default;

void RenderLayerStyle::setLayerTexture(GLTexture layer, GLTexture previous) {
    mLayerTexture = layer;
    mPreviousTexture = previous;
}

}  // namespace Core
}  // namespace Quorvane
