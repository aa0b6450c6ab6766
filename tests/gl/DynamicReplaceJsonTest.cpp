// The caller's replaceable JSON on an assembled dynamic template: which layers
// of which segment copy each "replaces" object reaches, and what media and
// text replacements then show in each copy's time.
#include <memory>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "TextFixtures.h"
#include "foundation/Unique.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "renderer/ReplaceSourceManager2.h"
#include "text/TextDataCommon.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// Frame of the first (0..19) and second (20..39) segment copy.
constexpr long long kCopy0Frame = 10;
// Both frames lie at local frame 10 of their copy (30 - 20 = 10), in the middle of its 20 frames,
// so neither check depends on how the boundary at frame 20 is rounded.
constexpr long long kCopy1Frame = 30;

// 120x40; one segment of 20 frames: its left half shows the user's file
// through a layer keyed "dimg_title", its right half the image "dtext_title.1"
// (yellow, a text-image asset). Off screen sit image layers with the keys that
// other replacements search for, and "dk".
std::string layerJson(const std::string& uuid, const std::string& key, const std::string& source, int x) {
    // The anchor is (0, 0), so x is the layer's left edge in the 120 wide segment: 0 and 60 start
    // the two halves, 200 lies beyond the right edge. The arguments are pasted in unescaped, so
    // they must not hold quotes or backslashes.
    return R"({"uuid": ")" + uuid + R"(", "ui_key": ")" + key + R"(", "type": 1, "enabled": true, "source": ")" +
           source + R"(", "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [)" + std::to_string(x) + ", 0]}}";
}

