// The top of one render's scene, itself the main composition: owns the
// render's framebuffer stack and a copy of its render settings.
#pragma once

#include <map>
#include <string>

#include "project/RenderSettings.h"
#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;

class RenderManager : public RenderComp {
public:
    explicit RenderManager(const RenderSettings& settings);
    ~RenderManager() override;
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    GLFrameBufferManager* frameBufferManager() override { return mFrameBufferManager; }
    RenderManager* manager() override { return this; }

    RenderSettings& settings() { return mSettings; }
    const RenderSettings& settings() const { return mSettings; }

    // Compositions by name; the first composition of a name is kept. Not owned here.
    void addComp(RenderComp* comp);
    RenderComp* comp(const std::string& name) const;

    // Filters other than the texture's own in the composite pass (on by default).
    bool enableAdvanceResample() const { return mEnableAdvanceResample; }
    void setEnableAdvanceResample(bool enable) { mEnableAdvanceResample = enable; }

protected:
    RenderSettings mSettings;
    GLFrameBufferManager* mFrameBufferManager = nullptr;
    std::map<std::string, RenderComp*> mComps;
    bool mEnableAdvanceResample = true;
};

}  // namespace Core
}  // namespace Quorvane
