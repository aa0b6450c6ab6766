/*
 * Holds the settings for painting one shape and turns them into tessellated geometry when a frame
 * needs it. Setters that affect geometry or painters raise a dirty flag; prepareForFrame then
 * rebuilds the cache for each brush present, creates or updates the matching painter and clears
 * the flag. drawSelf just runs the painters that exist, so prepareForFrame has to come first.
 * Shape and brushes are borrowed pointers, while caches, painters and matrices belong to the
 * object.
 */
#include "shapes/DrawableShape.h"

#include <cmath>

#include "gl/GLDepthState.h"
#include "gl/GLPassState.h"
#include "shapes/Shape.h"
#include "shapes/ShapeFillCache.h"
#include "shapes/ShapePainter.h"
#include "shapes/ShapeStrokeCache.h"

namespace Quorvane {
namespace Core {

DrawableShape::DrawableShape(PassHost* parent, bool useNewDestination)
    : RenderPass(parent, useNewDestination, 0, 0) {
    // The caches receive this object while it is still being constructed; the vertex buffer, being
    // a member, already exists by the time the constructor body runs.
    mFillCache = new ShapeFillCache(this);
    mStrokeCache = new ShapeStrokeCache(this);
}

// Frees what this object allocated; the content shape and brushes are left to whoever made them.
// The vertex buffer is a member, so it is still alive while caches and painters are deleted.
DrawableShape::~DrawableShape() {
    delete mFillCache;
    delete mStrokeCache;
    delete mFillPainter;
    delete mStrokePainter;
    delete mProjection;
    delete mWorldTransform;
}

DrawableShape* DrawableShape::create(PassHost* parent, bool useNewDestination) {
    return new DrawableShape(parent, useNewDestination);
}

// Compares pointers, not contents: editing the same Shape in place goes unnoticed until
// markShapeDirty is called. The shape must outlive its use here.
void DrawableShape::setContentShape(Shape* shape) {
    if (shape == mContentShape) return;
    mContentShape = shape;
    mShapeDirty = true;
}

void DrawableShape::setFillBrush(Brush* brush) {
    if (brush == mFillBrush) return;
    mFillBrush = brush;
    mShapeDirty = true;
}

void DrawableShape::setStrokeBrush(Brush* brush) {
    if (brush == mStrokeBrush) return;
    mStrokeBrush = brush;
    mShapeDirty = true;
}

void DrawableShape::setAntiAlias(bool antiAlias) {
    if (antiAlias == mAntiAlias) return;
    mAntiAlias = antiAlias;
    mShapeDirty = true;
    // A painter keeps the flag it was made with: new ones are made.
    delete mFillPainter;
    // Null makes prepareForFrame build a new painter instead of updating one, and keeps the
    // destructor from deleting the old one twice. Until that frame, drawSelf skips the painter.
    mFillPainter = nullptr;
    delete mStrokePainter;
    mStrokePainter = nullptr;
}

void DrawableShape::setLineCap(DrawableShapeCapStyle cap) {
    if (cap == mLineCap) return;
    mLineCap = cap;
    mShapeDirty = true;
}

void DrawableShape::setLineJoin(DrawableShapeJoinStyle join) {
    if (join == mLineJoin) return;
    mLineJoin = join;
    mShapeDirty = true;
}

void DrawableShape::setStrokeWidth(float width) {
    if (!(width != mStrokeWidth)) return;
    mStrokeWidth = width;
    mShapeDirty = true;
}

void DrawableShape::setMiterLimit(float limit) {
    if (!(limit != mMiterLimit)) return;
    mMiterLimit = limit;
    mShapeDirty = true;
}

// Compares with the stored value, so small steps add up until they exceed the threshold: from 1.0,
// a request for 1.0000005 is dropped. NaN fails the comparison and is ignored as well.
void DrawableShape::setInverseScale(float scale) {
    if (!(fabsf(scale - mInverseScale) > 1e-6f)) return;
    mInverseScale = scale;
    mShapeDirty = true;
}

void DrawableShape::setShapeInverse(bool inverse) { mShapeInverse = inverse; }

// Does not raise the dirty flag, so moving the shape costs no new tessellation.
void DrawableShape::setOffset(const Vec2& offset) { mOffset = offset; }

void DrawableShape::markShapeDirty() { mShapeDirty = true; }

Shape* DrawableShape::getContentShape() const { return mContentShape; }

Brush* DrawableShape::getFillBrush() const { return mFillBrush; }

Brush* DrawableShape::getStrokeBrush() const { return mStrokeBrush; }

bool DrawableShape::isAntiAlias() const { return mAntiAlias; }

DrawableShapeCapStyle DrawableShape::getLineCap() const { return mLineCap; }

DrawableShapeJoinStyle DrawableShape::getLineJoin() const { return mLineJoin; }

float DrawableShape::getStrokeWidth() const { return mStrokeWidth; }

float DrawableShape::getMiterLimit() const { return mMiterLimit; }

float DrawableShape::getInverseScale() const { return mInverseScale; }

bool DrawableShape::isShapeInverse() const { return mShapeInverse; }

Vec2 DrawableShape::getOffset() const { return mOffset; }

bool DrawableShape::isShapeDirty() const { return mShapeDirty; }

// Stores a copy. Called before the first use, it also stops ensureProjection from building the
// default.
void DrawableShape::setProjection(const Mat4& projection) {
    if (!mProjection) mProjection = new Mat4();
    *mProjection = projection;
}

void DrawableShape::setWorldTransform(const Mat4& world) {
    if (!mWorldTransform) mWorldTransform = new Mat4();
    *mWorldTransform = world;
}

// Does nothing once a matrix exists, so a later change of the pass size leaves the projection as
// it is. A 200 by 100 pass hands -100, 100, 50 and -50 to setOrtho, centred like the vertices from
// BrushShader.
void DrawableShape::ensureProjection() {
    if (mProjection) return;
    const float w = static_cast<float>(width(false));
    const float h = static_cast<float>(height(false));
    mProjection = new Mat4();
    mProjection->setOrtho(-w / 2.0f, w / 2.0f, h / 2.0f, -h / 2.0f, -1.0f, 100.0f);
}

Mat4 DrawableShape::getMVPTransform() {
    ensureProjection();
    if (!mWorldTransform) return *mProjection;
    return *mProjection * *mWorldTransform;
}

// Without a brush the result is an empty Rect. Bounds still equal to Rect() count as not yet
// computed: the content shape's box is stored in the cache and returned, so this also answers
// before the first tessellation.
Rect DrawableShape::getBoundingBox() {
    ShapeCache* cache = nullptr;
    if (mStrokeBrush) {
        cache = mStrokeCache;
    } else if (mFillBrush) {
        cache = mFillCache;
    }
    if (!cache) return Rect();
    if (cache->getBounds() == Rect() && mContentShape) cache->setBounds(mContentShape->getBbox());
    return cache->getBounds();
}

ShapeFillCache* DrawableShape::getFillCache() const { return mFillCache; }

ShapeStrokeCache* DrawableShape::getStrokeCache() const { return mStrokeCache; }

ShapeVertexBuffer* DrawableShape::getVertexBuffer() { return &mVertexBuffer; }

void DrawableShape::setParent(PassHost* parent) { RenderPass::setParent(parent); }

// The projection is ensured even on clean frames, ahead of the early return. In the dirty part
// each cache is rebuilt before its painter is made or updated, and the flag is cleared last.
void DrawableShape::prepareForFrame(long long time) {
    RenderPass::prepareForFrame(time);
    ensureProjection();
    if (!mShapeDirty) return;
    // A painter keeps the brush, anti-alias flag and shaders it was made with.
    if (mFillBrush) {
        mFillCache->cacheShape(true);
        if (mFillPainter)
            mFillPainter->updateData(true);
        else
            mFillPainter = new ShapePainter(mFillBrush, this, true);
    }
    if (mStrokeBrush) {
        mStrokeCache->cacheShape(true);
        if (mStrokePainter)
            mStrokePainter->updateData(false);
        else
            mStrokePainter = new ShapePainter(mStrokeBrush, this, false);
    }
    mShapeDirty = false;
}

// With depth testing off, drawing order alone decides what is on top, so the stroke covers the
// fill where they overlap.
void DrawableShape::drawSelf(GLTexture texture, long long time) {
    GLPassScope::setBlend(GLBlend::off());
    GLDepthState::setTest(false);
    if (mFillPainter) mFillPainter->draw(texture, time);
    if (mStrokePainter) mStrokePainter->draw(texture, time);
}

ShapePainter* DrawableShape::getFillPainter() const { return mFillPainter; }

ShapePainter* DrawableShape::getStrokePainter() const { return mStrokePainter; }

}  // namespace Core
}  // namespace Quorvane
