#include "renderer/RenderCameraLayer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/RenderComp.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

RenderCameraLayer::RenderCameraLayer(RenderComp* comp) : RenderNullLayer(comp) {
    mUseAEWorldTransform = true;
    setLayerType(kCameraLayer, true);
    if (comp) {
        mFilmWidth = static_cast<float>(comp->width(false));
        mFilmHeight = static_cast<float>(comp->height(false));
        mAspect = mFilmWidth / mFilmHeight;
    }
    updateProjectionMatrix();
}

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
    setLayerType(kCameraLayer, true);
    updateProjectionMatrix();
}

RenderCameraLayer::~RenderCameraLayer() = default;

float RenderCameraLayer::getFocalLength() const {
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
    mFov = std::atan(0.5f * mFilmHeight / focal) * 114.59156f;
    if (update) updateProjectionMatrix();
}

void RenderCameraLayer::updateProjectionMatrix() {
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
    if (w != mFilmWidth || h != mFilmHeight) {
        mFilmWidth = w;
        mFilmHeight = h;
        mAspect = mFilmWidth / mFilmHeight;
        updateProjectionMatrix();
    }
    if (!mFocalTable.empty()) {
        const unsigned long long index = static_cast<unsigned long long>(frame);
        const float v = index < mFocalTable.size() ? mFocalTable[index] : mFocalTable.back();
        if (v != mFocalLength) setFocalLength(v, true);
    }
}

void RenderCameraLayer::loadFromJson(const rapidjson::Value& json, Config* config) {
    RenderLayer::loadFromJson(json, config);
    if (!json.IsObject()) return;
    auto focal = json.FindMember("focal");
    if (focal == json.MemberEnd()) return;
    if (focal->value.IsNumber()) {
        mFocalTable.push_back(static_cast<float>(focal->value.GetDouble()));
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
    for (const auto& v : doc.GetArray()) {
        if (v.IsNumber()) mFocalTable.push_back(static_cast<float>(v.GetDouble()));
    }
}

}  // namespace Core
}  // namespace Quorvane
