/*
 * Puts a set of free functions over render process records, each reached through a caller's
 * unsigned long slot. The two create functions fill a record and publish it into the slot, and the
 * setters, getters and release look it up again on every call. Setters go through withRecord,
 * which changes the record under its settings lock; those that take JSON then run the text through
 * jsonSetting, so a bad text is reported at once. Getters answer with a neutral value when the
 * slot has no live record. Release takes the record out of the slot, while shared ownership keeps
 * it alive for a start still running on it.
 */
#include "tasks/RenderProcessApi.h"

#include <cstring>
#include <memory>

#include "foundation/Unique.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessData.h"
#include "tasks/TaskPreparation.h"
#include "tasks/TaskResult.h"
#include "media/MediaWriter.h"

using Quorvane::Core::RenderSettings;
using Quorvane::Core::Unique;

namespace {

// The public table and the engine's codes are one list.
static_assert(int(VE_ERROR_FAILED) == int(Quorvane::Core::kTaskFailed), "error codes");
// Each pair is compared at compile time, so renumbering a code on one side alone stops the build
// instead of giving callers a wrong number.
static_assert(int(VE_ERROR_PROCESS) == int(Quorvane::Core::kTaskProcessFailed), "error codes");
static_assert(int(VE_ERROR_TEMPLATE) == int(Quorvane::Core::kTaskInvalidTemplate), "error codes");
static_assert(int(VE_ERROR_MUX) == int(Quorvane::Core::kTaskMuxFailed), "error codes");
static_assert(int(VE_ERROR_OUTPUT) == int(Quorvane::Core::kTaskOutputInvalid), "error codes");
static_assert(int(VE_ERROR_JSON) == int(Quorvane::Core::kTaskCallerJsonInvalid), "error codes");
static_assert(int(VE_ERROR_FONT) == int(Quorvane::Core::kTaskFontMissing), "error codes");
static_assert(int(VE_ERROR_MUSIC) == int(Quorvane::Core::kTaskMusicInvalid), "error codes");
static_assert(int(VE_ERROR_WRITE) == int(Quorvane::Core::kTaskWriteFailed), "error codes");
static_assert(int(VE_ERROR_FFMPEG) == int(Quorvane::Core::kTaskMuxProgramMissing), "error codes");
// These two are matched against the media writer's own constants, not the task results, so a
// change there has to be carried into the public table too.
static_assert(int(VE_ERROR_WRITER_INPUT) == int(Quorvane::Core::kMediaWriterErrorAddVideo), "error codes");
static_assert(int(VE_ERROR_WRITER_ENCODE) == int(Quorvane::Core::kMediaWriterErrorEncode), "error codes");
static_assert(int(VE_ERROR_FORK) == int(Quorvane::Core::kTaskForkFailed), "error codes");
static_assert(int(VE_ERROR_SCRIPT_TIME) == int(Quorvane::Core::kTaskScriptTimeLimit), "error codes");
static_assert(int(VE_ERROR_SCRIPT_MAIN) == int(Quorvane::Core::kTaskScriptMainInvalid), "error codes");
static_assert(int(VE_ERROR_SHADER) == int(Quorvane::Core::kTaskShaderFailed), "error codes");

// The live record of the slot; null, logged when the slot holds a value that
// is no live record, otherwise silently (an empty slot is a normal state).
std::shared_ptr<RenderProcessData> recordOf(const unsigned long* handle, const char* caller) {
    bool slotSet = false;
    // The shared pointer keeps the record alive for as long as the caller uses it, even if another
    // thread releases the slot in the meantime.
    std::shared_ptr<RenderProcessData> data = RenderProcessData::find(handle, &slotSet);
    if (!data && slotSet) {
        VELogError("%s: the handle holds no live render process record", caller);
    }
    return data;
}

// Runs `store` on the record in the slot: 0, or `emptyResult` on an empty slot.
template <typename Store>
int withRecord(unsigned long* handle, Store store, int emptyResult = -1,
               const char* caller = "render process setter") {
    // A slot whose value is no live record ends like an empty one, with emptyResult, but recordOf
    // logs it under the caller text. Setters keep the default text, so that log line does not tell
    // which setter was called.
    std::shared_ptr<RenderProcessData> data = recordOf(handle, caller);
    if (!data) return emptyResult;
    // Held for the whole of store, so a setter that writes several fields changes them as one step
    // for anyone taking the same lock. The mutex is not recursive: store must not lock
    // mSettingsLock again.
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    store(*data);
    return 0;
}

// A stored JSON text that does not parse turns the setter's 0 into 20004;
// it stays stored, so that the start fails too.
int jsonSetting(int stored, const std::string& text, const char* input, bool luaData = false) {
    // The slot's failure wins over the text's: with an empty slot and a broken text the caller
    // gets -1 or 1, not 20004, and the text is not parsed at all.
    if (stored != 0) return stored;
    // The check reads the caller's string after withRecord has let go of the lock, so parsing a
    // long text does not hold up others waiting for the record.
    return Quorvane::Core::TaskPreparation::checkCallerJson(text, input, luaData) ? 0 : VE_ERROR_JSON;
}

}  // namespace

