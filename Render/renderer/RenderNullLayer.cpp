/*
 * Fixes its type to null on both construction and copying, and overrides the two draw calls with
 * empty bodies, so calling them has no effect.
 */
#include "renderer/RenderNullLayer.h"

namespace Quorvane {
namespace Core {

RenderNullLayer::RenderNullLayer(RenderComp* comp) : RenderLayer(comp, kNullLayer, false) {
    setLayerType(kNullLayer, true);
}

RenderNullLayer::RenderNullLayer(const RenderNullLayer& other) : RenderLayer(other) {
    setLayerType(kNullLayer, true);
}

RenderNullLayer::~RenderNullLayer() = default;

void RenderNullLayer::drawSelf(GLTexture, long long) {}

void RenderNullLayer::draw(GLTexture, long long) {}

}  // namespace Core
}  // namespace Quorvane
