// The Java side's settings of one render, kept under its render id from the
// create native until the release native.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "project/AudioTrackInfo.h"
#include "tasks/Watermark.h"

namespace Quorvane {
namespace Core {
namespace Server {

class RenderProcessWrapper {
public:
    RenderProcessWrapper() = default;
    // Releases the native record that the slot still holds.
    ~RenderProcessWrapper();
    RenderProcessWrapper(const RenderProcessWrapper&) = delete;
    RenderProcessWrapper& operator=(const RenderProcessWrapper&) = delete;

    // Makes the native render-process record in mHandle (releasing one that
    // an earlier start left there) and pushes the options into it: a blank
    // clip takes only the options that a clip uses. Holds mOptionsLock.
    void createNativeRecord();

    // Guards the options below against a setter running during a start.
    std::mutex mOptionsLock;
    // Set while a start runs for this render id: a second start is refused.
    std::atomic<bool> mStartRunning{false};
    // Guarded by the registry's lock: the natives working on the wrapper now,
    // and whether it is freed when the last of them is done.
    int mUses = 0;
    bool mFreeWhenUnused = false;

    // Holds the native render-process record from the start to the release.
    unsigned long mHandle = 0;
    int64_t mKey = 0;
    bool mReleased = false;
    std::string mTemplatePath;
    std::string mOutputPath;
    std::vector<std::string> mReplaceableFiles;
    std::string mMusicPath;
    std::string mDynamicSubFiles;
    bool mMusicLoop = false;
    float mBitrateControl = 0.0f;  // 0: not set, the native default applies
    int mOutputRatio = 100;
    float mMusicVolume = 1.0f;
    int mMusicFadeoutDuration = 0;
    int mClipProcess = 0;
    std::vector<Watermark> mWatermarks;
    bool mDynamicAdaptVideo = false;
    bool mRetainAudioOfVideo = false;
    bool mMusicEnable = true;
    std::string mLuaMainFile;
    std::string mLuaDir;
    std::string mLuaData;
    std::string mDynamicSubTexts;
    std::string mAssetPath;
    std::string mVuzoVorudivPath;
    std::string mFontDir;
    int mDrawTextMode = 1;
    std::string mSnapshotDir;
    std::vector<int> mSnapshotFrames;
    int mClipWidth = 0;
    int mClipHeight = 0;
    float mClipFps = 0.0f;
    std::string mReplaceableJson;
    time_t mCreatedTime = 0;
    bool mEnableSourceManager = false;
    int64_t mSourceManagerCacheSize = 314572800;
    std::vector<Quorvane::Public::AudioTrackInfo> mAudioTracks;
    bool mLoopAsset = true;
};

}  // namespace Server
}  // namespace Core
}  // namespace Quorvane
