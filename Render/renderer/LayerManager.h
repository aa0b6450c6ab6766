// The ordered, grouped layer list of a composition. List order is drawing
// order (first layer lowest); the list is split into six consecutive groups so
// that overlays added at run time stay above or below the template's layers.
#pragma once

#include <list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

class RenderLayer;

enum LayerGroupType : int {
    kLayerGroupNone = 0,            // adding to it does nothing
    kLayerGroupBottom = 1,
    kLayerGroupCameraTemplate = 2,
    kLayerGroupContent = 3,         // the template's own layers
    kLayerGroupFilter = 4,
    kLayerGroupSticker = 5,
    kLayerGroupWatermark = 6,
};

class VE_EXPORT LayerManager {
public:
    LayerManager();
    LayerManager(const LayerManager&) = delete;
    LayerManager& operator=(const LayerManager&) = delete;

    // Called after a layer entered or left the list; empty here.
    virtual void layerAdded(RenderLayer* layer);
    virtual void layerRemoved(RenderLayer* layer);
    // Deletes every layer still in the list.
    virtual ~LayerManager();

    // Takes the layer out of its parent composition's list, then puts it at the
    // start or end of the group.
    void addLayer(RenderLayer* layer, bool atStart, LayerGroupType group);
    // At group start + index, or appended to the group when the index is past it.
    void insertLayerAt(RenderLayer* layer, unsigned long index, LayerGroupType group);
    // Directly under / over the reference, in the reference's group.
    void insetLayerBelow(RenderLayer* layer, RenderLayer* reference);
    void insetLayerAbove(RenderLayer* layer, RenderLayer* reference);
    // Unlinks the layer (not deleted); false when it is not in the list.
    bool removeLayer(RenderLayer* layer);
    // Exchanges two positions; group ends stay.
    void swapLayer(RenderLayer* a, RenderLayer* b);

    RenderLayer* layer(const std::string& id) const;
    // The layer drawn directly over / under the layer with this id.
    RenderLayer* nextLayer(const std::string& id) const;
    RenderLayer* lastLayer(const std::string& id) const;
    LayerGroupType layerGroup(const std::string& id) const;
    VE_EXPORT std::vector<RenderLayer*> layers() const;
    size_t numLayers() const { return mLayers.size(); }

    // {start, end} of a group (end exclusive).
    std::vector<int> groupRange(LayerGroupType group);
    // Adds delta to the end of the group and of every higher group.
    void updateGroupIndex(LayerGroupType group, int delta);
    // Unlink without notification or deletion.
    void clearGroup(LayerGroupType group);
    void clearLayer();
    void resetGroup();
    // Unbinds the source of every AV layer.
    void clearLayerSource();

protected:
    std::list<RenderLayer*> mLayers;
    std::map<LayerGroupType, int> mGroupIndex;

private:
    // Walks from the nearer end of the list.
    std::list<RenderLayer*>::iterator iteratorAt(size_t index);
    // The entries of mLayers, for a membership test without a walk.
    std::unordered_multiset<RenderLayer*> mMembers;
    // Group of a list position; kLayerGroupNone when outside every range.
    LayerGroupType groupOfIndex(size_t index) const;
};

}  // namespace Core
}  // namespace Quorvane
