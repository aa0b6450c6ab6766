/*
 * Keeps a perspective projection matrix in step with a field of view, film size, aspect and
 * clipping planes. The matrix is built from the field of view; focal lengths are converted to it.
 * loadFromJson fills a table of focal lengths, and prepareForFrame later picks the frame's entry
 * and passes it to setFocalLength, which rebuilds the matrix. A setter called with update false
 * leaves the matrix as it was until updateProjectionMatrix runs.
 */
#include "renderer/RenderCameraLayer.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>

#include "foundation/JsonFields.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/RenderComp.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

RenderCameraLayer::RenderCameraLayer(RenderComp* comp) : RenderNullLayer(comp) {
    mUseAEWorldTransform = true;
    // A camera is 3-D by nature, whatever its layer's 3-D bit.
    setLayerType(kCameraLayer | kThreeDLayer, true);
    if (comp) {
        mFilmWidth = static_cast<float>(comp->width(false));
        mFilmHeight = static_cast<float>(comp->height(false));
        mAspect = mFilmWidth / mFilmHeight;
    }
    updateProjectionMatrix();
}

// mFocalLength starts at 0 instead of being copied. Table entries are above 0, so the copy's first
// prepareForFrame with a table sees a difference and applies its focal length.
RenderCameraLayer::RenderCameraLayer(const RenderCameraLayer& other)
    : RenderNullLayer(other),
      mFov(other.mFov),
      mNear(other.mNear),
      mFar(other.mFar),
      mAspect(other.mAspect),
      mFilmWidth(other.mFilmWidth),
      mFilmHeight(other.mFilmHeight),
      mFocalTable(other.mFocalTable),
      mFocalLength(0.0f) {
    mUseAEWorldTransform = true;
    setLayerType(kCameraLayer | kThreeDLayer, true);
    updateProjectionMatrix();
}

RenderCameraLayer::~RenderCameraLayer() = default;

float RenderCameraLayer::getFocalLength() const {
    // The inverse of setFocalLength: mFov * pi / 360 is half the angle in radians. A film height
    // of 1080 at 90 degrees gives 540 / tan(45 degrees) = 540 pixels.
    return 0.5f * mFilmHeight / std::tan(mFov * static_cast<float>(M_PI) / 360.0f);
}

