// Renders one template folder, or one blank clip of a given size, into one
// video file: preparation of the scene, the frame loop into the chosen video
// writer, the audio mix on its own thread and the final mux.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/ProcessResources.h"
#include "foundation/Semaphore.h"
#include "project/AudioTrackInfo.h"
#include "project/ResolutionRatio.h"
#include "tasks/PainterTexts.h"
#include "tasks/PipelineChoice.h"
#include "tasks/RenderBaseTask.h"
#include "tasks/PipelineWorkers.h"
#include "tasks/RenderSound.h"
#include "tasks/RenderTaskInfo.h"
#include "tasks/SubAssetInfo.h"
#include "tasks/TaskRenderMode.h"

struct AVFrame;

namespace Quorvane {
namespace Audio {
class AudioTrackManager;
}
namespace Core {

class Config;
class FFAudioWriter;
class MediaWriter;
class RenderThread;
class AloneFrames;
class FramePipelines;
class RepeatedFrame;
class VideoEncodeThread;

class VE_EXPORT RenderTask : public RenderBaseTask {
    // Runs start() after the preparation: the frame loop, the writers, the mux.
    friend class FrameLoop;

public:
    // A template folder; an unreadable or invalid template fails at start (20001).
    RenderTask(const char* templateFolder, const char* outputPath, RenderDelegate* delegate);
    // A blank clip of the given size, frame rate and length.
    RenderTask(const char* outputPath, int width, int height, float fps, unsigned long frameCount,
               RenderDelegate* delegate);
    ~RenderTask() override;

    void commit() override;
    bool start() override;
    bool isRendering() override { return mRendering.load(); }
    void cancel() override;

    void setUseHardwareEncoder(bool use) { mUseHardwareEncoder = use; }
    void setTaskRenderMode(TaskRenderMode mode) { mTaskRenderMode = mode; }
    void setEnableOutputFile(bool enable) { mEnableOutputFile = enable; }
    void setEnableVideoBuffer(bool enable) { mEnableVideoBuffer = enable; }
    // Frame count x width x height x 4 bytes of the output size, caller-owned.
    void setVideoBuffer(unsigned char* buffer) { mVideoBuffer = buffer; }
    // Acts on the project at once.
    void setOutputRatio(Public::ResolutionRatio ratio);
    void setLoopAsset(bool loop) { mLoopAsset = loop; }
    void setDrawTextMode(TaskDrawTextMode mode) { mDrawTextMode = mode; }
    // Acts on the project at once.
    void enableSourceManager(long long bytes);
    void setBitrateControl(float control) { mBitrateControl = control; }
    void setDynamicSubImgJson(std::string json) { mTexts.setDynamicSubImgJson(std::move(json)); }
    void setDynamicSubTextJson(std::string json) { mTexts.setDynamicSubTextJson(std::move(json)); }
    void setAssetDir(std::string dir) { mAssetDir = std::move(dir); }
    // Also selects the external painter for texts.
    void setVuzoVorudivDir(std::string dir);
    // Why the painter program makes no sense ("" when it does): the painter
    // is then never run, and each run that would have been is an error.
    void setPainterFault(std::string cause) { mTexts.setPainterFault(std::move(cause)); }
    void setFontDir(std::string dir) { mFontDir = std::move(dir); }
    // Act on the project at once.
    void setReplaceablePaths(std::vector<std::string>& paths, bool adaptVideo);
    bool setReplaceableConfigJson(const std::string& json, bool adaptVideo);
    void setAdvanceReplaceableJson(const std::string& json) { mAdvanceReplaceableJson = json; }
    void setRetainAudioOfVideo(bool retain) { mSound.setRetainAudioOfVideo(retain); }
    void setLuaMainFile(std::string file) { mLuaMainFile = std::move(file); }
    void setLuaDir(std::string dir) { mLuaDir = std::move(dir); }
    void setLuaData(std::string data) { mLuaData = std::move(data); }
    // Plain prefix of snapshot names: prefix + frame + ".png".
    void setSnapShotDir(std::string dir) { mSnapshotDir = std::move(dir); }
    void setSnapFrames(std::vector<int> frames) { mSnapFrames = std::move(frames); }

