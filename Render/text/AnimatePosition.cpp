/*
 * Loads x, y pairs undivided; finishLoad then makes the first current, or leaves the zero offset
 * if none loaded.
 */
#include "text/AnimatePosition.h"

namespace Quorvane {
namespace Core {

AnimatePosition::AnimatePosition(const rapidjson::Value& json)
    : BakedAnimation<Vec2>(kPositionAnimation, Vec2(0.0f, 0.0f)) {
    parse(json);
}

void AnimatePosition::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadVec2Track(json, mTrack);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
