// A composition: a timeline with a size, a frame rate, a duration and a
// background colour that holds an ordered, grouped list of layers, and is
// itself an AV layer of the composition that shows it.
//
// It draws a frame into a pair of ping-pong textures: the read texture holds
// what is composed so far, the write texture receives the next composite. A
// collapsed precomposition is flattened into the walk; consecutive 3-D layers
// are drawn together against a depth buffer or by depth peeling.
#pragma once

#include <array>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/Color.h"
#include "foundation/Mat4.h"
#include "gl/GLRenderDestination.h"
#include "media/TimeData.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class Config;
class DynamicSourceComp;
class FullScreenRenderPass;
class GLRenderDestination;
class RenderCameraLayer;

enum CompType : int32_t {
    kPlainComp = 0,
    kMainComp = 1,
    kFilterSubComp = 2,
    kFilterMainComp = 3,
    kStickerSubComp = 4,
    kStickerMainComp = 5,
    kCameraTemplateSubComp = 6,
    kCameraTemplateMainComp = 7,
};

class VE_EXPORT RenderComp : public RenderAVLayer, public LayerManager {
public:
    // The 3-D layers waiting to be drawn together, each with the local time of
    // the composition that holds it.
    using LayerBatch = std::vector<std::pair<RenderLayer*, long long>>;

    // An empty composition, registered in the render manager under `name`.
    RenderComp(RenderComp* parent, std::string name);
    RenderComp(RenderComp* parent, int width, int height, unsigned long duration, std::string name);
    // Main compositions: not registered; they own the output pass.
    RenderComp(RenderComp* parent, std::string name, bool flip, unsigned int customOutputTexture,
               int customOutputFramebuffer);
    RenderComp(RenderComp* parent, bool flip, int width, int height, unsigned long duration,
               std::string name, unsigned int customOutputTexture, int customOutputFramebuffer);
    // Copy under a new unique name; the layers keep their sources.
    RenderComp(const RenderComp& other);
    // Copy whose used sources are duplicated once; old to new keys go into keyMap.
    RenderComp(RenderComp* other, std::map<std::string, std::string>& keyMap);
    RenderComp& operator=(const RenderComp&) = delete;
    ~RenderComp() override;

    // RenderPass / RenderLayer overrides.
    void drawSelf(GLTexture texture, long long time) override;
    // Styles whose kept work must be redone are redrawn together before the
    // layers draw (on by default; off for comparisons).
    void setDrawsStylesAhead(bool on) { mDrawsStylesAhead = on; }
    GLRenderDestination* getDestination() override;
    void contentLoaded() override;
    void unprepare() override;
    void prepareForFrame(long long time) override;
    void loadFromJson(const rapidjson::Value& value, Config* config) override;
    unsigned int getOutputTexture() override;
    // Always draws at the composition's own current time.
    void draw(GLTexture texture, long long time) override;
    bool hasAnimation() override;
    // Every layer shows the same at composition frames t0 and t1.
    bool contentUnchangedBetween(long long t0, long long t1);
    long long currentLocalTime() override { return mCurrentTime; }

    void layerAdded(RenderLayer* layer) override;
    void layerRemoved(RenderLayer* layer) override;
    virtual bool isDynamic() const { return false; }
    // A copy of this composition's own kind under a new unique name; the
    // layers keep their sources.
    virtual RenderComp* duplicate() const;
    // A copy of this composition's own kind whose used sources are duplicated
    // once; old to new keys go into keyMap.
    virtual RenderComp* duplicateWithReusedSources(std::map<std::string, std::string>& keyMap);
    // The source slot of a dynamic template that this composition is, or null.
    virtual DynamicSourceComp* dynamicSourceSlot() { return nullptr; }
    // False for a negative time, or a non-zero time at or past the duration.
    virtual bool setCurrentCompTime(long long time);
    virtual unsigned long long duration() { return mDuration; }
    // The time a layer showing this composition at `time` sees: before the
    // start the first frame, past the end the last, except for compositions
    // that take their time from the render manager (overlays with their own
    // repeat rules).
    long long shownTime(long long time);