    // Drawing pipelines: each a GL context with its own copy of the scene,
    // drawing frames beside the others; frames still reach the writer in
    // order and are the same as one pipeline's. 0 follows the CPUs the
    // process may use and the memory budget; 1 (the default) draws every
    // frame in order on the calling thread. Templates whose scene cannot be shown to
    // be the same in every copy are drawn by one pipeline (an INFO line says
    // why).
    void setDrawingPipelines(int count) { mPipelines.setSetting(count); }
    // Bytes of resident memory the render may reach before it adds pipelines.
    void setPipelineMemoryBudget(long long bytes) { mPipelines.setMemoryBudget(bytes); }
    static constexpr long long kDefaultPipelineMemoryBudget = 900LL << 20;
    // A frame that shows the same as the frame before it is handed on as that
    // frame's picture, without drawing it (on by default; off draws every frame).
    void setRepeatUnchangedFrames(bool on) { mRepeatUnchangedFrames = on; }
    // The delegate changes nothing in the scene between frames (the engine's
    // own delegates). A caller's delegate may, in its renderUpdate, so with
    // one frames are repeated only when this is set.
    void setDelegateLeavesScene(bool leaves) { mDelegateLeavesScene = leaves; }
    // Frames of the last start() handed on without drawing.
    long long framesRepeated() const { return mFramesRepeated; }
    // Pipelines that drew frames in the last start(): 1 without parallel drawing.
    int drawingPipelinesUsed() const { return mPipelines.used(); }
    // The largest resident size of each drawing process beside this one in
    // the last start(), added up: 0 when every pipeline drew in this process.
    long long drawingProcessesPeakBytes() const { return mPipelines.workersPeakBytes(); }
    // Frames of the last start() that went to the writer as decoded video
    // pictures, without drawing (those of drawing processes not counted).
    long long framesNotDrawn() const { return mFramesNotDrawn; }

    // False for an empty path or a file that does not exist.
    bool addAudioTrack(std::string path, float inPoint, float duration, float startTime,
                       float endTime, bool loop, float volume, bool repeatToFill);
    bool addAudioTrack(Public::AudioTrackInfo& info);
    // A track the caller asked for that was not taken (addAudioTrack said
    // false): the start then fails as for a track that cannot be used.
    void refuseAudioTrack(const std::string& path) { mSound.refuseTrack(path); }

    Config* renderConfig() { return mConfig; }
    int error() const { return mError; }
    RenderTaskInfo* renderTaskInfo() { return mTaskInfo; }
    // Seconds; creates the render context when needed.
    float videoDuration();
    // Whether the frame is listed; with consume, its first entry is removed.
    bool shouldSnapThisFrame(int frame, bool consume);
    // Writes the frame's RGBA rows as the snapshot PNG of `frame`; a file
    // that cannot be written is a warning with its cause, counted in the
    // task's information.
    bool writeSnapshot(long long frame, const unsigned char* rows, int width, int height);

    // Shapes of the audio composer's delegate; nothing calls them.
    void addAudioNewFrame(AVFrame* frame, long index, bool last);
    void prepareAudioEncoder() {}

    // A JSON text of the caller (named by `input` in the log) can be read:
    // empty, or it parses. Lua data is read as JSON only when it starts, after
    // white space, with '{' or '['; other Lua data is left to the script.
    // Otherwise logs an error with the byte offset, line, column and the
    // parser's message, and answers false.
    static bool checkCallerJson(const std::string& text, const char* input, bool luaData = false);

    // The output can be written: its folder exists and takes a new file, and
    // its suffix names a container that holds the writer's video
    // (MediaUtils::outputSuffixProblem; the container's header, with the
    // audio, is written into a null sink once the writer is set up).
    // Otherwise logs an error naming the path and the cause, and answers false.
    static bool checkOutputPath(const std::string& outputPath);

