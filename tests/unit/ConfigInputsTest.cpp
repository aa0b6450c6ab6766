/*
 * Checks how a Config takes what a caller supplies for a template (replacement files, music, audio
 * tracks) and how it reads the sticker and camera records of the template's own JSON. The tests
 * build their Config from inputsConfig(), whose type separates ordinary templates (1) from dynamic
 * ones (2), which treat the same input differently. Setters are often called in a row on one
 * Config, so an expected value can depend on the calls before it, as with the length of
 * mReplaceableFiles or the music kept after a refusal. Reordering such calls changes the expected
 * results.
 */
#include <gtest/gtest.h>

#include <string>

#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "project/Config.h"

using namespace Quorvane::Core;
using qvtest::TemplateFolder;

namespace {

// Replaceable assets A (file), T (text), B and D (files), and one fixed asset.
std::string inputsConfig(int type) {
    // The tests index c.assets() by the order written here: A is 0, F is 1, T is 2, B is 3 and D
    // is 4. F has no "ui" and so is the fixed one. B and D share a ui_key on purpose, and only B
    // has "ui_extra", which lets the lookup test tell which of the two was found.
    return std::string("{\"type\": ") + std::to_string(type) +
           ", \"main\": \"m\", \"fps\": 25, \"size\": [10, 10],"
           " \"comps\": [{\"name\": \"m\", \"size\": [10, 10], \"duration\": 5}],"
           " \"assets\": ["
           "{\"key\": \"A\", \"type\": 1, \"name\": \"a.png\", \"ui\": {}, \"ui_key\": \"ka\"},"
           "{\"key\": \"F\", \"type\": 1, \"name\": \"f.png\"},"
           "{\"key\": \"T\", \"type\": 6, \"name\": \"t\", \"ui\": {}, \"ui_key\": \"kt\"},"
           "{\"key\": \"B\", \"type\": 1, \"name\": \"b.png\", \"ui\": {}, \"ui_key\": \"shared\","
           " \"ui_extra\": \"bx\"},"
           "{\"key\": \"D\", \"type\": 1, \"name\": \"d.png\", \"ui\": {}, \"ui_key\": \"shared\"}]}";
}

class ConfigInputs : public ::testing::Test {
protected:
    TemplateFolder mFolder{"inputs"};
};

TEST_F(ConfigInputs, ReplaceableFilesDealtToReplaceableAssets) {
    Config c(inputsConfig(1), mFolder.path());
    ASSERT_TRUE(c.mValid);
    ASSERT_EQ(c.getReplaceableAssets().size(), 4u);
    // Entries are dealt by position among the replaceable assets: "/p.png" goes to A, the empty
    // one to T and "/q.png" to B. Nothing is left for D.
    c.setReplaceableFilePaths({"/p.png", "", "/q.png"}, true);
    // An ordinary template keeps the empty path, because it holds a place: without it "/q.png"
    // would fall to T instead of B.
    ASSERT_EQ(c.mReplaceableFiles.size(), 3u);
    EXPECT_EQ(c.mReplaceableFiles[1].path, "");
    // A bare path carries no loop or volume, so these are the values that stand for "not given".
    EXPECT_EQ(c.mReplaceableFiles[0].loop, 0);
    EXPECT_FLOAT_EQ(c.mReplaceableFiles[0].volume, -1.0f);
    EXPECT_FALSE(c.adaptVideo());  // ignored by ordinary templates
    const std::vector<AssetConfig*>& a = c.assets();
    EXPECT_EQ(a[0]->name, "/p.png");
    EXPECT_EQ(a[0]->num, 1);
    EXPECT_TRUE(a[0]->replaced);
    EXPECT_EQ(a[1]->name, "f.png");  // no "ui": takes nothing
    EXPECT_EQ(a[2]->name, "t");      // text asset uses up the empty entry
    EXPECT_FALSE(a[2]->replaced);
    EXPECT_EQ(a[3]->name, "/q.png");
    EXPECT_EQ(a[4]->name, "d.png");
    EXPECT_FALSE(a[4]->replaced);

    // A new list replaces the old one.
    c.setReplaceableFilePaths({"/r.png"}, false);
    // One entry, not four: this setter starts the list afresh, while setReplaceableConfig appends
    // to it.
    ASSERT_EQ(c.mReplaceableFiles.size(), 1u);
    EXPECT_EQ(a[0]->name, "/r.png");
}

TEST_F(ConfigInputs, DynamicTemplatesKeepOnlyNonEmptyPathsAndTheFlag) {
    Config c(inputsConfig(2), mFolder.path());
    c.setReplaceableFilePaths({"/p.png", "", "/q.png"}, true);
    // With the empty path dropped, an index in this list no longer matches a position among the
    // assets.
    ASSERT_EQ(c.mReplaceableFiles.size(), 2u);
    EXPECT_EQ(c.mReplaceableFiles[0].path, "/p.png");
    EXPECT_EQ(c.mReplaceableFiles[1].path, "/q.png");
    EXPECT_TRUE(c.adaptVideo());
    // A dynamic template only stores the files; its assets keep their own names.
    for (const AssetConfig* a : c.assets()) EXPECT_FALSE(a->replaced);
}

TEST_F(ConfigInputs, ReplacementJson) {
    Config c(inputsConfig(1), mFolder.path());
    c.setReplaceableFilePaths({"/p.png"}, false);
    const std::string good =
        "[{\"main_file\": \"/v.mp4\", \"volume\": 0.2, \"attr\": {\"volume\": 0.8}},"
        " {\"main_file\": \"/w.png\"},"
        " {\"loop\": 1},"
        " {\"main_file\": \"/x.mp4\", \"loop\": 2, \"attr\": {\"loop\": 1, \"volume\": 1, \"x\": 3}},"
        " {\"main_file\": 5, \"volume\": \"loud\", \"loop\": 1.5, \"attr\": [1]},"
        " 7]";
    ASSERT_TRUE(c.setReplaceableConfig(good, true));
    EXPECT_EQ(c.replaceJson(), good);
    EXPECT_FALSE(c.adaptVideo());
    const std::vector<VeReplaceableAssetInfo>& f = c.mReplaceableFiles;
    // One path entry plus the six elements of the array. Even the bare number 7 takes an entry, so
    // that later positions do not shift.
    ASSERT_EQ(f.size(), 7u);  // appended after the path entry, empty paths included
    EXPECT_EQ(f[0].path, "/p.png");
    EXPECT_EQ(f[1].path, "/v.mp4");
    // The volume inside "attr" wins over the one beside it, 0.8 over 0.2.
    EXPECT_FLOAT_EQ(f[1].volume, 0.8f);
    EXPECT_FLOAT_EQ(f[2].volume, -1.0f);
    EXPECT_EQ(f[3].path, "");
    EXPECT_EQ(f[3].loop, 1);
    // Again "attr" wins, loop 1 over loop 2. Its volume is written as the integer 1 and is still
    // accepted.
    EXPECT_EQ(f[4].loop, 1);
    EXPECT_FLOAT_EQ(f[4].volume, 1.0f);
    // Values of the wrong type are ignored.
    EXPECT_EQ(f[5].path, "");
    EXPECT_FLOAT_EQ(f[5].volume, -1.0f);
    // The loop of 1.5 is ignored as a whole, not cut down to 1.
    EXPECT_EQ(f[5].loop, 0);
    EXPECT_EQ(f[6].path, "");

    // Refused texts change nothing.
    for (const char* bad : {"{\"main_file\": \"/z.png\"}", "[", "", "\"x\""}) {
        SCOPED_TRACE(bad);
        // The text must parse and have an array at its root. An object, an unfinished array, an
        // empty text and a lone string all fail, and the last accepted text and its entries stay.
        EXPECT_FALSE(c.setReplaceableConfig(bad, true));
        EXPECT_EQ(c.replaceJson(), good);
        EXPECT_EQ(c.mReplaceableFiles.size(), 7u);
    }
    // A byte-order mark is skipped.
    EXPECT_TRUE(c.setReplaceableConfig("\xEF\xBB\xBF[]", false));
    // An empty array is accepted but has nothing to append, so the count stays at seven.
    EXPECT_EQ(c.mReplaceableFiles.size(), 7u);
}

TEST_F(ConfigInputs, DynamicReplacementJsonSkipsEntriesWithoutFile) {
    Config c(inputsConfig(2), mFolder.path());
    ASSERT_TRUE(c.setReplaceableConfig("[{\"volume\": 0.5}, {\"main_file\": \"/a.png\", \"loop\": 1}]", true));
    // The first element has a volume but no file and is dropped, which puts "/a.png" at index 0.
    ASSERT_EQ(c.mReplaceableFiles.size(), 1u);
    EXPECT_EQ(c.mReplaceableFiles[0].path, "/a.png");
    EXPECT_EQ(c.mReplaceableFiles[0].loop, 1);
    EXPECT_TRUE(c.adaptVideo());
}

TEST_F(ConfigInputs, AssetLookupByUiKey) {
    Config c(inputsConfig(1), mFolder.path());
    EXPECT_EQ(c.getExtraDataForUIKey("shared"), "bx");
    // Asset keys are stored with the Config's prefix in front, so the search is for the prefixed
    // key. The returned JSON has no space after the colon, unlike the text it was read from.
    EXPECT_NE(c.getAssetJsonForUIKey("shared").find("\"key\":\"" + c.prefix() + "B\""), std::string::npos);
    // An empty key finds nothing, even though F has no ui_key at all.
    EXPECT_EQ(c.getAssetJsonForUIKey(""), "");
    EXPECT_EQ(c.getAssetJsonForUIKey("none"), "");
    EXPECT_EQ(c.getExtraDataForUIKey("none"), "");
    EXPECT_FALSE(c.setFileForAsset("", "/x.png"));
    EXPECT_FALSE(c.setFileForAsset("none", "/x.png"));
    EXPECT_TRUE(c.setFileForAsset("shared", "/x.png"));
    EXPECT_EQ(c.assets()[3]->name, "/x.png");
    EXPECT_EQ(c.assets()[3]->num, 1);
    EXPECT_EQ(c.assets()[4]->name, "d.png");  // only the first asset with the key
}

TEST_F(ConfigInputs, MusicSuffixRules) {
    Config c(inputsConfig(1), mFolder.path());
    EXPECT_EQ(c.musicFile(), "");
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/m/song.MP3", "/m/song.MP3"}, {"/m/song.wav", "/m/song.MP3"}, {"/m/a.aac", "/m/a.aac"},
        {"mp3", "mp3"},  // no "." : the whole path is the extension
        {"/m/x.mp3.txt", "mp3"}, {"", ""},
    };
    // One Config runs through all cases, so a path that is not taken shows the music of the case
    // before: "/m/song.wav" leaves "/m/song.MP3", and "/m/x.mp3.txt" leaves "mp3". The suffix is
    // compared without regard to case, and the path is kept as written. The empty path clears the
    // music.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        c.setMusicFile(k.path);
        EXPECT_EQ(c.musicFile(), k.expected);
    }
    ASSERT_TRUE(mFolder.writeFile("tune.AAC", "x"));
    // The last case above left the music empty, so an empty result here means the missing file was
    // not taken.
    c.setMusicPath(mFolder.file("missing.mp3"));
    EXPECT_EQ(c.musicFile(), "");
    c.setMusicPath(mFolder.file("tune.AAC"));
    // The file holds just an "x": for a known suffix setMusicPath asks that the file exists, not
    // that it decodes.
    EXPECT_EQ(c.musicFile(), mFolder.file("tune.AAC"));
    c.setMusicPath("");
    EXPECT_EQ(c.musicFile(), "");

    c.setMusicLoop(true);
    c.setMusicVolume(-2.0f);
    c.setMusicFadeoutDuration(3);
    EXPECT_TRUE(c.musicLoop());
    // The negative volume is kept as given, without clamping.
    EXPECT_FLOAT_EQ(c.musicVolume(), -2.0f);
    EXPECT_EQ(c.musicFadeoutDuration(), 3);
}