// A replacement without "d_key" is matched by a key built from the layer that shows the user's
// file: in "dimg_title" the part before the underscore gives way to "dtext", or to "d_key_prefix",
// and a dot with the replacement's 1-based position follows. The second replacement thus looks for
// "dtext_title.2", or for "pic_title.2" with the prefix "pic".
std::string dynamicTemplate() {
    std::string layers = layerJson("l0", "dimg_title", "a_slot", 0) + "," + layerJson("t1", "dtext_title.1", "img", 60);
    // This is the one layer here that shows a text asset. The tests that set a caption therefore
    // make it the second replacement, since ".1" belongs to the image.
    layers += "," + layerJson("pt", "dtext_title.2", "pt", 200);
    int n = 0;
    // These keys serve the second replacement in the special cases: a using layer keyed just
    // "dimg", a "pic" prefix, a key borrowed from another layer, and no key at all. "dk" is the
    // target of the explicit "d_key" replacements.
    for (const char* key : {"dimg.2", "pic_title.2", "dtext_other.2", ".2", "dk"})
        layers += "," + layerJson("o" + std::to_string(n++), key, "img", 200);
    // The asset "a_slot" names the source "slot", and the user's file takes the place of the
    // "_dynamic_img_" layer in it. Slot and segment both last 20 frames, so the second user file
    // starts at frame 20.
    return R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [120, 40],
      "sources": [{"name": "slot", "size": [60, 40], "duration": 20, "fps": 25, "layers": [
        {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph",
         "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "segments": [{"name": "A", "size": [120, 40], "duration": 20, "fps": 25, "layers": [)" +
           layers + R"(]}],
      "offsets": {},
      "assets": [
        {"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]},
        {"key": "a_slot", "type": 3, "name": "slot"},
        {"key": "pt", "type": 6, "name": "pt", "text_anim": "pt.json"},
        {"key": "img", "type": 1, "name": "img.png", "size": [60, 40], "ui_key": "timg",
         "ui": {"type": 2, "editSize": [60, 40], "default": "XX", "size": 30, "fill": "#0000FF"}}]})";
}

// Each test loads the template with its own JSON through loadWith(), then either reads the
// resolved list or applies it with handleConfigReplaceJson() and looks at sources and pixels. The
// segment copies already exist once the context is loaded, so layers can be looked up before
// anything is replaced.
class DynamicReplaceJsonTest : public SceneTest {
protected:
    // The font list belongs to RenderSettings as a whole, not to a context. It is emptied here and
    // in TearDown() so that a test sees just the one font loaded here and leaves none to the next
    // test.
    void SetUp() override {
        SceneTest::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(dejaVuSans());
        // The placeholder is grey, a colour that no check looks for, so a slot that failed to take
        // its file cannot pass as red, green or blue.
        mFolder.writeFile("assets/ph.png", solidPng(8, 8, {128, 128, 128, 255}));
        mFolder.writeFile("assets/img.png", solidPng(60, 40, kYellow));
        mFolder.writeFile("datas/pt.json", R"({"text_property": {"default": "PT", "size": 20,
            "fill": "#FFFFFF", "font_file": "DejaVuSans.ttf", "box_text": true, "editSize": [0, 0, 60, 30]}})");
        mFolder.writeFile("user/red.png", solidPng(16, 16, kRed));
        mFolder.writeFile("user/green.png", solidPng(16, 16, kGreen));
        // It has the size of img.png, 60x40, so as a replacement it has the same shape as the
        // image it stands in for.
        mFolder.writeFile("user/blue.png", solidPng(60, 40, kBlue));
        // This file exists but cannot be decoded. "missing.png", used by some tests, is never
        // written, which gives the two kinds of failure.
        mFolder.writeFile("user/broken.png", "not a picture");
    }
    // The context was built on a raw pointer to the config, so it has to go first. Both go before
    // the fonts are cleared and the base fixture shuts down.
    void TearDown() override {
        mContext.reset();
        mConfig.reset();
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }

    // The same string goes into the JSON and into the comparisons with mainFile() and with the
    // messages, so the paths must match character by character.
    std::string user(const std::string& name) const { return mFolder.file("user/" + name); }

    // Loads the template with the JSON stored as the caller's; its main files are the user's files.
    void loadWith(const std::string& json, const std::string& templateJson = dynamicTemplate()) {
        // The old context still points to the old config, so it is dropped before the next line
        // replaces that config.
        mContext.reset();
        mConfig = load(mFolder, templateJson);
        ASSERT_TRUE(mConfig && mConfig->mValid);
        // The JSON must be stored before the context is built: loading creates one segment copy
        // per main file, and those copies are what record() reads.
        ASSERT_TRUE(mConfig->setReplaceableConfig(json, false));
        mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
        ASSERT_TRUE(mContext->isLoaded());
    }

    // The callback only names a file for a drawn text image. A fresh ID per call keeps two images
    // from sharing a file, and the folder is captured by value, so the callback does not depend on
    // the fixture's lifetime.
    ReplaceSourceManager2::AssetCallback painter() {
        const std::string dir = mImages.path() + "/";
        return [dir](const rapidjson::Value&) {
            return std::make_pair(dir + Unique::GenerateID() + "-temp.png", false);
        };
    }

    // Resolves the replacements without applying them. The entries hold raw pointers to layers and
    // compositions of mContext, so they must not be used after the context is reset.
    std::vector<ReplaceSourceManager2::ReplaceableData> entries(const std::string& json) {
        ReplaceSourceManager2 manager(mContext.get(), painter());
        return manager.getReplacedLayers(json);
    }

    // Each user file has one record. With this template it holds one segment and one using layer,
    // which is why callers take index 0 of both.
    const DynamicConstructResult& record(unsigned long i) {
        const DynamicConstructResult* r = mContext->dynamicConstructResult(i);
        EXPECT_TRUE(r && r->segments.size() == 1 && r->layers.size() == 1);
        return *r;
    }

    // The first layer with the key in segment copy i.
    RenderAVLayer* layerIn(unsigned long i, const std::string& key) {
        // Every copy repeats the template's keys, so the search starts at the copy's own segment;
        // a search from the context would mix the copies. The result is null when the key is
        // absent or its first layer is not a RenderAVLayer.
        std::vector<RenderLayer*> found;
        record(i).segments[0]->digLayersByUIKey(key, found);
        return found.empty() ? nullptr : dynamic_cast<RenderAVLayer*>(found[0]);
    }

    // The frame counts in the whole composition, not within a copy.
    void drawAt(long long frame) {
        ASSERT_TRUE(mContext->setCurrentCompTime(frame));
        drawFrame(*mContext);
    }

    // Members are destroyed in reverse order, so the context goes before the config it points to,
    // and both go before the folders with their files.
    TemplateFolder mFolder{"dyn_replace"};
    TempFolder mImages{"dyn_replace_images"};
    std::unique_ptr<Config> mConfig;
    std::unique_ptr<Context> mContext;
};

// Checks the resolved list alone: which layers and which composition each entry gets, and how its
// attributes are read. Nothing is replaced here.
TEST_F(DynamicReplaceJsonTest, ReplacementsReachTheLayersOfTheirSegmentCopy) {
    // Entries follow the JSON in order: 0 is the first "dk", 1 and 2 belong to red, 3 is the "dk"
    // under an empty main file, 4 and 5 belong to green, 6 to 8 to blue, 9 is the unknown key and
    // 10 the bare number 5. Only red, green and blue make segment copies, with the indices 0, 1
    // and 2.
    const std::string json = R"([
      {"replaces": [{"d_key": "dk", "type": 1, "file": "k.png"}]},
      {"main_file": ")" + user("red.png") + R"(", "replaces": [
         {"type": 1, "file": "a.png", "attr": {"adapt_type": 2, "volume": 0.5}},
         {"type": 3, "text": "own"}]},
      {"main_file": "", "replaces": [{"d_key": "dk"}]},
      {"main_file": ")" + user("green.png") + R"(", "replaces": [
         {"type": 2, "file": "b.png", "attr": {"text": "T", "size": 9}},
         {"type": 3, "text": "own", "attr": {"text": "from attr"}, "d_key_prefix": "pic"}]},
      {"main_file": ")" + user("blue.png") + R"(", "replaces": [{}, {}, {"type": 1}]},
      {"replaces": [{"d_key": "none"}, 5]},
      7
    ])";
    loadWith(json);
    ASSERT_NE(mContext->dynamicConstructResult(2), nullptr);
    ASSERT_EQ(mContext->dynamicConstructResult(3), nullptr);
    // The keys expected below are built from this one, so a different key here would make every
    // lookup by position fail for the wrong reason.
    ASSERT_EQ(record(0).layers[0]->uiKey(), "dimg_title");

    ::testing::internal::CaptureStdout();
    const std::vector<ReplaceSourceManager2::ReplaceableData> list = entries(json);
    const std::string log = ::testing::internal::GetCapturedStdout();
    // 1 + 2 + 1 + 2 + 3 + 2 = 11. An invalid replacement still takes an entry, while the invalid
    // element 7 adds none.
    ASSERT_EQ(list.size(), 11u);

    // "d_key" on every copy's layer, each with the render context as its composition.
    for (size_t e : {0u, 3u}) {
        // Entry 0 has no "main_file" and entry 3 an empty one. Both count as belonging to no
        // segment, so the key is looked up in all three copies and the layers come in copy order.
        SCOPED_TRACE(e);
        EXPECT_TRUE(list[e].found);
        EXPECT_EQ(list[e].layers, (std::vector<RenderAVLayer*>{layerIn(0, "dk"), layerIn(1, "dk"), layerIn(2, "dk")}));
        EXPECT_EQ(list[e].comps, (std::vector<RenderComp*>(3, mContext.get())));
        EXPECT_TRUE(list[e].mainFile.empty());
    }
    EXPECT_EQ(list[0].file, "k.png");
    EXPECT_EQ(list[0].type, 1);

    // The number in the key restarts with each element: entry 4 is the first replacement of green
    // and looks for ".1", although it is the fifth entry of the list. Entry 5 carries the prefix
    // "pic", the others use "dtext".
    const struct {
        size_t entry;
        unsigned long copy;
        const char* key;
    } targets[] = {
        {1, 0, "dtext_title.1"}, {2, 0, "dtext_title.2"}, {4, 1, "dtext_title.1"}, {5, 1, "pic_title.2"},
        {6, 2, "dtext_title.1"}, {7, 2, "dtext_title.2"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.entry);
        ASSERT_TRUE(list[t.entry].found);
        EXPECT_EQ(list[t.entry].layers, (std::vector<RenderAVLayer*>{layerIn(t.copy, t.key)}));
        EXPECT_NE(list[t.entry].layers[0], nullptr);
        // A replacement matched by position has its own segment as composition, not the context as
        // with "d_key". Its times are therefore those of the copy.
        EXPECT_EQ(list[t.entry].comps, (std::vector<RenderComp*>{record(t.copy).segments[0]}));
        EXPECT_EQ(list[t.entry].mainFile, record(t.copy).assetInfo.path);
    }

    // Attributes: media ones for type 1; a text entry with a file turns into a
    // media entry with default media attributes; "text" in "attr" wins.
    EXPECT_EQ(list[1].mediaAttr.adaptType, 2);
    EXPECT_TRUE(list[1].mediaAttr.hasVolume);
    EXPECT_FALSE(list[1].textAttr.hasText);
    // Without a file the type stays 3, and "own" is used because this replacement has no "attr" to
    // override it.
    EXPECT_EQ(list[2].type, 3);
    EXPECT_EQ(list[2].textAttr.text, "own");
    EXPECT_TRUE(list[2].textAttr.hasText);
    // The JSON says type 2, but the file "b.png" makes it type 1. The text attributes are still
    // read, as the checks of "T" and 9 show.
    EXPECT_EQ(list[4].type, 1);
    EXPECT_EQ(list[4].file, "b.png");
    EXPECT_EQ(list[4].mediaAttr.adaptType, 0);
    EXPECT_FALSE(list[4].mediaAttr.hasVolume);
    EXPECT_EQ(list[4].textAttr.text, "T");
    EXPECT_EQ(list[4].textAttr.size, 9);
    // The replacement holds both "own" and "from attr"; entry 2 above shows what happens without
    // the second.
    EXPECT_EQ(list[5].textAttr.text, "from attr");

    // Misses: no third replacement layer, an unknown key, a replacement that is no object.
    for (size_t e : {8u, 9u, 10u}) {
        SCOPED_TRACE(e);
        EXPECT_FALSE(list[e].found);
        EXPECT_TRUE(list[e].layers.empty() && list[e].comps.empty() && list[e].file.empty());
        // A miss is reset rather than left half filled: entry 8 says "type": 1 in the JSON and
        // still comes back with type 0.
        EXPECT_EQ(list[e].type, 0);
    }
    // Blue has three replacements but the template stops at ".2", so the third one finds nothing
    // and the message names the main file it belongs to.
    EXPECT_NE(log.find("Can't find replaceable layer on " + user("blue.png") + "!"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't find d_key:none"), std::string::npos) << log;
}

// The key to search for is derived on each reading from the current key of the using layer. The
// test can therefore change that key after loading and read the same JSON again.
TEST_F(DynamicReplaceJsonTest, KeyOfTheUsingLayer) {
    // Each element has two replacements, so the second ones are entries 1 and 3. Both search for
    // position ".2", one with the default prefix and one with "pic".
    const std::string json = R"([{"main_file": ")" + user("red.png") + R"(", "replaces": [{}, {}]},
      {"main_file": ")" + user("green.png") + R"(", "replaces": [{}, {"d_key_prefix": "pic"}]}])";
    loadWith(json);
    RenderAVLayer* using0 = record(0).layers[0];
    RenderAVLayer* using1 = record(1).layers[0];
    RenderComp* copy0 = record(0).segments[0];
    // Another user of copy 0's slot, keyed: the key a using layer without key borrows.
    auto addKeyedUser = [&]() {
        // The new layer shows the same source as the using layer, which makes it a user of the
        // same slot. It goes into copy 0 only, so copy 1 shows whether a key is borrowed across
        // copies.
        auto* other = new RenderAVLayer(copy0);
        other->setSourceID(using0->layerSource()->key(), true);
        other->setUIKey("dimg_other");
        copy0->addLayer(other, false, kLayerGroupContent);
    };
    // The order matters: the added layer stays in copy 0, so its case must come last or the case
    // without a keyed user would find it. A bare "dimg" has no underscore part to swap, hence
    // "dimg.2" even with the prefix "pic". The borrowed "dimg_other" becomes "dtext_other.2" in
    // copy 0, while copy 1 stays at ".2".
    const struct {
        const char* label;
        const char* usingKey;
        bool addUser;
        const char* searched0;  // second replacement of copy 0, default prefix
        const char* searched1;  // second replacement of copy 1, prefix "pic"
    } cases[] = {
        {"exactly dimg stays", "dimg", false, "dimg.2", "dimg.2"},
        {"no key, no keyed user", "", false, ".2", ".2"},
        {"no key: another user's key", "", true, "dtext_other.2", ".2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        using0->setUIKey(c.usingKey);
        using1->setUIKey(c.usingKey);
        if (c.addUser) addKeyedUser();
        const std::vector<ReplaceSourceManager2::ReplaceableData> list = entries(json);
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[1].layers, (std::vector<RenderAVLayer*>{layerIn(0, c.searched0)}));
        EXPECT_EQ(list[3].layers, (std::vector<RenderAVLayer*>{layerIn(1, c.searched1)}));
    }
}

