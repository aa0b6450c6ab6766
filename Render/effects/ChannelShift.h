// Channel shift: the red, green and blue channels are each sampled through
// their own scale about the layer centre and an offset of minus, zero or plus
// one distance along an angle (wrapping at the edges), then pushed toward
// black or white; alpha stays where it was.
//
// "data" is an array of nine values (order, angle, distance, red / green /
// blue scale %, red / green / blue lightness %) or the name of a data file in
// "datas/" whose root object holds "order" and {"index", "value"} tables for
// "angle", "distance", "scale" and "lightness".
#pragma once

#include "effects/EffectParams.h"
#include "foundation/Affine.h"
#include "foundation/Vec2i.h"
#include "foundation/Vec3.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ChannelShift : public RenderEffect {
public:
    explicit ChannelShift(RenderLayer* layer);
    ChannelShift(const ChannelShift& other) = default;
    ChannelShift& operator=(const ChannelShift&) = delete;
    ~ChannelShift() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mHasAnimation; }
    std::string matchName() const override { return "VE_Channel_Shift"; }

    // The three channel transforms for an output of `size` pixels.
    void composeTransform(const Vec2i& size);

    int order() const { return mOrder; }
    float angle() const { return mAngle; }
    float distance() const { return mDistance; }
    const Vec3& scale() const { return mScale; }
    const Vec3& lightness() const { return mLightness; }
    const Affine& redTransform() const { return mRedTransform; }
    const Affine& greenTransform() const { return mGreenTransform; }
    const Affine& blueTransform() const { return mBlueTransform; }

private:
    static const EffectParams<ChannelShift>& params();

    bool mHasAnimation = false;
    int mOrder = 1;
    float mAngle = 0.0f;
    float mDistance = 0.0f;
    Vec3 mScale = Vec3(1, 1, 1);
    Vec3 mLightness;
    BakedTrack<float> mAngleTrack, mDistanceTrack;
    BakedTrack<Vec3> mScaleTrack, mLightnessTrack;
    GLShaderHandle mShader;
    GLQuad mQuad;
    Affine mRedTransform, mGreenTransform, mBlueTransform;
};

}  // namespace Core
}  // namespace Quorvane
