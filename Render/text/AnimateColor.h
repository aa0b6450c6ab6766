// Shared body of the fill and stroke colour animations. The member object
// holds up to five baked tracks: "color" ("#RRGGBB" strings), "opacity"
// (percent), "hue" (degrees), "saturation" and "brightness" (percentage
// points). readValue blends a character's colour toward the replacement
// colour and opacity by its weight and shifts its hue, saturation and
// brightness by the weighted offsets.
#pragma once

#include "foundation/Color.h"
#include "foundation/Vec3.h"
#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateColor : public BaseAnimation {
public:
    bool changed() override { return mChanged; }
    void prepareForFrame(long long frame) override;
    // The animated colour of one character with colour base and weight w;
    // clears the changed flag.
    Color readValue(Color base, float weight);

    // The number after "#" of a colour entry, truncated to 32 bits; false for
    // an entry that is not such a string or whose number cannot be read.
    static bool parseColorEntry(const rapidjson::Value& entry, uint32_t& out);

protected:
    AnimateColor(AnimationType type, const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
    void loadColorTrack(const rapidjson::Value& track);

    bool mChanged = true;
    BakedTrack<uint32_t> mColors;
    BakedTrack<float> mOpacities;
    BakedTrack<float> mHues;
    BakedTrack<float> mSaturations;
    BakedTrack<float> mBrightnesses;
    uint32_t mColor = 0;
    float mOpacity = 1.0f;
    Vec3 mOffsets;
};

}  // namespace Core
}  // namespace Quorvane