TEST_F(DynamicReplaceJsonTest, WhatIsReadAndWhatIsRefused) {
    // Stored JSON and passed JSON differ: the stored one only gates the reading.
    loadWith(R"([{"main_file": ")" + user("red.png") + R"("}])");
    ::testing::internal::CaptureStdout();
    // The top level must be an array. A valid object gives an empty list just as the cut-off text
    // on the next line does.
    EXPECT_TRUE(entries(R"({"main_file": "x"})").empty());
    EXPECT_TRUE(entries("[1, 2").empty());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Replace config parse error!"), std::string::npos) << log;

    // Without stored JSON: empty and silent, whatever is passed.
    mContext.reset();
    // loadWith() would store JSON, so the context is built by hand. The file path list still gives
    // the template a user file to load with.
    mConfig = load(mFolder, dynamicTemplate());
    ASSERT_TRUE(mConfig);
    mConfig->setReplaceableFilePaths({user("red.png")}, false);
    mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(entries(R"([{"replaces": [{"d_key": "dk"}]}])").empty());
    // This text cannot be parsed, yet no message may appear: the check for stored JSON comes
    // before the parsing.
    EXPECT_TRUE(entries("{").empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // A normal template.
    mContext.reset();
    mConfig = load(mFolder, solidTemplate(64, 64, 3, {}));
    // Storing "[]" rules out the silent case of missing JSON, so the refusal below must come from
    // the kind of template.
    ASSERT_TRUE(mConfig && mConfig->setReplaceableConfig("[]", false));
    mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(entries(R"([{"replaces": [{"d_key": "dk"}]}])").empty());
    const std::string normal = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(normal.find("Support dynamic template only"), std::string::npos) << normal;
}

// Follows the stored JSON through to the picture. Each copy's image layer has its own source, so
// replacing one must leave the other showing the template's yellow.
TEST_F(DynamicReplaceJsonTest, MediaReplacementShowsInItsCopyOnly) {
    loadWith(R"([{"main_file": ")" + user("red.png") + R"(", "replaces": [{"type": 1, "file": ")" +
             user("blue.png") + R"("}]}, {"main_file": ")" + user("green.png") + R"("},
             {"replaces": [{"d_key": "dk", "type": 1, "file": ")" + user("green.png") + R"("}]}])");
    mContext->handleConfigReplaceJson(painter());

    drawAt(kCopy0Frame);
    // (30, 20) and (90, 20) are the centres of the two 60x40 halves, so the checks do not depend
    // on how a 16x16 picture is fitted to the slot's edges.
    EXPECT_TRUE(probe(*mContext, 30, 20, kRed, 3)) << "copy 0 shows its user file";
    EXPECT_TRUE(probe(*mContext, 90, 20, kBlue, 3)) << "copy 0's image layer is replaced";
    drawAt(kCopy1Frame);
    EXPECT_TRUE(probe(*mContext, 30, 20, kGreen, 3));
    EXPECT_TRUE(probe(*mContext, 90, 20, kYellow, 3)) << "copy 1 keeps its template image";

    // "d_key" reaches the key's layer in every copy.
    for (unsigned long i : {0ul, 1ul}) {
        // The "dk" layers stand at x 200, off the 120 wide picture, so their source is checked
        // instead of pixels. The third element has no main file and makes no copy, which leaves
        // copies 0 and 1.
        AVSource* shown = layerIn(i, "dk")->layerSource();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->mainFile(), user("green.png"));
    }
}

