// Corner pin: the layer rectangle's corners are pinned to four points per
// frame, with perspective-correct texture mapping and an anti-aliased rim.
// When the pinned shape leaves the layer, the layer grows to its bounding box
// (LayerSizeExtender).
//
// "data" is a row of 8 numbers used for every frame (top-left x, y, top-right
// x, y, bottom-left x, y, bottom-right x, y in layer pixels, y downward) or the
// name of a data file in "datas/" holding an array of such rows, row i for
// frame i.
#pragma once

#include <memory>
#include <vector>

#include "effects/EffectRows.h"
#include "effects/LayerSizeExtender.h"
#include "effects/WarpMeshProgram.h"
#include "foundation/BakedTrack.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "foundation/Vec3.h"
#include "gl/GLBuffer.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class CornerPinEffect : public RenderEffect {
public:
    // Pinned corners with their projective texture coordinates (s·q, t·q, q).
    struct CornerPinData {
        // Corners given bottom-left, bottom-right, top-right, top-left, mapped
        // to the whole texture.
        CornerPinData(const Vec2& bl, const Vec2& br, const Vec2& tr, const Vec2& tl);
        // Corners and texture corners given in the same order.
        CornerPinData(const Vec2& bl, const Vec3& tbl, const Vec2& br, const Vec3& tbr, const Vec2& tr,
                      const Vec3& ttr, const Vec2& tl, const Vec3& ttl);
        CornerPinData(const CornerPinData& other) = default;
        CornerPinData& operator=(const CornerPinData& other) = default;

        const Vec2& tl() const { return mCorners[0]; }
        const Vec2& tr() const { return mCorners[1]; }
        const Vec2& br() const { return mCorners[2]; }
        const Vec2& bl() const { return mCorners[3]; }
        const Vec3& ttl() const { return mTextureCorners[0]; }
        const Vec3& ttr() const { return mTextureCorners[1]; }
        const Vec3& tbr() const { return mTextureCorners[2]; }
        const Vec3& tbl() const { return mTextureCorners[3]; }

        std::vector<Vec2> mCorners;         // top-left, top-right, bottom-right, bottom-left
        std::vector<Vec3> mTextureCorners;  // same order

    private:
        void updateQuadPack();
    };
    // Bottom-left, bottom-right, top-right, top-left.
    using CornerRow = std::vector<Vec2>;

    explicit CornerPinEffect(RenderLayer* layer);
    // Copies the rows; the pin data and the vertex buffer start afresh.
    CornerPinEffect(const CornerPinEffect& other) = default;
    CornerPinEffect& operator=(const CornerPinEffect&) = delete;
    ~CornerPinEffect() override;

    void drawSelf(GLTexture texture, long long t) override;
    void unprepare() override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    // Its edge follows the layer's world scale.
    bool changesOverTime() override { return true; }
    std::string matchName() const override;
    bool willExtendLayerSize(LayerSizeExtendData& data, long long t) override;
    bool warpsLayerBox() const override { return true; }

    // Projective texture coordinates of a quad (corners top-left, top-right,
    // bottom-right, bottom-left): each texture corner times the ratio of its
    // diagonal to the part opposite the corner. Outputs stay unchanged unless
    // the diagonals cross strictly inside both.
    static void UpdateQuadPack(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Vec3 t0, Vec3 t1, Vec3 t2, Vec3 t3,
                               Vec3& o0, Vec3& o1, Vec3& o2, Vec3& o3);

    // Pins the selected row to the layer rectangle inside the incoming texture.
    void computeVertex(LayerSizeExtendData* data);
    void drawPass(GLTexture texture, std::vector<float>* vertices, CornerPinData* data,
                  const Mat4& worldTransform);

    const std::vector<CornerRow>& cornerRows() const { return mCornerRows.values; }
    const CornerPinData* pinData() const { return mPinData->get(); }
    const std::vector<float>& vertices() const { return mVertices; }

private:
    void selectRow(long long t);
    static RowTaken readRow(const rapidjson::Value& row, bool inlineRow, CornerRow& out);
    void rebuildVertices(std::vector<float>* vertices, const std::vector<Vec2>& corners,
                         const std::vector<Vec3>& textureCorners, float edgeWidth);

    bool mNeedUpdateBuffer = true;
    std::vector<float> mVertices;
    WarpMeshProgram mProgram{true};
    GLBuffer mVertexBuffer;
    // Index of the selected row; -1: none.
    long long mCurrentRow = -1;
    BakedTrack<CornerRow> mCornerRows;
    FreshOnCopy<std::unique_ptr<CornerPinData>> mPinData;
    LayerSizeExtender mExtender;
    // What the uploaded vertex data was built from.
    std::vector<Vec2> mBuiltCorners;
    std::vector<Vec3> mBuiltTextureCorners;
    float mBuiltEdgeWidth = -1.0f;
};

}  // namespace Core
}  // namespace Quorvane
