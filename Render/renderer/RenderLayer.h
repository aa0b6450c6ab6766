// Base of every layer of a composition: identity and keys, place on the parent
// composition's timeline, type bits, transform parenting, per-frame transform
// rows and the effect chain, which may grow the layer.
//
// Two coordinate spaces: AE space (origin at the composition's top-left, y
// down, z into the screen) and GL space (origin at the centre, y up, z toward
// the viewer). Transform rows are looked up by parent-composition frame.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/Mat4.h"
#include "foundation/TimeRange.h"
#include "foundation/TimeUnit.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "foundation/Vec3.h"
#include "gl/DrawingPlace.h"
#include "renderer/LayerPass.h"
#include "renderer/TransformManager.h"

namespace Quorvane {
namespace Core {

class Config;
class GLFrameBufferManager;
class RenderComp;
class RenderEffect;
class RenderManager;

enum LayerTypes : long {
    kAVLayer = 1,
    kLightLayer = 2,
    kCameraLayer = 4,
    kTextLayer = 8,
    kShapeLayer = 16,
    kPlaceholderStillLayer = 32,
    kSolidLayer = 64,
    kStillLayer = 128,
    kGuideLayer = 256,
    kAdjustmentLayer = 512,
    kNullLayer = 1024,
    kAudioLayer = 2048,
    kPreCompLayer = 4096,
    kPlaceholderVideoLayer = 8192,
    kImageSequenceLayer = 0x4000,
    kVideoLayer = 0x8000,
    kThreeDLayer = 0x10000,
    kCollapseLayer = 0x20000,
};

enum LayerResampleMode : int {
    kDefaultResampleMode = 0,
    kBiCubicLinearResampleMode = 1,
    kBiCubicTriangluarResampleMode = 2,
    kBiCubicBellShapedResampleMode = 3,
};

enum CoordinateSystemMode : int {
    kAfterEffectsSpaceMode = 0,
    kOpenGLSpaceMode = 1,
};

// Size bookkeeping of the effect chain.
struct LayerSizeExtendData {
    Vec2i size;        // after the effects evaluated so far
    Vec2 offset;       // total shift of the layer's own content inside the grown area
    Vec2i lastSize;    // before the effect being evaluated
    Vec2i baseSize;    // the layer's own content before any effect
    Vec2 lastOffset;   // change of offset caused by the last effect that grew the layer
    // An effect could not draw the layer within the picture limits: nothing
    // of the layer is shown this frame.
    bool leftOut = false;
};

class VE_EXPORT RenderLayer : public LayerPass, public PassHost {
public:
    // comp: the parent composition; type: LayerTypes bits; ownDestination: the
    // layer renders into a target of its own.
    RenderLayer(RenderComp* comp, long type, bool ownDestination);
    // A layer outside any composition, with a parent layer and a fixed size.
    RenderLayer(RenderLayer* parent, bool useNewDestination, int width, int height);
    // Copies identity, times, type and transform rows; clones the effects.
    RenderLayer(const RenderLayer& other);
    RenderLayer& operator=(const RenderLayer&) = delete;
    ~RenderLayer() override;

    // Loads the layer from its object in the template, reading at a place that
    // names the template file and this layer (see Json::ReadPlace).
    void loadFromTemplate(const rapidjson::Value& json, Config* config);
    // "Comp <name>, layer <id>": where a warning about a template value points.
    std::string logPlace();
    // Names the layer as the place of what the drawing helpers log (nothing
    // for a layer outside any composition).
    DrawingPlace::Describe drawingPlace();
    // Draws with the layer as the drawing place.
    void draw(GLTexture source, long long t) override;
    // True the first time `notice` is given in this render (always without a
    // render manager).
    bool firstNotice(const std::string& notice);

    // Runs the effect chain.
    void drawSelf(GLTexture source, long long t) override;
    void contentLoaded() override;
    void unprepare() override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // The last valid effect's output, else the pass's own.
    unsigned int getOutputTexture() override;
    bool hasAnimation() override;
    // A layer draws through its passes, which record what they change.
    void noteDrawnInto(GLRenderDestination*) override {}

    virtual bool layerHasContent() const;
    // True when what the layer puts on screen is known to be the same at
    // frames t0 and t1 of its parent composition; false when it may differ
    // or nobody can tell. The base answers for a layer shown at neither.
    virtual bool unchangedBetween(long long t0, long long t1);
    virtual void preparePropertyForFrame(long long t);
    virtual TimeUnit layerStartTime();
    virtual TimeUnit layerInPoint();
    virtual TimeUnit layerOutPoint();
    virtual TimeUnit layerDuration();
    virtual void setLayerStartTime(const TimeUnit& t);
    virtual void setLayerInPoint(const TimeUnit& t);
    virtual void setLayerDuration(const TimeUnit& t);
    // Moves start and in-point; the duration stays.
    virtual void offsetLayerTime(const TimeUnit& amount);
    virtual long long currentLocalTime();
    virtual Mat4 getCurrentWorldTransform(bool applyResolution);
    virtual bool visibleAtCurrentTime();
    // The render's framebuffer stack and render manager, through the parent composition.
    GLFrameBufferManager* frameBufferManager() override;
    virtual void setParentComp(RenderComp* comp);
    virtual RenderManager* manager();
    // The layer a pass's parent is (layers are the only hosts of passes).
    static RenderLayer* fromHost(PassHost* host) { return static_cast<RenderLayer*>(host); }
    // The layer as the host of its passes.
    int width(bool scaled) const override { return LayerPass::width(scaled); }
    int height(bool scaled) const override { return LayerPass::height(scaled); }
    int atResolution(int size) override;
    float resolutionScale() override;

