/*
 * Carries one render from its record to its closing messages, all inside the constructor. The
 * record's settings are copied into a RenderTask, the task is started, and what it reports comes
 * back through the delegate methods, which send short texts such as "start" or "error:5". Two
 * paths send the closing messages without the task's help: a start that returns false, and a
 * script that overruns its deadline. The deadline handler is a plain function, so it finds the
 * running task through gChildTask, which is set while the constructor runs. Sending needs the
 * record, so the record outlives the task.
 */
#include "tasks/RenderProcessTask.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/CNumbers.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "scripting/ScriptContext.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"
#include "tasks/RenderTask.h"
#include "tasks/RenderTaskInfo.h"
#include "tasks/TaskResult.h"

using Quorvane::Core::Config;
using Quorvane::Core::RenderTask;
using RenderProcess::sendMessage;

namespace {
// A mask tested against templateType(): types 2, 3 and 6 pass, types 1 and 4 do not.
constexpr int kDynamicTemplateBit = 2;

// The task of this child, for the script deadline's report.
RenderProcessTask* gChildTask = nullptr;

// The four timing messages.
void sendTimings(RenderProcessData* data, const double (&values)[4]) {
    // Keys and values pair by position, so a caller must pass its four numbers in exactly this
    // order.
    const char* keys[] = {"duration", "renderTime", "encodeTime", "totalTime"};
    for (int i = 0; i < 4; ++i) 
        sendMessage(data, (std::string(keys[i]) + ":" + Quorvane::Core::fixedText(values[i])).c_str(), true);
}

// The script step passed its hard deadline (the main thread may hang in it):
// report the failure with its own code and end the child. The script runs
// before the first frame: no video, no time spent on frames.
void scriptDeadlinePassed() {
    // Without a running task there is nothing to report, but the process still ends below.
    if (RenderProcessTask* task = gChildTask) {
        task->renderUpdate(1.0f);
        sendTimings(task->processData(), {0.0, 0.0, 0.0, 0.0});
        task->renderError(Quorvane::Core::kTaskScriptTimeLimit);
        task->renderEnd(false);
    }
    // _exit() skips destructors, exit handlers and the flushing of stdio, so buffered log text
    // would be lost without this flush. The status is 0 despite the failure: the messages alone
    // carry the result.
    fflush(stdout);
    _exit(0);
}
}  // namespace

RenderProcessTask::RenderProcessTask(RenderProcessData* data) : mData(data) {
    // Set before the handler is installed and cleared after it is removed, so an installed handler
    // finds a task here. The handler uses only the record, which is why it may fire before mTask
    // has been built.
    gChildTask = this;
    Quorvane::Core::ScriptContext::setDeadlineHandler(scriptDeadlinePassed);
    // A clip has no template: its size and frame rate come from the record instead of a template
    // path.
    if (mData->mClipProcess) {
        mTask = new RenderTask(mData->mOutputPath.c_str(), mData->mClipWidth, mData->mClipHeight,
                               mData->mClipFps, 1, this);
    } else {
        mTask = new RenderTask(mData->mTemplatePath.c_str(), mData->mOutputPath.c_str(), this);
    }
    if (!mData->mFileTag.empty()) mTask->setFileTag(mData->mFileTag);
    mTask->setProcessEndsWithTask(true);
    mTask->setDelegateLeavesScene(true);
    VELogInfo("Child Process RenderProcessTask before startRender()");
    const bool ok = startRender();
    // A failed start is closed from here, with the error code after the details and "fail" as the
    // last message. After a successful start the constructor itself sends nothing more.
    if (!ok) {
        renderUpdate(1.0f);
        renderInfo();
        renderError(mTask->error());
        renderEnd(false);
    }
    Quorvane::Core::ScriptContext::setDeadlineHandler(nullptr);
    gChildTask = nullptr;
    VELogInfo("Child Process RenderProcessTask after startRender(), %s ", ok ? "true" : "false");
}

RenderProcessTask::~RenderProcessTask() {
    VELogInfo("RenderProcessTask release");
    // The task's destructor still reports through this delegate.
    delete mTask;
    // The record goes last because the delegate methods hand it to sendMessage(); freed earlier,
    // it would dangle while the task is being deleted.
    VELogInfo("RenderProcessData release");
    delete mData;
}

