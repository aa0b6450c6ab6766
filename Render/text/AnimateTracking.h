// Tracking of the selected characters: "text_track": {"amount": track of
// integer pixels, "track_type": track of TrackingType}. The value is the pair
// (space before, space after the character) in pixels at the group's text size.
#pragma once

#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateTracking : public BaseAnimation {
public:
    enum TrackingType : int32_t {
        kTrackBoth = 1,
        kTrackBefore = 2,
        kTrackAfter = 3,
    };

    explicit AnimateTracking(const rapidjson::Value& json);

    bool changed() override { return mChanged; }
    void prepareForFrame(long long frame) override;
    // Clears the changed flag.
    Vec2 readValue();

private:
    void parse(const rapidjson::Value& json);
    // Any other type leaves the pair as it was.
    void updatePair();

    bool mChanged = true;
    BakedTrack<float> mAmounts;
    BakedTrack<int32_t> mTypes;
    float mAmount = 0.0f;
    int32_t mType = kTrackBoth;
    Vec2 mPair;
};

}  // namespace Core
}  // namespace Quorvane
