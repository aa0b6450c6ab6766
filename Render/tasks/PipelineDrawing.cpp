#include "tasks/PipelineDrawing.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "foundation/BusyClock.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessResources.h"
#include "foundation/StageBoard.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "log/corelog.h"
#include "media/FFAudioWriter.h"
#include "media/MediaWriter.h"
#include "media/NVMediaWriter.h"
#include "media/VideoEncodeThread.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "replace/FilterManager.h"
#include "replace/RenderContext.h"
#include "tasks/FramePipelines.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderTask.h"

namespace Quorvane {
namespace Core {

namespace {

// Log level below which a pipeline copy's preparation stays silent: the first
// pipeline has said all of it already.
constexpr int kCopyLogFloor = 6;

}  // namespace

PipelineDrawing::PipelineDrawing(RenderTask& task) : mTask(task) {}

PipelineDrawing::~PipelineDrawing() = default;

void PipelineDrawing::keepProject(const Config& config) { mProject.reset(new Config(config)); }

bool PipelineDrawing::mayRepeatFrames() {
    if (!mTask.mSettings.repeatUnchangedFrames || !mTask.mContext || !mTask.mConfig) return false;
    // A value set in the delegate's renderUpdate would not be seen.
    if (mTask.mDelegate && !mTask.mSettings.delegateLeavesScene) return false;
    if (!mTask.mSettings.luaMainFile.empty() && file_exists(mTask.mSettings.luaMainFile)) return false;
    if (mTask.hasStickers() || (mTask.mConfig->templateType() & (kStickerTemplate | kCameraTemplate))) return false;
    return !mTask.mContext->filterManager() || mTask.mContext->filterManager()->filters().empty();
}

std::string PipelineDrawing::pipelineObstacle() {
    if (!mProject) return "no copy of the project was kept";
    if (!mTask.mSettings.luaMainFile.empty() && file_exists(mTask.mSettings.luaMainFile))
        return "its script cannot be shown to make the same scene in every copy";
    if (mTask.mSettings.drawTextMode == kTaskDrawTextExternal) return "the external text painter draws its texts";
    if (!mTask.mTexts.subAssets().empty() || !mTask.mTexts.dynamicSubImgJson().empty() ||
        !mTask.mTexts.dynamicSubTextJson().empty())
        return "dynamic sub-files are put into the scene once";
    // Its files are laid out over segments as the scene is built: what a
    // pipeline would hold is not known before.
    if (mTask.mConfig->templateType() & kDynamicTemplate)
        return "a dynamic template's files are laid out as its scene is built";
    if (mTask.hasStickers() || (mTask.mConfig->templateType() & (kStickerTemplate | kCameraTemplate)))
        return "stickers or camera templates change the scene while it renders";
    if (!mTask.mContext) return std::string();
    if (mTask.mContext->filterManager() && !mTask.mContext->filterManager()->filters().empty())
        return "filters change the scene while it renders";
    if (mTask.mContext->sourceManager()) return "the source cache loads frames in one order";
    for (const auto& entry : mTask.mContext->allSources()) {
        const AVSource* source = entry.second;
        if (source && (source->sourceType() == kCustomVideoProvider || source->sourceType() == kGLTexture))
            return "a frame provider or texture of the caller cannot be copied";
    }
    return std::string();
}

void PipelineDrawing::startWorkers() {
    if (mTask.mPipelineCopy) return;
    const size_t frameBytes = size_t(mTask.mConfig->outputWidth()) * size_t(mTask.mConfig->outputHeight()) * 4;
    mTask.mPipelines.startWorkers(
        static_cast<long long>(mTask.mConfig->duration()), frameBytes, [this]() { return pipelineObstacle(); },
        [this](PipelineWorkers::Worker& worker) { serveAsPipelineWorker(worker); });
}

std::unique_ptr<RenderTask> PipelineDrawing::pipelineCopy(GLContext* context) {
    std::unique_ptr<RenderTask> copy(new RenderTask(mTask, new Config(*mProject)));
    copy->mGLContext = context;
    if (copy->mPreparation.buildScene() && copy->mContext) return copy;
    // The context stays with the caller.
    copy->mGLContext = nullptr;
    return nullptr;
}

void PipelineDrawing::serveAsPipelineWorker(PipelineWorkers::Worker& worker) {
    if (worker.next() != PipelineWorkers::kBuild) return;
    const long long threads = worker.next();
    ThreadLogFloor quiet(kCopyLogFloor);
    // The processes share the CPUs: llvmpipe's threads are split among them.
    if (threads > 0 && !getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const int width = mTask.mConfig->outputWidth();
    const int height = mTask.mConfig->outputHeight();
    GLContext* context = GLContextGet(width, height, nullptr);
    if (!context || !GLContextMakeCurrent(context)) {
        worker.reply(PipelineWorkers::kFailed);
        return;
    }
    std::unique_ptr<RenderTask> copy = pipelineCopy(context);
    if (!copy) {
        worker.reply(PipelineWorkers::kFailed);
        return;
    }
    worker.reply(static_cast<long long>(copy->mContext->duration()));
    // The process ends when the parent is done: nothing needs releasing but
    // the text pictures the copy wrote into the caller's asset folder.
    // The slot still holds the frame drawn before: a later frame that shows
    // the same (a frame's picture follows from the scene at its time alone)
    // leaves it as it is, also when other pipelines drew the frames between.
    const bool repeat = copy->mDrawing.mayRepeatFrames();
    long long drawn = -1;
    for (long long frame = worker.next(); frame >= 0; frame = worker.next()) {
        if (!(repeat && drawn >= 0 && frame > drawn && copy->mContext->frameUnchangedBetween(drawn, frame)))
            FramePipelines::drawFrame(copy->mContext, frame, width, height, worker.slot());
        else
            copy->mContext->setCurrentCompTime(frame);
        drawn = frame;
        worker.reply(frame);
    }
    for (const std::string& picture : *copy->mTexts.pictures()) unlink(picture.c_str());
    copy.release();
}

bool PipelineDrawing::drawWithPipelines(int planned, long long first, bool nvWriter, bool snapshots, bool& result,
                                   double& drawMs, double& encodeMs) {
    const int width = mTask.mConfig->outputWidth();
    const int height = mTask.mConfig->outputHeight();
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    const int fps = int(mTask.mConfig->frameRate());
    const long long frames = static_cast<long long>(mTask.mContext->duration());
    const float total = float(frames);
    const int window = planned * FramePipelines::kFramesInFlightPerPipeline;

    // The time spent drawing, and reading back and encoding: pipelines work at
    // the same time, so their spans count once.
    BusyClock drawing;
    BusyClock encoding;
    // Frames go to the writer's thread in frame order; without a writer the
    // caller's buffer takes them straight, else a pool of buffers does.
    std::unique_ptr<VideoEncodeThread> encoder = pipelineEncoder(nvWriter, frameBytes, window);
    if (encoder && mTask.mSettings.enableOutputFile) encoder->setBusyClock(&encoding);

    const auto sceneFrames = mTask.mContext->duration();
    std::mutex copiesMutex;
    std::vector<std::unique_ptr<RenderTask>> copies;
    auto build = [&](GLContext* context) -> RenderContext* {
        ThreadLogFloor quiet(kCopyLogFloor);
        std::unique_ptr<RenderTask> copy = pipelineCopy(context);
        if (!copy) return nullptr;
        copy->mGLContext = nullptr;
        if (copy->mContext->duration() != sceneFrames) return nullptr;
        RenderContext* scene = copy->mContext;
        std::lock_guard<std::mutex> guard(copiesMutex);
        copies.push_back(std::move(copy));
        return scene;
    };
    auto release = [&](RenderContext* scene) {
        ThreadLogFloor quiet(kCopyLogFloor);
        std::unique_ptr<RenderTask> copy;
        {
            std::lock_guard<std::mutex> guard(copiesMutex);
            for (auto& entry : copies) {
                if (entry && entry->mContext == scene) copy = std::move(entry);
            }
        }
        // The copy and its scene go here, while the GL context is current.
        copy.reset();
    };
    FramePipelines pipelines(width, height, frames, window, Driver::Device());
    pipelines.setWorkers(mTask.mPipelines.workers());
    pipelines.setClocks(&drawing, &encoding);
    pipelines.setRepeatUnchangedFrames(mayRepeatFrames());
    // From a frame the one-pipeline loop reached, the pipelines it chose
    // start at once.
    pipelines.setFirstFrame(first);
    auto more = [&]() -> int {
        return first > 0 ? planned - 1 : pipelinesToAdd(planned, nullptr, encoder.get(), frameBytes, window, frames);
    };
    // A failed write (its ERROR already logged) stops the drawing at once.
    auto writeFailed = [&]() {
        return (mTask.mWriter && mTask.mWriter->writeFailed()) ||
               (mTask.mSound.writer() && mTask.mSound.writer()->writeFailed());
    };
    auto acquire = [&](long long frame) -> unsigned char* {
        if (writeFailed()) {
            pipelines.stop();
            return nullptr;
        }
        if (encoder) return encoder->acquire();
        return mTask.mSettings.videoBuffer + size_t(frame) * frameBytes;
    };
    unsigned char* const videoBuffer = mTask.mSettings.enableVideoBuffer ? mTask.mSettings.videoBuffer : nullptr;
    double handOverMs = 0.0;
    auto deliver = [&](long long frame, unsigned char* rows) {
        const auto start = std::chrono::steady_clock::now();
        encoding.begin();
        if (snapshots && mTask.shouldSnapThisFrame(int(frame), true))
            RenderFiles::writeSnapshot(mTask.mSettings.snapshotDir, frame, rows, width, height, *mTask.mTaskInfo);
        if (videoBuffer) {
            unsigned char* const slot = videoBuffer + size_t(frame) * frameBytes;
            if (rows != slot) memcpy(slot, rows, frameBytes);
            result = true;
        }
        if (encoder) encoder->submit(rows, int(frame), fps);
        encoding.end();
        handOverMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const float progress = total > 0.0f ? float(frame) / total : 0.0f;
        mTask.tellDelegate("renderUpdate", [progress](RenderDelegate& d) { d.renderUpdate(progress); });
        // The frame waited for next.
        StageBoard::setDrawingFrame(frame + 1 < frames ? frame + 1 : frame);
        // Stops the pipelines as a cancel does.
        if (mTask.delegateThrew()) mTask.mCancelled = true;
    };


    // A count the caller chose draws interleaved frames, so every pipeline draws.
    StageBoard::setDrawingFrame(0);
    const bool complete =
        pipelines.run(mTask.mContext, mTask.mCancelled, mTask.mPipelines.setting() > 1, more, build, release, acquire,
                      deliver);
    endPipelines(pipelines, encoder.get(), handOverMs);
    drawMs += drawing.seconds() * 1000.0;
    encodeMs += encoding.seconds() * 1000.0;
    // The main scene ends where the one-pipeline loop leaves it.
    mTask.mContext->setCurrentCompTime(frames > 0 ? frames - 1 : 0);
    if (!complete && !mTask.mCancelled && !writeFailed())
        VELogError("Drawing pipelines: not every frame was drawn; the render fails");
    return complete || mTask.mCancelled;
}

std::unique_ptr<VideoEncodeThread> PipelineDrawing::pipelineEncoder(bool nvWriter, size_t frameBytes, int window) {
    std::unique_ptr<VideoEncodeThread> encoder;
    if (mTask.mSettings.enableOutputFile) {
        if (nvWriter) {
            auto* nv = static_cast<NVMediaWriter*>(mTask.mWriter);
            encoder.reset(new VideoEncodeThread(
                [nv](unsigned char* rows, int, int) { nv->writeVideoFrameRows(rows); }, frameBytes,
                window, nv));
        } else {
            encoder.reset(new VideoEncodeThread(mTask.mWriter, frameBytes, window));
        }
    } else if (!mTask.mSettings.enableVideoBuffer || !mTask.mSettings.videoBuffer) {
        encoder.reset(new VideoEncodeThread([](unsigned char*, int, int) {}, frameBytes, window));
    }
    return encoder;
}

int PipelineDrawing::pipelinesToAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder,
                               size_t frameBytes, int window, long long frames) {
    // Styled layers and pictures of sources that have not drawn yet take
    // their memory later, in every pipeline.
    const long long later = mTask.mContext->pendingStyleBytes() + mTask.mContext->pendingPictureBytes();
    return mTask.mPipelines.toAdd(planned, alone, encoder, frameBytes, window, frames, later);
}

void PipelineDrawing::endPipelines(const FramePipelines& pipelines, VideoEncodeThread* encoder, double handOverMs) {
    mTask.mFramesNotDrawn += pipelines.framesNotDrawn();
    mTask.mFramesRepeated += pipelines.framesRepeated();
    mTask.mPipelines.end(pipelines);
    double encodeSumMs = pipelines.readMs() + handOverMs;
    if (encoder) {
        encoder->finish();
        if (mTask.mSettings.enableOutputFile) encodeSumMs += encoder->encodeSeconds() * 1000.0;
    }
    VELogInfo("Drawing pipelines: %0.3f s drawing and %0.3f s reading back and encoding, summed over "
              "pipelines and threads",
              pipelines.drawMs() / 1000.0, encodeSumMs / 1000.0);
}

}  // namespace Core
}  // namespace Quorvane
