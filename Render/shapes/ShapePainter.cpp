/*
 * Draws a shape's cached triangles with a brush. updateData picks the fill or stroke cache and
 * derives the draw type and vertex offsets, and drawSelf branches on that type. Both fills first
 * invert the stencil under their fans with colour writes off, then share coverFill, which paints
 * fringe, surroundings and interior by stencil value. Strokes draw their strips directly. Each
 * draw makes a program current before submitShaderData, which also binds the vertices, so that
 * call must come before the draw calls.
 */
#include "shapes/ShapePainter.h"

#include "foundation/Mat4.h"
#include "gl/GLDepthState.h"
#include "gl/GLPassState.h"
#include "gl/GLStencil.h"
#include "gl/GLVertexArray.h"
#include "shapes/Brush.h"
#include "shapes/BrushShader.h"
#include "shapes/DrawableShape.h"
#include "shapes/ShapeFillCache.h"
#include "shapes/ShapeStrokeCache.h"

namespace Quorvane {
namespace Core {

namespace {

// Six floats per vertex: three at location 0, then three from byte 12 at location 1.
constexpr int kVertexStride = 24;
constexpr size_t kTexCoordOffset = 12;

void pointAttributes() {
    GLVertexArray::pointFloats(0, 3, kVertexStride, 0);
    GLVertexArray::pointFloats(1, 3, kVertexStride, kTexCoordOffset);
}

void disableAttributes() {
    GLVertexArray::disableAttribute(0);
    GLVertexArray::disableAttribute(1);
}

}  // namespace

// The painter owns both shaders but not the brush or the owner. Anti-aliasing is read once here
// and fixes the shader features, so updateData does not pick up a later change. A null owner
// leaves the painter empty.
ShapePainter::ShapePainter(Brush* brush, DrawableShape* owner, bool isFill)
    : RenderPass(owner ? owner->parent() : nullptr, false, 0, 0),
      mOwner(owner),
      mBrush(brush),
      mAntiAlias(owner ? owner->isAntiAlias() : false),
      mFragScratch(9, 0.0f) {
    mBrushShader = BrushShader::create(BrushShader::getBrushShaderFeatures(mBrush, mAntiAlias));
    bool keepY = mBrush ? mBrush->shouldFlip() : true;
    mStencilShader = BrushShader::create(keepY ? (BrushShader::kStencilOnly | BrushShader::kKeepY)
                                               : BrushShader::kStencilOnly);
    updateData(isFill);
}

ShapePainter::~ShapePainter() {
    delete mBrushShader;
    delete mStencilShader;
}

// mRange and mPaths point into the cache and follow its rebuilds, but the draw type, offsets and
// counts are copies. Call this again after a rebuild, or the cover and coverage quads are drawn
// from old positions.
void ShapePainter::updateData(bool isFill) {
    mEmpty = true;
    mRange = nullptr;
    mPaths = nullptr;
    mCoverageCount = 0;
    if (!mOwner) return;
    ShapeCache* cache = nullptr;
    if (isFill) {
        cache = mOwner->getFillCache();
        mStrokeMult = 1.0f;
    } else {
        cache = mOwner->getStrokeCache();
        // Half the stroke plus the fringe, measured in fringe units at scale 1: width 4, fringe
        // 0.5 and inverse scale 0.5 give 2.5 / 0.5 = 5.
        mStrokeMult = (cache->getStrokeWidth() / 2.0f + cache->getFringeWidth()) /
                      mOwner->getInverseScale();
    }
    mPaths = cache->getCachedPaths();
    if (!mPaths || mPaths->empty()) return;
    mRange = cache->getRange();

    int total = 0;
    for (const PathCache& path : *mPaths) total += path.fillCount + path.strokeCount;
    if (!isFill) {
        mDrawType = kStroke;
        mEmpty = total == 0;
        return;
    }
    mDrawType = (mPaths->size() == 1 && mPaths->front().convex) ? kConvexFill : kFill;
    // The cover quad's 6 vertices count for kFill only, so a convex fill without any path vertices
    // is skipped as empty.
    if (mDrawType == kFill) total += 6;
    mEmpty = total == 0;
    const PathCache& last = mPaths->back();
    // The cover quad follows the last path's vertices, which end with its fringe. A sum of 0 means
    // that no fringe was written, and the end of the fan is used.
    mTriangleOffset = last.strokeOffset + last.strokeCount;
    if (mTriangleOffset == 0) mTriangleOffset = last.fillOffset + last.fillCount;
    mTriangleCount = 6;
    ShapeFillCache* fill = mOwner->getFillCache();
    mCoverageOffset = fill->coverageOffset();
    mCoverageCount = mAntiAlias ? fill->coverageCount() : 0;
}

void ShapePainter::drawSelf(GLTexture, long long) {
    if (mEmpty || !mBrush) return;
    switch (mDrawType) {
    case kFill: drawFill(); break;
    case kConvexFill: drawConvexFill(); break;
    case kStroke: drawStroke(); break;
    default: break;
    }
}

// Runs once for each program, since uniforms belong to the program in use. It finishes by pointing
// the attributes at the shape's buffer, which undoes an earlier disableAttributes.
void ShapePainter::submitShaderData(BrushShader* program) {
    Mat4 mvp = mOwner->getMVPTransform();
    program->setUniformMatrix4f("umvp", &mvp, 1);
    program->setUniform2f("offset", mOwner->getOffset());
    program->setUniform2f("viewPort", static_cast<float>(mOwner->width(false)),
                          static_cast<float>(mOwner->height(false)));

    // Each uniform only where the program's features declare it.
    const int features = program->features();
    const std::vector<Color>& colors = mBrush->colors();
    if (mColorScratch.size() < colors.size() * 4) mColorScratch.resize(colors.size() * 4);
    for (size_t i = 0; i < colors.size(); ++i) {
        mColorScratch[4 * i] = colors[i].r();
        mColorScratch[4 * i + 1] = colors[i].g();
        mColorScratch[4 * i + 2] = colors[i].b();
        mColorScratch[4 * i + 3] = colors[i].a();
    }
    if (!mColorScratch.empty()) {
        if (features & BrushShader::kColorArray)
            program->setUniform4fv("ucolors", mColorScratch.data(),
                                   static_cast<int>(mColorScratch.size() / 4));
        const std::vector<float>& stops = mBrush->stops();
        if (features & BrushShader::kStopArray)
            program->setUniform1fv("ucolorStops", stops.data(), static_cast<int>(stops.size()));
    }

    if (features & BrushShader::kAnyPaintMatrix) {
        Mat4 paint;
        // The shader gets the inverse of the brush transform, which leads from shape space back to
        // brush space.
        mBrush->getXform().getInverse(paint);
        program->setUniformMatrix4f("paintMat", &paint, 1);
    }

    Vec2 extent = mBrush->getExtent();
    Vec2 complexPoint = mBrush->getComplexPoint();
    // The nine floats go out as three vec3: extent and stroke multiplier; 0 and the complex point;
    // radius, stop count and 1. Slot 3 is not written here and keeps the 0 from the constructor.
    mFragScratch[0] = extent.x;
    mFragScratch[1] = extent.y;
    mFragScratch[2] = mStrokeMult;
    mFragScratch[4] = complexPoint.x;
    mFragScratch[5] = complexPoint.y;
    mFragScratch[6] = mBrush->getRadius();
    mFragScratch[7] = static_cast<float>(mBrush->getStopCount());
    mFragScratch[8] = 1.0f;
    if (!(features & BrushShader::kStencilOnly)) program->setUniform3fv("ufrag", mFragScratch.data(), 3);

    GLTexture texture = mBrush->getTexture();
    program->setUniform1f("flip_tex", texture.flipped ? -1.0f : 1.0f);
    if (features & BrushShader::kImage) program->setUniformTexture("tex", GL_TEXTURE_2D, texture.id, 0);

    mOwner->getVertexBuffer()->bindShaderVertexBuffer();
    pointAttributes();
}

// Covers the owner's whole width and height with two triangles at u 0.5, which is full coverage.
// Attribute pointers refer to the buffer bound when they are set, so they are set again after the
// upload.
void ShapePainter::drawInverseQuad() {
    const float w = static_cast<float>(mOwner->width(false));
    const float h = static_cast<float>(mOwner->height(false));
    const float corners[6][2] = {{0, 0}, {w, 0}, {0, h}, {w, 0}, {w, h}, {0, h}};
    float vertices[36];
    for (int i = 0; i < 6; ++i) {
        float* v = vertices + 6 * i;
        v[0] = corners[i][0];
        v[1] = corners[i][1];
        v[2] = 0.0f;
        v[3] = 0.5f;
        v[4] = 1.0f;
        v[5] = 1.0f;
    }
    mQuadBuffer.upload(vertices, sizeof(vertices));
    pointAttributes();
    GLPassScope::drawArrays(GL_TRIANGLES, 0, 6);
}

void ShapePainter::drawFill() {
    const int base = mRange->start;
    const bool inverse = mOwner->isShapeInverse();

    // Starting at 0, a pixel under one fan ends at 0xFF and one under two fans returns to 0, which
    // leaves a hole. Starting at 0xFF swaps the two results, so the later tests need no inverse
    // case.
    GLStencil::beginInverting(inverse ? 0xFF : 0);
    GLDepthState::setColourWrite(false);

    // Every covering fan inverts the stencil: odd coverage ends at 0xFF (0 when inverted).
    mStencilShader->useProgram();
    submitShaderData(mStencilShader);
    for (const PathCache& path : *mPaths)
        GLPassScope::drawArrays(GL_TRIANGLE_FAN, base + path.fillOffset, path.fillCount);
    disableAttributes();
    // The cover pass has to read the finished mask, so inverting stops before anything else is
    // drawn.
    GLStencil::keepValues();

    mBrushShader->useProgram();
    submitShaderData(mBrushShader);
    coverFill(base, inverse);
}

// Cover pass shared by both fills, once the stencil holds the shape: the
// anti-aliased fringe, the brush over the outside colour channels, then the
// inside (or, inverted, everything outside).
void ShapePainter::coverFill(int base, bool inverse) {
    if (mAntiAlias) {
        // The fringe lands only where the stencil is 0: outside the fill.
        GLDepthState::setColourWrite(true);
        GLStencil::passWhereZero(GL_EQUAL);
        for (const PathCache& path : *mPaths)
            GLPassScope::drawArrays(GL_TRIANGLE_STRIP, base + path.strokeOffset, path.strokeCount);
    }
    // Outside the fill the colour channels take the brush, alpha stays.
    GLDepthState::setColourWrite(true, false);
    GLStencil::passWhereZero(GL_EQUAL);
    GLPassScope::drawArrays(GL_TRIANGLES, base + mTriangleOffset, mTriangleCount);

    GLDepthState::setColourWrite(true);
    GLStencil::passWhereZero(GL_NOTEQUAL);
    if (!inverse)
        GLPassScope::drawArrays(GL_TRIANGLES, base + mTriangleOffset, mTriangleCount);
    else
        drawInverseQuad();

    // Pixels where the fringe cannot give the coverage take it whole.
    if (mCoverageCount > 0) {
        // The coverage quads carry their own edge values and must land on both sides of the mask,
        // so the stencil test ends first.
        GLStencil::end();
        if (inverse) {
            // drawInverseQuad left the attributes on its own buffer, while the coverage quads lie
            // in the shape's.
            mOwner->getVertexBuffer()->bindShaderVertexBuffer();
            pointAttributes();
        }
        // The inverted set directly follows the plain one and has the same number of vertices.
        GLPassScope::drawArrays(GL_TRIANGLES, base + mCoverageOffset + (inverse ? mCoverageCount : 0),
                                mCoverageCount);
    }

    disableAttributes();
    GLDepthState::setColourWrite(true);
    GLStencil::end();
}

// Used for a single convex path, the same condition under which ShapeFillCache starts the fringe
// at the fan's edge. The brush program also draws the fan, as colour writes are off.
void ShapePainter::drawConvexFill() {
    const int base = mRange->start;
    const bool inverse = mOwner->isShapeInverse();

    GLStencil::beginInverting(inverse ? 0xFF : 0);
    GLDepthState::setColourWrite(false);

    // A convex outline needs no separate stencil program.
    mBrushShader->useProgram();
    submitShaderData(mBrushShader);
    for (const PathCache& path : *mPaths)
        GLPassScope::drawArrays(GL_TRIANGLE_FAN, base + path.fillOffset, path.fillCount);
    GLStencil::keepValues();

    submitShaderData(mBrushShader);
    coverFill(base, inverse);
}

// No stencil is involved: each path is one strip, and its edges are softened through u and
// mStrokeMult.
void ShapePainter::drawStroke() {
    const int base = mRange->start;
    mBrushShader->useProgram();
    submitShaderData(mBrushShader);
    for (const PathCache& path : *mPaths)
        GLPassScope::drawArrays(GL_TRIANGLE_STRIP, base + path.strokeOffset, path.strokeCount);
    disableAttributes();
}

}  // namespace Core
}  // namespace Quorvane