    // The layer whose decoded video picture is this whole frame as drawing
    // would give it: the only layer shown, a plain opaque video at the
    // composition's size placed one to one, in a main composition read back
    // as drawn. Brings the layer to `time` (decoding its picture) and lets
    // layers not shown at `time` go; null when the frame must be drawn.
    // With `overlays`, layers shown over that video may be there too, when
    // each lays its picture over what is below it and reads nothing of it
    // (2-D, Normal, no matte, style or collapsing): they are listed there,
    // bottom first, to be drawn without the video (drawLayersOver). With
    // `scaled` too, the video may be one whose picture, at the layer's size,
    // is scaled to cover the frame exactly on whole pixels (then true there),
    // also at an output scale, or the one layer of a composition shown one
    // to one on the frame (a caller's video fitted to its slot); `placed`
    // gets the layer of this composition that shows it.
    RenderAVLayer* straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays, bool* scaled,
                                      RenderLayer** placed);
    RenderAVLayer* straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays = nullptr);
    // Whether a world transform places a layer of width x height as a
    // rectangle of whole pixels, axis-aligned and not mirrored; its top left
    // corner and size. A projective w row (drawing divides by it) is refused.
    // Corners within `slack` pixels of whole ones count as whole.
    static bool wholePixelRectangle(const Mat4& m, int width, int height, int& x, int& y, int& w, int& h,
                                    double slack = 1e-3);
    // A layer drawn as its picture alone: 2-D, Normal, not collapsed,
    // adjusting or a composition, no style, effect, mask or matte, sampled
    // the default way, with a source.
    static bool drawnAsItsPicture(RenderAVLayer* layer);
    // The layer's picture on exactly the w x h pixels at (0, 0) of its
    // composition (corners within `slack` of those).
    static bool onWholeComposition(RenderAVLayer* layer, int w, int h, double slack = 1e-3);
    // Draws the composition at `time` without `leftOut` and reads what its
    // layers give, before the output pass, into `rows` (straight RGBA,
    // width(true) x height(true), bottom row first). False when nothing was read.
    bool drawLayersOver(RenderLayer* leftOut, long long time, std::vector<unsigned char>& rows);

    // Time.
    float frameRate();
    void setFrameRate(float fps);
    void setCompDuration(unsigned long frames) { mDuration = frames; }
    void setCompDuration(const TimeUnit& duration);

    // Size and appearance.
    void setCompSize(int width, int height);
    const Mat4& compOrthoProjectionMatrix() const { return mOrthoProjection; }
    void setBackgroundColor(const Color& color);
    Color backgroundColor() const { return mBackgroundColor; }
    void setCompType(CompType type) { mCompType = type; }
    CompType compType() const { return mCompType; }
    bool isMainComp() const { return mCompType == kMainComp; }
    std::string name() const { return mName; }
    // The name as the template writes it, for messages.
    std::string writtenName() const;
    void setOITBlend(bool enable) { mOITBlend = enable; }
    bool oitBlend() const { return mOITBlend; }
    FullScreenRenderPass* flipVerticalPass() { return mFlipPass; }
    void setCurrentOwner(RenderAVLayer* owner) { mCurrentOwner = owner; }
    RenderAVLayer* currentOwner() const { return mCurrentOwner; }
    bool isContentDirty() const { return mContentDirty; }
    // Made to fit one picture into a slot of another size (a caller's
    // picture, cover, fit or stretch): layers over it see its picture as
    // that picture's own.
    void setFitsPicture(bool fits) { mFitsPicture = fits; }
    bool fitsPicture() const { return mFitsPicture; }
    // As last drawn, the picture is opaque over the whole composition.
    bool pictureOpaque() const { return mPictureOpaque && !mStyleBatch; }
    // True while the composition is drawn: a layer inside it that shows it
    // again (through its sources) draws nothing.
    bool isBeingDrawn() const { return mBeingDrawn; }
    // Also marks every composition source that shows this composition.
    void markContentDirty(bool dirty);

    // Queries; an empty key or prefix finds nothing.
    RenderLayer* getLayerByUIKey(const std::string& key);
    void getLayersWithUIKeyStartWith(const std::string& prefix, std::vector<RenderLayer*>& out);
    // Depth first through the compositions that AV layers show.
    void digLayersByUIKey(const std::string& key, std::vector<RenderLayer*>& out);
    void digLayersWithUIKeyStartWith(const std::string& prefix, std::vector<RenderLayer*>& out);
    RenderLayer* nextDrawingLayer(RenderLayer* reference, unsigned int);
    // The camera of the composition that draws this one (through collapsed owners).
    RenderCameraLayer* cameraLayer();
    RenderCameraLayer* getDefaultCamera();
    const std::vector<RenderCameraLayer*>& cameras() const { return mCameras; }
    // The composition that an AV layer shows through a composition source, or null.
    static RenderComp* shownComp(RenderLayer* layer);
    // Per source key, the spans of the render in which the source is on screen.
    void sourceTimeRange(std::map<std::string, std::vector<TimeData>>& ranges, TimeData parent);

    // Drawing.
    void swapReadAndWrite(bool clearBoth);
    void swapOITReadAndWrite(bool clear);
    GLTexture readTexture();
    GLTexture writeTexture();
    void setDistTextures(unsigned int readTexture, unsigned int writeTexture);
    // Comp-sized scratch targets for the layers; owned by the composition.
    GLRenderDestination* generateDestination();
    // A scratch target of exactly this size. Free targets of other sizes than
    // the composition's are kept up to twice its bytes, the oldest going first.
    GLRenderDestination* generateDestination(int width, int height);
    void restoreDestination(GLRenderDestination* destination);