// Both kinds of bad file are tried, one that cannot be decoded and one that does not exist. A
// failed replacement must neither add a source to the context nor touch the layer.
TEST_F(DynamicReplaceJsonTest, FileThatDoesNotProbeLeavesNothing) {
    loadWith(R"([{"main_file": ")" + user("red.png") + R"(", "replaces": [{"type": 1, "file": ")" +
             user("broken.png") + R"("}, {"type": 1, "file": ")" + user("missing.png") + R"("}]}])");
    // The count is taken after loading and before the replacement, so a source created for a bad
    // file and then left behind would show as a difference.
    const size_t before = mContext->allSources().size();
    AVSource* original = layerIn(0, "dtext_title.1")->layerSource();
    mContext->handleConfigReplaceJson(painter());
    EXPECT_EQ(mContext->allSources().size(), before);
    EXPECT_EQ(layerIn(0, "dtext_title.1")->layerSource(), original);
    drawAt(kCopy0Frame);
    EXPECT_TRUE(probe(*mContext, 90, 20, kYellow, 3));
}

// A type 2 replacement without a file is drawn from its text attributes into an image, whose path
// comes from painter(), and that image then takes the place of the layer's picture.
TEST_F(DynamicReplaceJsonTest, TextImageDrawnIntoItsCopyOnly) {
    loadWith(R"([{"main_file": ")" + user("red.png") + R"(", "replaces": [
        {"type": 2, "attr": {"text": "X", "fill": "#0000FF"}}]}, {"main_file": ")" + user("green.png") + R"("}])");
    mContext->handleConfigReplaceJson(painter());
    // Blue text on a transparent image: blue pixels right of the slot in copy 0 only.
    auto bluePixels = [this]() {
        const std::vector<uint8_t> rgba = frame(*mContext);
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 60; x < 120; ++x) {
                // Four bytes per pixel in rows of 120: x 60 in row 0 starts at byte 240. The
                // columns start at 60 because the left half shows the user's file.
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * 120 + x) * 4];
                // Blue must lead red and green by more than 60, which lets in the softened edges
                // of the glyph and keeps out yellow, whose blue is the lowest channel.
                if (p[2] > p[0] + 60 && p[2] > p[1] + 60) ++n;
            }
        return n;
    };
    drawAt(kCopy0Frame);
    EXPECT_GT(bluePixels(), 20);
    // The point lies near the edge instead of at the centre, where the blue glyph itself could
    // cover a yellow image and make the check pass.
    EXPECT_FALSE(probe(*mContext, 90, 2, kYellow, 3)) << "the template image is gone in copy 0";
    drawAt(kCopy1Frame);
    EXPECT_EQ(bluePixels(), 0);
    EXPECT_TRUE(probe(*mContext, 90, 20, kYellow, 3));
}

