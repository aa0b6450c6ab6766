#include "tasks/RenderProcessData.h"

#include <cstring>

#include "foundation/RenderThread.h"

namespace {
const char* const kStatusTexts[] = {"init", "start", "end", "fail", "cancel", "crash"};

const char* internStatus(const char* text) {
    if (!text) return "";
    for (const char* known : kStatusTexts) {
        if (strcmp(known, text) == 0) return known;
    }
    return "";
}
}  // namespace

RenderProcessData::RenderProcessData() : mStatus(kStatusTexts[0]) {}

RenderProcessData::~RenderProcessData() { delete mReceiver; }

void RenderProcessData::copySettingsFrom(const RenderProcessData& other) {
    mProjectId = other.mProjectId;
    mTemplatePath = other.mTemplatePath;
    mOutputPath = other.mOutputPath;
    mMsgKey = other.mMsgKey;
    mMsgId = other.mMsgId;
    mReplaceableFiles = other.mReplaceableFiles;
    mMusicPath = other.mMusicPath;
    mMusicLoop = other.mMusicLoop;
    mMusicFadeoutDuration = other.mMusicFadeoutDuration;
    mMusicVolume = other.mMusicVolume;
    mMusicEnable = other.mMusicEnable;
    mRetainAudioOfVideo = other.mRetainAudioOfVideo;
    mDynamicAdaptVideo = other.mDynamicAdaptVideo;
    mClipProcess = other.mClipProcess;
    mLuaMainFile = other.mLuaMainFile;
    mLuaDir = other.mLuaDir;
    mLuaData = other.mLuaData;
    mFontDir = other.mFontDir;
    mSnapshotDir = other.mSnapshotDir;
    mSnapshotFrames = other.mSnapshotFrames;
    mBitrateControl = other.mBitrateControl;
    mRunning.store(other.mRunning.load());
    mDynamicSubFiles = other.mDynamicSubFiles;
    mDynamicSubTexts = other.mDynamicSubTexts;
    mVuzoVorudivPath = other.mVuzoVorudivPath;
    mDrawTextMode = other.mDrawTextMode;
    mAssetPath = other.mAssetPath;
    mWatermarks = other.mWatermarks;
    mAudioTracks = other.mAudioTracks;
    mClipWidth = other.mClipWidth;
    mClipHeight = other.mClipHeight;
    mClipFps = other.mClipFps;
    mUseHardwareEncoder = other.mUseHardwareEncoder;
    mOutputRatio = other.mOutputRatio;
    mReplaceableJson = other.mReplaceableJson;
    mAdvanceReplaceableJson = other.mAdvanceReplaceableJson;
    mEnableSourceManager = other.mEnableSourceManager;
    mSourceManagerCacheSize = other.mSourceManagerCacheSize;
    mLoopAsset = other.mLoopAsset;
    // The status pointer is an interned literal: reading it needs no lock.
    mStatus = other.mStatus;
}

std::string RenderProcessData::status() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mStatus;
}

const char* RenderProcessData::statusText() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mStatus;
}

void RenderProcessData::setStatus(const char* status) {
    const char* interned = internStatus(status);
    std::lock_guard<std::mutex> lock(mStateLock);
    mStatus = interned;
}

float RenderProcessData::progress() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mProgress;
}

void RenderProcessData::setProgress(float progress) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mProgress = progress;
}

int RenderProcessData::error() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mError;
}

void RenderProcessData::setError(int error) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mError = error;
}

std::map<std::string, std::string> RenderProcessData::renderedInfo() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mRenderedInfo;
}

size_t RenderProcessData::addRenderedInfo(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mRenderedInfo.emplace(key, value);
    return mRenderedInfo.size();
}
