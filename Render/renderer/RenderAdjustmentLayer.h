// An AV layer whose input is the composition's picture so far: its effects,
// mask and compositing apply to everything beneath it.
#pragma once

#include "renderer/RenderAVLayer.h"

namespace Quorvane {
namespace Core {

class RenderAdjustmentLayer : public RenderAVLayer {
public:
    explicit RenderAdjustmentLayer(RenderComp* comp);
    RenderAdjustmentLayer(const RenderAdjustmentLayer& other);
    ~RenderAdjustmentLayer() override;

    void drawSelf(GLTexture previous, long long t) override;
    // Without a source key the layer takes the composition's size.
    void contentLoaded() override;
    void setParentComp(RenderComp* comp) override;

private:
    void adoptCompositionSize();
};

}  // namespace Core
}  // namespace Quorvane
