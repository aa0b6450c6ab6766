#include "renderer/RenderManager.h"

#include "gl/GLFrameBufferManager.h"

namespace Quorvane {
namespace Core {

RenderManager::RenderManager(const RenderSettings& settings)
    : RenderComp(nullptr, std::string()),
      mSettings(settings),
      mFrameBufferManager(new GLFrameBufferManager()) {}

RenderManager::~RenderManager() {
    delete mFrameBufferManager;
    mFrameBufferManager = nullptr;
}

void RenderManager::addComp(RenderComp* comp) {
    if (comp) mComps.emplace(comp->name(), comp);
}

RenderComp* RenderManager::comp(const std::string& name) const {
    auto it = mComps.find(name);
    return it == mComps.end() ? nullptr : it->second;
}

}  // namespace Core
}  // namespace Quorvane
