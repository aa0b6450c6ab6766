// Scene objects taken out of the scene whose deletion the caller defers
// (for example until no script can refer to them any more).
#pragma once

#include <vector>

namespace Quorvane {
namespace Core {

class AVSource;
class RenderComp;
class RenderLayer;

struct RemovedObjects {
    std::vector<RenderLayer*> layers;
    std::vector<RenderComp*> comps;
    std::vector<AVSource*> sources;

    RemovedObjects() = default;
    RemovedObjects(const RemovedObjects&) = delete;
    RemovedObjects& operator=(const RemovedObjects&) = delete;
    ~RemovedObjects() { freeAll(); }

    // Whether the object (as the pointer a box holds) is in the lists.
    bool holds(const void* object) const;
    // Layers first: they unbind from their sources.
    void freeAll();
};

}  // namespace Core
}  // namespace Quorvane
