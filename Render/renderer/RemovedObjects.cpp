/*
 * Finds and deletes scene objects whose removal was put off; the lists own what they hold.
 */
#include "renderer/RemovedObjects.h"

#include "renderer/AVSource.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

bool RemovedObjects::holds(const void* object) const {
    if (!object) return false;
    // The cast to RenderPass comes before the one to void, because a base class part may lie at
    // another address than the whole object.
    for (RenderLayer* layer : layers)
        if (static_cast<const void*>(static_cast<RenderPass*>(layer)) == object) return true;
    for (RenderComp* comp : comps)
        if (static_cast<const void*>(static_cast<RenderPass*>(comp)) == object) return true;
    for (AVSource* source : sources)
        if (static_cast<const void*>(source) == object) return true;
    return false;
}

void RemovedObjects::freeAll() {
    std::vector<RenderLayer*> deadLayers;
    // The list is emptied before the deletes, so a destructor that gets back here finds no
    // half-deleted layer.
    deadLayers.swap(layers);
    for (RenderLayer* layer : deadLayers) delete layer;
    std::vector<RenderComp*> deadComps;
    deadComps.swap(comps);
    for (RenderComp* comp : deadComps) delete comp;
    std::vector<AVSource*> deadSources;
    deadSources.swap(sources);
    for (AVSource* source : deadSources) delete source;
}

}  // namespace Core
}  // namespace Quorvane
