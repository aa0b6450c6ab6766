/*
 * Warps the incoming texture onto a quad whose corners come from the frame's row. Preparing a
 * frame selects the row, turns it into pin data with projective texture coordinates and offers the
 * quad's bounding box to the layer as its new size. Drawing scales those corners, rebuilds the
 * vertex buffer only when its inputs changed, and draws quad and rim as one triangle strip.
 * Preparation has to come first, because drawSelf draws nothing without pin data.
 */
#include "effects/CornerPinEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "foundation/Affine.h"
#include "gl/GLPassState.h"
#include "gl/PolygonEdgeBuilder.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Position x, y, then s·q, t·q, q, then alpha, as appendVertex writes them. The rim's floats are
// appended to the same buffer and counted with this stride, so they must have the same layout.
constexpr int kFloatsPerVertex = 6;

// Compared with ==, without tolerance: 0 and -0 match, and a NaN matches nothing, so data holding
// one counts as changed.
bool sameBits(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }
bool sameBits(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return false;
    return true;
}

void appendVertex(std::vector<float>& out, const Vec2& p, const Vec3& st, float alpha) {
    out.insert(out.end(), {p.x, p.y, st.x, st.y, st.z, alpha});
}

}  // namespace

// ---- CornerPinData ----

CornerPinEffect::CornerPinData::CornerPinData(const Vec2& bl, const Vec2& br, const Vec2& tr,
                                              const Vec2& tl)
    : mCorners{tl, tr, br, bl},
      mTextureCorners{Vec3(0, 1, 1), Vec3(1, 1, 1), Vec3(1, 0, 1), Vec3(0, 0, 1)} {
    updateQuadPack();
}

CornerPinEffect::CornerPinData::CornerPinData(const Vec2& bl, const Vec3& tbl, const Vec2& br,
                                              const Vec3& tbr, const Vec2& tr, const Vec3& ttr,
                                              const Vec2& tl, const Vec3& ttl)
    : mCorners{tl, tr, br, bl}, mTextureCorners{ttl, ttr, tbr, tbl} {
    updateQuadPack();
}

// Overwrites the texture corners in place, so it may run only once per set: a second run would
// multiply s and t by q again while the third component stays q.
void CornerPinEffect::CornerPinData::updateQuadPack() {
    std::vector<Vec3>& t = mTextureCorners;
    UpdateQuadPack(mCorners[0], mCorners[1], mCorners[2], mCorners[3], t[0], t[1], t[2], t[3], t[0], t[1],
                   t[2], t[3]);
}

// The diagonals meet at fraction a of p0 to p2 and fraction b of p1 to p3. For the trapezoid
// (1,0), (3,0), (4,2), (0,2) both are 1/3, so q is 1.5 at the two top corners and 3 at the bottom
// ones. A parallelogram gives 2 everywhere, which is a plain affine mapping. Texture corners come
// in by value, so the outputs may be the same objects as the inputs.
void CornerPinEffect::UpdateQuadPack(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Vec3 t0, Vec3 t1, Vec3 t2, Vec3 t3,
                                     Vec3& o0, Vec3& o1, Vec3& o2, Vec3& o3) {
    const Vec2 d1(p2.x - p0.x, p2.y - p0.y);
    const Vec2 d2(p3.x - p1.x, p3.y - p1.y);
    const float det = d1.x * d2.y - d1.y * d2.x;
    if (det == 0.0f) return;
    const Vec2 e(p0.x - p1.x, p0.y - p1.y);
    const float b = (d1.x * e.y - d1.y * e.x) / det;
    // Written as a negated range test so that a NaN is turned away too.
    if (!(b > 0.0f && b < 1.0f)) return;
    const float a = (d2.x * e.y - d2.y * e.x) / det;
    if (!(a > 0.0f && a < 1.0f)) return;
    const float q[4] = {1.0f / (1.0f - a), 1.0f / (1.0f - b), 1.0f / a, 1.0f / b};
    const Vec3 in[4] = {t0, t1, t2, t3};
    Vec3* out[4] = {&o0, &o1, &o2, &o3};
    for (int i = 0; i < 4; ++i) *out[i] = Vec3(in[i].x * q[i], in[i].y * q[i], q[i]);
}

// ---- CornerPinEffect ----

