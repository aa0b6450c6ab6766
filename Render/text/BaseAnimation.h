// Base of the text property animations. Every animated text property is baked:
// {"index": first frame, "value": [one entry per frame]}. An animation is
// prepared for a frame, reports changed() until its value is read, and its
// readValue() (declared by each concrete class) clears the flag.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <vector>

#include "foundation/BakedTrack.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class BaseAnimation {
public:
    enum AnimationType : uint32_t {
        kDocumentAnimation = 1,
        kAnchorAnimation = 2,
        kPositionAnimation = 4,
        kScaleAnimation = 8,
        kSkewAnimation = 16,
        kRotationAnimation = 32,
        kOpacityAnimation = 64,
        kFillColorAnimation = 128,
        kStrokeColorAnimation = 256,
        kTrackingAnimation = 1024,
        kLineSpaceAnimation = 2048,
    };

    explicit BaseAnimation(AnimationType type) : mType(type) {}
    BaseAnimation(const BaseAnimation&) = delete;
    BaseAnimation& operator=(const BaseAnimation&) = delete;
    virtual ~BaseAnimation() = default;

    virtual bool changed() = 0;
    virtual void prepareForFrame(long long frame) = 0;

    bool isAnimated() const { return mAnimated; }
    AnimationType type() const { return mType; }

    // Track loaders shared by the animations and the selectors. Each walks the
    // members of a track object: "index" (a 32-bit JSON integer) sets the first
    // frame, every "value" array appends its entries; anything else is ignored,
    // as is a track value that is not an object.
    //
    // Numbers read as float, then divided by divisor; non-numbers are skipped.
    static void loadFloatTrack(const rapidjson::Value& track, BakedTrack<float>& out, float divisor = 1.0f);
    // 32-bit JSON integers only; anything else is skipped.
    static void loadIntTrack(const rapidjson::Value& track, BakedTrack<int32_t>& out);
    // [x, y] entries; a missing or non-number component repeats the entry
    // before (0 for the first), an entry that is not an array is skipped.
    static void loadVec2Track(const rapidjson::Value& track, BakedTrack<Vec2>& out, float divisor = 1.0f);

protected:
    bool mAnimated = false;
    AnimationType mType;
};

}  // namespace Core
}  // namespace Quorvane
