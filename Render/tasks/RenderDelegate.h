// Observer of a task: every call has an empty default body, so a delegate
// overrides only what it needs.
#pragma once

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT RenderDelegate {
public:
    virtual ~RenderDelegate();

    // The task has begun (a template render sends it before preparing).
    virtual void renderStarted() {}
    // Progress in 0..1.
    virtual void renderUpdate(float /*progress*/) {}
    // The task has finished; true when the output was produced.
    virtual void renderEnd(bool /*success*/) {}
    // The task stopped because it was cancelled.
    virtual void renderCancelled() {}
    // The task's timings can be read from the task.
    virtual void renderInfo() {}
    // The task's final result code (see TaskResult.h).
    virtual void renderError(int /*code*/) {}
};

}  // namespace Core
}  // namespace Quorvane
