// A layer that shows pictures: a footage item drawn through the layer's mask,
// effect chain and layer styles, and composited with its blend mode and track
// matte into the composition's current image.
#pragma once

#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "gl/GLTexture.h"
#include "renderer/BlendModes.h"
#include "renderer/CompositeRenderPass.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class AEBlendPass;
class AEBlendPass2;
class AVSource;
class GLRenderDestination;
class MaskRender;
class RenderCameraLayer;
class RenderLayerStyle;
class Shape;
struct EffectContext;

class VE_EXPORT RenderAVLayer : public RenderLayer {
public:
    // A layer of type kAVLayer in `comp`, drawing into the composition's target.
    explicit RenderAVLayer(RenderComp* comp);
    // Copy with a duplicate of the source (a new key).
    RenderAVLayer(const RenderAVLayer& other);
    // Copy that shares the source.
    explicit RenderAVLayer(RenderAVLayer* other);
    RenderAVLayer& operator=(const RenderAVLayer&) = delete;
    ~RenderAVLayer() override;

    void drawSelf(GLTexture previous, long long t) override;
    void contentLoaded() override;
    void unprepare() override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    unsigned int getOutputTexture() override;
    GLTexture getSourceTexture() override;
    bool hasAnimation() override;
    bool layerHasContent() const override;
    // A flat layer without mask, matte or styles whose rows and picture stay.
    bool unchangedBetween(long long t0, long long t1) override;
    void setParentComp(RenderComp* comp) override;
    virtual void setMaskShapeInverse(bool inverse);
    // True when the layer cannot take part in depth-tested 3-D drawing.
    virtual bool break3DDepthTest();
    bool shouldCollapse() const override;

    // The output with its row order: the last effect's picture, else the source's.
    GLTexture outputTexture();

    void setBlendMode(BlendMode mode);
    BlendMode blendMode() const { return mBlendMode; }
    void setMatteType(TrackMatteType type);
    TrackMatteType matteType() const { return mMatteType; }

    std::string sourceID() const { return mSourceID; }
    // resolveNow: bind the source registered under the key at once.
    void setSourceID(const std::string& key, bool resolveNow);
    void setAVSource(AVSource* source);
    AVSource* avSource() const { return mAVSource; }
    void removeSource();
    // The bound source, looked up again when the key changed.
    AVSource* layerSource();
    // The layer drawn directly above, when the layer has a matte type.
    RenderLayer* matteLayer();
    CompositeRenderPass* compositeRenderPass() { return mCompositeRenderPass; }

    // A mask exists and is enabled.
    bool hasMask();
    // Makes the mask on first use (not for an empty list); enabled while shapes are given.
    void setMaskShapeData(std::vector<Shape*> shapes, bool inverse);
    MaskRender* getMaskRender() const { return mMaskRender; }
    unsigned long numberLayerStyle() const { return mLayerStyles.size(); }
    const std::vector<RenderLayerStyle*>& layerStyles() const { return mLayerStyles; }
    // What its styles draw for: the composition's size, the output ratio and
    // settings, the framebuffers. Made once per frame and handed to each style.
    EffectContext styleContext();
    bool isBareLayer() const { return false; }
    // Returns the previous depth texture.
    unsigned int useOITLastDepthTexture(unsigned int depthTexture);
    // The source picture without the mask.
    GLTexture getPureSourceTexture();
    GLTexture matteTexture() const { return mMatteTexture; }

    // (nearest, farthest) distance of the corners along the camera's view.
    Vec2 getLimitDistanceToCamera(long long t, bool useFinalSize);
    // Corners in composition pixels, y down.
    void getLayerTightBoundingBox(long long t, Vec2& topLeft, Vec2& topRight, Vec2& bottomRight,
                                  Vec2& bottomLeft, bool scaled);
    void getLayerTightBoundingBox(Vec2& topLeft, Vec2& topRight, Vec2& bottomRight,
                                  Vec2& bottomLeft, bool scaled);
    bool isPointInLayerTightBoundingBox(long long t, const Vec2& point, bool scaled);
    bool isPointInLayerTightBoundingBox(const Vec2& point, bool scaled);
    Rect getLayerBoundingBox(bool scaled);

    // What the layer's styles will keep once it draws (its own target, the
    // shadow's blur, the stroke's rows), estimated from its box at its in
    // point; 0 without styles or once they keep their targets.
    long long pendingStyleBytes();

