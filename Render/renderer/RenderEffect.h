// Base of the effects of a layer's effect chain. Effects are created by match
// name through RenderEffectManager.
#pragma once

#include <string>

#include "common/QVCommon.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "renderer/LayerPass.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;
class RenderLayer;
class RenderManager;
class RenderSettings;
struct LayerSizeExtendData;

// What an effect draws for: made by the effect base once per draw, before
// prepareForFrame (and on request outside a draw), so that effects need not
// reach up to their layer and manager.
struct EffectContext {
    // The parent layer's size bookkeeping (sizes and offset of the chain so
    // far); null without a parent. An effect that grows the layer grows it.
    LayerSizeExtendData* layer = nullptr;
    Vec2i ownSize;                             // the pass's own width and height
    bool standalone = false;                   // run by the manager itself
    const RenderSettings* settings = nullptr;  // null without a render manager
    GLFrameBufferManager* frameBuffers = nullptr;
    // A target size given in target pixels (zero: none), for an effect run alone.
    Vec2i fixedTargetSize;

    // Target pixels per pixel of the layer at the output ratio: the layer's
    // pass scale (RenderLayer::passScale), 1 for an effect run alone.
    float passScale = 1.0f;

    // Composition pixels to target pixels by the output ratio and the pass scale.
    float scaled(float v) const;
    int scaled(int v) const;
    Vec2 scaled(const Vec2& v) const;
    Vec2i scaled(const Vec2i& v) const;
    // The size the effect draws at, in composition pixels: the layer's size so
    // far, or the own size for an effect run alone or without a layer.
    Vec2i size() const;
    // That size in target pixels, or the fixed target size.
    Vec2i targetSize() const { return fixedTargetSize.x > 0 ? fixedTargetSize : scaled(size()); }
};

class VE_EXPORT RenderEffect : public LayerPass {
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
    // Makes the frame's context, then draws.
    void draw(GLTexture texture, long long time) override;

    virtual std::string matchName() const = 0;
    // The name the effect was made by, as the template writes it (an alias of
    // matchName() or matchName() itself).
    std::string writtenName() const { return mWrittenName.empty() ? matchName() : mWrittenName; }
    void setWrittenName(const std::string& name) { mWrittenName = name; }
    // "Comp <name>, layer <id>, effect <written name>": where a warning points.
    std::string logPlace() const;
    // An effect that needs more room than the layer grows `data` and returns true.
    virtual bool willExtendLayerSize(LayerSizeExtendData& data, long long frame);
    // The effect maps the layer's box to a new shape (a warp): a collapsed
    // precomposition, which has no box of its own, cannot be drawn through it.
    virtual bool warpsLayerBox() const { return false; }
    virtual bool isValid();
    // Id of the layer whose content this effect frames; empty when it frames none.
    virtual std::string framedLayerId() const { return std::string(); }
    // True when the effect may draw differently on two frames with the same
    // input: values that change per frame, time or other layers read. A chain
    // on a still picture whose effects all say no keeps its output.
    virtual bool changesOverTime() { return hasAnimation() || !framedLayerId().empty(); }
    // Counts the calls that change what the effect draws from outside its
    // template values (its setters); a kept chain compares it per effect.
    unsigned long long changeCount() const { return mChangeCount; }

    RenderManager* manager() const { return mManager; }
    bool standalone() const { return mStandalone; }
    // For an effect run alone: its target's size in target pixels, whatever
    // its own width and height (zero: sized from those).
    void setTargetSize(const Vec2i& size) { mTargetSize = size; }
    // The context of the draw in progress; outside a draw, the current one.
    const EffectContext& context() const;

protected:
    // Every public setter that changes what the effect draws calls this, so
    // that a chain kept from an earlier frame draws the new value.
    void noteChanged() { ++mChangeCount; }
    // A setter's body: takes the value and counts the change.
    template <typename T, typename V>
    void change(T& member, const V& value) {
        noteChanged();
        member = value;
    }
    // change() for a number: one that is not finite is refused with a
    // WARNING naming the effect and `name`, and the member stays.
    VE_EXPORT void changeFinite(const char* name, float& member, float value);

    RenderManager* mManager = nullptr;
    bool mStandalone = false;
    Vec2i mTargetSize;

private:
    EffectContext makeContext() const;

    mutable EffectContext mContext;
    std::string mWrittenName;
    bool mDrawing = false;
    unsigned long long mChangeCount = 0;
};

}  // namespace Core
}  // namespace Quorvane
