// The render child's task: builds the RenderTask described by the child's
// copy of the record, runs it, and turns every delegate call into a queue
// message for the parent.
#pragma once

#include "tasks/RenderDelegate.h"

class RenderProcessData;

namespace Quorvane {
namespace Core {
class RenderTask;
}  // namespace Core
}  // namespace Quorvane

class RenderProcessTask : public Quorvane::Core::RenderDelegate {
public:
    // Runs the whole render; takes ownership of the record.
    explicit RenderProcessTask(RenderProcessData* data);
    ~RenderProcessTask() override;
    RenderProcessTask(const RenderProcessTask&) = delete;
    RenderProcessTask& operator=(const RenderProcessTask&) = delete;

    // Passes the settings to the task and starts it.
    bool startRender();

    void renderStarted() override;
    void renderUpdate(float progress) override;
    void renderEnd(bool success) override;
    void renderCancelled() override;
    void renderInfo() override;
    void renderError(int code) override;

    RenderProcessData* processData() const { return mData; }

private:
    RenderProcessData* mData = nullptr;
    Quorvane::Core::RenderTask* mTask = nullptr;
};
