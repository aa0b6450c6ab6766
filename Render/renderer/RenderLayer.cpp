/*
 * Places a layer in time and space within its composition, runs its effects one after another and
 * loads it from JSON. Matrices come in two forms, AE and OpenGL coordinates, each made by walking
 * from the layer through its parent links and the precomposition layer it is collapsed into. An
 * effect that grows the picture moves the layer's local matrix, so the effect chain and the
 * transforms share the size bookkeeping. prepareForFrame restores the base size, and drawSelf runs
 * the chain or, when its input and effects are unchanged, keeps the last output.
 */
#include "renderer/RenderLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/JsonFields.h"
#include "foundation/Unique.h"
#include "gl/GLDepthState.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Parent and collapse links deeper than this are taken for a cycle.
constexpr int kMaxLinkDepth = 64;

Mat4 translation(float x, float y, float z) {
    Mat4 m;
    m.setTranslate(x, y, z);
    return m;
}

// Links at depth 0 to 63 are followed; at depth 64 the walk stops with a warning, and the matrix
// is made from the links followed so far.
bool tooDeep(int depth, const std::string& id) {
    if (depth < kMaxLinkDepth) return false;
    VELogWarn("Layer %s: parent links form a cycle; the chain is cut", id.c_str());
    return true;
}

}  // namespace

RenderLayer::RenderLayer(RenderComp* comp, long type, bool ownDestination)
    : LayerPass(comp, ownDestination, 0, 0),
      mLayerID("add_new_layer_" + Unique::getUniqueCounter()),
      mParentComp(comp),
      mLayerType(type) {
    // With zero start, in-point and duration the layer is visible at no frame until a range is
    // set.
    if (comp) {
        const float fps = comp->frameRate();
        mStartTime = TimeUnit(0, fps);
        mInPoint = TimeUnit(0, fps);
        mDuration = TimeUnit(0, fps);
    }
}

RenderLayer::RenderLayer(RenderLayer* parent, bool useNewDestination, int width, int height)
    : LayerPass(parent, useNewDestination, width, height),
      mLayerID("add_new_layer_" + Unique::getUniqueCounter()) {}

RenderLayer::RenderLayer(const RenderLayer& other)
    : LayerPass(other),
      mLayerID(other.mLayerID),
      mUIKey(other.mUIKey),
      mExtraData(other.mExtraData),
      mEnabled(other.mEnabled),
      mLinkedLayerID(other.mLinkedLayerID),
      mCollapseCompName(other.mCollapseCompName),
      mCollapseLayerID(other.mCollapseLayerID),
      mParentComp(other.mParentComp),
      mStartTime(other.mStartTime),
      mInPoint(other.mInPoint),
      mDuration(other.mDuration),
      mLayerType(other.mLayerType),
      mResampleMode(other.mResampleMode),
      mUseAEWorldTransform(other.mUseAEWorldTransform),
      mLayerSizeExtendData(),
      mTransformManager(other.mTransformManager) {
    // The copies get this layer as their parent. The size bookkeeping starts empty and the kept
    // chain is not taken over, since it lists the other layer's effects and their output texture.
    for (RenderEffect* effect : other.mEffects) {
        RenderEffect* copy = RenderEffectManager::cloneEffect(effect, this);
        if (copy)
            mEffects.push_back(copy);
        else
            VELogWarn("Layer %s: effect %s cannot be copied; the copy goes without it",
                      mLayerID.c_str(), effect->writtenName().c_str());
    }
}

// The layer owns its effects from addEffect or insertEffectAt on; removeEffect without destroy
// gives one back to the caller.
RenderLayer::~RenderLayer() {
    for (RenderEffect* effect : mEffects) delete effect;
    mEffects.clear();
}

// ---- parent composition helpers ----

float RenderLayer::parentFrameRate() { return mParentComp ? mParentComp->frameRate() : 0.0f; }

float RenderLayer::parentWidth() {
    return mParentComp ? static_cast<float>(mParentComp->width(false)) : 0.0f;
}

float RenderLayer::parentHeight() {
    return mParentComp ? static_cast<float>(mParentComp->height(false)) : 0.0f;
}

void RenderLayer::markParentDirty() {
    if (mParentComp) mParentComp->markContentDirty(true);
}

GLFrameBufferManager* RenderLayer::frameBufferManager() {
    return mParentComp ? mParentComp->frameBufferManager() : nullptr;
}

RenderManager* RenderLayer::manager() { return mParentComp ? mParentComp->manager() : nullptr; }

int RenderLayer::atResolution(int size) {
    RenderManager* render = manager();
    return render ? render->settings().convertByResolutionRatio(size) : size;
}

float RenderLayer::resolutionScale() {
    RenderManager* render = manager();
    return render ? (float)render->settings().mResolutionRatio / 100.0f : 1.0f;
}

RenderLayer* LayerPass::parent() const { return RenderLayer::fromHost(RenderPass::parent()); }

void RenderLayer::setParentComp(RenderComp* comp) {
    mParentComp = comp;
    setParent(comp);
    if (comp) comp->markContentDirty(true);
}

// ---- identity ----

void RenderLayer::setEnabled(bool enabled) {
    mEnabled = enabled;
    markParentDirty();
}

void RenderLayer::setCollapseID(const std::string& compName, const std::string& layerID) {
    mCollapseCompName = compName;
    mCollapseLayerID = layerID;
}

void RenderLayer::setLayerType(long type, bool add) { mLayerType = add ? (mLayerType | type) : type; }

bool RenderLayer::layerHasContent() const { return (mLayerType & kNullLayer) == 0; }

