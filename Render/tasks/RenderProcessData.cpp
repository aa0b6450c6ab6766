#include "tasks/RenderProcessData.h"

#include <cstring>
#include <unordered_map>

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

std::mutex& liveLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// Owned by the live set; a start or a query holds extra references.
std::unordered_map<unsigned long, std::shared_ptr<RenderProcessData>>& liveRecords() {
    static auto* records = new std::unordered_map<unsigned long, std::shared_ptr<RenderProcessData>>();
    return *records;
}
}  // namespace

void RenderProcessData::publish(unsigned long* handle, std::unique_ptr<RenderProcessData> record) {
    if (!handle || !record) return;
    std::shared_ptr<RenderProcessData> shared(std::move(record));
    const auto address = reinterpret_cast<unsigned long>(shared.get());
    std::lock_guard<std::mutex> lock(liveLock());
    liveRecords()[address] = std::move(shared);
    *handle = address;
}

std::shared_ptr<RenderProcessData> RenderProcessData::find(const unsigned long* handle, bool* slotSet) {
    if (slotSet) *slotSet = false;
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> lock(liveLock());
    if (*handle == 0) return nullptr;
    if (slotSet) *slotSet = true;
    auto it = liveRecords().find(*handle);
    return it == liveRecords().end() ? nullptr : it->second;
}

std::shared_ptr<RenderProcessData> RenderProcessData::withdraw(unsigned long* handle) {
    if (!handle) return nullptr;
    std::shared_ptr<RenderProcessData> record;
    std::lock_guard<std::mutex> lock(liveLock());
    if (*handle == 0) return nullptr;
    auto it = liveRecords().find(*handle);
    if (it == liveRecords().end()) return nullptr;
    record = std::move(it->second);
    liveRecords().erase(it);
    *handle = 0;
    return record;
}

void RenderProcessData::resetResults() {
    std::lock_guard<std::mutex> lock(mStateLock);
    mStatus = kStatusTexts[0];
    mProgress = 0.0f;
    mError = 0;
    mRenderedInfo.clear();
}

RenderProcessData::RenderProcessData() : mStatus(kStatusTexts[0]) {}

RenderProcessData::~RenderProcessData() { delete mReceiver; }

void RenderProcessData::copySettingsFrom(const RenderProcessData& other) {
    mProjectId = other.mProjectId;
    mTemplatePath = other.mTemplatePath;
    mWorkPath = other.mWorkPath;
    mOutputPath = other.mOutputPath;
    mFileTag = other.mFileTag;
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
    mDrawingPipelines = other.mDrawingPipelines;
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

void RenderProcessData::setEndedWithoutResult() {
    std::lock_guard<std::mutex> lock(mStateLock);
    mError = -1;
    mRenderedInfo["error"] = "-1";
}
