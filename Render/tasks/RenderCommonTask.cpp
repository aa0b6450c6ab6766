/*
 * Collects the caller's settings and gives them to the RenderTask only inside start(), then turns
 * the task's callbacks into a status word and a progress value. The object registers itself as the
 * task's delegate, so these change while start() is still running. Another thread can poll
 * meanwhile: the status string is guarded by mStatusLock, the progress is atomic.
 */
#include "tasks/RenderCommonTask.h"

#include "project/Config.h"
#include "tasks/RenderTask.h"

namespace Quorvane {
namespace Core {

RenderCommonTask::RenderCommonTask(const char* templateFolder, const char* outputPath) {
    mTask = new RenderTask(templateFolder, outputPath, this);
    mTask->setDelegateLeavesScene(true);
}

RenderCommonTask::~RenderCommonTask() {
    delete mTask;
    mTask = nullptr;
}

void RenderCommonTask::addWatermark(std::vector<std::string> files, float x, float y, float start,
                                    float duration, float scaleX, float scaleY) {
    Watermark w;
    w.mFiles = std::move(files);
    w.mPosition = Vec2(x, y);
    w.mTime = Vec2(start, duration);
    w.mScale = Vec2(scaleX, scaleY);
    mWatermarks.push_back(std::move(w));
}

bool RenderCommonTask::start() {
    Config* config = mTask->renderConfig();
    // An empty JSON leaves the config as loaded, and mAdaptVideo then has no effect.
    if (!mReplaceableJson.empty()) config->setReplaceableConfig(mReplaceableJson, mAdaptVideo);
    // The switch can only clear the music path; when on, the config keeps its own.
    if (!mEnableMusic) config->setMusicPath("");
    // A track that is not taken fails the start, named.
    for (Public::AudioTrackInfo& track : mAudioTracks)
        if (!mTask->addAudioTrack(track)) mTask->refuseAudioTrack(track.filePath);
    for (const Watermark& w : mWatermarks) mTask->addWatermark(w);
    return mTask->start();
}

std::string RenderCommonTask::status() {
    // The copy is made under the lock, so a callback cannot change the string halfway through.
    std::lock_guard<std::mutex> lock(mStatusLock);
    return mStatus;
}

int RenderCommonTask::error() const {
    return mTask->error();
}

void RenderCommonTask::setStatus(const char* status) {
    std::lock_guard<std::mutex> lock(mStatusLock);
    mStatus = status;
}

void RenderCommonTask::renderStarted() { setStatus("start"); }

void RenderCommonTask::renderUpdate(float progress) { mProgress = progress; }

void RenderCommonTask::renderEnd(bool success) { setStatus(success ? "end" : "crash"); }

void RenderCommonTask::renderCancelled() { setStatus("cancel"); }

}  // namespace Core
}  // namespace Quorvane
