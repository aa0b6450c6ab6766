/*
 * Keeps layers in one list that is divided into consecutive groups. mGroupIndex stores the end
 * position of each group, and a group starts where the one before it ends. Inserting or removing a
 * layer therefore has to update the list, the member set and the ends together. The destructor
 * deletes the layers still held, while removed or cleared ones are left to the caller.
 */
#include "renderer/LayerManager.h"

#include <algorithm>
#include <iterator>

#include "log/corelog.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// The group values between these two must be consecutive, as groupRange finds the preceding group
// by subtracting 1.
constexpr int kFirstGroup = kLayerGroupBottom;
constexpr int kLastGroup = kLayerGroupWatermark;

bool knownGroup(LayerGroupType group) {
    if (group >= kFirstGroup && group <= kLastGroup) return true;
    VELogError("Unknown layer group %d", static_cast<int>(group));
    return false;
}

}  // namespace

LayerManager::LayerManager() { resetGroup(); }

// The list is swapped out first, so a layer that calls removeLayer while being deleted is no
// longer a member and cannot disturb the loop.
LayerManager::~LayerManager() {
    std::list<RenderLayer*> layers;
    layers.swap(mLayers);
    mMembers.clear();
    for (RenderLayer* l : layers) delete l;
}

// Called when the layer is in the list but the group ends have not yet moved.
void LayerManager::layerAdded(RenderLayer*) {}

void LayerManager::layerRemoved(RenderLayer*) {}

// Walks from the nearer end, as a list has no direct access: of 10 layers, index 8 is reached by 2
// steps back from the end. An index past the last layer gives end().
std::list<RenderLayer*>::iterator LayerManager::iteratorAt(size_t index) {
    const size_t size = mLayers.size();
    if (index >= size) return mLayers.end();
    if (index > size / 2) return std::prev(mLayers.end(), static_cast<long>(size - index));
    return std::next(mLayers.begin(), static_cast<long>(index));
}

void LayerManager::addLayer(RenderLayer* layer, bool atStart, LayerGroupType group) {
    if (!layer || group == kLayerGroupNone) return;
    if (!knownGroup(group)) return;
    // Must come before groupRange: if the owner is this same list, the removal shifts the ends.
    if (RenderComp* owner = layer->parentComp()) owner->removeLayer(layer);
    const std::vector<int> range = groupRange(group);
    const int position = atStart ? range[0] : range[1];
    mLayers.insert(iteratorAt(static_cast<size_t>(position)), layer);
    mMembers.insert(layer);
    layerAdded(layer);
    updateGroupIndex(group, 1);
}

// The index counts within the group, and one past its end appends: for the range 3 to 5, index 1
// gives position 4 and index 9 gives position 5. Unlike addLayer, this does not detach the layer
// from an owner.
void LayerManager::insertLayerAt(RenderLayer* layer, unsigned long index, LayerGroupType group) {
    if (!layer || group == kLayerGroupNone) return;
    if (!knownGroup(group)) return;
    const std::vector<int> range = groupRange(group);
    const unsigned long size = static_cast<unsigned long>(range[1] - range[0]);
    const size_t position = index < size ? static_cast<size_t>(range[0]) + index
                                         : static_cast<size_t>(range[1]);
    mLayers.insert(iteratorAt(position), layer);
    mMembers.insert(layer);
    layerAdded(layer);
    updateGroupIndex(group, 1);
}

void LayerManager::insetLayerBelow(RenderLayer* layer, RenderLayer* reference) {
    auto it = std::find(mLayers.begin(), mLayers.end(), reference);
    if (!reference || it == mLayers.end()) return;
    const size_t i = static_cast<size_t>(std::distance(mLayers.begin(), it));
    const LayerGroupType g = groupOfIndex(i);
    if (g == kLayerGroupNone) return;
    // The new layer takes the reference's position and pushes it up by one: a reference at 4 in a
    // group starting at 3 gives index 1.
    insertLayerAt(layer, i - static_cast<size_t>(groupRange(g)[0]), g);
}

void LayerManager::insetLayerAbove(RenderLayer* layer, RenderLayer* reference) {
    auto it = std::find(mLayers.begin(), mLayers.end(), reference);
    if (!reference || it == mLayers.end()) return;
    const size_t i = static_cast<size_t>(std::distance(mLayers.begin(), it));
    const LayerGroupType g = groupOfIndex(i);
    if (g == kLayerGroupNone) return;
    // Above the group's last layer, the index equals the group's size, so the layer is appended
    // and stays in that group.
    insertLayerAt(layer, i - static_cast<size_t>(groupRange(g)[0]) + 1, g);
}

