// Base of the layer styles of an AV layer (stroke, drop shadow, colour
// overlay). A style draws into targets its layer hands it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/FreshOnCopy.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "gl/RenderPass.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class RenderAVLayer;

class RenderLayerStyle : public RenderPass {
public:
    // styleId orders the styles of a layer (drawn in ascending order).
    RenderLayerStyle(RenderAVLayer* layer, unsigned int styleId);
    RenderLayerStyle(const RenderLayerStyle& other) = default;
    RenderLayerStyle& operator=(const RenderLayerStyle&) = delete;
    ~RenderLayerStyle() override;

    virtual std::string matchName() const = 0;

    unsigned int styleId() const { return mStyleId; }
    // What the style draws for (output ratio and settings, framebuffers): its
    // layer makes it once per frame and hands it over before the styles
    // prepare. A copy starts without one, as does a style not yet drawn.
    void setContext(const EffectContext& context) { *mContext = context; }
    const EffectContext& context() const { return *mContext; }
    // The layer's own picture of the frame and what the composition holds under it.
    void setLayerTexture(GLTexture layer, GLTexture previous);
    GLTexture layerTexture() const { return mLayerTexture; }
    GLTexture previousTexture() const { return mPreviousTexture; }
    // The box the layer drew in the composition's targets (rows bottom first;
    // empty: unknown, the whole target).
    void setLayerBox(const GLRenderDestination::Box& box) { mLayerBox = box; }
    // How far past the layer's box the style draws, in output pixels.
    virtual int reach() const { return 0; }

protected:
    uint32_t mStyleId = 0;
    GLTexture mLayerTexture;
    GLTexture mPreviousTexture;
    GLRenderDestination::Box mLayerBox;

private:
    FreshOnCopy<EffectContext> mContext;
};

}  // namespace Core
}  // namespace Quorvane
