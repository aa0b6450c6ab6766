// Base of the layer styles of an AV layer (stroke, drop shadow, colour
// overlay). A style draws into targets its layer hands it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/FreshOnCopy.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2i.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "renderer/LayerPass.h"
#include "renderer/CompositeRenderPass.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class RenderAVLayer;

class RenderLayerStyle : public LayerPass {
public:
    // How the layer's picture in layerTexture() came about, for a style that
    // keeps work between frames: two frames with the same stamp, size, alpha
    // and transform apart from its translation show the same picture, moved.
    struct LayerPlacement {
        // False when the picture depends on more (a matte, a mask, a camera,
        // a collapsed or adjustment layer).
        bool keepable = false;
        // The layer's pictureStamp(), or kOpaquePictureStamp for a picture
        // opaque in every texel on every frame.
        unsigned long long stamp = 0;
        Mat4 transform;                // world transform, translation in output pixels
        float alpha = 1.0f;
        Vec2i size;                    // the picture's size in output pixels
    };

    static constexpr unsigned long long kOpaquePictureStamp = ~0ULL;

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
    // empty: unknown, the whole target), and a box where its picture is
    // opaque (empty: none known).
    void setLayerBox(const GLRenderDestination::Box& box, const GLRenderDestination::Box& opaque = {}) {
        mLayerBox = box;
        mLayerOpaque = opaque;
    }
    void setLayerPlacement(const LayerPlacement& placement) { mPlacement = placement; }
    // The part of the composition the chain's targets hold (composition
    // pixels, rows bottom first): the layer texture, the input, the boxes,
    // the scissor box and the bound target are in the pixels of that part,
    // pixel (0, 0) being the frame's lower left; the picture below covers the
    // whole composition. Empty: the whole composition.
    void setFrame(const GLRenderDestination::Box& frame) { mFrame = frame; }
    const GLRenderDestination::Box& frame() const { return mFrame; }
    // The size of the chain's targets: the frame's, else the composition's.
    Vec2i targetSize() const;
    // Whether the next draw writes every pixel of its target inside the
    // scissor box it is drawn under (asked once the layer texture and box are
    // set): the chain then leaves out clearing that target first.
    virtual bool fillsTarget() const { return false; }
    // Whether the style leaves every pixel where its layer is opaque as the
    // layer drew it (it draws only outside the layer), asked once prepared
    // for the frame: over a layer opaque wherever the target shows, such a
    // style draws nothing that can be seen.
    virtual bool unseenOverOpaque() const { return false; }
    // Whether the style draws the same at frames t0 and t1 from the same
    // layer picture and placement (its settings do not change between them).
    virtual bool sameBetween(long long t0, long long t1) const {
        (void)t0;
        (void)t1;
        return false;
    }
    // How far past the layer's box the style draws, in output pixels.
    virtual int reach() const { return 0; }
    // Targets of the chain's frame size the style keeps between frames.
    virtual int keptTargets() const { return 0; }
    // The box the style draws in for a layer drawn in `layerBox` (rows bottom
    // first); by default that box grown by reach() on every side.
    virtual GLRenderDestination::Box drawnBox(const GLRenderDestination::Box& layerBox) const {
        const int r = reach();
        return {layerBox.x0 - r, layerBox.y0 - r, layerBox.x1 + r, layerBox.y1 + r};
    }
    // The part of the layer's picture around `layerBox` the style reads
    // besides what it draws in: the chain's frame holds it.
    virtual GLRenderDestination::Box readBox(const GLRenderDestination::Box& layerBox) const {
        return drawnBox(layerBox);
    }

    // Drawing in place, for a layer whose only style this is, straight into
    // the composition's target over a picture that is opaque wherever the
    // style draws: the layer's composite pass ends each of its pixels with
    // the finish startInPlace() returns, which marks them, and
    // finishInPlace() then draws the rest of `area` and clears the marks.
    // Over nothing (a target still transparent in `area`),
    // drawAroundInPlace() first draws the part of `area` the layer's pass
    // may leave, and that pass's finish writes the styled pixels unmarked.
    // Pixels come out as from the style's own targets.
    virtual bool mayDrawInPlace() const { return false; }
    // Asked with the layer's box (composition pixels, no frame), placement and
    // context set and the style prepared for the frame; nullptr: this frame
    // needs redrawForInPlace() first, or the style's own targets.
    virtual const CompositeRenderPass::Finish* startInPlace(long long frame, bool overNothing) {
        (void)frame;
        (void)overNothing;
        return nullptr;
    }
    // Over nothing: the style's pixels of `area` outside `covered`, the box
    // the layer's pass surely writes.
    virtual void drawAroundInPlace(const GLRenderDestination::Box& area, const GLRenderDestination::Box& covered,
                                   long long frame) {
        (void)area;
        (void)covered;
        (void)frame;
    }
    // Redoes the work the style keeps between frames from the layer's picture
    // (layer texture, box and frame set as for draw()); false when it cannot.
    virtual bool redrawForInPlace(long long frame) {
        (void)frame;
        return false;
    }
    virtual void finishInPlace(const GLRenderDestination::Box& area, long long frame) {
        (void)area;
        (void)frame;
    }
    // Whether startInPlace() would start without a redraw.
    virtual bool holdsForInPlace(long long frame) {
        (void)frame;
        return false;
    }

    // Redraws of several layers' styles made before the composition draws
    // its layers, each pass of all of them in one target: one render per
    // pass instead of one per pass and layer, and none between the
    // composition's layers. The styles then start in place without a redraw.
    class AheadBatch {
    public:
        virtual ~AheadBatch() = default;
        // Draws what the joined styles need for the frame and lets them go.
        virtual void draw(long long frame) = 0;
    };
    // Draws the layer's picture into the bound target, whose view shows the
    // frame's part of the composition at a region of it, under a scissor to
    // the region; sets the boxes drawn and opaque in the target's pixels.
    using DrawLayer = std::function<void(GLRenderDestination* target, const GLRenderDestination::Box& region,
                                         GLRenderDestination::Box& drawn, GLRenderDestination::Box& opaque)>;
    // Asked as startInPlace() is, with the frame the layer's picture needs:
    // joins `batch` (made when empty) to redraw ahead; false when the style
    // cannot.
    virtual bool joinAhead(std::unique_ptr<AheadBatch>& batch, const GLRenderDestination::Box& frame,
                           DrawLayer drawLayer, long long time) {
        (void)batch;
        (void)frame;
        (void)drawLayer;
        (void)time;
        return false;
    }

protected:
    uint32_t mStyleId = 0;
    GLTexture mLayerTexture;
    GLTexture mPreviousTexture;
    GLRenderDestination::Box mLayerBox;
    GLRenderDestination::Box mLayerOpaque;
    LayerPlacement mPlacement;
    GLRenderDestination::Box mFrame;

private:
    FreshOnCopy<EffectContext> mContext;
};

}  // namespace Core
}  // namespace Quorvane