// Besides .mp3 and .aac, a music of any name is taken when its audio
// decodes; a path that is not taken is kept as refused, with the reason,
// until the music is set or cleared again.
TEST_F(ConfigInputs, MusicOfAnyNameIsTakenWhenItsAudioDecodes) {
    const std::string wav = mFolder.file("tone.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "pcm_s16le", wav}));
    ASSERT_TRUE(mFolder.writeFile("text.wav", "no audio here"));
    ASSERT_TRUE(mFolder.writeFile("text.mp3", "no audio here"));
    // Writing a file inside it makes "folder.ogg" a directory, for the "not a regular file" step.
    ASSERT_TRUE(mFolder.writeFile("folder.ogg/inside", ""));
    const std::string noAudio = "no audio that can be decoded";
    // Both setters go through the same steps and differ only for the missing .mp3: setMusicPath
    // looks for the file, while setMusicFile goes by the name.
    for (const bool checkExistence : {true, false}) {
        SCOPED_TRACE(checkExistence ? "setMusicPath" : "setMusicFile");
        Config c(inputsConfig(1), mFolder.path());
        // The steps share one Config, so their order matters. A refused step expects the music of
        // the step before, as "text.wav" leaves tone.wav in place. A taken path also wipes the
        // earlier refusal, and so does the final empty path.
        const struct {
            std::string path;
            std::string music;  // the music afterwards
            std::string cause;  // "" when the path was taken
        } steps[] = {
            {wav, wav, ""},
            {mFolder.file("text.wav"), wav, noAudio},
            {mFolder.file("missing.wav"), wav, "missing"},
            {mFolder.file("folder.ogg"), wav, "not a regular file"},
            // The name takes it; the render checks its audio.
            {mFolder.file("text.mp3"), mFolder.file("text.mp3"), ""},
            {mFolder.file("missing.mp3"), checkExistence ? mFolder.file("text.mp3") : mFolder.file("missing.mp3"),
             checkExistence ? "missing" : ""},
            {"", "", ""},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.path);
            if (checkExistence)
                c.setMusicPath(step.path);
            else
                c.setMusicFile(step.path);
            EXPECT_EQ(c.musicFile(), step.music);
            EXPECT_EQ(c.refusedMusic(), step.cause.empty() ? "" : step.path);
            EXPECT_EQ(c.refusedMusicCause(), step.cause);
        }
    }
}