CornerPinEffect::CornerPinEffect(RenderLayer* layer) : RenderEffect(layer) {}

CornerPinEffect::~CornerPinEffect() = default;

std::string CornerPinEffect::matchName() const { return "VE_Corner_Pin"; }

bool CornerPinEffect::hasAnimation() { return mCornerRows.values.size() > 1; }

RowTaken CornerPinEffect::readRow(const rapidjson::Value& row, bool inlineRow, CornerRow& out) {
    // An inline row holds exactly eight numbers, a file row at least eight.
    if (!row.IsArray() || (inlineRow ? row.Size() != 8 : row.Size() < 8)) return RowTaken::kSkipped;
    if (!numbersUpTo(row, 8)) return RowTaken::kAbsent;
    float n[8];
    for (rapidjson::SizeType i = 0; i < 8; ++i) {
        n[i] = static_cast<float>(EffectJson::numberAt(row, i));
        // Tested after narrowing to float, so a number too large for a float is skipped as well.
        if (!std::isfinite(n[i])) return RowTaken::kSkipped;
    }
    // The data lists bottom-left before bottom-right, while a CornerRow starts at the bottom and
    // runs around the quad.
    const Vec2 tl(n[0], n[1]), tr(n[2], n[3]), bl(n[4], n[5]), br(n[6], n[7]);
    out = CornerRow{bl, br, tr, tl};
    return RowTaken::kTaken;
}

void CornerPinEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    // A file is read only when its first row holds exactly eight elements.
    appendEffectRows(json, config, mCornerRows, readRow, "a row of 8 numbers", [](const rapidjson::Document& file) {
        return file.IsArray() && !file.Empty() && file[0].IsArray() && file[0].Size() == 8;
    });
}

void CornerPinEffect::selectRow(long long t) {
    const CornerRow* row = mCornerRows.at(t);
    // A frame without a row keeps the earlier selection.
    if (!row) return;
    // The subtraction relies on at() returning a pointer into mCornerRows.values.
    const long long index = row - mCornerRows.values.data();
    if (index != mCurrentRow) {
        mCurrentRow = index;
        mNeedUpdateBuffer = true;
    }
}

// Finds the layer's rectangle inside the incoming texture, which may be larger than the layer.
// With base size 100 x 50, offset (10, 10) and incoming size 120 x 70, s runs from 10/120 to
// 110/120 and t from 1 - 10/70 at the top to 1 - 60/70 at the bottom; t is turned over because
// layer y runs downward. An early return leaves the previous pin data in place.
void CornerPinEffect::computeVertex(LayerSizeExtendData* data) {
    if (mCurrentRow < 0 || !data) return;
    const float W = static_cast<float>(data->lastSize.x);
    const float H = static_cast<float>(data->lastSize.y);
    // No incoming picture to map from.
    if (!(W > 0.0f) || !(H > 0.0f)) return;
    const float ox = data->offset.x, oy = data->offset.y;
    const float w = static_cast<float>(data->baseSize.x), h = static_cast<float>(data->baseSize.y);
    const Vec3 tl(ox / W, 1.0f - oy / H, 1.0f);
    const Vec3 tr((w + ox) / W, 1.0f - oy / H, 1.0f);
    const Vec3 br((w + ox) / W, 1.0f - (h + oy) / H, 1.0f);
    const Vec3 bl(ox / W, 1.0f - (h + oy) / H, 1.0f);
    const CornerRow& row = mCornerRows.values[static_cast<size_t>(mCurrentRow)];
    CornerPinData pin(row[0], bl, row[1], br, row[2], tr, row[3], tl);
    if (*mPinData)
        **mPinData = pin;
    else
        mPinData->reset(new CornerPinData(pin));
}

