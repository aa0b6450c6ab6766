// What the start native pushes from a render id's wrapper into the native
// render-process record.
#include <gtest/gtest.h>

#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessWrapper.h"

using Quorvane::Core::Server::RenderProcessWrapper;

namespace {

// The handle is an integer that holds the record's address, so the cast gives direct access to the
// fields. A handle of 0 becomes a null pointer, which is why the tests assert on it before
// reading. The pointer is good only until ve_render_process_release or the next
// createNativeRecord.
RenderProcessData* recordOf(const RenderProcessWrapper& w) {
    return reinterpret_cast<RenderProcessData*>(w.mHandle);
}

// Every option set to a value other than its default.
void setEverything(RenderProcessWrapper& w) {
    // Unlike the first number of the message counter, so a test can tell which of the two became
    // mProjectId.
    w.mKey = 77;
    w.mTemplatePath = "/tpl";
    w.mOutputPath = "/out.mp4";
    w.mReplaceableFiles = {"a.png"};
    w.mReplaceableJson = "[]";
    w.mDynamicAdaptVideo = true;
    w.mDynamicSubFiles = "sf";
    w.mDynamicSubTexts = "st";
    // The default is 1, so 0 is the value that shows whether the option was passed on.
    w.mDrawTextMode = 0;
    w.mVuzoVorudivPath = "/painter/";
    w.mAssetPath = "/assets/";
    w.mAudioTracks.resize(2);
    w.mFontDir = "/fonts/";
    // 0.5, like 0.25 and 25.0 below, has an exact binary form, so the tests can compare these
    // floats with EXPECT_EQ.
    w.mBitrateControl = 0.5f;
    w.mOutputRatio = 50;
    w.mLuaMainFile = "main.lua";
    w.mLuaDir = "/lua/";
    w.mLuaData = "{}";
    w.mSnapshotDir = "/snap/";
    w.mSnapshotFrames = {2, 4};
    w.mMusicPath = "/m.mp3";
    w.mMusicLoop = true;
    w.mMusicEnable = false;
    w.mMusicVolume = 0.25f;
    w.mMusicFadeoutDuration = 3;
    w.mRetainAudioOfVideo = true;
    w.mLoopAsset = false;
    w.mEnableSourceManager = true;
    w.mSourceManagerCacheSize = 536870912;
    Quorvane::Core::Watermark watermark;
    watermark.mFiles = {"w.png"};
    // Two entries, so that a transfer which stopped after the first watermark would show in the
    // size and in the files of entry 1.
    w.mWatermarks = {watermark, watermark};
    w.mClipWidth = 64;
    w.mClipHeight = 48;
    w.mClipFps = 25.0f;
}

// mClipProcess keeps its default of 0, which makes this a template render. The wrapper holds clip
// options as well, so the test also shows that they are left behind.
TEST(RenderProcessWrapper, TemplateRenderTakesEveryOption) {
    RenderProcessWrapper w;
    setEverything(w);
    w.createNativeRecord();
    RenderProcessData* d = recordOf(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mClipProcess, 0);
    EXPECT_EQ(d->mTemplatePath, "/tpl");
    EXPECT_EQ(d->mOutputPath, "/out.mp4");
    // The value 1 needs this to be the first template record of the process, since a later record
    // gets a higher number, as ASecondRecordReplacesTheFirst shows.
    EXPECT_EQ(d->mProjectId, 1);  // from the message counter, not the key
    EXPECT_EQ(d->mReplaceableFiles, std::vector<std::string>{"a.png"});
    EXPECT_EQ(d->mReplaceableJson, "[]");
    EXPECT_TRUE(d->mDynamicAdaptVideo);
    EXPECT_EQ(d->mDynamicSubFiles, "sf");
    EXPECT_EQ(d->mDynamicSubTexts, "st");
    EXPECT_EQ(d->mDrawTextMode, 0);
    EXPECT_EQ(d->mVuzoVorudivPath, "/painter/");
    EXPECT_EQ(d->mAssetPath, "/assets/");
    EXPECT_EQ(d->mAudioTracks.size(), 2u);
    EXPECT_EQ(d->mFontDir, "/fonts/");
    EXPECT_EQ(d->mBitrateControl, 0.5f);
    EXPECT_EQ(d->mOutputRatio, 50);
    ASSERT_EQ(d->mWatermarks.size(), 2u);
    EXPECT_EQ(d->mWatermarks[1].mFiles, std::vector<std::string>{"w.png"});
    EXPECT_EQ(d->mLuaMainFile, "main.lua");
    EXPECT_EQ(d->mLuaDir, "/lua/");
    EXPECT_EQ(d->mLuaData, "{}");
    EXPECT_EQ(d->mSnapshotDir, "/snap/");
    EXPECT_EQ(d->mSnapshotFrames, (std::vector<int>{2, 4}));
    EXPECT_EQ(d->mMusicPath, "/m.mp3");
    EXPECT_TRUE(d->mMusicLoop);
    EXPECT_FALSE(d->mMusicEnable);
    EXPECT_EQ(d->mMusicVolume, 0.25f);
    EXPECT_EQ(d->mMusicFadeoutDuration, 3);
    EXPECT_TRUE(d->mRetainAudioOfVideo);
    EXPECT_FALSE(d->mLoopAsset);
    EXPECT_TRUE(d->mEnableSourceManager);
    EXPECT_EQ(d->mSourceManagerCacheSize, 536870912LL);
    EXPECT_EQ(d->mClipWidth, 0);  // clip parameters are for blank clips only
    // Takes the address of the handle so that it can set it to 0. The wrapper's destructor then
    // finds no record to free a second time, and d must not be read any more.
    ve_render_process_release(&w.mHandle);
}

// The same full set of options goes in, but with mClipProcess at 1. Template options must come out
// at the record's own defaults, which proves that they were held back and not just unset.
TEST(RenderProcessWrapper, BlankClipTakesOnlyTheClipOptions) {
    RenderProcessWrapper w;
    setEverything(w);
    w.mClipProcess = 1;
    w.mTemplatePath.clear();
    w.createNativeRecord();
    RenderProcessData* d = recordOf(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mClipProcess, 1);
    // A blank clip is identified by the wrapper's mKey, where a template render takes the message
    // counter.
    EXPECT_EQ(d->mProjectId, 77);
    EXPECT_EQ(d->mClipWidth, 64);
    EXPECT_EQ(d->mClipHeight, 48);
    EXPECT_EQ(d->mClipFps, 25.0f);
    EXPECT_TRUE(d->mReplaceableFiles.empty());
    EXPECT_TRUE(d->mReplaceableJson.empty());
    EXPECT_FALSE(d->mDynamicAdaptVideo);
    EXPECT_TRUE(d->mDynamicSubFiles.empty());
    EXPECT_TRUE(d->mDynamicSubTexts.empty());
    // The wrapper says 0, so the 1 found here is the native default.
    EXPECT_EQ(d->mDrawTextMode, 1);
    EXPECT_TRUE(d->mVuzoVorudivPath.empty());
    EXPECT_TRUE(d->mAssetPath.empty());
    EXPECT_TRUE(d->mAudioTracks.empty());
    EXPECT_TRUE(d->mFontDir.empty());
    // The options both kinds take.
    EXPECT_EQ(d->mBitrateControl, 0.5f);
    EXPECT_EQ(d->mOutputRatio, 50);
    EXPECT_EQ(d->mWatermarks.size(), 2u);
    EXPECT_EQ(d->mLuaMainFile, "main.lua");
    EXPECT_EQ(d->mSnapshotFrames, (std::vector<int>{2, 4}));
    EXPECT_EQ(d->mMusicPath, "/m.mp3");
    EXPECT_TRUE(d->mEnableSourceManager);
    ve_render_process_release(&w.mHandle);
}

// Each case changes one option on an otherwise plain template wrapper and states what the record
// must then hold. Half of a pair, or a value that is zero or below, leaves the native defaults
// alone. The last case is the contrast: the loop flag travels even when there is no music file.
TEST(RenderProcessWrapper, OptionsPassedOnlyWhenComplete) {
    struct Case {
        const char* name;
        std::function<void(RenderProcessWrapper&)> set;
        std::function<bool(const RenderProcessData&)> check;
    } cases[] = {
        {"bitrate 0 keeps the native default", [](RenderProcessWrapper& w) { w.mBitrateControl = 0; },
         [](const RenderProcessData& d) { return d.mBitrateControl == 0.25f; }},
        {"negative bitrate keeps the native default",
         [](RenderProcessWrapper& w) { w.mBitrateControl = -1; },
         [](const RenderProcessData& d) { return d.mBitrateControl == 0.25f; }},
        {"snapshot folder without frames",
         [](RenderProcessWrapper& w) { w.mSnapshotDir = "/snap/"; },
         [](const RenderProcessData& d) { return d.mSnapshotDir.empty() && d.mSnapshotFrames.empty(); }},
        {"frames without snapshot folder",
         [](RenderProcessWrapper& w) { w.mSnapshotFrames = {1}; },
         [](const RenderProcessData& d) { return d.mSnapshotDir.empty() && d.mSnapshotFrames.empty(); }},
        {"lua folder and data without a main file",
         [](RenderProcessWrapper& w) {
             w.mLuaDir = "/lua/";
             w.mLuaData = "{}";
         },
         [](const RenderProcessData& d) { return d.mLuaDir.empty() && d.mLuaData.empty(); }},
        {"cache size without the source manager",
         [](RenderProcessWrapper& w) { w.mSourceManagerCacheSize = 1048576; },
         [](const RenderProcessData& d) {
             // The requested 1048576 bytes are dropped, and the record keeps its default of 300 *
             // 1024 * 1024 = 314572800.
             return !d.mEnableSourceManager && d.mSourceManagerCacheSize == 314572800LL;
         }},
        {"music loop without a music file",
         [](RenderProcessWrapper& w) { w.mMusicLoop = true; },
         [](const RenderProcessData& d) { return d.mMusicPath.empty() && d.mMusicLoop; }},
    };
    for (const Case& c : cases) {
        // A new wrapper for each case keeps the option set by one from reaching the next.
        RenderProcessWrapper w;
        w.mTemplatePath = "/tpl";
        w.mOutputPath = "/out.mp4";
        c.set(w);
        w.createNativeRecord();
        // A null record ends the whole test here, because the check below dereferences it. The
        // name tells which case was running.
        ASSERT_NE(recordOf(w), nullptr) << c.name;
        EXPECT_TRUE(c.check(*recordOf(w))) << c.name;
        ve_render_process_release(&w.mHandle);
    }
}

TEST(RenderProcessWrapper, ASecondRecordReplacesTheFirst) {
    RenderProcessWrapper w;
    w.mTemplatePath = "/tpl";
    w.mOutputPath = "/out.mp4";
    w.createNativeRecord();
    // The number is copied out before the next call, since that call replaces the record that
    // recordOf points to.
    const int firstProjectId = recordOf(w)->mProjectId;
    w.createNativeRecord();
    // Compared with the first number and not with a fixed one, as earlier tests in the same
    // process may have moved the counter.
    EXPECT_EQ(recordOf(w)->mProjectId, firstProjectId + 1);
    ve_render_process_release(&w.mHandle);
    EXPECT_EQ(w.mHandle, 0u);
}

}  // namespace