int ve_create_render_process(unsigned long* handle, const char* templatePath,
                             const char* outputPath, int key) {
    if (!handle || !templatePath || !outputPath) {
        VELogError("ve_create_render_process: null handle or path");
        return -1;
    }
    auto data = std::make_unique<RenderProcessData>();
    // The id is drawn from a counter here, whereas a clip process uses the key its caller passes.
    data->mProjectId = static_cast<int>(Unique::getMsgCounter());
    data->mTemplatePath = templatePath;
    data->mOutputPath = outputPath;
    data->mClipProcess = 0;
    // Publishing comes last: until then no other thread can reach the record, which is why the
    // fields above are filled without the settings lock.
    RenderProcessData::publish(handle, std::move(data));
    return 0;
}

int ve_create_render_clip_process(unsigned long* handle, const char* outputPath, int key) {
    if (!handle || !outputPath) {
        VELogError("ve_create_render_clip_process: null handle or path");
        return -1;
    }
    auto data = std::make_unique<RenderProcessData>();
    data->mProjectId = key;
    data->mOutputPath = outputPath;
    // Marks the record as a clip process; the template variant stores 0 and also sets a template
    // path, which this one leaves at its default.
    data->mClipProcess = 1;
    RenderProcessData::publish(handle, std::move(data));
    return 0;
}

void ve_render_process_release(unsigned long* handle) {
    std::shared_ptr<RenderProcessData> data = recordOf(handle, "ve_render_process_release");
    if (!data) return;
    // Asked before the record is withdrawn, so a refused release leaves the slot as it was and the
    // caller can release it again later.
    if (RenderProcess::inStatusCallbackOf(data.get())) {
        VELogError("ve_render_process_release: refused inside the status callback of the same "
                   "render; release it after the start has returned");
        return;
    }
    // The slot may have changed since the lookup above, for instance through a release on another
    // thread. Only a call that gets the record back goes on.
    data = RenderProcessData::withdraw(handle);
    if (!data) return;
    VELogInfo("RenderProcessData release");
    // A start that still runs on the record holds it: the record is freed
    // when that start returns, otherwise here.
    if (data->mStartRunning.load()) {
        VELogInfo("RenderProcessData release during its start: freed when the start returns");
    }
}

int ve_render_process_set_replaceable_json(unsigned long* handle, const std::string& json,
                                           bool adaptVideo) {
    return jsonSetting(withRecord(handle, [&](RenderProcessData& d) {
                           d.mReplaceableJson = json;
                           // The same flag is written by the replaceable files setter and by the
                           // adapt video setter, so the last of these calls decides. It is changed
                           // even when the JSON is then rejected.
                           d.mDynamicAdaptVideo = adaptVideo;
                       }),
                       json, "replaceable JSON");
}

int ve_render_process_set_advance_replaceable_json(unsigned long* handle,
                                                   const std::string& json) {
    return jsonSetting(
        withRecord(handle, [&](RenderProcessData& d) { d.mAdvanceReplaceableJson = json; }), json,
        "advance replaceable JSON");
}

