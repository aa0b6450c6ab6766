// Camera templates: a live camera picture laid into a small template shown as
// one layer of the camera-template group of the main composition, with
// optional chroma keying of the camera layers and a beauty adjustment layer.
// A new template is stored from any thread under the change lock and applied
// by the render thread before its next frame; every other operation runs on
// the render thread or between frames.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/Color.h"
#include "foundation/Semaphore.h"

namespace Quorvane {
namespace Core {

class BaseVideoSourceProvider;
class ChromaKeyEffect;
class Config;
class FaceTouch;
class RenderAVLayer;
class RenderComp;
class RenderContext;
class RenderLayer;

// Chroma-key state of one camera layer of the shown template.
struct LayerColorKeySetting {
    Color keyColor = Color(0.0f, 1.0f, 0.0f, 1.0f);
    float similarity = 70.0f;
    float smoothness = 50.0f;
    float spillReduce = 50.0f;
    ChromaKeyEffect* effect = nullptr;  // owned; in the layer's chain while keying is on
    RenderLayer* layer = nullptr;
};

class VE_EXPORT CameraTemplateManager {
public:
    explicit CameraTemplateManager(RenderContext* context);
    virtual ~CameraTemplateManager();
    CameraTemplateManager(const CameraTemplateManager&) = delete;
    CameraTemplateManager& operator=(const CameraTemplateManager&) = delete;

    // Registers the camera as the source "camera_source" (not owned); with
    // addLayer, also a full-frame live layer covering the main composition at
    // the start of the camera-template group.
    void setProvider(BaseVideoSourceProvider* provider, bool addLayer);
    // From any thread: a copy of a camera template (type bit 0x100) waits for
    // the next frame; anything else asks for the shown template's removal
    // (false). The callback runs once, on the render thread under the change
    // lock, after the template has been added: it must not call setTemplate.
    // Once the manager is closed, refused (false), the first with a WARNING.
    bool setTemplate(Config* config, std::function<void()> callback);
    // The render has ended (its GL context current): the layers and the
    // template it added leave the scene and later templates are refused.
    // Waits for a setTemplate running on another thread.
    void close();
    // Applies the pending template change; called before each frame.
    void checkTemplateChange();
    // Maps the main time onto the camera template's main composition by the
    // template's loop record; always true.
    bool setCurrentTime(RenderComp* comp, long long t);

    void enableChromaKey();
    void disableChromaKey();
    void setKeyColor(const Color& color);
    // Each clamped to [1, 1000].
    void setSimilarity(float value);
    void setSmoothness(float value);
    void setSpillReduce(float value);
    const Color& getKeyColor() const { return mKeyColor; }
    float getSimilarity() const { return mSimilarity; }
    float getSmoothness() const { return mSmoothness; }
    float getSpillReduce() const { return mSpillReduce; }
    // Pushes the stored parameters into the shown template's key effects.
    void updateParams();
    // The key effect of the shown template's camera layer at index, or null.
    ChromaKeyEffect* getChromaKeyEffect(int index);

    // The beauty adjustment layer is made once, at the end of the
    // camera-template group, under the draw lock; later only toggled.
    void enableBeauty();
    void disableBeauty();
    FaceTouch* getBeautyFilter() const { return mBeautyFilter; }

    // Main composition name of a template -> its layers that show the camera.
    std::map<std::string, std::vector<RenderAVLayer*>> cameraLayers() const { return mCameraLayers; }
    // Points every camera layer at another source; blurred copies made here
    // still show the registered camera.
    void replaceCameraSourceId(const std::string& key);
    // Lays a camera layer out in its composition by the template's fit type.
    void setCameraLayerFitType(RenderComp* comp, RenderAVLayer* layer);

    // Builds a template's compositions and sources and finds its camera layers.
    void loadCameraTemplate(Config* config);
    // The two halves of a template change, run under the change lock.
    void addTemplate();
    void removeTemplate();

private:
    // The shown template's camera layers (empty when none is shown).
    const std::vector<RenderAVLayer*>* currentCameraLayers() const;
    LayerColorKeySetting* settingOf(RenderLayer* layer) const;
    void unlinkFromMain(RenderLayer* layer);

    RenderContext* mContext = nullptr;  // not owned; null once closed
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
    std::map<std::string, LayerColorKeySetting*> mColorKeySettings;  // by layer id
    RenderLayer* mBeautyLayer = nullptr;
    FaceTouch* mBeautyFilter = nullptr;
    Color mKeyColor;
    float mSimilarity = 70.0f;
    float mSmoothness = 50.0f;
    float mSpillReduce = 50.0f;
    bool mChromaKeyEnabled = false;
    std::function<void()> mTemplateAddedCallback;
    std::atomic<bool> mRefusalLogged{false};
};

}  // namespace Core
}  // namespace Quorvane
