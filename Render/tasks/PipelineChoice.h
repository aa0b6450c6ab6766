// How many drawing pipelines a render draws with: the caller's setting or
// the engine's choice (the usable CPUs, the memory budget, how the first
// frames drew, the writer's pace, the CPUs other processes leave idle), the
// worker processes that draw the pipelines after the first, and what the
// pipelines of the last start did.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ProcessResources.h"
#include "tasks/PipelineWorkers.h"

namespace Quorvane {
namespace Core {

class AloneFrames;
class FramePipelines;
class VideoEncodeThread;

class PipelineChoice {
public:
    // Why a render is drawn by one pipeline, or empty.
    using Obstacle = std::function<std::string()>;

    // 0 follows the CPUs and the memory budget; 1 draws every frame in order.
    void setSetting(int count) { mSetting = count < 0 ? 0 : count; }
    int setting() const { return mSetting; }
    // Bytes of resident memory the render may reach before it adds pipelines.
    void setMemoryBudget(long long bytes) { mMemoryBudget = bytes; }

    // The CPUs and this process's use when the render starts.
    void noteStart() { mCpusAtStart = ProcessResources::readCpus(); }
    // Resident bytes before the first pipeline's GL context and scene.
    void noteBeforeScene() { mRssBeforeScene = ProcessResources::residentBytes(); }
    // Forks the processes of the pipelines after the first when the render
    // (of `frames` frames of `frameBytes`) may draw on several and this
    // process has no GL context yet; each serves as `serve` says.
    void startWorkers(long long frames, size_t frameBytes, const Obstacle& obstacle,
                      const std::function<void(PipelineWorkers::Worker&)>& serve);
    PipelineWorkers* workers() const { return mWorkers.get(); }
    // Worker processes no pipeline needs end.
    void endWorkers() { mWorkers.reset(); }
    // Pipelines to draw with: the setting, the usable CPUs and the frames.
    int planned(long long frames, const Obstacle& obstacle) const;
    // Pipelines to add to the first: what the memory budget holds (`later`:
    // bytes the scene still takes in every pipeline) and, for the engine's
    // choice (`alone`: its first frames), what the frames' drawing, the
    // writer's pace and the spare CPUs allow.
    int toAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder, size_t frameBytes, int window,
              long long frames, long long later) const;
    // Takes the pipelines' counts and ends the workers.
    void end(const FramePipelines& pipelines);
    // Before a start's drawing: one pipeline, no worker's memory.
    void resetCounts() {
        mUsed = 1;
        mWorkersPeakBytes = 0;
    }
    int used() const { return mUsed; }
    long long workersPeakBytes() const { return mWorkersPeakBytes; }

private:
    int inMemoryBudget(int planned, size_t frameBytes, int window, long long later) const;
    static int forDrawnFrames(int fit, const AloneFrames& alone);
    static int keepingPace(int fit, const AloneFrames& alone, VideoEncodeThread* encoder);
    int forSpareCpus(int fit, const AloneFrames& alone, long long frames) const;

    int mSetting = 1;
    long long mMemoryBudget = 900LL << 20;
    int mUsed = 1;
    std::unique_ptr<PipelineWorkers> mWorkers;
    long long mWorkersPeakBytes = 0;
    long long mRssBeforeScene = 0;
    ProcessResources::CpuReading mCpusAtStart;
};

}  // namespace Core
}  // namespace Quorvane
