// Base of all layers: a render pass that belongs to a composition and reaches
// the render's framebuffer stack and render manager through it.
#pragma once

#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;
class RenderManager;

class RenderLayer : public RenderPass {
public:
    RenderLayer(RenderLayer* parent, bool useNewDestination, int width, int height);
    ~RenderLayer() override;

    // The framebuffer stack of the render; null for a layer outside a composition.
    virtual GLFrameBufferManager* frameBufferManager();
    // The render manager of the render; null for a layer outside a composition.
    virtual RenderManager* manager();
};

}  // namespace Core
}  // namespace Quorvane
