// The render-process record behind a handle slot: creation, defaults,
// setters, queries and release (no render is started here).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"

namespace {

// Drives the C-style render-process functions without starting a render. A caller holds one
// unsigned long slot; create writes the record's address into it, the other calls reach the record
// through the slot's address, and release destroys the record and zeroes the slot. The tests cast
// the slot value back to the record to read fields that have no query function. One table of
// setter calls runs against empty slots and against a live record, so both outcomes are checked
// from the same list. Project ids of template records come from a counter shared between creates,
// so the tests that expect id 1 depend on what ran earlier in the process.
RenderProcessData* record(unsigned long handle) {
    return reinterpret_cast<RenderProcessData*>(handle);
}

// One setter call with fixed, valid arguments, so the same call can be repeated on different
// slots. On a live record the expected answer is 0 for every case, so only the empty-slot answer
// needs a field.
struct SetterCase {
    const char* name;
    // Takes the address of the slot rather than its value, which lets a test pass a null pointer
    // as well as a slot that holds 0.
    std::function<int(unsigned long*)> call;
    // Expected for a null slot pointer and for a slot holding 0. It is -1 except for the two
    // dynamic_sub setters, which answer 1.
    int emptyResult;
};

// A new setter belongs in this table to be covered by both the empty-slot and the live-record
// test. The JSON arguments are texts that parse, such as "[]" and "{}", because a text that does
// not parse would make its setter answer an error code instead of 0.
std::vector<SetterCase> setterCases() {
    // These locals are captured by value below: the lambdas are called after this function has
    // returned, when a reference to them would dangle.
    std::vector<std::string> files = {"a.png"};
    std::vector<int> frames = {1, 2};
    std::vector<Quorvane::Public::AudioTrackInfo> tracks(1);
    return {
        {"replaceable_json", [](unsigned long* h) { return ve_render_process_set_replaceable_json(h, "[]", true); }, -1},
        {"advance_json", [](unsigned long* h) { return ve_render_process_set_advance_replaceable_json(h, "{}"); }, -1},
        {"replaceable_files", [files](unsigned long* h) { return ve_render_process_set_replaceable_files(h, files, true); }, -1},
        {"adapt_video", [](unsigned long* h) { return ve_render_process_set_dynamic_adapt_video(h, true); }, -1},
        {"dynamic_sub_files", [](unsigned long* h) { return ve_render_process_set_dynamic_sub_files(h, "[]"); }, 1},
        {"dynamic_sub_texts", [](unsigned long* h) { return ve_render_process_set_dynamic_sub_texts(h, "[]"); }, 1},
        {"asset_path", [](unsigned long* h) { return ve_render_process_set_asset_path(h, "d/"); }, -1},
        {"vuzovorudiv", [](unsigned long* h) { return ve_render_process_set_vuzovorudiv_path(h, "d/"); }, -1},
        {"draw_text_mode", [](unsigned long* h) { return ve_render_process_set_draw_text_mode(h, 0); }, -1},
        {"music_path", [](unsigned long* h) { return ve_render_process_set_music_path(h, "m.mp3", true); }, -1},
        {"music_enable", [](unsigned long* h) { return ve_render_process_set_music_enable(h, false); }, -1},
        {"music_loop", [](unsigned long* h) { return ve_render_process_set_music_loop(h, true); }, -1},
        {"music_fadeout", [](unsigned long* h) { return ve_render_process_set_music_fadeout_duration(h, 3); }, -1},
        {"music_volume", [](unsigned long* h) { return ve_render_process_set_music_volume(h, 0.5f); }, -1},
        {"lua_main", [](unsigned long* h) { return ve_render_process_set_lua_main_file(h, "main.lua"); }, -1},
        {"lua_dir", [](unsigned long* h) { return ve_render_process_set_lua_dir(h, "lua/"); }, -1},
        {"lua_data", [](unsigned long* h) { return ve_render_process_set_lua_data(h, "{}"); }, -1},
        {"snapshot_dir", [](unsigned long* h) { return ve_render_process_set_snapshot_dir(h, "s/"); }, -1},
        {"snapshot_frames", [frames](unsigned long* h) { return ve_render_process_set_snapshot_frames(h, frames); }, -1},
        {"font_dir", [](unsigned long* h) { return ve_render_process_set_font_dir(h, "f/"); }, -1},
        {"bitrate", [](unsigned long* h) { return ve_render_process_set_bitrate_control(h, 0.5f); }, -1},
        {"retain_audio", [](unsigned long* h) { return ve_render_process_set_retain_audio_of_video(h, true); }, -1},
        {"hardware", [](unsigned long* h) { return ve_render_process_set_use_hardware_encoder(h, false); }, -1},
        {"output_ratio", [](unsigned long* h) { return ve_render_process_set_output_ratio(h, 50); }, -1},
        {"drawing_pipelines", [](unsigned long* h) { return ve_render_process_set_drawing_pipelines(h, 1); }, -1},
        {"clip_params", [](unsigned long* h) { return ve_render_clip_process_set_params(h, 64, 48, 25.0f); }, -1},
        {"source_manager", [](unsigned long* h) { return ve_render_process_enable_source_manager(h, 1024); }, -1},
        {"loop_asset", [](unsigned long* h) { return ve_render_process_set_loop_asset(h, false); }, -1},
        {"watermarks", [](unsigned long* h) { return ve_render_process_set_watermarks(h, {Quorvane::Core::Watermark()}); }, -1},
        {"add_watermark", [files](unsigned long* h) { return ve_render_process_add_watermark(h, files, 1, 2, 3, 4, 5, 6); }, -1},
        {"audio_tracks", [tracks](unsigned long* h) { return ve_render_process_set_audio_tracks(h, tracks); }, -1},
    };
}

// Each query has its own failure value: null for the status, 0.0f for the progress, -1 for the
// error and an empty map for the info. A progress of 0.0f therefore does not tell an empty slot
// from a new record, while the status does.
TEST(RenderProcessApi, EmptySlotAnswersTheFailureValues) {
    unsigned long empty = 0;
    // Both forms of "no record" must give the same answers. The cast is needed because the braced
    // list must have elements of a single type for the loop to deduce it.
    for (unsigned long* handle : {&empty, static_cast<unsigned long*>(nullptr)}) {
        EXPECT_EQ(ve_render_process_status(handle), nullptr);
        EXPECT_EQ(ve_render_process_progress(handle), 0.0f);
        EXPECT_EQ(ve_render_process_error(handle), -1);
        EXPECT_TRUE(ve_render_process_rendered_info(handle).empty());
        EXPECT_EQ(ve_render_process_start(handle, nullptr), -1);
        ve_render_process_release(handle);  // nothing to release
        for (const SetterCase& c : setterCases()) {
            EXPECT_EQ(c.call(handle), c.emptyResult) << c.name;
        }
    }
    // No call may have put anything into the slot, including the setters that were run on it.
    EXPECT_EQ(empty, 0u);
}

// All setters run one after another on the same record, so each must also succeed after the
// changes made by those before it. Only the return codes matter here; the stored values are
// checked in SettersStoreValuesUnchanged.
TEST(RenderProcessApi, EverySetterSucceedsOnARecord) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 7), 0);
    for (const SetterCase& c : setterCases()) EXPECT_EQ(c.call(&handle), 0) << c.name;
    ve_render_process_release(&handle);
}

