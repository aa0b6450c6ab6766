/*
 * Draws one render's frames on several pipelines at once and delivers them in frame order. The
 * caller's scene is pipeline 0 on the calling thread; each added one is either a thread with its
 * own GL context and scene, or a thread that has a worker process draw. A pipeline claims a frame,
 * draws it, acquires a buffer, reads into it and hands it over, and whichever thread completes the
 * next run of frames delivers it. mMutex guards the claims, the waiting frames and the time sums.
 * A pipeline that drops out leaves its frames to the others; a missing buffer stops the run.
 */
#include "tasks/FramePipelines.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/BusyClock.h"
#include "foundation/ProcessResources.h"
#include "gl/GLContext.h"
#include "gl/GLFrameRead.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "replace/RenderContext.h"
#include "tasks/PipelineWorkers.h"
#include "tasks/RepeatedFrame.h"

namespace Quorvane {
namespace Core {

namespace {

// One turn in the GL driver for all threaded pipelines of the process.
std::mutex gDriverTurn;

// Steady clock, so only differences between two calls mean anything.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The window is at least 1: with 0, claim() could not let even the next frame to leave be drawn,
// and would wait forever.
FramePipelines::FramePipelines(int width, int height, long long frames, int window, GLDevice device)
    : mWidth(width), mHeight(height), mFrames(frames), mWindow(window > 0 ? window : 1), mDevice(device) {}

FramePipelines::~FramePipelines() = default;

// Summed over all pipelines, with their waits for a driver turn, so pipelines that overlap can add
// up to more than the time that passed.
double FramePipelines::drawMs() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDrawMs;
}

// How many pipelines may be added while their extra CPU time stays within `share` of what one
// pipeline costs. With 2 s of set-up, 0.1 s a frame, 101 frames and a share of 0.5, one pipeline
// costs 12 s, so 6 s may go on others: 3 at 2 s each. If each also repeats 0.01 s for every frame,
// one costs 3.01 s and only 1 fits.
int FramePipelines::addedWithinCpuShare(double setUpSeconds, double frameCpuSeconds, long long frames,
                                        double share, double repeatedSeconds) {
    if (setUpSeconds <= 0.0 || frameCpuSeconds <= 0.0 || frames <= 1) return 0;
    const double onePipeline = setUpSeconds + frameCpuSeconds * double(frames - 1);
    const double eachAdded = setUpSeconds + std::max(0.0, repeatedSeconds) * double(frames);
    return int(std::floor(share * onePipeline / eachAdded));
}

void AloneFrames::handedOn(long long frame, double ms, bool drawn) {
    // Frame 0 only sets the starting CPU readings: its time and whether it was drawn are not
    // counted, so after n frames the sums cover n - 1 of them, as do the CPU readings.
    if (frame == 0) {
        mCpuStart = ProcessResources::cpuSeconds();
        mDecodeStart = ProcessResources::namedThreadsCpuSeconds(ProcessResources::kDecodingThreadName);
        return;
    }
    mMs += ms;
    ++mFrames;
    if (drawn) ++mDrawn;
    mCpuEnd = ProcessResources::cpuSeconds();
    mDecodeEnd = ProcessResources::namedThreadsCpuSeconds(ProcessResources::kDecodingThreadName);
}

double FramePipelines::readMs() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mReadMs;
}

// Called with mMutex held. Gives the frame this pipeline would take next, or mFrames when it has
// none, without claiming it. Unshared, a pipeline steps through its own frames by mInterleave,
// which can jump past the end, hence the min.
long long FramePipelines::candidate(int pipeline) {
    while (mLowestFree < mFrames && mClaimed[size_t(mLowestFree)]) ++mLowestFree;
    if (mShared) return mLowestFree;
    long long& next = mNextOwned[size_t(pipeline)];
    while (next < mFrames && mClaimed[size_t(next)]) next += mInterleave;
    return std::min(next, mFrames);
}

// Waits for a frame this pipeline may draw and marks it under the same lock, so no two pipelines
// get the same one. Returns -1 when stopped, cancelled or out of frames.
long long FramePipelines::claim(int pipeline, const std::atomic<bool>& cancelled) {
    std::unique_lock<std::mutex> lock(mMutex);
    long long frame = mFrames;
    mChanged.wait(lock, [&]() {
        if (mStopped || cancelled.load()) return true;
        // Looked up anew at each wake-up, as a resign() or unclaim() meanwhile can change the
        // answer.
        frame = candidate(pipeline);
        // The first pipeline stays until every frame has left: a drawing
        // process that fails hands its frame back.
        if (frame >= mFrames) return pipeline != 0 || mNextOut >= mFrames;
        // Bounds the frames held in memory: with frame 10 next to leave and a window of 4, frames
        // 10 to 13 may be claimed and 14 waits.
        return frame < mNextOut + mWindow;
    });
    if (mStopped || cancelled.load() || frame >= mFrames) return -1;
    mClaimed[size_t(frame)] = 1;
    return frame;
}

// For a pipeline that drops out: from now on everyone takes the lowest free frame. Otherwise the
// frames it owned would stay undrawn and the others would wait at the window's end.
void FramePipelines::resign() {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mShared = true;
    }
    mChanged.notify_all();
}

