// Bezier warp: the layer's picture bent into a shape bounded by four cubic
// Bezier edges (four corners and eight handles per frame), evaluated on a
// 20 x 20 mesh whose cells are textured perspective-correctly, with an
// anti-aliased rim along the mesh outline. The layer grows to the mesh's
// bounding rectangle (LayerSizeExtender).
//
// "data" is an object whose "corner" is a row of 24 numbers used for every
// frame, or the name of a data file in "datas/" holding an array of such rows
// (row i for frame i). Row order: top-left, top-left handle, top-right handle,
// top-right, right-top handle, right-bottom handle, bottom-right, bottom-right
// handle, bottom-left handle, bottom-left, left-bottom handle, left-top handle.
#pragma once

#include <vector>

#include "effects/LayerSizeExtender.h"
#include "foundation/FreshOnCopy.h"
#include "effects/WarpMeshProgram.h"
#include "foundation/BakedTrack.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "gl/GLBuffer.h"
#include "gl/PolygonEdgeBuilder.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

// One component of a cubic Bezier curve in power form.
float bezierPoint(float p0, float p1, float p2, float p3, float t);

class BezierWarpEffect : public RenderEffect {
public:
    struct BezierWarpData {
        // An array of exactly 24 numbers; anything else leaves no corners.
        explicit BezierWarpData(const rapidjson::Value& json);
        BezierWarpData() = default;  // no corners
        BezierWarpData(const BezierWarpData& other) = default;

        bool valid() const { return mCorners.size() == 4; }
        const Vec2& tl() const { return mCorners[0]; }
        const Vec2& tr() const { return mCorners[1]; }
        const Vec2& br() const { return mCorners[2]; }
        const Vec2& bl() const { return mCorners[3]; }

        std::vector<Vec2> mCorners;  // top-left, top-right, bottom-right, bottom-left
        Vec2 mTopLeftTangent, mTopRightTangent;
        Vec2 mRightTopTangent, mRightBottomTangent;
        Vec2 mBottomRightTangent, mBottomLeftTangent;
        Vec2 mLeftBottomTangent, mLeftTopTangent;
    };

    explicit BezierWarpEffect(RenderLayer* layer);
    // The copy evaluates its mesh afresh.
    BezierWarpEffect(const BezierWarpEffect& other) = default;
    BezierWarpEffect& operator=(const BezierWarpEffect&) = delete;
    ~BezierWarpEffect() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    // Its edge follows the layer's world scale.
    bool changesOverTime() override { return true; }
    std::string matchName() const override;
    bool willExtendLayerSize(LayerSizeExtendData& data, long long t) override;
    bool warpsLayerBox() const override { return true; }

    // Evaluates the mesh of the selected row while it is out of date.
    void updateBuffer();

    const std::vector<BezierWarpData>& rows() const { return mWarpRows.values; }
    const Rect& boundingRect() const { return mBoundingRect; }
    // G[i][j], i across, j down, render-scaled.
    const std::vector<std::vector<Vec2>>& grid() const { return mGrid; }
    const std::vector<Vec2>& outline() const { return mOutline; }

private:
    void selectRow(long long t);

    PendingFlag mNeedUpdateBuffer;
    bool mMeshFinite = false;
    Rect mBoundingRect;
    WarpMeshProgram mProgram{false};
    GLBuffer mVertexBuffer;
    int mGridColumns = 20;
    int mGridRows = 20;
    // Index of the selected row; -1: none.
    long long mCurrentRow = -1;
    BakedTrack<BezierWarpData> mWarpRows{TrackRule::kFromZero};
    PolygonEdgeBuilder mEdgeBuilder;
    std::vector<float> mVertices;
    std::vector<std::vector<Vec2>> mGrid;
    std::vector<Vec2> mOutline;
    std::vector<Vec3> mOutlineTexCoords;
    LayerSizeExtender mExtender;
};

}  // namespace Core
}  // namespace Quorvane