TEST_F(ConfigInputs, StickerAndCameraRecords) {
    // A position counts only as an array of exactly two numbers written as fractions that fit a
    // float. One integer spoils the pair, as in [1.0, 2], and 1e300 is too large; in these cases
    // both coordinates stay 0.
    struct StickerCase {
        const char* sticker;
        float x, y;
    } positions[] = {
        {"{\"position\": [0.5, 0.25]}", 0.5f, 0.25f},
        {"{\"position\": [1, 2]}", 0.0f, 0.0f},
        {"{\"position\": [1.0, 2]}", 0.0f, 0.0f},
        {"{\"position\": [0.5]}", 0.0f, 0.0f},
        {"{\"position\": [0.5, 0.5, 0.5]}", 0.0f, 0.0f},
        {"{\"position\": [1e300, 0.5]}", 0.0f, 0.0f},
        {"{\"position\": \"1,2\"}", 0.0f, 0.0f},
    };
    for (const StickerCase& k : positions) {
        SCOPED_TRACE(k.sticker);
        const std::string text = qvtest::withJsonValue(inputsConfig(0x81), "/sticker", k.sticker);
        Config c(text, mFolder.path());
        ASSERT_NE(c.stickerData(), nullptr);
        EXPECT_FLOAT_EQ(c.stickerData()->position.x, k.x);
        EXPECT_FLOAT_EQ(c.stickerData()->position.y, k.y);
    }

    std::string text = qvtest::withJsonValue(
        inputsConfig(0x181), "/sticker",
        "{\"absolute\": false, \"anchor\": 9, \"start_time\": 3, \"end_time\": 30, \"loop_num\": 4,"
        " \"loop\": true, \"interval\": 6, \"loop_type\": 2, \"frame_counter\": 9, \"anchor_x\": 1}");
    text = qvtest::withJsonValue(text, "/camera",
                                 "{\"camera_Key\": \"cam\", \"interval\": 10, \"filling\": 1, \"loop\": true,"
                                 " \"loop_num\": 2, \"start_time\": 1, \"end_time\": 9, \"loop_type\": 3}");
    Config c(text, mFolder.path());
    const StickerData& s = *c.stickerData();
    EXPECT_FALSE(s.absolute);
    EXPECT_EQ(s.anchor, 9);
    EXPECT_EQ(s.startTime, 3);
    EXPECT_EQ(s.endTime, 30);
    EXPECT_EQ(s.loopNum, 4);
    // The count of loops left starts at the full loop_num.
    EXPECT_EQ(s.loopsLeft, 4);
    EXPECT_TRUE(s.loop);
    EXPECT_EQ(s.interval, 6);
    EXPECT_EQ(s.loopType, 2);
    // The record's "frame_counter" of 9 is not read: this is running state and starts at -1.
    EXPECT_EQ(s.frameCounter, -1);
    EXPECT_EQ(s.lastTime, -1);
    ASSERT_NE(c.mCameraData, nullptr);
    const CameraTemplateData& cam = *c.mCameraData;
    // The camera key gets the same prefix as the asset keys, so the two can be compared.
    EXPECT_EQ(cam.cameraKey, c.prefix() + "cam");
    EXPECT_EQ(cam.interval, 10);
    EXPECT_EQ(cam.filling, 1);
    EXPECT_TRUE(cam.loop);
    EXPECT_EQ(cam.loopNum, 2);
    EXPECT_EQ(cam.startTime, 1);
    EXPECT_EQ(cam.endTime, 9);
    EXPECT_EQ(cam.loopType, 3);
    EXPECT_EQ(c.templateType(), 0x181u | kLegacyTextAssets);  // version 1.0.0 with a text asset

    // Defaults, and wrong types ignored.
    text = qvtest::withJsonValue(inputsConfig(1), "/camera", "{\"interval\": \"10\", \"camera_Key\": 3}");
    text = qvtest::withJsonValue(text, "/sticker", "{\"anchor\": \"5\", \"loop\": 1}");
    // Nothing is converted between types: the string "10" is no interval, and the number 1 is no
    // boolean for "loop". Such fields keep their defaults, just like the absent ones.
    Config d(text, mFolder.path());
    ASSERT_NE(d.mCameraData, nullptr);
    EXPECT_EQ(d.mCameraData->interval, 0);
    EXPECT_EQ(d.mCameraData->filling, 2);
    EXPECT_EQ(d.mCameraData->loopType, 1);
    // A key that is not a string stays empty and does not become the bare prefix.
    EXPECT_EQ(d.mCameraData->cameraKey, "");
    EXPECT_EQ(d.stickerData()->anchor, 0);
    EXPECT_FALSE(d.stickerData()->loop);
    EXPECT_TRUE(d.stickerData()->absolute);

    Config none(inputsConfig(1), mFolder.path());
    EXPECT_EQ(none.mCameraData, nullptr);
    // A dynamic template reads neither.
    text = qvtest::withJsonValue(inputsConfig(2), "/camera", "{\"interval\": 10}");
    Config dyn(text, mFolder.path());
    EXPECT_EQ(dyn.mCameraData, nullptr);
}

TEST_F(ConfigInputs, AudioTracksAreStoredInOrder) {
    Config c(inputsConfig(1), mFolder.path());
    // audioTracks() hands out the Config's own list, so callers add tracks by pushing into it, and
    // later calls see them.
    EXPECT_TRUE(c.audioTracks()->empty());
    Quorvane::Public::AudioTrackInfo a;
    a.filePath = "/a.aac";
    a.volume = 0.5f;
    a.repeatToFill = true;
    c.audioTracks()->push_back(a);
    // Only the path changes: the second track keeps the volume and repeatToFill set for the first,
    // which the last check relies on.
    a.filePath = "/b.aac";
    c.audioTracks()->push_back(a);
    ASSERT_EQ(c.audioTracks()->size(), 2u);
    EXPECT_EQ((*c.audioTracks())[0].filePath, "/a.aac");
    EXPECT_EQ((*c.audioTracks())[1].filePath, "/b.aac");
    EXPECT_TRUE((*c.audioTracks())[1].repeatToFill);
}

}  // namespace
