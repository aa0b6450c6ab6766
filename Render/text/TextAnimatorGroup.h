// The animators of one text layer with their timing: "description" (name),
// "fps", "duration" (frames), "text_property"/"size" (the text size the
// offsets refer to) and the "animator" array. Prepared by frame, or by time
// inside a window set by the caller, played at a speed and looped over the
// duration.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

class TextAnimator;

class TextAnimatorGroup {
public:
    explicit TextAnimatorGroup(const rapidjson::Value& json);
    explicit TextAnimatorGroup(const std::string& path);
    // Shares the animators without owning them: the copy must not outlive
    // the group it copies.
    TextAnimatorGroup(const TextAnimatorGroup& other);
    TextAnimatorGroup& operator=(const TextAnimatorGroup&) = delete;
    virtual ~TextAnimatorGroup();

    // Appends one animator per "animator" element; false without a non-empty
    // "animator" array or for a value that is not an object.
    virtual bool loadFromJson(const rapidjson::Value& json);

    bool isValid() const { return mValid; }
    bool isVisible() const { return mVisible; }
    int textSize() const { return mTextSize; }
    std::string name() const { return mName; }
    int frame() const { return mFrameCount; }
    float frameRate() const { return mFrameRate; }
    std::vector<TextAnimator*> animations() const { return mAnimators; }

    void setStartTime(double seconds) { mStartTime = seconds; }
    void setDuration(double seconds) { mDuration = seconds; }
    void setSpeed(float factor) { mSpeed = factor; }
    void resetUserData();

    bool isVisibleAtTime(double seconds) const;
    // Visible inside the window; the frame reached at the speed and frame
    // rate, looped over the frame count, goes to every animator.
    void prepareForTime(double seconds);
    // Visible; the frame goes to every animator unchanged.
    void prepareForFrame(long long frame);
    // False while invisible.
    bool changed();
    // OR of the animation types of all animators.
    int generateAnimationTypes() const;

private:
    bool mValid = false;
    bool mOwnsAnimators = true;
    bool mVisible = false;
    std::string mName;
    int mTextSize = 0;
    int mFrameCount = 0;
    float mFrameRate = 0.0f;
    std::vector<TextAnimator*> mAnimators;
    double mStartTime = 0.0;
    double mDuration = 0.0;
    float mSpeed = 1.0f;
};

}  // namespace Core
}  // namespace Quorvane
