// One sub-asset of a dynamic template or of the main composition: the images
// to put into the text layers keyed for a user file.
#pragma once

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

struct SubAssetInfo {
    SubAssetInfo() = default;
    SubAssetInfo(const SubAssetInfo& other) = default;
    SubAssetInfo& operator=(const SubAssetInfo& other) = default;
    ~SubAssetInfo() = default;

    std::string mImgPath;             // user file; empty for the main composition
    std::string mKeyPrefix;           // first part of the target UI keys
    std::vector<std::string> mFiles;  // image files, in order
    int mIndex = 0;                   // which use of mImgPath
};

}  // namespace Core
}  // namespace Quorvane