bool LayerManager::removeLayer(RenderLayer* layer) {
    if (mMembers.find(layer) == mMembers.end()) return false;
    auto it = std::find(mLayers.begin(), mLayers.end(), layer);
    if (it == mLayers.end()) return false;
    // Looked up before the erase, while positions and group ends still agree.
    const LayerGroupType g = groupOfIndex(static_cast<size_t>(std::distance(mLayers.begin(), it)));
    if (g == kLayerGroupNone) return false;
    mLayers.erase(it);
    mMembers.erase(mMembers.find(layer));
    layerRemoved(layer);
    updateGroupIndex(g, -1);
    return true;
}

// Only the two pointers change places, so the group ends stay valid; layers from different groups
// thereby exchange groups.
void LayerManager::swapLayer(RenderLayer* a, RenderLayer* b) {
    auto ia = std::find(mLayers.begin(), mLayers.end(), a);
    auto ib = std::find(mLayers.begin(), mLayers.end(), b);
    if (ia == mLayers.end() || ib == mLayers.end()) return;
    std::iter_swap(ia, ib);
}

RenderLayer* LayerManager::layer(const std::string& id) const {
    if (id.empty()) return nullptr;
    for (RenderLayer* l : mLayers)
        if (l->layerID() == id) return l;
    return nullptr;
}

RenderLayer* LayerManager::nextLayer(const std::string& id) const {
    if (id.empty()) return nullptr;
    for (auto it = mLayers.begin(); it != mLayers.end(); ++it) {
        if ((*it)->layerID() != id) continue;
        auto next = std::next(it);
        return next == mLayers.end() ? nullptr : *next;
    }
    return nullptr;
}

// Gives the layer just before the named one: in a, b, c the answer for b is a. It searches from
// the back, so of equal ids the last one counts, where nextLayer takes the first.
RenderLayer* LayerManager::lastLayer(const std::string& id) const {
    if (id.empty()) return nullptr;
    for (auto it = mLayers.rbegin(); it != mLayers.rend(); ++it) {
        if ((*it)->layerID() != id) continue;
        auto below = std::next(it);
        return below == mLayers.rend() ? nullptr : *below;
    }
    return nullptr;
}

LayerGroupType LayerManager::layerGroup(const std::string& id) const {
    size_t i = 0;
    for (RenderLayer* l : mLayers) {
        if (l->layerID() == id) return groupOfIndex(i);
        ++i;
    }
    return kLayerGroupNone;
}

std::vector<RenderLayer*> LayerManager::layers() const {
    return std::vector<RenderLayer*>(mLayers.begin(), mLayers.end());
}

// Returns start and one past the end: if the preceding group ends at 2 and this one at 5, the
// result is {2, 5}.
std::vector<int> LayerManager::groupRange(LayerGroupType group) {
    if (group == kLayerGroupNone) return {0, 0};
    const int end = mGroupIndex[group];  // enters a missing group with end 0
    if (group == kFirstGroup) return {0, end};
    auto it = mGroupIndex.find(static_cast<LayerGroupType>(group - 1));
    const int start = it == mGroupIndex.end() ? 0 : it->second;
    return {start, end};
}

// Later groups move along with the changed one: one layer added to the second group turns the ends
// 2, 5, 5 into 2, 6, 6.
void LayerManager::updateGroupIndex(LayerGroupType group, int delta) {
    for (auto& entry : mGroupIndex)
        if (entry.first >= group) entry.second += delta;
}

void LayerManager::clearGroup(LayerGroupType group) {
    if (group == kLayerGroupNone) return;
    const std::vector<int> range = groupRange(group);
    const int count = range[1] - range[0];
    if (count <= 0) return;
    auto first = iteratorAt(static_cast<size_t>(range[0]));
    auto last = iteratorAt(static_cast<size_t>(range[1]));
    // The member entries go first, because this loop reads the layers through list nodes that the
    // next call destroys.
    for (auto it = first; it != last; ++it) mMembers.erase(mMembers.find(*it));
    mLayers.erase(first, last);
    updateGroupIndex(group, -count);
}

void LayerManager::clearLayer() {
    mLayers.clear();
    mMembers.clear();
    resetGroup();
}

// Enters each group with end 0, so that updateGroupIndex also shifts groups that are still empty.
void LayerManager::resetGroup() {
    mGroupIndex.clear();
    for (int g = kFirstGroup; g <= kLastGroup; ++g) mGroupIndex[static_cast<LayerGroupType>(g)] = 0;
}

void LayerManager::clearLayerSource() {
    for (RenderLayer* l : mLayers)
        if (l->layerType() & kAVLayer)
            if (RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(l)) av->setAVSource(nullptr);
}

// Relies on the entries being visited in group order. An empty group has the same end as the one
// before and matches no index: with ends 2, 2, 5, index 3 falls in the third group.
LayerGroupType LayerManager::groupOfIndex(size_t index) const {
    int previousEnd = 0;
    for (const auto& entry : mGroupIndex) {
        if (static_cast<int>(index) >= previousEnd && static_cast<int>(index) < entry.second)
            return entry.first;
        previousEnd = entry.second;
    }
    return kLayerGroupNone;
}

}  // namespace Core
}  // namespace Quorvane
