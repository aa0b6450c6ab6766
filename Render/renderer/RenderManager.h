// The top of one render's scene, itself the main composition: owns the
// render's framebuffer stack and a copy of its render settings.
#pragma once

#include <map>
#include <string>

#include "project/RenderSettings.h"
#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

class AVSource;
class GLFrameBufferManager;
struct GLContext;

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

    // Sources by key, owned; the first source of a key is kept (a source
    // registers itself from its constructor).
    void addSource(AVSource* source);
    AVSource* source(const std::string& key) const;
    // Erases the entry, deleting the source first when `free`.
    void removeSource(const std::string& key, bool free);
    std::map<std::string, AVSource*>& allSources() { return mSources; }
    // A copy of the source under a new key; "" for a key that is not registered.
    std::string duplicateSource(const std::string& key);

    // The GL context of the render, handed to video sources.
    GLContext* glContext() const { return mGLContext; }
    void setGLContext(GLContext* context) { mGLContext = context; }

    // Filters other than the texture's own in the composite pass (on by default).
    bool enableAdvanceResample() const { return mEnableAdvanceResample; }
    void setEnableAdvanceResample(bool enable) { mEnableAdvanceResample = enable; }

protected:
    RenderSettings mSettings;
    GLFrameBufferManager* mFrameBufferManager = nullptr;
    std::map<std::string, RenderComp*> mComps;
    std::map<std::string, AVSource*> mSources;
    GLContext* mGLContext = nullptr;
    bool mEnableAdvanceResample = true;
};

}  // namespace Core
}  // namespace Quorvane