    // Identity and type.
    std::string layerID() const { return mLayerID; }
    void setLayerID(const std::string& id) { mLayerID = id; }
    std::string uiKey() const { return mUIKey; }
    void setUIKey(const std::string& key) { mUIKey = key; }
    std::string extraData() const { return mExtraData; }
    bool enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    std::string linkedLayerID() const { return mLinkedLayerID; }
    void setLinkedLayerID(const std::string& id) { mLinkedLayerID = id; }
    void setCollapseID(const std::string& compName, const std::string& layerID);
    std::string collapseCompLayerID() const { return mCollapseLayerID; }
    long layerType() const { return mLayerType; }
    // add: OR the bits into the current ones; otherwise replace them.
    void setLayerType(long type, bool add);
    bool is3D() const { return (mLayerType & kThreeDLayer) != 0; }
    bool isCollapse() const { return (mLayerType & kCollapseLayer) != 0; }
    bool isAdjustmentLayer() const { return (mLayerType & kAdjustmentLayer) != 0; }
    LayerResampleMode resampleMode() const { return mResampleMode; }
    void setResampleMode(LayerResampleMode mode) { mResampleMode = mode; }
    RenderComp* parentComp() const { return mParentComp; }
    TransformManager& transformManager() { return mTransformManager; }
    LayerSizeExtendData& layerSizeExtendData() { return mLayerSizeExtendData; }

    // Lookups; null when missing.
    RenderLayer* linkedLayer();
    RenderLayer* collapseCompLayer();
    // A collapsed layer drawn through its own pass at the composition's size
    // (its effects, or for an AV layer its blend mode or matte, need it).
    virtual bool shouldCollapse() const;

    // Time: t is a parent-composition frame.
    long long localTimeToParentTime(long long local);
    long long parentTimeToLocalTime(long long t);
    bool visibleAt(long long t);

    // Transform values at a frame (rotation in degrees).
    Vec3 getAnchor(long long t);
    Vec3 getPosition(long long t);
    Vec3 getScale(long long t);
    Vec3 getRotation(long long t);
    // Opacity; times the collapse layer's own opacity when there is one.
    float getAlpha(long long t);
    float getCurrentAlpha();

    void setAnchorAtTime(const Vec3& v, long long t);
    void setPositionAtTime(const Vec3& v, long long t);
    void setScaleAtTime(const Vec3& v, long long t);
    void setRotationAtTime(const Vec3& degrees, long long t);
    void setAlphaAtTime(float alpha, long long t);
    void setTransformAtTime(const Vec3& anchor, const Vec3& position, const Vec3& rotation,
                            const Vec3& scale, long long t);
    // atCurrentTime: replacement rows from the current local time on; else a reload.
    void applyNewTransform(const rapidjson::Value& json, bool atCurrentTime);

    Mat4& getLayerLocalTransform() { return mLayerLocalTransform; }
    Mat4& getLayerLocalAETransform() { return mLayerLocalAETransform; }
    void setLayerLocalAETransform(Mat4& m);

    // Local transforms: rows x local matrix.
    Mat4 getTransform(long long t, bool withAnchorOffset);
    Mat4 getTransform2d(long long t, bool withAnchorOffset);
    Mat4 getAETransform(long long t, bool withAnchorOffset);
    Mat4 getAETransform2d(long long t, bool withAnchorOffset);
    // World transforms: through the parent layer, else the collapse layer.
    // applyResolution scales the translation by the output ratio.
    Mat4 getWorldTransform(long long t, bool withAnchorOffset, bool applyResolution);
    Mat4 getWorldAETransform(long long t, bool withAnchorOffset, bool applyResolution);
    Mat4 getWorldTransform2d(long long t, bool withAnchorOffset);
    Mat4 getWorldAETransform2d(long long t, bool withAnchorOffset);
    Mat4 getCurrentTransform();
    Mat4 getCurrentAETransform();
    Mat4 getCurrentWorldAETransform(bool applyResolution);

    Vec3 localPointToCompPoint(const Vec3& p, CoordinateSystemMode mode, long long t);
    Vec3 compPointToLocalPoint(const Vec3& p, CoordinateSystemMode mode, long long t);