void RenderLayer::preparePropertyForFrame(long long) {}

RenderLayer* RenderLayer::linkedLayer() {
    if (!mParentComp || mLinkedLayerID.empty()) return nullptr;
    return mParentComp->layer(mLinkedLayerID);
}

RenderLayer* RenderLayer::collapseCompLayer() {
    if (mCollapseCompName.empty()) return nullptr;
    RenderManager* m = manager();
    if (!m) return nullptr;
    // The render manager is itself a composition, so the name may mean the manager or one of its
    // compositions.
    RenderComp* comp = m->name() == mCollapseCompName ? m : m->comp(mCollapseCompName);
    return comp ? comp->layer(mCollapseLayerID) : nullptr;
}

bool RenderLayer::shouldCollapse() const { return isCollapse() && !mEffects.empty(); }

// ---- time ----

TimeUnit RenderLayer::layerStartTime() { return mStartTime; }
TimeUnit RenderLayer::layerInPoint() { return mInPoint; }
TimeUnit RenderLayer::layerOutPoint() { return TimeRange(mInPoint, mDuration).outPoint(); }
TimeUnit RenderLayer::layerDuration() { return mDuration; }
void RenderLayer::setLayerStartTime(const TimeUnit& t) { mStartTime = t; }
void RenderLayer::setLayerInPoint(const TimeUnit& t) { mInPoint = t; }
void RenderLayer::setLayerDuration(const TimeUnit& t) { mDuration = t; }

void RenderLayer::offsetLayerTime(const TimeUnit& amount) {
    mStartTime += amount;
    mInPoint += amount;
}

// The layer's frame 0 falls on its start time: with a start of 30, local frame 5 is frame 35 of
// the composition. Without a frame rate to convert by, the stored count is used as it is.
long long RenderLayer::localTimeToParentTime(long long local) {
    const float fps = parentFrameRate();
    return local + (fps > 0.0f ? mStartTime.frame(fps) : mStartTime.frameCount());
}

long long RenderLayer::parentTimeToLocalTime(long long t) {
    const float fps = parentFrameRate();
    return t - (fps > 0.0f ? mStartTime.frame(fps) : mStartTime.frameCount());
}

// The range includes its first frame and leaves out its end: an in-point of 10 and a duration of 5
// show frames 10 to 14.
bool RenderLayer::visibleAt(long long t) {
    const float fps = parentFrameRate();
    const long long in = fps > 0.0f ? mInPoint.frame(fps) : mInPoint.frameCount();
    const long long d = fps > 0.0f ? mDuration.frame(fps) : mDuration.frameCount();
    if (t < in) return false;
    // An endless duration (or one that would overflow) has no end.
    if (d == TimeUnit::kMaxFrameCount || in > std::numeric_limits<long long>::max() - d) return true;
    return t < in + d;
}

long long RenderLayer::currentLocalTime() {
    return mParentComp ? parentTimeToLocalTime(mParentComp->currentLocalTime()) : 0;
}

// True only when the layer is hidden at both times; a layer that shows counts as changed, whatever
// it holds.
bool RenderLayer::unchangedBetween(long long t0, long long t1) {
    const bool shown = enabled() && visibleAt(t0);
    return shown == (enabled() && visibleAt(t1)) && !shown;
}

// Follows the links of the world matrices at both times at once and asks each layer on the way
// whether its transform is the same. Since a collapse link converts the time, each side keeps its
// own. A chain that splits, or one too long to finish, counts as changed.
bool RenderLayer::placeUnchangedBetween(long long t0, long long t1) {
    if (visibleAt(t0) != visibleAt(t1) || numValidEffects() > 0) return false;
    RenderLayer* layer = this;
    long long a = t0;
    long long b = t1;
    for (int depth = 0; layer; ++depth) {
        if (depth >= kMaxLinkDepth || !layer->mTransformManager.sameAt(a, b)) return false;
        long long nextA = a;
        long long nextB = b;
        RenderLayer* next = layer->chainLayer(a, nextA);
        if (next != layer->chainLayer(b, nextB)) return false;
        if (next == layer) break;
        layer = next;
        a = nextA;
        b = nextB;
    }
    return true;
}

bool RenderLayer::visibleAtCurrentTime() {
    return mParentComp ? visibleAt(mParentComp->currentLocalTime()) : false;
}

// ---- transform values ----

Vec3 RenderLayer::getAnchor(long long t) { return mTransformManager.anchor(t); }
Vec3 RenderLayer::getPosition(long long t) { return mTransformManager.position(t); }
Vec3 RenderLayer::getScale(long long t) { return mTransformManager.scale(t); }
Vec3 RenderLayer::getRotation(long long t) { return mTransformManager.rotation(t); }

// The opacity of the precomposition layer is multiplied in: 0.5 inside one of 0.5 gives 0.25. It
// is read at that layer's parent time, because t counts frames inside the precomposition. A parent
// link has no part in opacity.
float RenderLayer::getAlpha(long long t) {
    float alpha = mTransformManager.alpha(t);
    if (RenderLayer* k = collapseCompLayer())
        alpha *= k->mTransformManager.alpha(k->localTimeToParentTime(t));
    return alpha;
}

float RenderLayer::getCurrentAlpha() {
    return getAlpha(mParentComp ? mParentComp->currentLocalTime() : 0);
}

void RenderLayer::setAnchorAtTime(const Vec3& v, long long t) {
    mTransformManager.setAnchorAtTime(v, t);
    markParentDirty();
}

void RenderLayer::setPositionAtTime(const Vec3& v, long long t) {
    mTransformManager.setPositionAtTime(v, t);
    markParentDirty();
}

