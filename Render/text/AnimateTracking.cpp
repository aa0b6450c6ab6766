/*
 * Combines an amount track and a type track into a pair of spaces before and after a character.
 * parse and prepareForFrame set the current amount and type first, then updatePair derives the
 * pair that readValue returns.
 */
#include "text/AnimateTracking.h"

#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// The first member of that name; null when there is none or it is not an object.
const rapidjson::Value* firstObjectMember(const rapidjson::Value& json, const char* name) {
    // The first match decides: if it is not an object, a later member of the same name is not
    // tried. json must be an object.
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        if (std::strcmp(m->name.GetString(), name) == 0) return m->value.IsObject() ? &m->value : nullptr;
    }
    return nullptr;
}

}  // namespace

AnimateTracking::AnimateTracking(const rapidjson::Value& json) : BaseAnimation(kTrackingAnimation), mPair(0.0f, 0.0f) {
    parse(json);
}

void AnimateTracking::parse(const rapidjson::Value& json) {
    mAmounts.values.clear();
    mTypes.values.clear();
    if (!json.IsObject()) return;
    if (const rapidjson::Value* types = firstObjectMember(json, "track_type")) loadIntTrack(*types, mTypes);
    if (const rapidjson::Value* amounts = firstObjectMember(json, "amount")) {
        // Amounts go through an integer track, so fractional entries are skipped; the first frame
        // must be copied along with the values.
        BakedTrack<int32_t> integers;
        loadIntTrack(*amounts, integers);
        mAmounts.firstFrame = integers.firstFrame;
        for (int32_t v : integers.values) mAmounts.values.push_back(static_cast<float>(v));
    }
    if (mAmounts.empty()) return;
    mChanged = true;
    mAmount = mAmounts.values.front();
    if (!mTypes.empty()) mType = mTypes.values.front();
    updatePair();
    mAnimated = mAmounts.values.size() >= 2 || mTypes.values.size() >= 2;
}

void AnimateTracking::updatePair() {
    // An amount of 10 gives (5, 5) for both, (10, 0) for before and (0, 10) for after.
    switch (mType) {
        case kTrackBoth:
            mPair.set(mAmount * 0.5f, mAmount * 0.5f);
            break;
        case kTrackBefore:
            mPair.set(mAmount, 0.0f);
            break;
        case kTrackAfter:
            mPair.set(0.0f, mAmount);
            break;
        default:
            break;
    }
}

void AnimateTracking::prepareForFrame(long long frame) {
    if (!mAnimated) return;
    if (mAmounts.update(frame, mAmount)) mChanged = true;
    if (mTypes.update(frame, mType)) mChanged = true;
    if (mChanged) updatePair();
}

Vec2 AnimateTracking::readValue() {
    mChanged = false;
    return mPair;
}

}  // namespace Core
}  // namespace Quorvane