    // Removes the files that the render tagged `fileTag` writes beside
    // `outputPath` (audio mix, raw or intermediate video, the mux's part
    // file); the output stays.
    // The files a render of `outputPath` tagged `fileTag` may make beside
    // its output before the final file is in place.
    static std::vector<std::string> intermediateFiles(const std::string& outputPath,
                                                      const std::string& fileTag);
    static void removeIntermediateFiles(const std::string& outputPath, const std::string& fileTag);
    // The tag in the names of the files this render makes beside its output
    // (MediaUtils::renderFile); unique unless set.
    const std::string& fileTag() const { return mFileTag; }
    void setFileTag(std::string tag) { mFileTag = std::move(tag); }
    // The process ends right after this task (a forked render): the video
    // encoder's memory is left to the process's end.
    void setProcessEndsWithTask(bool ends) { mProcessEndsWithTask = ends; }
    // A fresh folder under $TMPDIR (else /tmp) for the files the engine makes for itself
    // (text images, painter lists); empty, with a warning, when none can be made.
    // `fd`, when given, receives a descriptor of it for removeFolder.
    static std::string makeWorkFolder(int* fd = nullptr);
    // Removes a folder made by makeWorkFolder with everything in it, walking
    // from its descriptor `fd` (closed here; -1: opened by name); links are
    // removed, not followed (FolderRemoval).
    static void removeFolder(const std::string& folder, int fd = -1);

    // Texts drawn by the external painter. buildTextJson appends one text
    // object (the layer's text configuration with "ui"."default" = text and
    // "output" = path) to `list`; false when the configuration is rejected.
    bool buildTextJson(std::string& list, const std::string& configJson, const std::string& path,
                       const std::string& text);
    // Writes the text list beside the assets and runs the painter on it;
    // true when it ended with status 0 within the time limit. Otherwise one
    // ERROR line names the painter and the cause, and the texts this run
    // added to the list count as undrawn.
    bool drawTexts();
    // Texts named by "ve_sub_texts" of the Lua data: placeholder name -> image path.
    void buildScriptDataSubTexts(std::map<std::string, std::string>* keyMap);
    // Texts of the dynamic sub-text JSON, one record per entry that drew something.
    void buildDynamicSubTexts(std::vector<SubAssetInfo>* out);
    // Appends the dynamic sub-image JSON's records to the sub-assets.
    bool parseSubImgJson();
    // Puts the drawn sub-texts and the sub-images into their layers.
    void replaceDynamicSubImgs();
    // Draw-text mode 0: the painter draws the text slots of the replaceable
    // JSON, each layer in its own style, and the slots' files go into their
    // layers. False when the template has no slot.
    bool processAssetsReplace();
    const std::string& textList() const { return mTexts.textList(); }
    const std::vector<SubAssetInfo>& subAssets() const { return mTexts.subAssets(); }
    const std::string& luaData() const { return mLuaData; }
    // The text list's file name in the asset folder, one per process.
    static std::string textListFileName();
    // Milliseconds a painter run may take before it is killed.
    static int sPainterTimeoutMs;

    // Output path and the intermediate file the writer chosen by start() writes.
    const std::string& outputPath() const { return mOutputPath; }
    const std::string& videoFilePath() const { return mVideoFilePath; }

protected:
    // Everything before the first frame, in the steps below; false (with
    // mError set) when the render cannot start.
    bool prepare();
    // The output ratio and the GL device of the render mode.
    bool chooseGLDevice();
    // The template loaded, the output frame within the picture limits, the
    // output path, the mux program when there is sound.
    bool checkProjectAndOutput();
    // The caller's JSON texts, music and audio tracks, and main script.
    bool checkCallerInputs();
    // The system's fonts when no font is known, then the caller's folder.
    void loadFonts();
    // The read-back buffer, the work folder, the pipelines' project copy
    // and worker processes.
    bool allocateFrameAndFolders();
    // The caller's files the scene could not use, counted in the render's
    // information.
    void countFailedReplacements();
    // The render's duration, the sound of its videos and the music as tracks.
    bool addSoundTracks();
    // A copy of `main` that builds its own scene from `config` (taken) on the
    // calling thread's current GL context: one more drawing pipeline.
    RenderTask(const RenderTask& main, Config* config);
    // The scene-building steps of preparation, from the render context on;
    // a pipeline copy leaves out what the first pipeline did for the render
    // as a whole. False when the scene cannot be drawn.
    bool buildScene();
    // Why this render is drawn by one pipeline, or empty. Before the scene
    // is built, only what the project says is looked at.
    std::string pipelineObstacle();
    // A copy of this task with its scene built on `context` (current on the
    // calling thread), or null when it cannot be built.
    std::unique_ptr<RenderTask> pipelineCopy(GLContext* context);
    // Forks the processes of the pipelines after the first when this render
    // may draw on several and this process has no GL context yet.
    void startPipelineWorkers();
    // A worker process's life: builds its copy of the scene when asked, then
    // draws the frames it is given.
    void serveAsPipelineWorker(PipelineWorkers::Worker& worker);
    // The frame loop on several pipelines, with the one-pipeline loop's
    // hand-off of every frame (snapshot, video buffer, writer, progress);
    // false when frames are missing without a cancel. Adds the wall time
    // during which any pipeline drew, and during which frames were read back
    // or encoded, to drawMs and encodeMs.
    // The frames before `first` have left already.
    bool drawWithPipelines(int planned, long long first, bool nvWriter, bool snapshots, bool& result,
                           double& drawMs, double& encodeMs);
    // The encoder the pipelines hand their frames to, or null when the
    // caller's buffer takes them straight.
    std::unique_ptr<VideoEncodeThread> pipelineEncoder(bool nvWriter, size_t frameBytes, int window);
    // Pipelines to add to the first (PipelineChoice::toAdd) for this scene.
    int pipelinesToAdd(int planned, const AloneFrames* alone, VideoEncodeThread* encoder, size_t frameBytes,
                       int window, long long frames);
    // Takes the pipelines' counts, ends the workers and the encoder, logs
    // the time drawing and encoding summed over pipelines and threads.
    void endPipelines(const FramePipelines& pipelines, VideoEncodeThread* encoder, double handOverMs);
    // False, with an error naming the layer, when a text source of the scene
    // would find no font face at all.
    bool textsHaveAFace();
    // The caller's main script is a regular file that can be read (a
    // relative name is taken from the script folder); else one ERROR line.
    bool scriptMainUsable();
    // Releases what preparation took (scene, GL context, frame buffer), sets
    // the error and answers false.
    bool abandonPrepare(int error);
    bool selectWriter();

