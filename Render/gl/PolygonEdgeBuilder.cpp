/*
 * Builds the fading edge band of a closed outline. For each corner, build offsets one point to
 * either side along the miter of its two edges, gives both the corner's texture coordinates with
 * alpha 1 or 0, then interleaves the two rings into one strip. The outline and coordinates are
 * read through borrowed pointers, so they must be alive and of equal length when build runs.
 */
#include "gl/PolygonEdgeBuilder.h"

#include <cmath>

namespace Quorvane {
namespace Core {

namespace {

Vec2 normalised(const Vec2& v) {
    float length = std::sqrt(v.x * v.x + v.y * v.y);
    return length > 0.0f ? Vec2(v.x / length, v.y / length) : v;
}

void append(std::vector<float>& out, const Vec2& position, const Vec4& attribute) {
    out.push_back(position.x);
    out.push_back(position.y);
    out.push_back(attribute.x);
    out.push_back(attribute.y);
    out.push_back(attribute.z);
    out.push_back(attribute.w);
}

}  // namespace

// The strip in mResult stays as it was until the next build or clear.
void PolygonEdgeBuilder::setTextureCoordsBuffer3(std::vector<Vec3>* coords) {
    mTextureCoordsBuffer = coords;
    mInnerAttributes.clear();
    mOuterAttributes.clear();
}

void PolygonEdgeBuilder::clear() {
    mInnerVertices.clear();
    mOuterVertices.clear();
    mInnerAttributes.clear();
    mOuterAttributes.clear();
    mResult.clear();
}

void PolygonEdgeBuilder::build() {
    clear();
    // Written as a negated comparison so that a NaN width is turned away as well. Each early
    // return leaves the result empty.
    if (!(mEdgeWidth > 2e-6f) || !mVertexBuffer || !mTextureCoordsBuffer) return;
    const std::vector<Vec2>& points = *mVertexBuffer;
    const std::vector<Vec3>& coords = *mTextureCoordsBuffer;
    const size_t n = points.size();
    if (coords.empty() || n < 3 || coords.size() != n) return;

    mInnerVertices.reserve(n);
    mOuterVertices.reserve(n);
    mInnerAttributes.reserve(n);
    mOuterAttributes.reserve(n);
    const float half = 0.5f * mEdgeWidth;
    for (size_t i = 0; i < n; ++i) {
        const Vec2& p = points[i == 0 ? n - 1 : i - 1];
        const Vec2& c = points[i];
        const Vec2& q = points[i + 1 == n ? 0 : i + 1];
        Vec2 d1 = normalised(Vec2(c.x - p.x, c.y - p.y));
        Vec2 d2 = normalised(Vec2(q.x - c.x, q.y - c.y));
        // The normals point left of the direction of travel, so with y up the inner ring lies
        // inside only for a counter-clockwise outline. At corner (1, 0) between (0, 0) and (1, 1),
        // a is (0, 1), b is (-1, 0) and t is about 1.414 x half, which puts the inner point at (1
        // - half, half).
        Vec2 a(-d1.y, d1.x);
        Vec2 b(-d2.y, d2.x);
        Vec2 m = normalised(Vec2(a.x + b.x, a.y + b.y));
        // Miter: the offset grows as 1 / cos of half the turning angle.
        float t = half / (m.x * b.x + m.y * b.y);
        mInnerVertices.emplace_back(c.x + m.x * t, c.y + m.y * t);
        mOuterVertices.emplace_back(c.x - m.x * t, c.y - m.y * t);
        const Vec3& st = coords[i];
        mInnerAttributes.emplace_back(st.x, st.y, st.z, 1.0f);
        mOuterAttributes.emplace_back(st.x, st.y, st.z, 0.0f);
    }

    // Each outline point gives two vertices of 6 floats, plus one closing pair: 4 points make 60
    // floats.
    mResult.reserve(12 * n + 12);
    for (size_t i = 0; i < n; ++i) {
        append(mResult, mOuterVertices[i], mOuterAttributes[i]);
        append(mResult, mInnerVertices[i], mInnerAttributes[i]);
    }
    // The first pair is repeated to close the band between the last point and the first.
    append(mResult, mOuterVertices[0], mOuterAttributes[0]);
    append(mResult, mInnerVertices[0], mInnerAttributes[0]);
}

}  // namespace Core
}  // namespace Quorvane
