// Integer keyframes of an effect's data file, read from an object
// {"value": [{"index": frame, "value": integer}, ...]}: each value holds from
// its frame until the next keyframe. An element without an integer "index" or
// "value" repeats the previous element's; the first element given for a frame
// wins. Frames before the first keyframe use the first keyframe.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <iterator>
#include <map>

#include "effects/EffectJson.h"

namespace Quorvane {
namespace Core {

class EffectKeyframes {
public:
    // Empties the keys and reads the object's "value" list. Returns true and
    // sets `first` to the first element's value when that element carries an
    // integer "value"; a first element without one gives no keys.
    bool load(const rapidjson::Value& object, int32_t& first) {
        keys.clear();
        if (!object.IsObject()) return false;
        const rapidjson::Value* list = EffectJson::member(object, "value");
        if (!list || !list->IsArray() || list->Empty()) return false;
        int32_t frame = 0, value = 0;
        bool isFirst = true;
        for (const rapidjson::Value& element : list->GetArray()) {
            if (!element.IsObject()) continue;
            EffectJson::readInt32(EffectJson::member(element, "index"), frame);
            if (!EffectJson::readInt32(EffectJson::member(element, "value"), value) && isFirst) return false;
            keys.emplace(frame, value);
            if (isFirst) first = value;
            isFirst = false;
        }
        return !isFirst;
    }

    // The value for `frame`; null with fewer than two keys.
    const int32_t* valueAt(long long frame) const {
        if (keys.size() < 2) return nullptr;
        auto it = keys.upper_bound(static_cast<int32_t>(frame));
        return it == keys.begin() ? &it->second : &std::prev(it)->second;
    }

    std::map<int32_t, int32_t> keys;
};

}  // namespace Core
}  // namespace Quorvane
