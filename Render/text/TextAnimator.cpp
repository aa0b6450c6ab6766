/*
 * Builds property animations from the members of one JSON object and drives them frame by frame.
 * parse() empties the map, sends a "selector" array to the mixer and turns other object members
 * into animations through createAnimation. The map owns its raw pointers, so clearAnimations
 * deletes them before a new parse and on destruction. prepareForFrame hands a frame to the
 * animations and then to the mixer, and changed() asks them in the same order.
 */
#include "text/TextAnimator.h"

#include <cstring>
#include <memory>

#include "text/AnimateAnchor.h"
#include "text/AnimateFillColor.h"
#include "text/AnimateLineSpace.h"
#include "text/AnimateOpacity.h"
#include "text/AnimatePosition.h"
#include "text/AnimateRotation.h"
#include "text/AnimateScale.h"
#include "text/AnimateSkew.h"
#include "text/AnimateStrokeColor.h"
#include "text/AnimateTracking.h"

namespace Quorvane {
namespace Core {

namespace {

// The first "skew_axis" member of the animator when it is an object.
const rapidjson::Value* skewAxisOf(const rapidjson::Value& json) {
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        if (std::strcmp(m->name.GetString(), "skew_axis") == 0) return m->value.IsObject() ? &m->value : nullptr;
    }
    return nullptr;
}

// The caller owns the result. Null means the key names no animation; that includes "skew_axis",
// which is read together with "skew" and passed over on its own.
BaseAnimation* createAnimation(const char* key, const rapidjson::Value& value, const rapidjson::Value& animator) {
    if (std::strcmp(key, "anchor") == 0) return new AnimateAnchor(value);
    if (std::strcmp(key, "position") == 0) return new AnimatePosition(value);
    if (std::strcmp(key, "scale") == 0) return new AnimateScale(value);
    // The axis is looked up in the whole animator, so it is found whether it stands before or
    // after "skew".
    if (std::strcmp(key, "skew") == 0) return new AnimateSkew(value, skewAxisOf(animator));
    if (std::strcmp(key, "rotate") == 0) return new AnimateRotation(value);
    if (std::strcmp(key, "opacity") == 0) return new AnimateOpacity(value);
    if (std::strcmp(key, "text_fill") == 0) return new AnimateFillColor(value);
    if (std::strcmp(key, "text_stroke") == 0) return new AnimateStrokeColor(value);
    if (std::strcmp(key, "text_track") == 0) return new AnimateTracking(value);
    if (std::strcmp(key, "line_spacing") == 0) return new AnimateLineSpace(value);
    return nullptr;
}

}  // namespace

TextAnimator::TextAnimator(const rapidjson::Value& json) { parse(json); }

TextAnimator::~TextAnimator() { clearAnimations(); }

void TextAnimator::clearAnimations() {
    for (auto& entry : mAnimations) delete entry.second;
    mAnimations.clear();
}

void TextAnimator::parse(const rapidjson::Value& json) {
    clearAnimations();
    // The old animations are already gone here, so a value that is not an object leaves isValid()
    // false.
    if (!json.IsObject()) return;
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        const char* key = m->name.GetString();
        if (std::strcmp(key, "selector") == 0) {
            if (m->value.IsArray()) mMixer.loadFromJson(m->value);
            continue;
        }
        if (!m->value.IsObject()) continue;
        // Held by a unique_ptr so that an animation the map does not take is deleted at the end of
        // the pass.
        std::unique_ptr<BaseAnimation> animation(createAnimation(key, m->value, json));
        if (!animation) continue;
        // A key given twice keeps its first animation.
        const BaseAnimation::AnimationType type = animation->type();
        if (mAnimations.count(type) == 0) mAnimations[type] = animation.release();
    }
}

void TextAnimator::prepareForFrame(long long frame) {
    for (auto& entry : mAnimations) entry.second->prepareForFrame(frame);
    mMixer.prepareForFrame(frame);
}

bool TextAnimator::changed() {
    for (auto& entry : mAnimations) {
        if (entry.second->changed()) return true;
    }
    return mMixer.changed();
}

}  // namespace Core
}  // namespace Quorvane
