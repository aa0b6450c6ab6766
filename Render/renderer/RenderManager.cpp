#include "renderer/RenderManager.h"

#include "gl/GLFrameBufferManager.h"
#include "renderer/AVSource.h"

namespace Quorvane {
namespace Core {

RenderManager::RenderManager(const RenderSettings& settings)
    : RenderComp(nullptr, std::string()),
      mSettings(settings),
      mFrameBufferManager(new GLFrameBufferManager()) {}

RenderManager::~RenderManager() {
    // Layers let go of their sources before the sources go.
    clearLayerSource();
    std::map<std::string, AVSource*> sources;
    sources.swap(mSources);
    for (auto& entry : sources) delete entry.second;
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

void RenderManager::addSource(AVSource* source) {
    if (source) mSources.emplace(source->key(), source);
}

AVSource* RenderManager::source(const std::string& key) const {
    auto it = mSources.find(key);
    return it == mSources.end() ? nullptr : it->second;
}

void RenderManager::removeSource(const std::string& key, bool free) {
    if (key.empty()) return;
    auto it = mSources.find(key);
    if (it == mSources.end()) return;
    AVSource* source = it->second;
    mSources.erase(it);
    if (free) delete source;
}

std::string RenderManager::duplicateSource(const std::string& key) {
    AVSource* original = source(key);
    if (!original) return std::string();
    AVSource* copy = new AVSource(*original);
    return copy->key();
}

}  // namespace Core
}  // namespace Quorvane
