// Camera templates: a live camera picture laid into a small template shown as
// one layer of the camera-template group of the main composition. A new
// template is stored from any thread under the change lock and applied by the
// render thread before its next frame.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/Color.h"
#include "foundation/Semaphore.h"

namespace Quorvane {
namespace Core {

class Config;
class RenderAVLayer;
class RenderComp;
class RenderContext;
class RenderLayer;

class CameraTemplateManager {
public:
    explicit CameraTemplateManager(RenderContext* context);
    virtual ~CameraTemplateManager();
    CameraTemplateManager(const CameraTemplateManager&) = delete;
    CameraTemplateManager& operator=(const CameraTemplateManager&) = delete;

    // Applies the pending template change; called before each frame.
    void checkTemplateChange();
    // Maps the main time onto the camera template's main composition.
    bool setCurrentTime(RenderComp* comp, long long t);

private:
    RenderContext* mContext = nullptr;  // not owned
    Config* mCurrentConfig = nullptr;
    Config* mPendingConfig = nullptr;
    std::string mCameraSourceKey;
    std::map<std::string, std::vector<RenderComp*>> mTemplateComps;
    std::map<std::string, std::vector<std::string>> mTemplateSources;
    std::map<std::string, std::vector<RenderAVLayer*>> mCameraLayers;
    RenderLayer* mCameraLayer = nullptr;
    RenderLayer* mTemplateLayer = nullptr;
    Semaphore mChangeLock;
    bool mRemoveRequested = false;
    Color mKeyColor;
    float mSimilarity = 70.0f;
    float mSmoothness = 50.0f;
    float mSpillReduce = 50.0f;
    bool mChromaKeyEnabled = false;
    std::function<void()> mTemplateAddedCallback;
};

}  // namespace Core
}  // namespace Quorvane
