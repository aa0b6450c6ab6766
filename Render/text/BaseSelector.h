// Base of the per-character weight sources of a text animator.
#pragma once

#include <vector>

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class BaseSelector {
public:
    enum SelectorType : int {
        kRangeSelector = 1,
    };
    // How a selector's weights combine with those of the selectors before it.
    enum MixMode : int {
        kMixAdd = 1,
        kMixSubtract = 2,
        kMixIntersect = 3,
        kMixMin = 4,
        kMixMax = 5,
        kMixDifference = 6,
    };

    explicit BaseSelector(SelectorType type) : mType(type) {}
    BaseSelector(const BaseSelector&) = delete;
    BaseSelector& operator=(const BaseSelector&) = delete;
    virtual ~BaseSelector() = default;

    virtual void prepareForFrame(long long frame) = 0;
    virtual bool changed() = 0;
    virtual MixMode getMixMode() = 0;
    // One weight per character, in text order; clears the changed flag.
    virtual std::vector<float> readValue(unsigned int count) = 0;
    // Lower (x) and upper (y) end of the selected stretch, in characters.
    virtual Vec2 getRange(unsigned int count) = 0;

    SelectorType selectorType() const { return mType; }

private:
    SelectorType mType;
};

}  // namespace Core
}  // namespace Quorvane
