/*
 * Bends a layer's picture by evaluating a patch between four cubic Bezier edges on a grid and
 * drawing the grid cells as textured triangles, then a rim around them. Rows loaded from JSON are
 * chosen by frame in willExtendLayerSize, which prepareForFrame calls when the context has a
 * layer. That step selects the row, rebuilds the mesh if the row changed and grows the layer.
 * drawSelf selects no row itself, so it draws the one chosen last and draws nothing while none has
 * been chosen.
 */
#include "effects/BezierWarpEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "effects/CornerPinEffect.h"
#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "foundation/Affine.h"
#include "gl/GLPassState.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "renderer/RenderLayer.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

// Position x and y, then four texture values. appendVertex writes this layout, and the rim's
// vertex count is computed with the same stride.
constexpr int kFloatsPerVertex = 6;

Vec2 bezier(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3, float t) {
    return Vec2(bezierPoint(p0.x, p1.x, p2.x, p3.x, t), bezierPoint(p0.y, p1.y, p2.y, p3.y, t));
}

Vec2 mix(const Vec2& a, const Vec2& b, float t) { return Vec2((1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y); }

void appendVertex(std::vector<float>& out, const Vec2& p, const Vec3& st) {
    out.insert(out.end(), {p.x, p.y, st.x, st.y, st.z, 1.0f});
}

}  // namespace

// At t = 0 the result is p0, and at t = 1 the coefficients add up to p3. For 0, 0, 1, 1 at t =
// 0.5: c = 0, b = 3, a = -2, giving -0.25 + 0.75 = 0.5.
float bezierPoint(float p0, float p1, float p2, float p3, float t) {
    const float c = 3.0f * (p1 - p0);
    const float b = 3.0f * (p2 - p1) - c;
    const float a = p3 - p0 - c - b;
    return a * t * t * t + b * t * t + c * t + p0;
}

BezierWarpEffect::BezierWarpData::BezierWarpData(const rapidjson::Value& json) {
    if (!json.IsArray() || json.Size() != 24) return;
    Vec2 p[12];
    for (rapidjson::SizeType i = 0; i < 12; ++i)
        p[i] = Vec2(static_cast<float>(EffectJson::numberAt(json, 2 * i)),
                    static_cast<float>(EffectJson::numberAt(json, 2 * i + 1)));
    // The twelve points run clockwise around the shape, so every third one is a corner and the two
    // between belong to the edge joining them.
    mCorners = {p[0], p[3], p[6], p[9]};
    mTopLeftTangent = p[1];
    mTopRightTangent = p[2];
    mRightTopTangent = p[4];
    mRightBottomTangent = p[5];
    mBottomRightTangent = p[7];
    mBottomLeftTangent = p[8];
    mLeftBottomTangent = p[10];
    mLeftTopTangent = p[11];
}

// 20 cells a side need 21 grid points, and the outline has 4 x 20 = 80 points. These sizes must
// follow mGridColumns and mGridRows, because updateBuffer writes by index without resizing.
BezierWarpEffect::BezierWarpEffect(RenderLayer* layer)
    : RenderEffect(layer),
      mGrid(21, std::vector<Vec2>(21)),
      mOutline(80),
      mOutlineTexCoords(80) {}

BezierWarpEffect::~BezierWarpEffect() = default;

std::string BezierWarpEffect::matchName() const { return "VE_Bezier_Warp"; }

bool BezierWarpEffect::hasAnimation() { return mWarpRows.values.size() > 1; }

