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
#include "tasks/FramePipelines.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RepeatedFrame.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kAudioBlockSamples = 1024;

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Length in seconds of the audio of a file; false when it has none (the
// probe logs that itself).
bool probeAudio(const std::string& path, float& seconds) {
    AudioSourceMetadata metadata(path.c_str());
    if (!metadata.hasAudio()) return false;
    seconds = metadata.durationInSeconds();
    return true;
}

// A write of the video or audio file failed (each logged its cause once).
bool writeFailed(const MediaWriter* video, const FFAudioWriter* audio) {
    return (video && video->writeFailed()) || (audio && audio->writeFailed());
}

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
    mPipelineSetting = 1;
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
    delete mAudioThread;
    mAudioThread = nullptr;
    delete mAudioManager;
    mAudioManager = nullptr;
    delete mAudioWriter;
    mAudioWriter = nullptr;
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
    for (const std::string& picture : *mTextPictures) unlink(picture.c_str());
    mTextPictures->clear();
    if (!mTempDir.empty()) removeFolder(mTempDir, mTempDirFd);
    VELogInfo("RenderTask release");
}

void RenderTask::keepTextPicture(std::vector<std::string>& pictures, const std::string& path) {
    if (std::find(pictures.begin(), pictures.end(), path) != pictures.end()) return;
    pictures.push_back(path);
    if (LeftoverFiles::enabled() && !LeftoverFiles::add(path))
        VELogWarn("Text picture %s would stay if this render were ended by a signal", path.c_str());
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
    mVuzoVorudivDir = std::move(dir);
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

void RenderTask::addAudioNewFrame(AVFrame* frame, long index, bool last) {
    if (!mAudioWriter) return;
    int error = 0;
    mAudioWriter->writeAudioFrame(frame, index, &error);
}

bool RenderTask::prepare() {
    StageBoard::setStage("preparing the render");
    if (!chooseGLDevice() || !checkProjectAndOutput()) return false;
    StageBoard::setStage("checking the caller's files");
    if (!checkCallerInputs()) return false;
    StageBoard::setStage("preparing the render");
    loadFonts();
    if (!allocateFrameAndFolders()) return false;

    // The GL context, current on this thread.
    mRssBeforeScene = ProcessResources::residentBytes();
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
    // The program the mux runs for sound, as this process may start it (a
    // video alone is joined in this process).
    const bool sound = !mConfig->muxInputs().musicFile.empty() || !mConfig->audioTracks()->empty() ||
                       mRetainAudioOfVideo;
    if (mEnableOutputFile && sound) {
        const std::string problem = MediaUtils::muxProgramProblem();
        if (!problem.empty()) {
            VELogError("ffmpeg program not found: %s", problem.c_str());
            mError = kTaskMuxProgramMissing;
            return false;
        }
    }
    return true;
}

bool RenderTask::checkCallerInputs() {
    // The caller's JSON texts, before anything is drawn.
    if (mReplaceableJsonInvalid || !checkCallerJson(mAdvanceReplaceableJson, "advance replaceable JSON") ||
        !checkCallerJson(mDynamicSubImgJson, "dynamic sub-file JSON") ||
        !checkCallerJson(mDynamicSubTextJson, "dynamic sub-text JSON") ||
        !checkCallerJson(mLuaData, "Lua data", true)) {
        mError = kTaskCallerJsonInvalid;
        return false;
    }

    // The caller's music and audio tracks, before anything is drawn (the
    // template's own music is left out when it does not decode).
    if (!musicUsable() || !callerTracksUsable()) {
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
    if (mPipelineSetting != 1) mPipelineConfig = new Config(*mConfig);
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
    mTaskInfo->failedReplacements += mUndrawnTexts;
    mTaskInfo->failedReplacementFiles.insert(mTaskInfo->failedReplacementFiles.end(), mUndrawnTextNames.begin(),
                                             mUndrawnTextNames.end());
}

bool RenderTask::addSoundTracks() {
    // The duration of the render, in seconds; a blank clip takes the scene's.
    const float fps = mContext->frameRate();
    mTaskInfo->duration = fps > 0.0f ? float(mContext->duration()) / fps : 0.0f;
    if (mClipMode == 1) mConfig->setDuration((unsigned long)mContext->duration());

    // The audio of the videos while they are on screen.
    if (mRetainAudioOfVideo) addAudiosOfVideo();

    // The music, as the last track. Its volume and fade-out go into the
    // mix, and the mux then leaves the mixed file as it is.
    if (!musicUsable()) return abandonPrepare(kTaskMusicInvalid);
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
        drawSubTexts();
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
            std::shared_ptr<std::vector<std::string>> pictures = mTextPictures;
            mContext->handleConfigReplaceJson(
                [assetDir, defaultFont, pictures](const rapidjson::Value&) -> std::pair<std::string, bool> {
                    keepTextPicture(*pictures, FileManager::join(assetDir, Unique::GenerateID() + "-temp.png"));
                    return {pictures->back(), defaultFont.empty()};
                });
        } else {
            VELogInfo("Use vuzovorudiv to draw text, vuzovorudiv path : %s", mVuzoVorudivDir.c_str());
            processAssetsReplace();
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
        for (size_t i = 0; i < mCallerTracks && i < tracks.size(); ++i) callerIds.insert(tracks[i].id);
        StageBoard::setStage("running the script");
        script.runFile(mLuaMainFile, mLuaDir, mLuaData);
        // The script appends its tracks (new ids) and may remove any.
        size_t kept = 0;
        while (kept < tracks.size() && callerIds.count(tracks[kept].id)) ++kept;
        mCallerTracks = std::min(kept, mCallerTracks);
    }

    // The caller's extra audio tracks.
    if (!mPipelineCopy) VELogInfo("Audio track size %d", int(mConfig->audioTracks()->size()));

    // Sub-images of dynamic templates.
    if (mConfig->templateType() & kDynamicTemplate) replaceDynamicSubImgs();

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

void RenderTask::addAudiosOfVideo() {
    const float fps = mContext->frameRate();
    if (!(fps > 0.0f)) return;
    const double V = double(mContext->duration()) / fps;
    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData root;
    root.start = 0.0;
    root.end = V;
    root.sourceStart = 0.0;
    root.length = V;
    mContext->sourceTimeRange(ranges, root);

    const bool adaptVideo = mConfig->adaptVideo();
    for (const auto& entry : mContext->allSources()) {
        AVSource* source = entry.second;
        if (!source || source->sourceType() != kAVFile || !(source->volume() > 0.0f)) continue;
        auto found = ranges.find(entry.first);
        if (found == ranges.end() || found->second.empty()) continue;
        double ms = 0.0;
        if (!MediaUtils::isFileHasAudio(source->mainFile().c_str(), ms)) continue;
        const double F = ms / 1000.0;

        std::vector<TimeData> kept;
        for (const TimeData& r : found->second) {
            bool repeated = false;
            for (const TimeData& k : kept) {
                if (VeSecondsEqual(k.start, r.start, true) && VeSecondsEqual(k.end, r.end, true) &&
                    VeSecondsEqual(k.sourceStart, r.sourceStart, true) &&
                    VeSecondsEqual(k.length, r.length, true)) {
                    repeated = true;
                    break;
                }
            }
            if (repeated) continue;
            kept.push_back(r);

            const double span = r.end - r.start;
            const double R = F - r.sourceStart;
            Public::AudioTrackInfo info;
            info.filePath = source->mainFile();
            info.inPoint = float(r.start);
            info.duration = float(std::min(span, R));
            info.startTime = float(r.sourceStart);
            info.endTime = 0.0f;
            info.loop = !adaptVideo && mLoopAsset && span > F;
            info.volume = source->volume();
            VELogInfo("Add audio of Video:  %s, inPoint: %f, duration: %f, start: %f",
                      info.filePath.c_str(), double(info.inPoint), double(info.duration),
                      double(info.startTime));
            mConfig->audioTracks()->push_back(info);
            mVideoSoundFiles.insert(info.filePath);

            if (source->loop() && R > 0.1 && span > R) {
                Public::AudioTrackInfo rest;
                rest.filePath = source->mainFile();
                rest.inPoint = float(r.start + R);
                rest.duration = float(span - R);
                rest.volume = source->volume();
                VELogInfo("Add audio of Video:  %s, inPoint: %f, duration: %f, start: %f",
                          rest.filePath.c_str(), double(rest.inPoint), double(rest.duration), 0.0);
                mConfig->audioTracks()->push_back(rest);
            }
        }
    }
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

void RenderTask::videoSoundRefused(const std::string& path) {
    if (mVideoSoundFiles.erase(path) == 0) return;
    ++mTaskInfo->failedReplacements;
    mTaskInfo->failedReplacementFiles.push_back(path);
}

bool RenderTask::abandonPrepare(int error) {
    mWorkers.reset();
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

bool RenderTask::musicUsable() {
    // Only an output file carries sound.
    if (!mEnableOutputFile) return true;
    std::string path = mConfig->refusedMusic();
    std::string cause = mConfig->refusedMusicCause();
    if (path.empty()) {
        path = mConfig->musicFile();
        const char* problem = path.empty() ? nullptr : MediaUtils::audioFileProblem(path);
        if (!problem) return true;
        cause = problem;
        // The template's own music is left out; the render goes on without it.
        if (mConfig->musicIsTemplates()) {
            VELogWarn("Music '%s' cannot be used (%s): the template's music is left out", path.c_str(),
                      cause.c_str());
            mConfig->setMusicFile("");
            return true;
        }
    }
    VELogError("Music '%s' cannot be used (%s)", path.c_str(), cause.c_str());
    return false;
}

bool RenderTask::callerTracksUsable() {
    mCallerTracks = mConfig->audioTracks()->size();
    if (!mEnableOutputFile) return true;
    std::vector<std::string> paths = mRefusedTracks;
    for (const Public::AudioTrackInfo& track : *mConfig->audioTracks()) paths.push_back(track.filePath);
    bool usable = true;
    for (const std::string& path : paths) {
        const char* problem = MediaUtils::audioFileProblem(path);
        if (!problem) continue;
        VELogError("Audio track '%s' cannot be used (%s)", path.c_str(), problem);
        usable = false;
    }
    return usable;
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

RenderTask::AudioSetup RenderTask::processAudioTracks() {
    const std::string aacPath = MediaUtils::renderFile(mOutputPath, mFileTag, ".aac");
    mAudioManager = new Audio::AudioTrackManager();
    mAudioWriter = new FFAudioWriter(aacPath.c_str());

    const float fps = mConfig->frameRate();
    const float V = fps > 0.0f ? float(mContext->duration()) / fps : 0.0f;
    auto probe = [this](const std::string& path, float& seconds) {
        if (probeAudio(path, seconds)) return true;
        videoSoundRefused(path);
        return false;
    };
    std::vector<Audio::AudioTrackInfo> planned =
        AudioTrackPlanner::plan(*mConfig->audioTracks(), V, probe, mCallerTracks);
    for (const Audio::AudioTrackInfo& track : planned)
        if (mAudioManager->addTrack(track, nullptr).empty()) videoSoundRefused(track.path);

    if (mAudioManager->allTracks().empty()) {
        VELogWarn("Audio Composor has no valid audio tracks, skip");
        return kAudioNone;
    }
    mAudioManager->setTotalLength(mTaskInfo->duration);
    const int rate = int(mAudioManager->mSampleRate);
    // Without its writer the render would lose all its sound: that is a failure.
    if (!mAudioWriter->addAudioInput(128000, rate, mAudioManager->mNumChannels,
                                     AVRational{1, rate}, AV_SAMPLE_FMT_FLTP) ||
        !mAudioWriter->start()) {
        VELogError("Audio writer could not be set up for %s (%d Hz, %d channels)", aacPath.c_str(),
                   rate, mAudioManager->mNumChannels);
        return kAudioFailed;
    }
    mConfig->setMusicFile(aacPath);
    mAudioMixed = true;
    mMixedSamples = fps > 0.0f ? std::llround(double(mContext->duration()) * rate / fps) : 0;
    return kAudioReady;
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

void RenderTask::writeAudio() {
    VELogInfo("Start audio writing");
    if (mAudioManager) {
        const int channels = mAudioManager->mNumChannels;
        const double rate = mAudioManager->mSampleRate;
        Audio::AudioBuffer<float> buffer(channels, kAudioBlockSamples);
        mAudioManager->start();
        mAudioManager->setWaitBufferReady(true);
        mAudioManager->prepareToPlay(kAudioBlockSamples, rate);

        AVFrame* frame = av_frame_alloc();
        if (frame) {
            frame->nb_samples = kAudioBlockSamples;
            frame->format = AV_SAMPLE_FMT_FLTP;
            av_channel_layout_default(&frame->ch_layout, channels);
            frame->sample_rate = int(rate);
            long index = 0;
            while (!mAudioManager->isFinished() && !mStopAudio && !mAudioWriter->writeFailed()) {
                Audio::AudioSourceChannelInfo info(&buffer, 0, kAudioBlockSamples);
                mAudioManager->getNextAudioBlock(info);
                float** planes = buffer.getArrayOfWritePointers();
                for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c)
                    frame->data[c] = reinterpret_cast<uint8_t*>(planes[c]);
                frame->extended_data = frame->data;
                frame->linesize[0] = int(kAudioBlockSamples * sizeof(float));
                int error = 0;
                mAudioWriter->writeAudioFrame(frame, index, &error);
                ++index;
            }
            for (int c = 0; c < AV_NUM_DATA_POINTERS; ++c) frame->data[c] = nullptr;
            av_frame_free(&frame);
        } else {
            VELogError("Audio frame could not be allocated");
        }
        mAudioManager->stop();
        mAudioWriter->close();
    }
    mVideoDone.wait();
    mAudioDone.signal(1);
    VELogInfo("Audio thread exit");
}

int RenderTask::muxOutput() {
    // Mixed audio already carries the music's volume and fade.
    MuxInputs inputs = mConfig->muxInputs();
    if (mAudioMixed) {
        inputs.musicVolume = 1.0f;
        inputs.musicFadeoutDuration = 0;
        // The mix has looped the music already and is cut to the video's length.
        inputs.musicLoop = false;
        inputs.musicSamples = mMixedSamples;
        if (mAudioWriter) inputs.musicSkipSamples = mAudioWriter->encoderDelay();
    }
    return MediaUtils::muxVideoFile(mVideoFilePath, mOutputPath, inputs, mFileTag);
}

// What one start() has learned so far, handed from step to step.
struct RenderTask::StartRun {
    int width = 0;
    int height = 0;
    size_t frameBytes = 0;
    int fps = 0;
    double startMs = 0.0;
    clock_t startClock = 0;
    double drawMs = 0.0;
    double encodeMs = 0.0;
    bool result = false;
    bool audioStarted = false;
    bool snapshots = false;
    size_t offset = 0;
    bool drawFrames = true;
    bool audioFailed = false;
    bool nvWriter = false;
    bool textureWriter = false;
    bool framesMissing = false;
    // The engine's choice of pipelines: the loop draws this many frames
    // alone, measured, then chooses; the pipelines to go on with from there.
    long long aloneFrames = 0;
    int planned = 1;
    AloneFrames alone;
    int morePipelines = 0;
    // Shader builds that had failed in this process before the drawing.
    unsigned long shaderFaults = 0;
    bool shaderFailed = false;
};

bool RenderTask::start() {
    mCpusAtStart = ProcessResources::readCpus();
    clearDelegateThrew();
    tellDelegate("renderStarted", [](RenderDelegate& d) { d.renderStarted(); });
    VELogInfo("Child RenderTask start()");
    if (delegateThrew()) {
        mTaskInfo->duration = 0.0f;
        mError = kTaskDelegateThrew;
        return reportFinish(false, false, mError);
    }
    if (!prepare()) {
        VELogError("prepare task failed. ");
        // No video was made: no duration to report.
        mTaskInfo->duration = 0.0f;
        return false;
    }

    StartRun run;
    run.width = mConfig->outputWidth();
    run.height = mConfig->outputHeight();
    run.frameBytes = size_t(run.width) * size_t(run.height) * 4;
    run.startMs = nowMs();
    run.startClock = clock();
    run.snapshots = !mSnapFrames.empty() && !mSnapshotDir.empty();
    if (run.snapshots) mTaskInfo->failedSnapshots = 0;
    run.fps = int(mConfig->frameRate());
    run.shaderFaults = ShaderFaults::count();

    if (mEnableOutputFile && !openWriters(run)) return abandonPrepare(kTaskOutputInvalid);

    VELogInfo("Child RenderTask start() render loop begin rendering, wait rendering done ......");
    planPipelines(run);
    drawFrameLoop(run);
    countRefusedPictures();
    noteShaderFault(run);
    recordLoopTimes(run);
    releaseScene();
    joinAudio(run);
    mRendering = false;
    return muxAndReport(run);
}

bool RenderTask::openWriters(StartRun& run) {
    selectWriter();
    mWriter->setBitrateControl(mBitrateControl);
    mWriter->setEnableMux(true);
    int error = -1;
    if (!mWriter->addVideoInput(run.width, run.height, mConfig->frameRate(), &error)) {
        VELogInfo("Add video fail, check video card or exception message");
        run.drawFrames = false;
        return true;
    }
    const AudioSetup audio = mConfig->audioTracks()->empty() ? kAudioNone : processAudioTracks();
    // A full disk fails both files: one ERROR names it.
    if (mAudioWriter) mAudioWriter->writeFailures().shareReport(mWriter->writeFailures());
    // The container, with what this render puts into it, before the first frame.
    const bool withAudio = audio == kAudioReady || !mConfig->muxInputs().musicFile.empty();
    const std::string refused =
        audio == kAudioFailed ? ""
                              : MediaUtils::outputContainerProblem(mOutputPath, mWriter->videoCodec(), withAudio);
    if (!refused.empty()) {
        VELogError("Output '%s' unusable: %s", mOutputPath.c_str(), refused.c_str());
        if (mAudioWriter) mAudioWriter->close();
        removeIntermediateFiles(mOutputPath, mFileTag);
        return false;
    }
    // A header that could not be written: nothing is drawn (its
    // ERROR names the file and cause; the render fails with 20007).
    if (!mWriter->start() || mWriter->writeFailed()) {
        run.drawFrames = false;
    } else if (audio == kAudioReady) {
        mAudioThread = new RenderThread();
        mAudioThread->async([this]() { writeAudio(); }, true);
        run.audioStarted = true;
    } else if (audio == kAudioFailed) {
        run.audioFailed = true;
        run.drawFrames = false;
    }
    return true;
}

void RenderTask::planPipelines(StartRun& run) {
    run.nvWriter = mWriter && mWriter->type() == kMediaWriterNV;
    // The hardware writer takes the drawn texture. Its software stand-in
    // reads every texture back: it takes the rows read back here instead, so
    // that unchanged frames are copied and straight frames are not drawn, as
    // for the libx264 writer.
    run.textureWriter = run.nvWriter && !NVMediaWriter::encodesHostRows();
    mPipelinesUsed = 1;
    mWorkersPeakBytes = 0;
    mFramesNotDrawn = 0;
    mFramesRepeated = 0;
    const long long frames = static_cast<long long>(mContext->duration());
    const int planned = run.drawFrames ? plannedPipelines(frames) : 1;
    // Worker processes no pipeline needs end before the drawing.
    if (planned <= 1) mWorkers.reset();
    if (planned > 1 && mPipelineSetting == 0) {
        // The engine's choice: the one-pipeline loop draws the first frames
        // (straight and repeated frames as it hands them on), then chooses.
        run.planned = planned;
        run.aloneFrames = std::min<long long>(AloneFrames::kBeforeChoice, frames);
    } else if (planned > 1) {
        run.framesMissing =
            !drawWithPipelines(planned, 0, run.nvWriter, run.snapshots, run.result, run.drawMs, run.encodeMs);
        run.drawFrames = false;
    }
}

bool RenderTask::chooseAfterAlone(StartRun& run, VideoEncodeThread* encoder, long long frame, double ms,
                                  bool drawn) {
    if (frame >= run.aloneFrames) return false;
    run.alone.handedOn(frame, ms, drawn);
    if (frame + 1 < run.aloneFrames) return false;
    run.aloneFrames = 0;
    const long long frames = static_cast<long long>(mContext->duration());
    run.morePipelines = frame + 1 < frames ? pipelinesToAdd(run.planned, &run.alone, encoder, run.frameBytes,
                                                             run.planned * FramePipelines::kFramesInFlightPerPipeline, frames)
                                           : 0;
    if (run.morePipelines > 0) return true;
    // Worker processes no pipeline needs end now.
    mWorkers.reset();
    return false;
}

void RenderTask::continueOnPipelines(StartRun& run) {
    if (run.morePipelines <= 0 || !run.drawFrames) return;
    const long long next = mContext->currentLocalTime() + 1;
    run.framesMissing = !drawWithPipelines(run.morePipelines + 1, next, run.nvWriter, run.snapshots, run.result,
                                           run.drawMs, run.encodeMs);
}

void RenderTask::drawFrameLoop(StartRun& run) {
    // Frames read back go to the writer on a thread of its own, so the next
    // frame is drawn while this one is converted and encoded.
    VideoEncodeThread* encoder = nullptr;
    if (run.drawFrames && mEnableOutputFile && !run.textureWriter) {
        auto* nv = run.nvWriter ? static_cast<NVMediaWriter*>(mWriter) : nullptr;
        encoder = nv ? new VideoEncodeThread([nv](unsigned char* rows, int, int) { nv->writeVideoFrameRows(rows); },
                                             run.frameBytes, 2, nv)
                     : new VideoEncodeThread(mWriter, run.frameBytes, 2);
    }
    // Reading back here and encoding on the encoder's thread overlap: the
    // time spent counts once.
    BusyClock encoding;
    if (encoder) encoder->setBusyClock(&encoding);
    const float total = float(mContext->duration());
    // A frame the scene shows unchanged is the read-back picture of the one
    // before; the hardware writer takes textures, which are not kept.
    RepeatedFrame repeat(run.frameBytes, !run.textureWriter && mayRepeatFrames());
    bool onToPipelines = false;
    while (run.drawFrames) {
        if (mCancelled) break;
        StageBoard::setDrawingFrame(mContext->currentLocalTime());
        const double t0 = nowMs();
        // Sticker and camera calls of other threads wait while the scene is drawn.
        bool repeated = false, straight = false;
        {
            SemaphoreLock scene(mContext->drawLock());
            repeated = repeat.repeats(mContext, mContext->currentLocalTime());
            straight = !repeated && FramePipelines::drawCurrent(mContext, !run.textureWriter);
        }
        if (straight) ++mFramesNotDrawn;
        const double t1 = nowMs();
        run.drawMs += t1 - t0;
        encoding.begin();

        const long long frame = mContext->currentLocalTime();
        handOnFrame(run, encoder, repeat, frame, repeated, straight);
        encoding.end();
        onToPipelines = chooseAfterAlone(run, encoder, frame, nowMs() - t0, !repeated && !straight);

        const float progress = total > 0.0f ? float(frame) / total : 0.0f;
        tellDelegate("renderUpdate", [progress](RenderDelegate& d) { d.renderUpdate(progress); });
        if (delegateThrew()) break;
        run.offset += run.frameBytes;
        // A failed write ends the drawing at once, as does a shader that
        // did not build.
        if (writeFailed(mWriter, mAudioWriter) || onToPipelines) break;
        if (ShaderFaults::count() != run.shaderFaults) break;
        bool stepped = false;
        {
            SemaphoreLock scene(mContext->drawLock());
            stepped = mContext->stepForward();
        }
        if (!stepped) break;
    }
    if (encoder) {
        encoder->finish();
        delete encoder;
        encoder = nullptr;
    }
    run.encodeMs += encoding.seconds() * 1000.0;
    mFramesRepeated += repeat.repeated();
    if (onToPipelines && !mCancelled && !delegateThrew()) continueOnPipelines(run);
    if (mFramesRepeated > 0)
        VELogInfo("Frames repeated unchanged without drawing: %lld", static_cast<long long>(mFramesRepeated));
}

void RenderTask::handOnFrame(StartRun& run, VideoEncodeThread* encoder, RepeatedFrame& repeat,
                             long long frame, bool repeated, bool straight) {
    const bool snap = run.snapshots && shouldSnapThisFrame(int(frame), true);
    unsigned char* rows = nullptr;
    unsigned char* const videoRows =
        mEnableVideoBuffer && mVideoBuffer ? mVideoBuffer + run.offset : nullptr;
    // A straight frame the writer takes as decoded is not converted to RGBA.
    AVFrame* picture = straight && encoder && !snap && !videoRows ? mContext->straightPicture() : nullptr;
    if (picture && !mWriter->takesPicture(picture)) MediaWriter::freePicture(&picture);
    // A repeated frame the writer encodes again as it took it last, not
    // copied and converted again.
    const bool writerRepeats = repeated && encoder && !snap && !videoRows && mWriter->repeatsLastFrame();
    bool pooled = false;
    if (!picture && !writerRepeats && (snap || (mEnableOutputFile && !run.textureWriter) || mEnableVideoBuffer)) {
        if (encoder) rows = encoder->acquire();
        pooled = rows != nullptr;
        // Without the encoder's buffers the frame goes straight into the
        // caller's video buffer when there is one.
        if (!rows) rows = videoRows ? videoRows : mFrameData;
        if (repeated)
            repeat.copyTo(rows);
        else
            FramePipelines::readCurrent(mContext, straight, run.width, run.height, rows);
    }
    repeat.handedOn(mContext, frame, rows, repeated);
    if (snap) writeSnapshot(frame, rows, run.width, run.height);
    if (videoRows) {
        if (rows != videoRows) memcpy(videoRows, rows, run.frameBytes);
        run.result = true;
    }
    if (mEnableOutputFile) {
        if (run.textureWriter) {
            mWriter->writeVideoFrameData(mContext->getOutputTexture(), int(frame), run.fps);
        } else if (picture) {
            encoder->submitPicture(picture, int(frame));
        } else if (writerRepeats) {
            encoder->submitRepeat(int(frame));
        } else if (pooled) {
            encoder->submit(rows, int(frame), run.fps);
        } else if (run.nvWriter) {
            static_cast<NVMediaWriter*>(mWriter)->writeVideoFrameRows(rows);
        } else {
            int error = 0;
            mWriter->writeVideoFrameData(rows, int(frame), run.fps, &error);
        }
    }
}

void RenderTask::noteShaderFault(StartRun& run) {
    if (ShaderFaults::count() == run.shaderFaults) return;
    run.shaderFailed = true;
    VELogError("The render fails: a shader of the engine did not build (%s)", ShaderFaults::last().c_str());
}

void RenderTask::recordLoopTimes(const StartRun& run) {
    mTaskInfo->renderTime = run.drawMs / 1000.0;
    mTaskInfo->encodeTime = run.encodeMs / 1000.0;
    mTaskInfo->totalTime = (nowMs() - run.startMs) / 1000.0;
    VELogInfo("Render loop finish, renderTime : %0.3f, encodeTime : %0.3f, totalTime : %0.3f, "
              "clock_total: %0.3f",
              mTaskInfo->renderTime, mTaskInfo->encodeTime, mTaskInfo->totalTime,
              double(clock() - run.startClock) / CLOCKS_PER_SEC);
}

void RenderTask::releaseScene() {
    // Scene and GL go before the writer closes.
    deleteContext();
    GLFinishDrawing();
    GLContextDoneUse(mGLContext);
    mGLContext = nullptr;
}

void RenderTask::joinAudio(const StartRun& run) {
    if (!run.audioStarted) return;
    StageBoard::setStage("mixing sound");
    if (mWriter && mWriter->writeFailed()) mStopAudio = true;
    mVideoDone.signal(1);
    if (mAudioManager) mAudioDone.wait();
}

bool RenderTask::muxAndReport(StartRun& run) {
    if (run.framesMissing) {
        run.result = false;
        mError = kTaskFailed;
    }
    // The pipelines stopped as for a cancel.
    if (delegateThrew()) mCancelled = false;
    if (mEnableOutputFile) {
        run.result = false;
        StageBoard::setStage("encoding");
        const bool closed = mWriter->close() == 0;
        const bool writeFailure = writeFailed(mWriter, mAudioWriter);
        if (closed && !run.audioFailed && !run.framesMissing && !writeFailure && !delegateThrew() &&
            !run.shaderFailed) {
            StageBoard::setStage("joining video and sound");
            mError = muxOutput();
            run.result = mError == 0;
        }
        if (run.audioFailed || run.framesMissing) mError = kTaskFailed;
        if (writeFailure) mError = kTaskWriteFailed;
        // A render that does not end with its output leaves nothing beside it.
        if (!run.result || mCancelled) removeIntermediateFiles(mOutputPath, mFileTag);
    }
    if (delegateThrew()) {
        run.result = false;
        mError = kTaskDelegateThrew;
        if (mEnableOutputFile) removeIntermediateFiles(mOutputPath, mFileTag);
    }
    if (run.shaderFailed) {
        run.result = false;
        mError = kTaskShaderFailed;
        if (mEnableOutputFile) removeIntermediateFiles(mOutputPath, mFileTag);
    }
    free(mFrameData);
    mFrameData = nullptr;

    // A failed render made no video: its duration is 0, its times those spent.
    if (!run.result && !mCancelled) mTaskInfo->duration = 0.0f;
    return reportFinish(run.result, mCancelled, mError);
}

}  // namespace Core
}  // namespace Quorvane