void RenderLayer::setScaleAtTime(const Vec3& v, long long t) {
    mTransformManager.setScaleAtTime(v, t);
    markParentDirty();
}

void RenderLayer::setRotationAtTime(const Vec3& degrees, long long t) {
    mTransformManager.setRotationAtTime(degrees, t);
    markParentDirty();
}

void RenderLayer::setAlphaAtTime(float alpha, long long t) {
    mTransformManager.setAlphaAtTime(alpha, t);
    markParentDirty();
}

void RenderLayer::setTransformAtTime(const Vec3& anchor, const Vec3& position,
                                     const Vec3& rotation, const Vec3& scale, long long t) {
    if (TransformManager::TransformData* row = mTransformManager.createDataAtTime(t)) {
        row->setAnchor(anchor);
        row->setPosition(position);
        row->setRotation(rotation);
        row->setScale(scale);
    }
    markParentDirty();
}

void RenderLayer::applyNewTransform(const rapidjson::Value& json, bool atCurrentTime) {
    if (atCurrentTime)
        mTransformManager.loadNewData(json, currentLocalTime());
    else
        mTransformManager.load(json);
}

void RenderLayer::setLayerLocalAETransform(Mat4& m) {
    mLayerLocalAETransform = m;
    RenderLayer* p = parent();
    const float w = p ? static_cast<float>(p->width(false)) : 0.0f;
    const float h = p ? static_cast<float>(p->height(false)) : 0.0f;
    mLayerLocalTransform = TransformManager::ConvertCoordinateFrom2DTo3D(m, w, h);
    markParentDirty();
}

// Needed after each direct change of mLayerLocalAETransform; otherwise getTransform would go on
// using the previous shift while getAETransform already has the new one.
void RenderLayer::rebuildLocalTransformFromAE() {
    mLayerLocalTransform = TransformManager::ConvertCoordinateFrom2DTo3D(mLayerLocalAETransform, 0, 0);
}

// ---- transforms ----

Mat4 RenderLayer::getTransform(long long t, bool withAnchorOffset) {
    // The local matrix stands on the right, so it works on a point before the animated transform
    // does.
    const float w = parentWidth(), h = parentHeight();
    const Mat4 r = withAnchorOffset ? mTransformManager.transformWithAnchorOffset(t, w, h, false)
                                    : mTransformManager.transform(t, w, h, false);
    return r * mLayerLocalTransform;
}

Mat4 RenderLayer::getTransform2d(long long t, bool withAnchorOffset) {
    const float w = parentWidth(), h = parentHeight();
    const Mat4 r = withAnchorOffset ? mTransformManager.transformWithAnchorOffset(t, w, h, true)
                                    : mTransformManager.transform(t, w, h, true);
    return r * mLayerLocalTransform;
}

Mat4 RenderLayer::getAETransform(long long t, bool withAnchorOffset) {
    const Mat4 a = withAnchorOffset ? mTransformManager.aetransformWithAnchorOffset(t, false)
                                    : mTransformManager.aetransform(t, false);
    return a * mLayerLocalAETransform;
}

Mat4 RenderLayer::getAETransform2d(long long t, bool withAnchorOffset) {
    const Mat4 a = withAnchorOffset ? mTransformManager.aetransformWithAnchorOffset(t, true)
                                    : mTransformManager.aetransform(t, true);
    return a * mLayerLocalAETransform;
}

// One step up the chain that the world matrices are made of. A parent link comes before the
// collapse link and keeps the time, as both layers are in the same composition. A collapse link
// leaves the composition, so the time is converted: frame 5 inside a precomposition layer that
// starts at 20 is frame 25 outside. chainTime is left alone when there is no next layer.
RenderLayer* RenderLayer::chainLayer(long long t, long long& chainTime) {
    if (RenderLayer* p = linkedLayer()) {
        chainTime = t;
        return p;
    }
    if (RenderLayer* k = collapseCompLayer()) {
        chainTime = k->localTimeToParentTime(t);
        return k;
    }
    return nullptr;
}

// Multiplies the matrices from the outermost layer down to this one. The anchor offset goes only
// into the layer asked for, never into those above it. A 2-D layer below a 3-D one takes that
// one's flat matrix, and from there on up the chain stays flat.
Mat4 RenderLayer::worldAE(long long t, bool withAnchorOffset, int depth) {
    Mat4 m = getAETransform(t, withAnchorOffset);
    long long ct = t;
    RenderLayer* next = chainLayer(t, ct);
    if (next && next != this && !tooDeep(depth, mLayerID)) {
        const Mat4 w = next->is3D() && !is3D() ? next->worldAE2d(ct, false, depth + 1)
                                               : next->worldAE(ct, false, depth + 1);
        m = w * m;
    }
    return m;
}

Mat4 RenderLayer::worldAE2d(long long t, bool withAnchorOffset, int depth) {
    Mat4 m = getAETransform2d(t, withAnchorOffset);
    long long ct = t;
    RenderLayer* next = chainLayer(t, ct);
    if (next && next != this && !tooDeep(depth, mLayerID)) m = next->worldAE2d(ct, false, depth + 1) * m;
    return m;
}

Mat4 RenderLayer::worldGL(long long t, bool withAnchorOffset, int depth) {
    // From this layer up, the chain is walked in AE coordinates and the product converted once at
    // the end, so no single link is converted on its own.
    if (mUseAEWorldTransform)
        return aeWorldToGL(worldAE(t, withAnchorOffset, depth), parentWidth(), parentHeight());
    Mat4 m = getTransform(t, withAnchorOffset);
    long long ct = t;
    RenderLayer* next = chainLayer(t, ct);
    if (next && next != this && !tooDeep(depth, mLayerID)) {
        // A 2-D layer takes a 3-D parent's flat form; a 3-D collapsed
        // precomposition layer places it in its plane.
        const bool flat = next->is3D() && !is3D() && next == linkedLayer();
        const Mat4 w = flat ? next->worldGL2d(ct, false, depth + 1) : next->worldGL(ct, false, depth + 1);
        m = w * m;
    }
    return m;
}

