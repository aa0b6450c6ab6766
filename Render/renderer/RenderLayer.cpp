#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

RenderLayer::RenderLayer(RenderLayer* parent, bool useNewDestination, int width, int height)
    : RenderPass(parent, useNewDestination, width, height) {}

RenderLayer::~RenderLayer() = default;

GLFrameBufferManager* RenderLayer::frameBufferManager() { return nullptr; }

RenderManager* RenderLayer::manager() { return nullptr; }

}  // namespace Core
}  // namespace Quorvane
