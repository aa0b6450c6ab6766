// The root scene object of one render: the render manager plus template
// loading, the overlay managers (filters, stickers, camera templates) that act
// before every frame, the time of overlay compositions, the caller's
// replacement JSON and the read-back of the finished frame.
#pragma once

#include <string>
#include <vector>

#include "renderer/DynamicConstructResult.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

class CameraTemplateManager;
class DynamicComp;
class DynamicSegmentComp;
class DynamicSourceComp;
class FilterManager;
class StickerManager;

class RenderContext : public RenderManager {
public:
    // Loads the template; config is borrowed.
    RenderContext(Config* config, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    // Also keeps the GL context and runs the source cache when the project asks for it.
    RenderContext(Config* config, GLContext* glContext, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    ~RenderContext() override;

    using RenderManager::draw;
    const DynamicConstructResult* dynamicConstructResult(unsigned long index) override;
    // Lets the overlay managers apply queued changes, then draws the frame.
    void draw(GLTexture texture) override;
    // Routes the time of filter, sticker and camera-template main compositions.
    bool setCompTime(RenderComp* comp, long long time) override;
    void handleConfigReplaceJson(TextPainter drawText) override;

    void loadTemplate();
    void loadNormalTemplate();

    // Binds the finished frame for reading (glReadPixels) until endReadContent.
    void beginReadContent();
    void endReadContent();

    DynamicSegmentComp* entranceComp() const { return mEntranceComp; }
    DynamicSegmentComp* exitComp() const { return mExitComp; }
    FilterManager* filterManager() const { return mFilterManager; }
    StickerManager* stickerManager() const { return mStickerManager; }
    CameraTemplateManager* cameraTemplateManager() const { return mCameraTemplateManager; }

private:
    void construct(bool withSourceCache);
    GLRenderDestination* outputDestination();

    FilterManager* mFilterManager = nullptr;
    StickerManager* mStickerManager = nullptr;
    CameraTemplateManager* mCameraTemplateManager = nullptr;
    DynamicSegmentComp* mEntranceComp = nullptr;
    DynamicSegmentComp* mExitComp = nullptr;
    DynamicComp* mForegroundComp = nullptr;
    DynamicComp* mBackgroundComp = nullptr;
    std::vector<DynamicSourceComp*> mDynamicSourceComps;
    std::vector<DynamicSegmentComp*> mSegmentComps;
    std::vector<DynamicSegmentComp*> mUsedSegmentComps;
    std::vector<DynamicConstructResult> mConstructResults;
};

}  // namespace Core
}  // namespace Quorvane
