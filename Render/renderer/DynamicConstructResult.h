// One user file placed on a dynamic template's timeline: the segment copies
// that show it and, for each, the layer that shows its source slot.
#pragma once

#include <vector>

#include "project/VeReplaceableAssetInfo.h"

namespace Quorvane {
namespace Core {

class DynamicSegmentComp;
class RenderAVLayer;

struct DynamicConstructResult {
    VeReplaceableAssetInfo assetInfo;
    long long fileIndex = -1;  // its place in the caller's list
    std::vector<DynamicSegmentComp*> segments;
    std::vector<RenderAVLayer*> layers;  // an entry is null when the copy did not take the file
};

}  // namespace Core
}  // namespace Quorvane
