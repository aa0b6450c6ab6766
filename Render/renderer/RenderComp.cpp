#include "renderer/RenderComp.h"

#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

RenderComp::RenderComp(RenderComp* parent, std::string name)
    : RenderAVLayer(parent), mName(std::move(name)) {}

RenderComp::~RenderComp() = default;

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
