// The text of a text layer over time: "document": {"value": [{"index": frame,
// "value": text}, ...]}. Each keyframe's text holds from its frame to the next
// keyframe; before the first keyframe the first text shows. An element
// without "index" reuses the frame before it, one without a string "value"
// the text before it, and the first keyframe of a frame wins.
#pragma once

#include <map>
#include <string>

#include "text/BaseAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateDocument : public BaseAnimation {
public:
    explicit AnimateDocument(const rapidjson::Value& json);

    bool changed() override { return mChanged; }
    void prepareForFrame(long long frame) override;
    // Clears the changed flag.
    std::string readValue();
    // Fixes the text for every frame from now on.
    void setContent(const std::string& text);

private:
    void parse(const rapidjson::Value& json);

    bool mChanged = true;
    std::map<int, std::string> mKeyframes;
    std::string mText;
};

}  // namespace Core
}  // namespace Quorvane
