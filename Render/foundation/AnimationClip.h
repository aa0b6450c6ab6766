// Plays a set of animation tracks by ticks: keeps the elapsed time, a time
// scale (negative plays backwards), a start delay counted in ticks, a repeat
// count (0 plays endlessly), pause and goto. Owns its tracks.
#pragma once

#include "common/QVCommon.h"

#include <string>
#include <vector>

#include "foundation/AnimationTrack.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT AnimationClip {
public:
    enum State : int { kStopped = 0, kRunning = 1, kFinished = 2 };

    explicit AnimationClip(const std::string& name);
    virtual ~AnimationClip();
    AnimationClip(const AnimationClip&) = delete;
    AnimationClip& operator=(const AnimationClip&) = delete;

    // A new clip owned by the caller.
    static AnimationClip* create(const std::string& name);

    // Fails for null, for a track already added and while running; takes
    // ownership on success.
    bool addTrack(AnimationTrack* track);
    // Fails for null, for an unknown track and while running.
    bool removeTrack(AnimationTrack* track, bool deleteTrack);
    std::vector<AnimationTrack*>* getTracks();

    // Rewinds to 0 and re-arms the delay; the first passing tick starts it.
    void play();
    // Stops without rewinding.
    void stop();
    void pause();
    void resume();
    // The next tick updates the tracks at this time, even while paused.
    void gotoTime(unsigned int time);
    void setTimeScale(float scale);
    // Number of ticks to skip after play().
    void setDelayTime(int ticks);
    // Fixes the duration; adding tracks no longer changes it.
    void setDuration(float duration);
    void setRepeatCount(unsigned int count);
    void calculateTotalDuration();
    void calculateTimes();

    bool shouldTick(float dt);
    void tick(float dt);

    int getState() const;
    float getDuration() const;
    float getStartTime() const;
    float getEndTime() const;
    float getElapsedTime() const;
    float getRepeatCount() const;
    std::string getName() const;
    void setName(const std::string& name);

private:
    bool mGotoPending;
    bool mDurationFixed;
    float mDuration;
    // mRepeatCount * mDuration; 0 means endless.
    float mTotalDuration;
    float mStartTime;
    float mEndTime;
    float mElapsedTime;
    float mDelayRemaining;
    unsigned int mRepeatCount;
    float mDelayTime;
    float mTimeScale;
    bool mPaused;
    int mState;
    std::string mName;
    std::vector<AnimationTrack*> mTracks;
};

}  // namespace Core
}  // namespace Quorvane
