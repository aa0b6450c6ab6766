// Venetian blinds: the layer hidden behind parallel stripes of a width and a
// direction; as the completion grows from 0 to 1 a larger part of every stripe
// turns transparent. Only alpha changes.
//
// "data" is an array of four numbers (completion %, direction in degrees,
// width and feather in layer pixels) or the name of a data file in "datas/"
// whose root object maps "completion", "direction", "width" and "feather" to
// {"index", "value"} tables.
#pragma once

#include <string>

#include "effects/EffectParams.h"
#include "foundation/Vec2i.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

// Sets the stripes' start point (startName) and corner pair (cornerName) of a
// `size` target for a direction in degrees; nothing for a NaN direction.
void CalculateCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                     const std::string& cornerName);

class VenetianBlindsEffect : public RenderEffect {
public:
    explicit VenetianBlindsEffect(RenderLayer* layer);
    VenetianBlindsEffect(const VenetianBlindsEffect& other) = default;
    VenetianBlindsEffect& operator=(const VenetianBlindsEffect&) = delete;
    ~VenetianBlindsEffect() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mHasAnimation; }
    std::string matchName() const override { return "ADBE Venetian Blinds"; }

    float completion() const { return mCompletion; }
    float direction() const { return mDirection; }
    float width() const { return mWidth; }
    float feather() const { return mFeather; }

private:
    static const EffectParams<VenetianBlindsEffect>& params();

    bool mHasAnimation = false;
    BakedTrack<float> mCompletionTable, mDirectionTable, mWidthTable, mFeatherTable;
    GLShaderHandle mShader;
    GLQuad mQuad;
    float mCompletion = 0.0f;
    float mDirection = 0.0f;
    float mWidth = 0.0f;
    float mFeather = 0.0f;
};

}  // namespace Core
}  // namespace Quorvane