    // The two halves of the layer-style chain. framed: the composite pass is
    // placed for the frame's draw over `previous`, and the chain may keep to
    // the part of the composition the layer and its styles cover.
    // finalBlend: the frame's final blend reads `previous`; false when the
    // styles draw in place and the frame needs nothing of it.
    GLRenderDestination* startToDrawStyle(long long t, GLTexture previous = GLTexture(), bool framed = false,
                                          bool finalBlend = true);
    // kept: instead of blending the chain's result over `previous`, hands
    // its last target (transparent outside what the styles drew) to the
    // caller, who returns it to the composition.
    void endOfDrawStyle(GLRenderDestination* layerTarget, GLTexture previous, long long t,
                        GLRenderDestination** kept = nullptr);
    // The steps of endOfDrawStyle: the styles one after another through the
    // targets a and b (returns the last one written), then the final blend
    // of that target over `compTarget`, the composition's target, which
    // holds the picture below when `holdsPrevious`.
    GLRenderDestination* runStyleChain(GLRenderDestination* layerTarget, GLRenderDestination* a,
                                       GLRenderDestination* b, const GLRenderDestination::Box& layerBox,
                                       bool wholeBlend, GLTexture previous, long long t);
    void blendStyleChain(GLRenderDestination* last, const GLRenderDestination::Box& box,
                         GLRenderDestination* compTarget, bool holdsPrevious, int w, int h, GLTexture previous,
                         long long t);
    // A 3-D layer's styles are drawn once per frame, as a 2-D layer's, and
    // their result laid at the layer's plane, where depth decides. While
    // held (the peels of one frame), that result is kept and laid again by
    // every draw; let go, it returns to the composition.
    void holdStylePicture(bool hold);
    // Against the depth buffer, where a farther layer is listed after this
    // one: the next draw leaves out the layer's soft edges (a turned layer's
    // edge band, the translucent pixels of its styled picture), which
    // drawHeldSoftEdges() lays once the group's interiors are in.
    void holdSoftEdges(bool hold);
    bool holdsSoftEdges() const;
    void drawHeldSoftEdges(GLTexture previous, long long t);
    // Whether the layer's styles may be drawn straight into the composition's
    // target on some frames (see RenderLayerStyle::mayDrawInPlace): the
    // composition then hands the layer its target's own picture below.
    bool stylesMayDrawInPlace();
    // Frames whose styles were drawn in place so far.
    unsigned int stylesDrawnInPlace() const { return mStylesDrawnInPlace; }
    // Before the composition draws its layers: a still picture whose styles
    // may draw in place and must redraw what they keep this frame joins
    // `batch` with its picture (see RenderLayerStyle::AheadBatch).
    void joinStylesAhead(long long t, std::unique_ptr<RenderLayerStyle::AheadBatch>& batch);
    // Frames whose styles joined a batch so far.
    unsigned int stylesJoinedAhead() const { return mStylesJoinedAhead; }
    // Frames whose fitted video was drawn straight into this layer's
    // composition so far (see fittedVideoThrough).
    unsigned int fittedVideosDrawnThrough() const { return mFittedDrawnThrough; }
    // The video drawn straight into this layer's composition this frame in
    // place of its fitted composition's picture; null when there is none.
    RenderAVLayer* videoDrawnThrough() const { return mVideoDrawnThrough; }

protected:
    // A blend mode other than Normal or a track matte.
    bool blendsOrMattes() const;
    // The chain's final blend and copy passes, made once.
    void makeStyleBlendPasses();
    // A still picture or solid without a mask.
    bool effectInputIsStill() override;
    unsigned long long sourcePicturesDrawn() override;

