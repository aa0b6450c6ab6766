// Skew of the selected characters: "skew" holds the skew angle track and the
// animator's "skew_axis" the track of the axis angle, both in degrees. The
// value is (skew, axis); without skew values it stays (0, 0).
#pragma once

#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateSkew : public BaseAnimation {
public:
    // skewAxis: the animator's "skew_axis" value, or null; a value that is not
    // an object counts as absent.
    AnimateSkew(const rapidjson::Value& skew, const rapidjson::Value* skewAxis);

    bool changed() override { return mChanged; }
    void prepareForFrame(long long frame) override;
    // Clears the changed flag.
    Vec2 readValue();

private:
    void parse(const rapidjson::Value& skew, const rapidjson::Value* skewAxis);

    bool mChanged = true;
    BakedTrack<float> mSkew;
    BakedTrack<float> mSkewAxis;
    Vec2 mValue;
};

}  // namespace Core
}  // namespace Quorvane