// Pins the state a render would use if the caller set nothing. Changing a default in the record
// means changing it here too.
TEST(RenderProcessApi, NewTemplateRecordHasTheDefaults) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 99), 0);
    ASSERT_NE(handle, 0u);
    // Points into the record that the slot owns, so it may be used only until the release at the
    // end of the test.
    RenderProcessData* d = record(handle);
    EXPECT_STREQ(ve_render_process_status(&handle), "init");
    EXPECT_EQ(ve_render_process_progress(&handle), 0.0f);
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    EXPECT_TRUE(ve_render_process_rendered_info(&handle).empty());
    EXPECT_EQ(d->mTemplatePath, "/tpl");
    EXPECT_EQ(d->mOutputPath, "/out.mp4");
    // The key passed was 99, so a 1 here shows that it was ignored. The check needs the counter to
    // be at its starting point when this test begins.
    EXPECT_EQ(d->mProjectId, 1);  // first message counter value; the key is not used
    EXPECT_EQ(d->mClipProcess, 0);
    EXPECT_EQ(d->mPid, 0);
    EXPECT_EQ(d->mMessage.mType, 2);
    // A zero first byte makes the text an empty C string.
    EXPECT_EQ(d->mMessage.mText[0], '\0');
    EXPECT_FALSE(d->mMusicLoop);
    EXPECT_EQ(d->mMusicFadeoutDuration, 0);
    EXPECT_EQ(d->mMusicVolume, 1.0f);
    EXPECT_TRUE(d->mMusicEnable);
    EXPECT_FALSE(d->mRetainAudioOfVideo);
    EXPECT_FALSE(d->mDynamicAdaptVideo);
    // Exact comparison works because 0.25 has an exact binary representation, as do the other
    // floats compared in this test.
    EXPECT_EQ(d->mBitrateControl, 0.25f);
    // The flag is true from creation, while mPid is still 0, so on its own it does not show that a
    // process exists.
    EXPECT_TRUE(d->mRunning.load());
    EXPECT_EQ(d->mDrawTextMode, 1);
    EXPECT_EQ(d->mReceiver, nullptr);
    EXPECT_TRUE(d->mUseHardwareEncoder);
    EXPECT_EQ(d->mOutputRatio, 100);
    EXPECT_FALSE(d->mEnableSourceManager);
    // Equals 300 * 1024 * 1024. The value is present although the source manager itself is off by
    // default.
    EXPECT_EQ(d->mSourceManagerCacheSize, 314572800LL);
    EXPECT_TRUE(d->mLoopAsset);
    EXPECT_EQ(d->mClipWidth, 0);
    EXPECT_EQ(d->mClipFps, 0.0f);
    EXPECT_TRUE(d->mReplaceableFiles.empty());
    EXPECT_TRUE(d->mLuaMainFile.empty());
    EXPECT_TRUE(d->mSnapshotFrames.empty());
    EXPECT_TRUE(d->mAudioTracks.empty());
    ve_render_process_release(&handle);
    // Release clears the caller's slot, which is what makes a repeated release through the same
    // slot harmless.
    EXPECT_EQ(handle, 0u);
}