Mat4 RenderLayer::worldGL2d(long long t, bool withAnchorOffset, int depth) {
    if (mUseAEWorldTransform)
        return aeWorldToGL(worldAE2d(t, withAnchorOffset, depth), parentWidth(), parentHeight());
    Mat4 m = getTransform2d(t, withAnchorOffset);
    long long ct = t;
    RenderLayer* next = chainLayer(t, ct);
    if (next && next != this && !tooDeep(depth, mLayerID)) m = next->worldGL2d(ct, false, depth + 1) * m;
    return m;
}

// Converts on both sides of the matrix, since points go in and come out in the new coordinates.
// Negating the second column, moving by half the size and flipping y add up, for an affine matrix,
// to shifting the point by (-w/2, +h/2) before the rest: (-960, 540) at 1920 by 1080.
Mat4 RenderLayer::aeWorldToGL(const Mat4& v, float w, float h) {
    Mat4 g;
    g.getAEToGLConversionMatrix(w, h);
    Mat4 gInverse;
    g.getInverse(gInverse);
    Mat4 out = g * v * gInverse;
    out.m[4] = -out.m[4];
    out.m[5] = -out.m[5];
    out.m[6] = -out.m[6];
    out = out * translation(-0.5f * w, -0.5f * h, 0.0f);
    Mat4 flipY;
    flipY.setScale(1.0f, -1.0f, 1.0f);
    return out * flipY;
}

Mat4 RenderLayer::getWorldAETransform(long long t, bool withAnchorOffset, bool applyResolution) {
    Mat4 m = worldAE(t, withAnchorOffset, 0);
    RenderManager* rm = manager();
    if (applyResolution && rm)
        m = rm->settings().convertByResolutionRatio(m, parentWidth(), parentHeight(), true);
    return m;
}

Mat4 RenderLayer::getWorldAETransform2d(long long t, bool withAnchorOffset) {
    return worldAE2d(t, withAnchorOffset, 0);
}

Mat4 RenderLayer::getWorldTransform(long long t, bool withAnchorOffset, bool applyResolution) {
    if (mUseAEWorldTransform) {
        // Width and height are taken at the same resolution as the matrix, or the half-size shift
        // in aeWorldToGL would not fit it.
        const float w = mParentComp ? static_cast<float>(mParentComp->width(applyResolution)) : 0.0f;
        const float h = mParentComp ? static_cast<float>(mParentComp->height(applyResolution)) : 0.0f;
        return aeWorldToGL(getWorldAETransform(t, withAnchorOffset, applyResolution), w, h);
    }
    Mat4 m = worldGL(t, withAnchorOffset, 0);
    RenderManager* rm = manager();
    if (applyResolution && rm)
        m = rm->settings().convertByResolutionRatio(m, parentWidth(), parentHeight(), false);
    return m;
}

Mat4 RenderLayer::getWorldTransform2d(long long t, bool withAnchorOffset) {
    return worldGL2d(t, withAnchorOffset, 0);
}

Mat4 RenderLayer::getCurrentTransform() {
    return getTransform(mParentComp ? mParentComp->currentLocalTime() : 0, true);
}

Mat4 RenderLayer::getCurrentAETransform() {
    return getAETransform(mParentComp ? mParentComp->currentLocalTime() : 0, true);
}

Mat4 RenderLayer::getCurrentWorldTransform(bool applyResolution) {
    return getWorldTransform(mParentComp ? mParentComp->currentLocalTime() : 0, true,
                             applyResolution);
}

Mat4 RenderLayer::getCurrentWorldAETransform(bool applyResolution) {
    return getWorldAETransform(mParentComp ? mParentComp->currentLocalTime() : 0, true,
                               applyResolution);
}

Vec3 RenderLayer::localPointToCompPoint(const Vec3& p, CoordinateSystemMode mode, long long t) {
    if (mode == kAfterEffectsSpaceMode) return getWorldAETransform(t, true, false).mult(p);
    if (mode == kOpenGLSpaceMode) return getWorldTransform(t, true, false).mult(p);
    return p;
}

// Inverts the matrix localPointToCompPoint uses for the same mode and time, so for those two modes
// the calls undo each other as long as the matrix has an inverse.
Vec3 RenderLayer::compPointToLocalPoint(const Vec3& p, CoordinateSystemMode mode, long long t) {
    Mat4 m;
    if (mode == kAfterEffectsSpaceMode)
        m = getWorldAETransform(t, true, false);
    else if (mode == kOpenGLSpaceMode)
        m = getWorldTransform(t, true, false);
    Mat4 inverse;
    m.getInverse(inverse);
    return inverse.mult(p);
}

// ---- effects ----

void RenderLayer::addEffect(RenderEffect* effect) {
    // Null is ignored, and so is an effect already in the list: the destructor would delete it
    // twice.
    if (!effect || std::find(mEffects.begin(), mEffects.end(), effect) != mEffects.end()) return;
    mEffects.push_back(effect);
    mKeptChain.valid = false;
    markParentDirty();
}

