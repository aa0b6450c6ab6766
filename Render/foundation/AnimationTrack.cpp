/*
 * Starts a track with zeroed timing and reserve slots, leaving its length and start to the
 * subclass.
 */
#include "foundation/AnimationTrack.h"

namespace Quorvane {
namespace Core {

AnimationTrack::AnimationTrack(const std::string& name, void* target)
    : mTarget(target), mName(name), mReserved{0, 0, 0}, mDuration(0.0f), mStartTime(0.0f) {}

AnimationTrack::~AnimationTrack() = default;

}  // namespace Core
}  // namespace Quorvane