// The media that copy i's slot shows.
AVSource* slotMedia(const DynamicConstructResult& r) {
    // Goes from the using layer to its source, to the composition behind that source, to the slot
    // and to the slot's replaceable layer. Each step may be null, and a break anywhere gives null
    // for the whole chain.
    AVSource* shown = r.layers[0] ? r.layers[0]->layerSource() : nullptr;
    RenderComp* comp = shown ? shown->sourceComp() : nullptr;
    DynamicSourceComp* slot = comp ? comp->dynamicSourceSlot() : nullptr;
    RenderAVLayer* replaceable = slot ? slot->getReplaceableLayer() : nullptr;
    return replaceable ? replaceable->layerSource() : nullptr;
}

// ReplaceSourceManager takes no JSON argument but reads what the config has stored. Besides
// returning the list, the reading itself sets loop and volume on the media in the slots, so it is
// not free of side effects.
TEST_F(DynamicReplaceJsonTest, FirstGenerationSlotList) {
    // The entries are 0 for "dk", 1 and 2 for red, 3 for "nope" and 4 to 6 for green. Red and
    // green make the two copies.
    const std::string json = R"([
      {"replaces": [{"d_key": "dk", "type": 2, "attr": {"text": "A", "type": 3}, "text": "own",
                     "fill": "#FF0000", "stroke": 5, "key_mode": 0, "font_file": "f.ttf"}]},
      {"main_file": ")" + user("red.png") + R"(", "loop": 2, "volume": 0.25,
       "replaces": [{"type": 1, "file": "f.png"}, {"d_key_prefix": "pic"}]},
      {"main_file": "", "replaces": [{"d_key": "nope"}]},
      {"main_file": ")" + user("green.png") + R"(", "replaces": [{"text": "a", "text": "b"}, {}, {}]}
    ])";
    loadWith(json);
    AVSource* media0 = slotMedia(record(0));
    AVSource* media1 = slotMedia(record(1));
    ASSERT_TRUE(media0 && media1);
    // The starting values differ from those in the JSON, "loop": 2 and "volume": 0.25, so a change
    // can only come from the reading below. The second file names neither and must keep its 0.75.
    media0->setLoop(true);
    media0->setVolume(1.0f);
    media1->setVolume(0.75f);

    ::testing::internal::CaptureStdout();
    const std::vector<ReplaceSourceManager::ReplaceableData> list =
        mContext->replaceSourceManager()->getReplacedLayers();
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.size(), 7u);

    const ReplaceSourceManager::ReplaceableData& byKey = list[0];
    EXPECT_TRUE(byKey.found);
    EXPECT_EQ(byKey.layers, (std::vector<RenderAVLayer*>{layerIn(0, "dk"), layerIn(1, "dk")}));
    EXPECT_EQ(byKey.comps, (std::vector<RenderComp*>(2, mContext.get())));
    // The replacement is written back whole, without spaces and in its original member order,
    // including members that have no field of their own checked here.
    EXPECT_EQ(byKey.json, R"({"d_key":"dk","type":2,"attr":{"text":"A","type":3},"text":"own",)"
                          R"("fill":"#FF0000","stroke":5,"key_mode":0,"font_file":"f.ttf"})");
    EXPECT_TRUE(byKey.mainFile.empty());
    EXPECT_TRUE(byKey.files.empty());
    EXPECT_EQ(byKey.assetData.dKey, "dk");
    EXPECT_EQ(byKey.assetData.type, 2) << "read from the object, not from \"attr\"";
    EXPECT_EQ(byKey.assetData.text, "own");
    EXPECT_EQ(byKey.assetData.fill, "#FF0000");
    // "stroke" is the number 5 in the JSON while the field is a string. The value is passed over,
    // not converted to "5".
    EXPECT_EQ(byKey.assetData.stroke, "");
    EXPECT_EQ(byKey.assetData.fontFile, "f.ttf");

    const struct {
        size_t entry;
        unsigned long copy;
        const char* key;
    } targets[] = {{1, 0, "dtext_title.1"}, {2, 0, "pic_title.2"}, {4, 1, "dtext_title.1"}, {5, 1, "dtext_title.2"}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.entry);
        ASSERT_TRUE(list[t.entry].found);
        EXPECT_EQ(list[t.entry].layers, (std::vector<RenderAVLayer*>{layerIn(t.copy, t.key)}));
        EXPECT_EQ(list[t.entry].comps, (std::vector<RenderComp*>{record(t.copy).segments[0]}));
        EXPECT_EQ(list[t.entry].mainFile, record(t.copy).assetInfo.path);
    }
    EXPECT_EQ(list[1].assetData.type, 1);
    EXPECT_EQ(list[1].assetData.file, "f.png");
    EXPECT_EQ(list[2].assetData.dKeyPrefix, "pic");
    // An absent "type" reads as 0.
    EXPECT_EQ(list[2].assetData.type, 0);
    EXPECT_EQ(list[2].json, R"({"d_key_prefix":"pic"})");
    EXPECT_EQ(list[4].assetData.text, "b") << "a later member overwrites";

    // Misses keep what identifies them: the JSON for a key, the main file for a segment.
    EXPECT_FALSE(list[3].found);
    EXPECT_EQ(list[3].json, R"({"d_key":"nope"})");
    EXPECT_EQ(list[3].assetData.dKey, "nope");
    EXPECT_FALSE(list[6].found);
    // The missed replacement was "{}", yet its JSON comes back empty: a miss by position is
    // identified by its main file alone.
    EXPECT_TRUE(list[6].layers.empty() && list[6].json.empty());
    EXPECT_EQ(list[6].mainFile, user("green.png"));
    EXPECT_NE(log.find("Can not find [d_key] or [d_key] is empty!"), std::string::npos) << log;
    EXPECT_NE(log.find("Can not find replaceable layer on " + user("green.png") + "!"), std::string::npos) << log;

    // Each placed file's loop and volume reach the media of its slot; a file without them leaves both.
    EXPECT_FALSE(media0->loop());
    EXPECT_FLOAT_EQ(media0->volume(), 0.25f);
    EXPECT_FLOAT_EQ(media1->volume(), 0.75f);
}