// Unlike a template record, a clip record uses the caller's key directly: 4321 is kept although it
// lies outside the 1 to 255 that the counter hands out.
TEST(RenderProcessApi, BlankClipRecordTakesTheKeyAsProjectId) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_clip_process(&handle, "/clip.mp4", 4321), 0);
    RenderProcessData* d = record(handle);
    EXPECT_EQ(d->mProjectId, 4321);
    EXPECT_EQ(d->mClipProcess, 1);
    // A clip has no template, so the path stays empty and mClipProcess is what tells the two kinds
    // of record apart.
    EXPECT_TRUE(d->mTemplatePath.empty());
    EXPECT_EQ(d->mOutputPath, "/clip.mp4");
    ASSERT_EQ(ve_render_clip_process_set_params(&handle, 64, 48, 12.5f), 0);
    EXPECT_EQ(d->mClipWidth, 64);
    EXPECT_EQ(d->mClipHeight, 48);
    EXPECT_EQ(d->mClipFps, 12.5f);
    ve_render_process_release(&handle);
}

// Each call has exactly one null argument, so every check has to work by itself and cannot be
// covered by another.
TEST(RenderProcessApi, NullArgumentsOfTheCreateFunctionsFail) {
    unsigned long handle = 0;
    EXPECT_EQ(ve_create_render_process(nullptr, "/t", "/o", 0), -1);
    EXPECT_EQ(ve_create_render_process(&handle, nullptr, "/o", 0), -1);
    EXPECT_EQ(ve_create_render_process(&handle, "/t", nullptr, 0), -1);
    EXPECT_EQ(ve_create_render_clip_process(nullptr, "/o", 0), -1);
    EXPECT_EQ(ve_create_render_clip_process(&handle, nullptr, 0), -1);
    // A failed create must leave the slot untouched, so the caller can still treat 0 as "no
    // record".
    EXPECT_EQ(handle, 0u);
}

