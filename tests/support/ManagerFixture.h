// A render manager over an in-memory project that it owns, for tests that need
// a scene root without a template. With no size and frame rate (the default)
// the manager is not loaded and registers nothing, so compositions and
// sources made under it stay owned by whoever made them; with a size and a
// frame rate it registers and owns them like the manager of a render.
#pragma once

#include "project/Config.h"
#include "project/RenderSettings.h"
#include "renderer/RenderManager.h"

namespace qvtest {

class TestProject {
protected:
    TestProject(int width, int height, float fps, unsigned long frames, int resolutionRatio,
                bool sourceCache)
        : mProject(width, height, fps, frames, "test-main", Quorvane::Core::kNormalTemplate) {
        mProject.getSettings()->setResolutionRatio(resolutionRatio);
        mProject.getSettings()->enableSourceCache(sourceCache);
    }
    Quorvane::Core::Config mProject;
};

class TestManager : private TestProject, public Quorvane::Core::RenderManager {
public:
    // sourceCache: a loaded manager decodes file footage through its source cache.
    explicit TestManager(int resolutionRatio = 100, int width = 0, int height = 0, float fps = 0.0f,
                         unsigned long frames = 0, bool sourceCache = false)
        : TestProject(width, height, fps, frames, resolutionRatio, sourceCache),
          Quorvane::Core::RenderManager(&mProject, false, 0, -1) {
        if (sourceCache) createSourceManager();
    }

    Quorvane::Core::Config& project() { return mProject; }
};

}  // namespace qvtest
