#include "text/SelectorRange.h"

#include <algorithm>
#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Empties the track, loads it and makes its first value current.
void loadTrack(const rapidjson::Value& json, BakedTrack<float>& track, float& current) {
    track.values.clear();
    BaseAnimation::loadFloatTrack(json, track);
    if (!track.empty()) current = track.values.front();
}

}  // namespace

SelectorRange::SelectorRange(const rapidjson::Value& json) : BaseSelector(kRangeSelector) { parse(json); }

void SelectorRange::parse(const rapidjson::Value& json) {
    if (!json.IsObject()) return;
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        const char* name = m->name.GetString();
        const rapidjson::Value& v = m->value;
        if (!v.IsObject()) continue;
        if (std::strcmp(name, "start") == 0) {
            loadTrack(v, mStarts, mStart);
        } else if (std::strcmp(name, "end") == 0) {
            loadTrack(v, mEnds, mEnd);
        } else if (std::strcmp(name, "offset") == 0) {
            loadTrack(v, mOffsets, mOffset);
        } else if (std::strcmp(name, "options") == 0) {
            for (auto o = v.MemberBegin(); o != v.MemberEnd(); ++o) {
                const char* option = o->name.GetString();
                if (std::strcmp(option, "unit") == 0) {
                    if (o->value.IsInt()) mUnit = o->value.GetInt();
                } else if (std::strcmp(option, "mode") == 0 && o->value.IsObject()) {
                    mModes.values.clear();
                    BaseAnimation::loadIntTrack(o->value, mModes);
                    if (!mModes.empty()) mMode = mModes.values.front();
                } else if (std::strcmp(option, "amount") == 0 && o->value.IsObject()) {
                    loadTrack(o->value, mAmounts, mAmount);
                }
            }
        }
    }
    mAnimated = mStarts.values.size() >= 2 || mEnds.values.size() >= 2 || mOffsets.values.size() >= 2 ||
                mModes.values.size() >= 2 || mAmounts.values.size() >= 2;
}

void SelectorRange::prepareForFrame(long long frame) {
    if (!mAnimated) return;
    if (mStarts.update(frame, mStart)) mChanged = true;
    if (mEnds.update(frame, mEnd)) mChanged = true;
    if (mOffsets.update(frame, mOffset)) mChanged = true;
    if (mModes.update(frame, mMode)) mChanged = true;
    if (mAmounts.update(frame, mAmount)) mChanged = true;
}

std::vector<float> SelectorRange::readValue(unsigned int count) {
    mChanged = false;
    std::vector<float> weights(count, 0.0f);
    if (count == 0) return weights;
    const float a = mAmount / 100.0f;
    float from = mOffset + mStart;
    float to = mOffset + mEnd;
    float c = 1.0f;
    if (percentUnits()) {
        from /= 100.0f;
        to /= 100.0f;
        c = 1.0f / static_cast<float>(count);
    }
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    for (unsigned int k = 0; k < count; ++k) {
        const float l = static_cast<float>(k) * c;
        const float m = static_cast<float>(k + 1) * c;
        if (lo > l && lo < m) {
            weights[k] = std::min(hi - lo, m - lo) / c * a;
        } else if (hi > l && hi < m) {
            weights[k] = std::min(hi - lo, hi - l) / c * a;
        } else if (lo >= m || l >= hi) {
            weights[k] = 0.0f;
        } else {
            weights[k] = a;
        }
    }
    return weights;
}

Vec2 SelectorRange::getRange(unsigned int count) {
    float from = mOffset + mStart;
    float to = mOffset + mEnd;
    if (percentUnits()) {
        from = from / 100.0f * static_cast<float>(count);
        to = to / 100.0f * static_cast<float>(count);
    }
    return Vec2(std::min(from, to), std::max(from, to));
}

}  // namespace Core
}  // namespace Quorvane
