#include "text/BaseAnimation.h"

#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Walks a track object; readEntries is called with every "value" array.
template <class ReadEntries>
void walkTrack(const rapidjson::Value& track, int32_t& firstFrame, ReadEntries readEntries) {
    if (!track.IsObject()) return;
    for (auto m = track.MemberBegin(); m != track.MemberEnd(); ++m) {
        const char* name = m->name.GetString();
        if (std::strcmp(name, "index") == 0) {
            BaseAnimation::readFirstFrame(m->value, firstFrame);
        } else if (std::strcmp(name, "value") == 0 && m->value.IsArray()) {
            readEntries(m->value);
        }
    }
}

}  // namespace

void BaseAnimation::readFirstFrame(const rapidjson::Value& index, int32_t& firstFrame) {
    if (index.IsInt()) firstFrame = index.GetInt();
}

void BaseAnimation::loadFloatTrack(const rapidjson::Value& track, BakedTrack<float>& out, float divisor) {
    walkTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        for (const auto& e : entries.GetArray()) {
            if (!e.IsNumber()) continue;
            out.values.push_back(static_cast<float>(e.GetDouble()) / divisor);
        }
    });
}

void BaseAnimation::loadIntTrack(const rapidjson::Value& track, BakedTrack<int32_t>& out) {
    walkTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        for (const auto& e : entries.GetArray()) {
            if (e.IsInt()) out.values.push_back(e.GetInt());
        }
    });
}

void BaseAnimation::loadVec2Track(const rapidjson::Value& track, BakedTrack<Vec2>& out, float divisor) {
    walkTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        Vec2 working(0.0f, 0.0f);
        for (const auto& e : entries.GetArray()) {
            if (!e.IsArray()) continue;
            const rapidjson::SizeType n = e.Size();
            float* components[2] = {&working.x, &working.y};
            for (rapidjson::SizeType i = 0; i < n && i < 2; ++i) {
                if (!e[i].IsNumber()) continue;
                *components[i] = static_cast<float>(e[i].GetDouble()) / divisor;
            }
            out.values.push_back(working);
        }
    });
}

}  // namespace Core
}  // namespace Quorvane
