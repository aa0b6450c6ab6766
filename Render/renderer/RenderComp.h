// A composition: a timeline with a size and a frame rate that holds an ordered,
// grouped list of layers, and is itself an AV layer of the composition that
// shows it. This piece holds its time, size, name, dirty flag and list
// notifications.
#pragma once

#include <string>
#include <vector>

#include "foundation/Mat4.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderAVLayer.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination;
class RenderCameraLayer;

class RenderComp : public RenderAVLayer, public LayerManager {
public:
    RenderComp(RenderComp* parent, std::string name);
    ~RenderComp() override;
    RenderComp(const RenderComp&) = delete;
    RenderComp& operator=(const RenderComp&) = delete;

    void contentLoaded() override;
    bool hasAnimation() override;
    long long currentLocalTime() override { return mCurrentTime; }

    // Makes the composition the layer's parent and marks the content dirty.
    void layerAdded(RenderLayer* layer) override;
    void layerRemoved(RenderLayer* layer) override;
    // False for a negative time, or a non-zero time at or past the duration.
    virtual bool setCurrentCompTime(long long time);
    virtual unsigned long long duration() { return mDuration; }

    // The stored rate, or the render manager's when it is 0.
    float frameRate();
    // Re-expresses every layer's times at the new rate (frame counts kept).
    void setFrameRate(float fps);
    void setCompDuration(unsigned long frames) { mDuration = frames; }
    void setCompSize(int width, int height);
    const Mat4& compOrthoProjectionMatrix() const { return mOrthoProjection; }
    std::string name() const { return mName; }
    void markContentDirty(bool dirty) { mContentDirty = dirty; }
    bool isContentDirty() const { return mContentDirty; }

    // The layer of an enclosing composition that shows this one at the moment.
    void setCurrentOwner(RenderAVLayer* owner) { mCurrentOwner = owner; }
    RenderAVLayer* currentOwner() const { return mCurrentOwner; }
    // Scratch targets of the composition's scaled size, pooled and owned here.
    GLRenderDestination* generateDestination();
    // A destination not handed out is ignored.
    void restoreDestination(GLRenderDestination* destination);
    // The camera of 3-D layers: that of the composition drawing this one when it
    // is shown collapsed, else the chosen camera, else the default camera.
    RenderCameraLayer* cameraLayer();
    // Made on first use: 1:1 at z = 0, looking at the composition's centre.
    RenderCameraLayer* getDefaultCamera();

protected:
    bool mContentDirty = true;
    float mFrameRate = 0.0f;
    std::string mName;
    unsigned long long mDuration = 0;
    long long mCurrentTime = 0;
    Mat4 mOrthoProjection;
    std::vector<GLRenderDestination*> mUsedDestinations;
    std::vector<GLRenderDestination*> mFreeDestinations;
    RenderAVLayer* mCurrentOwner = nullptr;
    std::vector<RenderCameraLayer*> mCameras;
    RenderCameraLayer* mCurrentCamera = nullptr;
    RenderCameraLayer* mDefaultCamera = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