// Lowers mLowestFree again, since candidate() only moves it forward. It wakes nobody and leaves
// mNextOwned as it is, so resign() has to follow for another pipeline to find the frame.
void FramePipelines::unclaim(long long frame) {
    std::lock_guard<std::mutex> guard(mMutex);
    mClaimed[size_t(frame)] = 0;
    mLowestFree = std::min(mLowestFree, frame);
}

void FramePipelines::stop() {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStopped = true;
    }
    mChanged.notify_all();
}

// Parks the frame, then delivers every consecutive one from mNextOut on. If 5 and 6 wait while 4
// is drawn, the thread that brings 4 delivers all three.
void FramePipelines::handOver(long long frame, unsigned char* rows) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mWaiting[frame] = rows;
    }
    // One thread hands frames over at a time, so they leave in order.
    std::lock_guard<std::mutex> delivering(mDeliverMutex);
    for (;;) {
        long long next = 0;
        unsigned char* ready = nullptr;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            auto found = mWaiting.find(mNextOut);
            if (found == mWaiting.end()) break;
            next = found->first;
            ready = found->second;
            mWaiting.erase(found);
        }
        // Called without mMutex, so others can claim and park frames meanwhile. mNextOut moves
        // only afterwards: a frame being delivered still counts in the window.
        mDeliver(next, ready);
        {
            std::lock_guard<std::mutex> guard(mMutex);
            ++mNextOut;
        }
        mChanged.notify_all();
    }
}

// A null buffer ends the whole run, as the claimed frame could not leave and all later ones would
// wait behind it. It is an ERROR only when the run was not already stopping.
unsigned char* FramePipelines::acquire(long long frame) {
    unsigned char* rows = mAcquire(frame);
    if (!rows) {
        bool stopped = false;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            stopped = mStopped;
        }
        if (!stopped) VELogError("Frame %lld has no buffer to be read into: the render stops", frame);
        stop();
    }
    return rows;
}

// An empty lock when no other pipeline thread uses GL here. Callers test it before unlock(), which
// throws on an empty lock.
std::unique_lock<std::mutex> FramePipelines::driverTurn() {
    if (!mThreads) return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(gDriverTurn);
}

void FramePipelines::readFrame(RenderContext* scene, int width, int height, unsigned char* rows) {
    scene->beginReadContent();
    GLReadRgba(width, height, rows);
    scene->endReadContent();
}

void FramePipelines::drawFrame(RenderContext* scene, long long frame, int width, int height, unsigned char* rows) {
    scene->setCurrentCompTime(frame);
    readCurrent(scene, drawCurrent(scene, true), width, height, rows);
}

// True when the frame goes straight: nothing was drawn in GL, and the result must be passed to
// readCurrent(), which then fetches the picture or draws after all.
bool FramePipelines::drawCurrent(RenderContext* scene, bool mayGoStraight) {
    if (mayGoStraight && scene->drawStraight()) return true;
    scene->draw(GLTexture(0, false));
    GLFinishDrawing();
    return false;
}

