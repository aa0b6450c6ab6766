/*
 * Advances a clip's elapsed time tick by tick and passes the matching local time to its tracks.
 * tick() first asks shouldTick(), which handles goto, pause, delay and the end of playback and
 * sets the running or finished state; then it wraps the elapsed time into one pass, updates the
 * tracks and moves time on. Changes to the track list, the duration or the repeat count all end in
 * calculateTotalDuration(), since the end test relies on that product.
 */
#include "foundation/AnimationClip.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

AnimationClip::AnimationClip(const std::string& name)
    : mGotoPending(false),
      mDurationFixed(false),
      mDuration(0.0f),
      mTotalDuration(0.0f),
      mStartTime(0.0f),
      mEndTime(0.0f),
      mElapsedTime(0.0f),
      mDelayRemaining(0.0f),
      mRepeatCount(1),
      mDelayTime(0.0f),
      mTimeScale(1.0f),
      mPaused(false),
      mState(kStopped),
      mName(name) {}

AnimationClip::~AnimationClip() {
    for (AnimationTrack* track : mTracks) delete track;
}

AnimationClip* AnimationClip::create(const std::string& name) { return new AnimationClip(name); }

bool AnimationClip::addTrack(AnimationTrack* track) {
    if (track == nullptr || mState == kRunning) return false;
    // A track held twice would be deleted twice by the destructor.
    if (std::find(mTracks.begin(), mTracks.end(), track) != mTracks.end()) return false;
    float end = track->mStartTime + track->mDuration;
    if (mTracks.empty()) {
        mStartTime = track->mStartTime;
        mEndTime = end;
    } else {
        // The range grows to cover all tracks: 100 to 300 joined by 250 to 600 gives 100 to 600,
        // and a duration of 500 unless one was fixed.
        mStartTime = std::min(mStartTime, track->mStartTime);
        mEndTime = std::max(mEndTime, end);
    }
    mTracks.push_back(track);
    if (!mDurationFixed) mDuration = mEndTime - mStartTime;
    calculateTotalDuration();
    return true;
}

bool AnimationClip::removeTrack(AnimationTrack* track, bool deleteTrack) {
    if (track == nullptr || mState == kRunning) return false;
    auto it = std::find(mTracks.begin(), mTracks.end(), track);
    if (it == mTracks.end()) return false;
    // Without deleteTrack, ownership goes back to the caller, as the destructor no longer sees the
    // track.
    if (deleteTrack) delete track;
    mTracks.erase(it);
    calculateTimes();
    // mDuration stays as the last addTrack or setDuration left it.
    calculateTotalDuration();
    return true;
}

// This is the live list, so edits made through it bypass the running and duplicate checks and
// leave the times as they were.
std::vector<AnimationTrack*>* AnimationClip::getTracks() { return &mTracks; }

void AnimationClip::play() {
    mPaused = false;
    mElapsedTime = 0.0f;
    mDelayRemaining = mDelayTime;
    // The state becomes running only when a tick passes shouldTick(), so tracks can still be added
    // or removed until then.
    mState = kStopped;
}

void AnimationClip::stop() { mState = kStopped; }

void AnimationClip::pause() { mPaused = true; }

void AnimationClip::resume() { mPaused = false; }

void AnimationClip::gotoTime(unsigned int time) {
    mElapsedTime = static_cast<float>(time);
    mGotoPending = true;
}

void AnimationClip::setTimeScale(float scale) { mTimeScale = scale; }

void AnimationClip::setDelayTime(int ticks) { mDelayTime = static_cast<float>(ticks); }

void AnimationClip::setDuration(float duration) {
    mDuration = duration;
    mDurationFixed = true;
    calculateTotalDuration();
}

void AnimationClip::setRepeatCount(unsigned int count) {
    mRepeatCount = count;
    calculateTotalDuration();
}

void AnimationClip::calculateTotalDuration() {
    mTotalDuration = mRepeatCount == 0 ? 0.0f : static_cast<float>(mRepeatCount) * mDuration;
}

void AnimationClip::calculateTimes() {
    // An empty clip keeps its old range; the next addTrack() replaces it.
    if (mTracks.empty()) return;
    mStartTime = mTracks.front()->mStartTime;
    mEndTime = mTracks.front()->mStartTime + mTracks.front()->mDuration;
    for (const AnimationTrack* track : mTracks) {
        mStartTime = std::min(mStartTime, track->mStartTime);
        mEndTime = std::max(mEndTime, track->mStartTime + track->mDuration);
    }
}

// Calling this has side effects: it uses up a pending goto and one tick of the delay. tick()
// already calls it, so an extra call would shorten the delay.
bool AnimationClip::shouldTick(float dt) {
    if (mTracks.empty()) return false;
    if (mGotoPending) {
        mGotoPending = false;
    } else if (mPaused) {
        return false;
    }
    // The delay counts ticks, whatever dt is.
    if (mDelayRemaining > 0.0f) {
        // With a delay of 3, three ticks return here without moving the elapsed time and the
        // fourth can update the tracks.
        mDelayRemaining -= 1.0f;
        return false;
    }
    float e = mElapsedTime;
    float s = mTimeScale;
    float total = mTotalDuration;
    if (e >= 0.0f && s > 0.0f) {
        // The end itself is included, so an elapsed time exactly equal to the total still gets an
        // update.
        if (total == 0.0f || e <= total) {
            mState = kRunning;
            return true;
        }
        mState = kFinished;
        return false;
    }
    if (s < 0.0f) {
        // Backward play ends below 0. As play() rewinds to 0, a clip with a finite total needs
        // gotoTime() to have something to play backwards through.
        if (total == 0.0f || e >= 0.0f) {
            mState = kRunning;
            return true;
        }
        mState = kFinished;
        return false;
    }
    // Reached with a time scale of 0, or with a forward scale while the elapsed time is negative:
    // a clip already running goes on, another one does not start.
    return mState == kRunning;
}

void AnimationClip::tick(float dt) {
    if (!shouldTick(dt)) return;
    float e = mElapsedTime;
    float local;
    // Wrapping would turn the exact end into 0: with a duration of 500 and three repeats, 1500
    // would show the first moment instead of the last. Other times wrap below, 1200 to 200 and
    // -100 to 400.
    if (mTotalDuration > 0.0f && e == mTotalDuration) {
        local = mEndTime;
    } else if (mDuration == 0.0f || !std::isfinite(mDuration)) {
        // A clip without length has no pass to wrap into: tracks see time 0.
        local = 0.0f;
    } else {
        // Wraps negative elapsed times into one pass as well.
        local = std::fmod(mDuration + std::fmod(e, mDuration), mDuration);
    }
    for (AnimationTrack* track : mTracks) track->update(local);
    // Time moves after the update, so the first tick after play() shows time 0. A goto made while
    // paused updates the tracks but stays at its time.
    if (!mPaused) mElapsedTime += dt * mTimeScale;
}

int AnimationClip::getState() const { return mState; }

float AnimationClip::getDuration() const { return mDuration; }

float AnimationClip::getStartTime() const { return mStartTime; }

float AnimationClip::getEndTime() const { return mEndTime; }

float AnimationClip::getElapsedTime() const { return mElapsedTime; }

float AnimationClip::getRepeatCount() const { return static_cast<float>(mRepeatCount); }

std::string AnimationClip::getName() const { return mName; }

void AnimationClip::setName(const std::string& name) { mName = name; }

}  // namespace Core
}  // namespace Quorvane