void RenderLayer::insertEffectAt(RenderEffect* effect, unsigned long index) {
    if (!effect || std::find(mEffects.begin(), mEffects.end(), effect) != mEffects.end()) return;
    if (index > mEffects.size())
        mEffects.push_back(effect);
    else
        mEffects.insert(mEffects.begin() + static_cast<long>(index), effect);
    mKeptChain.valid = false;
    markParentDirty();
}

// An effect that is not in this layer's list is left alone, even with destroy set. One that is
// gets deleted only after the kept chain, which may point at it, is dropped.
void RenderLayer::removeEffect(RenderEffect* effect, bool destroy) {
    auto it = std::remove(mEffects.begin(), mEffects.end(), effect);
    if (it == mEffects.end()) return;
    mEffects.erase(it, mEffects.end());
    mKeptChain.valid = false;
    markParentDirty();
    if (destroy) delete effect;
}

unsigned long RenderLayer::numValidEffects() const {
    return static_cast<unsigned long>(
        std::count_if(mEffects.begin(), mEffects.end(), [](RenderEffect* e) { return e->isValid(); }));
}

RenderEffect* RenderLayer::getEffectByIndex(unsigned long index) const {
    return index < mEffects.size() ? mEffects[index] : nullptr;
}

RenderEffect* RenderLayer::getEffectByName(const std::string& name) const {
    for (RenderEffect* e : mEffects)
        if (e->matchName() == name) return e;
    return nullptr;
}

// Tries the chain at frame t without drawing: each valid effect grows a local copy, and the
// layer's live data stays as it is. out starts from the local matrix with the live shift taken
// back. If an effect turns 100 by 100 into 120 by 120 with a last offset of (10, 10), out moves by
// (-10, -10).
LayerSizeExtendData RenderLayer::calculateFinalSize(long long t, Mat4& out) {
    const LayerSizeExtendData& live = mLayerSizeExtendData;
    out = mLayerLocalAETransform * translation(live.offset.x, live.offset.y, 0.0f);
    LayerSizeExtendData e;
    e.baseSize = live.baseSize;
    e.size = live.baseSize;
    e.lastSize = live.baseSize;
    for (RenderEffect* effect : mEffects) {
        if (!effect->isValid()) continue;
        // Cleared for each effect, or one that grows without setting an offset would repeat the
        // previous one's shift.
        e.lastOffset.setZero();
        effect->willExtendLayerSize(e, t);
        if (e.size != e.lastSize) {
            out = out * translation(-e.lastOffset.x, -e.lastOffset.y, 0.0f);
            e.lastSize = e.size;
        }
    }
    return e;
}

// Maps the four corners of the composition back through the inverse of the layer's matrix and
// gives the box around them in the layer's own coordinates. A layer scaled by 2 and placed at
// (100, 0) in 1920 by 1080 gets (-50, 0) to (910, 540). low and high have a meaning only when the
// result is true.
bool RenderLayer::visibleOwnBox(long long t, Vec2& low, Vec2& high) {
    if (is3D() || collapseCompLayer() || !mParentComp) return false;
    // The chain shifts the local matrix by minus its offset so far: undo it.
    const Vec2 shift = mLayerSizeExtendData.offset;
    const Mat4 w = getWorldAETransform(t, true, false) * translation(shift.x, shift.y, 0.0f);
    const float* m = w.m;
    // The 2 by 2 inverse below holds only without perspective, so a matrix with another bottom row
    // is refused.
    if (m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f) return false;
    const double det = static_cast<double>(m[0]) * m[5] - static_cast<double>(m[4]) * m[1];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const float W = parentWidth(), H = parentHeight();
    const double corners[4][2] = {{0.0, 0.0}, {W, 0.0}, {0.0, H}, {W, H}};
    for (int i = 0; i < 4; ++i) {
        const double dx = corners[i][0] - m[12], dy = corners[i][1] - m[13];
        const Vec2 p(static_cast<float>((m[5] * dx - m[4] * dy) / det),
                     static_cast<float>((m[0] * dy - m[1] * dx) / det));
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        low = i == 0 ? p : Vec2(std::min(low.x, p.x), std::min(low.y, p.y));
        high = i == 0 ? p : Vec2(std::max(high.x, p.x), std::max(high.y, p.y));
    }
    return true;
}

void RenderLayer::notePictureChanged() {
    ++mPictureStamp;
    mStampSource = 0;
    mStampDrawn = sourcePicturesDrawn();
}

// Without valid effects nothing is drawn; only the picture stamp is kept up to date, a count that
// moves when the picture may have changed. With effects, the runs move the stamp themselves.
// Collapsed and adjustment layers start from the texture passed in, the others from their own
// source.
void RenderLayer::drawSelf(GLTexture source, long long t) {
    if (numValidEffects() == 0) {
        const unsigned id = getSourceTexture().id;
        const unsigned long long drawn = sourcePicturesDrawn();
        // The stamp stands still only if there is a texture, it is the one seen last time, the
        // count of drawn pictures has not moved and the input is still.
        if (id == 0 || id != mStampSource || drawn != mStampDrawn || !effectInputIsStill()) ++mPictureStamp;
        mStampSource = id;
        mStampDrawn = drawn;
        return;
    }
    mStampSource = 0;
    GLDepthState::setTest(false);
    if (mLayerType & (kCollapseLayer | kAdjustmentLayer))
        runChainAtCompSize(source, t);
    else
        runChain(t);
}

namespace {

// Draws an effect; a shader of it that does not build names the effect.
void drawEffect(RenderEffect* effect, GLTexture input, long long t) {
    ShaderUser user("effect \"" + effect->matchName() + "\"");
    effect->draw(input, t);
}

}  // namespace

