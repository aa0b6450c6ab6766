// An animation of one baked track of floats or Vec2s: the shared body of the
// anchor, position, scale, rotation, opacity and line spacing animations.
#pragma once

#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

template <class T>
class BakedAnimation : public BaseAnimation {
public:
    bool changed() override { return mChanged; }

    void prepareForFrame(long long frame) override {
        if (mAnimated && mTrack.update(frame, mValue)) mChanged = true;
    }

    // Clears the changed flag.
    T readValue() {
        mChanged = false;
        return mValue;
    }

protected:
    BakedAnimation(AnimationType type, const T& initial) : BaseAnimation(type), mValue(initial) {}

    // The first value becomes current; two or more values animate.
    void finishLoad() {
        if (mTrack.empty()) return;
        mValue = mTrack.values.front();
        mChanged = true;
        mAnimated = mTrack.values.size() >= 2;
    }

    bool mChanged = true;
    BakedTrack<T> mTrack;
    T mValue;
};

}  // namespace Core
}  // namespace Quorvane
