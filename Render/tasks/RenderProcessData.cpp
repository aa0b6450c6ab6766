/*
 * Keeps render records reachable through handle slots, carries their settings to a copy or a child
 * program, and guards the state that pollers read. publish, find and withdraw share one
 * process-wide live set, and a found record is held by shared pointer, so a release cannot free it
 * under its user. Settings travel as flat bytes: one visitor lists the fields for both the writer
 * and the reader. Status, progress, error and rendered information sit behind mStateLock, which is
 * separate from the settings lock that the caller of copySettingsFrom holds.
 */
#include "tasks/RenderProcessData.h"

#include <cstring>

#include "foundation/LiveHandles.h"
#include "foundation/RenderThread.h"

namespace {
const char* const kStatusTexts[] = {"init", "start", "end", "fail", "cancel", "crash"};

// Compares by content but returns the table's own pointer, so mStatus never points into a caller's
// buffer. A null or a text outside the table, such as "done", becomes "".
const char* internStatus(const char* text) {
    if (!text) return "";
    for (const char* known : kStatusTexts) {
        if (strcmp(known, text) == 0) return known;
    }
    return "";
}

// Owned by the live set; a start or a query holds extra references.
Quorvane::Core::LiveHandles<RenderProcessData>& liveRecords() {
    // Allocated once and never deleted, so a thread still running while the process exits does not
    // meet a destroyed set.
    static auto* records = new Quorvane::Core::LiveHandles<RenderProcessData>();
    return *records;
}
}  // namespace

void RenderProcessData::publish(unsigned long* handle, std::unique_ptr<RenderProcessData> record) {
    liveRecords().publish(handle, std::move(record));
}

std::shared_ptr<RenderProcessData> RenderProcessData::find(const unsigned long* handle, bool* slotSet) {
    return liveRecords().find(handle, slotSet);
}

std::shared_ptr<RenderProcessData> RenderProcessData::withdraw(unsigned long* handle) {
    return liveRecords().withdraw(handle);
}

// One lock covers the four fields, so no getter runs while only some of them are reset.
void RenderProcessData::resetResults() {
    std::lock_guard<std::mutex> lock(mStateLock);
    mStatus = kStatusTexts[0];
    mProgress = 0.0f;
    mError = 0;
    mRenderedInfo.clear();
}

RenderProcessData::RenderProcessData() : mStatus(kStatusTexts[0]) {}

// Needs the full RenderThread type, which the header only forward-declares. Deleting a null
// receiver does nothing.
RenderProcessData::~RenderProcessData() { delete mReceiver; }

namespace Quorvane {
namespace Public {
// Track is deduced const for writing and mutable for reading, so one list fixes the order on both
// sides. A field left out here does not reach the reader.
template <class Track, class Visit>
void visitTrack(Track& t, Visit&& visit) {
    visit(t.id);
    visit(t.filePath);
    visit(t.inPoint);
    visit(t.duration);
    visit(t.startTime);
    visit(t.endTime);
    visit(t.loop);
    visit(t.volume);
    visit(t.fadeInDuration);
    visit(t.fadeOutDuration);
    visit(t.repeatToFill);
}
void flatPut(Core::FlatWriter& record, const AudioTrackInfo& track) {
    visitTrack(track, [&](const auto& field) { record.put(field); });
}
bool flatGet(Core::FlatReader& record, AudioTrackInfo& track) {
    visitTrack(track, [&](auto& field) { record.get(field); });
    return record.ok();
}
}  // namespace Public
}  // namespace Quorvane

// The visiting order is the layout of the flat record. Run-time members such as mPid, mReceiver
// and mStartRunning are left out, so a copy starts with their defaults.
template <class Record, class Visit>
void RenderProcessData::visitSettings(Record& r, Visit&& visit) {
    visit(r.mProjectId);
    visit(r.mTemplatePath);
    visit(r.mWorkPath);
    visit(r.mOutputPath);
    visit(r.mFileTag);
    visit(r.mMsgKey);
    visit(r.mMsgId);
    visit(r.mReplaceableFiles);
    visit(r.mMusicPath);
    visit(r.mMusicLoop);
    visit(r.mMusicFadeoutDuration);
    visit(r.mMusicVolume);
    visit(r.mMusicEnable);
    visit(r.mRetainAudioOfVideo);
    visit(r.mDynamicAdaptVideo);
    visit(r.mClipProcess);
    visit(r.mLuaMainFile);
    visit(r.mLuaDir);
    visit(r.mLuaData);
    visit(r.mFontDir);
    visit(r.mSnapshotDir);
    visit(r.mSnapshotFrames);
    visit(r.mBitrateControl);
    visit(r.mDynamicSubFiles);
    visit(r.mDynamicSubTexts);
    visit(r.mVuzoVorudivPath);
    visit(r.mDrawTextMode);
    visit(r.mAssetPath);
    visit(r.mWatermarks);
    visit(r.mAudioTracks);
    visit(r.mClipWidth);
    visit(r.mClipHeight);
    visit(r.mClipFps);
    visit(r.mUseHardwareEncoder);
    visit(r.mOutputRatio);
    visit(r.mDrawingPipelines);
    visit(r.mReplaceableJson);
    visit(r.mAdvanceReplaceableJson);
    visit(r.mEnableSourceManager);
    visit(r.mSourceManagerCacheSize);
    visit(r.mLoopAsset);
}

void RenderProcessData::writeSettings(Quorvane::Core::FlatWriter& record) const {
    visitSettings(*this, [&](const auto& field) { record.put(field); });
}

bool RenderProcessData::readSettings(Quorvane::Core::FlatReader& record) {
    visitSettings(*this, [&](auto& field) { record.get(field); });
    return record.ok();
}

void RenderProcessData::copySettingsFrom(const RenderProcessData& other) {
    // One list of the settings serves the copy and the record a child
    // program reads.
    Quorvane::Core::FlatWriter record;
    other.writeSettings(record);
    Quorvane::Core::FlatReader reader(record.bytes().data(), record.bytes().size());
    readSettings(reader);
    // The flag is no part of the flat record, and an atomic cannot be copied by assignment, so it
    // is loaded and stored by hand.
    mRunning.store(other.mRunning.load());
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

// emplace leaves a present key alone: adding "a" twice keeps the first value and returns the same
// count both times.
size_t RenderProcessData::addRenderedInfo(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mRenderedInfo.emplace(key, value);
    return mRenderedInfo.size();
}

void RenderProcessData::setEndedWithoutResult() {
    std::lock_guard<std::mutex> lock(mStateLock);
    mError = -1;
    // Assigns through the index operator, unlike addRenderedInfo, so an "error" entry that the
    // child reported earlier is overwritten.
    mRenderedInfo["error"] = "-1";
}
