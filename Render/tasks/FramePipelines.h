// Draws the frames of one render on several drawing pipelines at once. A
// pipeline is a GL context with a complete scene of its own on a thread of
// its own; the calling thread's scene is the first pipeline. Each pipeline
// takes a frame to draw, seeks its scene to it, draws it, reads it back into a
// buffer and hands it over; frames leave in frame order, whatever pipeline
// drew them. Shared: every pipeline takes the lowest frame nobody took yet.
// Interleaved: after frame 0, pipeline k of P draws the frames f with
// f mod P = k (a pipeline that cannot come up turns the render shared). A
// pipeline takes a frame only while it lies within `window` frames of the
// next one to leave, so at most `window` read-back buffers are in flight.
// With worker processes (PipelineWorkers), the pipelines added after the
// first frame are workers, each waited for by a thread of its own. Pipelines
// on threads of one process take turns in the GL driver: llvmpipe is not safe
// with contexts of one display drawing on several threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

struct GLContext;
class BusyClock;
class PipelineWorkers;
class RepeatedFrame;
class RenderContext;

// What the first frames of a render, drawn by one pipeline alone, cost: the
// engine chooses from it how many pipelines to add.
class AloneFrames {
public:
    // Frames drawn alone before the choice: the first one, slow with its
    // shaders, and three that time it.
    static constexpr int kBeforeChoice = 4;

    // Frame `frame` (the first is 0) left after `ms` of drawing and reading
    // back; `drawn` is false for a frame that went to the writer without
    // drawing (straight) or was the picture of the one before.
    void handedOn(long long frame, double ms, bool drawn);
    // Milliseconds a frame took to draw and read back, over the frames
    // after the first (0 before there are any).
    double frameMs() const { return mFrames > 0 ? mMs / mFrames : 0.0; }
    // The process's CPU milliseconds a frame over the same frames (the
    // writer's threads included), and its CPU seconds (ProcessResources::
    // cpuSeconds) when the first frame had left.
    double frameCpuMs() const { return mFrames > 0 ? (mCpuEnd - mCpuStart) * 1000.0 / mFrames : 0.0; }
    double firstFrameCpuSeconds() const { return mCpuStart; }
    // Of frameCpuMs, the milliseconds its video decoding threads used: work
    // every added pipeline repeats, as each decodes every picture.
    double frameDecodeCpuMs() const { return mFrames > 0 ? (mDecodeEnd - mDecodeStart) * 1000.0 / mFrames : 0.0; }
    // Frames after the first measured, and how many of them were drawn.
    int frames() const { return mFrames; }
    int framesDrawn() const { return mDrawn; }

private:
    double mMs = 0.0;
    int mFrames = 0;
    int mDrawn = 0;
    double mCpuStart = 0.0;
    double mCpuEnd = 0.0;
    double mDecodeStart = 0.0;  // decoding threads' CPU seconds
    double mDecodeEnd = 0.0;
};

class FramePipelines {
public:
    // On a pipeline's thread, with its GL context current: its own scene at
    // frame 0, or null when it cannot be built (the pipeline then stays out).
    using BuildScene = std::function<RenderContext*(GLContext* context)>;
    // Releases a scene made by BuildScene, on the same thread.
    using ReleaseScene = std::function<void(RenderContext* scene)>;
    // The buffer frame `frame` is read into (width x height x 4 bytes); may
    // wait for one. Null stops the render.
    using Acquire = std::function<unsigned char*(long long frame)>;
    // One frame, in frame order, one call at a time (from any pipeline's thread).
    using Deliver = std::function<void(long long frame, unsigned char* rows)>;
    // Called once on the calling thread after the first frame has
    // left: the number of pipelines to add now.
    using MoreAfterFirst = std::function<int()>;

    // Frames in flight per pipeline: the one it draws and one waiting for the writer.
    static constexpr int kFramesInFlightPerPipeline = 2;

    FramePipelines(int width, int height, long long frames, int window, GLDevice device);
    ~FramePipelines();
    FramePipelines(const FramePipelines&) = delete;
    FramePipelines& operator=(const FramePipelines&) = delete;

    // Draws every frame (until `cancelled` or a null buffer) with `scene` on
    // the calling thread and the pipelines that MoreAfterFirst asks for.
    // Returns when every pipeline has stopped; true when every frame left.
    bool run(RenderContext* scene, const std::atomic<bool>& cancelled, bool interleaved, MoreAfterFirst more,
             BuildScene build, ReleaseScene release, Acquire acquire, Deliver deliver);
    // Stops the render: no pipeline claims another frame (a null buffer
    // after this logs nothing more).
    void stop();

    // The frames before `frame` have left already (drawn by the caller's own
    // loop): the pipelines start at it, all at once, without frames alone.
    void setFirstFrame(long long frame) { mFirst = frame > 0 ? frame : 0; }

    // The added pipelines are these workers (kept by the caller); BuildScene
    // and ReleaseScene are not called then.
    void setWorkers(PipelineWorkers* workers) { mWorkers = workers; }

