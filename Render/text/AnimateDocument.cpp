/*
 * Keeps the text entries in a map ordered by frame and serves the text that holds at the prepared
 * frame. parse fills the map and selects the first text, prepareForFrame swaps the text when a
 * keyframe is crossed, and setContent empties the map and turns frame updates off.
 */
#include "text/AnimateDocument.h"

#include <cstring>

namespace Quorvane {
namespace Core {

AnimateDocument::AnimateDocument(const rapidjson::Value& json) : BaseAnimation(kDocumentAnimation) { parse(json); }

void AnimateDocument::parse(const rapidjson::Value& json) {
    mKeyframes.clear();
    if (!json.IsObject()) return;
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        if (std::strcmp(m->name.GetString(), "value") != 0) continue;
        if (!m->value.IsArray() || m->value.Empty()) continue;
        int frame = 0;
        std::string text;
        for (const auto& element : m->value.GetArray()) {
            if (element.IsObject()) {
                auto index = element.FindMember("index");
                if (index != element.MemberEnd() && index->value.IsInt()) frame = index->value.GetInt();
                auto value = element.FindMember("value");
                if (value != element.MemberEnd() && value->value.IsString()) {
                    text.assign(value->value.GetString(), value->value.GetStringLength());
                }
            }
            mKeyframes.emplace(frame, text);
        }
    }
    if (mKeyframes.empty()) return;
    mChanged = true;
    mText = mKeyframes.begin()->second;
    mAnimated = mKeyframes.size() >= 2;
}

void AnimateDocument::prepareForFrame(long long frame) {
    if (!mAnimated) return;
    // upper_bound gives the first keyframe after the frame, so one step back is the one that
    // holds: with keys 0 and 10, frame 9 gives 0 and frame 10 gives 10.
    auto it = mKeyframes.upper_bound(static_cast<int32_t>(frame));
    if (it != mKeyframes.begin()) --it;
    // Comparing texts keeps the flag down when neighbouring keyframes repeat the same text.
    if (it->second != mText) {
        mText = it->second;
        mChanged = true;
    }
}

std::string AnimateDocument::readValue() {
    mChanged = false;
    return mText;
}

void AnimateDocument::setContent(const std::string& text) {
    mKeyframes.clear();
    mAnimated = false;
    mChanged = true;
    mText = text;
}

}  // namespace Core
}  // namespace Quorvane
