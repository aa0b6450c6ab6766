#include "renderer/RenderComp.h"

#include <algorithm>

#include "gl/GLRenderDestination.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

RenderComp::RenderComp(RenderComp* parent, std::string name)
    : RenderAVLayer(parent), mName(std::move(name)) {}

RenderComp::~RenderComp() {
    for (GLRenderDestination* d : mUsedDestinations) delete d;
    for (GLRenderDestination* d : mFreeDestinations) delete d;
    mUsedDestinations.clear();
    mFreeDestinations.clear();
    delete mDefaultCamera;
    mDefaultCamera = nullptr;
}

GLRenderDestination* RenderComp::generateDestination() {
    GLRenderDestination* destination = nullptr;
    if (!mFreeDestinations.empty()) {
        destination = mFreeDestinations.front();
        mFreeDestinations.erase(mFreeDestinations.begin());
    } else {
        destination = new GLRenderDestination(width(true), height(true), -1, true, -1);
    }
    mUsedDestinations.push_back(destination);
    return destination;
}

void RenderComp::restoreDestination(GLRenderDestination* destination) {
    auto it = std::find(mUsedDestinations.begin(), mUsedDestinations.end(), destination);
    if (it == mUsedDestinations.end()) return;
    mUsedDestinations.erase(it);
    mFreeDestinations.push_back(destination);
}

RenderCameraLayer* RenderComp::cameraLayer() {
    RenderComp* comp = this;
    for (int depth = 0; depth < 64 && comp->mCurrentOwner && comp->mCurrentOwner->isCollapse() &&
                        comp->mCurrentOwner->parentComp();
         ++depth)
        comp = comp->mCurrentOwner->parentComp();
    return comp->mCurrentCamera ? comp->mCurrentCamera : comp->getDefaultCamera();
}

RenderCameraLayer* RenderComp::getDefaultCamera() {
    if (mDefaultCamera) return mDefaultCamera;
    mDefaultCamera = new RenderCameraLayer(this);
    const float w = static_cast<float>(width(false));
    const float h = static_cast<float>(height(false));
    const float focal = w * 0.5f / 0.36002216f;
    mDefaultCamera->setFocalLength(focal, true);
    mDefaultCamera->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), Vec3(w * 0.5f, h * 0.5f, -focal),
                                       Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), 0);
    return mDefaultCamera;
}

void RenderComp::contentLoaded() {
    for (RenderLayer* l : mLayers) l->contentLoaded();
}

bool RenderComp::hasAnimation() {
    for (RenderLayer* l : mLayers)
        if (l->hasAnimation()) return true;
    return false;
}

void RenderComp::layerAdded(RenderLayer* layer) {
    layer->setParentComp(this);
    markContentDirty(true);
}

void RenderComp::layerRemoved(RenderLayer*) { markContentDirty(true); }

bool RenderComp::setCurrentCompTime(long long time) {
    if (time < 0) return false;
    if (time != 0 && static_cast<unsigned long long>(time) >= mDuration) return false;
    mCurrentTime = time;
    return true;
}

float RenderComp::frameRate() {
    if (mFrameRate != 0.0f) return mFrameRate;
    RenderManager* m = manager();
    if (!m || static_cast<RenderComp*>(m) == this) return mFrameRate;
    return m->frameRate();
}

void RenderComp::setFrameRate(float fps) {
    mFrameRate = fps;
    for (RenderLayer* l : mLayers) {
        l->setLayerStartTime(TimeUnit(l->layerStartTime().frameCount(), fps));
        l->setLayerInPoint(TimeUnit(l->layerInPoint().frameCount(), fps));
        l->setLayerDuration(TimeUnit(l->layerDuration().frameCount(), fps));
    }
}

void RenderComp::setCompSize(int width, int height) {
    setWidth(width);
    setHeight(height);
    const float w = static_cast<float>(this->width(true));
    const float h = static_cast<float>(this->height(true));
    mOrthoProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1, 100);
}

}  // namespace Core
}  // namespace Quorvane
