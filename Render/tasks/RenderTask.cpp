/*
 * Runs one render on behalf of a caller. The constructors fill mSettings and build or take a
 * project in mConfig, and the setters write to one or both. commit() turns that project into the
 * scene once, and start() hands the whole task to a FrameLoop and returns its result. Text work is
 * passed to mTexts and audio frames to mSound, which refer to members of this task, so teardown
 * order matters.
 */
#include "tasks/RenderTask.h"

#include <cstdlib>

#include <unistd.h>

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "media/MediaWriter.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "replace/RenderContext.h"
#include "tasks/FrameLoop.h"

namespace Quorvane {
namespace Core {

// clipMode 0 is what later makes commit() pick the RenderContext constructor for a template. Null
// paths become empty strings, since a std::string must not be built from a null pointer.
RenderTask::RenderTask(const char* templateFolder, const char* outputPath, RenderDelegate* delegate)
    : mOutputPath(outputPath ? outputPath : ""), mFileTag(MediaUtils::uniqueFileTag()) {
    mConfig = new Config(std::string(templateFolder ? templateFolder : ""));
    mSettings.clipMode = 0;
    mSettings.bitrateControl = 0.25f;
    mTaskInfo = new RenderTaskInfo();
    setRenderDelegate(delegate);
}

// No folder is read here: the size, rate and length go straight into the project, and clipMode 1
// selects the matching context in commit().
RenderTask::RenderTask(const char* outputPath, int width, int height, float fps,
                       unsigned long frameCount, RenderDelegate* delegate)
    : mOutputPath(outputPath ? outputPath : ""), mFileTag(MediaUtils::uniqueFileTag()) {
    mConfig = new Config(width, height, fps, frameCount, "context", TemplateType(32));
    mSettings.clipMode = 1;
    mSettings.bitrateControl = 0.1f;
    mTaskInfo = new RenderTaskInfo();
    setRenderDelegate(delegate);
}

// Takes ownership of `config`, which the destructor deletes. The copy shares the main task's
// output path and file tag but gets its own RenderTaskInfo, because each task deletes the one it
// holds.
RenderTask::RenderTask(const RenderTask& main, Config* config)
    : mOutputPath(main.mOutputPath), mFileTag(main.mFileTag) {
    mConfig = config;
    mSettings.clipMode = main.mSettings.clipMode;
    mSettings.loopAsset = main.mSettings.loopAsset;
    mSettings.drawTextMode = main.mSettings.drawTextMode;
    mSettings.assetDir = main.mSettings.assetDir;
    mSettings.advanceReplaceableJson = main.mSettings.advanceReplaceableJson;
    mSettings.replaceablePaths = main.mSettings.replaceablePaths;
    mWatermarks = main.mWatermarks;
    // The output path is the main task's too, so a copy must not write that file itself.
    mSettings.enableOutputFile = false;
    mPipelineCopy = true;
    mSettings.repeatUnchangedFrames = main.mSettings.repeatUnchangedFrames;
    mTaskInfo = new RenderTaskInfo();
}

// Takes things down in order of use: the writer, the sound with its thread, then the task info,
// the scene and the project it was built from.
RenderTask::~RenderTask() {
    tellDelegate("renderUpdate", [](RenderDelegate& d) { d.renderUpdate(1.0f); });
    // The writer has to know this before it is deleted on the next line.
    if (mWriter && mSettings.processEndsWithTask) mWriter->leaveEncoderToProcessEnd();
    delete mWriter;
    mWriter = nullptr;
    // Joins the audio thread.
    mSound.release();
    // mSound holds a reference to this pointer, so the info goes only after the audio thread has
    // ended. ~RenderSound calls release() once more after this body, when the pointer is already
    // null.
    delete mTaskInfo;
    mTaskInfo = nullptr;
    // A process that ends with the task has reported its output: its scene
    // and GL (whose teardown joins the driver's threads) go with the process.
    if (!mSettings.processEndsWithTask) deleteContext();
    delete mConfig;
    mConfig = nullptr;
    // Released with free(), so the buffer has to come from malloc() or its kin, not from new.
    free(mFrameData);
    mFrameData = nullptr;
    for (Config* sticker : mStickerConfigs) delete sticker;
    mStickerConfigs.clear();
    // Removes the picture files from disk; the result is ignored, so one that is already gone does
    // no harm.
    for (const std::string& picture : *mTexts.pictures()) unlink(picture.c_str());
    mTexts.pictures()->clear();
    // The work folder goes with mFiles.
    VELogInfo("RenderTask release");
}

// Does nothing once a context exists, so videoDuration() may build the scene early and a later
// commit() keeps it.
void RenderTask::commit() {
    if (mContext || !mConfig) return;
    if (mSettings.clipMode == 1)
        mContext = new RenderContext(mConfig, true, 0, -1);
    else
        mContext = new RenderContext(mConfig, nullptr, true, 0, -1);
}

// Only raises a flag. Outside a render the call leaves no trace, so it cannot stop a later start.
void RenderTask::cancel() {
    if (isRendering()) mCancelled = true;
}

// A refused ratio is remembered in the settings and the project keeps the ratio it had. A later
// valid ratio clears the refusal.
void RenderTask::setOutputRatio(Public::ResolutionRatio ratio) {
    if (ratio <= 0) {
        VELogError("Output ratio %d refused: the output size is a percent above 0", int(ratio));
        mSettings.outputRatioRefused = true;
        mSettings.refusedOutputRatio = int(ratio);
        return;
    }
    mSettings.outputRatioRefused = false;
    if (mConfig) mConfig->getSettings()->setResolutionRatio(ratio);
}

void RenderTask::enableSourceManager(long long bytes) {
    if (!mConfig) return;
    mConfig->getSettings()->enableSourceCache(true);
    mConfig->getSettings()->setSourceCacheSize(bytes);
}

// This and setDrawTextMode() write the same setting, so the later call decides the mode.
void RenderTask::setVuzoVorudivDir(std::string dir) {
    mTexts.setPainterDir(std::move(dir));
    mSettings.drawTextMode = kTaskDrawTextExternal;
}

// The list is kept in the settings as well as given to the project, so that a pipeline copy can
// take it over.
void RenderTask::setReplaceablePaths(std::vector<std::string>& paths, bool adaptVideo) {
    mSettings.replaceablePaths = paths;
    if (mConfig) mConfig->setReplaceableFilePaths(paths, adaptVideo);
}

// JSON that fails the check never reaches the project, and the failure is also noted in the
// settings, beyond the return value.
bool RenderTask::setReplaceableConfigJson(const std::string& json, bool adaptVideo) {
    if (!TaskPreparation::checkCallerJson(json, "replaceable JSON")) {
        mSettings.replaceableJsonInvalid = true;
        return false;
    }
    return mConfig ? mConfig->setReplaceableConfig(json, adaptVideo) : false;
}

// Times and volume are taken as given; only the path is checked. Both fades are 0 here, so a track
// with fades needs the overload that takes an AudioTrackInfo.
bool RenderTask::addAudioTrack(std::string path, float inPoint, float duration, float startTime,
                               float endTime, bool loop, float volume, bool repeatToFill) {
    if (path.empty() || !file_exists(path) || !mConfig) return false;
    Public::AudioTrackInfo info;
    info.filePath = path;
    info.inPoint = inPoint;
    info.duration = duration;
    info.startTime = startTime;
    info.endTime = endTime;
    info.loop = loop;
    info.volume = volume;
    info.fadeInDuration = 0.0f;
    info.fadeOutDuration = 0.0f;
    info.repeatToFill = repeatToFill;
    mConfig->audioTracks()->push_back(info);
    return true;
}

bool RenderTask::addAudioTrack(Public::AudioTrackInfo& info) {
    if (info.filePath.empty() || !file_exists(info.filePath) || !mConfig) return false;
    mConfig->audioTracks()->push_back(info);
    return true;
}

// Frames divided by the rate: 150 frames at 30 fps give 5 seconds. A rate of 0 or less gives 0
// instead of a division by zero. The result is also stored in the task info.
float RenderTask::videoDuration() {
    commit();
    if (!mContext) return 0.0f;
    const float fps = mContext->frameRate();
    const float seconds = fps > 0.0f ? float(mContext->duration()) / fps : 0.0f;
    mTaskInfo->duration = seconds;
    return seconds;
}

// Consuming removes one entry, not every match: with 5, 5, 9 listed, consuming 5 leaves 5, 9. The
// return right after erase() matters, as the iterator is no longer valid then.
bool RenderTask::shouldSnapThisFrame(int frame, bool consume) {
    for (auto it = mSettings.snapFrames.begin(); it != mSettings.snapFrames.end(); ++it) {
        if (*it != frame) continue;
        if (consume) mSettings.snapFrames.erase(it);
        return true;
    }
    return false;
}

// `last` is dropped because addAudioFrame() takes no end mark.
void RenderTask::addAudioNewFrame(AVFrame* frame, long index, bool last) { mSound.addAudioFrame(frame, index); }

// Each start gets a FrameLoop of its own, so what the loop object holds ends with the call.
bool RenderTask::start() {
    FrameLoop loop(*this);
    return loop.run();
}

// Shared by all tasks of the process and passed on at each painter run, so a change counts from
// the next run. The default is two minutes.
int RenderTask::sPainterTimeoutMs = 120000;

std::string RenderTask::textListFileName() { return PainterTexts::textListFileName(); }

bool RenderTask::buildTextJson(std::string& list, const std::string& configJson, const std::string& path,
                               const std::string& text) {
    return mTexts.buildTextJson(list, configJson, path, text);
}

bool RenderTask::drawTexts() { return mTexts.drawTexts(sPainterTimeoutMs); }

void RenderTask::buildScriptDataSubTexts(std::map<std::string, std::string>* keyMap) {
    mTexts.buildScriptDataSubTexts(keyMap);
}

void RenderTask::buildDynamicSubTexts(std::vector<SubAssetInfo>* out) { mTexts.buildDynamicSubTexts(out); }

bool RenderTask::parseSubImgJson() { return mTexts.parseSubImgJson(); }

// Comes after parseSubImgJson() and after the sub-texts are drawn, since it places what those
// steps have gathered.
void RenderTask::replaceDynamicSubImgs() { mTexts.replaceDynamicSubImgs(); }

bool RenderTask::processAssetsReplace() { return mTexts.processAssetsReplace(sPainterTimeoutMs); }

}  // namespace Core
}  // namespace Quorvane
