/*
 * Joins two independent tracks into one pair, skew in x and axis in y, under a single changed
 * flag.
 */
#include "text/AnimateSkew.h"

namespace Quorvane {
namespace Core {

AnimateSkew::AnimateSkew(const rapidjson::Value& skew, const rapidjson::Value* skewAxis)
    : BaseAnimation(kSkewAnimation), mValue(0.0f, 0.0f) {
    mSkew.values.push_back(0.0f);
    // This zero survives parse when no axis object is given, whereas the skew seed is cleared.
    mSkewAxis.values.push_back(0.0f);
    parse(skew, skewAxis);
}

void AnimateSkew::parse(const rapidjson::Value& skew, const rapidjson::Value* skewAxis) {
    mSkew.values.clear();
    loadFloatTrack(skew, mSkew);
    if (skewAxis && skewAxis->IsObject()) {
        mSkewAxis.values.clear();
        loadFloatTrack(*skewAxis, mSkewAxis);
    }
    // An axis track alone has no effect: the pair stays zero and frames are ignored.
    if (mSkew.empty()) return;
    mChanged = true;
    mValue.set(mSkew.values.front(), mSkewAxis.empty() ? 0.0f : mSkewAxis.values.front());
    mAnimated = mSkew.values.size() >= 2 || mSkewAxis.values.size() >= 2;
}

void AnimateSkew::prepareForFrame(long long frame) {
    if (!mAnimated) return;
    if (mSkew.update(frame, mValue.x)) mChanged = true;
    if (mSkewAxis.update(frame, mValue.y)) mChanged = true;
}

Vec2 AnimateSkew::readValue() {
    mChanged = false;
    return mValue;
}

}  // namespace Core
}  // namespace Quorvane
