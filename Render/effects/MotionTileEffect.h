// Motion tile: the layer's picture repeated as tiles over an output that may
// be larger than the layer, with a phase that shifts alternate rows (or
// columns) and optional mirroring of neighbouring tiles. The output is centred
// on the incoming picture; one full-target quad computes the tiling per pixel.
//
// "data" is a row of 9 numbers used for every frame, or the name of a data
// file in "datas/" holding an array of rows (row i for frame i): centre x, y
// (layer pixels), tile width %, tile height %, output width %, output height %,
// mirror (integer), phase (degrees), horizontal phase shift (integer).
#pragma once

#include <vector>

#include "effects/LayerSizeExtender.h"
#include "foundation/BakedTrack.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class MotionTileEffect : public RenderEffect {
public:
    struct DataPack {
        // Reads a row of at least 9 elements; false (record unchanged) otherwise.
        bool loadFromJson(const rapidjson::Value& json);

        Vec2 mCenter;
        float mTileWidth = 1.0f;
        float mTileHeight = 1.0f;
        float mOutputWidth = 1.0f;
        float mOutputHeight = 1.0f;
        bool mIsMirror = false;
        float mPhase = 0.0f;
        bool mDirection = false;
    };

    explicit MotionTileEffect(RenderLayer* layer);
    MotionTileEffect(const MotionTileEffect& other) = default;
    MotionTileEffect& operator=(const MotionTileEffect&) = delete;
    ~MotionTileEffect() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    std::string matchName() const override;
    bool willExtendLayerSize(LayerSizeExtendData& data, long long t) override;
    bool warpsLayerBox() const override { return true; }

    const std::vector<DataPack>& rows() const { return mTileRows.values; }
    const DataPack& current() const { return mCurrent; }
    // The phase as the shader's shift of alternate tiles, in [0, 2).
    static float offsetPhase(float degrees);

private:
    GLShaderHandle mShader;
    GLQuad mQuad;
    BakedTrack<DataPack> mTileRows{TrackRule::kFromZero};
    DataPack mCurrent;
    LayerSizeExtender mExtender;
    bool mEmptyTileWarned = false;
};

}  // namespace Core
}  // namespace Quorvane
