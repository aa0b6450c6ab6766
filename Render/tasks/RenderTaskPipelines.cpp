// The frame loop of a render on several drawing pipelines: the first is the
// task's own scene on the calling thread; each other one is a copy of the task
// that builds the scene again from the project as it stood before the first
// scene was built, on a GL context of its own. Frames reach the hand-off
// (snapshots, the caller's buffer, the writer, progress) in frame order.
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
#include "tasks/RenderTask.h"

namespace Quorvane {
namespace Core {

namespace {

// Log level below which a pipeline copy's preparation stays silent: the first
// pipeline has said all of it already.
constexpr int kCopyLogFloor = 6;

}  // namespace

bool RenderTask::mayRepeatFrames() {
    if (!mRepeatUnchangedFrames || !mContext || !mConfig) return false;
    // A value set in the delegate's renderUpdate would not be seen.
    if (mDelegate && !mDelegateLeavesScene) return false;
    if (!mLuaMainFile.empty() && file_exists(mLuaMainFile)) return false;
    if (hasStickers() || (mConfig->templateType() & (kStickerTemplate | kCameraTemplate))) return false;
    return !mContext->filterManager() || mContext->filterManager()->filters().empty();
}

std::string RenderTask::pipelineObstacle() {
    if (!mPipelineConfig) return "no copy of the project was kept";
    if (!mLuaMainFile.empty() && file_exists(mLuaMainFile))
        return "its script cannot be shown to make the same scene in every copy";
    if (mDrawTextMode == kTaskDrawTextExternal) return "the external text painter draws its texts";
    if (!mTexts.subAssets().empty() || !mTexts.dynamicSubImgJson().empty() || !mTexts.dynamicSubTextJson().empty())
        return "dynamic sub-files are put into the scene once";
    // Its files are laid out over segments as the scene is built: what a
    // pipeline would hold is not known before.
    if (mConfig->templateType() & kDynamicTemplate)
        return "a dynamic template's files are laid out as its scene is built";
    if (hasStickers() || (mConfig->templateType() & (kStickerTemplate | kCameraTemplate)))
        return "stickers or camera templates change the scene while it renders";
    if (!mContext) return std::string();
    if (mContext->filterManager() && !mContext->filterManager()->filters().empty())
        return "filters change the scene while it renders";
    if (mContext->sourceManager()) return "the source cache loads frames in one order";
    for (const auto& entry : mContext->allSources()) {
        const AVSource* source = entry.second;
        if (source && (source->sourceType() == kCustomVideoProvider || source->sourceType() == kGLTexture))
            return "a frame provider or texture of the caller cannot be copied";
    }
    return std::string();
}

void RenderTask::startPipelineWorkers() {
    if (mPipelineCopy) return;
    const size_t frameBytes = size_t(mConfig->outputWidth()) * size_t(mConfig->outputHeight()) * 4;
    mPipelines.startWorkers(
        static_cast<long long>(mConfig->duration()), frameBytes, [this]() { return pipelineObstacle(); },
        [this](PipelineWorkers::Worker& worker) { serveAsPipelineWorker(worker); });
}

std::unique_ptr<RenderTask> RenderTask::pipelineCopy(GLContext* context) {
    std::unique_ptr<RenderTask> copy(new RenderTask(*this, new Config(*mPipelineConfig)));
    copy->mGLContext = context;
    if (copy->buildScene() && copy->mContext) return copy;
    // The context stays with the caller.
    copy->mGLContext = nullptr;
    return nullptr;
}

void RenderTask::serveAsPipelineWorker(PipelineWorkers::Worker& worker) {
    if (worker.next() != PipelineWorkers::kBuild) return;
    const long long threads = worker.next();
    ThreadLogFloor quiet(kCopyLogFloor);
    // The processes share the CPUs: llvmpipe's threads are split among them.
    if (threads > 0 && !getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const int width = mConfig->outputWidth();
    const int height = mConfig->outputHeight();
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
    const bool repeat = copy->mayRepeatFrames();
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

bool RenderTask::drawWithPipelines(int planned, long long first, bool nvWriter, bool snapshots, bool& result,
                                   double& drawMs, double& encodeMs) {
    const int width = mConfig->outputWidth();
    const int height = mConfig->outputHeight();
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    const int fps = int(mConfig->frameRate());
    const long long frames = static_cast<long long>(mContext->duration());
    const float total = float(frames);
    const int window = planned * FramePipelines::kFramesInFlightPerPipeline;

    // The time spent drawing, and reading back and encoding: pipelines work at
    // the same time, so their spans count once.
    BusyClock drawing;
    BusyClock encoding;
    // Frames go to the writer's thread in frame order; without a writer the
    // caller's buffer takes them straight, else a pool of buffers does.
    std::unique_ptr<VideoEncodeThread> encoder = pipelineEncoder(nvWriter, frameBytes, window);
    if (encoder && mEnableOutputFile) encoder->setBusyClock(&encoding);

    const auto sceneFrames = mContext->duration();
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
    pipelines.setWorkers(mPipelines.workers());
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
        return (mWriter && mWriter->writeFailed()) || (mSound.writer() && mSound.writer()->writeFailed());
    };
    auto acquire = [&](long long frame) -> unsigned char* {
        if (writeFailed()) {
            pipelines.stop();
            return nullptr;
        }
        if (encoder) return encoder->acquire();
        return mVideoBuffer + size_t(frame) * frameBytes;
    };
    unsigned char* const videoBuffer = mEnableVideoBuffer ? mVideoBuffer : nullptr;
    double handOverMs = 0.0;
    auto deliver = [&](long long frame, unsigned char* rows) {
        const auto start = std::chrono::steady_clock::now();
        encoding.begin();
        if (snapshots && shouldSnapThisFrame(int(frame), true)) writeSnapshot(frame, rows, width, height);
        if (videoBuffer) {
            unsigned char* const slot = videoBuffer + size_t(frame) * frameBytes;
            if (rows != slot) memcpy(slot, rows, frameBytes);
            result = true;
        }
        if (encoder) encoder->submit(rows, int(frame), fps);
        encoding.end();
        handOverMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const float progress = total > 0.0f ? float(frame) / total : 0.0f;
        tellDelegate("renderUpdate", [progress](RenderDelegate& d) { d.renderUpdate(progress); });
        // The frame waited for next.
        StageBoard::setDrawingFrame(frame + 1 < frames ? frame + 1 : frame);
        // Stops the pipelines as a cancel does.
        if (delegateThrew()) mCancelled = true;
    };


    // A count the caller chose draws interleaved frames, so every pipeline draws.
    StageBoard::setDrawingFrame(0);
    const bool complete =
        pipelines.run(mContext, mCancelled, mPipelines.setting() > 1, more, build, release, acquire, deliver);
    endPipelines(pipelines, encoder.get(), handOverMs);
    drawMs += drawing.seconds() * 1000.0;
    encodeMs += encoding.seconds() * 1000.0;
    // The main scene ends where the one-pipeline loop leaves it.
    mContext->setCurrentCompTime(frames > 0 ? frames - 1 : 0);
    if (!complete && !mCancelled && !writeFailed()) VELogError("Drawing pipelines: not every frame was drawn; the render fails");
    return complete || mCancelled;
}

std::unique_ptr<VideoEncodeThread> RenderTask::pipelineEncoder(bool nvWriter, size_t frameBytes, int window) {
    std::unique_ptr<VideoEncodeThread> encoder;
    if (mEnableOutputFile) {
        if (nvWriter) {
            auto* nv = static_cast<NVMediaWriter*>(mWriter);
            encoder.reset(new VideoEncodeThread(
                [nv](unsigned char* rows, int, int) { nv->writeVideoFrameRows(rows); }, frameBytes,
                window));
        } else {
            encoder.reset(new VideoEncodeThread(mWriter, frameBytes, window));
        }
    } else if (!mEnableVideoBuffer || !mVideoBuffer) {
        encoder.reset(new VideoEncodeThread([](unsigned char*, int, int) {}, frameBytes, window));
    }
    return encoder;
}

int RenderTask::pipelinesToAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder,
                               size_t frameBytes, int window, long long frames) {
    // Styled layers and pictures of sources that have not drawn yet take
    // their memory later, in every pipeline.
    const long long later = mContext->pendingStyleBytes() + mContext->pendingPictureBytes();
    return mPipelines.toAdd(planned, alone, encoder, frameBytes, window, frames, later);
}

void RenderTask::endPipelines(const FramePipelines& pipelines, VideoEncodeThread* encoder, double handOverMs) {
    mFramesNotDrawn += pipelines.framesNotDrawn();
    mFramesRepeated += pipelines.framesRepeated();
    mPipelines.end(pipelines);
    double encodeSumMs = pipelines.readMs() + handOverMs;
    if (encoder) {
        encoder->finish();
        if (mEnableOutputFile) encodeSumMs += encoder->encodeSeconds() * 1000.0;
    }
    VELogInfo("Drawing pipelines: %0.3f s drawing and %0.3f s reading back and encoding, summed over "
              "pipelines and threads",
              pipelines.drawMs() / 1000.0, encodeSumMs / 1000.0);
}

}  // namespace Core
}  // namespace Quorvane