// Gives the layer the size of the composition for the length of the run, since effects take their
// size from the layer's data; it has to be set before the first draw and put back after the last.
// The local matrix is not moved, and no run is kept, so the stamp moves each time.
void RenderLayer::runChainAtCompSize(GLTexture source, long long t) {
    ++mPictureStamp;
    const int savedWidth = width(false);
    const int savedHeight = height(false);
    const Vec2i compSize(static_cast<int>(parentWidth()), static_cast<int>(parentHeight()));
    setWidth(compSize.x);
    setHeight(compSize.y);
    LayerSizeExtendData& d = mLayerSizeExtendData;
    d.baseSize = d.size = d.lastSize = compSize;
    d.offset.setZero();
    d.lastOffset.setZero();
    RenderEffect* previous = nullptr;
    for (RenderEffect* effect : mEffects) {
        if (!effect->isValid()) continue;
        drawEffect(effect, previous ? previous->getOutputTexture() : source, t);
        previous = effect;
    }
    setWidth(savedWidth);
    setHeight(savedHeight);
    d.baseSize = d.size = d.lastSize = Vec2i(savedWidth, savedHeight);
    d.offset.setZero();
    d.lastOffset.setZero();
}

void RenderLayer::runChain(long long t) {
    LayerSizeExtendData& d = mLayerSizeExtendData;
    const unsigned source = getSourceTexture().id;
    if (reuseKeptChain(source)) return;
    ++mPictureStamp;
    // Undo the previous run's shift.
    mLayerLocalAETransform = mLayerLocalAETransform * translation(d.offset.x, d.offset.y, 0.0f);
    rebuildLocalTransformFromAE();
    d.size = d.lastSize = d.baseSize;
    // Cleared only after the undo above, which needs the old offset.
    d.offset.setZero();
    d.lastOffset.setZero();
    d.leftOut = false;
    setWidth(d.baseSize.x);
    setHeight(d.baseSize.y);
    std::vector<Vec2> shifts;
    RenderEffect* previous = nullptr;
    for (RenderEffect* effect : mEffects) {
        if (!effect->isValid()) continue;
        d.lastOffset.setZero();
        drawEffect(effect, previous ? previous->getOutputTexture() : getSourceTexture(), t);
        previous = effect;
        // A shift is applied only with a change of size, so an effect that adds to the offset has
        // to change the size too; otherwise the next undo takes back more than was applied.
        if (d.size != d.lastSize) {
            mLayerLocalAETransform =
                mLayerLocalAETransform * translation(-d.lastOffset.x, -d.lastOffset.y, 0.0f);
            rebuildLocalTransformFromAE();
            shifts.push_back(d.lastOffset);
            d.lastSize = d.size;
        }
    }
    setWidth(d.size.x);
    setHeight(d.size.y);
    keepChain(source, shifts);
}

// Decides whether the last output can stand for this run. Source texture, drawn count, base size
// and scale have to match, and the input has to be still. A single mismatch drops the record, so a
// full run has to make a new one. On success the stamp does not move, as the picture is the same.
bool RenderLayer::reuseKeptChain(unsigned source) {
    KeptChain& k = mKeptChain;
    if (!k.valid || k.source != source || source == 0 || k.drawn != sourcePicturesDrawn() || !effectInputIsStill() ||
        k.data.baseSize != mLayerSizeExtendData.baseSize || k.scale != parentOutput().scale * mPassScale) {
        k.valid = false;
        return false;
    }
    size_t n = 0;
    RenderEffect* last = nullptr;
    for (RenderEffect* effect : mEffects) {
        if (!effect->isValid()) continue;
        // Compared position by position over the valid effects, so a reordered, replaced or newly
        // valid effect ends the reuse, as does a setter that moved its change count.
        if (n >= k.effects.size() || k.effects[n] != effect || k.changes[n] != effect->changeCount() ||
            effect->changesOverTime()) {
            k.valid = false;
            return false;
        }
        ++n;
        last = effect;
    }
    // Catches an effect gone from the end of the chain, and a last effect whose output is now
    // another texture.
    if (n != k.effects.size() || !last || last->getOutputTexture() != k.output) {
        k.valid = false;
        return false;
    }
    // The same moves as a new run makes: undo the last shift, then shift again.
    LayerSizeExtendData& d = mLayerSizeExtendData;
    mLayerLocalAETransform = mLayerLocalAETransform * translation(d.offset.x, d.offset.y, 0.0f);
    rebuildLocalTransformFromAE();
    for (const Vec2& shift : k.shifts) {
        mLayerLocalAETransform = mLayerLocalAETransform * translation(-shift.x, -shift.y, 0.0f);
        rebuildLocalTransformFromAE();
    }
    // Only after the undo above, since this overwrites the offset it reads.
    d = k.data;
    setWidth(d.size.x);
    setHeight(d.size.y);
    return true;
}

// The record is marked unusable first and valid last, so an early return leaves nothing to reuse.
// One valid effect that changes over time is enough to keep nothing.
void RenderLayer::keepChain(unsigned source, const std::vector<Vec2>& shifts) {
    KeptChain& k = mKeptChain;
    k.valid = false;
    if (source == 0 || !effectInputIsStill()) return;
    k.effects.clear();
    k.changes.clear();
    RenderEffect* last = nullptr;
    for (RenderEffect* effect : mEffects) {
        if (!effect->isValid()) continue;
        if (effect->changesOverTime()) return;
        k.effects.push_back(effect);
        k.changes.push_back(effect->changeCount());
        last = effect;
    }
    if (!last || last->getOutputTexture() == 0) return;
    k.output = last->getOutputTexture();
    k.source = source;
    k.drawn = sourcePicturesDrawn();
    k.scale = parentOutput().scale * mPassScale;
    k.data = mLayerSizeExtendData;
    k.shifts = shifts;
    k.valid = true;
}