// The values differ from the defaults or from what an earlier call left, so a setter that returned
// without storing would be noticed.
TEST(RenderProcessApi, SettersStoreValuesUnchanged) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 0), 0);
    RenderProcessData* d = record(handle);

    // The last argument goes to the adapt-video field, which starts as false; the true seen below
    // can only come from this call.
    ve_render_process_set_replaceable_json(&handle, "[1]", true);
    EXPECT_EQ(d->mReplaceableJson, "[1]");
    EXPECT_TRUE(d->mDynamicAdaptVideo);
    // The three adapt-video setters share one field: the last call wins.
    ve_render_process_set_dynamic_adapt_video(&handle, false);
    EXPECT_FALSE(d->mDynamicAdaptVideo);
    ve_render_process_set_replaceable_files(&handle, {"a", "b"}, true);
    EXPECT_EQ(d->mReplaceableFiles, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(d->mDynamicAdaptVideo);

    // Loop is switched on first so that the false passed with the music path is seen to overwrite
    // it. Callers who set both must make the path call last or repeat the loop value.
    ve_render_process_set_music_loop(&handle, true);
    ve_render_process_set_music_path(&handle, "m.aac", false);
    EXPECT_EQ(d->mMusicPath, "m.aac");
    EXPECT_FALSE(d->mMusicLoop);

    ve_render_process_set_music_volume(&handle, -3.5f);  // no clamping
    EXPECT_EQ(d->mMusicVolume, -3.5f);
    // A value far above the default of 100 is kept as it is; the setter applies no upper limit at
    // 100.
    ve_render_process_set_output_ratio(&handle, 1000);
    EXPECT_EQ(d->mOutputRatio, 1000);
    ve_render_process_set_bitrate_control(&handle, 0.0f);
    EXPECT_EQ(d->mBitrateControl, 0.0f);
    // 5 << 32 is 21474836480. Its low 32 bits are all zero, so a size squeezed through a 32-bit
    // type would come out as 0 here.
    ve_render_process_enable_source_manager(&handle, 5LL << 32);
    EXPECT_TRUE(d->mEnableSourceManager);
    EXPECT_EQ(d->mSourceManagerCacheSize, 5LL << 32);
    // Two calls show that the list is replaced and not extended: {3, 1} followed by {9} leaves
    // just {9}.
    ve_render_process_set_snapshot_frames(&handle, {3, 1});
    ve_render_process_set_snapshot_frames(&handle, {9});
    EXPECT_EQ(d->mSnapshotFrames, (std::vector<int>{9}));
    ve_render_process_set_lua_main_file(&handle, "main.lua");
    ve_render_process_set_lua_dir(&handle, "lua/");
    ve_render_process_set_lua_data(&handle, "{\"a\":1}");
    EXPECT_EQ(d->mLuaMainFile, "main.lua");
    EXPECT_EQ(d->mLuaDir, "lua/");
    EXPECT_EQ(d->mLuaData, "{\"a\":1}");
    // Neither text is JSON, yet both are stored. The return codes are left unchecked here, since
    // JsonSettersAnswer20004ForTextsThatDoNotParse covers them.
    ve_render_process_set_dynamic_sub_files(&handle, "sf");
    ve_render_process_set_dynamic_sub_texts(&handle, "st");
    EXPECT_EQ(d->mDynamicSubFiles, "sf");
    EXPECT_EQ(d->mDynamicSubTexts, "st");
    Quorvane::Public::AudioTrackInfo track;
    track.filePath = "a.wav";
    // Two tracks and then one: appending would give three entries, replacing gives one.
    ve_render_process_set_audio_tracks(&handle, {track, track});
    ve_render_process_set_audio_tracks(&handle, {track});
    ASSERT_EQ(d->mAudioTracks.size(), 1u);
    EXPECT_EQ(d->mAudioTracks[0].filePath, "a.wav");
    ve_render_process_release(&handle);
}