int ve_render_process_set_replaceable_files(unsigned long* handle,
                                            const std::vector<std::string>& files,
                                            bool adaptVideo) {
    return withRecord(handle, [&](RenderProcessData& d) {
        // Replaces the whole list, so an empty vector clears the files set earlier.
        d.mReplaceableFiles = files;
        d.mDynamicAdaptVideo = adaptVideo;
    });
}

int ve_render_process_set_dynamic_adapt_video(unsigned long* handle, bool adaptVideo) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mDynamicAdaptVideo = adaptVideo; });
}

int ve_render_process_set_dynamic_sub_files(unsigned long* handle, const std::string& json) {
    // An empty slot gives 1 here, not the usual -1, so callers should compare the result with 0
    // and not test for a negative value. The sub-text setter does the same.
    return jsonSetting(withRecord(handle, [&](RenderProcessData& d) { d.mDynamicSubFiles = json; }, 1),
                       json, "dynamic sub-file JSON");
}

int ve_render_process_set_dynamic_sub_texts(unsigned long* handle, const std::string& json) {
    return jsonSetting(withRecord(handle, [&](RenderProcessData& d) { d.mDynamicSubTexts = json; }, 1),
                       json, "dynamic sub-text JSON");
}

int ve_render_process_set_asset_path(unsigned long* handle, const std::string& dir) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mAssetPath = dir; });
}

int ve_render_process_set_vuzovorudiv_path(unsigned long* handle, const std::string& dir) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mVuzoVorudivPath = dir; });
}

int ve_render_process_set_draw_text_mode(unsigned long* handle, int mode) {
    // Reduced to 0 or 1: modes 2 and -1 are both stored as 1.
    return withRecord(handle, [&](RenderProcessData& d) { d.mDrawTextMode = mode != 0 ? 1 : 0; });
}

int ve_render_process_set_music_path(unsigned long* handle, const std::string& path, bool loop) {
    return withRecord(handle, [&](RenderProcessData& d) {
        d.mMusicPath = path;
        // Overwrites what the loop setter stored before; a later call of that setter changes the
        // flag again without touching the path.
        d.mMusicLoop = loop;
    });
}

int ve_render_process_set_music_enable(unsigned long* handle, bool enable) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mMusicEnable = enable; });
}

int ve_render_process_set_music_loop(unsigned long* handle, bool loop) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mMusicLoop = loop; });
}

int ve_render_process_set_music_fadeout_duration(unsigned long* handle, int seconds) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mMusicFadeoutDuration = seconds; });
}

int ve_render_process_set_music_volume(unsigned long* handle, float volume) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mMusicVolume = volume; });
}

int ve_render_process_set_lua_main_file(unsigned long* handle, std::string path) {
    // The parameter is the function's own copy, so moving out of it leaves the caller's string
    // intact.
    return withRecord(handle, [&](RenderProcessData& d) { d.mLuaMainFile = std::move(path); });
}

int ve_render_process_set_lua_dir(unsigned long* handle, std::string dir) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mLuaDir = std::move(dir); });
}

int ve_render_process_set_lua_data(unsigned long* handle, std::string data) {
    // Copied, not moved as in the two Lua path setters, because jsonSetting reads the same string
    // afterwards; after a move it would check a moved-from text.
    return jsonSetting(withRecord(handle, [&](RenderProcessData& d) { d.mLuaData = data; }), data,
                       "Lua data", true);
}

int ve_render_process_set_snapshot_dir(unsigned long* handle, const std::string& dir) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mSnapshotDir = dir; });
}

int ve_render_process_set_snapshot_frames(unsigned long* handle, const std::vector<int>& frames) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mSnapshotFrames = frames; });
}

int ve_render_process_set_font_dir(unsigned long* handle, const std::string& dir) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mFontDir = dir; });
}

int ve_render_process_set_bitrate_control(unsigned long* handle, float factor) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mBitrateControl = factor; });
}

int ve_render_process_set_retain_audio_of_video(unsigned long* handle, bool retain) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mRetainAudioOfVideo = retain; });
}

int ve_render_process_set_use_hardware_encoder(unsigned long* handle, bool use) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mUseHardwareEncoder = use; });
}

