// Base of the effects of a layer's effect chain. Effects are created by match
// name through RenderEffectManager.
#pragma once

#include <string>

#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class RenderLayer;
class RenderManager;
struct LayerSizeExtendData;

class RenderEffect : public RenderPass {
public:
    // An effect of `layer`, with a target of its own sized from the layer.
    explicit RenderEffect(RenderLayer* layer);
    // An effect that `manager` runs by itself; sized from its own width and height.
    RenderEffect(RenderManager* manager, bool ownDestination);
    RenderEffect(const RenderEffect& other);
    RenderEffect& operator=(const RenderEffect&) = delete;
    ~RenderEffect() override;

    // Sizes the target: the layer's extended size (or the effect's own size when
    // standalone) scaled by the output ratio; a target of another size is replaced.
    void prepareForFrame(long long t) override;

    virtual std::string matchName() const = 0;
    // An effect that needs more room than the layer grows `data` and returns true.
    virtual bool willExtendLayerSize(LayerSizeExtendData& data, long long frame);
    virtual bool isValid();
    // Id of the layer whose content this effect frames; empty when it frames none.
    virtual std::string framedLayerId() const { return std::string(); }
    // True when the effect may draw differently on two frames with the same
    // input: values that change per frame, time or other layers read. A chain
    // on a still picture whose effects all say no keeps its output.
    virtual bool changesOverTime() { return hasAnimation() || !framedLayerId().empty(); }

    RenderManager* manager() const { return mManager; }
    bool standalone() const { return mStandalone; }

protected:
    RenderManager* mManager = nullptr;
    bool mStandalone = false;
};

}  // namespace Core
}  // namespace Quorvane