// The list goes from one entry to one to two: the first add is wiped out by the set, and the
// second add lands behind the entry from the set.
TEST(RenderProcessApi, AddWatermarkAppendsAfterTheListThatSetLeft) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 0), 0);
    Quorvane::Core::Watermark first;
    first.mFiles = {"first.png"};
    // Added before the set so that there is something to lose; if set appended, this entry would
    // still be at index 0.
    ASSERT_EQ(ve_render_process_add_watermark(&handle, {"dropped.png"}, 0, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(ve_render_process_set_watermarks(&handle, {first}), 0);  // replaces
    ASSERT_EQ(ve_render_process_add_watermark(&handle, {"a.png", "b.png"}, 10, 20, 1.5f, 2.5f,
                                              0.5f, 0.75f),
              0);
    // A reference into the record, so it has to be read before the release below.
    const std::vector<Quorvane::Core::Watermark>& list = record(handle)->mWatermarks;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mFiles, std::vector<std::string>{"first.png"});
    const Quorvane::Core::Watermark& added = list[1];
    EXPECT_EQ(added.mFiles, (std::vector<std::string>{"a.png", "b.png"}));
    // The six numbers map in pairs to position, time and scale. All of them are different, so two
    // swapped arguments would fail a check.
    EXPECT_EQ(added.mPosition.x, 10.0f);
    EXPECT_EQ(added.mPosition.y, 20.0f);
    EXPECT_EQ(added.mTime.x, 1.5f);
    EXPECT_EQ(added.mTime.y, 2.5f);
    EXPECT_EQ(added.mScale.x, 0.5f);
    EXPECT_EQ(added.mScale.y, 0.75f);
    ve_render_process_release(&handle);
}

// The mode is reduced to 0 or 1, and negative modes count as non-zero: -3 is stored as 1.
TEST(RenderProcessApi, DrawTextModeStoresOneForAnyNonZeroMode) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 0), 0);
    const struct {
        int mode;
        int stored;
    } cases[] = {{5, 1}, {0, 0}, {-3, 1}, {1, 1}};
    // One record is used for all cases and the order matters. Its default is already 1, so the 0
    // in the second case shows that the setter writes, and the -3 after it shows the way back to
    // 1.
    for (const auto& c : cases) {
        ASSERT_EQ(ve_render_process_set_draw_text_mode(&handle, c.mode), 0);
        EXPECT_EQ(record(handle)->mDrawTextMode, c.stored) << c.mode;
    }
    ve_render_process_release(&handle);
}

// The counter skips 0: the ids run from 1 to 255 and then start again at 1. As in the defaults
// test, the first id drawn here must be 1.
TEST(RenderProcessApi, ProjectIdsCycleThroughOneTo255) {
    std::vector<int> ids;
    // One create more than the cycle is long: index 254 receives id 255 and index 255 receives id
    // 1 again.
    for (int i = 0; i < 256; ++i) {
        unsigned long handle = 0;
        ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 0), 0);
        ids.push_back(record(handle)->mProjectId);
        // Each record is gone before the next create, yet the ids keep rising, so releasing a
        // record does not return its id for reuse.
        ve_render_process_release(&handle);
    }
    for (int i = 0; i < 255; ++i) EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(ids[255], ids[0]);
}

// Create does not look at what the slot already holds. A caller who reuses a slot must release it
// first or keep a copy of the old value, since ownership of the earlier record is not passed on.
TEST(RenderProcessApi, CreateIntoAFullSlotOverwritesWithoutReleasing) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/a", "/a.mp4", 0), 0);
    // This copy is the only way back to the first record once the slot has been overwritten.
    unsigned long first = handle;
    ASSERT_EQ(ve_create_render_process(&handle, "/b", "/b.mp4", 0), 0);
    // Both records are alive at this point, so their addresses must differ.
    EXPECT_NE(handle, first);
    EXPECT_EQ(record(first)->mTemplatePath, "/a");  // still alive
    ve_render_process_release(&handle);
    ve_render_process_release(&handle);  // second release does nothing
    EXPECT_EQ(handle, 0u);
    // Without this the first record would leak, because the two releases above reached only the
    // second one.
    ve_render_process_release(&first);
}

// Keys match only when they are identical: case and a trailing space count. A null never matches,
// not even another null, whereas two empty strings do.
TEST(RenderProcessApi, MsgKeyCompare) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{"k", "k", true}, {"", "", true}, {"k", "K", false}, {"k", "k ", false},
                 {nullptr, "k", false}, {"k", nullptr, false}, {nullptr, nullptr, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ve_msg_key_compare(c.a, c.b), c.equal)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
    }
}

TEST(RenderProcessApi, RenderedInfoIsACopy) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tpl", "/out.mp4", 0), 0);
    // Written straight into the record, since no render runs here that could report it.
    record(handle)->addRenderedInfo("duration", "1.000000");
    std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    // Changes the returned map only; the record must still report a single entry afterwards.
    info["other"] = "x";
    EXPECT_EQ(ve_render_process_rendered_info(&handle).size(), 1u);
    ve_render_process_release(&handle);
}