    // Camera, transform and projection of a layer drawn into the composition.
    void placeLayer(CompositeRenderPass* pass, bool withLayerTransform);
    // How many times larger than its source pixels the layer shows a text at
    // the current time t: its quad's longest projected side over that side's
    // length. 1 for an adjustment layer, when a filter of the composite pass
    // samples the source at the layer's own size, and when the mask and
    // effects at that scale would pass the picture limits.
    float textDisplayScale(long long t);
    // Whether the mask and effect targets, at `step` target pixels per
    // layer pixel and grown as the chain grows the layer, stay within the
    // picture limits.
    bool passesFitAtStep(long long t, float step);
    // The pass scale of a text layer whose mask and effects take its
    // picture, drawn for the display scale `shown`, pixel for pixel; 1
    // without them or when the text is not shown magnified.
    float textPassScale(AVSource* source, float shown);
    void applyTrackMatte(RenderLayer* matte);
    GLTexture lastEffectOutput();
    void startOrFinal(long long t, GLRenderDestination*& styleTarget, GLTexture previous = GLTexture(),
                      bool framed = false);
    // The part of the composition (rows bottom first) the style chain's
    // targets hold for the frame's draw over `previous`: the layer's box
    // grown by what its styles draw and read. Empty (the whole composition)
    // where that box cannot be told before drawing or the chain cannot keep
    // to it: a 3-D layer, a matte, a flipped picture below, or a target that
    // does not hold the picture below.
    GLRenderDestination::Box styleFrame(GLTexture previous, bool finalBlend = true);
    // Draws the layer and its styles into the bound target, which holds
    // `previous` (the picture below), when the frame allows; false, having
    // drawn nothing, when it does not.
    bool drawStylesInPlace(GLTexture previous, long long t);
    // Whether no style can be seen this frame: each draws only outside the
    // layer, which covers the bound target opaquely. The styles are prepared
    // for the frame, and the composite pass is left to draw as final.
    bool stylesUnseen(long long t);
    // How the layer's picture for its styles comes about this frame.
    RenderLayerStyle::LayerPlacement stylePlacement();
    // An opaque picture seen through no effect or mask: the same alpha on
    // every frame, whatever it shows.
    bool picturesOpaque();
    // The layer and its only style drawn in place as the composition's first
    // layer, over nothing; `covered`: the pixels the layer's pass surely writes.
    void layStyleOverNothing(const CompositeRenderPass::Finish& finish, const GLRenderDestination::Box& area,
                             const GLRenderDestination::Box& covered, long long t);
    // The composite pass placed for the layer's own picture (no effects
    // collapsing or adjustment), ending with no finish.
    void placePicture(RenderLayer* matte);
    // The ways drawSelf draws besides the styles at a 3-D layer's plane: a
    // collapsed layer (its source drawn into a scratch target first), an
    // adjustment layer (over the picture below, through its mask), a
    // layer's own picture.
    void drawCollapsed(GLTexture previous, long long t, RenderLayer* matte);
    void drawCollapsedSource(RenderComp* comp, long long t);
    void drawAdjustment(GLTexture previous, long long t, RenderLayer* matte);
    void maskAdjustment(long long t, GLRenderDestination* compTarget);
    void drawPicture(GLTexture previous, long long t, RenderLayer* matte);
    // Whether the layer's styles are drawn as a picture laid at its plane.
    bool laysStylesAtPlane();
    // Draws the layer and its styles and lays the result at its plane.
    void drawStylesAtPlane(RenderLayer* matte, GLTexture previous, long long t);
    // Lays the held picture of the styles over `previous` at the layer's
    // plane (the plane it shares with others, or its own).
    void layStylePicture(GLTexture previous, long long t,
                         CompositeRenderPass::SourcePart part = CompositeRenderPass::SourcePart::kAll);
    void letStylePictureGo();
    // The plane the layer lies in, in the camera's eye space: the one it
    // shares with others, or its own; false for a layer without one (a zero
    // scale).
    bool planeSeenBy(RenderCameraLayer* camera, Vec4& plane);
    void returnMatteDestination();
    // The mask's owner: the composition for an adjustment layer, else the layer.
    RenderLayer* maskOwner();
    // The layer's mask pass, made on first use.
    MaskRender* ensureMask();
    // Why a collapsed precomposition showing `shown` is drawn as not
    // collapsed (a mask, a layer style, a warp, a collapsed precomposition of
    // its own that is itself drawn collapsed), or null when it can be drawn
    // collapsed. `outer` holds the compositions shown around this one.
    const char* notDrawnCollapsedBecause(RenderComp* shown, std::vector<RenderComp*>* outer = nullptr);
    // A caller's video fitted to its slot by a composition of its own
    // (`source`), where this layer shows that composition one to one over
    // the whole of its own and the video lies exactly on it, opaque: the
    // video, prepared for the frame, to draw straight into this layer's
    // composition (the same bytes as through the fitted composition's
    // picture, which is then not drawn). Null otherwise.
    RenderAVLayer* fittedVideoThrough(AVSource* source, long long t);
    // Whether a layer of the composition takes this one as its track matte.
    bool servesAsMatte();

    GLTexture mMatteTexture;
    GLRenderDestination* mMatteDestination = nullptr;
    unsigned int mStylesDrawnInPlace = 0;
    // Its styles drew in place since the layer was prepared: what they keep
    // is in the process's memory already.
    bool mStylesHeldInPlace = false;
    unsigned int mStylesJoinedAhead = 0;
    RenderAVLayer* mFittedThrough = nullptr;  // this frame's, see fittedVideoThrough
    unsigned int mFittedDrawnThrough = 0;
    RenderAVLayer* mVideoDrawnThrough = nullptr;  // this frame's, see videoDrawnThrough
    bool mStylesFellBack = false;  // last frame's styles took their own targets
    AVSource* mAVSource = nullptr;
    std::string mSourceID;
    BlendMode mBlendMode = kBlendNormal;
    TrackMatteType mMatteType = kNoTrackMatte;
    CompositeRenderPass* mCollapseCompositePass = nullptr;
    CompositeRenderPass* mCompositeRenderPass = nullptr;
    MaskRender* mMaskRender = nullptr;
    AEBlendPass* mBlendPass = nullptr;
    AEBlendPass2* mBlendPass2 = nullptr;
    // The target the layer draws its picture into for its styles, kept from
    // frame to frame (one layer's draws are one after another), and the box
    // it drew last: the rest of it is transparent, so only that box is cleared.
    GLRenderDestination* mStyleLayerTarget = nullptr;
    GLRenderDestination::Box mStyleLayerDrawn;
    // The frame's part of the composition the chain's targets hold (empty:
    // all of it).
    GLRenderDestination::Box mStyleFrame;
    // Whether the styles may take the layer's picture as following from its
    // stamp and placement alone (set per draw).
    bool mStylePictureKeepable = false;
    // A 3-D layer's styled picture, its pass and whether it is held for peels.
    CompositeRenderPass* mStyleLayPass = nullptr;
    GLRenderDestination* mStylePicture = nullptr;
    bool mHoldStylePicture = false;
    bool mHoldSoftEdges = false;
    bool mStyleSoftEdgesHeld = false;
    std::vector<RenderLayerStyle*> mLayerStyles;
};

}  // namespace Core
}  // namespace Quorvane
