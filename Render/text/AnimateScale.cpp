/*
 * Divides both percentages of a pair by 100 on load, so [150, 50] is held as (1.5, 0.5).
 */
#include "text/AnimateScale.h"

namespace Quorvane {
namespace Core {

AnimateScale::AnimateScale(const rapidjson::Value& json) : BakedAnimation<Vec2>(kScaleAnimation, Vec2(0.0f, 0.0f)) {
    parse(json);
}

void AnimateScale::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadVec2Track(json, mTrack, 100.0f);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
