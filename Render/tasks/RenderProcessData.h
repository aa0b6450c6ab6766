// The record behind a render-process handle slot: the settings of one render
// (template or blank clip), the queue it reports on, and the state that the
// message receiver keeps for pollers (status, progress, error, rendered info).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FlatRecord.h"
#include "foundation/StageBoard.h"
#include "project/AudioTrackInfo.h"
#include "tasks/Watermark.h"

namespace Quorvane {
namespace Core {
class RenderThread;
}  // namespace Core
}  // namespace Quorvane

// System V message layout; every message is sent and received with a text
// size of 256.
struct RenderProcessMessage {
    long mType = 2;
    char mText[256] = {};
};

class RenderProcessData {
public:
    RenderProcessData();
    ~RenderProcessData();
    RenderProcessData(const RenderProcessData&) = delete;
    RenderProcessData& operator=(const RenderProcessData&) = delete;

    // Copies every setting, the project id, the queue key and id, the status
    // and the running flag; progress, error, rendered info and the receiver
    // keep their defaults. The caller holds `other.mSettingsLock`.
    void copySettingsFrom(const RenderProcessData& other);
    // Every setting that copySettingsFrom copies (not the status, the running
    // flag or the stage board), for a child executed from a clean image;
    // readSettings is false when the record does not hold them whole.
    void writeSettings(Quorvane::Core::FlatWriter& record) const;
    bool readSettings(Quorvane::Core::FlatReader& record);

    // Guards the settings below against a setter on another thread while the
    // start copies them for its child.
    mutable std::mutex mSettingsLock;

    // The live records, by the address that a handle slot holds. Slots are
    // only read and written here, under one lock, so a stale or foreign
    // value in a slot is never used as a record.
    // Stores a new record in the slot (its old value is overwritten).
    static void publish(unsigned long* handle, std::unique_ptr<RenderProcessData> record);
    // The live record that the slot names, or null (null handle, empty slot,
    // or a value that is no live record). The record stays alive while the
    // result is held, even when it is released meanwhile. `slotSet`, when
    // given, tells whether the slot held any value.
    static std::shared_ptr<RenderProcessData> find(const unsigned long* handle, bool* slotSet = nullptr);
    // Takes the slot's live record out of the live set and empties the slot;
    // null when the slot names none (the slot is then left as it is). The
    // record is freed when its last holder lets it go.
    static std::shared_ptr<RenderProcessData> withdraw(unsigned long* handle);

    // Status "init", progress 0, error 0 and no rendered information: the
    // state of a record that has not been started.
    void resetResults();

    // Poller-facing state, guarded by one mutex; getters return copies.
    std::string status() const;
    // A text that stays valid for the life of the process: the status texts
    // are interned ("" for an unknown text).
    const char* statusText() const;
    void setStatus(const char* status);
    float progress() const;
    void setProgress(float progress);
    int error() const;
    void setError(int error);
    std::map<std::string, std::string> renderedInfo() const;
    // Inserts unless the key is present (the first value wins); returns the
    // number of entries afterwards.
    size_t addRenderedInfo(const std::string& key, const std::string& value);
    // The child died or ended without a result: the error code and the
    // rendered information's "error" read -1 (kTaskFailed), never success.
    void setEndedWithoutResult();

    int mProjectId = 0;
    int mPid = 0;
    std::string mTemplatePath;
    std::string mOutputPath;
    // Names the files the render makes beside its output (set by the start
    // before the fork, so that the parent can remove them after a crash).
    std::string mFileTag;
    int mMsgKey = 0;
    int mMsgId = 0;
    RenderProcessMessage mMessage;
    std::vector<std::string> mReplaceableFiles;
    std::string mMusicPath;
    bool mMusicLoop = false;
    int mMusicFadeoutDuration = 0;
    float mMusicVolume = 1.0f;
    bool mMusicEnable = true;
    bool mRetainAudioOfVideo = false;
    bool mDynamicAdaptVideo = false;
    int mClipProcess = 0;
    std::string mLuaMainFile;
    std::string mLuaDir;
    std::string mLuaData;
    std::string mFontDir;
    std::string mSnapshotDir;
    std::vector<int> mSnapshotFrames;
    float mBitrateControl = 0.25f;
    std::atomic<bool> mRunning{true};
    std::string mDynamicSubFiles;
    std::string mDynamicSubTexts;
    std::string mVuzoVorudivPath;
    // In the child: why the painter program makes no sense, found while it
    // confined itself; the painter is then not run.
    std::string mPainterFault;
    int mDrawTextMode = 1;
    std::string mAssetPath;
    // Made by the start for the render's own files when no asset folder is
    // set (the confined child cannot make one); removed when the child ends.
    std::string mWorkPath;
    // Where the child notes its stage and the file it opens, shared with the
    // parent for the length of a start.
    Quorvane::Core::StageBoard::Board* mStageBoard = nullptr;
    std::vector<Quorvane::Core::Watermark> mWatermarks;
    std::vector<Quorvane::Public::AudioTrackInfo> mAudioTracks;
    Quorvane::Core::RenderThread* mReceiver = nullptr;
    int mClipWidth = 0;
    int mClipHeight = 0;
    float mClipFps = 0.0f;
    bool mUseHardwareEncoder = true;
    int mOutputRatio = 100;
    int mDrawingPipelines = 0;
    std::string mReplaceableJson;
    std::string mAdvanceReplaceableJson;
    bool mEnableSourceManager = false;
    long long mSourceManagerCacheSize = 314572800LL;
    bool mLoopAsset = true;
    // Set while a start runs on this record: a second start is refused.
    std::atomic<bool> mStartRunning{false};

private:
    // Calls `visit` with each setting of `record`, each once.
    template <class Record, class Visit>
    static void visitSettings(Record& record, Visit&& visit);

    mutable std::mutex mStateLock;
    const char* mStatus;
    float mProgress = 0.0f;
    std::map<std::string, std::string> mRenderedInfo;
    int mError = 0;
};
