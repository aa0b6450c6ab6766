// One sub-asset of a dynamic template or of the main composition: the images
// to put into the text layers keyed for a user file.
#pragma once

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

class RenderLayer;

struct SubAssetInfo {
    SubAssetInfo() = default;
    SubAssetInfo(const SubAssetInfo& other) = default;
    SubAssetInfo& operator=(const SubAssetInfo& other) = default;
    ~SubAssetInfo() = default;

    std::string mImgPath;             // user file; empty for the main composition
    std::string mKeyPrefix;           // first part of the target UI keys
    std::vector<std::string> mFiles;  // image files, in order
    int mIndex = 0;                   // which use of mImgPath
    int mEntry = 0;                   // its place in the caller's JSON, from 0

    // Where drawn texts go: the image slot taken while drawing (queue key and
    // slot name, empty for the main composition) and file i's target layer.
    bool mDrawn = false;
    std::string mSlotQueueKey;
    std::string mSlotName;
    std::vector<RenderLayer*> mTargets;
};

}  // namespace Core
}  // namespace Quorvane
