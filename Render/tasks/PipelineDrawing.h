// The frame loop of a render on several drawing pipelines: the first is the
// task's own scene on the calling thread; each other one is a copy of the
// task that builds the scene again from the project as it stood before the
// first scene was built, on a GL context of its own (a thread of this
// process or a worker process). Also whether a render may draw on several
// pipelines at all, and whether its frames may repeat the one before. It
// works on the task that holds it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tasks/PipelineWorkers.h"

namespace Quorvane {
namespace Core {

class AloneFrames;
class Config;
class FramePipelines;
class GLContext;
class RenderTask;
class VideoEncodeThread;

class PipelineDrawing {
public:
    explicit PipelineDrawing(RenderTask& task);
    ~PipelineDrawing();
    PipelineDrawing(const PipelineDrawing&) = delete;
    PipelineDrawing& operator=(const PipelineDrawing&) = delete;

    // Keeps the project as it stands, before the scene is built, for the
    // pipeline copies.
    void keepProject(const Config& config);
    // Forks the processes of the pipelines after the first when this render
    // may draw on several and this process has no GL context yet.
    void startWorkers();
    // Why this render is drawn by one pipeline, or empty. Before the scene
    // is built, only what the project says is looked at.
    std::string pipelineObstacle();
    // Whether frames of this render may repeat the one before: the setting,
    // and no script, sticker, camera template or filter that could change
    // the scene in ways its layers do not tell.
    bool mayRepeatFrames();
    // The frame loop on several pipelines, with the one-pipeline loop's
    // hand-off of every frame (snapshot, video buffer, writer, progress);
    // false when frames are missing without a cancel. Adds the wall time
    // during which any pipeline drew, and during which frames were read back
    // or encoded, to drawMs and encodeMs.
    // The frames before `first` have left already.
    bool drawWithPipelines(int planned, long long first, bool nvWriter, bool snapshots, bool& result,
                           double& drawMs, double& encodeMs);
    // Pipelines to add to the first (PipelineChoice::toAdd) for this scene.
    int pipelinesToAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder, size_t frameBytes,
                       int window, long long frames);

private:
    // A copy of the task with its scene built on `context` (current on the
    // calling thread), or null when it cannot be built.
    std::unique_ptr<RenderTask> pipelineCopy(GLContext* context);
    // A worker process's life: builds its copy of the scene when asked, then
    // draws the frames it is given.
    void serveAsPipelineWorker(PipelineWorkers::Worker& worker);
    // The encoder the pipelines hand their frames to, or null when the
    // caller's buffer takes them straight.
    std::unique_ptr<VideoEncodeThread> pipelineEncoder(bool nvWriter, size_t frameBytes, int window);
    // Takes the pipelines' counts, ends the workers and the encoder, logs
    // the time drawing and encoding summed over pipelines and threads.
    void endPipelines(const FramePipelines& pipelines, VideoEncodeThread* encoder, double handOverMs);

    RenderTask& mTask;
    // The project as it stood before the scene was built, for pipeline copies.
    std::unique_ptr<Config> mProject;
};

}  // namespace Core
}  // namespace Quorvane
