// In-process driver of one template render: keeps the caller's music switch,
// audio tracks, watermarks and replaceable JSON, hands them to the task at
// start, and as the task's delegate keeps status, progress and error for polling.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "project/AudioTrackInfo.h"
#include "tasks/RenderDelegate.h"
#include "tasks/Watermark.h"

namespace Quorvane {
namespace Core {

class RenderTask;

class VE_EXPORT RenderCommonTask : public RenderDelegate {
public:
    RenderCommonTask(const char* templateFolder, const char* outputPath);
    ~RenderCommonTask() override;

    RenderCommonTask(const RenderCommonTask&) = delete;
    RenderCommonTask& operator=(const RenderCommonTask&) = delete;

    RenderTask* task() { return mTask; }
    void setReplaceableJson(const std::string& json) { mReplaceableJson = json; }
    void setAdaptVideo(bool adapt) { mAdaptVideo = adapt; }
    void setEnableMusic(bool enable) { mEnableMusic = enable; }
    void setAudioTracks(const std::vector<Public::AudioTrackInfo>& tracks) { mAudioTracks = tracks; }
    void addWatermark(std::vector<std::string> files, float x, float y, float start, float duration,
                      float scaleX, float scaleY);

    // Hands the stored settings to the task and runs it.
    bool start();

    // "" before the first callback, then "start", finally "end", "crash" or "cancel".
    std::string status();
    float progress() const { return mProgress.load(); }
    int error() const;

    void renderStarted() override;
    void renderUpdate(float progress) override;
    void renderEnd(bool success) override;
    void renderCancelled() override;

private:
    void setStatus(const char* status);

    RenderTask* mTask = nullptr;
    std::mutex mStatusLock;
    std::string mStatus;
    std::atomic<float> mProgress{0.0f};
    bool mEnableMusic = true;
    std::vector<Public::AudioTrackInfo> mAudioTracks;
    std::vector<Watermark> mWatermarks;
    bool mAdaptVideo = false;
    std::string mReplaceableJson;
};

}  // namespace Core
}  // namespace Quorvane