void RenderCameraLayer::setFov(float degrees, bool update) {
    if (degrees == mFov) return;
    mFov = degrees;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::setAspect(float aspect, bool update) {
    if (aspect == mAspect) return;
    mAspect = aspect;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::setNearFar(float near, float far, bool update) {
    if (near == mNear && far == mFar) return;
    mNear = near;
    mFar = far;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::setFilmHeight(float height, bool update) {
    mFilmHeight = height;
    mAspect = mFilmWidth / height;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::setFilmWidth(float width) { mFilmWidth = width; }

void RenderCameraLayer::setFocalLength(float focal, bool update) {
    mFocalLength = focal;
    // 114.59156 is 360 / pi, which doubles the half angle and turns it into degrees. Film height
    // 1080 and focal 540 give atan(1) = 0.7854, so 90 degrees.
    mFov = std::atan(0.5f * mFilmHeight / focal) * 114.59156f;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::updateProjectionMatrix() {
    // 0.008726646 is pi / 360. With the default 45 degrees, near 1 and aspect 1.7777778, top is
    // about 0.414 and w about 1.473, so the frustum spans -0.736 to 0.736 across and -0.414 to
    // 0.414 in height.
    const float top = mNear * std::tan(mFov * 0.008726646f);
    const float w = 2.0f * top * mAspect;
    const float left = w * -0.5f;
    const float right = w + left;
    const float bottom = top - 2.0f * top;
    mProjectionMatrix.setFrustum(left, right, bottom, top, mNear, mFar);
}

void RenderCameraLayer::prepareForFrame(long long frame) {
    RenderLayer::prepareForFrame(frame);
    const float w = static_cast<float>(width(false));
    const float h = static_cast<float>(height(false));
    // The film is fitted before the focal length is applied, because setFocalLength derives the
    // field of view from mFilmHeight.
    if (w != mFilmWidth || h != mFilmHeight) {
        mFilmWidth = w;
        mFilmHeight = h;
        mAspect = mFilmWidth / mFilmHeight;
        updateProjectionMatrix();
    }
    if (!mFocalTable.empty()) {
        const unsigned long long index = static_cast<unsigned long long>(frame);
        // Frames past the end hold the last entry: with three entries, frame 5 uses entry 2.
        const float v = index < mFocalTable.size() ? mFocalTable[index] : mFocalTable.back();
        if (v != mFocalLength) setFocalLength(v, true);
    }
}

namespace {

const char kFocalExpected[] = "a focal length above 0 pixels";

// NaN and infinity are refused along with 0 and negatives, since setFocalLength divides by this
// value.
bool usableFocal(float focal) { return std::isfinite(focal) && focal > 0.0f; }

}  // namespace

void RenderCameraLayer::loadFromJson(const rapidjson::Value& json, Config* config) {
    RenderLayer::loadFromJson(json, config);
    // A zero scale leaves the camera no view of anything.
    for (TransformManager::TransformData* row : transformManager().transforms()) {
        const Vec3& s = row->scale();
        if (s.x != 0.0f && s.y != 0.0f && s.z != 0.0f) continue;
        char found[96];
        snprintf(found, sizeof found, "[%g, %g, %g]", s.x, s.y, s.z);
        Json::unusable("s", found, "a camera scale without a 0", "the camera is drawn with scale 1");
        // One zero axis resets all three: [2, 0, 1] becomes [1, 1, 1].
        row->setScale(Vec3(1.0f, 1.0f, 1.0f));
    }
    if (!json.IsObject()) return;
    auto focal = json.FindMember("focal");
    if (focal == json.MemberEnd()) return;
    if (focal->value.IsNumber()) {
        // A single number becomes a table entry too, so prepareForFrame needs no separate case for
        // a fixed focal length.
        const float value = static_cast<float>(focal->value.GetDouble());
        if (usableFocal(value))
            mFocalTable.push_back(value);
        else
            Json::unusable("focal", focal->value, kFocalExpected, "the camera keeps its field of view");
        return;
    }
    if (!focal->value.IsString()) {
        VELogWarn("%s: \"focal\" is neither a number nor a file name; ignored", logPlace().c_str());
        return;
    }
    if (!config) return;
    const std::string path = config->dataFile(focal->value.GetString());
    rapidjson::Document doc;
    std::string why;
    if (!readTemplateJsonFile(path, doc, why)) {
        VELogWarn("%s: \"focal\" file %s %s; the focal length is not animated", logPlace().c_str(),
                  path.empty() ? focal->value.GetString() : path.c_str(), why.c_str());
        return;
    }
    if (!doc.IsArray()) {
        VELogWarn("%s: \"focal\" file %s does not hold an array; the focal length is not animated",
                  logPlace().c_str(), path.c_str());
        return;
    }
    // An unusable entry repeats the frame before (the camera's own focal length for the first).
    for (const auto& v : doc.GetArray()) {
        if (!v.IsNumber()) continue;
        const float value = static_cast<float>(v.GetDouble());
        if (usableFocal(value)) {
            mFocalTable.push_back(value);
            continue;
        }
        char found[160];
        snprintf(found, sizeof found, "%s in file %s at frame %zu", Json::describe(v).c_str(), path.c_str(),
                 mFocalTable.size());
        Json::unusable("focal", found, kFocalExpected, "the frame before is repeated");
        // With the table still empty, the value comes from the current field of view: 45 degrees
        // on a film 1080 high gives about 1303.7.
        mFocalTable.push_back(mFocalTable.empty() ? getFocalLength() : mFocalTable.back());
    }
}

}  // namespace Core
}  // namespace Quorvane
