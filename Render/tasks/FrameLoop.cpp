#include "tasks/FrameLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "foundation/BusyClock.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessResources.h"
#include "foundation/StageBoard.h"
#include "gl/GLContext.h"
#include "gl/GLFrameRead.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "media/FFAudioWriter.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "media/VideoEncodeThread.h"
#include "project/Config.h"
#include "replace/RenderContext.h"
#include "tasks/RenderTask.h"
#include "tasks/RepeatedFrame.h"
#include "tasks/TaskResult.h"

namespace Quorvane {
namespace Core {

namespace {

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A write of the video or audio file failed (each logged its cause once).
bool writeFailed(const MediaWriter* video, const FFAudioWriter* audio) {
    return (video && video->writeFailed()) || (audio && audio->writeFailed());
}

}  // namespace

bool FrameLoop::run() {
    mTask.mPipelines.noteStart();
    mTask.clearDelegateThrew();
    mTask.tellDelegate("renderStarted", [](RenderDelegate& d) { d.renderStarted(); });
    VELogInfo("Child RenderTask start()");
    if (mTask.delegateThrew()) {
        mTask.mTaskInfo->duration = 0.0f;
        mTask.mError = kTaskDelegateThrew;
        return mTask.reportFinish(false, false, mTask.mError);
    }
    if (!mTask.mPreparation.prepare()) {
        VELogError("prepare task failed. ");
        // No video was made: no duration to report.
        mTask.mTaskInfo->duration = 0.0f;
        return false;
    }

    mRun.width = mTask.mConfig->outputWidth();
    mRun.height = mTask.mConfig->outputHeight();
    mRun.frameBytes = size_t(mRun.width) * size_t(mRun.height) * 4;
    mRun.startMs = nowMs();
    mRun.startClock = clock();
    mRun.snapshots = !mTask.mSettings.snapFrames.empty() && !mTask.mSettings.snapshotDir.empty();
    if (mRun.snapshots) mTask.mTaskInfo->failedSnapshots = 0;
    mRun.fps = int(mTask.mConfig->frameRate());
    mRun.shaderFaults = ShaderFaults::count();

    if (mTask.mSettings.enableOutputFile && !openWriters())
        return mTask.mPreparation.abandonPrepare(mTask.mError == kTaskForkFailed ? kTaskForkFailed
                                                                                 : kTaskOutputInvalid);

    VELogInfo("Child RenderTask start() render loop begin rendering, wait rendering done ......");
    planPipelines();
    drawFrameLoop();
    mTask.mPreparation.countRefusedPictures();
    noteShaderFault();
    recordLoopTimes();
    // Scene and GL go before the writer closes, which frees their memory for
    // the mux; a process that ends with the task leaves them to its end, so
    // that its output is closed, in place and reported whatever their
    // teardown would meet.
    if (!mTask.mSettings.processEndsWithTask) releaseScene();
    joinAudio();
    mTask.mRendering = false;
    return muxAndReport();
}

bool FrameLoop::openWriters() {
    const std::string folder = FileManager::folderOf(mTask.mOutputPath);
    mRun.outputFolder = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mTask.mWriter = RenderFiles::videoWriter(mTask.mOutputPath, mTask.mFileTag, mTask.mSettings.useHardwareEncoder,
                                         &mTask.mVideoFilePath);
    // Composed over an opaque background, every frame is opaque: the writer
    // need not look for transparent pixels.
    mTask.mWriter->setFramesOpaque(mTask.mContext && mTask.mContext->framesOpaque());
    mTask.mWriter->setBitrateControl(mTask.mSettings.bitrateControl);
    mTask.mWriter->setEnableMux(true);
    int error = -1;
    if (!mTask.mWriter->addVideoInput(mRun.width, mRun.height, mTask.mConfig->frameRate(), &error)) {
        // An encoder that could not start its threads says only that a library
        // failed: the system's refusal is the cause.
        if (const int refused = ProcessResources::threadStartRefused()) {
            VELogError("The render of '%s' fails with %d: the encoder could not start its threads (%s); a limit on "
                       "the user's processes or a cgroup's pids is the usual cause",
                       mTask.mOutputPath.c_str(), int(kTaskForkFailed), strerror(refused));
            mTask.mError = kTaskForkFailed;
            closeOutputFolder();
            return false;
        }
        // The writer's ERROR before this names the encoder's cause.
        VELogError("Add video fail, check video card or exception message: the render of '%s' fails with %d",
                   mTask.mOutputPath.c_str(), int(kTaskWriterInput));
        mRun.videoRefused = true;
        mRun.drawFrames = false;
        return true;
    }
    const RenderSound::AudioSetup audio =
        mTask.mConfig->audioTracks()->empty()
            ? RenderSound::kAudioNone
            : mTask.mSound.setUp(*mTask.mConfig, mTask.mContext->duration(),
                                 MediaUtils::renderFile(mTask.mOutputPath, mTask.mFileTag, ".aac"));
    FFAudioWriter* audioWriter = mTask.mSound.writer();
    // A full disk fails both files: one ERROR names it.
    if (audioWriter) audioWriter->writeFailures().shareReport(mTask.mWriter->writeFailures());
    // The container, with what this render puts into it, before the first frame.
    const bool withAudio = audio == RenderSound::kAudioReady || !mTask.mConfig->muxInputs().musicFile.empty();
    const std::string refused =
        audio == RenderSound::kAudioFailed
            ? ""
            : MediaUtils::outputContainerProblem(mTask.mOutputPath, mTask.mWriter->videoCodec(), withAudio);
    if (!refused.empty()) {
        VELogError("Output '%s' unusable: %s", mTask.mOutputPath.c_str(), refused.c_str());
        if (audioWriter) audioWriter->close();
        RenderFiles::removeIntermediateFiles(mTask.mOutputPath, mTask.mFileTag, mRun.outputFolder);
        closeOutputFolder();
        return false;
    }
    // A header that could not be written: nothing is drawn (its
    // ERROR names the file and cause; the render fails with 20007).
    if (!mTask.mWriter->start() || mTask.mWriter->writeFailed()) {
        mRun.drawFrames = false;
    } else if (audio == RenderSound::kAudioReady) {
        mTask.mSound.startThread();
        mRun.audioStarted = true;
    } else if (audio == RenderSound::kAudioFailed) {
        mRun.audioFailed = true;
        mRun.drawFrames = false;
    }
    return true;
}

void FrameLoop::planPipelines() {
    mRun.nvWriter = mTask.mWriter && mTask.mWriter->type() == kMediaWriterNV;
    // The hardware writer takes the drawn texture. Its software stand-in
    // reads every texture back: it takes the rows read back here instead, so
    // that unchanged frames are copied and straight frames are not drawn, as
    // for the libx264 writer.
    mRun.textureWriter = mRun.nvWriter && !NVMediaWriter::encodesHostRows();
    mTask.mPipelines.resetCounts();
    mTask.mFramesNotDrawn = 0;
    mTask.mFramesRepeated = 0;
    const long long frames = static_cast<long long>(mTask.mContext->duration());
    const int planned =
        mRun.drawFrames ? mTask.mPipelines.planned(frames, [this]() { return mTask.mDrawing.pipelineObstacle(); })
                        : 1;
    // Worker processes no pipeline needs end before the drawing.
    if (planned <= 1) mTask.mPipelines.endWorkers();
    if (planned > 1 && mTask.mPipelines.setting() == 0) {
        // The engine's choice: the one-pipeline loop draws the first frames
        // (straight and repeated frames as it hands them on), then chooses.
        mRun.planned = planned;
        mRun.aloneFrames = std::min<long long>(AloneFrames::kBeforeChoice, frames);
    } else if (planned > 1) {
        mRun.framesMissing = !mTask.mDrawing.drawWithPipelines(planned, 0, mRun.nvWriter, mRun.snapshots,
                                                               mRun.result, mRun.drawMs, mRun.encodeMs);
        mRun.drawFrames = false;
    }
}

bool FrameLoop::chooseAfterAlone(VideoEncodeThread* encoder, long long frame, double ms, bool drawn) {
    if (frame >= mRun.aloneFrames) return false;
    mRun.alone.handedOn(frame, ms, drawn);
    if (frame + 1 < mRun.aloneFrames) return false;
    mRun.aloneFrames = 0;
    const long long frames = static_cast<long long>(mTask.mContext->duration());
    mRun.morePipelines = frame + 1 < frames
                             ? mTask.mDrawing.pipelinesToAdd(mRun.planned, &mRun.alone, encoder, mRun.frameBytes,
                                                             mRun.planned * FramePipelines::kFramesInFlightPerPipeline,
                                                             frames)
                             : 0;
    if (mRun.morePipelines > 0) return true;
    // Worker processes no pipeline needs end now.
    mTask.mPipelines.endWorkers();
    return false;
}

void FrameLoop::continueOnPipelines() {
    if (mRun.morePipelines <= 0 || !mRun.drawFrames) return;
    const long long next = mTask.mContext->currentLocalTime() + 1;
    mRun.framesMissing = !mTask.mDrawing.drawWithPipelines(mRun.morePipelines + 1, next, mRun.nvWriter,
                                                           mRun.snapshots, mRun.result, mRun.drawMs, mRun.encodeMs);
}

void FrameLoop::drawFrameLoop() {
    // Frames read back go to the writer on a thread of its own, so the next
    // frame is drawn while this one is converted and encoded.
    VideoEncodeThread* encoder = nullptr;
    if (mRun.drawFrames && mTask.mSettings.enableOutputFile && !mRun.textureWriter) {
        auto* nv = mRun.nvWriter ? static_cast<NVMediaWriter*>(mTask.mWriter) : nullptr;
        encoder = nv ? new VideoEncodeThread([nv](unsigned char* rows, int, int) { nv->writeVideoFrameRows(rows); },
                                             mRun.frameBytes, 2, nv)
                     : new VideoEncodeThread(mTask.mWriter, mRun.frameBytes, 2);
    }
    // Reading back here and encoding on the encoder's thread overlap: the
    // time spent counts once.
    BusyClock encoding;
    if (encoder) encoder->setBusyClock(&encoding);
    const float total = float(mTask.mContext->duration());
    // A frame the scene shows unchanged is the read-back picture of the one
    // before; the hardware writer takes textures, which are not kept.
    const bool stillScene = !mRun.textureWriter && mTask.mDrawing.mayRepeatFrames();
    RepeatedFrame repeat(mRun.frameBytes, stillScene);
    // Still layers over a straight video go on its decoded picture for a
    // writer that takes it, under the same conditions as repeated frames.
    mRun.picturesTaken = encoder && mTask.mSettings.enableOutputFile && mTask.mWriter->takesPictures();
    mTask.mContext->setLaysStillLayers(stillScene && mRun.picturesTaken && !mTask.mSettings.enableVideoBuffer);
    bool onToPipelines = false;
    while (mRun.drawFrames) {
        if (mTask.mCancelled) break;
        StageBoard::setDrawingFrame(mTask.mContext->currentLocalTime());
        const double t0 = nowMs();
        // Sticker and camera calls of other threads wait while the scene is drawn.
        bool repeated = false, straight = false;
        {
            SemaphoreLock scene(mTask.mContext->drawLock());
            repeated = repeat.repeats(mTask.mContext, mTask.mContext->currentLocalTime());
            straight = !repeated && FramePipelines::drawCurrent(mTask.mContext, !mRun.textureWriter);
        }
        const double t1 = nowMs();
        mRun.drawMs += t1 - t0;
        encoding.begin();

        const long long frame = mTask.mContext->currentLocalTime();
        // Counted once the frame is handed on: one whose picture went was drawn.
        if (handOnFrame(encoder, repeat, frame, repeated, straight)) straight = false;
        if (straight) ++mTask.mFramesNotDrawn;
        encoding.end();
        onToPipelines = chooseAfterAlone(encoder, frame, nowMs() - t0, !repeated && !straight);

        const float progress = total > 0.0f ? float(frame) / total : 0.0f;
        mTask.tellDelegate("renderUpdate", [progress](RenderDelegate& d) { d.renderUpdate(progress); });
        if (mTask.delegateThrew()) break;
        mRun.offset += mRun.frameBytes;
        // A failed write ends the drawing at once, as does a shader that
        // did not build.
        if (writeFailed(mTask.mWriter, mTask.mSound.writer()) || onToPipelines) break;
        if (ShaderFaults::count() != mRun.shaderFaults) break;
        bool stepped = false;
        {
            SemaphoreLock scene(mTask.mContext->drawLock());
            stepped = mTask.mContext->stepForward();
        }
        if (!stepped) break;
    }
    if (encoder) {
        encoder->finish();
        delete encoder;
        encoder = nullptr;
    }
    mRun.encodeMs += encoding.seconds() * 1000.0;
    mTask.mFramesRepeated += repeat.repeated();
    // Pipelines read rows, which are drawn.
    mTask.mContext->setLaysStillLayers(false);
    if (onToPipelines && !mTask.mCancelled && !mTask.delegateThrew()) continueOnPipelines();
    if (mTask.mFramesRepeated > 0)
        VELogInfo("Frames repeated unchanged without drawing: %lld", static_cast<long long>(mTask.mFramesRepeated));
}

bool FrameLoop::handOnFrame(VideoEncodeThread* encoder, RepeatedFrame& repeat, long long frame, bool repeated,
                            bool straight) {
    const bool snap = mRun.snapshots && mTask.shouldSnapThisFrame(int(frame), true);
    unsigned char* rows = nullptr;
    unsigned char* const videoRows =
        mTask.mSettings.enableVideoBuffer && mTask.mSettings.videoBuffer ? mTask.mSettings.videoBuffer + mRun.offset
                                                                         : nullptr;
    // A straight frame the writer takes as decoded is not converted to RGBA.
    AVFrame* picture =
        straight && mRun.picturesTaken && !snap && !videoRows ? mTask.mContext->straightPicture() : nullptr;
    if (picture && !mTask.mWriter->takesPicture(picture)) MediaWriter::freePicture(&picture);
    // A repeated frame the writer encodes again as it took it last, not
    // copied and converted again.
    const bool writerRepeats = repeated && encoder && !snap && !videoRows && mTask.mWriter->repeatsLastFrame();
    bool pooled = false, drawnAfterAll = false;
    if (!picture && !writerRepeats &&
        (snap || (mTask.mSettings.enableOutputFile && !mRun.textureWriter) || mTask.mSettings.enableVideoBuffer)) {
        if (encoder) rows = encoder->acquire();
        pooled = rows != nullptr;
        // Without the encoder's buffers the frame goes straight into the
        // caller's video buffer when there is one.
        if (!rows) rows = videoRows ? videoRows : mTask.mFrameData;
        if (repeated)
            repeat.copyTo(rows);
        else if (!FramePipelines::readCurrent(mTask.mContext, straight, mRun.width, mRun.height, rows))
            drawnAfterAll = straight;
    }
    repeat.handedOn(mTask.mContext, frame, rows, repeated);
    if (snap)
        RenderFiles::writeSnapshot(mTask.mSettings.snapshotDir, frame, rows, mRun.width, mRun.height, *mTask.mTaskInfo);
    if (videoRows) {
        if (rows != videoRows) memcpy(videoRows, rows, mRun.frameBytes);
        mRun.result = true;
    }
    if (mTask.mSettings.enableOutputFile) {
        if (mRun.textureWriter) {
            mTask.mWriter->writeVideoFrameData(mTask.mContext->getOutputTexture(), int(frame), mRun.fps);
        } else if (picture) {
            encoder->submitPicture(picture, int(frame));
        } else if (writerRepeats) {
            encoder->submitRepeat(int(frame));
        } else if (pooled) {
            encoder->submit(rows, int(frame), mRun.fps);
        } else if (mRun.nvWriter) {
            static_cast<NVMediaWriter*>(mTask.mWriter)->writeVideoFrameRows(rows);
        } else {
            int error = 0;
            mTask.mWriter->writeVideoFrameData(rows, int(frame), mRun.fps, &error);
        }
    }
    return drawnAfterAll;
}

void FrameLoop::noteShaderFault() {
    if (ShaderFaults::count() == mRun.shaderFaults) return;
    mRun.shaderFailed = true;
    VELogError("The render fails: a shader of the engine did not build (%s)", ShaderFaults::last().c_str());
}

void FrameLoop::recordLoopTimes() {
    mTask.mTaskInfo->renderTime = mRun.drawMs / 1000.0;
    mTask.mTaskInfo->encodeTime = mRun.encodeMs / 1000.0;
    mTask.mTaskInfo->totalTime = (nowMs() - mRun.startMs) / 1000.0;
    VELogInfo(
        "Render loop finish, renderTime : %0.3f, encodeTime : %0.3f, totalTime : %0.3f, "
        "clock_total: %0.3f",
        mTask.mTaskInfo->renderTime, mTask.mTaskInfo->encodeTime, mTask.mTaskInfo->totalTime,
        double(clock() - mRun.startClock) / CLOCKS_PER_SEC);
}

void FrameLoop::releaseScene() {
    mTask.deleteContext();
    GLFinishDrawing();
    GLContextDoneUse(mTask.mGLContext);
    mTask.mGLContext = nullptr;
}

void FrameLoop::closeOutputFolder() {
    if (mRun.outputFolder >= 0) close(mRun.outputFolder);
    mRun.outputFolder = -1;
}

void FrameLoop::joinAudio() {
    if (!mRun.audioStarted) return;
    StageBoard::setStage("mixing sound");
    mTask.mSound.join(mTask.mWriter && mTask.mWriter->writeFailed());
}

bool FrameLoop::muxAndReport() {
    if (mRun.framesMissing) {
        mRun.result = false;
        mTask.mError = kTaskFailed;
    }
    // The pipelines stopped as for a cancel.
    if (mTask.delegateThrew()) mTask.mCancelled = false;
    // A cancelled render makes no output: the path stays as it was.
    const bool cancelled = mTask.mCancelled;
    if (mTask.mSettings.enableOutputFile) {
        mRun.result = false;
        StageBoard::setStage("encoding");
        const bool closed = mTask.mWriter->close() == 0;
        const bool writeFailure = writeFailed(mTask.mWriter, mTask.mSound.writer());
        if (closed && !mRun.audioFailed && !mRun.framesMissing && !writeFailure && !mTask.delegateThrew() &&
            !mRun.shaderFailed && !mRun.videoRefused && !cancelled) {
            StageBoard::setStage("joining video and sound");
            mTask.mError = mTask.mSound.mux(*mTask.mConfig, mTask.mVideoFilePath, mTask.mOutputPath, mTask.mFileTag,
                                            mTask.mWriter->packetsWritten());
            mRun.result = mTask.mError == 0;
        }
        if (mRun.audioFailed || mRun.framesMissing) mTask.mError = kTaskFailed;
        if (writeFailure) mTask.mError = mTask.mWriter->encodeFailed() ? kTaskEncodeFailed : kTaskWriteFailed;
        if (mRun.videoRefused) mTask.mError = kTaskWriterInput;
        // A render that does not end with its output leaves nothing beside it.
        if (!mRun.result || cancelled)
            RenderFiles::removeIntermediateFiles(mTask.mOutputPath, mTask.mFileTag, mRun.outputFolder);
    }
    if (cancelled) {
        VELogInfo("The render of '%s' was cancelled: no output is made (%d)", mTask.mOutputPath.c_str(),
                  int(kTaskCancelled));
        mRun.result = false;
        mTask.mError = kTaskCancelled;
    }
    if (mTask.delegateThrew()) {
        mRun.result = false;
        mTask.mError = kTaskDelegateThrew;
        if (mTask.mSettings.enableOutputFile) RenderFiles::removeIntermediateFiles(mTask.mOutputPath, mTask.mFileTag, mRun.outputFolder);
    }
    if (mRun.shaderFailed) {
        mRun.result = false;
        mTask.mError = kTaskShaderFailed;
        if (mTask.mSettings.enableOutputFile) RenderFiles::removeIntermediateFiles(mTask.mOutputPath, mTask.mFileTag, mRun.outputFolder);
    }
    closeOutputFolder();
    free(mTask.mFrameData);
    mTask.mFrameData = nullptr;

    // A failed or cancelled render made no video: its duration is 0, its
    // times those spent.
    if (!mRun.result) mTask.mTaskInfo->duration = 0.0f;
    return mTask.reportFinish(mRun.result, mTask.mCancelled, mTask.mError);
}

}  // namespace Core
}  // namespace Quorvane