// The picture is the output of the last valid effect; without one, the pass's own.
unsigned int RenderLayer::getOutputTexture() {
    for (auto it = mEffects.rbegin(); it != mEffects.rend(); ++it)
        if ((*it)->isValid()) return (*it)->getOutputTexture();
    return RenderPass::getOutputTexture();
}

bool RenderLayer::hasAnimation() {
    for (RenderEffect* e : mEffects)
        if (e->hasAnimation()) return true;
    return mTransformManager.transforms().size() > 1;
}

void RenderLayer::contentLoaded() {
    for (RenderEffect* e : mEffects) e->contentLoaded();
}

void RenderLayer::unprepare() {
    mTransformManager.unprepare();
    for (RenderEffect* e : mEffects) e->unprepare();
    // OpenGL can give a freed texture id to a new texture, so ids recorded before this must not
    // match later.
    mKeptChain.valid = false;
    mStampSource = 0;
    ++mPictureStamp;
    RenderPass::unprepare();
}

void RenderLayer::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    LayerSizeExtendData& d = mLayerSizeExtendData;
    // With effects, the run before may have left the grown size: a 100 by 100 layer grown to 120
    // by 120 goes back to 100 by 100 here, so that growth does not build up from frame to frame.
    // Without effects, the size data is filled from the base while it is still zero.
    if (!mEffects.empty()) {
        if (d.baseSize.x > 0 && d.baseSize.y > 0) {
            setWidth(d.baseSize.x);
            setHeight(d.baseSize.y);
        }
    } else if (!d.baseSize.isZero() && d.size.isZero()) {
        d.size = d.lastSize = d.baseSize;
        d.offset.setZero();
        d.lastOffset.setZero();
    }
}

// ---- JSON ----

void RenderLayer::readLayerId(const rapidjson::Value& json) {
    // A missing or non-string id leaves the present one in place.
    if (!json.IsObject()) return;
    auto it = json.FindMember("uuid");
    if (it != json.MemberEnd() && it->value.IsString()) mLayerID = it->value.GetString();
}

std::string RenderLayer::logPlace() {
    return "Comp " + (mParentComp ? mParentComp->writtenName() : std::string()) + ", layer " +
           Json::printable(mLayerID);
}

DrawingPlace::Describe RenderLayer::drawingPlace() {
    if (!mParentComp) return nullptr;
    return [this]() { return logPlace(); };
}

void RenderLayer::draw(GLTexture source, long long t) {
    DrawingPlace place(drawingPlace());
    RenderPass::draw(source, t);
}

void RenderLayer::loadFromTemplate(const rapidjson::Value& json, Config* config) {
    readLayerId(json);
    Json::ReadPlace place(config ? config->configFile() : std::string("config.json"), logPlace(),
                          [this](const std::string& notice) { return firstNotice(notice); });
    loadFromJson(json, config);
}

bool RenderLayer::firstNotice(const std::string& notice) {
    RenderManager* rm = manager();
    // Without a manager to remember notices, each one counts as the first.
    return !rm || rm->firstNotice(notice);
}

// Each key is optional and read on its own, so a value that cannot be used does not stop the rest
// from loading. The id comes first because the warnings name the layer by it; the transform rows
// and the anchor offset come before the last call, which runs even when neither is given.
void RenderLayer::loadFromJson(const rapidjson::Value& json, Config* config) {
    Vec3 anchorOffset;
    if (json.IsObject()) {
        auto member = [&json](const char* key) -> const rapidjson::Value* {
            auto it = json.FindMember(key);
            return it == json.MemberEnd() ? nullptr : &it->value;
        };
        readLayerId(json);
        if (const rapidjson::Value* v = member("transform")) {
            if (v->IsObject()) {
                mTransformManager.load(*v);
            } else if (v->IsString() && config) {
                const std::string path = config->dataFile(v->GetString());
                Json::ReadPlace file(path);
                std::string why;
                if (!mTransformManager.load(path, &why))
                    VELogWarn("%s: \"transform\" file %s %s; the layer is not animated",
                              logPlace().c_str(), path.empty() ? v->GetString() : path.c_str(),
                              why.c_str());
            } else if (!v->IsString()) {
                Json::unusable("transform", *v, "a row or the name of a data file of rows");
            }
        }
        if (const rapidjson::Value* v = member("anchor_offset")) {
            if (!v->IsArray()) Json::unusable("anchor_offset", *v, "[x, y, z] numbers");
            if (v->IsArray()) {
                float c[3] = {0.0f, 0.0f, 0.0f};
                for (rapidjson::SizeType i = 0; i < v->Size() && i < 3; ++i)
                    if ((*v)[i].IsNumber()) c[i] = (*v)[i].GetFloat();
                anchorOffset.set(c[0], c[1], c[2]);
                mTransformManager.setAnchorOffset(anchorOffset);
            }
        }
        Json::readString(json, "ui_key", mUIKey);
        Json::readString(json, "ui_extra", mExtraData);
        // The range check comes before the cast, so no value outside the two bounds is stored; a
        // number out of range sets the default instead of keeping the old mode.
        if (int mode = 0; Json::readInt(json, "resample", mode)) {
            if (mode >= kDefaultResampleMode && mode <= kBiCubicBellShapedResampleMode) {
                mResampleMode = static_cast<LayerResampleMode>(mode);
            } else {
                VELogWarn("Layer %s: resample mode %d is out of range; using 0", mLayerID.c_str(), mode);
                mResampleMode = kDefaultResampleMode;
            }
        }
        Json::readString(json, "parent", mLinkedLayerID);
        Json::readBool(json, "enabled", mEnabled);
        if (const rapidjson::Value* v = member("local")) {
            bool numbers = v->IsArray() && v->Size() == 16;
            if (numbers) {
                float e[16];
                for (rapidjson::SizeType i = 0; i < 16; ++i) {
                    // Turns false at the first entry that is not a number and stays so; the matrix
                    // is then not set at all.
                    numbers = numbers && (*v)[i].IsNumber();
                    e[i] = numbers ? (*v)[i].GetFloat() : 0.0f;
                }
                if (numbers) {
                    Mat4 local(e, true);
                    setLayerLocalAETransform(local);
                }
            }
            if (!numbers) Json::unusable("local", *v, "16 numbers");
        }
        if (const rapidjson::Value* v = member("range")) readRange(*v);
        if (const rapidjson::Value* v = member("effects")) {
            if (!v->IsArray()) Json::unusable("effects", *v, "a list of effects");
            if (v->IsArray()) {
                for (const rapidjson::Value& entry : v->GetArray()) {
                    const rapidjson::Value* name = Json::member(entry, "name");
                    if (!name || !name->IsString()) {
                        VELogWarn("%s: an \"effects\" entry without a \"name\" is skipped",
                                  logPlace().c_str());
                        continue;
                    }
                    // The effect gets this layer as its parent and is loaded before addEffect, so
                    // the layer's list does not hold one that is half read.
                    RenderEffect* effect = RenderEffectManager::createEffect(name->GetString(), this);
                    if (!effect) {
                        const std::string unknown = name->GetString();
                        if (firstNotice("effect " + unknown))
                            VELogWarn("%s: effect %s is not known; skipped", logPlace().c_str(),
                                      unknown.c_str());
                        continue;
                    }
                    {
                        Json::ReadPlace part(Json::ReadPlace::Part{"effect " + std::string(name->GetString())});
                        effect->loadFromJson(entry, config);
                    }
                    addEffect(effect);
                }
            }
        }
    }
    mTransformManager.removeAnchorOffsetFrameData(anchorOffset);
}

