// The top of one render's scene: owns the render's framebuffer stack and a
// copy of its render settings.
#pragma once

#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;

class RenderManager : public RenderLayer {
public:
    explicit RenderManager(const RenderSettings& settings);
    ~RenderManager() override;
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    GLFrameBufferManager* frameBufferManager() override { return mFrameBufferManager; }
    RenderManager* manager() override { return this; }

    RenderSettings& settings() { return mSettings; }
    const RenderSettings& settings() const { return mSettings; }

protected:
    RenderSettings mSettings;
    GLFrameBufferManager* mFrameBufferManager = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
