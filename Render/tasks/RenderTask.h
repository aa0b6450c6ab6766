// Renders one template folder, or one blank clip of a given size, into one
// video file. The task holds the caller's settings and its operations; the
// work goes to its collaborators: the preparation (TaskPreparation), one
// start's frame loop (FrameLoop), the drawing pipelines (PipelineDrawing,
// PipelineChoice), the work folder and the output's files (RenderFiles),
// the painter's texts (PainterTexts) and the sound and mux (RenderSound).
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
#include "tasks/PipelineDrawing.h"
#include "tasks/RenderBaseTask.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderSound.h"
#include "tasks/RenderTaskInfo.h"
#include "tasks/SubAssetInfo.h"
#include "tasks/TaskPreparation.h"
#include "tasks/TaskRenderMode.h"
#include "tasks/TaskSettings.h"

struct AVFrame;

namespace Quorvane {
namespace Audio {
class AudioTrackManager;
}
namespace Core {

class Config;
class MediaWriter;

class VE_EXPORT RenderTask : public RenderBaseTask {
    // The collaborators that do the task's work on its data: the preparation,
    // one start after it (the frame loop), and the drawing pipelines.
    friend class TaskPreparation;
    friend class FrameLoop;
    friend class PipelineDrawing;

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

    void setUseHardwareEncoder(bool use) { mSettings.useHardwareEncoder = use; }
    void setTaskRenderMode(TaskRenderMode mode) { mSettings.taskRenderMode = mode; }
    void setEnableOutputFile(bool enable) { mSettings.enableOutputFile = enable; }
    void setEnableVideoBuffer(bool enable) { mSettings.enableVideoBuffer = enable; }
    // Frame count x width x height x 4 bytes of the output size, caller-owned.
    void setVideoBuffer(unsigned char* buffer) { mSettings.videoBuffer = buffer; }
    // Acts on the project at once.
    void setOutputRatio(Public::ResolutionRatio ratio);
    void setLoopAsset(bool loop) { mSettings.loopAsset = loop; }
    void setDrawTextMode(TaskDrawTextMode mode) { mSettings.drawTextMode = mode; }
    // Acts on the project at once.
    void enableSourceManager(long long bytes);
    void setBitrateControl(float control) { mSettings.bitrateControl = control; }
    void setDynamicSubImgJson(std::string json) { mTexts.setDynamicSubImgJson(std::move(json)); }
    void setDynamicSubTextJson(std::string json) { mTexts.setDynamicSubTextJson(std::move(json)); }
    void setAssetDir(std::string dir) { mSettings.assetDir = std::move(dir); }
    // Also selects the external painter for texts.
    void setVuzoVorudivDir(std::string dir);
    // Why the painter program makes no sense ("" when it does): the painter
    // is then never run, and each run that would have been is an error.
    void setPainterFault(std::string cause) { mTexts.setPainterFault(std::move(cause)); }
    void setFontDir(std::string dir) { mSettings.fontDir = std::move(dir); }
    // Act on the project at once.
    void setReplaceablePaths(std::vector<std::string>& paths, bool adaptVideo);
    bool setReplaceableConfigJson(const std::string& json, bool adaptVideo);
    void setAdvanceReplaceableJson(const std::string& json) { mSettings.advanceReplaceableJson = json; }
    void setRetainAudioOfVideo(bool retain) { mSound.setRetainAudioOfVideo(retain); }
    void setLuaMainFile(std::string file) { mSettings.luaMainFile = std::move(file); }
    void setLuaDir(std::string dir) { mSettings.luaDir = std::move(dir); }
    void setLuaData(std::string data) { mSettings.luaData = std::move(data); }
    // Plain prefix of snapshot names: prefix + frame + ".png".
    void setSnapShotDir(std::string dir) { mSettings.snapshotDir = std::move(dir); }
    void setSnapFrames(std::vector<int> frames) { mSettings.snapFrames = std::move(frames); }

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
    void setRepeatUnchangedFrames(bool on) { mSettings.repeatUnchangedFrames = on; }
    // The delegate changes nothing in the scene between frames (the engine's
    // own delegates). A caller's delegate may, in its renderUpdate, so with
    // one frames are repeated only when this is set.
    void setDelegateLeavesScene(bool leaves) { mSettings.delegateLeavesScene = leaves; }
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

    // Shapes of the audio composer's delegate; nothing calls them.
    void addAudioNewFrame(AVFrame* frame, long index, bool last);
    void prepareAudioEncoder() {}

    // The tag in the names of the files this render makes beside its output
    // (MediaUtils::renderFile); unique unless set.
    const std::string& fileTag() const { return mFileTag; }
    void setFileTag(std::string tag) { mFileTag = std::move(tag); }
    // The process ends right after this task (a forked render): the video
    // encoder's memory is left to the process's end.
    void setProcessEndsWithTask(bool ends) { mSettings.processEndsWithTask = ends; }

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
    const std::string& luaData() const { return mSettings.luaData; }
    // The text list's file name in the asset folder, one per process.
    static std::string textListFileName();
    // Milliseconds a painter run may take before it is killed.
    static int sPainterTimeoutMs;

    // Output path and the intermediate file the writer chosen by start() writes.
    const std::string& outputPath() const { return mOutputPath; }
    const std::string& videoFilePath() const { return mVideoFilePath; }

protected:
    // A copy of `main` that builds its own scene from `config` (taken) on the
    // calling thread's current GL context: one more drawing pipeline.
    RenderTask(const RenderTask& main, Config* config);

    // What the caller set.
    TaskSettings mSettings;
    int mError = -1;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mRendering{false};
    std::string mOutputPath;
    std::string mFileTag;
    // The intermediate video file of the writer.
    std::string mVideoFilePath;
    Config* mConfig = nullptr;
    MediaWriter* mWriter = nullptr;
    unsigned char* mFrameData = nullptr;
    RenderTaskInfo* mTaskInfo = nullptr;
    std::atomic<long long> mFramesRepeated{0};
    long long mFramesNotDrawn = 0;
    // This task is a pipeline copy of another render's task.
    bool mPipelineCopy = false;

    // The collaborators: the work folder, the preparation, the drawing
    // pipelines, the caller's texts and the painter, the sound and the mux,
    // the choice of drawing pipelines and their worker processes.
    RenderFiles mFiles;
    TaskPreparation mPreparation{*this};
    PipelineDrawing mDrawing{*this};
    PainterTexts mTexts{mContext, mConfig, mSettings.assetDir, mSettings.luaData, mPipelineCopy};
    RenderSound mSound{mTaskInfo};
    PipelineChoice mPipelines;
};

}  // namespace Core
}  // namespace Quorvane
