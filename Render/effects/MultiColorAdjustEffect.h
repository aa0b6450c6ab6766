// "VE_Multi_Color_Adjust": up to eight colour adjustments in one program.
// Only the adjustments whose value is not 0 are written into the generated
// shader texts; adding or removing one rebuilds the program, changing a value
// only changes a uniform. Values come from setValueForSetting only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/QVCommon.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class VE_EXPORT MultiColorAdjustEffect : public RenderEffect {
public:
    enum Settings {
        kBrightness = 1,
        kContrast = 2,
        kSaturation = 4,
        kSharpness = 8,
        kHighlights = 16,
        kShadows = 32,
        kExposure = 64,
        kHue = 128,
    };

    explicit MultiColorAdjustEffect(RenderLayer* layer);
    MultiColorAdjustEffect(RenderManager* manager, bool ownDestination);
    // The values only: the copy builds its own program on its first draw.
    MultiColorAdjustEffect(const MultiColorAdjustEffect& other);
    ~MultiColorAdjustEffect() override;

    void setValueForSetting(Settings s, float v);
    float getValueForSetting(Settings s) const;
    // OR of the adjustments whose value is not 0.
    Settings validSettings() const;
    // (minimum, maximum) of an adjustment; (0, 0) for any other value.
    static Vec2 GetValueRangeForSetting(Settings s);

    // Generates the texts and builds the program when the set of adjustments changed.
    void buildShader();

    void prepareForFrame(long long frame) override { RenderEffect::prepareForFrame(frame); }
    void drawSelf(GLTexture input, long long frame) override;
    void loadFromJson(const rapidjson::Value&, Config*) override {}
    bool hasAnimation() override { return false; }
    std::string matchName() const override { return "VE_Multi_Color_Adjust"; }

    GLShader* shader() const { return mShader->get(); }

private:
    bool has(Settings s) const { return mValues.count(s) != 0; }
    // The fragment stage's adjustments in their order; adds each one's bits to `stages`.
    std::string adjustmentsSource(uint64_t& stages) const;

    PendingFlag mRebuild;
    uint64_t mBuiltStages = 0;
    std::map<Settings, float> mValues;
    FreshOnCopy<GLShaderHandle> mShader;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