bool CornerPinEffect::willExtendLayerSize(LayerSizeExtendData& data, long long t) {
    selectRow(t);
    // Done before the test for growth, since drawSelf needs the pin data even when the layer keeps
    // its size.
    computeVertex(&data);
    if (!*mPinData || !LayerSizeExtender::layerMayGrow(parent())) return false;
    float minX = (*mPinData)->mCorners[0].x, maxX = minX;
    float minY = (*mPinData)->mCorners[0].y, maxY = minY;
    for (const Vec2& c : (*mPinData)->mCorners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return mExtender.extend(data, minX, minY, maxX - minX, maxY - minY, *this, t);
}

void CornerPinEffect::prepareForFrame(long long t) {
    // Runs ahead of the base class, so any change to the context's layer sizes is in place when
    // the base prepares.
    if (context().layer) willExtendLayerSize(*context().layer, t);
    RenderEffect::prepareForFrame(t);
}

void CornerPinEffect::unprepare() {
    RenderPass::unprepare();
    mPinData->reset();
    // With no row selected, the next selectRow that finds one counts it as a change. The loaded
    // rows themselves are kept.
    mCurrentRow = -1;
    mVertexBuffer.release();
    mNeedUpdateBuffer = true;
}

void CornerPinEffect::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || mCornerRows.empty() || !*mPinData || !parent() || LayerSizeExtender::layerLeftOut(*this))
        return;
    // A copied effect carries over the record of what was built but starts with an empty buffer;
    // without this line drawPass could find nothing changed and upload nothing.
    if (!mVertexBuffer.ready()) mNeedUpdateBuffer = true;
    drawPass(texture, &mVertices, mPinData->get(), parent()->getCurrentWorldTransform(true));
}

void CornerPinEffect::rebuildVertices(std::vector<float>* vertices, const std::vector<Vec2>& corners,
                                      const std::vector<Vec3>& textureCorners, float edgeWidth) {
    PolygonEdgeBuilder builder;
    std::vector<Vec2> outline = corners;
    std::vector<Vec3> coords = textureCorners;
    if (edgeWidth > 0.0f) {
        builder.setEdgeWidth(edgeWidth);
        builder.setTextureCoordsBuffer3(&coords);
        builder.setVertexBuffer(&outline);
        builder.build();
    }
    // Without a rim (zero scale) the quad is the outline itself.
    const bool rim = builder.innerVertices().size() == 4;
    const std::vector<Vec2>& inner = rim ? builder.innerVertices() : corners;
    const std::vector<float>& band = builder.result();
    vertices->clear();
    vertices->reserve(band.size() + 24);
    // Top-right, bottom-right, top-left, bottom-left: as a strip this gives two triangles that
    // cover the quad. The rim continues the same strip after bottom-left, so this order also
    // decides how the two join.
    for (int i : {1, 2, 0, 3}) appendVertex(*vertices, inner[i], textureCorners[i], 1.0f);
    if (rim) vertices->insert(vertices->end(), band.begin(), band.end());

    mVertexBuffer.upload(vertices->data(), vertices->size() * sizeof(float), GL_DYNAMIC_DRAW);
    // Recorded together with the upload, because drawPass compares against these values to decide
    // whether the buffer still fits.
    mBuiltCorners = corners;
    mBuiltTextureCorners = textureCorners;
    mBuiltEdgeWidth = edgeWidth;
    mNeedUpdateBuffer = false;
}

void CornerPinEffect::drawPass(GLTexture texture, std::vector<float>* vertices, CornerPinData* data,
                               const Mat4& worldTransform) {
    if (!data || !vertices || !parent()) return;
    std::vector<Vec2> corners;
    corners.reserve(4);
    for (const Vec2& c : data->mCorners) corners.push_back(context().scaled(c));
    const float scale = worldTransform.getAffine().averageScale();
    // The width is the inverse of the layer's scale, so it comes to about one unit after the world
    // transform: at scale 0.5 the rim is 2 wide.
    const float edgeWidth = scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 0.0f;
    // Also rebuild when the same row meets another incoming size or layer scale.
    if (mNeedUpdateBuffer || !sameBits(corners, mBuiltCorners) ||
        !sameBits(data->mTextureCorners, mBuiltTextureCorners) || edgeWidth != mBuiltEdgeWidth)
        rebuildVertices(vertices, corners, data->mTextureCorners, edgeWidth);

    GLPassState state;
    // The mesh's pixels replace the cleared target instead of mixing with it, and whatever the
    // mesh leaves uncovered stays transparent.
    state.blend = GLBlend::off();
    state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
    GLPassScope pass(state);
    mVertexBuffer.bind();
    mProgram.begin(texture, context());
    mProgram.draw(GL_TRIANGLE_STRIP, static_cast<int>(vertices->size() / kFloatsPerVertex));
    mVertexBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
