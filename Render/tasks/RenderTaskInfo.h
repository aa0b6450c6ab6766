// Timings of one render, filled by the render task.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

struct RenderTaskInfo {
    // Wall-clock seconds during which frames were drawn (on any pipeline), and
    // during which frames were read back, snapshotted, copied or encoded (on
    // any thread); neither exceeds totalTime.
    double renderTime = 0.0;
    double encodeTime = 0.0;
    double totalTime = 0.0;   // seconds from the end of preparation to the end of the frame loop
    float duration = 0.0f;    // length of the composition in seconds
    int failedReplacements = 0;  // the caller's replacement files that could not be used
    // Each of those as "slot '<slot>': <file>".
    std::vector<std::string> failedReplacementFiles;
    // Each failure of the template's script ("main.lua:3: ..."); the render
    // goes on with what the script did before it. Only the first ones are
    // kept; scriptErrorCount counts them all.
    std::vector<std::string> scriptErrors;
    size_t scriptErrorCount = 0;
    // Snapshot files asked for that could not be written (-1: no snapshots
    // were asked for).
    int failedSnapshots = -1;
};

}  // namespace Core
}  // namespace Quorvane