protected:
    void layersReserve(RenderComp* comp, LayerBatch& batch, bool& first, long long time);
    void drawLayers(const LayerBatch& batch, RenderLayer* layer, bool& first, long long time);

private:
    friend class RenderManager;

    void init();
    void register_();
    // Filter, sticker and camera-template main compositions.
    bool timeFromManager() const;
    void copyLayersFrom(const RenderComp& other, const std::map<std::string, std::string>* keyMap);
    void releaseGL();
    void drawPeeledBatch(const LayerBatch& batch, bool& first);
    // The steps of drawPeeledBatch, in their order. The camera's near and far
    // planes fitted to the batch.
    void fitPeelPlanes(const LayerBatch& batch);
    // Readies the batch's layers, the peeling targets and the queries; true
    // when layers in one plane keep list order through peel index textures.
    bool startPeeling(const LayerBatch& batch);
    // One peel into the peeling target that does not hold the last one, over
    // `background`; `check` lays nothing and only asks whether anything is
    // left. Whether any layer laid a sample (false without queries).
    bool peelOnce(const LayerBatch& batch, GLTexture background, bool ties, bool check, bool withQuery);
    // Lets the batch's layers go and copies the last peel into the composition.
    void endPeeling(const LayerBatch& batch);
    // Gives the layers of the batch that lie in one plane that plane for their
    // depth (and the others none); true when any do.
    bool shareDepthPlanes(const LayerBatch& batch);
    // The peel index textures beside the peeling targets' colour, made on first use.
    void makeOITIndexTextures();
    void drawDepthBatch(const LayerBatch& batch, bool& first);
    // Swaps the pair without bringing the new write texture up to date (the
    // next draw covers the whole of it).
    void flipReadAndWrite();
    // Copies the box of the read texture into the bound write texture.
    void copyReadInto(const GLRenderDestination::Box& box);
    // The depth renderbuffer, made on first use.
    void makeDepthBuffer();
    // Adds what was drawn into the attached texture to that texture's written box.
    void settleDamage();
    // Clears the written box of the texture at `index`, which must be attached.
    void clearWritten(int index);
    static void unite(GLRenderDestination::Box& into, const GLRenderDestination::Box& box);
    RenderAVLayer* asAVLayer(RenderLayer* layer);
    static bool skipAdjustment(RenderLayer* layer);
    // The layer may be drawn onto the bound texture without a swap: in-place
    // blending is on, part of the picture so far is opaque, and nothing but
    // the layer's composite pass reads the picture below.
    bool mayBlendInPlace(RenderAVLayer* layer);
    // `layer`, drawn first, filled the whole target with an opaque picture
    // (a video's, a still's or a solid's).
    bool coversWithOpaquePicture(RenderAVLayer* layer);
    // Drawn over an opaque picture, the layer leaves it opaque: a 2-D layer
    // blended normally (source over), not an adjustment layer.
    bool keepsPictureOpaque(RenderLayer* layer);
    // A layer drawn as its picture laid over what is below it, reading nothing of it.
    bool laysPictureOver(RenderLayer* layer);
    // Lets the layers' styles join a batch drawn now, ahead of the layers.
    void drawStylesAhead(long long time);

    bool mContentDirty = true;
    // Set while drawn or unprepared: a composition that its sources lead
    // back to is reached again inside, and that inner visit does nothing.
    bool mBeingDrawn = false;
    bool mUnpreparing = false;
    CompType mCompType = kPlainComp;
    int* mGLVersion = nullptr;
    float mFrameRate = 0.0f;
    std::string mName;
    Color mBackgroundColor;
    unsigned long long mDuration = 0;
    long long mCurrentTime = 0;
    Mat4 mOrthoProjection;
    std::list<GLRenderDestination*> mUsedDestinations;
    std::list<GLRenderDestination*> mFreeDestinations;
    GLRenderDestination* mCompDestination = nullptr;
    std::unique_ptr<RenderLayerStyle::AheadBatch> mStyleBatch;
    bool mDrawsStylesAhead = true;
    // This frame: whether the picture so far is opaque over the whole
    // target (an opaque picture covering it drawn first, then only layers
    // that keep it opaque).
    bool mPictureOpaque = false;
    // drawLayersOver: the layer not drawn, and where the layers' picture goes.
    RenderLayer* mLeftOut = nullptr;
    std::vector<unsigned char>* mLayersRead = nullptr;
    std::vector<unsigned int> mTextures;
    int mReadIndex = 0;
    // The two textures are equal outside what was drawn since the last swap.
    bool mTexturesInStep = false;
    // The texture of the pair not yet cleared for this frame (-1: none): it
    // is cleared when it is next drawn into, unless what is copied into it
    // then covers it whole.
    int mUnclearedIndex = -1;
    // Per texture of the pair, the box outside which it is transparent black.
    std::array<GLRenderDestination::Box, 2> mWritten;
    unsigned int mCopyFramebuffer = 0;  // reads the read texture for copies
    int mDepthRenderbuffer = -1;
    bool mOITBlend = false;
    bool mFitsPicture = false;
    std::vector<GLRenderDestination*> mOITDestinations;
    std::vector<unsigned int> mOITDepthTextures;
    std::vector<unsigned int> mOITIndexTextures;
    // One sample query per layer of the peeled batch.
    std::vector<CompositeRenderPass::PeelQuery> mPeelQueries;
    int mOITReadIndex = 0;
    FullScreenRenderPass* mCopyPass = nullptr;
    RenderAVLayer* mCurrentOwner = nullptr;
    FullScreenRenderPass* mFlipPass = nullptr;
    std::vector<RenderCameraLayer*> mCameras;
    RenderCameraLayer* mCurrentCamera = nullptr;
    RenderCameraLayer* mDefaultCamera = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
