#include "tasks/RenderBaseTask.h"

#include "foundation/Unique.h"

namespace Quorvane {
namespace Core {

RenderBaseTask::~RenderBaseTask() = default;

void RenderBaseTask::setRenderDelegate(RenderDelegate* delegate) {
    mDelegate = delegate;
}

std::string RenderBaseTask::addFilter(const std::string& folder) {
    std::string id = Unique::GenerateID();
    mFilters.emplace_back(folder, id);
    return id;
}

void RenderBaseTask::removeFilter(const std::string& id) {
    for (auto it = mFilters.begin(); it != mFilters.end(); ++it) {
        if (it->second == id) {
            mFilters.erase(it);
            return;
        }
    }
}

void RenderBaseTask::removeAllFilter() {
    mFilters.clear();
}

std::string RenderBaseTask::addWatermark(Watermark watermark) {
    std::string id = Unique::GenerateID();
    mWatermarks.emplace_back(std::move(watermark), id);
    return id;
}

void RenderBaseTask::removeWatermark(const std::string& id) {
    for (auto it = mWatermarks.begin(); it != mWatermarks.end(); ++it) {
        if (it->second == id) {
            mWatermarks.erase(it);
            return;
        }
    }
}

bool RenderBaseTask::reportFinish(bool result, bool cancelled, int error) {
    if (!mDelegate) return result;
    mDelegate->renderUpdate(1.0f);
    if (cancelled) {
        mDelegate->renderCancelled();
        return false;
    }
    mDelegate->renderInfo();
    mDelegate->renderError(error);
    mDelegate->renderEnd(result);
    return result;
}

void RenderBaseTask::removeAllWatermark() {
    mWatermarks.clear();
}

}  // namespace Core
}  // namespace Quorvane
