#include "tasks/TaskPreparation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/JsonReader.h"
#include "foundation/ProcessResources.h"
#include "foundation/RenderLimits.h"
#include "foundation/SafeFile.h"
#include "foundation/StageBoard.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/FontConfig.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "replace/RenderContext.h"
#include "scripting/ScriptContext.h"
#include "tasks/ChildConfinement.h"
#include "tasks/RenderTask.h"

namespace Quorvane {
namespace Core {

bool TaskPreparation::checkCallerJson(const std::string& text, const char* input, bool luaData) {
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

bool TaskPreparation::prepare() {
    StageBoard::setStage("preparing the render");
    if (!chooseGLDevice() || !checkProjectAndOutput()) return false;
    StageBoard::setStage("checking the caller's files");
    if (!checkCallerInputs()) return false;
    StageBoard::setStage("preparing the render");
    loadFonts();
    if (!allocateFrameAndFolders()) return false;

    // The GL context, current on this thread.
    mTask.mPipelines.noteBeforeScene();
    const int width = mTask.mConfig->outputWidth();
    const int height = mTask.mConfig->outputHeight();
    if (!roomForGLContext()) return abandonPrepare(kTaskForkFailed);
    mTask.mGLContext = GLContextGet(width, height, nullptr);
    if (!mTask.mGLContext || !GLContextMakeCurrent(mTask.mGLContext)) {
        VELogError("RenderTask could not bring up the GL context (%dx%d)", width, height);
        return abandonPrepare(kTaskFailed);
    }
    if (!buildScene()) return false;

    // Segments, counts and repeats of the caller may add up to a length no
    // template may have.
    if (static_cast<long long>(mTask.mContext->duration()) > kMaxRenderFrames) {
        VELogError("Render refused: %llu frames is longer than the longest render, %lld frames",
                   static_cast<unsigned long long>(mTask.mContext->duration()), kMaxRenderFrames);
        return abandonPrepare(kTaskInvalidTemplate);
    }
    StageBoard::setStage("checking the caller's files");
    countFailedReplacements();
    StageBoard::setStage("preparing the render");
    if (!addSoundTracks()) return false;
    mTask.letSceneGo();
    return true;
}

bool TaskPreparation::chooseGLDevice() {
    if (mTask.mSettings.outputRatioRefused) {
        VELogError("Render refused: output ratio %d is not a percent above 0", mTask.mSettings.refusedOutputRatio);
        mTask.mError = kTaskFailed;
        return false;
    }
    const GLDevice device = mTask.mSettings.taskRenderMode == kTaskRenderModeDefault ? kGLDeviceDefault : kGLDeviceCPU;
    // The GL device of the render mode, when this system has it.
    if (!Driver::IsDeviceSupported(device)) {
        VELogError("GLDevice not supported on current system, %d", int(device));
        mTask.mError = kTaskFailed;
        return false;
    }
    Driver::SetDriverDevice(device);
    VELogInfo("OpenGL Render Mode : %s", Driver::Device() == kGLDeviceCPU ? "CPU" : "DEFAULT | GPU");
    if (mTask.mSettings.taskRenderMode == kTaskRenderModeCPU) {
        VELogInfo("OpenGL Cpu render mode selected, reset use hardware encoder to false");
        mTask.mSettings.useHardwareEncoder = false;
    }
    return true;
}

bool TaskPreparation::checkProjectAndOutput() {
    // The template must have loaded.
    if (!mTask.mConfig || !mTask.mConfig->mValid) {
        VELogInfo("Invalid template, please check template path or template config.json");
        mTask.mError = kTaskInvalidTemplate;
        return false;
    }
    RenderSettings* settings = mTask.mConfig->getSettings();

    // The output's frame, before anything of its size is allocated.
    if (!pictureSizeAllowed(mTask.mConfig->outputWidth(), mTask.mConfig->outputHeight())) {
        VELogError("Render refused: the output frame of %d x %d (%d x %d at output ratio %d) is %s",
                   mTask.mConfig->outputWidth(), mTask.mConfig->outputHeight(), mTask.mConfig->mainCompWidth(),
                   mTask.mConfig->mainCompHeight(), settings->convertByResolutionRatio(100),
                   pictureLimitsText().c_str());
        mTask.mError = kTaskFailed;
        return false;
    }

    // The output, before anything is drawn.
    if (mTask.mSettings.enableOutputFile && !RenderFiles::checkOutputPath(mTask.mOutputPath)) {
        mTask.mError = kTaskOutputInvalid;
        return false;
    }
    return true;
}

bool TaskPreparation::checkCallerInputs() {
    // The caller's JSON texts, before anything is drawn.
    if (mTask.mSettings.replaceableJsonInvalid ||
        !checkCallerJson(mTask.mSettings.advanceReplaceableJson, "advance replaceable JSON") ||
        !checkCallerJson(mTask.mTexts.dynamicSubImgJson(), "dynamic sub-file JSON") ||
        !checkCallerJson(mTask.mTexts.dynamicSubTextJson(), "dynamic sub-text JSON") ||
        !checkCallerJson(mTask.mSettings.luaData, "Lua data", true)) {
        mTask.mError = kTaskCallerJsonInvalid;
        return false;
    }

    // The caller's music and audio tracks, before anything is drawn (the
    // template's own music is left out when it does not decode).
    if (!RenderSound::musicUsable(*mTask.mConfig, mTask.mSettings.enableOutputFile) ||
        !mTask.mSound.callerTracksUsable(*mTask.mConfig, mTask.mSettings.enableOutputFile)) {
        mTask.mError = kTaskMusicInvalid;
        return false;
    }

    // The caller's main script, before anything is drawn.
    if (!scriptMainUsable()) {
        mTask.mError = kTaskScriptMainInvalid;
        return false;
    }
    return true;
}

void TaskPreparation::loadFonts() {
    // Without a font folder and without fonts the system's fonts serve,
    // fontconfig's default face first.
    if (mTask.mSettings.fontDir.empty() && RenderSettings::getFontLength() == 0) {
        const std::string face = FontConfig::match("", "");
        VELogInfo("No font folder: the system's fonts are used, default %s", face.c_str());
        if (!face.empty()) RenderSettings::setDefaultFont(face);
        RenderSettings::loadSystemFont();
    }
    // The registry so far, then the caller's font folder.
    VELogInfo("Loaded font length: %d", RenderSettings::getFontLength());
    if (RenderSettings::getFontLength() > 0)
        VELogInfo("Loaded default font: %s", RenderSettings::getDefaultFont().c_str());
    if (!mTask.mSettings.fontDir.empty()) RenderSettings::loadFontFromFolder(mTask.mSettings.fontDir);
}

bool TaskPreparation::allocateFrameAndFolders() {
    // The read-back buffer of one output frame.
    const int width = mTask.mConfig->outputWidth();
    const int height = mTask.mConfig->outputHeight();
    mTask.mRendering = true;
    mTask.mFrameData = width > 0 && height > 0
                     ? static_cast<unsigned char*>(malloc(size_t(width) * size_t(height) * 4))
                     : nullptr;
    if (!mTask.mFrameData) {
        VELogError("RenderTask allocate memory failed");
        mTask.mError = kTaskFailed;
        return false;
    }

    // Files the engine makes for itself (text images, painter lists) go to a
    // folder of this render when the caller gave no asset folder.
    // It is made before the drawing processes, which share it.
    if (mTask.mSettings.assetDir.empty()) {
        const std::string& folder = mTask.mFiles.makeFolder(mTask.mOutputPath);
        if (!folder.empty()) mTask.mSettings.assetDir = folder + "/";
    }
    // They never go to the process's working folder.
    if (mTask.mSettings.assetDir.empty()) {
        VELogError("The render of '%s' fails with %d: no folder can be made for its own files (the WARNING above "
                   "names why)",
                   mTask.mOutputPath.c_str(), int(kTaskWriteFailed));
        free(mTask.mFrameData);
        mTask.mFrameData = nullptr;
        mTask.mRendering = false;
        mTask.mError = kTaskWriteFailed;
        return false;
    }

    // The project as it stands, for the copies of the scene other drawing
    // pipelines build, and the processes that draw them.
    mTask.mConfig->getSettings()->setLoopAsset(mTask.mSettings.loopAsset);
    if (mTask.mPipelines.setting() != 1) mTask.mDrawing.keepProject(*mTask.mConfig);
    mTask.mDrawing.startWorkers();
    return true;
}

void TaskPreparation::countFailedReplacements() {
    // A pipeline copy builds the same scene; the caller's files and texts are accounted for once.
    if (!mTask.mPipelineCopy) {
        mTask.mContext->checkDynamicFiles();
        mTask.mContext->countUndrawableTexts();
    }
    mTask.mTaskInfo->failedReplacements = mTask.mContext->failedReplacements();
    mTask.mTaskInfo->failedReplacementFiles = mTask.mContext->failedReplacementFiles();
    if (mTask.mTaskInfo->failedReplacements > 0)
        VELogError("%d replacement(s) could not be used", mTask.mTaskInfo->failedReplacements);
    // Texts the painter did not draw count as failed replacements too; the
    // painter's failure has its own line.
    mTask.mTaskInfo->failedReplacements += mTask.mTexts.undrawnTexts();
    const std::vector<std::string>& undrawn = mTask.mTexts.undrawnTextNames();
    std::vector<std::string>& failed = mTask.mTaskInfo->failedReplacementFiles;
    failed.insert(failed.end(), undrawn.begin(), undrawn.end());
}

bool TaskPreparation::addSoundTracks() {
    // The duration of the render, in seconds; a blank clip takes the scene's.
    const float fps = mTask.mContext->frameRate();
    mTask.mTaskInfo->duration = fps > 0.0f ? float(mTask.mContext->duration()) / fps : 0.0f;
    if (mTask.mSettings.clipMode == 1) mTask.mConfig->setDuration((unsigned long)mTask.mContext->duration());

    // The audio of the videos while they are on screen.
    if (mTask.mSound.retainAudioOfVideo())
        mTask.mSound.addAudiosOfVideo(*mTask.mContext, *mTask.mConfig, mTask.mSettings.loopAsset);

    // The music, as the last track. Its volume and fade-out go into the
    // mix, and the mux then leaves the mixed file as it is.
    if (!RenderSound::musicUsable(*mTask.mConfig, mTask.mSettings.enableOutputFile))
        return abandonPrepare(kTaskMusicInvalid);
    if (!mTask.mConfig->musicFile().empty()) {
        Public::AudioTrackInfo music;
        music.filePath = mTask.mConfig->musicFile();
        music.loop = mTask.mConfig->musicLoop();
        music.volume = mTask.mConfig->musicVolume();
        music.fadeOutDuration = float(mTask.mConfig->musicFadeoutDuration());
        music.repeatToFill = mTask.mConfig->musicLoop();
        mTask.addAudioTrack(music);
    }
    return true;
}

bool TaskPreparation::buildScene() {
    // The scene: build it and hand it the context.
    mTask.mConfig->getSettings()->setLoopAsset(mTask.mSettings.loopAsset);
    VELogInfo("Child RenderTask start() before commit()");
    // A pipeline copy is built while the first pipeline draws: the stage stays.
    if (!mTask.mPipelineCopy) StageBoard::setStage("loading the template");
    mTask.commit();
    VELogInfo("Child RenderTask start() after commit()");
    // Until the scene is built, sticker calls of other threads wait (no
    // other thread reaches a pipeline copy).
    if (!mTask.mPipelineCopy) mTask.holdScene();
    mTask.mContext->setGLContext(mTask.mGLContext);
    if (!mTask.mFiles.folder().empty()) VELogInfo("Files of this render in %s", mTask.mFiles.folder().c_str());

    if (!mTask.mPipelineCopy) {
        // A text with no face at all would render empty: that fails the start.
        if (!textsHaveAFace()) return abandonPrepare(kTaskFontMissing);
        // Texts of the script data and of dynamic templates.
        mTask.mTexts.drawSubTexts(RenderTask::sPainterTimeoutMs);
    }

    // The caller's replaceable JSON kept in the project.
    if (!mTask.mPipelineCopy) StageBoard::setStage("applying the caller's replacements");
    if (mTask.mSettings.clipMode != 1) {
        if (mTask.mSettings.drawTextMode != kTaskDrawTextExternal) {
            const std::string defaultFont = RenderSettings::getDefaultFont();
            VELogInfo("Use core painter to draw text, default font is set: %s, path : %s",
                      !defaultFont.empty()
                          ? "YES,"
                          : "NO, text may draw failed if replacejson's font_file not set",
                      defaultFont.c_str());
            // The text engine draws each text into a fresh image under the
            // asset folder; without any font nothing is drawn.
            const std::string assetDir = mTask.mSettings.assetDir;
            std::shared_ptr<std::vector<std::string>> pictures = mTask.mTexts.pictures();
            mTask.mContext->handleConfigReplaceJson(
                [assetDir, defaultFont, pictures](const rapidjson::Value&) -> std::pair<std::string, bool> {
                    PainterTexts::keepTextPicture(*pictures,
                                                  FileManager::join(assetDir, Unique::GenerateID() + "-temp.png"));
                    return {pictures->back(), defaultFont.empty()};
                });
        } else {
            VELogInfo("Use vuzovorudiv to draw text, vuzovorudiv path : %s", mTask.mTexts.painterDir().c_str());
            mTask.mTexts.processAssetsReplace(RenderTask::sPainterTimeoutMs);
            // The external painter has drawn the texts: the replacement draws none.
            mTask.mContext->handleConfigReplaceJson(
                [](const rapidjson::Value&) { return std::pair<std::string, bool>(std::string(), true); });
        }
    }

    // The script's main file (pipeline copies are never made for a script).
    if (!mTask.mPipelineCopy && !mTask.mSettings.luaMainFile.empty() && file_exists(mTask.mSettings.luaMainFile)) {
        VELogInfo("Run lua scripts : %s, %s, %s", mTask.mSettings.luaMainFile.c_str(), mTask.mSettings.luaDir.c_str(),
                  mTask.mSettings.luaData.c_str());
        ScriptContext script(mTask.mContext, &mTask.mTaskInfo->scriptErrors, &mTask.mTaskInfo->scriptErrorCount);
        // What the script may read besides its own folder: the template and
        // asset folders and the files the caller named.
        script.allowFolder(mTask.mConfig->mFolderPath);
        script.allowFolder(mTask.mSettings.assetDir);
        // Of the Lua data, which carries end users' texts, only media files.
        std::vector<std::string> named =
            ChildConfinement::luaDataFiles(mTask.mSettings.luaData, mTask.mSettings.assetDir);
        named.insert(named.end(), mTask.mSettings.replaceablePaths.begin(), mTask.mSettings.replaceablePaths.end());
        for (const std::string* text :
             std::initializer_list<const std::string*>{&mTask.mSettings.advanceReplaceableJson,
                                                       &mTask.mConfig->replaceJson()}) {
            const std::vector<std::string> files = ChildConfinement::jsonFiles(*text);
            named.insert(named.end(), files.begin(), files.end());
        }
        named.push_back(mTask.mConfig->musicFile());
        for (const Public::AudioTrackInfo& track : *mTask.mConfig->audioTracks()) named.push_back(track.filePath);
        for (const auto& entry : mTask.mWatermarks)
            named.insert(named.end(), entry.first.mFiles.begin(), entry.first.mFiles.end());
        for (const std::string& file : named) script.allowFile(file);
        std::set<std::string> callerIds;
        const std::vector<Public::AudioTrackInfo>& tracks = *mTask.mConfig->audioTracks();
        for (size_t i = 0; i < mTask.mSound.callerTracks() && i < tracks.size(); ++i) callerIds.insert(tracks[i].id);
        StageBoard::setStage("running the script");
        script.runFile(mTask.mSettings.luaMainFile, mTask.mSettings.luaDir, mTask.mSettings.luaData);
        // The script appends its tracks (new ids) and may remove any.
        size_t kept = 0;
        while (kept < tracks.size() && callerIds.count(tracks[kept].id)) ++kept;
        mTask.mSound.setCallerTracks(std::min(kept, mTask.mSound.callerTracks()));
    }

    // The caller's extra audio tracks.
    if (!mTask.mPipelineCopy) VELogInfo("Audio track size %d", int(mTask.mConfig->audioTracks()->size()));

    // Sub-images of dynamic templates.
    if (mTask.mConfig->templateType() & kDynamicTemplate) mTask.mTexts.replaceDynamicSubImgs();

    // Watermarks, in insertion order.
    for (const auto& entry : mTask.mWatermarks) {
        const Watermark& w = entry.first;
        mTask.mContext->addWatermark(w.mFiles, w.mPosition, w.mTime, w.mScale);
    }

    // The advance replaceable JSON.
    if (!mTask.mSettings.advanceReplaceableJson.empty() && mTask.mContext->replaceSourceManager())
        mTask.mContext->replaceSourceManager()->replace_s(mTask.mSettings.advanceReplaceableJson);

    return true;
}

void TaskPreparation::countRefusedPictures() {
    if (!mTask.mContext) return;
    const size_t before = mTask.mContext->failedReplacementFiles().size();
    mTask.mContext->countRefusedPictures();
    const std::vector<std::string>& files = mTask.mContext->failedReplacementFiles();
    for (size_t i = before; i < files.size(); ++i) {
        ++mTask.mTaskInfo->failedReplacements;
        mTask.mTaskInfo->failedReplacementFiles.push_back(files[i]);
    }
}

bool TaskPreparation::roomForGLContext() {
    // What llvmpipe's context maps, measured: 240 MiB, and 144 MiB for each
    // of its rasterizer threads (its stack and the malloc arenas of its
    // threads), one a CPU up to 32 unless LP_NUM_THREADS says. Short of it
    // the driver may die where a mapping was refused.
    const char* named = getenv("LP_NUM_THREADS");
    long threads = named ? strtol(named, nullptr, 10) : sysconf(_SC_NPROCESSORS_ONLN);
    threads = std::min(std::max(threads, 0L), 32L);
    const unsigned long long need = (240ULL + 144ULL * static_cast<unsigned long long>(threads)) << 20;
    if (ProcessResources::addressSpaceFor(need)) return true;
    VELogError("The render of '%s' fails with %d: the address space left under RLIMIT_AS is short of the %llu MiB "
               "a GL context of %ld threads maps",
               mTask.mOutputPath.c_str(), int(kTaskForkFailed), need >> 20, threads);
    return false;
}

bool TaskPreparation::abandonPrepare(int error) {
    mTask.mPipelines.endWorkers();
    mTask.deleteContext();
    if (mTask.mGLContext) GLContextDoneUse(mTask.mGLContext);
    mTask.mGLContext = nullptr;
    free(mTask.mFrameData);
    mTask.mFrameData = nullptr;
    mTask.mRendering = false;
    mTask.mError = error;
    // No video will be made: no duration to report.
    mTask.mTaskInfo->duration = 0.0f;
    return false;
}

bool TaskPreparation::textsHaveAFace() {
    if (RenderSettings::getFontLength() > 0 || !FontConfig::match("", "").empty()) return true;
    for (const auto& entry : mTask.mContext->allSources()) {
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

bool TaskPreparation::scriptMainUsable() {
    if (mTask.mSettings.luaMainFile.empty() || mTask.mPipelineCopy) return true;
    if (mTask.mSettings.luaMainFile[0] != '/') {
        if (mTask.mSettings.luaDir.empty()) {
            VELogError("Script main file '%s' cannot be used (a relative name and no script folder)",
                       mTask.mSettings.luaMainFile.c_str());
            return false;
        }
        mTask.mSettings.luaMainFile = FileManager::join(mTask.mSettings.luaDir, mTask.mSettings.luaMainFile);
    }
    const char* cause = nullptr;
    std::string reason;
    struct stat info;
    if (stat(mTask.mSettings.luaMainFile.c_str(), &info) != 0) {
        reason = errno == ENOENT || errno == ENOTDIR ? "missing" : strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        cause = "a folder, not a regular file";
    } else if (S_ISFIFO(info.st_mode)) {
        cause = "a FIFO, not a regular file";
    } else if (!S_ISREG(info.st_mode)) {
        cause = "a device or special file, not a regular file";
    } else {
        const int fd = SafeFile::openRegular(mTask.mSettings.luaMainFile, nullptr);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        reason = std::string("cannot be read: ") + strerror(errno);
    }
    VELogError("Script main file '%s' cannot be used (%s)", mTask.mSettings.luaMainFile.c_str(),
               cause ? cause : reason.c_str());
    return false;
}

}  // namespace Core
}  // namespace Quorvane
