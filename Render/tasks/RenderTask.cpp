#include "tasks/RenderTask.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <stb_image_write.h>

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"
#include "audio/AudioTrackManager.h"
#include "foundation/BusyClock.h"
#include "foundation/FileManager.h"
#include "foundation/FolderRemoval.h"
#include "foundation/JsonReader.h"
#include "foundation/JsonFields.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/ProcessResources.h"
#include "foundation/RenderThread.h"
#include "foundation/SafeFile.h"
#include "foundation/StageBoard.h"
#include "foundation/RenderLimits.h"
#include "foundation/StringUtil.h"
#include "foundation/TimeUnit.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "gl/GLFrameRead.h"
#include "gl/GLTexture.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "media/AudioSourceMetadata.h"
#include "media/FFAudioWriter.h"
#include "media/FFMediaWriter.h"
#include "media/FFTransparentVideoWriter.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "media/VideoEncodeThread.h"
#include "project/Config.h"
#include "project/FontConfig.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "replace/RenderContext.h"
#include "scripting/ScriptContext.h"
#include "tasks/AudioTrackPlanner.h"
#include "tasks/ChildConfinement.h"
#include "tasks/FrameLoop.h"
#include "tasks/FramePipelines.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RepeatedFrame.h"

namespace Quorvane {
namespace Core {

namespace {

bool isLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Why the file system of `folder` takes no file of this name: "" when it fits.
std::string nameTooLong(const std::string& folder, const std::string& name) {
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t most = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    if (name.size() <= most) return "";
    return "file name of " + std::to_string(name.size()) + " bytes is longer than the file system allows (" +
           std::to_string(most) + ")";
}

}  // namespace

void RenderTask::removeFolder(const std::string& folder, int fd) { FolderRemoval::remove(folder, fd); }

std::string RenderTask::makeWorkFolder(int* fd) {
    std::string folder = LeftoverRecords::workFolderPattern();
    const int made = FolderRemoval::make(folder);
    if (made >= 0) {
        if (fd)
            *fd = made;
        else
            close(made);
        return folder;
    }
    VELogWarn("RenderTask could not make a temporary folder in %s: %s", LeftoverRecords::temporaryFolder().c_str(),
              strerror(errno));
    return "";
}

RenderTask::RenderTask(const char* templateFolder, const char* outputPath, RenderDelegate* delegate)
    : mOutputPath(outputPath ? outputPath : ""), mFileTag(MediaUtils::uniqueFileTag()) {
    mConfig = new Config(std::string(templateFolder ? templateFolder : ""));
    mClipMode = 0;
    mBitrateControl = 0.25f;
    mTaskInfo = new RenderTaskInfo();
    setRenderDelegate(delegate);
}

RenderTask::RenderTask(const char* outputPath, int width, int height, float fps,
                       unsigned long frameCount, RenderDelegate* delegate)
    : mOutputPath(outputPath ? outputPath : ""), mFileTag(MediaUtils::uniqueFileTag()) {
    mConfig = new Config(width, height, fps, frameCount, "context", TemplateType(32));
    mClipMode = 1;
    mBitrateControl = 0.1f;
    mTaskInfo = new RenderTaskInfo();
    setRenderDelegate(delegate);
}

RenderTask::RenderTask(const RenderTask& main, Config* config)
    : mOutputPath(main.mOutputPath), mFileTag(main.mFileTag) {
    mConfig = config;
    mClipMode = main.mClipMode;
    mLoopAsset = main.mLoopAsset;
    mDrawTextMode = main.mDrawTextMode;
    mAssetDir = main.mAssetDir;
    mAdvanceReplaceableJson = main.mAdvanceReplaceableJson;
    mReplaceablePaths = main.mReplaceablePaths;
    mWatermarks = main.mWatermarks;
    mEnableOutputFile = false;
    mPipelineCopy = true;
    mRepeatUnchangedFrames = main.mRepeatUnchangedFrames;
    mTaskInfo = new RenderTaskInfo();
}

RenderTask::~RenderTask() {
    tellDelegate("renderUpdate", [](RenderDelegate& d) { d.renderUpdate(1.0f); });
    if (mWriter && mProcessEndsWithTask) mWriter->leaveEncoderToProcessEnd();
    delete mWriter;
    mWriter = nullptr;
    // Joins the audio thread.
    mSound.release();
    delete mTaskInfo;
    mTaskInfo = nullptr;
    deleteContext();
    delete mConfig;
    mConfig = nullptr;
    delete mPipelineConfig;
    mPipelineConfig = nullptr;
    free(mFrameData);
    mFrameData = nullptr;
    for (Config* sticker : mStickerConfigs) delete sticker;
    mStickerConfigs.clear();
    for (const std::string& picture : *mTexts.pictures()) unlink(picture.c_str());
    mTexts.pictures()->clear();
    if (!mTempDir.empty()) removeFolder(mTempDir, mTempDirFd);
    VELogInfo("RenderTask release");
}

void RenderTask::commit() {
    if (mContext || !mConfig) return;
    if (mClipMode == 1)
        mContext = new RenderContext(mConfig, true, 0, -1);
    else
        mContext = new RenderContext(mConfig, nullptr, true, 0, -1);
}

void RenderTask::cancel() {
    if (isRendering()) mCancelled = true;
}

void RenderTask::setOutputRatio(Public::ResolutionRatio ratio) {
    if (ratio <= 0) {
        VELogError("Output ratio %d refused: the output size is a percent above 0", int(ratio));
        mOutputRatioRefused = true;
        mRefusedOutputRatio = int(ratio);
        return;
    }
    mOutputRatioRefused = false;
    if (mConfig) mConfig->getSettings()->setResolutionRatio(ratio);
}

void RenderTask::enableSourceManager(long long bytes) {
    if (!mConfig) return;
    mConfig->getSettings()->enableSourceCache(true);
    mConfig->getSettings()->setSourceCacheSize(bytes);
}

void RenderTask::setVuzoVorudivDir(std::string dir) {
    mTexts.setPainterDir(std::move(dir));
    mDrawTextMode = kTaskDrawTextExternal;
}

void RenderTask::setReplaceablePaths(std::vector<std::string>& paths, bool adaptVideo) {
    mReplaceablePaths = paths;
    if (mConfig) mConfig->setReplaceableFilePaths(paths, adaptVideo);
}

bool RenderTask::setReplaceableConfigJson(const std::string& json, bool adaptVideo) {
    if (!checkCallerJson(json, "replaceable JSON")) {
        mReplaceableJsonInvalid = true;
        return false;
    }
    return mConfig ? mConfig->setReplaceableConfig(json, adaptVideo) : false;
}

bool RenderTask::checkCallerJson(const std::string& text, const char* input, bool luaData) {
    if (text.empty()) return true;
    if (luaData) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return true;
    }
    rapidjson::Document document;
    JsonParseError error;
    if (Json::parse(document, text, input, &error)) return true;
    VELogError("Caller's %s", error.describe().c_str());
    return false;
}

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

float RenderTask::videoDuration() {
    commit();
    if (!mContext) return 0.0f;
    const float fps = mContext->frameRate();
    const float seconds = fps > 0.0f ? float(mContext->duration()) / fps : 0.0f;
    mTaskInfo->duration = seconds;
    return seconds;
}

bool RenderTask::shouldSnapThisFrame(int frame, bool consume) {
    for (auto it = mSnapFrames.begin(); it != mSnapFrames.end(); ++it) {
        if (*it != frame) continue;
        if (consume) mSnapFrames.erase(it);
        return true;
    }
    return false;
}

bool RenderTask::writeSnapshot(long long frame, const unsigned char* rows, int width, int height) {
    const std::string name = mSnapshotDir + std::to_string(frame) + ".png";
    std::string cause;
    FILE* file = fopen(name.c_str(), "wb");
    if (file == nullptr) {
        cause = strerror(errno);
    } else {
        auto put = [](void* context, void* data, int size) {
            fwrite(data, 1, size_t(size), static_cast<FILE*>(context));
        };
        const bool encoded = stbi_write_png_to_func(put, file, width, height, 4, rows, width * 4) != 0;
        int failure = ferror(file) ? (errno != 0 ? errno : EIO) : 0;
        if (fclose(file) != 0 && failure == 0) failure = errno;
        if (!encoded) cause = "no memory for the PNG encoder";
        else if (failure != 0) cause = strerror(failure);
        if (!cause.empty()) unlink(name.c_str());
    }
    if (cause.empty()) return true;
    VELogWarn("Write snapshot fail, %s: %s", name.c_str(), cause.c_str());
    mTaskInfo->failedSnapshots = std::max(0, mTaskInfo->failedSnapshots) + 1;
    return false;
}

void RenderTask::addAudioNewFrame(AVFrame* frame, long index, bool last) { mSound.addAudioFrame(frame, index); }

bool RenderTask::prepare() {
    StageBoard::setStage("preparing the render");
    if (!chooseGLDevice() || !checkProjectAndOutput()) return false;
    StageBoard::setStage("checking the caller's files");
    if (!checkCallerInputs()) return false;
    StageBoard::setStage("preparing the render");
    loadFonts();
    if (!allocateFrameAndFolders()) return false;

    // The GL context, current on this thread.
    mPipelines.noteBeforeScene();
    const int width = mConfig->outputWidth();
    const int height = mConfig->outputHeight();
    mGLContext = GLContextGet(width, height, nullptr);
    if (!mGLContext || !GLContextMakeCurrent(mGLContext)) {
        VELogError("RenderTask could not bring up the GL context (%dx%d)", width, height);
        return abandonPrepare(kTaskFailed);
    }
    if (!buildScene()) return false;

    // Segments, counts and repeats of the caller may add up to a length no
    // template may have.
    if (static_cast<long long>(mContext->duration()) > kMaxRenderFrames) {
        VELogError("Render refused: %llu frames is longer than the longest render, %lld frames",
                   static_cast<unsigned long long>(mContext->duration()), kMaxRenderFrames);
        return abandonPrepare(kTaskInvalidTemplate);
    }
    StageBoard::setStage("checking the caller's files");
    countFailedReplacements();
    StageBoard::setStage("preparing the render");
    if (!addSoundTracks()) return false;
    letSceneGo();
    return true;
}

bool RenderTask::chooseGLDevice() {
    if (mOutputRatioRefused) {
        VELogError("Render refused: output ratio %d is not a percent above 0", mRefusedOutputRatio);
        mError = kTaskFailed;
        return false;
    }
    const GLDevice device = mTaskRenderMode == kTaskRenderModeDefault ? kGLDeviceDefault : kGLDeviceCPU;
    // The GL device of the render mode, when this system has it.
    if (!Driver::IsDeviceSupported(device)) {
        VELogError("GLDevice not supported on current system, %d", int(device));
        mError = kTaskFailed;
        return false;
    }
    Driver::SetDriverDevice(device);
    VELogInfo("OpenGL Render Mode : %s", Driver::Device() == kGLDeviceCPU ? "CPU" : "DEFAULT | GPU");
    if (mTaskRenderMode == kTaskRenderModeCPU) {
        VELogInfo("OpenGL Cpu render mode selected, reset use hardware encoder to false");
        mUseHardwareEncoder = false;
    }
    return true;
}

bool RenderTask::checkProjectAndOutput() {
    // The template must have loaded.
    if (!mConfig || !mConfig->mValid) {
        VELogInfo("Invalid template, please check template path or template config.json");
        mError = kTaskInvalidTemplate;
        return false;
    }
    RenderSettings* settings = mConfig->getSettings();

    // The output's frame, before anything of its size is allocated.
    if (!pictureSizeAllowed(mConfig->outputWidth(), mConfig->outputHeight())) {
        VELogError("Render refused: the output frame of %d x %d (%d x %d at output ratio %d) is %s",
                   mConfig->outputWidth(), mConfig->outputHeight(), mConfig->mainCompWidth(),
                   mConfig->mainCompHeight(), settings->convertByResolutionRatio(100), pictureLimitsText().c_str());
        mError = kTaskFailed;
        return false;
    }

    // The output, before anything is drawn.
    if (mEnableOutputFile && !checkOutputPath(mOutputPath)) {
        mError = kTaskOutputInvalid;
        return false;
    }
    return true;
}

bool RenderTask::checkCallerInputs() {
    // The caller's JSON texts, before anything is drawn.
    if (mReplaceableJsonInvalid || !checkCallerJson(mAdvanceReplaceableJson, "advance replaceable JSON") ||
        !checkCallerJson(mTexts.dynamicSubImgJson(), "dynamic sub-file JSON") ||
        !checkCallerJson(mTexts.dynamicSubTextJson(), "dynamic sub-text JSON") ||
        !checkCallerJson(mLuaData, "Lua data", true)) {
        mError = kTaskCallerJsonInvalid;
        return false;
    }

    // The caller's music and audio tracks, before anything is drawn (the
    // template's own music is left out when it does not decode).
    if (!RenderSound::musicUsable(*mConfig, mEnableOutputFile) ||
        !mSound.callerTracksUsable(*mConfig, mEnableOutputFile)) {
        mError = kTaskMusicInvalid;
        return false;
    }

    // The caller's main script, before anything is drawn.
    if (!scriptMainUsable()) {
        mError = kTaskScriptMainInvalid;
        return false;
    }
    return true;
}

void RenderTask::loadFonts() {
    // Without a font folder and without fonts the system's fonts serve,
    // fontconfig's default face first.
    if (mFontDir.empty() && RenderSettings::getFontLength() == 0) {
        const std::string face = FontConfig::match("", "");
        VELogInfo("No font folder: the system's fonts are used, default %s", face.c_str());
        if (!face.empty()) RenderSettings::setDefaultFont(face);
        RenderSettings::loadSystemFont();
    }
    // The registry so far, then the caller's font folder.
    VELogInfo("Loaded font length: %d", RenderSettings::getFontLength());
    if (RenderSettings::getFontLength() > 0)
        VELogInfo("Loaded default font: %s", RenderSettings::getDefaultFont().c_str());
    if (!mFontDir.empty()) RenderSettings::loadFontFromFolder(mFontDir);
}

bool RenderTask::allocateFrameAndFolders() {
    // The read-back buffer of one output frame.
    const int width = mConfig->outputWidth();
    const int height = mConfig->outputHeight();
    mRendering = true;
    mFrameData = width > 0 && height > 0
                     ? static_cast<unsigned char*>(malloc(size_t(width) * size_t(height) * 4))
                     : nullptr;
    if (!mFrameData) {
        VELogError("RenderTask allocate memory failed");
        mError = kTaskFailed;
        return false;
    }

    // Files the engine makes for itself (text images, painter lists) go to a
    // folder of this render when the caller gave no asset folder.
    // It is made before the drawing processes, which share it.
    if (mAssetDir.empty()) {
        mTempDir = makeWorkFolder(&mTempDirFd);
        if (!mTempDir.empty()) mAssetDir = mTempDir + "/";
    }

    // The project as it stands, for the copies of the scene other drawing
    // pipelines build, and the processes that draw them.
    mConfig->getSettings()->setLoopAsset(mLoopAsset);
    if (mPipelines.setting() != 1) mPipelineConfig = new Config(*mConfig);
    startPipelineWorkers();
    return true;
}

void RenderTask::countFailedReplacements() {
    // A pipeline copy builds the same scene; the caller's files and texts are accounted for once.
    if (!mPipelineCopy) {
        mContext->checkDynamicFiles();
        mContext->countUndrawableTexts();
    }
    mTaskInfo->failedReplacements = mContext->failedReplacements();
    mTaskInfo->failedReplacementFiles = mContext->failedReplacementFiles();
    if (mTaskInfo->failedReplacements > 0)
        VELogError("%d replacement(s) could not be used", mTaskInfo->failedReplacements);
    // Texts the painter did not draw count as failed replacements too; the
    // painter's failure has its own line.
    mTaskInfo->failedReplacements += mTexts.undrawnTexts();
    const std::vector<std::string>& undrawn = mTexts.undrawnTextNames();
    mTaskInfo->failedReplacementFiles.insert(mTaskInfo->failedReplacementFiles.end(), undrawn.begin(), undrawn.end());
}

bool RenderTask::addSoundTracks() {
    // The duration of the render, in seconds; a blank clip takes the scene's.
    const float fps = mContext->frameRate();
    mTaskInfo->duration = fps > 0.0f ? float(mContext->duration()) / fps : 0.0f;
    if (mClipMode == 1) mConfig->setDuration((unsigned long)mContext->duration());

    // The audio of the videos while they are on screen.
    if (mSound.retainAudioOfVideo()) mSound.addAudiosOfVideo(*mContext, *mConfig, mLoopAsset);

    // The music, as the last track. Its volume and fade-out go into the
    // mix, and the mux then leaves the mixed file as it is.
    if (!RenderSound::musicUsable(*mConfig, mEnableOutputFile)) return abandonPrepare(kTaskMusicInvalid);
    if (!mConfig->musicFile().empty()) {
        Public::AudioTrackInfo music;
        music.filePath = mConfig->musicFile();
        music.loop = mConfig->musicLoop();
        music.volume = mConfig->musicVolume();
        music.fadeOutDuration = float(mConfig->musicFadeoutDuration());
        music.repeatToFill = mConfig->musicLoop();
        addAudioTrack(music);
    }
    return true;
}

bool RenderTask::buildScene() {
    // The scene: build it and hand it the context.
    mConfig->getSettings()->setLoopAsset(mLoopAsset);
    VELogInfo("Child RenderTask start() before commit()");
    // A pipeline copy is built while the first pipeline draws: the stage stays.
    if (!mPipelineCopy) StageBoard::setStage("loading the template");
    commit();
    VELogInfo("Child RenderTask start() after commit()");
    // Until the scene is built, sticker calls of other threads wait (no
    // other thread reaches a pipeline copy).
    if (!mPipelineCopy) holdScene();
    mContext->setGLContext(mGLContext);
    if (!mTempDir.empty()) VELogInfo("Files of this render in %s", mTempDir.c_str());

    if (!mPipelineCopy) {
        // A text with no face at all would render empty: that fails the start.
        if (!textsHaveAFace()) return abandonPrepare(kTaskFontMissing);
        // Texts of the script data and of dynamic templates.
        mTexts.drawSubTexts(sPainterTimeoutMs);
    }

    // The caller's replaceable JSON kept in the project.
    if (!mPipelineCopy) StageBoard::setStage("applying the caller's replacements");
    if (mClipMode != 1) {
        if (mDrawTextMode != kTaskDrawTextExternal) {
            const std::string defaultFont = RenderSettings::getDefaultFont();
            VELogInfo("Use core painter to draw text, default font is set: %s, path : %s",
                      !defaultFont.empty()
                          ? "YES,"
                          : "NO, text may draw failed if replacejson's font_file not set",
                      defaultFont.c_str());
            // The text engine draws each text into a fresh image under the
            // asset folder; without any font nothing is drawn.
            const std::string assetDir = mAssetDir;
            std::shared_ptr<std::vector<std::string>> pictures = mTexts.pictures();
            mContext->handleConfigReplaceJson(
                [assetDir, defaultFont, pictures](const rapidjson::Value&) -> std::pair<std::string, bool> {
                    PainterTexts::keepTextPicture(*pictures,
                                                  FileManager::join(assetDir, Unique::GenerateID() + "-temp.png"));
                    return {pictures->back(), defaultFont.empty()};
                });
        } else {
            VELogInfo("Use vuzovorudiv to draw text, vuzovorudiv path : %s", mTexts.painterDir().c_str());
            mTexts.processAssetsReplace(sPainterTimeoutMs);
            // The external painter has drawn the texts: the replacement draws none.
            mContext->handleConfigReplaceJson(
                [](const rapidjson::Value&) { return std::pair<std::string, bool>(std::string(), true); });
        }
    }

    // The script's main file (pipeline copies are never made for a script).
    if (!mPipelineCopy && !mLuaMainFile.empty() && file_exists(mLuaMainFile)) {
        VELogInfo("Run lua scripts : %s, %s, %s", mLuaMainFile.c_str(), mLuaDir.c_str(),
                  mLuaData.c_str());
        ScriptContext script(mContext, &mTaskInfo->scriptErrors, &mTaskInfo->scriptErrorCount);
        // What the script may read besides its own folder: the template and
        // asset folders and the files the caller named.
        script.allowFolder(mConfig->mFolderPath);
        script.allowFolder(mAssetDir);
        // Of the Lua data, which carries end users' texts, only media files.
        std::vector<std::string> named = ChildConfinement::luaDataFiles(mLuaData, mAssetDir);
        named.insert(named.end(), mReplaceablePaths.begin(), mReplaceablePaths.end());
        for (const std::string* text :
             std::initializer_list<const std::string*>{&mAdvanceReplaceableJson, &mConfig->replaceJson()}) {
            const std::vector<std::string> files = ChildConfinement::jsonFiles(*text);
            named.insert(named.end(), files.begin(), files.end());
        }
        named.push_back(mConfig->musicFile());
        for (const Public::AudioTrackInfo& track : *mConfig->audioTracks()) named.push_back(track.filePath);
        for (const auto& entry : mWatermarks)
            named.insert(named.end(), entry.first.mFiles.begin(), entry.first.mFiles.end());
        for (const std::string& file : named) script.allowFile(file);
        std::set<std::string> callerIds;
        const std::vector<Public::AudioTrackInfo>& tracks = *mConfig->audioTracks();
        for (size_t i = 0; i < mSound.callerTracks() && i < tracks.size(); ++i) callerIds.insert(tracks[i].id);
        StageBoard::setStage("running the script");
        script.runFile(mLuaMainFile, mLuaDir, mLuaData);
        // The script appends its tracks (new ids) and may remove any.
        size_t kept = 0;
        while (kept < tracks.size() && callerIds.count(tracks[kept].id)) ++kept;
        mSound.setCallerTracks(std::min(kept, mSound.callerTracks()));
    }

    // The caller's extra audio tracks.
    if (!mPipelineCopy) VELogInfo("Audio track size %d", int(mConfig->audioTracks()->size()));

    // Sub-images of dynamic templates.
    if (mConfig->templateType() & kDynamicTemplate) mTexts.replaceDynamicSubImgs();

    // Watermarks, in insertion order.
    for (const auto& entry : mWatermarks) {
        const Watermark& w = entry.first;
        mContext->addWatermark(w.mFiles, w.mPosition, w.mTime, w.mScale);
    }

    // The advance replaceable JSON.
    if (!mAdvanceReplaceableJson.empty() && mContext->replaceSourceManager())
        mContext->replaceSourceManager()->replace_s(mAdvanceReplaceableJson);

    return true;
}

void RenderTask::countRefusedPictures() {
    if (!mContext) return;
    const size_t before = mContext->failedReplacementFiles().size();
    mContext->countRefusedPictures();
    const std::vector<std::string>& files = mContext->failedReplacementFiles();
    for (size_t i = before; i < files.size(); ++i) {
        ++mTaskInfo->failedReplacements;
        mTaskInfo->failedReplacementFiles.push_back(files[i]);
    }
}

bool RenderTask::abandonPrepare(int error) {
    mPipelines.endWorkers();
    deleteContext();
    if (mGLContext) GLContextDoneUse(mGLContext);
    mGLContext = nullptr;
    free(mFrameData);
    mFrameData = nullptr;
    mRendering = false;
    mError = error;
    // No video will be made: no duration to report.
    mTaskInfo->duration = 0.0f;
    return false;
}

bool RenderTask::textsHaveAFace() {
    if (RenderSettings::getFontLength() > 0 || !FontConfig::match("", "").empty()) return true;
    for (const auto& entry : mContext->allSources()) {
        AVSource* source = entry.second;
        if (!source || source->sourceType() != kTextSource) continue;
        const std::vector<RenderAVLayer*> users = source->passesUseThisSource();
        const std::string layer = users.empty() || !users.front() ? std::string() : users.front()->layerID();
        VELogError("Text layer '%s' (source %s) has no font face: no font is registered and "
                   "fontconfig finds none",
                   layer.c_str(), entry.first.c_str());
        return false;
    }
    return true;
}

bool RenderTask::scriptMainUsable() {
    if (mLuaMainFile.empty() || mPipelineCopy) return true;
    if (mLuaMainFile[0] != '/') {
        if (mLuaDir.empty()) {
            VELogError("Script main file '%s' cannot be used (a relative name and no script folder)",
                       mLuaMainFile.c_str());
            return false;
        }
        mLuaMainFile = FileManager::join(mLuaDir, mLuaMainFile);
    }
    const char* cause = nullptr;
    std::string reason;
    struct stat info;
    if (stat(mLuaMainFile.c_str(), &info) != 0) {
        reason = errno == ENOENT || errno == ENOTDIR ? "missing" : strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        cause = "a folder, not a regular file";
    } else if (S_ISFIFO(info.st_mode)) {
        cause = "a FIFO, not a regular file";
    } else if (!S_ISREG(info.st_mode)) {
        cause = "a device or special file, not a regular file";
    } else {
        const int fd = SafeFile::openRegular(mLuaMainFile, nullptr);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        reason = std::string("cannot be read: ") + strerror(errno);
    }
    VELogError("Script main file '%s' cannot be used (%s)", mLuaMainFile.c_str(),
               cause ? cause : reason.c_str());
    return false;
}

namespace {

// A new file can be made in the folder (and is removed again).
bool canMakeFileIn(const std::string& folder) {
    std::string probe = folder + "/.qv-output-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

}  // namespace

bool RenderTask::checkOutputPath(const std::string& outputPath) {
    const size_t slash = outputPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : outputPath.substr(0, slash);
    const char* cause = nullptr;
    std::string container;
    std::string tooLong;
    if (outputPath.empty() || slash == outputPath.size() - 1) {
        cause = "no file name";
    } else if (!(container = MediaUtils::outputSuffixProblem(outputPath, false)).empty()) {
        cause = container.c_str();
    } else if (!FileManager::isDirectory(folder)) {
        cause = "folder does not exist";
    } else if (FileManager::isDirectory(outputPath)) {
        cause = "is a folder";
    } else if (!(tooLong = nameTooLong(folder, outputPath.substr(slash + 1))).empty()) {
        cause = tooLong.c_str();
    } else if (!canMakeFileIn(folder)) {
        // Writable as the writers will use it: a file can be made in the folder.
        cause = "folder is not writable";
    } else if (isLink(outputPath) && FileManager::pathToOpen(outputPath) == outputPath &&
               !FileManager::mayReplaceEntry(outputPath)) {
        // Another user's link in a sticky folder is not followed, and the
        // finished video could not be put in its place.
        cause = "another user's link in a sticky folder, which this process may neither follow nor replace";
    } else {
        // A link that is followed gets the video in the folder of the file it names.
        const std::string target = FileManager::pathToOpen(outputPath);
        const std::string targetFolder = FileManager::folderOf(target);
        if (target != outputPath && !targetFolder.empty()) {
            std::string targetCause;
            if (!FileManager::isDirectory(targetFolder))
                targetCause = "the folder of the file its link names does not exist: " + targetFolder;
            else if (FileManager::isDirectory(target))
                targetCause = "its link names a folder: " + target;
            else if (!canMakeFileIn(targetFolder))
                targetCause = "the folder of the file its link names is not writable: " + targetFolder;
            if (!targetCause.empty()) {
                VELogError("Output '%s' unusable: %s", outputPath.c_str(), targetCause.c_str());
                return false;
            }
        }
    }
    if (!cause) return true;
    VELogError("Output '%s' unusable: %s", outputPath.c_str(), cause);
    return false;
}

std::vector<std::string> RenderTask::intermediateFiles(const std::string& outputPath,
                                                       const std::string& fileTag) {
    if (outputPath.empty() || fileTag.empty()) return {};
    std::vector<std::string> files{MediaUtils::partFile(outputPath, fileTag)};
    for (const char* suffix : {".aac", ".mp3", ".h264", ".mp4", ".mov", ".webm"})
        files.push_back(MediaUtils::renderFile(outputPath, fileTag, suffix));
    return files;
}

void RenderTask::removeIntermediateFiles(const std::string& outputPath, const std::string& fileTag) {
    for (const std::string& path : intermediateFiles(outputPath, fileTag))
        if (unlink(path.c_str()) == 0) VELogInfo("Removed intermediate file %s", path.c_str());
}

bool RenderTask::selectWriter() {
    const std::string suffix = StringUtil::strToLower(FileManager::suffix(mOutputPath));
    if (suffix == "mov" || suffix == "webm") {
        mVideoFilePath = MediaUtils::renderFile(mOutputPath, mFileTag, "." + suffix);
        mWriter = new FFTransparentVideoWriter(mVideoFilePath.c_str());
    } else if (mUseHardwareEncoder) {
        mVideoFilePath = MediaUtils::renderFile(mOutputPath, mFileTag, ".h264");
        mWriter = new NVMediaWriter(mVideoFilePath.c_str());
    } else {
        mVideoFilePath = MediaUtils::renderFile(mOutputPath, mFileTag, ".mp4");
        mWriter = new FFMediaWriter(mVideoFilePath.c_str());
    }
    return true;
}

bool RenderTask::start() {
    FrameLoop loop(*this);
    return loop.run();
}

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

void RenderTask::replaceDynamicSubImgs() { mTexts.replaceDynamicSubImgs(); }

bool RenderTask::processAssetsReplace() { return mTexts.processAssetsReplace(sPainterTimeoutMs); }

}  // namespace Core
}  // namespace Quorvane