bool FramePipelines::readCurrent(RenderContext* scene, bool straight, int width, int height, unsigned char* rows) {
    if (straight && scene->readStraightFrame(rows)) return true;
    if (straight) scene->draw(GLTexture(0, false));
    readFrame(scene, width, height, rows);
    return false;
}

// Runs until claim() gives no frame, or for `limit` frames when that is not negative.
void FramePipelines::drawFrames(int pipeline, RenderContext* scene, const std::atomic<bool>& cancelled,
                                long long limit) {
    // The first pipeline keeps its picture from the frames it draws alone on.
    std::unique_ptr<RepeatedFrame> own;
    if (pipeline != 0 || !mFirstRepeat) own.reset(new RepeatedFrame(size_t(mWidth) * size_t(mHeight) * 4, mRepeat));
    RepeatedFrame& repeat = own ? *own : *mFirstRepeat;
    for (long long drawn = 0; limit < 0 || drawn < limit; ++drawn) {
        const long long frame = claim(pipeline, cancelled);
        if (frame < 0) break;
        const double t0 = nowMs();
        const bool repeated = repeat.repeats(scene, frame);
        bool straight = false;
        {
            auto turn = driverTurn();
            BusyClock::Span drawing(mDrawClock);
            scene->setCurrentCompTime(frame);
            if (!repeated) straight = drawCurrent(scene, true);
        }
        const double t1 = nowMs();
        // Waiting for a buffer may wait for another pipeline's frame: not in a turn.
        unsigned char* rows = acquire(frame);
        if (!rows) break;
        // The wait for a buffer, from t1 to t2, counts neither as drawing nor as reading.
        const double t2 = nowMs();
        if (repeated) {
            repeat.copyTo(rows);
        } else {
            auto turn = driverTurn();
            BusyClock::Span reading(mReadClock);
            // A straight frame whose picture is gone is drawn after all.
            if (readCurrent(scene, straight, mWidth, mHeight, rows)) ++mFramesNotDrawn;
        }
        // Comes before handOver(), after which the rows may already have been delivered.
        repeat.handedOn(scene, frame, rows, repeated);
        if (repeated) ++mFramesRepeated;
        const double t3 = nowMs();
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mDrawMs += t1 - t0;
            mReadMs += t3 - t2;
        }
        // Pipeline 0 is counted in run(); another counts once it has a first frame to hand over.
        if (drawn == 0 && scene != mFirstScene) ++mPipelinesUsed;
        handOver(frame, rows);
    }
}

// Pipeline k drives worker k - 1, as pipeline 0 has none. This thread makes no GL calls itself, it
// only copies the worker's pixels.
void FramePipelines::workerThread(int pipeline, const std::atomic<bool>& cancelled) {
    const int worker = pipeline - 1;
    if (!mWorkers->built(worker, mFrames, cancelled)) {
        if (!cancelled.load())
            VELogWarn("A drawing pipeline's process could not build its scene; the others draw its frames");
        mWorkers->end(worker);
        resign();
        return;
    }
    const size_t bytes = size_t(mWidth) * size_t(mHeight) * 4;
    for (long long drawn = 0;; ++drawn) {
        const long long frame = claim(pipeline, cancelled);
        if (frame < 0) break;
        const double t0 = nowMs();
        const unsigned char* pixels = nullptr;
        {
            BusyClock::Span drawing(mDrawClock);
            pixels = mWorkers->draw(worker, frame, cancelled);
        }
        if (!pixels) {
            if (!cancelled.load())
                VELogWarn("A drawing pipeline's process ended at frame %lld; the others draw its frames", frame);
            // The frame is freed before resign() wakes the others, so that they find it.
            unclaim(frame);
            resign();
            break;
        }
        const double t1 = nowMs();
        unsigned char* rows = acquire(frame);
        if (!rows) break;
        {
            BusyClock::Span reading(mReadClock);
            memcpy(rows, pixels, bytes);
        }
        const double t2 = nowMs();
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mDrawMs += t1 - t0;
            mReadMs += t2 - t1;
        }
        if (drawn == 0) ++mPipelinesUsed;
        handOver(frame, rows);
    }
    mWorkers->end(worker);
}

