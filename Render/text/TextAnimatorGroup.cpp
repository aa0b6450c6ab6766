/*
 * Loads a list of animators with their timing from JSON and passes frames on to them. Both
 * constructors go through loadFromJson and keep its result as the validity flag. A caller sets the
 * time window and speed, calls prepareForTime or prepareForFrame, and then reads the visibility
 * and changed(), which depend on that call. Copies hold the same animator pointers, so preparing a
 * copy also moves the animators of the group it was made from.
 */
#include "text/TextAnimatorGroup.h"

#include <cmath>
#include <cstdlib>

#include "foundation/FileManager.h"
#include "text/TextAnimator.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

// Below the largest long long, about 9.2e18, so a clamped value converts without overflow.
constexpr double kFrameLimit = 4.0e18;

// Null for a missing member and for a value that is not an object, which FindMember must not be
// called on. The result points into the document and lives no longer than it.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto m = object.FindMember(name);
    return m == object.MemberEnd() ? nullptr : &m->value;
}

}  // namespace

// A virtual call from a constructor runs this class's loadFromJson, not an override in a derived
// class.
TextAnimatorGroup::TextAnimatorGroup(const rapidjson::Value& json) { mValid = loadFromJson(json); }

TextAnimatorGroup::TextAnimatorGroup(const std::string& path) {
    char* data = nullptr;
    unsigned long size = 0;
    if (!FileManager::readFile(path, &data, &size)) return;
    rapidjson::Document document;
    const bool parsed = Json::parse(document, data, size, path);
    free(data);
    if (parsed) mValid = loadFromJson(document);
}

TextAnimatorGroup::TextAnimatorGroup(const TextAnimatorGroup& other)
    : mValid(other.mValid),
      mOwnsAnimators(false),
      mVisible(false),
      mName(other.mName),
      mTextSize(other.mTextSize),
      mFrameCount(other.mFrameCount),
      mFrameRate(other.mFrameRate),
      mAnimators(other.mAnimators),
      mStartTime(other.mStartTime),
      mDuration(other.mDuration),
      mSpeed(other.mSpeed) {}

TextAnimatorGroup::~TextAnimatorGroup() {
    if (!mOwnsAnimators) return;
    for (TextAnimator* a : mAnimators) delete a;
}

bool TextAnimatorGroup::loadFromJson(const rapidjson::Value& json) {
    if (!json.IsObject()) return false;
    if (const rapidjson::Value* v = member(json, "description"); v && v->IsString()) mName = v->GetString();
    if (const rapidjson::Value* v = member(json, "fps"); v && v->IsNumber()) {
        mFrameRate = static_cast<float>(v->GetDouble());
    }
    if (const rapidjson::Value* v = member(json, "duration"); v && v->IsInt()) mFrameCount = v->GetInt();
    if (const rapidjson::Value* property = member(json, "text_property")) {
        if (const rapidjson::Value* v = member(*property, "size"); v && v->IsInt()) mTextSize = v->GetInt();
    }
    const rapidjson::Value* animators = member(json, "animator");
    if (!animators || !animators->IsArray() || animators->Empty()) return false;
    // An element that is no object still gets an animator, one without animations. A second load
    // adds to the list.
    for (const auto& element : animators->GetArray()) mAnimators.push_back(new TextAnimator(element));
    return true;
}

void TextAnimatorGroup::resetUserData() {
    mSpeed = 1.0f;
    mStartTime = 0.0;
    mDuration = 0.0;
}

bool TextAnimatorGroup::isVisibleAtTime(double seconds) const {
    // The end is exclusive: start 1 and duration 2 cover 1.0 up to but not including 3.0. With the
    // default duration of 0 no time is inside.
    return mStartTime <= seconds && seconds < mStartTime + mDuration && !mAnimators.empty();
}

void TextAnimatorGroup::prepareForTime(double seconds) {
    if (!isVisibleAtTime(seconds)) {
        mVisible = false;
        return;
    }
    mVisible = true;
    // At 0.5 s into the window, speed 2 and 25 fps this gives 25.001, so frame 25; a count of 20
    // loops it to 5. The added 0.001 keeps a product rounded to just under a whole number from
    // falling back a frame.
    double reached = (seconds - mStartTime) * static_cast<double>(mSpeed) * static_cast<double>(mFrameRate) + 0.001;
    // Keep the conversion defined for absurd speeds and rates.
    if (std::isnan(reached)) reached = 0.0;
    reached = std::fmax(-kFrameLimit, std::fmin(kFrameLimit, reached));
    long long frame = static_cast<long long>(reached);
    // Without a frame count there is nothing to loop over.
    if (mFrameCount != 0) frame %= mFrameCount;
    for (TextAnimator* a : mAnimators) a->prepareForFrame(frame);
}

void TextAnimatorGroup::prepareForFrame(long long frame) {
    mVisible = true;
    for (TextAnimator* a : mAnimators) a->prepareForFrame(frame);
}

bool TextAnimatorGroup::changed() {
    if (!mVisible) return false;
    for (TextAnimator* a : mAnimators) {
        if (a->changed()) return true;
    }
    return false;
}

int TextAnimatorGroup::generateAnimationTypes() const {
    int types = 0;
    for (const TextAnimator* a : mAnimators) {
        // A type used by several animators appears once, since OR-ing it in again changes nothing.
        for (const auto& entry : a->mAnimations) types |= static_cast<int>(entry.first);
    }
    return types;
}

}  // namespace Core
}  // namespace Quorvane