// The functions have to recognise a live record without reading through the slot value, because
// neither value points to one.
TEST(RenderProcessApi, ForeignSlotValuesAreNeverUsed) {
    // A value that was never a record, and one whose record was released.
    unsigned long released = 0;
    ve_create_render_process(&released, "/tmp", "/tmp/x.mp4", 0);
    // Release zeroes only the slot it is given, so this copy keeps the old address.
    unsigned long copy = released;
    ve_render_process_release(&released);
    // Do not create a record inside this loop: it could be placed at the released address and make
    // the copy valid again.
    for (unsigned long value : {0x1234UL, copy}) {
        unsigned long slot = value;
        SCOPED_TRACE(value);
        EXPECT_EQ(ve_render_process_status(&slot), nullptr);
        EXPECT_EQ(ve_render_process_progress(&slot), 0.0f);
        EXPECT_EQ(ve_render_process_error(&slot), -1);
        EXPECT_TRUE(ve_render_process_rendered_info(&slot).empty());
        EXPECT_EQ(ve_render_process_set_output_ratio(&slot, 50), -1);
        // "x" is not JSON, but the answer is the empty-slot 1 and not the JSON error, so a missing
        // record takes precedence.
        EXPECT_EQ(ve_render_process_set_dynamic_sub_texts(&slot, "x"), 1);
        EXPECT_EQ(ve_render_process_start(&slot, nullptr), -1);
        ve_render_process_release(&slot);
        // For a live record release sets the slot to 0; for an unknown value it must not write at
        // all.
        EXPECT_EQ(slot, value);  // not a record: left alone
    }
}

}  // namespace

// A JSON text of the caller that does not parse is stored (the start fails on
// it) and makes its setter answer 20004; Lua data is JSON only when it looks
// like it.
TEST(RenderProcessApi, JsonSettersAnswer20004ForTextsThatDoNotParse) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, "/tmp/t", "/tmp/o.mp4", 0), 0);
    // Pairs a setter with a reader of the field it fills. The lambdas capture the slot by
    // reference and read the record anew on each call, so stored() shows the latest text.
    const struct {
        const char* name;
        std::function<int(const std::string&)> set;
        std::function<std::string()> stored;
    } setters[] = {
        {"replaceable", [&](const std::string& t) { return ve_render_process_set_replaceable_json(&handle, t, false); },
         [&] { return record(handle)->mReplaceableJson; }},
        {"advance", [&](const std::string& t) { return ve_render_process_set_advance_replaceable_json(&handle, t); },
         [&] { return record(handle)->mAdvanceReplaceableJson; }},
        {"sub files", [&](const std::string& t) { return ve_render_process_set_dynamic_sub_files(&handle, t); },
         [&] { return record(handle)->mDynamicSubFiles; }},
        {"sub texts", [&](const std::string& t) { return ve_render_process_set_dynamic_sub_texts(&handle, t); },
         [&] { return record(handle)->mDynamicSubTexts; }},
        {"lua data", [&](const std::string& t) { return ve_render_process_set_lua_data(&handle, t); },
         [&] { return record(handle)->mLuaData; }},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.name);
        EXPECT_EQ(setter.set("[{\"a\": 1}]"), 0);
        // An empty text counts as "nothing given" and is accepted without a JSON error.
        EXPECT_EQ(setter.set(""), 0);
        EXPECT_EQ(setter.set("[{\"a\": }]"), VE_ERROR_JSON);
        // The broken text has replaced the earlier ones, so an error code from these setters does
        // not mean that the old value was kept.
        EXPECT_EQ(setter.stored(), "[{\"a\": }]");
        // The leading space matters for the Lua data setter: the text must still be taken for JSON
        // and then rejected for its missing brace.
        EXPECT_EQ(setter.set(" {\"a\": 1"), VE_ERROR_JSON);
    }
    // Lua data that is no JSON at all is the script's business.
    EXPECT_EQ(ve_render_process_set_lua_data(&handle, "/some/file.m4a"), 0);
    ve_render_process_release(&handle);
}
