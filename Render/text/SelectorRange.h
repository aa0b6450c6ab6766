// Range selector: weights the characters covered by the stretch from
// offset + start to offset + end (percent of the text, or character indices
// when "options"/"unit" is not 1) by the covered share of each character times
// the amount. JSON: {"type": 1, "start", "end", "offset": tracks, "options":
// {"unit": int, "mode": track of MixMode, "amount": track of percent}}.
#pragma once

#include <rapidjson/document.h>

#include "text/BaseAnimation.h"
#include "text/BaseSelector.h"

namespace Quorvane {
namespace Core {

class SelectorRange : public BaseSelector {
public:
    explicit SelectorRange(const rapidjson::Value& json);

    void prepareForFrame(long long frame) override;
    bool changed() override { return mChanged; }
    MixMode getMixMode() override { return static_cast<MixMode>(mMode); }
    std::vector<float> readValue(unsigned int count) override;
    Vec2 getRange(unsigned int count) override;

private:
    void parse(const rapidjson::Value& json);
    bool percentUnits() const { return mUnit == 1; }

    bool mAnimated = false;
    bool mChanged = true;
    int mUnit = 1;
    BakedTrack<float> mStarts;
    BakedTrack<float> mEnds;
    BakedTrack<float> mOffsets;
    BakedTrack<int32_t> mModes;
    BakedTrack<float> mAmounts;
    float mStart = 0.0f;
    float mEnd = 100.0f;
    float mOffset = 0.0f;
    int32_t mMode = kMixAdd;
    float mAmount = 100.0f;
};

}  // namespace Core
}  // namespace Quorvane
