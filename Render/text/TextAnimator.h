// One element of a text layer's "animator" array: property animations keyed
// by their type ("anchor", "position", "scale", "skew" with "skew_axis",
// "rotate", "opacity", "text_fill", "text_stroke", "text_track",
// "line_spacing"), at most one per type, and the "selector" array that weights
// each character.
#pragma once

#include <rapidjson/document.h>

#include <map>

#include "text/BaseAnimation.h"
#include "text/SelectorMixer.h"

namespace Quorvane {
namespace Core {

class TextAnimator {
public:
    explicit TextAnimator(const rapidjson::Value& json);
    TextAnimator(const TextAnimator&) = delete;
    TextAnimator& operator=(const TextAnimator&) = delete;
    ~TextAnimator();

    void parse(const rapidjson::Value& json);
    // Animations in ascending type, then the selectors.
    void prepareForFrame(long long frame);
    // An animation's changed flag, else the mixer's; clears nothing.
    bool changed();
    bool isValid() const { return !mAnimations.empty(); }

    SelectorMixer mMixer;
    // Ascending by type; owned.
    std::map<BaseAnimation::AnimationType, BaseAnimation*> mAnimations;

private:
    void clearAnimations();
};

}  // namespace Core
}  // namespace Quorvane
