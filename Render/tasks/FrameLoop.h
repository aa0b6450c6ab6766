// One start of a render after its preparation: the writers opened, the
// drawing pipelines planned, the one-pipeline frame loop (drawn, read back,
// handed to the encoder's thread and the writer), the scene released, the
// sound joined, the mux and the report of the end. It works on the task
// that runs it.
#pragma once

#include <cstddef>
#include <ctime>

#include "tasks/FramePipelines.h"

namespace Quorvane {
namespace Core {

class RenderTask;
class RepeatedFrame;
class VideoEncodeThread;

class FrameLoop {
public:
    explicit FrameLoop(RenderTask& task) : mTask(task) {}
    // Prepares the task and renders it; the render's result.
    bool run();

private:
    // What one start has learned so far, handed from step to step.
    struct Run {
        int width = 0;
        int height = 0;
        size_t frameBytes = 0;
        int fps = 0;
        double startMs = 0.0;
        clock_t startClock = 0;
        double drawMs = 0.0;
        double encodeMs = 0.0;
        bool result = false;
        bool audioStarted = false;
        bool snapshots = false;
        size_t offset = 0;
        bool drawFrames = true;
        bool audioFailed = false;
        // The writer could not open its encoder: nothing is drawn or joined.
        bool videoRefused = false;
        bool nvWriter = false;
        bool textureWriter = false;
        // The writer takes decoded pictures of the frame's size (decided
        // before the first frame).
        bool picturesTaken = false;
        bool framesMissing = false;
        // The engine's choice of pipelines: the loop draws this many frames
        // alone, measured, then chooses; the pipelines to go on with from there.
        long long aloneFrames = 0;
        int planned = 1;
        AloneFrames alone;
        int morePipelines = 0;
        // Shader builds that had failed in this process before the drawing.
        unsigned long shaderFaults = 0;
        bool shaderFailed = false;
        // The output's folder, held while the intermediates exist: a folder
        // renamed meanwhile still has them removed by a failing render.
        int outputFolder = -1;
    };

    // Opens the video writer and, with sound, the audio writer and its
    // thread; false when the output cannot hold what this render makes.
    bool openWriters();
    void closeOutputFolder();
    // Draws on several pipelines when the render plans more than one; for
    // the engine's choice, has the one-pipeline loop draw the first frames.
    void planPipelines();
    // After the loop handed on `frame` in `ms` (`drawn`: not straight or
    // repeated): counts it among the frames drawn alone and, after the last
    // of them, chooses the pipelines to add; true when the loop stops there
    // for them.
    bool chooseAfterAlone(VideoEncodeThread* encoder, long long frame, double ms, bool drawn);
    // The rest of the frames on the pipelines chosen.
    void continueOnPipelines();
    // The one-pipeline frame loop, up to the encoder's last frame.
    void drawFrameLoop();
    // One drawn frame to the snapshot, the video buffer and the writer.
    // Whether a straight frame was drawn after all (its picture gone).
    bool handOnFrame(VideoEncodeThread* encoder, RepeatedFrame& repeat, long long frame, bool repeated, bool straight);
    // Marks the run failed, with an ERROR, when a shader did not build while it drew.
    void noteShaderFault();
    void recordLoopTimes();
    void releaseScene();
    void joinAudio();
    // Closes the writer, joins video and sound, reports the end.
    bool muxAndReport();

    RenderTask& mTask;
    Run mRun;
};

}  // namespace Core
}  // namespace Quorvane
