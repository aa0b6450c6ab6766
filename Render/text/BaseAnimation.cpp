/*
 * Converts JSON entries to typed values and appends them to a baked track. walkBakedTrack hands
 * over the value arrays and each loader filters and converts the entries; none of them clears the
 * track, so callers do that first.
 */
#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

void BaseAnimation::loadFloatTrack(const rapidjson::Value& track, BakedTrack<float>& out, float divisor) {
    walkBakedTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        for (const auto& e : entries.GetArray()) {
            // A skipped entry leaves no slot: [10, null, 30] yields two values.
            if (!e.IsNumber()) continue;
            out.values.push_back(static_cast<float>(e.GetDouble()) / divisor);
        }
    });
}

void BaseAnimation::loadIntTrack(const rapidjson::Value& track, BakedTrack<int32_t>& out) {
    walkBakedTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        for (const auto& e : entries.GetArray()) {
            if (e.IsInt()) out.values.push_back(e.GetInt());
        }
    });
}

void BaseAnimation::loadVec2Track(const rapidjson::Value& track, BakedTrack<Vec2>& out, float divisor) {
    walkBakedTrack(track, out.firstFrame, [&](const rapidjson::Value& entries) {
        // Shared by the entries of one array so that gaps inherit: [[1, 2], [5]] yields (1, 2) and
        // (5, 2) with divisor 1.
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