namespace {

// The corners' data file: parse errors are logged.
// A file that does not parse is logged by the reader with byte, line and column.
bool loadCornerFile(Config* config, const std::string& name, rapidjson::Document& document, std::string*) {
    if (!config) return false;
    std::unique_ptr<FileCodec> file(config->loadDataFile(name));
    return file &&
           Json::parse(document, file->mData.data(), std::min<size_t>(file->mSize, file->mData.size()), name);
}

RowTaken readWarpRow(const rapidjson::Value& row, bool, BezierWarpEffect::BezierWarpData& out) {
    BezierWarpEffect::BezierWarpData data(row);
    if (!data.valid()) return RowTaken::kSkipped;
    if (!numbersUpTo(row, 24)) return RowTaken::kAbsent;
    out = data;
    return RowTaken::kTaken;
}

}  // namespace

void BezierWarpEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    const rapidjson::Value* data = EffectJson::member(json, "data");
    appendRows("corner", data ? EffectJson::member(*data, "corner") : nullptr, config, mWarpRows, readWarpRow,
               "a row of 24 numbers", ArrayDataFile(), loadCornerFile);
}

void BezierWarpEffect::selectRow(long long t) {
    const BezierWarpData* row = mWarpRows.at(t);
    if (!row) return;
    // The row's position in the track identifies it. Frames that resolve to the same row leave the
    // flag alone and reuse the mesh already built.
    const long long index = row - mWarpRows.values.data();
    if (index != mCurrentRow) {
        mCurrentRow = index;
        mNeedUpdateBuffer = true;
    }
}

void BezierWarpEffect::updateBuffer() {
    if (mCurrentRow < 0 || !mNeedUpdateBuffer) return;
    const BezierWarpData& d = mWarpRows.values[static_cast<size_t>(mCurrentRow)];
    const int nx = mGridColumns, ny = mGridRows;
    Vec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    mMeshFinite = true;
    for (int i = 0; i <= nx; ++i) {
        const float u = static_cast<float>(i) / nx;
        for (int j = 0; j <= ny; ++j) {
            const float v = static_cast<float>(j) / ny;
            const Vec2 left = bezier(d.tl(), d.mLeftTopTangent, d.mLeftBottomTangent, d.bl(), v);
            const Vec2 right = bezier(d.tr(), d.mRightTopTangent, d.mRightBottomTangent, d.br(), v);
            // The top edge's handles slide towards the bottom edge's as v grows, while the end
            // points follow the left and right curves. At v = 0 the curve across is exactly the
            // top edge, at v = 1 the bottom one.
            const Vec2 h1 = mix(d.mTopLeftTangent, d.mBottomLeftTangent, v);
            const Vec2 h2 = mix(d.mTopRightTangent, d.mBottomRightTangent, v);
            const Vec2 p = bezier(left, h1, h2, right, u);
            // Comparisons with NaN are false, so a NaN point would leave lo and hi unchanged and
            // the rectangle would look normal. The flag records it, and both drawing and layer
            // growth check the flag.
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) mMeshFinite = false;
            lo.set(std::min(lo.x, p.x), std::min(lo.y, p.y));
            hi.set(std::max(hi.x, p.x), std::max(hi.y, p.y));
            // The mesh is kept in render-scaled units, while the bounding rectangle above is built
            // from the unscaled points.
            mGrid[i][j] = context().scaled(p);
        }
    }
    mBoundingRect = Rect(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);

    mVertices.clear();
    // Two triangles of three vertices with six floats each make 36 floats a cell.
    mVertices.reserve(static_cast<size_t>(nx) * ny * 36);
    for (int i = 0; i < nx; ++i) {
        for (int m = 0; m < ny; ++m) {
            const float s0 = static_cast<float>(i) / nx, s1 = static_cast<float>(i + 1) / nx;
            const float t0 = 1.0f - static_cast<float>(m) / ny, t1 = 1.0f - static_cast<float>(m + 1) / ny;
            Vec3 tl(s0, t0, 1), tr(s1, t0, 1), br(s1, t1, 1), bl(s0, t1, 1);
            const Vec2 &gtl = mGrid[i][m], &gtr = mGrid[i + 1][m], &gbr = mGrid[i + 1][m + 1], &gbl = mGrid[i][m + 1];
            CornerPinEffect::UpdateQuadPack(gtl, gtr, gbr, gbl, tl, tr, br, bl, tl, tr, br, bl);
            for (const auto& corner : {std::make_pair(gtl, tl), std::make_pair(gtr, tr), std::make_pair(gbr, br),
                                       std::make_pair(gbr, br), std::make_pair(gbl, bl), std::make_pair(gtl, tl)})
                appendVertex(mVertices, corner.first, corner.second);
            // The perimeter, clockwise on screen from the top-left corner.
            if (m == 0) {
                // The 80 slots are each filled once: the top edge takes 0 to 19, the right edge 20
                // to 39, the bottom-right corner 40, the bottom edge 41 to 60 from right to left,
                // and the left edge 61 to 79 upwards.
                mOutline[i] = gtl;
                mOutlineTexCoords[i] = tl;
            }
            if (i == nx - 1) {
                mOutline[nx + m] = gtr;
                mOutlineTexCoords[nx + m] = tr;
                if (m == ny - 1) {
                    mOutline[nx + ny] = gbr;
                    mOutlineTexCoords[nx + ny] = br;
                }
            }
            if (m == ny - 1) {
                mOutline[2 * nx + ny - i] = gbl;
                mOutlineTexCoords[2 * nx + ny - i] = bl;
            }
            if (i == 0 && m > 0) {
                mOutline[2 * nx + 2 * ny - m] = gtl;
                mOutlineTexCoords[2 * nx + 2 * ny - m] = tl;
            }
        }
    }
    mNeedUpdateBuffer = false;
}

