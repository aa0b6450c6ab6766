// The first-generation replacement object of a render: owned by the render
// manager, it changes that manager's compositions, layers and sources.
#pragma once

namespace Quorvane {
namespace Core {

class RenderManager;

class ReplaceSourceManager {
public:
    explicit ReplaceSourceManager(RenderManager* manager);
    ~ReplaceSourceManager();
    ReplaceSourceManager(const ReplaceSourceManager&) = delete;
    ReplaceSourceManager& operator=(const ReplaceSourceManager&) = delete;

    RenderManager* manager() const { return mManager; }

private:
    RenderManager* mManager = nullptr;  // not owned
};

}  // namespace Core
}  // namespace Quorvane
