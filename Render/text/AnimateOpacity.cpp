/*
 * Divides each percentage by 100 on load, so 50 is held as 0.5, then makes the first value
 * current.
 */
#include "text/AnimateOpacity.h"

namespace Quorvane {
namespace Core {

AnimateOpacity::AnimateOpacity(const rapidjson::Value& json) : BakedAnimation<float>(kOpacityAnimation, 1.0f) {
    parse(json);
}

void AnimateOpacity::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadFloatTrack(json, mTrack, 100.0f);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