bool BezierWarpEffect::willExtendLayerSize(LayerSizeExtendData& data, long long t) {
    if (mWarpRows.empty()) return false;
    selectRow(t);
    updateBuffer();
    if (!mMeshFinite || !LayerSizeExtender::layerMayGrow(parent())) return false;
    return mExtender.extend(data, mBoundingRect.getLeft(), mBoundingRect.getTop(), mBoundingRect.getSize().x,
                            mBoundingRect.getSize().y, *this, t);
}

void BezierWarpEffect::prepareForFrame(long long t) {
    if (context().layer) willExtendLayerSize(*context().layer, t);
    RenderEffect::prepareForFrame(t);
}

void BezierWarpEffect::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || mWarpRows.empty() || !parent() || LayerSizeExtender::layerLeftOut(*this)) return;
    updateBuffer();
    if (mCurrentRow < 0 || !mMeshFinite) return;
    mVertexBuffer.upload(mVertices.data(), mVertices.size() * sizeof(float), GL_DYNAMIC_DRAW);

    const float scale = parent()->getCurrentWorldTransform(false).getAffine().averageScale();
    // The width is the inverse of the layer's world scale, so a layer shown at half size gets an
    // edge 2 units wide. A zero, negative or non-finite scale gives 0 instead of an unusable
    // width.
    mEdgeBuilder.setEdgeWidth(scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 0.0f);
    mEdgeBuilder.setTextureCoordsBuffer3(&mOutlineTexCoords);
    mEdgeBuilder.setVertexBuffer(&mOutline);
    mEdgeBuilder.build();

    GLPassState state;
    state.blend = GLBlend::off();
    state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
    GLPassScope pass(state);
    mProgram.begin(texture, context());
    mProgram.draw(GL_TRIANGLES, static_cast<int>(mVertices.size() / kFloatsPerVertex));
    const std::vector<float>& rim = mEdgeBuilder.result();
    if (!rim.empty()) {
        // The rim reuses the mesh's buffer, so this upload has to come after the mesh has been
        // drawn.
        mVertexBuffer.upload(rim.data(), rim.size() * sizeof(float), GL_DYNAMIC_DRAW);
        mProgram.draw(GL_TRIANGLE_STRIP, static_cast<int>(rim.size() / kFloatsPerVertex));
    }
    mVertexBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
