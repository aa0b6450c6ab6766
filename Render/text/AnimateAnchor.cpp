/*
 * Loads the anchor track from JSON, emptying old values first and calling finishLoad once the new
 * ones are in.
 */
#include "text/AnimateAnchor.h"

namespace Quorvane {
namespace Core {

AnimateAnchor::AnimateAnchor(const rapidjson::Value& json) : BakedAnimation<Vec2>(kAnchorAnimation, Vec2(0.0f, 0.0f)) {
    parse(json);
}

void AnimateAnchor::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadVec2Track(json, mTrack);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
