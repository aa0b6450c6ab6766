#include "tasks/PipelineChoice.h"

#include <algorithm>
#include <cmath>

#include "gl/GLContext.h"
#include "log/corelog.h"
#include "tasks/FramePipelines.h"
#include "media/VideoEncodeThread.h"

namespace Quorvane {
namespace Core {

namespace {

// Fewer frames than this per pipeline do not repay bringing one up. A
// drawing process of the engine's choice builds its scene while the first
// pipeline draws some twenty frames, so it takes more.
constexpr long long kMinFramesPerPipeline = 8;
constexpr long long kMinFramesPerProcess = 48;
constexpr double kDrawBound = 1.5;
constexpr double kSharedDrawSlowdown = 2.0;
// The CPU the engine's choice may add for setting up more pipelines, as a
// share of what one pipeline spends on the job; the rest of a tenth is left
// for drawing beside one another.
constexpr double kAddedSetUpShare = 0.08;
// Pipelines a video's pictures may be interleaved over before each steps
// further than the video reads ahead (three frames) and so seeks every frame.
constexpr int kMaxAddedOverVideo = 2;

}  // namespace

void PipelineChoice::startWorkers(long long frames, size_t frameBytes, const Obstacle& obstacle,
                                  const std::function<void(PipelineWorkers::Worker&)>& serve) {
    // A child of a process with other threads or a GL driver at work could
    // inherit a lock held for ever or a driver without its threads.
    if (mSetting == 1 || GLContextAnyInUse() || ProcessResources::threadCount() != 1) return;
    int count = mSetting > 0 ? mSetting : ProcessResources::usableCpus();
    if (frames > 0)
        count = int(std::min<long long>(count, frames / (mSetting > 0 ? kMinFramesPerPipeline : kMinFramesPerProcess)));
    if (count <= 1 || !obstacle().empty()) return;
    mWorkers.reset(new PipelineWorkers(count - 1, frameBytes, serve));
    if (mWorkers->count() == 0) mWorkers.reset();
}

int PipelineChoice::planned(long long frames, const Obstacle& obstacle) const {
    // The engine's own choice draws on processes or on one pipeline: threads
    // of one process wait for each other's rasterising.
    if (mSetting == 1 || (mSetting == 0 && !mWorkers)) return 1;
    int count = mSetting > 0 ? mSetting : ProcessResources::usableCpus();
    if (mWorkers) count = std::min(count, mWorkers->count() + 1);
    const bool processes = mWorkers && mSetting == 0;
    count = int(std::min<long long>(count, frames / (processes ? kMinFramesPerProcess : kMinFramesPerPipeline)));
    if (count <= 1) return 1;
    const std::string why = obstacle();
    if (!why.empty()) {
        VELogInfo("Drawing with one pipeline: %s", why.c_str());
        return 1;
    }
    return count;
}

int PipelineChoice::toAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder, size_t frameBytes,
                          int window, long long frames, long long later) const {
    int fit = inMemoryBudget(planned, frameBytes, window, later);
    if (alone) {
        fit = forDrawnFrames(fit, *alone);
        fit = keepingPace(fit, *alone, encoder);
        fit = forSpareCpus(fit, *alone, frames);
    }
    if (mWorkers)
        VELogInfo("Drawing with %d pipelines, %d in processes of their own", fit + 1, fit);
    else
        VELogInfo("Drawing with %d pipelines", fit + 1);
    return fit;
}

int PipelineChoice::inMemoryBudget(int planned, size_t frameBytes, int window, long long later) const {
    const long long resident = ProcessResources::residentBytes();
    // What the first pipeline's context, scene and first frame took; a
    // process of its own holds about as much as this whole process.
    // Styled layers that have not drawn yet keep their targets later, in
    // every pipeline; so do the pictures of sources that have not drawn yet.
    const long long perPipeline =
        std::max<long long>(mWorkers ? resident : resident - mRssBeforeScene, 4 * static_cast<long long>(frameBytes)) +
        later;
    const long long buffers = static_cast<long long>(window) * static_cast<long long>(frameBytes);
    const long long room = mMemoryBudget - resident - buffers - later;
    const int fit = room > 0 ? int(std::min<long long>(room / perPipeline, planned - 1)) : 0;
    if (fit < planned - 1)
        VELogInfo(
            "Drawing pipelines: %d of %d fit the memory budget of %lld MiB (%lld MiB resident, "
            "%lld MiB a pipeline, %lld MiB of it for layer styles and pictures still to draw)",
            fit + 1, planned, mMemoryBudget >> 20, resident >> 20, perPipeline >> 20, later >> 20);
    return fit;
}

int PipelineChoice::forDrawnFrames(int fit, const AloneFrames& alone) {
    // Frames that go to the writer as decoded or repeat the one before cost
    // no drawing: more pipelines would only decode the same pictures again
    // and take them through RGBA.
    if (fit > 0 && alone.frames() > 0 && alone.framesDrawn() * 2 < alone.frames()) {
        VELogInfo("Drawing pipelines: 1 of %d, as %d of %d frames needed no drawing", fit + 1,
                  alone.frames() - alone.framesDrawn(), alone.frames());
        return 0;
    }
    return fit;
}

int PipelineChoice::keepingPace(int fit, const AloneFrames& alone, VideoEncodeThread* encoder) {
    // The engine's choice: pipelines only while a frame takes longer to
    // draw than to write; beyond that they take the writer's CPUs.
    const double drawMs = alone.frameMs();
    const int written = encoder ? encoder->encodedFrames() : 0;
    if (drawMs > 0.0 && written > 1 && encoder->encodeSeconds() > 0.0) {
        // The median frame: the encoder's start does not count as its pace.
        const double writeMs = encoder->steadyFrameSeconds() * 1000.0;
        // Near the writer's pace more pipelines only take its CPUs; well
        // past it, a pipeline beside others draws with a share of the
        // CPUs, about half as fast as the first one alone.
        const int keep =
            drawMs < kDrawBound * writeMs ? 0 : std::max(0, int(std::ceil(kSharedDrawSlowdown * drawMs / writeMs)) - 1);
        if (keep < fit) {
            VELogInfo(
                "Drawing pipelines: %d of %d keep up with the writer (%.1f ms to draw a frame, %.1f ms "
                "to write one)",
                keep + 1, fit + 1, drawMs, writeMs);
            fit = keep;
        }
    }
    return fit;
}

int PipelineChoice::forSpareCpus(int fit, const AloneFrames& alone, long long frames) const {
    // Only CPUs that other processes leave idle.
    const double idle = ProcessResources::idleCpus(mCpusAtStart, ProcessResources::readCpus());
    const int idleFit = std::max(0, int(std::floor(idle)) - 1);
    if (idleFit < fit) {
        VELogInfo("Drawing pipelines: %d of %d for %.1f idle CPUs", idleFit + 1, fit + 1, idle);
        fit = idleFit;
    }
    // Each added pipeline sets its scene up and draws a first frame as this
    // one did: together at most a share of what one pipeline spends on the
    // whole job. Each also decodes every picture of the videos again, the
    // frames it draws and those it passes over alike.
    const double setUp = alone.firstFrameCpuSeconds() - mCpusAtStart.own;
    const double frameCpu = alone.frameCpuMs() / 1000.0;
    const double decodeCpu = alone.frameDecodeCpuMs() / 1000.0;
    int costFit = FramePipelines::addedWithinCpuShare(setUp, frameCpu, frames, kAddedSetUpShare, decodeCpu);
    // A video stepped over by more frames than it reads ahead seeks for
    // every frame, decoding from the picture it can start at.
    if (decodeCpu > 0.0) costFit = std::min(costFit, kMaxAddedOverVideo);
    if (costFit < fit) {
        VELogInfo(
            "Drawing pipelines: %d of %d for their CPU (%.2f s to set one up, %.1f ms a frame, "
            "%.1f ms of it decoding video)",
            costFit + 1, fit + 1, setUp, frameCpu * 1000.0, decodeCpu * 1000.0);
        fit = costFit;
    }
    return fit;
}

void PipelineChoice::end(const FramePipelines& pipelines) {
    mUsed = pipelines.pipelinesUsed();
    if (mWorkers) {
        mWorkers->endAll();
        mWorkersPeakBytes = mWorkers->peakResidentBytes();
        mWorkers.reset();
    }
}

}  // namespace Core
}  // namespace Quorvane