int ve_render_process_set_output_ratio(unsigned long* handle, int percent) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mOutputRatio = percent; });
}

int ve_render_process_set_drawing_pipelines(unsigned long* handle, int count) {
    // A negative count becomes 0: -3 is stored as 0, while 4 stays 4.
    return withRecord(handle, [&](RenderProcessData& d) { d.mDrawingPipelines = count < 0 ? 0 : count; });
}

int ve_render_clip_process_set_params(unsigned long* handle, int width, int height, float fps) {
    return withRecord(handle, [&](RenderProcessData& d) {
        d.mClipWidth = width;
        d.mClipHeight = height;
        d.mClipFps = fps;
    });
}

int ve_render_process_enable_source_manager(unsigned long* handle, long long bytes) {
    return withRecord(handle, [&](RenderProcessData& d) {
        // Any call turns the manager on, even with 0 bytes; a repeated call only replaces the
        // size.
        d.mEnableSourceManager = true;
        d.mSourceManagerCacheSize = bytes;
    });
}

int ve_render_process_set_loop_asset(unsigned long* handle, bool loop) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mLoopAsset = loop; });
}

int ve_render_process_set_audio_tracks(unsigned long* handle,
                                       const std::vector<Quorvane::Public::AudioTrackInfo>& tracks) {
    return withRecord(handle, [&](RenderProcessData& d) { d.mAudioTracks = tracks; });
}

int ve_render_process_set_watermarks(unsigned long* handle,
                                     std::vector<Quorvane::Core::Watermark> watermarks) {
    return withRecord(handle,
                      [&](RenderProcessData& d) { d.mWatermarks = std::move(watermarks); });
}

int ve_render_process_add_watermark(unsigned long* handle, const std::vector<std::string>& files,
                                    float x, float y, float start, float duration, float scaleX,
                                    float scaleY) {
    return withRecord(handle, [&](RenderProcessData& d) {
        Quorvane::Core::Watermark watermark;
        watermark.mFiles = files;
        watermark.mPosition = Quorvane::Core::Vec2(x, y);
        // Holds start and length, not start and end: a mark shown from 2 for 3 is stored as (2,
        // 3), not (2, 5).
        watermark.mTime = Quorvane::Core::Vec2(start, duration);
        watermark.mScale = Quorvane::Core::Vec2(scaleX, scaleY);
        // Appended, so the list keeps the order of the calls.
        d.mWatermarks.push_back(watermark);
    });
}

const char* ve_render_process_status(unsigned long* handle) {
    std::shared_ptr<RenderProcessData> data = recordOf(handle, "ve_render_process_status");
    // Null stands for a slot without a live record, so check the result before using it as text.
    return data ? data->statusText() : nullptr;
}

float ve_render_process_progress(unsigned long* handle) {
    std::shared_ptr<RenderProcessData> data = recordOf(handle, "ve_render_process_progress");
    // A slot without a record also reads as 0.0, so this value alone does not show that a render
    // exists.
    return data ? data->progress() : 0.0f;
}

int ve_render_process_error(unsigned long* handle) {
    std::shared_ptr<RenderProcessData> data = recordOf(handle, "ve_render_process_error");
    // -1 is also the answer when there is no live record.
    return data ? data->error() : -1;
}

std::map<std::string, std::string> ve_render_process_rendered_info(unsigned long* handle) {
    std::shared_ptr<RenderProcessData> data =
        recordOf(handle, "ve_render_process_rendered_info");
    return data ? data->renderedInfo() : std::map<std::string, std::string>();
}

int ve_render_process_load_sys_font() {
    // Children forked meanwhile must not copy a registry half written.
    RenderProcess::ForkExclusion exclusion;
    // The exclusion above lives until the function returns, so the load is over before a start can
    // fork again. The result is 0 however the load went.
    RenderSettings::loadSystemFont();
    return 0;
}

bool ve_msg_key_compare(const char* a, const char* b) {
    // A null on either side gives false, so two nulls do not match; otherwise the comparison is
    // exact and case-sensitive.
    return a && b && strcmp(a, b) == 0;
}
