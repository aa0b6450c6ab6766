// One user replacement file of a project.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

struct VeReplaceableAssetInfo {
    std::string path;
    int loop = 0;          // 1 loop, other positive values no loop, <= 0 not given
    float volume = -1.0f;  // below 0: not given
};

}  // namespace Core
}  // namespace Quorvane
