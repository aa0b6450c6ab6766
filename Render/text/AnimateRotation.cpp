/*
 * Loads angles undivided; finishLoad has to follow because it reads the first value and decides
 * whether frames animate.
 */
#include "text/AnimateRotation.h"

namespace Quorvane {
namespace Core {

AnimateRotation::AnimateRotation(const rapidjson::Value& json) : BakedAnimation<float>(kRotationAnimation, 0.0f) {
    parse(json);
}

void AnimateRotation::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadFloatTrack(json, mTrack);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