// Copies the record into the task and its config. All settings have to be in place before start(),
// which is why that call comes last and supplies the result.
bool RenderProcessTask::startRender() {
    const RenderProcessData& d = *mData;
    Config* config = mTask->renderConfig();
    config->setMusicFadeoutDuration(d.mMusicFadeoutDuration);
    config->setMusicVolume(d.mMusicVolume);
    if (!d.mMusicPath.empty()) config->setMusicPath(d.mMusicPath);
    // Must follow the line that sets the path: disabled music clears the record's path as well as
    // one the config already held.
    if (!d.mMusicEnable) config->setMusicPath("");
    // A track that is not taken fails the start, named.
    for (Quorvane::Public::AudioTrackInfo track : d.mAudioTracks)
        if (!mTask->addAudioTrack(track)) mTask->refuseAudioTrack(track.filePath);
    config->setMusicLoop(d.mMusicLoop);

    // The forms of replacement do not exclude one another: a record with both a file list and a
    // JSON text passes both, the list first.
    if (!d.mReplaceableFiles.empty()) {
        std::vector<std::string> files = d.mReplaceableFiles;
        mTask->setReplaceablePaths(files, d.mDynamicAdaptVideo);
    }
    if (!d.mReplaceableJson.empty()) {
        mTask->setReplaceableConfigJson(d.mReplaceableJson, d.mDynamicAdaptVideo);
    }
    if (!d.mAdvanceReplaceableJson.empty()) {
        mTask->setAdvanceReplaceableJson(d.mAdvanceReplaceableJson);
    }
    mTask->setRetainAudioOfVideo(d.mRetainAudioOfVideo);
    mTask->setDrawingPipelines(d.mDrawingPipelines);

    // Sub files are dropped for a template type without the dynamic bit, while the sub texts
    // further down are passed for any type.
    if (!d.mDynamicSubFiles.empty() && (config->templateType() & kDynamicTemplateBit)) {
        mTask->setDynamicSubImgJson(d.mDynamicSubFiles);
    }
    for (const Quorvane::Core::Watermark& watermark : d.mWatermarks) mTask->addWatermark(watermark);
    if (!d.mLuaMainFile.empty()) {
        mTask->setLuaMainFile(d.mLuaMainFile);
        mTask->setLuaDir(d.mLuaDir);
        mTask->setLuaData(d.mLuaData);
    }

    mTask->setDrawTextMode(static_cast<Quorvane::Core::TaskDrawTextMode>(d.mDrawTextMode));
    if (!d.mVuzoVorudivPath.empty()) mTask->setVuzoVorudivDir(d.mVuzoVorudivPath);
    mTask->setPainterFault(d.mPainterFault);
    mTask->setDynamicSubTextJson(d.mDynamicSubTexts);
    // An asset path wins over the work path and is passed as it stands. The work path gets a slash
    // appended, so "/tmp/r7" becomes "/tmp/r7/". With both empty the task's asset directory is not
    // touched.
    if (!d.mAssetPath.empty()) {
        mTask->setAssetDir(d.mAssetPath);
    } else if (!d.mWorkPath.empty()) {
        mTask->setAssetDir(d.mWorkPath + "/");
        VELogInfo("Files of this render in %s", d.mWorkPath.c_str());
    }
    mTask->setFontDir(d.mFontDir);
    mTask->setSnapShotDir(d.mSnapshotDir);
    mTask->setSnapFrames(d.mSnapshotFrames);

    mTask->setBitrateControl(d.mBitrateControl);
    mTask->setOutputRatio(static_cast<Quorvane::Public::ResolutionRatio>(d.mOutputRatio));
    mTask->setUseHardwareEncoder(d.mUseHardwareEncoder);
    if (d.mEnableSourceManager) mTask->enableSourceManager(d.mSourceManagerCacheSize);
    mTask->setLoopAsset(d.mLoopAsset);
    return mTask->start();
}

void RenderProcessTask::renderStarted() { sendMessage(mData, "start", true); }

// The one message here that passes false as the last argument; the others pass true.
void RenderProcessTask::renderUpdate(float progress) {
    sendMessage(mData, ("update:" + Quorvane::Core::fixedText(progress)).c_str(), false);
}

void RenderProcessTask::renderEnd(bool success) { sendMessage(mData, success ? "end" : "fail", true); }

void RenderProcessTask::renderCancelled() { sendMessage(mData, "cancel", true); }

void RenderProcessTask::renderInfo() {
    const Quorvane::Core::RenderTaskInfo* info = mTask->renderTaskInfo();
    sendTimings(mData, {static_cast<double>(info->duration), info->renderTime, info->encodeTime, info->totalTime});
    // Holds a fixed key and one number. File names and script errors have no length limit, so they
    // are built as strings instead.
    char text[128];
    snprintf(text, sizeof(text), "failedReplacements:%d", info->failedReplacements);
    sendMessage(mData, text, true);
    // Each failed replacement under its own key, numbered from 1.
    for (size_t i = 0; i < info->failedReplacementFiles.size(); ++i) {
        // Two failed files a.mp4 and b.mp4 give "failedReplacement1:a.mp4" and
        // "failedReplacement2:b.mp4"; the count above has the plural key.
        const std::string entry =
                "failedReplacement" + std::to_string(i + 1) + ":" + info->failedReplacementFiles[i];
        sendMessage(mData, entry.c_str(), true);
    }
    // A negative count sends no message at all, whereas 0 is sent, so a reader can tell the two
    // apart.
    if (info->failedSnapshots >= 0) {
        snprintf(text, sizeof(text), "failedSnapshots:%d", info->failedSnapshots);
        sendMessage(mData, text, true);
    }
    // The count is a field of its own and not the size of the list below, so a reader should not
    // expect exactly that many texts.
    snprintf(text, sizeof(text), "scriptErrors:%zu", info->scriptErrorCount);
    sendMessage(mData, text, true);
    // Each on one line, numbered from 1.
    for (size_t i = 0; i < info->scriptErrors.size(); ++i) {
        std::string entry = "scriptError" + std::to_string(i + 1) + ":" + info->scriptErrors[i];
        // A line break inside an error would split the message; "a" and "b" on two lines arrive as
        // "a b".
        std::replace(entry.begin(), entry.end(), '\n', ' ');
        sendMessage(mData, entry.c_str(), true);
    }
}

void RenderProcessTask::renderError(int code) {
    char text[32];
    snprintf(text, sizeof(text), "error:%d", code);
    sendMessage(mData, text, true);
}