// Here a missing stored JSON is reported in the output, whereas ReplaceSourceManager2 returns its
// empty list in silence.
TEST_F(DynamicReplaceJsonTest, FirstGenerationWithoutStoredJson) {
    mConfig = load(mFolder, dynamicTemplate());
    ASSERT_TRUE(mConfig);
    mConfig->setReplaceableFilePaths({user("red.png")}, false);
    mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(mContext->replaceSourceManager()->getReplacedLayers().empty());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Replace config is empty!"), std::string::npos) << log;
}

// Every file of the list and every caption is accounted for: a missing file
// and one that is text are named with their slot, a caption that reaches no
// layer (or no text) and an element a dynamic template reads nothing of are
// named with their indices; each counts once.
TEST_F(DynamicReplaceJsonTest, EveryFileAndCaptionIsAccountedFor) {
    // Elements 0 to 3 make copies 0 to 3, and the last one has no file. Of green's captions, "x"
    // goes to "dtext_title.1", which shows an image, "y" to the text layer "dtext_title.2", and
    // "z" looks for ".3", which does not exist.
    loadWith(R"([{"main_file": ")" + user("red.png") + R"("}, {"main_file": ")" + user("missing.png") +
             R"("}, {"main_file": ")" + user("broken.png") + R"("}, {"main_file": ")" + user("green.png") +
             R"(", "replaces": [{"type": 3, "text": "x"}, {"type": 3, "text": "y"}, {"type": 3, "text": "z"}]},
             {"power_text": {"text": "lost"}}])");
    const std::string log = captureLog([&] {
        // Applying the JSON reports the elements and captions, and checkDynamicFiles() then adds
        // the two bad files. The expected list relies on this order of calls.
        mContext->handleConfigReplaceJson(painter());
        mContext->checkDynamicFiles();
    });
    // One element, two captions and two files make the 5 failures. The order is that of reporting,
    // not of the JSON: the unplaced caption comes before the one whose layer shows no text.
    const std::vector<std::string> expected = {
        "element 4: a dynamic template's element takes a file by \"main_file\"",
        "element 3, \"replaces\" entry 2: Can't find replaceable layer on " + user("green.png") + "!",
        "element 3, \"replaces\" entry 0: its layer 'dtext_title.1' shows no text, which a power text needs",
        "slot 'slot': " + user("missing.png"),
        "slot 'slot': " + user("broken.png"),
    };
    const std::vector<std::string>& named = mContext->failedReplacementFiles();
    ASSERT_EQ(mContext->failedReplacements(), 5) << log;
    ASSERT_EQ(named.size(), expected.size());
    // rfind() from position 0 returns 0 only if the text starts with the expected string, so a
    // message may carry more detail after it.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(named[i].rfind(expected[i], 0), 0u) << named[i];
    EXPECT_NE(log.find("Replacement file of slot 'slot' cannot be used (missing): " + user("missing.png")),
              std::string::npos) << log;
    EXPECT_NE(log.find("Replacement file of slot 'slot' cannot be used (not decodable): " + user("broken.png")),
              std::string::npos) << log;
    // The caption that reaches its text layer is applied.
    EXPECT_EQ(layerIn(3, "dtext_title.2")->layerSource()->getUserTextData()->getContent(), "y");
}