    // Effects (owned).
    VE_EXPORT void addEffect(RenderEffect* effect);
    void insertEffectAt(RenderEffect* effect, unsigned long index);
    void removeEffect(RenderEffect* effect, bool destroy);
    unsigned long numEffects() const { return mEffects.size(); }
    unsigned long numValidEffects() const;
    RenderEffect* getEffectByIndex(unsigned long index) const;
    RenderEffect* getEffectByName(const std::string& name) const;
    // Changes whenever the picture the layer hands out after its chain (the
    // source without effects) may differ from the last draw's: it stays while
    // a still source's chain is kept, by the same rule.
    unsigned long long pictureStamp() const { return mPictureStamp; }
    // Predicts the chain's growth without changing the layer; `out` becomes the
    // local AE matrix that the chain would leave.
    LayerSizeExtendData calculateFinalSize(long long t, Mat4& out);
    // The part of the layer's own area (layer pixels from its own top-left,
    // the chain's growth so far aside) that can reach its composition's frame
    // at frame t: the frame mapped back through the layer's world transform,
    // as a box. False when that cannot be told: a 3-D layer, a layer of a
    // collapsed precomposition, or a transform that is not a plain 2-D one.
    bool visibleOwnBox(long long t, Vec2& low, Vec2& high);
    // Target pixels of the layer's own passes (its mask and effects) per
    // pixel of the layer at the output scale: above 1 while a magnified text
    // is drawn through them at the scale it is shown, 1 otherwise. Pixel
    // values of those passes (a blur radius, a grown margin) scale with it.
    float passScale() const { return mPassScale; }

protected:
    // The layer's picture changed, drawn without its own source texture (as
    // a draw of the source whose texture is not known).
    void notePictureChanged();

    void setPassScale(float scale) { mPassScale = scale; }

    // True when the chain's input picture cannot change between frames (a still
    // source, no mask): then a chain whose effects do not change hands out its
    // kept output. The base layer has no such source.
    virtual bool effectInputIsStill() { return false; }
    // The pictures the source drew into the texture it hands out (0 where not
    // counted): a still picture drawn again in the same texture is new.
    virtual unsigned long long sourcePicturesDrawn() { return 0; }

    // Shown at both frames or at neither, no effect to run, and the same
    // transform rows along the chain of parents.
    bool placeUnchangedBetween(long long t0, long long t1);

    // Parent-composition frame rate (0 without a parent composition).
    float parentFrameRate();
    float parentWidth();
    float parentHeight();
    void markParentDirty();
    // Rebuilds the GL local matrix from the AE one at a size of 0 x 0.
    void rebuildLocalTransformFromAE();
    // Takes the id from "uuid" ahead of the other keys, so that warnings about
    // them name the layer.
    void readLayerId(const rapidjson::Value& json);

    std::string mLayerID;
    std::string mUIKey;
    std::string mExtraData;
    bool mEnabled = true;
    std::string mLinkedLayerID;
    std::string mCollapseCompName;
    std::string mCollapseLayerID;
    RenderComp* mParentComp = nullptr;
    TimeUnit mStartTime;
    TimeUnit mInPoint;
    TimeUnit mDuration;
    long mLayerType = 0;
    LayerResampleMode mResampleMode = kDefaultResampleMode;
    bool mUseAEWorldTransform = false;
    Mat4 mLayerLocalTransform;
    Mat4 mLayerLocalAETransform;
    LayerSizeExtendData mLayerSizeExtendData;
    TransformManager mTransformManager;
    std::vector<RenderEffect*> mEffects;

private:
    float mPassScale = 1.0f;

    // The next layer of the world chain (parent, else collapse layer) and the
    // frame at which it is evaluated; null at the end of the chain.
    RenderLayer* chainLayer(long long t, long long& chainTime);
    Mat4 worldAE(long long t, bool withAnchorOffset, int depth);
    Mat4 worldAE2d(long long t, bool withAnchorOffset, int depth);
    Mat4 worldGL(long long t, bool withAnchorOffset, int depth);
    Mat4 worldGL2d(long long t, bool withAnchorOffset, int depth);
    // The camera form: an AE world matrix turned into the GL world matrix.
    static Mat4 aeWorldToGL(const Mat4& v, float w, float h);
    void runChainAtCompSize(GLTexture source, long long t);
    void runChain(long long t);
    // True, with the layer left as after the kept run, when the last run's
    // output still holds: same input, size, scale and valid effects, none of
    // which changes with time or reads other layers or was set since.
    bool reuseKeptChain(unsigned source);
    void keepChain(unsigned source, const std::vector<Vec2>& shifts);

    // What the last run of a chain that can be kept started from and left.
    struct KeptChain {
        bool valid = false;
        unsigned source = 0;
        unsigned long long drawn = 0;  // sourcePicturesDrawn() of the run
        float scale = 0.0f;
        std::vector<RenderEffect*> effects;  // the valid ones, in order
        std::vector<unsigned long long> changes;  // their change counts
        unsigned output = 0;
        LayerSizeExtendData data;
        std::vector<Vec2> shifts;  // the local transform's moves, in order
    };
    KeptChain mKeptChain;
    unsigned long long mPictureStamp = 0;
    unsigned mStampSource = 0;  // the source of the last draw without effects
    unsigned long long mStampDrawn = 0;  // and its sourcePicturesDrawn()
    // "range": [start, duration] or [start, in-point, duration, fps].
    void readRange(const rapidjson::Value& range);
};

}  // namespace Core
}  // namespace Quorvane
