#include "renderer/RenderManager.h"

#include "gl/GLFrameBufferManager.h"

namespace Quorvane {
namespace Core {

RenderManager::RenderManager(const RenderSettings& settings)
    : RenderLayer(nullptr, false, 0, 0),
      mSettings(settings),
      mFrameBufferManager(new GLFrameBufferManager()) {}

RenderManager::~RenderManager() {
    delete mFrameBufferManager;
    mFrameBufferManager = nullptr;
}

}  // namespace Core
}  // namespace Quorvane