void FramePipelines::pipelineThread(int pipeline, const std::atomic<bool>& cancelled) {
    if (mWorkers) {
        workerThread(pipeline, cancelled);
        return;
    }
    Driver::SetDriverDevice(mDevice);
    auto turn = driverTurn();
    GLContext* context = GLContextGet(mWidth, mHeight, nullptr);
    if (!context || !GLContextMakeCurrent(context)) {
        VELogWarn("A drawing pipeline could not bring up its GL context; the others draw its frames");
        if (context) GLContextDoneUse(context);
        if (turn) turn.unlock();
        resign();
        return;
    }
    RenderContext* scene = mBuild(context);
    GLFinishDrawing();
    // Let go before drawFrames(), which takes a turn for each frame: the mutex is not recursive
    // and would deadlock.
    if (turn) turn.unlock();
    if (scene) {
        drawFrames(pipeline, scene, cancelled, -1);
        turn = driverTurn();
        mRelease(scene);
    } else {
        VELogWarn("A drawing pipeline could not build its scene; the others draw its frames");
        resign();
        turn = driverTurn();
    }
    GLFinishDrawing();
    GLContextDoneUse(context);
}

// Blocks until all pipelines have ended. True only when every frame was delivered, so a cancel
// that leaves frames undone gives false.
bool FramePipelines::run(RenderContext* scene, const std::atomic<bool>& cancelled, bool interleaved,
                         MoreAfterFirst more, BuildScene build, ReleaseScene release, Acquire acquire,
                         Deliver deliver) {
    mBuild = std::move(build);
    mRelease = std::move(release);
    mAcquire = std::move(acquire);
    mDeliver = std::move(deliver);
    mFirstScene = scene;
    mPipelinesUsed = 1;
    mClaimed.assign(size_t(std::max(0LL, mFrames)), 0);
    // Frames before mFirst were handed on by the caller: they are marked claimed and delivery
    // starts after them.
    const long long first = std::min(mFirst, std::max(0LL, mFrames));
    std::fill(mClaimed.begin(), mClaimed.begin() + first, 1);
    mLowestFree = first;
    mNextOut = first;
    mFirstRepeat.reset(new RepeatedFrame(size_t(mWidth) * size_t(mHeight) * 4, mRepeat));

    // The first frame as soon as one pipeline can draw it; the others start after.
    if (first == 0) drawFrames(0, scene, cancelled, std::min<long long>(1, mFrames));
    // Asked only now, so that the choice can rest on the first frame drawn.
    int extra = more ? std::max(0, more()) : 0;
    if (mWorkers) extra = std::min(extra, mWorkers->count());
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mInterleave = extra + 1;
        mShared = !interleaved || extra == 0;
        mNextOwned.resize(size_t(mInterleave));
        // With 2 added, pipeline 1 takes 1, 4, 7, pipeline 2 takes 2, 5, 8, and pipeline 0 goes on
        // at 3, frame 0 being done. Frames already claimed are skipped by candidate().
        for (int k = 0; k < mInterleave; ++k) mNextOwned[size_t(k)] = k == 0 ? mInterleave : k;
    }
    // The workers build their scenes now, the CPUs shared among the pipelines.
    const int driverThreads = std::max(1, ProcessResources::usableCpus() / (extra + 1));
    for (int k = 0; mWorkers && k < extra; ++k) mWorkers->build(k, driverThreads);
    // Set before the threads start, as they read it without a lock.
    mThreads = !mWorkers && extra > 0;
    std::vector<std::thread> threads;
    for (int i = 1; i <= extra; ++i)
        threads.emplace_back([this, i, &cancelled]() { pipelineThread(i, cancelled); });
    // Workers no pipeline needs end now.
    for (int k = extra; mWorkers && k < mWorkers->count(); ++k) mWorkers->end(k);
    drawFrames(0, scene, cancelled, -1);
    // The threads use `cancelled` and the callbacks by reference to this run, so they must end
    // before it returns.
    for (std::thread& thread : threads) thread.join();

    std::lock_guard<std::mutex> guard(mMutex);
    return !mStopped && mNextOut >= mFrames;
}

}  // namespace Core
}  // namespace Quorvane
