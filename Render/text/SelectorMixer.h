// The selectors of one text animator and how their weights combine: the
// first selector's weights are taken as they are (subtract inverts them),
// every later one is mixed in by its mode and clamped to -1..1.
#pragma once

#include <rapidjson/document.h>

#include <vector>

#include "text/BaseSelector.h"

namespace Quorvane {
namespace Core {

class SelectorMixer {
public:
    SelectorMixer() = default;
    explicit SelectorMixer(const rapidjson::Value& json);
    SelectorMixer(const SelectorMixer&) = delete;
    SelectorMixer& operator=(const SelectorMixer&) = delete;
    ~SelectorMixer();

    // Replaces the selectors by the range selectors ("type": 1) of the array.
    void loadFromJson(const rapidjson::Value& json);
    void prepareForFrame(long long frame);
    bool changed();
    // n weights; all 1.0 without selectors.
    std::vector<float> readValue(unsigned int count);

    const std::vector<BaseSelector*>& selectors() const { return mSelectors; }

private:
    void clear();

    std::vector<BaseSelector*> mSelectors;
};

}  // namespace Core
}  // namespace Quorvane
