/*
 * Loads the pairs as given; the zero offset set by the constructor stays current when the track is
 * empty.
 */
#include "text/AnimateLineSpace.h"

namespace Quorvane {
namespace Core {

AnimateLineSpace::AnimateLineSpace(const rapidjson::Value& json)
    : BakedAnimation<Vec2>(kLineSpaceAnimation, Vec2(0.0f, 0.0f)) {
    parse(json);
}

void AnimateLineSpace::parse(const rapidjson::Value& json) {
    mTrack.values.clear();
    loadVec2Track(json, mTrack);
    finishLoad();
}

}  // namespace Core
}  // namespace Quorvane