    // Pipelines that may be added to one when each added one costs
    // `setUpSeconds` of CPU to set up (scene and first frame) and
    // `repeatedSeconds` a frame for work it does again for every frame (the
    // video pictures it decodes), and one pipeline spends the set-up plus
    // `frameCpuSeconds` on each of the other frames: as many as cost at most
    // `share` of that one's CPU (0 without measures).
    static int addedWithinCpuShare(double setUpSeconds, double frameCpuSeconds, long long frames, double share,
                                   double repeatedSeconds = 0.0);

    // Draws `frame` of `scene` on the current GL context and reads it into
    // `rows` (width x height x 4 bytes).
    static void drawFrame(RenderContext* scene, long long frame, int width, int height, unsigned char* rows);
    // Draws the current frame of `scene` (then glFinish), unless `mayGoStraight`
    // and the frame is one video picture that needs no drawing; true then.
    static bool drawCurrent(RenderContext* scene, bool mayGoStraight);
    // Reads the frame drawCurrent made into `rows`: the straight picture
    // (true), or what was drawn (drawn now when the straight picture is gone).
    static bool readCurrent(RenderContext* scene, bool straight, int width, int height, unsigned char* rows);

    // Each pipeline's drawing, and its reading back, also marked on these
    // clocks (either may be null); set before run().
    void setClocks(BusyClock* drawing, BusyClock* reading) {
        mDrawClock = drawing;
        mReadClock = reading;
    }

    // A frame a pipeline's scene shows as the one it handed on just before
    // is that frame's picture again, not drawn (RepeatedFrame).
    void setRepeatUnchangedFrames(bool on) { mRepeat = on; }
    // Frames handed on that way by the pipelines of this process.
    long long framesRepeated() const { return mFramesRepeated.load(); }

    // Pipelines that drew at least one frame, the calling thread's included.
    int pipelinesUsed() const { return mPipelinesUsed.load(); }
    // Frames this process's pipelines made without drawing.
    long long framesNotDrawn() const { return mFramesNotDrawn.load(); }
    // Milliseconds spent drawing (draw calls and glFinish), summed over all pipelines.
    double drawMs() const;
    // Milliseconds spent reading back, summed over all pipelines.
    double readMs() const;

private:
    // Next frame for pipeline `pipeline`, or -1 when none is left or the
    // render stops.
    long long claim(int pipeline, const std::atomic<bool>& cancelled);
    // Under mMutex: the frame the pipeline would take next (mFrames: none).
    long long candidate(int pipeline);
    // A pipeline that could not come up: the others share its frames.
    void resign();
    void handOver(long long frame, unsigned char* rows);
    // The buffer frame `frame` goes into; null stops the render.
    unsigned char* acquire(long long frame);
    static void readFrame(RenderContext* scene, int width, int height, unsigned char* rows);
    // Draws claimed frames with `scene` until none is left, or `limit` of
    // them when it is not negative.
    void drawFrames(int pipeline, RenderContext* scene, const std::atomic<bool>& cancelled, long long limit);
    void pipelineThread(int pipeline, const std::atomic<bool>& cancelled);
    // Pipeline `pipeline` drawn by worker pipeline - 1.
    void workerThread(int pipeline, const std::atomic<bool>& cancelled);
    // A claimed frame a pipeline could not draw goes back to the others.
    void unclaim(long long frame);
    // Held while a pipeline uses the GL driver, once pipelines draw on
    // threads of this process; free otherwise.
    std::unique_lock<std::mutex> driverTurn();

    const int mWidth;
    const int mHeight;
    const long long mFrames;
    const long long mWindow;
    const GLDevice mDevice;
    BuildScene mBuild;
    ReleaseScene mRelease;
    Acquire mAcquire;
    Deliver mDeliver;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<char> mClaimed;    // per frame
    long long mLowestFree = 0;     // no frame below it is free
    bool mShared = true;
    int mInterleave = 1;           // pipelines of the interleaved order
    std::vector<long long> mNextOwned;  // interleaved: per pipeline, its next frame
    long long mNextOut = 0;
    bool mStopped = false;
    std::map<long long, unsigned char*> mWaiting;  // drawn, not yet handed over
    std::mutex mDeliverMutex;
    RenderContext* mFirstScene = nullptr;
    PipelineWorkers* mWorkers = nullptr;
    bool mThreads = false;        // set before any pipeline thread starts
    std::atomic<int> mPipelinesUsed{0};
    std::atomic<long long> mFramesNotDrawn{0};
    bool mRepeat = false;
    std::unique_ptr<RepeatedFrame> mFirstRepeat;  // the first pipeline's
    std::atomic<long long> mFramesRepeated{0};
    long long mFirst = 0;
    double mDrawMs = 0.0;  // under mMutex
    double mReadMs = 0.0;  // under mMutex
    BusyClock* mDrawClock = nullptr;
    BusyClock* mReadClock = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
