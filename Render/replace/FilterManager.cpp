#include "replace/FilterManager.h"

#include "renderer/RenderAVLayer.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

FilterManager::FilterManager(RenderContext* context) : mContext(context) {}

FilterManager::~FilterManager() { clearRemovedFilter(true); }

void FilterManager::removeFilterObjects(const std::string& id) {
    auto layer = mFilters.find(id);
    if (layer != mFilters.end()) {
        if (mContext) mContext->removeLayer(layer->second.first);
        delete layer->second.first;
        mFilters.erase(layer);
    }
    auto comps = mFilterComps.find(id);
    if (comps != mFilterComps.end()) {
        if (mContext)
            for (RenderComp* comp : comps->second) mContext->removeComp(comp->name(), true);
        mFilterComps.erase(comps);
    }
    auto sources = mFilterSources.find(id);
    if (sources != mFilterSources.end()) {
        if (mContext)
            for (const std::string& key : sources->second) mContext->removeSource(key, true);
        mFilterSources.erase(sources);
    }
}

void FilterManager::clearRemovedFilter(bool all) {
    if (!all) {
        while (!mRemovedFilters.empty()) {
            const std::string id = mRemovedFilters.front();
            mRemovedFilters.pop_front();
            removeFilterObjects(id);
        }
        return;
    }
    for (auto& entry : mFilters) {
        if (mContext) mContext->removeLayer(entry.second.first);
        delete entry.second.first;
    }
    mFilters.clear();
    for (auto& entry : mFilterComps)
        if (mContext)
            for (RenderComp* comp : entry.second) mContext->removeComp(comp->name(), true);
    mFilterComps.clear();
    for (auto& entry : mFilterSources)
        if (mContext)
            for (const std::string& key : entry.second) mContext->removeSource(key, true);
    mFilterSources.clear();
    mRemovedFilters.clear();
}

void FilterManager::setCurrentTime(RenderComp* comp, long long time) {
    if (!comp || !mContext) return;
    const unsigned long long d = comp->duration();
    // A filter of no length stays on its frame 0.
    const unsigned long long t = static_cast<unsigned long long>(time);
    const long long local = d == 0 ? 0 : static_cast<long long>(((t % d) + d) % d);
    mContext->RenderManager::setCompTime(comp, local);
}

}  // namespace Core
}  // namespace Quorvane
