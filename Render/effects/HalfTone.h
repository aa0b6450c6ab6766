// "VE_Half_Tone": the layer redrawn as a rotated grid of round dots whose
// radius follows one channel of the picture, in a foreground colour on a
// background colour (or on transparent). Parameters by index: 1 dot size,
// 2 rotation (degrees), 3 origin, 4 foreground, 5 background, 6 hide
// background, 7 channel (1 luminance, 2 red, 3 green, 4 blue), 8 range
// (percent), 9 invert.
#pragma once

#include "effects/IndexedQuadEffect.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class HalfTone : public IndexedQuadEffect {
public:
    explicit HalfTone(RenderLayer* layer);
    HalfTone(const HalfTone& other) = default;
    HalfTone& operator=(const HalfTone&) = delete;

    float dotSize() const { return mDotSize; }
    // 0 luminance, 1 red, 2 green, 3 blue.
    int affectChannel() const { return mAffectChannel; }
    float affectRange() const { return mAffectRange; }

protected:
    void setUniforms(GLShader& shader, const Vec2i& viewPort) override;

private:
    float mDotSize = 10.0f;
    float mRotation = 0.0f;
    Vec2 mOrigin;
    Color mForeground;
    Color mBackground;
    bool mHideBackground = false;
    int mAffectChannel = 0;
    float mAffectRange = 0.0f;
    bool mInvertAffect = false;

    static const IndexedParams<HalfTone>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