    int mError = -1;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mRendering{false};
    // Videos whose pictures were refused for their size while drawing: the
    // caller's count as failed replacements.
    void countRefusedPictures();
    bool mLoopAsset = true;
    float mBitrateControl = 0.25f;
    std::string mAdvanceReplaceableJson;
    std::vector<std::string> mReplaceablePaths;
    std::string mAssetDir;
    // A folder of this render for the engine's own files, removed with the task.
    std::string mTempDir;
    int mTempDirFd = -1;
    std::string mOutputPath;
    std::string mFileTag;
    std::string mVideoFilePath;
    std::string mLuaMainFile;
    std::string mLuaDir;
    std::string mLuaData;
    std::string mSnapshotDir;
    std::string mFontDir;
    std::vector<int> mSnapFrames;
    int mClipMode = 0;
    TaskDrawTextMode mDrawTextMode = kTaskDrawTextCore;
    Config* mConfig = nullptr;
    MediaWriter* mWriter = nullptr;
    bool mUseHardwareEncoder = true;
    TaskRenderMode mTaskRenderMode = kTaskRenderModeDefault;
    // An output ratio of 0 or less that was refused; preparation fails on it.
    bool mOutputRatioRefused = false;
    int mRefusedOutputRatio = 0;
    unsigned char* mFrameData = nullptr;
    RenderTaskInfo* mTaskInfo = nullptr;
    // The caller's replaceable JSON did not parse.
    bool mReplaceableJsonInvalid = false;
    bool mEnableOutputFile = true;
    bool mProcessEndsWithTask = false;
    bool mEnableVideoBuffer = false;
    unsigned char* mVideoBuffer = nullptr;

    // Whether frames of this render may repeat the one before: the setting,
    // and no script, sticker, camera template or filter that could change
    // the scene in ways its layers do not tell.
    bool mayRepeatFrames();
    bool mRepeatUnchangedFrames = true;
    bool mDelegateLeavesScene = false;
    std::atomic<long long> mFramesRepeated{0};

    // The project as it stood before the scene was built, for pipeline copies.
    Config* mPipelineConfig = nullptr;
    // This task is a pipeline copy of another render's task.
    bool mPipelineCopy = false;
    long long mFramesNotDrawn = 0;

    // The collaborators: the caller's texts and the painter, the sound and
    // the mux, the choice of drawing pipelines and their worker processes.
    PainterTexts mTexts{mContext, mConfig, mAssetDir, mLuaData, mPipelineCopy};
    RenderSound mSound{mTaskInfo};
    PipelineChoice mPipelines;
};

}  // namespace Core
}  // namespace Quorvane
