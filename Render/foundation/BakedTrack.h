// Values baked per frame. Value k holds for frame firstFrame + k; before the
// first frame the first value holds, after the last the last. The rule says
// how a frame is compared with the first one:
// - kSigned: as signed integers;
// - kUnsignedStart: the first frame read as unsigned 32 bits (a negative one
//   lies past every frame, so the first value always holds);
// - kFloat: both as floats in single precision;
// - kFromZero: the frame read as unsigned from frame 0 (a negative frame lies
//   past the end and takes the last value);
// - kKeyed: value k holds from frames[k] until the next key (frames ascend).
// A track with fewer than `minimum` values picks nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

enum class TrackRule { kSigned, kUnsignedStart, kFloat, kFromZero, kKeyed };

// The index of the value for `frame` among `count` (at least one) values
// from `firstFrame` on, under any rule but kKeyed.
inline size_t bakedIndex(TrackRule rule, int32_t firstFrame, size_t count, long long frame) {
    const size_t last = count - 1;
    switch (rule) {
        case TrackRule::kFromZero: {
            const unsigned long long index = static_cast<unsigned long long>(frame);
            return index < count ? static_cast<size_t>(index) : last;
        }
        case TrackRule::kFloat: {
            const float t = static_cast<float>(frame), start = static_cast<float>(firstFrame);
            if (t <= start) return 0;
            if (t < start + static_cast<float>(count)) return std::min(last, static_cast<size_t>(t - start));
            return last;
        }
        default: {
            const long long start = rule == TrackRule::kUnsignedStart
                                        ? static_cast<long long>(static_cast<uint32_t>(firstFrame))
                                        : static_cast<long long>(firstFrame);
            if (frame <= start) return 0;
            if (frame - start >= static_cast<long long>(count)) return last;
            return static_cast<size_t>(frame - start);
        }
    }
}

template <class T>
struct BakedTrack {
    using Rule = TrackRule;

    BakedTrack() = default;
    explicit BakedTrack(Rule r, size_t least = 1) : rule(r), minimum(least) {}

    int32_t firstFrame = 0;
    std::vector<T> values;
    std::vector<int32_t> frames;  // kKeyed only
    Rule rule = Rule::kSigned;
    size_t minimum = 1;

    bool empty() const { return values.empty(); }
    void clear() {
        values.clear();
        frames.clear();
    }

    // Adds a key; a frame already keyed keeps its value.
    void addKey(int32_t frame, const T& value) {
        auto it = std::lower_bound(frames.begin(), frames.end(), frame);
        if (it != frames.end() && *it == frame) return;
        values.insert(values.begin() + (it - frames.begin()), value);
        frames.insert(it, frame);
    }

    // The value of `frame`; null with fewer than `minimum` values.
    const T* at(long long frame) const {
        if (values.empty() || values.size() < minimum) return nullptr;
        return &values[indexOf(frame)];
    }

    // Requires a value.
    const T& pick(long long frame) const { return values[indexOf(frame)]; }

    // Sets current to the value of the frame when there is one.
    void take(long long frame, T& current) const {
        if (const T* v = at(frame)) current = *v;
    }

    // Moves current to the value of the frame; true when it differed (floats
    // compare exactly, so a NaN always differs). Picks nothing as at() does.
    bool update(long long frame, T& current) const {
        const T* v = at(frame);
        if (!v || !(*v != current)) return false;
        current = *v;
        return true;
    }

private:
    size_t indexOf(long long frame) const {
        if (rule != Rule::kKeyed) return bakedIndex(rule, firstFrame, values.size(), frame);
        auto it = std::upper_bound(frames.begin(), frames.end(), static_cast<int32_t>(frame));
        return it == frames.begin() ? 0 : static_cast<size_t>(it - frames.begin()) - 1;
    }
};

// The first frame of a baked track: an "index" that is a 32-bit JSON integer.
inline void readBakedFirstFrame(const rapidjson::Value& index, int32_t& firstFrame) {
    if (index.IsInt()) firstFrame = index.GetInt();
}

// Walks a baked track object {"index": first frame, "value": [...]}: "index"
// sets the first frame and every "value" array is handed to readEntries; other
// members, and a track that is no object, are ignored. Values are appended.
template <class ReadEntries>
void walkBakedTrack(const rapidjson::Value& track, int32_t& firstFrame, ReadEntries readEntries) {
    if (!track.IsObject()) return;
    for (auto m = track.MemberBegin(); m != track.MemberEnd(); ++m) {
        if (jsonKeyIs(m->name, "index")) {
            readBakedFirstFrame(m->value, firstFrame);
        } else if (jsonKeyIs(m->name, "value") && m->value.IsArray()) {
            readEntries(m->value);
        }
    }
}

// walkBakedTrack appending one value per element that `readValue(element,
// value)` accepts (each read starts from a value-initialised T).
template <class T, class ReadValue>
void loadBakedTrack(const rapidjson::Value& track, BakedTrack<T>& out, ReadValue readValue) {
    walkBakedTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        for (const rapidjson::Value& e : entries.GetArray()) {
            T value{};
            if (readValue(e, value)) out.values.push_back(value);
        }
    });
}

}  // namespace Core
}  // namespace Quorvane
