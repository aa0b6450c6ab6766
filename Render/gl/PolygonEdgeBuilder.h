// Turns a polygon outline into a thin band straddling every edge (inner ring
// alpha 1, outer ring alpha 0) so a textured polygon's edges fade over about a
// pixel. Computes vertex data only; no GL calls.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"

namespace Quorvane {
namespace Core {

class PolygonEdgeBuilder {
public:
    PolygonEdgeBuilder() = default;
    ~PolygonEdgeBuilder() = default;

    // Stores w x 1.01: the band is made one percent wider than asked.
    void setEdgeWidth(float width) { mEdgeWidth = width * 1.01f; }
    float edgeWidth() const { return mEdgeWidth; }
    // The outline, in drawing coordinates; not owned.
    void setVertexBuffer(std::vector<Vec2>* vertices) { mVertexBuffer = vertices; }
    // One (s, t, r) per outline vertex; not owned.
    void setTextureCoordsBuffer3(std::vector<Vec3>* coords);
    size_t textureCoordSize() const { return mTextureCoordsBuffer ? mTextureCoordsBuffer->size() : 0; }

    void build();
    void clear();

    // Triangle strip of 2 (n + 1) vertices (x, y, s, t, r, alpha), stride 24 bytes:
    // outer 0, inner 0, ..., outer n-1, inner n-1, outer 0, inner 0.
    const std::vector<float>& result() const { return mResult; }
    const std::vector<Vec2>& innerVertices() const { return mInnerVertices; }
    const std::vector<Vec2>& outerVertices() const { return mOuterVertices; }

private:
    std::vector<Vec2>* mVertexBuffer = nullptr;
    std::vector<Vec3>* mTextureCoordsBuffer = nullptr;
    std::vector<Vec2> mInnerVertices;
    std::vector<Vec2> mOuterVertices;
    std::vector<Vec4> mInnerAttributes;
    std::vector<Vec4> mOuterAttributes;
    std::vector<float> mResult;
    float mEdgeWidth = 1.0f;
};

}  // namespace Core
}  // namespace Quorvane
