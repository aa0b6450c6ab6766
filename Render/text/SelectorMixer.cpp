#include "text/SelectorMixer.h"

#include <algorithm>
#include <cmath>

#include "text/SelectorRange.h"

namespace Quorvane {
namespace Core {

namespace {

float clampUnit(float x) {
    if (x < -1.0f) return -1.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}

// Subtract takes 1 - v for a non-negative weight and -1 - v otherwise.
float inverted(float v) { return v >= 0.0f ? 1.0f - v : -1.0f - v; }

}  // namespace

SelectorMixer::SelectorMixer(const rapidjson::Value& json) { loadFromJson(json); }

SelectorMixer::~SelectorMixer() { clear(); }

void SelectorMixer::clear() {
    for (BaseSelector* s : mSelectors) delete s;
    mSelectors.clear();
}

void SelectorMixer::loadFromJson(const rapidjson::Value& json) {
    clear();
    if (!json.IsArray()) return;
    for (const auto& element : json.GetArray()) {
        if (!element.IsObject()) continue;
        auto type = element.FindMember("type");
        if (type == element.MemberEnd() || !type->value.IsInt()) continue;
        if (type->value.GetInt() != BaseSelector::kRangeSelector) continue;
        mSelectors.push_back(new SelectorRange(element));
    }
}

void SelectorMixer::prepareForFrame(long long frame) {
    for (BaseSelector* s : mSelectors) s->prepareForFrame(frame);
}

bool SelectorMixer::changed() {
    for (BaseSelector* s : mSelectors) {
        if (s->changed()) return true;
    }
    return false;
}

std::vector<float> SelectorMixer::readValue(unsigned int count) {
    std::vector<float> r(count, 1.0f);
    for (size_t i = 0; i < mSelectors.size(); ++i) {
        const BaseSelector::MixMode mode = mSelectors[i]->getMixMode();
        const std::vector<float> v = mSelectors[i]->readValue(count);
        if (i == 0) {
            for (unsigned int k = 0; k < count; ++k) r[k] = mode == BaseSelector::kMixSubtract ? inverted(v[k]) : v[k];
            continue;
        }
        for (unsigned int k = 0; k < count; ++k) {
            switch (mode) {
                case BaseSelector::kMixAdd:
                    r[k] = clampUnit(r[k] + v[k]);
                    break;
                case BaseSelector::kMixSubtract:
                    r[k] = clampUnit(r[k] * inverted(v[k]));
                    break;
                case BaseSelector::kMixIntersect:
                    r[k] = clampUnit(r[k] * v[k]);
                    break;
                case BaseSelector::kMixMin:
                    r[k] = clampUnit(std::min(r[k], v[k]));
                    break;
                case BaseSelector::kMixMax:
                    r[k] = clampUnit(std::max(r[k], v[k]));
                    break;
                case BaseSelector::kMixDifference:
                    r[k] = std::min(std::fabs(r[k] - v[k]), 1.0f);
                    break;
                default:
                    break;
            }
        }
    }
    return r;
}

}  // namespace Core
}  // namespace Quorvane
