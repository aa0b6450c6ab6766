/*
 * Checks what a Config answers after being built from a template folder, from config text plus a
 * folder, or from bare numbers. Cases mostly take a JSON fixture, change one value by its pointer
 * path, write the result into a TemplateFolder and construct a Config on it, then compare the
 * getters and the rewritten configContent(). Names read from JSON come back with a per-project
 * prefix, so expectations are put together with prefix(). The log tests construct the Config
 * inside captureLog and search the captured text for the expected line and its level.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "foundation/Color.h"
#include "foundation/Unique.h"
#include "project/Config.h"
#include "project/ConfigUtils.h"
#include "project/FileCodec.h"
#include "project/RenderSettings.h"

using namespace Quorvane::Core;
using qvtest::ConfigForm;
using qvtest::TemplateFolder;
using qvtest::withJsonValue;
using qvtest::withoutJsonValue;

namespace {

const char kOrdinary[] = "templates/ordinary/config.json";
const char kDynamic[] = "templates/dynamic/config.json";

// Everything a project answers, as text.
std::string describe(Config& c) {
    // The text starts with validity, prefix and version, a layout the packed and BOM test searches
    // for literally. Presets enter only as a count, so a test that cares about their text has to
    // compare them itself.
    std::ostringstream s;
    s << c.mValid << '|' << c.prefix() << '|' << c.version() << '|' << c.mUIVersion << '|' << c.description()
      << '|' << c.mainCompName() << '|' << c.templateType() << '|'
      << c.mainCompWidth() << 'x' << c.mainCompHeight() << '|' << c.frameRate() << '|' << c.duration() << '|'
      << c.attrSetttings() << '|' << c.expand() << '|' << c.backgroundColor().toHexString(true) << '|'
      << c.musicFile() << '|' << c.configContent() << '|';
    for (const AssetConfig* a : c.assets()) {
        s << a->key << ',' << a->name << ',' << a->type << ',' << a->width << ',' << a->height << ',' << a->num
          << ',' << a->fps << ',' << a->uiKey << ',' << a->uiExtra << ',' << a->replaceable << ',' << a->textAnim
          << ',' << a->json << ',' << a->preset.size() << ';';
    }
    return s.str();
}

std::string loadDescribed(const std::string& folder) {
    // The prefix is drawn from this global counter: starting at 1 gives "2&". Without the reset
    // each load would get another prefix, and the names and the config text inside two
    // descriptions would never match.
    Unique::kUniqueCounter = 1;
    Config config(folder);
    return describe(config);
}

TEST(Config, PackedAndBomConfigsLoadLikePlainOnes) {
    TemplateFolder plain("plain"), bom("bom"), packed("packed");
    ASSERT_TRUE(plain.writeConfigFromFixture(kOrdinary, ConfigForm::kPlain));
    ASSERT_TRUE(bom.writeConfigFromFixture(kOrdinary, ConfigForm::kBom));
    ASSERT_TRUE(packed.writeConfigFromFixture(kOrdinary, ConfigForm::kPackV1));
    // Makes sure the fixture really was written in packed form, otherwise the comparison below
    // would only set plain text against plain text.
    ASSERT_EQ(FileCodec::getFileCodecVersion(packed.file("config.json")), kFileCodecPackV1);

    const std::string expected = loadDescribed(plain.path());
    // Three loads that all failed would also describe themselves alike. Finding valid = 1, prefix
    // "2&" and version 1.9.0 first proves that the reference load worked.
    ASSERT_NE(expected.find("1|2&|1.9.0|"), std::string::npos) << expected;
    EXPECT_EQ(loadDescribed(bom.path()), expected);
    EXPECT_EQ(loadDescribed(packed.path()), expected);
}

TEST(Config, BadValuesAreIgnoredOrMakeTheProjectInvalid) {
    const std::string base = qvtest::readFixture(kOrdinary);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        // Every case changes one value of the ordinary fixture or replaces the whole text. A wrong
        // type is not converted: "25" as a string leaves the rate at 0 and the project invalid.
        // 1e300 is a legal double but too large for a float, and also ends as 0. At the end of the
        // table, "{}" parses and stays as the content, while an array root, an empty file or
        // trailing text leaves the content empty.
        std::function<void(Config&)> check;
    } cases[] = {
        {"fps as string", withJsonValue(base, "/fps", "\"25\""), false,
         [](Config& c) { EXPECT_EQ(c.frameRate(), 0.0f); }},
        {"fps with fraction", withJsonValue(base, "/fps", "29.97"), true,
         [](Config& c) { EXPECT_FLOAT_EQ(c.frameRate(), 29.97f); }},
        {"fps beyond float", withJsonValue(base, "/fps", "1e300"), false,
         [](Config& c) { EXPECT_EQ(c.frameRate(), 0.0f); }},
        {"size short", withJsonValue(base, "/comps/0/size", "[1920]"), false,
         [](Config& c) { EXPECT_EQ(c.mainCompWidth(), 0); }},
        {"size strings", withJsonValue(base, "/comps/0/size", "[\"1920\", \"1080\"]"), false,
         [](Config& c) { EXPECT_EQ(c.mainCompHeight(), 0); }},
        {"size object", withJsonValue(base, "/comps/0/size", "{\"w\": 1}"), false, nullptr},
        {"size negative", withJsonValue(base, "/comps/0/size", "[-1920, 1080]"), false, nullptr},
        {"huge version", withJsonValue(base, "/version", "\"99999999999.1\""), true,
         [](Config& c) {
             // The version text is returned as written even though its first number does not fit
             // into 32 bits; only the comparison falls back.
             EXPECT_EQ(c.version(), "99999999999.1");
             // Compares as 0.0, older than 2.0.0, and there is a text asset.
             EXPECT_TRUE(c.templateType() & kLegacyTextAssets);
         }},
        {"bg without digits", withJsonValue(base, "/comps/0/bg", "\"#\""), true,
         [](Config& c) { EXPECT_TRUE(c.backgroundColor() == Color()); }},
        {"bg number", withJsonValue(base, "/comps/0/bg", "12"), true,
         [](Config& c) { EXPECT_TRUE(c.backgroundColor() == Color()); }},
        {"main number", withJsonValue(base, "/main", "5"), false,
         [](Config& c) {
             // The number is not turned into a name. With no name there is no composition to take
             // a size from, so the width stays 0 although the first composition has one.
             EXPECT_EQ(c.mainCompName(), "");
             EXPECT_EQ(c.mainCompWidth(), 0);
         }},
        {"main unknown", withJsonValue(base, "/main", "\"nope\""), false,
         [](Config& c) { EXPECT_EQ(c.mainCompName(), c.prefix() + "nope"); }},
        {"comps object", withJsonValue(base, "/comps", "{}"), false, nullptr},
        {"duration string", withJsonValue(base, "/comps/0/duration", "\"250\""), false,
         [](Config& c) { EXPECT_EQ(c.duration(), 0u); }},
        {"duration negative", withJsonValue(base, "/comps/0/duration", "-5"), false,
         [](Config& c) { EXPECT_EQ(c.duration(), 0u); }},
        {"assets object", withJsonValue(base, "/assets", "{}"), true,
         [](Config& c) {
             EXPECT_TRUE(c.assets().empty());
             // The fixture's version 1.9.0 is old enough for the mark, but with no assets read
             // there is no text asset left to cause it.
             EXPECT_FALSE(c.templateType() & kLegacyTextAssets);
         }},
        {"asset size short and preset mixed", withJsonValue(base, "/assets/1/size", "[800]"), true,
         [](Config& c) {
             // A list with one number gives no size at all; the 800 is not taken as a width on its
             // own.
             EXPECT_EQ(c.assets()[1]->width, 0);
             // The unusable size does not stop the reading of the asset: its presets still arrive.
             EXPECT_EQ(c.assets()[1]->preset, (std::vector<std::string>{"a", "b"}));
         }},
        {"asset not an object", withJsonValue(base, "/assets/0", "7"), true,
         [](Config& c) {
             // The bare number still takes up a place in the list. Dropping it would shift the
             // later assets, which other tests address by index. The fatal assert also protects
             // the element access that follows.
             ASSERT_EQ(c.assets().size(), 5u);
             EXPECT_EQ(c.assets()[0]->key, "");
             EXPECT_EQ(c.assets()[0]->json, "");
         }},
        {"layers not objects", withJsonValue(base, "/comps/0/layers", "[1, \"x\", null]"), true, nullptr},
        {"negative parent", withJsonValue(base, "/comps/1/layers/1/parent", "-1"), true,
         [](Config& c) {
             // The parent is looked up in the rewritten text, where it has become a string. An
             // index of -1 names no layer, so the string is empty. The value belongs to the
             // document d, which must outlive the pointer p.
             rapidjson::Document d;
             d.Parse(c.configContent().c_str());
             const rapidjson::Value* p = rapidjson::Pointer("/comps/1/layers/1/parent").Get(d);
             ASSERT_TRUE(p && p->IsString());
             EXPECT_STREQ(p->GetString(), "");
         }},
        {"settings attr string", withJsonValue(base, "/settings/attr", "\"1\""), true,
         [](Config& c) { EXPECT_EQ(c.attrSetttings(), 0); }},
        {"type string", withJsonValue(base, "/type", "\"1\""), false,
         [](Config& c) {
             // Nothing but "mod_type" is read and nothing is rewritten.
             EXPECT_EQ(c.moduleType(), 4);
             EXPECT_EQ(c.prefix(), "");
             // The content must equal the input text exactly, which shows that no name in it was
             // given a prefix.
             EXPECT_EQ(c.configContent(), withJsonValue(qvtest::readFixture(kOrdinary), "/type", "\"1\""));
         }},
        {"empty object", "{}", false, [](Config& c) { EXPECT_EQ(c.configContent(), "{}"); }},
        {"root array", "[1, 2]", false, [](Config& c) { EXPECT_EQ(c.configContent(), ""); }},
        {"empty file", "", false, [](Config& c) { EXPECT_EQ(c.configContent(), ""); }},
        {"trailing garbage", base + "x", false, [](Config& c) { EXPECT_EQ(c.configContent(), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateFolder folder("bad");
        // A failed assert here leaves the whole test, so the remaining cases would not run; the
        // checks on the project itself are mostly non-fatal and let the loop go on.
        ASSERT_TRUE(folder.writeConfig(c.text));
        Config config(folder.path());
        EXPECT_EQ(config.mValid, c.valid);
        // Cases without further checks pass nullptr, which makes an empty std::function; calling
        // that would throw.
        if (c.check) c.check(config);
    }
}

// The mark adds 0x200 to the fixture's type 1, giving 0x201, which is 513 in decimal. The limit is
// strict: 1.99.7 is still old, 2.0.0 is not. Turning asset 4 into type 1 takes away the text
// asset, and the mark goes with it. A type that already carries the mark must not change again.
TEST(Config, LegacyTextMarkNeedsAnOldVersionAndATextAsset) {
    const std::string base = qvtest::readFixture(kOrdinary);
    struct Case {
        std::string text;
        uint32_t type;
    } cases[] = {
        {base, 0x201},
        {withJsonValue(base, "/version", "\"2.0.0\""), 1},
        {withJsonValue(base, "/version", "\"1.99.7\""), 0x201},
        {withJsonValue(base, "/assets/4/type", "1"), 1},
        {withoutJsonValue(base, "/version"), 0x201},  // default 1.0.0
        {withJsonValue(base, "/type", "513"), 0x201},  // already marked: unchanged
    };
    for (const Case& c : cases) {
        TemplateFolder folder("legacy");
        ASSERT_TRUE(folder.writeConfig(c.text));
        Config config(folder.path());
        EXPECT_EQ(config.templateType(), c.type);
        rapidjson::Document d;
        d.Parse(config.configContent().c_str());
        ASSERT_TRUE(d.IsObject());
        // The mark has to reach the rewritten text as well, so that whoever parses configContent()
        // sees the same type as templateType() returns. The cast is there because GetInt() is
        // signed.
        EXPECT_EQ(static_cast<uint32_t>(d["type"].GetInt()), c.type);
    }
}

TEST(Config, DynamicTemplateReadsRootKeysAndLaysOutItsDuration) {
    // A "main" is put in on purpose: the getter must ignore it for this template type, while the
    // rewritten text still gives it the prefix, as the checks below show.
    const std::string text = withJsonValue(qvtest::readFixture(kDynamic), "/main", "\"S1\"");
    TemplateFolder folder("dyn");
    ASSERT_TRUE(folder.writeConfig(text));
    Config config(folder.path());
    EXPECT_TRUE(config.mValid);
    EXPECT_EQ(config.templateType(), kDynamicTemplate);
    EXPECT_EQ(config.mainCompName(), "");  // "main" is not read
    EXPECT_EQ(config.mainCompWidth(), 1280);
    EXPECT_EQ(config.mainCompHeight(), 720);
    EXPECT_TRUE(config.backgroundColor() == Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(config.expand(), 2);
    EXPECT_EQ(config.attrSetttings(), 3);
    EXPECT_EQ(config.version(), "2.1.0");

    rapidjson::Document d;
    d.Parse(config.configContent().c_str());
    const std::string p = config.prefix();
    // Definitions and references must get the same prefix. If a segment name were changed but a
    // layer source or an offsets key were not, looking one up by the other would fail.
    EXPECT_EQ(std::string(d["entrance"]["name"].GetString()), p + "E");
    EXPECT_EQ(std::string(d["segments"][1]["name"].GetString()), p + "S2");
    EXPECT_EQ(std::string(d["sources"][0]["layers"][0]["source"].GetString()), p + "user");
    // Here the member name itself is rewritten, since offsets are keyed by segment name. The old
    // key has to be gone, not kept beside the new one.
    EXPECT_TRUE(d["offsets"].HasMember((p + "S2").c_str()));
    EXPECT_FALSE(d["offsets"].HasMember("S2"));
    EXPECT_EQ(std::string(d["main"].GetString()), p + "S1");

    // No files: the entrance and the exit.
    EXPECT_EQ(config.duration(), 90u);
    // With four files the entrance starts at 0, S1 at 50, S2 at 140 because of its offset of -10,
    // and the exit at 220 with 40 frames, so the end is 260.
    config.setReplaceableFilePaths({"/a.png", "/b.png", "/c.png", "/d.png"}, false);
    EXPECT_EQ(config.duration(), 260u);
    // Asking twice must give the same number; a layout that added to its previous result would
    // grow here.
    EXPECT_EQ(config.duration(), 260u);
    config.setDuration(5);
    EXPECT_EQ(config.duration(), 260u);  // recomputed, not the stored value
    config.setReplaceableFilePaths({"/a.png", "", "/b.png", "/c.png"}, true);
    EXPECT_TRUE(config.adaptVideo());
    // The empty path is not counted, so three files remain: entrance 0, S1 at 50, S1 again at 150,
    // exit at 250, end 290.
    EXPECT_EQ(config.duration(), 290u);
    config.setReplaceableFilePaths({"/a.png", "/b.png"}, false);
    // Two files leave one for the segments: 50 frames of entrance, 100 of S1 and 40 of exit make
    // 190. A shorter list replaces the longer one set before.
    EXPECT_EQ(config.duration(), 190u);
}

TEST(Config, TimelineReaderIsMadeOnlyWhenItCanAnswer) {
    TemplateFolder ordinary("tl1"), dynamic("tl2");
    ASSERT_TRUE(ordinary.writeConfigFromFixture(kOrdinary));
    ASSERT_TRUE(dynamic.writeConfigFromFixture(kDynamic));

    Config o(ordinary.path());
    ConfigUtils* utils = o.getConfigUtils();
    ASSERT_NE(utils, nullptr);
    // The second call has to return the same object. The project keeps it, so the test does not
    // delete the pointer.
    EXPECT_EQ(o.getConfigUtils(), utils);
    EXPECT_TRUE(utils->isLoaded());

    Config d(dynamic.path());
    // A dynamic template has nothing to lay out before it has files. The reader is then null, and
    // the range query gives an empty list instead of failing.
    EXPECT_EQ(d.getConfigUtils(), nullptr);
    EXPECT_TRUE(d.getRepalceableFileTimeRange().empty());
    d.setReplaceableFilePaths({"/a.png", "/b.png"}, false);
    ASSERT_NE(d.getConfigUtils(), nullptr);
    // Entrance, S1 and exit. The reader is fetched again after each change of files, so the test
    // holds no pointer from before the change.
    EXPECT_EQ(d.getConfigUtils()->placements().size(), 3u);
    d.setReplaceableFilePaths({"/a.png", "/b.png", "/c.png", "/d.png"}, false);
    EXPECT_EQ(d.getConfigUtils()->placements().size(), 4u);
    // The entry is added to the four paths already set rather than replacing them, which is why
    // five files are laid out next.
    EXPECT_TRUE(d.setReplaceableConfig("[{\"main_file\": \"/e.png\"}]", false));
    // Five files: E, S1, S2, S1, X.
    EXPECT_EQ(d.getConfigUtils()->placements().size(), 5u);
    // Entrance 0 to 50, S1 to 150, S2 from 140 to 220, S1 again to 320, exit to 360.
    EXPECT_EQ(d.getConfigUtils()->duration(), 360u);

    Config memory(100, 100, 25.0f, 10, "m", kNormalTemplate);
    EXPECT_EQ(memory.getConfigUtils(), nullptr);  // no config text
}

TEST(Config, TextConstructorAndMusicLookup) {
    TemplateFolder folder("text");
    // Only the mp3 exists for the first project. The aac file is written later, and the second
    // project then finds both and must prefer the aac.
    ASSERT_TRUE(folder.writeFile("music.mp3", "x"));
    Config mp3(qvtest::readFixture(kOrdinary), folder.path());
    EXPECT_TRUE(mp3.mValid);
    EXPECT_EQ(mp3.musicFile(), folder.path() + "/music.mp3");
    EXPECT_EQ(mp3.mainCompWidth(), 1920);

    ASSERT_TRUE(folder.writeFile("music.aac", "x"));
    // The folder is passed with a trailing slash this time; the music path must still have a
    // single slash, and mFolderPath keeps the one it was given.
    Config aac(qvtest::readFixture(kOrdinary), folder.path() + "/");
    EXPECT_EQ(aac.musicFile(), folder.path() + "/music.aac");
    EXPECT_EQ(aac.mFolderPath, folder.path() + "/");
}

TEST(Config, InMemoryProject) {
    // The arguments are width, height, frame rate, duration in frames, main composition name and
    // type. No JSON is read, so every value below comes either from here or from a default.
    Config c(640, 360, 30.0f, 90, "blank", static_cast<TemplateType>(32));
    EXPECT_TRUE(c.mValid);
    // This version is built in, as the constructor takes none.
    EXPECT_EQ(c.version(), "2.1.1.release");
    EXPECT_EQ(c.mUIVersion, "");
    // The name is returned without a prefix, unlike names that were read from a config text.
    EXPECT_EQ(c.mainCompName(), "blank");
    EXPECT_EQ(c.mainCompWidth(), 640);
    EXPECT_EQ(c.mainCompHeight(), 360);
    EXPECT_FLOAT_EQ(c.frameRate(), 30.0f);
    EXPECT_EQ(c.duration(), 90u);
    EXPECT_EQ(c.templateType(), 32u);
    // Sticker and camera data do not exist for such a project, so code working on any Config has
    // to allow for null here.
    EXPECT_EQ(c.stickerData(), nullptr);
    EXPECT_EQ(c.mCameraData, nullptr);
    EXPECT_EQ(c.mFolderPath, "");
    EXPECT_EQ(c.configContent(), "");
    EXPECT_FLOAT_EQ(c.musicVolume(), 1.0f);
}

TEST(Config, CopyIsDeep) {
    TemplateFolder folder("copy");
    const std::string text = withJsonValue(qvtest::readFixture(kOrdinary), "/camera",
                                           "{\"camera_Key\": \"cam\", \"interval\": 10}");
    ASSERT_TRUE(folder.writeConfig(text));
    // The original is on the heap so that it can be destroyed before the copy is examined. A
    // pointer shared by both would then be dangling, and the checks below would read freed memory.
    Config* original = new Config(folder.path());
    original->getSettings()->setResolutionRatio(50);
    VideoSourceMetadata meta;
    // An arbitrary width, only there to be recognised in the copy.
    meta.mWidth = 7;
    original->getSettings()->addVideoSourceMetadata("v.mp4", meta);
    original->setReplaceableFilePaths({"/p.png"}, false);
    original->setMusicLoop(true);
    Quorvane::Public::AudioTrackInfo track;
    track.id = "t1";
    track.filePath = "/a.aac";
    track.inPoint = 2.5f;
    original->audioTracks()->push_back(track);
    original->stickerData()->anchor = 5;
    // The timeline reader is created before copying, so that the copy is made from a project that
    // already owns one.
    ASSERT_NE(original->getConfigUtils(), nullptr);

    Config copy(*original);
    // Taken after copying but before the delete, as the description reads the original's assets.
    const std::string before = describe(*original);
    delete original;

    EXPECT_EQ(describe(copy), before);
    EXPECT_EQ(copy.moduleType(), 0);  // not copied
    ASSERT_NE(copy.mCameraData, nullptr);
    // The copy keeps the prefix of the original, so prefixed keys held in its camera data still
    // match its other names.
    EXPECT_EQ(copy.mCameraData->cameraKey, copy.prefix() + "cam");
    EXPECT_EQ(copy.mCameraData->interval, 10);
    ASSERT_NE(copy.stickerData(), nullptr);
    EXPECT_EQ(copy.stickerData()->anchor, 5);
    // A resolution ratio of 50 percent on a width of 1920 gives 960, which shows that the settings
    // came along.
    EXPECT_EQ(copy.outputWidth(), 960);
    ASSERT_NE(copy.getSettings()->findMetadataByName("v.mp4"), nullptr);
    EXPECT_EQ(copy.getSettings()->findMetadataByName("v.mp4")->mWidth, 7);
    ASSERT_EQ(copy.audioTracks()->size(), 1u);
    EXPECT_EQ((*copy.audioTracks())[0].id, "t1");
    EXPECT_FLOAT_EQ((*copy.audioTracks())[0].inPoint, 2.5f);
    ASSERT_EQ(copy.mReplaceableFiles.size(), 1u);
    // The user's file went to asset 1, and its path carries no prefix. Both the path and the
    // replaced flag must survive the copy.
    EXPECT_EQ(copy.assets()[1]->name, "/p.png");
    EXPECT_TRUE(copy.assets()[1]->replaced);
    EXPECT_TRUE(copy.musicLoop());
    ASSERT_NE(copy.getConfigUtils(), nullptr);  // made afresh

    Config memory(10, 10, 1.0f, 1, "m", kNormalTemplate);
    // Copying a project without sticker and camera data must keep the nulls and not follow them.
    Config memoryCopy(memory);
    EXPECT_EQ(memoryCopy.stickerData(), nullptr);
    EXPECT_EQ(memoryCopy.mCameraData, nullptr);
}

TEST(Config, FilePathsStayInsideTheTemplate) {
    TemplateFolder folder("paths");
    std::string text = withJsonValue(qvtest::readFixture(kOrdinary), "/assets/0/name", "\"../../etc/passwd\"");
    text = withJsonValue(text, "/assets/4/text_anim", "\"/etc/passwd\"");
    // This name contains two dots but no parent folder step. It must be kept, so a plain search
    // for ".." would be the wrong test for leaving the folder.
    text = withJsonValue(text, "/assets/3/name", "\"sub/..x.png\"");
    // Only the offending entries are dropped from the list; the others keep their order.
    text = withJsonValue(text, "/assets/1/preset", R"(["a.png", "../../../../etc/passwd", "/etc/passwd", "b.png"])");
    ASSERT_TRUE(folder.writeConfig(text));
    ASSERT_TRUE(folder.writeFile("datas/x.json", "{\"a\": 1}"));
    Config config(folder.path());
    ASSERT_TRUE(config.mValid);
    // The refused name becomes empty, but the asset stays in its place and the project stays
    // valid.
    EXPECT_EQ(config.assets()[0]->name, "");
    EXPECT_EQ(config.assets()[4]->textAnim, "");
    EXPECT_EQ(config.assets()[3]->name, "sub/..x.png");
    // This asset names a composition, not a file, so it gets the prefix like other composition
    // names.
    EXPECT_EQ(config.assets()[2]->name, config.prefix() + "nested");
    EXPECT_EQ(config.assets()[1]->preset, (std::vector<std::string>{"a.png", "b.png"}));

    EXPECT_EQ(config.assetFolder(), folder.path() + "/assets/");
    EXPECT_EQ(config.assetFile("a.png"), folder.path() + "/assets/a.png");
    EXPECT_EQ(config.dataFile("x.json"), folder.path() + "/datas/x.json");
    // An empty string is the answer for a path that leaves the data folder, even though the
    // config.json it points to exists.
    EXPECT_EQ(config.dataFile("../config.json"), "");
    EXPECT_EQ(config.dataFile("/etc/passwd"), "");
    EXPECT_EQ(config.assetFile("../config.json"), "");
    EXPECT_EQ(config.assetFile("/etc/passwd"), "");

    // The caller owns the returned object, hence the unique_ptr.
    std::unique_ptr<FileCodec> data(config.loadDataFile("x.json"));
    ASSERT_NE(data, nullptr);
    // Built from pointer and size, so the comparison does not depend on a terminating zero.
    EXPECT_EQ(std::string(data->mData.data(), data->mSize), "{\"a\": 1}");
    EXPECT_EQ(config.loadDataFile("missing.json"), nullptr);
    // That file exists one level up, so null here means the path was refused, not that the file
    // was missing.
    EXPECT_EQ(config.loadDataFile("../config.json"), nullptr);

    // User replacement files are full paths by design.
    EXPECT_TRUE(config.setFileForAsset("photo1", "/home/user/p.jpg"));
    EXPECT_EQ(config.assets()[1]->name, "/home/user/p.jpg");
}

}  // namespace

// A config.json that does not parse is named with the place of the fault;
// nothing calls the template valid, before or after.
TEST(Config, BrokenConfigNamesFileAndPlaceAndIsNotCalledValid) {
    TemplateFolder folder("config_broken");
    ASSERT_TRUE(folder.writeConfig("{\"type\": 1,\n  \"fps\": 25,\n  \"main\" \"x\"}"));
    std::unique_ptr<Config> config;
    const std::string log = qvtest::captureLog([&] { config.reset(new Config(folder.path())); });
    EXPECT_FALSE(config->mValid);
    // Lines one and two take 12 and 13 bytes with their line ends, so line three starts at byte
    // 25. Two spaces, "main" in quotes and one space follow, which puts the unexpected quote at
    // byte 34, column 10.
    const std::string where = folder.path() +
                              "/config.json: Missing a colon after a name of object member. at byte 34 (line 3, column 10)";
    const size_t at = log.find(where);
    ASSERT_NE(at, std::string::npos) << log;
    // Searches backwards from the message, because the level is printed in front of it.
    EXPECT_NE(log.rfind("[ERROR]", at), std::string::npos) << log;
    EXPECT_NE(log.find("Template config.json parse error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Template valid"), std::string::npos) << log;

    // A good one is called valid once it has been read.
    ASSERT_TRUE(folder.writeConfig(qvtest::solidTemplate(8, 8, 2, {})));
    const std::string good = qvtest::captureLog([&] { config.reset(new Config(folder.path())); });
    EXPECT_TRUE(config->mValid);
    EXPECT_NE(good.find("Template valid"), std::string::npos) << good;
}


// A template the validity rule refuses names the key at fault in one ERROR;
// a documented root or asset key holding another type is named in a WARNING.
TEST(Config, RefusedTemplatesAndUnusableRootValuesNameTheKey) {
    const std::string base = qvtest::solidTemplate(8, 8, 2, {{"s", "#00FF00", 4, 4}});
    // The expected line is only the beginning of a message, so more text may follow it in the log.
    // Cases starting with "Template invalid" expect an error, the others a warning; with "comps"
    // as an object, the warning is looked for although the template is refused.
    const struct {
        const char* name;
        std::string text;
        bool valid;
        const char* line;  // "@" stands for the config file
    } cases[] = {
        {"duration missing", withoutJsonValue(base, "/comps/0/duration"), false,
         "Template invalid: @: main composition main has no \"duration\" (a positive frame count)"},
        {"duration zero", withJsonValue(base, "/comps/0/duration", "0"), false,
         "Template invalid: main composition main \"duration\" is not a positive frame count"},
        {"main missing", withoutJsonValue(base, "/main"), false,
         "Template invalid: @: the root has no \"main\" string naming the main composition"},
        {"main misspelled", withJsonValue(withoutJsonValue(base, "/main"), "/mian", "\"main\""), false,
         "Template invalid: @: the root has no \"main\" string"},
        {"main naming no composition", withJsonValue(base, "/main", "\"mian\""), false,
         "Template invalid: @: no composition in \"comps\" is named mian, the root's \"main\""},
        {"type missing", withoutJsonValue(base, "/type"), false,
         "Template invalid: @: the root has no integer \"type\""},
        {"version a number", withJsonValue(base, "/version", "2"), true,
         "@: Root object: \"version\" is the number 2, expected a string; ignored"},
        {"comps an object", withJsonValue(base, "/comps", "{}"), false,
         "@: Root object: \"comps\" is an empty object, expected a list of compositions; ignored"},
        {"asset num a string", withJsonValue(base, "/assets/0/num", "\"2\""), true,
         "@: Asset s: \"num\" is the string \"2\", expected an integer; ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateFolder folder("config_refused");
        ASSERT_TRUE(folder.writeConfig(c.text));
        std::unique_ptr<Config> config;
        const std::string log = qvtest::captureLog([&] { config.reset(new Config(folder.path())); });
        EXPECT_EQ(config->mValid, c.valid);
        std::string line = c.line;
        // The path is filled in only now because configFile() needs the constructed project. Lines
        // without "@" stay as they are.
        if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, config->configFile());
        const size_t first = log.find(line);
        ASSERT_NE(first, std::string::npos) << log;
        // If the message is on the first line, rfind returns npos, and adding 1 wraps to 0, the
        // start of the log.
        const size_t lineStart = log.rfind('\n', first) + 1;
        // rfind with position 0 is a starts-with test; it picks the level that must stand between
        // the line start and the message.
        EXPECT_NE(log.substr(lineStart, first - lineStart).find(line.rfind("Template invalid", 0) == 0 ? "[ERROR]" : "[WARNING]"), std::string::npos)
            << log;
        // Searching again one character further on must find nothing, so the key is named a single
        // time.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "named once: " << log;
        if (!c.valid) {
            // A refused template must not get a second, general complaint on top. The wording "is
            // not a positive frame count" does not match this search.
            EXPECT_EQ(log.find("is not positive"), std::string::npos) << "one cause: " << log;
        }
    }
}

// A folder that cannot hold a template is named with its path and the cause
// on the line "Template invalid" begins.
TEST(Config, UnusableTemplateFolderIsNamedWithItsCause) {
    TemplateFolder base("config_folder");
    ASSERT_TRUE(base.writeFile("plain", "a file, not a folder"));
    // Writing a file below "empty" is what makes that folder exist, with something in it other
    // than a config.json.
    ASSERT_TRUE(base.writeFile("empty/readme.txt", "no config.json here"));
    const struct {
        const char* name;
        std::string folder;
        // In this case the config text itself is good, so the missing folder alone must make the
        // project invalid.
        bool fromText;  // the constructor that takes the config text
        std::string line;
    } cases[] = {
        {"missing folder", base.file("gone"), false,
         "Template invalid: " + base.file("gone") + ": No such file or directory"},
        {"plain file", base.file("plain"), false, "Template invalid: " + base.file("plain") + ": not a folder"},
        {"no config.json", base.file("empty"), false,
         "Template invalid: " + base.file("empty") + "/config.json: No such file or directory"},
        {"missing folder, config text", base.file("gone"), true,
         "Template invalid: " + base.file("gone") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Config> config;
        const std::string log = qvtest::captureLog([&] {
            config.reset(c.fromText ? new Config(qvtest::readFixture(kOrdinary), c.folder) : new Config(c.folder));
        });
        EXPECT_FALSE(config->mValid);
        const size_t at = log.find(c.line);
        ASSERT_NE(at, std::string::npos) << log;
        // Cuts out the part between the line start and the message. On the first line npos wraps,
        // so the cut starts at 0 and is exactly as long as the position of the message.
        EXPECT_NE(log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1).find("[ERROR]"), std::string::npos)
            << log;
    }
}
