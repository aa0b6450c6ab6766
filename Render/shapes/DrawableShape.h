// The render pass that paints one Shape: content shape, optional fill and
// stroke brushes, stroke settings, anti-alias and inverse flags and the
// transforms. It owns the fill and stroke tessellators and their shared
// vertex buffer. Any effective setting change marks it dirty; the next
// prepareForFrame rebuilds the tessellation.
#pragma once

#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "gl/RenderPass.h"
#include "shapes/ShapeCache.h"
#include "shapes/ShapeVertexBuffer.h"

namespace Quorvane {
namespace Core {

class Brush;
class Shape;
class ShapeFillCache;
class ShapePainter;
class ShapeStrokeCache;

class DrawableShape : public RenderPass {
public:
    DrawableShape(PassHost* parent, bool useNewDestination);
    ~DrawableShape() override;
    DrawableShape(const DrawableShape&) = delete;
    DrawableShape& operator=(const DrawableShape&) = delete;

    static DrawableShape* create(PassHost* parent, bool useNewDestination);

    // Setters mark the shape dirty only when the value changes.
    void setContentShape(Shape* shape);
    void setFillBrush(Brush* brush);
    void setStrokeBrush(Brush* brush);
    void setAntiAlias(bool antiAlias);
    void setLineCap(DrawableShapeCapStyle cap);
    void setLineJoin(DrawableShapeJoinStyle join);
    void setStrokeWidth(float width);
    void setMiterLimit(float limit);
    // Shape units per pixel; changes below 1e-6 are ignored.
    void setInverseScale(float scale);
    // Read at draw time; does not mark dirty.
    void setShapeInverse(bool inverse);
    void setOffset(const Vec2& offset);
    void markShapeDirty();

    Shape* getContentShape() const;
    Brush* getFillBrush() const;
    Brush* getStrokeBrush() const;
    bool isAntiAlias() const;
    DrawableShapeCapStyle getLineCap() const;
    DrawableShapeJoinStyle getLineJoin() const;
    float getStrokeWidth() const;
    float getMiterLimit() const;
    float getInverseScale() const;
    bool isShapeInverse() const;
    Vec2 getOffset() const;
    bool isShapeDirty() const;

    void setProjection(const Mat4& projection);
    void setWorldTransform(const Mat4& world);
    // Projection times world transform (the projection alone without one).
    Mat4 getMVPTransform();
    // Bounds of the stroke (with a stroke brush), else of the fill (with a fill brush).
    Rect getBoundingBox();

    ShapeFillCache* getFillCache() const;
    ShapeStrokeCache* getStrokeCache() const;
    ShapeVertexBuffer* getVertexBuffer();

    // Null until the first dirty frame with the matching brush.
    ShapePainter* getFillPainter() const;
    ShapePainter* getStrokePainter() const;

    // Blending and depth testing off, then the fill and after it the stroke.
    void drawSelf(GLTexture texture, long long time) override;
    void setParent(PassHost* parent) override;
    // Rebuilds the tessellation and refreshes the painters when dirty.
    void prepareForFrame(long long time) override;

private:
    // The orthographic projection of the pass's size at first use.
    void ensureProjection();

    Shape* mContentShape = nullptr;
    Brush* mStrokeBrush = nullptr;
    Brush* mFillBrush = nullptr;
    bool mShapeInverse = false;
    bool mAntiAlias = false;
    float mInverseScale = 1.0f;
    float mStrokeWidth = 3.0f;
    float mMiterLimit = 10.0f;
    Vec2 mOffset;
    Mat4* mWorldTransform = nullptr;
    Mat4* mProjection = nullptr;
    DrawableShapeJoinStyle mLineJoin = kMiterJoin;
    DrawableShapeCapStyle mLineCap = kButtCap;
    ShapeFillCache* mFillCache = nullptr;
    ShapeStrokeCache* mStrokeCache = nullptr;
    ShapePainter* mFillPainter = nullptr;
    ShapePainter* mStrokePainter = nullptr;
    bool mShapeDirty = true;
    ShapeVertexBuffer mVertexBuffer;
};

}  // namespace Core
}  // namespace Quorvane
