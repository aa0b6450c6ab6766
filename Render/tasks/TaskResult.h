// Result codes that tasks and their process wrappers report.
#pragma once

namespace Quorvane {
namespace Core {

enum TaskResult : int {
    kTaskSuccess = 0,
    // No code of its own (also the render task's code before any result).
    kTaskFailed = -1,
    // The image or cut process failed.
    kTaskProcessFailed = 1,
    kTaskInvalidTemplate = 20001,
    kTaskMuxFailed = 20002,
    kTaskForkFailed = 20040,
    // The template script outlived its time limit and the render was ended.
    kTaskScriptTimeLimit = 20050,
};

}  // namespace Core
}  // namespace Quorvane
