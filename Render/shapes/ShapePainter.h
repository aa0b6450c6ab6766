// Paints one tessellated layer of a DrawableShape, its fill or its stroke,
// with one brush into the bound framebuffer: fills by stencil-then-cover with
// the even-odd rule (the bound target needs a stencil attachment), strokes as
// plain triangle strips. It never has a target of its own.
#pragma once

#include <vector>

#include "foundation/Range.h"
#include "gl/GLBuffer.h"
#include "gl/RenderPass.h"
#include "shapes/FlattenShape.h"

namespace Quorvane {
namespace Core {

class Brush;
class BrushShader;
class DrawableShape;

class ShapePainter : public RenderPass {
public:
    enum DrawType {
        kFill = 0,
        kConvexFill = 1,
        kStroke = 2,
    };

    ShapePainter(Brush* brush, DrawableShape* owner, bool isFill);
    ~ShapePainter() override;
    ShapePainter(const ShapePainter&) = delete;
    ShapePainter& operator=(const ShapePainter&) = delete;

    // Re-reads the owner's fill or stroke cache after a rebuild.
    void updateData(bool isFill);
    void drawSelf(GLTexture texture, long long frame) override;
    // Uniforms of the given program, then the vertex buffer and its attributes.
    void submitShaderData(BrushShader* program);

    int drawType() const { return mDrawType; }
    bool isEmpty() const { return mEmpty; }
    float strokeMult() const { return mStrokeMult; }
    int triangleOffset() const { return mTriangleOffset; }
    int triangleCount() const { return mTriangleCount; }

private:
    void drawFill();
    void drawConvexFill();
    void coverFill(int base, bool inverse);
    void drawStroke();
    void drawInverseQuad();

    DrawableShape* mOwner;
    Brush* mBrush;
    bool mAntiAlias;
    BrushShader* mBrushShader = nullptr;
    BrushShader* mStencilShader = nullptr;
    std::vector<PathCache>* mPaths = nullptr;
    Range* mRange = nullptr;
    int mDrawType = kFill;
    bool mEmpty = true;
    int mTriangleOffset = 0;
    int mTriangleCount = 0;
    int mCoverageOffset = 0;  // pixels given their exact coverage (fill cache)
    int mCoverageCount = 0;
    float mStrokeMult = 1.0f;
    std::vector<float> mColorScratch;
    std::vector<float> mFragScratch;
    GLBuffer mQuadBuffer;
};

}  // namespace Core
}  // namespace Quorvane
