// Reflect: a mirror image of the layer under a floor line, tinted, faded with
// the distance from the line, optionally skewed and blurred more the farther
// it lies from the line; the layer is then drawn over it in one of three
// blend styles. The reflection lies outside the layer, so the layer grows to
// hold it (LayerSizeExtender).
//
// "data" is an array of 16 current values (floor x, y, angle, distance %,
// falloff, skew, tint r, g, b, a, alpha %, blur type (integer), blur amount %,
// blur offset %, blur falloff, blend style (integer)), or the name of a data
// file in "datas/" whose root object maps "floor_pos", "angle", "distance",
// "falloff", "skew", "color", "alpha", "blur_type", "blur_amount",
// "blur_offset", "blur_falloff" and "blend_style" to {"index", "value"} tables.
#pragma once

#include <vector>

#include "effects/EffectParams.h"
#include "effects/LayerSizeExtender.h"
#include "foundation/Color.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "gl/GLBuffer.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination;
class GLShader;

class Reflect : public RenderEffect {
public:
    enum BlurType : int { kBlurOnePass = 1, kBlurTwoPasses = 2 };
    enum BlendStyle : int { kBlendClipped = 1, kBlendOver = 2, kBlendReflectionOnly = 3 };

    // The twelve values of one frame.
    struct Values {
        Vec2 floorPosition;
        float angle = 0.0f;
        float distance = 100.0f;
        float falloff = 0.5f;
        float skew = 0.0f;
        Color tint = Color(1, 1, 1, 1);
        float alpha = 100.0f;
        int blurType = kBlurOnePass;
        float blurAmount = 0.0f;
        float blurOffset = 0.0f;
        float blurFalloff = 0.0f;
        int blendStyle = kBlendClipped;
    };

    explicit Reflect(RenderLayer* layer);
    // The copy makes its own blur targets and computes its geometry afresh.
    Reflect(const Reflect& other) = default;
    Reflect& operator=(const Reflect&) = delete;
    ~Reflect() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    std::string matchName() const override;
    bool willExtendLayerSize(LayerSizeExtendData& data, long long t) override;
    bool warpsLayerBox() const override { return true; }

    // Mirrors the own rectangle across the floor line; cached until a value
    // or the input layout changes.
    void computeVertex(const LayerSizeExtendData& data);

    // Each replaces one current value only (no recomputation of the geometry).
    void setFloorPosition(const Vec2& v) { change(mValues.floorPosition, v); }
    void setAngle(float v) { change(mValues.angle, v); }
    void setDistance(float v) { change(mValues.distance, v); }
    void setFalloff(float v) { change(mValues.falloff, v); }
    void setSkew(float v) { change(mValues.skew, v); }
    void setTintColor(const Color& v) { change(mValues.tint, v); }
    void setAlpha(float v) { change(mValues.alpha, v); }
    void setBlurType(BlurType v) { change(mValues.blurType, v); }
    void setBlurAmount(float v) { change(mValues.blurAmount, v); }
    void setBlurOffset(float v) { change(mValues.blurOffset, v); }
    void setBlurFalloff(float v) { change(mValues.blurFalloff, v); }
    void setBlendStyle(BlendStyle v) { change(mValues.blendStyle, v); }

    const Values& values() const { return mValues; }
    const Rect& enlargedRect() const { return mEnlargedRect; }
    float maxDistance() const { return mMaxDistance; }
    // How many times the geometry was computed.
    int geometryBuilds() const { return mGeometryBuilds; }

private:
    struct Tracks {
        BakedTrack<Vec2> floorPosition;
        BakedTrack<float> angle, distance, falloff, skew;
        BakedTrack<Color> tint;
        BakedTrack<float> alpha;
        BakedTrack<int> blurType;
        BakedTrack<float> blurAmount, blurOffset, blurFalloff;
        BakedTrack<int> blendStyle;
    };
    static const EffectParams<Values, Tracks>& params();

    void updateValues(long long t);
    bool blurActive() const;
    // Reuses or remakes a blur target of the own destination's size, pushes and clears it.
    GLRenderDestination* pushBlurTarget(GLRenderDestination*& target);
    void drawQuad(GLShader* shader, const std::vector<float>& quad);

    bool mAnimated = false;
    Tracks mTracks;
    GLShaderHandle mReflectionShader;
    GLShaderHandle mBlurShader;
    GLShaderHandle mLayerShader;
    GLBuffer mDynamicBuffer;
    GLQuad mFullQuad;
    FreshOnCopy<GLRenderDestination*> mFirstBlur;
    FreshOnCopy<GLRenderDestination*> mSecondBlur;
    Mat4 mProjection;
    Rect mLastInput;
    Vec2i mOwnSize;
    Vec2i mProjectionSize;
    PendingFlag mGeometryStale;
    bool mGeometryFinite = true;
    Values mValues;
    Rect mEnlargedRect;
    float mMaxDistance = 0.0f;
    std::vector<float> mLayerQuad;
    std::vector<float> mReflectionQuad;
    int mGeometryBuilds = 0;
    LayerSizeExtender mExtender;
};

}  // namespace Core
}  // namespace Quorvane