TEST_F(DynamicReplaceJsonTest, PowerTextOfOneCopy) {
    // The empty first replacement uses up position ".1", so that the caption reaches
    // "dtext_title.2", the text layer.
    loadWith(R"([{"main_file": ")" + user("red.png") + R"(", "replaces": [{},
        {"type": 3, "text": "own", "attr": {"text": "NEW", "fill": "#00FF00"}}]},
        {"main_file": ")" + user("green.png") + R"("}])");
    AVSource* text0 = layerIn(0, "dtext_title.2")->layerSource();
    AVSource* text1 = layerIn(1, "dtext_title.2")->layerSource();
    // The copies must already have separate text sources, otherwise the checks on text1 would look
    // at the object that was just changed.
    ASSERT_TRUE(text0 && text1 && text0 != text1);
    mContext->handleConfigReplaceJson(painter());
    EXPECT_EQ(text0->getUserTextData()->getContent(), "NEW");
    EXPECT_EQ(text0->getUserTextData()->getFillColor(), Color(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_FALSE(text1->getUserTextData()->contentChanged());
    EXPECT_FALSE(text1->getUserTextData()->fillColorChanged());
}

// Two slots side by side, each with its caption layer over it; both caption
// layers show the one power text "pt".
std::string twoCaptionTemplate() {
    // The two caption keys come from their using layers: "dimg_left" leads to "dtext_left.1" and
    // "dimg_right" to "dtext_right.1". The captions start at the same x as their slots, 0 and 60.
    const std::string layers = layerJson("l0", "dimg_left", "a_left", 0) + "," +
                               layerJson("l1", "dimg_right", "a_right", 60) + "," +
                               layerJson("c0", "dtext_left.1", "pt", 0) + "," + layerJson("c1", "dtext_right.1", "pt", 60);
    auto slot = [](const std::string& name) {
        return R"({"name": ")" + name + R"(", "size": [60, 40], "duration": 20, "fps": 25, "layers": [
        {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph",
         "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [0, 0]}}]})";
    };
    // With two slots in one segment, two user files fill a single copy: the first goes left, the
    // second right, and both are seen during frames 0 to 19.
    return R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [120, 40],
      "sources": [)" + slot("left") + "," + slot("right") + R"(],
      "segments": [{"name": "A", "size": [120, 40], "duration": 20, "fps": 25, "layers": [)" +
           layers + R"(]}],
      "offsets": {},
      "assets": [
        {"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]},
        {"key": "a_left", "type": 3, "name": "left"},
        {"key": "a_right", "type": 3, "name": "right"},
        {"key": "pt", "type": 6, "name": "pt", "text_anim": "pt.json"}]})";
}

TEST_F(DynamicReplaceJsonTest, CaptionOfOneLayerOfASharedTextAsset) {
    // A caption for the right photo only.
    loadWith(R"([{"main_file": ")" + user("red.png") + R"("},
        {"main_file": ")" + user("green.png") + R"(", "replaces": [
        {"type": 3, "text": "own", "attr": {"text": "CAP", "fill": "#FFFF00"}}]}])",
             twoCaptionTemplate());
    RenderAVLayer* left = layerIn(0, "dtext_left.1");
    RenderAVLayer* right = layerIn(1, "dtext_right.1");
    ASSERT_TRUE(left && right);
    // This is the condition the test is about. Writing the caption into the shared source would
    // change the left layer as well.
    ASSERT_EQ(left->layerSource(), right->layerSource()) << "the template's two caption layers share one source";
    mContext->handleConfigReplaceJson(painter());
    // The captioned layer has to get a source of its own, while the left one keeps text that
    // counts as unchanged.
    ASSERT_NE(left->layerSource(), right->layerSource());
    EXPECT_FALSE(left->layerSource()->getUserTextData()->contentChanged());
    EXPECT_EQ(right->layerSource()->getUserTextData()->getContent(), "CAP");
    EXPECT_EQ(mContext->failedReplacements(), 0);

    drawAt(kCopy0Frame);
    const std::vector<uint8_t> pixels = frame(*mContext);
    const int w = mContext->width(true);
    int yellow[2] = {0, 0};  // left half, right half
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Yellow needs high red and green with low blue. The red and green photos each lack one of
        // the first two, and the white default text "PT" has too much blue.
        const bool isYellow = pixels[i] > 200 && pixels[i + 1] > 200 && pixels[i + 2] < 60;
        // i / 4 is the pixel number and its remainder by the width the column: at width 120, byte
        // 240 is pixel 60, column 60, which counts as the right half.
        if (isYellow) ++yellow[static_cast<int>((i / 4) % static_cast<size_t>(w)) < w / 2 ? 0 : 1];
    }
    EXPECT_EQ(yellow[0], 0) << "no caption under the left photo";
    EXPECT_GT(yellow[1], 20) << "the caption under the right photo";
}

}  // namespace
}  // namespace qvtest
