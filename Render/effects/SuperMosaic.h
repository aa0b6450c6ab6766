// Super mosaic: the layer redrawn as square or triangular blocks, each filled
// with the colour at its centre, over the unchanged layer or over
// transparency. Block sizes may vary at random over several size levels,
// blocks may dissolve at random, and a linear or radial transition, hard or
// feathered, removes them progressively.
//
// "data" is an array of thirteen values (shape, size, ratio, size random %,
// size level, size seed, dissolve %, dissolve seed, transition, progress %,
// feather, direction, use alpha) or the name of a data file in "datas/" whose
// root object holds {"index", "value"} tables and, for "shape_type",
// "transition_type" and "use_alpha", {"value": [{"index", "value"}, ...]}
// keyframe lists.
#pragma once

#include <string>

#include "effects/EffectParams.h"
#include "effects/MosaicShaderManager.h"
#include "foundation/Vec2i.h"
#include "gl/GLQuad.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

// Sets the start point (startName) and corner pair (cornerName) of the linear
// transition over a `size` target for a direction in degrees; the corner pair
// is the diagonal through the start point. Nothing for a NaN direction.
void CalculateLineTransitionCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                                   const std::string& cornerName);

class SuperMosaic : public RenderEffect {
public:
    // Larger size levels are sent as this one.
    static constexpr int kMaxSizeLevel = 14;

    explicit SuperMosaic(RenderLayer* layer);
    // The copy generates its own programs and quad buffer.
    SuperMosaic(const SuperMosaic& other) = default;
    SuperMosaic& operator=(const SuperMosaic&) = delete;
    ~SuperMosaic() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mHasAnimation; }
    std::string matchName() const override { return "VE_Super_Mosaic"; }

    int shapeType() const { return mShapeType; }
    int transitionType() const { return mTransitionType; }
    int useAlpha() const { return mUseAlpha; }
    int size() const { return mSize; }
    float ratio() const { return mRatio; }
    float sizeRandom() const { return mSizeRandom; }
    int sizeLevel() const { return mSizeLevel; }
    float dissolve() const { return mDissolve; }
    float transitionProgress() const { return mTransitionProgress; }
    int feather() const { return mFeather; }
    float direction() const { return mDirection; }
    const MosaicRenderParam& renderParam() const { return mRenderParam; }
    // The programs generated so far, one per key met.
    size_t programCount() const { return mShaderManager.size(); }
    // The program of the current key (generated when not cached yet).
    GLShader* currentProgram() { return mShaderManager.getShader(mRenderParam); }

private:
    static const EffectParams<SuperMosaic>& params();
    void updateRenderParam();

    bool mHasAnimation = false;
    BakedTrack<int32_t> mShapeTypeFrames, mTransitionTypeFrames, mUseAlphaFrames;
    BakedTrack<int32_t> mSizeTable;
    BakedTrack<float> mRatioTable, mSizeRandomTable;
    BakedTrack<int32_t> mSizeLevelTable, mSizeRandomSeedTable;
    BakedTrack<float> mDissolveTable;
    BakedTrack<int32_t> mDissolveRandomSeedTable;
    BakedTrack<float> mTransitionProgressTable;
    BakedTrack<int32_t> mFeatherTable;
    BakedTrack<float> mDirectionTable;
    int mShapeType = 1;
    int mTransitionType = 1;
    int mUseAlpha = 1;
    int mSize = 10;
    float mRatio = 1.0f;
    float mSizeRandom = 0.0f;
    int mSizeLevel = 1;
    int mSizeRandomSeed = 0;
    float mDissolve = 0.0f;
    int mDissolveRandomSeed = 0;
    float mTransitionProgress = 0.0f;
    int mFeather = 0;
    float mDirection = 0.0f;
    MosaicShaderManager mShaderManager;
    MosaicRenderParam mRenderParam;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
