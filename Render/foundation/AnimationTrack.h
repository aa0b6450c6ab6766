// One animated property driven by an AnimationClip. Subclasses set mDuration
// and mStartTime before the track is added to a clip, and receive the
// clip-local time on every running tick.
#pragma once

#include "common/QVCommon.h"

#include <string>

namespace Quorvane {
namespace Core {

class VE_EXPORT AnimationTrack {
public:
    AnimationTrack(const std::string& name, void* target);
    AnimationTrack(const AnimationTrack&) = delete;
    AnimationTrack& operator=(const AnimationTrack&) = delete;

    virtual void update(float localTime) = 0;
    virtual ~AnimationTrack();

    // The animated object, kept for the subclass.
    void* mTarget;
    std::string mName;
    // Free for subclasses; the clip never reads them.
    int mReserved[3];
    // Length of the track and its start within the clip.
    float mDuration;
    float mStartTime;
};

}  // namespace Core
}  // namespace Quorvane