// Takes two numbers, or three and more. The times are set only after all the checks, so a bad
// range leaves the old ones whole. The counts are in the composition's frame rate, or in the main
// rate if it has none.
void RenderLayer::readRange(const rapidjson::Value& range) {
    const char* expected = "[start, duration] or [start, in-point, duration] frame counts";
    if (!range.IsArray() || range.Size() < 2) {
        Json::unusable("range", range, expected);
        return;
    }
    const rapidjson::SizeType n = range.Size();
    const rapidjson::SizeType used = n == 2 ? 2 : 3;
    int64_t e[3] = {0, 0, 0};
    for (rapidjson::SizeType i = 0; i < used; ++i) {
        if (!Json::readInt64(range[i], e[i])) {
            Json::unusable("range", range, expected);
            return;
        }
    }
    if (e[used - 1] < 0) {
        VELogWarn("Layer %s: \"range\" has a negative duration %lld; ignored", mLayerID.c_str(),
                  static_cast<long long>(e[used - 1]));
        return;
    }
    RenderManager* rm = manager();
    const float mainRate = rm ? rm->frameRate() : 0.0f;
    float fps = parentFrameRate();
    if (n == 2) {
        if (fps == 0.0f) fps = mainRate;
        mStartTime = TimeUnit(e[0], fps);
        // The short form has no in-point, so the start is used, read at the main rate. With one
        // rate throughout, [30, 90] shows frames 30 to 119.
        const long long in = mainRate > 0.0f ? mStartTime.frame(mainRate) : e[0];
        mInPoint = TimeUnit(in, fps);
        mDuration = TimeUnit(e[1], fps);
        return;
    }
    // A fourth number is a frame rate, taken only from a range of exactly four and only when the
    // composition has none: [0, 10, 50, 25] is then read at 25 frames a second and shows frames 10
    // to 59. A double too large for a float is passed over.
    if (n == 4 && fps == 0.0f) {
        const rapidjson::Value& r = range[3];
        if (r.IsInt64())
            fps = static_cast<float>(r.GetInt64());
        else if (r.IsDouble() && std::abs(r.GetDouble()) <= std::numeric_limits<float>::max())
            fps = static_cast<float>(r.GetDouble());
    }
    if (fps == 0.0f) fps = mainRate;
    mStartTime = TimeUnit(e[0], fps);
    mInPoint = TimeUnit(e[1], fps);
    mDuration = TimeUnit(e[2], fps);
}

// True for a 2-D layer that ends up in the plane of a 3-D precomposition layer. Parent links are
// followed first, then the collapse link. A 3-D layer met over a parent link gives false, because
// worldGL takes its flat matrix there; one met over a collapse link gives true, because worldGL
// then uses its full matrix.
bool liesInCollapsed3DPlane(RenderLayer* layer) {
    // Bounded: a chain of links cannot be longer than the layers it passes.
    for (int depth = 0; layer && depth < 1024; ++depth) {
        if (layer->is3D()) return false;
        RenderLayer* next = layer->linkedLayer();
        if (!next) {
            next = layer->collapseCompLayer();
            if (next && next->is3D()) return true;
        }
        if (next == layer) return false;
        layer = next;
    }
    return false;
}

// The layer must not be null here, though liesInCollapsed3DPlane allows it.
bool seenThroughCamera(RenderLayer* layer) { return layer->is3D() || liesInCollapsed3DPlane(layer); }

}  // namespace Core
}  // namespace Quorvane
