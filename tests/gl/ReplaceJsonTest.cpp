// The caller's replaceable JSON and advance JSON on a loaded template: media
// into slots with the adapt types, element-to-asset mapping, precise
// replacements by key, placement under a transformed parent, text images
// drawn by the text engine and power-text settings, read back as pixels.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "FontFixtures.h"
#include "GifFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "ScriptFixture.h"
#include "TextFixtures.h"
#include "foundation/FileManager.h"
#include "foundation/Unique.h"
#include "gl/GLTexture.h"
#include "project/AssetConfig.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "renderer/ReplaceSourceManager2.h"
#include "tasks/RenderTask.h"
#include "text/TextDataCommon.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// 320x240 over grey: a replaceable 160x120 image "img1" (anchor (80, 60) at
// (160, 120)), a non-replaceable solid asset, a text-image asset "timg"
// (100x40 at (200, 190)), a power text "ptext" (box at (5, 6) of 60x30, layer
// at (10, 190)) and "img2" under a null scaled x2 and rotated 30 degrees.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [320, 240], "duration": 10, "fps": 25, "bg": "#808080",
    "layers": [
      {"uuid": "img1", "ui_key": "img1", "type": 1, "source": "img1", "range": [0, 0, 10],
       "transform": {"a": [80, 60], "p": [160, 120]}},
      {"uuid": "timg", "ui_key": "timg", "type": 1, "source": "timg", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [200, 190]}},
      {"uuid": "ptext", "ui_key": "ptext", "type": 1, "source": "ptext", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [10, 190]}},
      {"uuid": "null1", "type": 1024, "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [0, 200], "s": [2, 2], "r": 30}},
      {"uuid": "img2", "ui_key": "img2", "type": 1, "source": "img2", "parent": "null1",
       "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}
    ]}],
  "assets": [
    {"key": "img1", "type": 1, "name": "slot.png", "size": [160, 120], "ui": {"type": 1},
     "ui_key": "img1"},
    {"key": "bg", "type": 4, "name": "#000000", "size": [10, 10]},
    {"key": "timg", "type": 1, "name": "textslot.png", "size": [100, 40], "ui_key": "timg",
     "ui": {"type": 2, "editSize": [100, 40], "default": "XX", "size": 30, "fill": "#0000FF"}},
    {"key": "ptext", "type": 6, "name": "ptext", "text_anim": "ptext.json", "ui": {},
     "ui_key": "ptext"},
    {"key": "img2", "type": 1, "name": "sq.png", "size": [40, 40]}
  ]})";

const char kPowerText[] = R"({"text_property": {"default": "PT", "size": 20, "fill": "#FFFFFF",
  "font_file": "DejaVuSans.ttf", "box_text": true, "editSize": [5, 6, 60, 30]}})";

class ReplaceJsonTest : public SceneTest {
public:
    // Writes the template, its pictures and the user's files ("user/u.png": 400x100,
    // left half red, right half blue; "user/red50.png").
    static bool writeFixture(TemplateFolder& folder) {
        return folder.writeConfig(kTemplate) &&
               folder.writeFile("assets/slot.png", solidPng(160, 120, kMagenta)) &&
               folder.writeFile("assets/textslot.png", solidPng(100, 40, kYellow)) &&
               folder.writeFile("assets/sq.png", solidPng(40, 40, {0, 0, 0, 255})) &&
               folder.writeFile("datas/ptext.json", kPowerText) &&
               folder.writeFile("user/u.png", pngBytes(400, 100, [](int x, int) {
                   return x < 200 ? kRed : kBlue;
               })) &&
               folder.writeFile("user/red50.png", solidPng(50, 50, kRed));
    }

protected:
    void SetUp() override {
        SceneTest::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(dejaVuSans());
        ASSERT_TRUE(writeFixture(mFolder));
        mConfig.reset(new Config(mFolder.path()));
        ASSERT_TRUE(mConfig && mConfig->mValid);
        mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
        ASSERT_TRUE(mContext->isLoaded());
        // Source keys carry the project's prefix.
        mSlotKey = layer("img1")->sourceID();
        mTextSlotKey = layer("timg")->sourceID();
    }
    void TearDown() override {
        mContext.reset();
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }

    std::string user(const std::string& name) const { return mFolder.file("user/" + name); }

    // The core painter's answer: a fresh PNG path in the image folder, drawn here.
    ReplaceSourceManager2::AssetCallback painter() {
        const std::string dir = mImages.path() + "/";
        return [dir](const rapidjson::Value&) {
            return std::make_pair(dir + Unique::GenerateID() + "-temp.png", false);
        };
    }

    // Applies a replaceable JSON as the render manager does; withConfig false: without a project.
    void apply(const std::string& json, bool withConfig = true) {
        std::vector<std::string> keys;
        for (const auto& entry : mContext->allSources()) keys.push_back(entry.first);
        if (withConfig)
            ReplaceSourceManager2::replace(mContext.get(), keys, json, mConfig.get(), painter());
        else
            ReplaceSourceManager2::replace(mContext.get(), keys, json, painter());
    }

    void advance(const std::string& json) { mContext->replaceSourceManager()->replace_s(json); }

    RenderAVLayer* layer(const std::string& uiKey) {
        std::vector<RenderLayer*> found;
        mContext->digLayersByUIKey(uiKey, found);
        return found.empty() ? nullptr : dynamic_cast<RenderAVLayer*>(found[0]);
    }

    // Frame 0, drawn.
    void draw() { drawFrame(*mContext); }

    // The composition pixels of the finished frame that `match` accepts.
    std::vector<std::pair<int, int>> pixelsWhere(const std::function<bool(const uint8_t*)>& match) {
        const std::vector<uint8_t> rgba = frame(*mContext);
        const int w = mContext->width(true), h = mContext->height(true);
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (match(&rgba[(static_cast<size_t>(y) * w + x) * 4])) out.emplace_back(x, y);
        return out;
    }
    // Pixels whose colour is mostly the given channel (anti-aliased text included).
    std::vector<std::pair<int, int>> pixelsOfChannel(int channel) {
        return pixelsWhere([channel](const uint8_t* p) {
            for (int c = 0; c < 3; ++c)
                if (c != channel && p[c] + 60 > p[channel]) return false;
            return true;
        });
    }

    std::vector<std::string> imagesWritten() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(mImages.path().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    TemplateFolder mFolder{"replace_json"};
    TempFolder mImages{"replace_images"};
    std::unique_ptr<Config> mConfig;
    std::unique_ptr<Context> mContext;
    std::string mSlotKey;
    std::string mTextSlotKey;
};

struct Probe {
    int x, y;
    Rgba colour;
};

// A media element into img1 (the first asset with a "ui" object) for each adapt type.
TEST_F(ReplaceJsonTest, MediaElementFillsTheSlotByAdaptType) {
    const struct {
        const char* attr;
        std::vector<Probe> probes;
    } cases[] = {
        // Without "attr" as with adapt type 0: the picture at its own size.
        {"", {{100, 100, kRed}, {300, 100, kBlue}, {100, 170, kGrey}}},
        {R"({"adapt_type": 0})", {{100, 100, kRed}, {300, 100, kBlue}, {100, 170, kGrey}}},
        {R"({"adapt_type": 1})", {{100, 100, kRed}, {220, 100, kBlue}, {40, 40, kGrey}}},
        {R"({"adapt_type": 2})", {{100, 120, kRed}, {220, 120, kBlue}, {120, 80, kGrey}}},
        {R"({"adapt_type": 3})", {{82, 62, kRed}, {238, 178, kBlue}}},
        {R"({"adapt_type": 4, "transform": [2, 0, 100, 0, 2, 50]})", {{200, 150, kRed}, {120, 90, kGrey}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        TearDown();
        SetUp();
        const std::string attr = *c.attr ? std::string(R"(, "attr": )") + c.attr : std::string();
        apply(R"([{"main_file": ")" + user("u.png") + "\"" + attr + "}]");
        draw();
        for (const Probe& p : c.probes) EXPECT_TRUE(probe(*mContext, p.x, p.y, p.colour, 3));
    }
}

// A slot size past the picture limits cannot be drawn: the replacement is
// counted as failed, naming the element, the slot and the size, and the
// slot keeps the template's picture (never black with success).
TEST_F(ReplaceJsonTest, SlotSizePastThePictureLimitsIsACountedFailure) {
    for (const char* side : {"9000", "16385", "100000"}) {
        SCOPED_TRACE(side);
        TearDown();
        SetUp();
        const std::string log = captureLog([&] {
            apply(R"([{"main_file": ")" + user("u.png") + R"(", "attr": {"adapt_type": 3, "size": [)" + side + ", " +
                  side + "]}}]");
        });
        ASSERT_EQ(mContext->failedReplacements(), 1) << log;
        const std::string& named = mContext->failedReplacementFiles()[0];
        const std::string size = std::string(side) + " x " + side;
        EXPECT_EQ(named, "element 0 (slot '" + mSlotKey + "'): slot size " + size + " past the picture limits");
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find("its slot size " + size + " is larger than"), std::string::npos) << log;
        EXPECT_EQ(layer("img1")->sourceID(), mSlotKey);
        draw();
        const auto magenta = pixelsWhere([](const uint8_t* p) { return p[0] > 200 && p[1] < 50 && p[2] > 200; });
        EXPECT_FALSE(magenta.empty()) << "the template's slot picture";
    }
}

// VP8 and VP9 WebM with alpha in the slot: the background shows through
// their transparent bottom-left quarter.
TEST_F(ReplaceJsonTest, WebmWithAlphaShowsTheBackgroundThroughIt) {
    const std::string graph =
        "color=c=0x0000FF:s=160x120:r=25:d=0.4,format=rgba,"
        "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W/2)*gte(Y,H/2),0,255)'";
    for (const char* codec : {"libvpx", "libvpx-vp9"}) {
        SCOPED_TRACE(codec);
        TearDown();
        SetUp();
        const std::string path = user(std::string(codec) + ".webm");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", graph, "-c:v", codec, "-pix_fmt", "yuva420p",
                               "-auto-alt-ref", "0", "-b:v", "2M", path}))
            << lastProgramErrors();
        apply(R"([{"main_file": ")" + path + R"(", "attr": {"adapt_type": 3}}])");
        draw();
        EXPECT_TRUE(probe(*mContext, 120, 150, kGrey, 8));  // transparent quarter
        EXPECT_TRUE(probe(*mContext, 200, 90, kBlue, 8));
    }
}

TEST_F(ReplaceJsonTest, MediaElementLoopAndVolume) {
    const std::string file = user("u.png");
    // Without "attr" the element's own loop and volume apply.
    mContext->settings().setLoopAsset(false);
    apply(R"([{"main_file": ")" + file + R"(", "loop": 1, "volume": 0.5}])");
    AVSource* shown = layer("img1")->layerSource();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->mainFile(), file);
    EXPECT_TRUE(shown->loop());
    EXPECT_FLOAT_EQ(shown->volume(), 0.5f);
    EXPECT_EQ(shown->key(), mSlotKey);

    // An "attr" object replaces them all: its loop 0 leaves the source's own setting.
    TearDown();
    SetUp();
    mContext->settings().setLoopAsset(false);
    apply(R"([{"main_file": ")" + file +
          R"(", "loop": 1, "volume": 0.5, "attr": {"size": [100, 100], "adapt_type": 1}}])");
    AVSource* wrapped = layer("img1")->layerSource();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->sourceType(), kRenderComp);
    EXPECT_EQ(wrapped->width(false), 100);
    auto* inner = dynamic_cast<RenderAVLayer*>(wrapped->sourceComp()->layers().at(0));
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->layerSource()->loop());
    EXPECT_FLOAT_EQ(inner->layerSource()->volume(), 1.0f);
    // The composition source took over the slot's key and asset JSON.
    EXPECT_EQ(wrapped->key(), mSlotKey);
    EXPECT_NE(wrapped->getConfigJson().find("\"ui_key\":\"img1\""), std::string::npos);
}

// Element i goes to the i-th asset with a "ui" object (img1, timg, ptext),
// counting elements that are not objects.
TEST_F(ReplaceJsonTest, ElementTypesAndIndexes) {
    const std::string file = user("u.png");
    const struct {
        std::string json;
        const char* changed;  // the layer whose picture changes, "" for none
        const char* text;     // the power text's new content, "" for none
    } cases[] = {
        // A floating-point type is no integer: the element is a media element.
        {R"([{"type": 2.0, "main_file": ")" + file + R"("}])", "img1", ""},
        {R"([7, {"main_file": ")" + file + R"("}])", "timg", ""},
        // "power_text" makes a power-text element, which needs a text asset.
        {R"([{"type": 2, "power_text": {"text": "X"}}])", "", ""},
        {R"([{}, 7, {"type": 2, "power_text": {"text": "X"}}])", "", "X"},
        {R"([{"type": 3, "main_file": ")" + file + R"("}])", "", ""},
        // A five-number transform is ignored: the identity puts the picture at the slot's corner.
        {R"([{"main_file": ")" + file +
             R"(", "attr": {"adapt_type": 4, "transform": [2, 0, 100, 0, 2]}}])",
         "img1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        const std::string before1 = layer("img1")->layerSource()->mainFile();
        const std::string before2 = layer("timg")->layerSource()->mainFile();
        apply(c.json);
        EXPECT_EQ(layer("img1")->layerSource()->mainFile() != before1, std::string(c.changed) == "img1");
        EXPECT_EQ(layer("timg")->layerSource()->mainFile() != before2, std::string(c.changed) == "timg");
        EXPECT_EQ(layer("ptext")->layerSource()->getUserTextData()->getContent(), c.text);
    }
    draw();
    EXPECT_TRUE(probe(*mContext, 85, 65, kRed, 3));
    EXPECT_TRUE(probe(*mContext, 200, 100, kRed, 3));
    EXPECT_TRUE(probe(*mContext, 100, 170, kGrey, 3));
}

TEST_F(ReplaceJsonTest, PreciseMediaPlacesTheLayerUnderItsParent) {
    const std::string red = user("red50.png");
    apply(R"([{"replaces": [{"type": 1, "d_key": "img2", "key_mode": 0, "file": ")" + red +
          R"(", "attr": {"position": [10, 20]}}]}])");
    RenderAVLayer* img2 = layer("img2");
    ASSERT_EQ(img2->layerSource()->mainFile(), red);
    const Vec3 scale = img2->getScale(0);
    const Vec3 rotation = img2->getRotation(0);
    EXPECT_NEAR(scale.x, 0.5f, 1e-4);
    EXPECT_NEAR(scale.y, 0.5f, 1e-4);
    EXPECT_NEAR(rotation.z, -30.0f, 1e-3);
    EXPECT_EQ(img2->transformManager().transforms().size(), 1u);
    draw();
    // The 50x50 red square starts at (10, 20), axis-aligned.
    for (const Probe& p : std::vector<Probe>{{11, 21, kRed}, {58, 68, kRed}, {58, 21, kRed},
                                              {8, 18, kGrey}, {62, 72, kGrey}, {11, 72, kGrey}})
        EXPECT_TRUE(probe(*mContext, p.x, p.y, p.colour, 3)) << p.x << "," << p.y;
}

TEST_F(ReplaceJsonTest, PreciseMisses) {
    const std::string red = user("red50.png");
    const struct {
        std::string json;
        const char* log;  // "" for no warning to look for
    } cases[] = {
        {R"([{"replaces": [{"type": 1, "d_key": "nokey", "key_mode": 0, "file": ")" + red + R"("}]}])",
         "Can't find replaceable layer with key 'nokey'!"},
        {R"([{"replaces": [{"type": 1, "d_key": "", "key_mode": 1, "file": ")" + red + R"("}]}])",
         "Can't find source with key ''!"},
        {R"([{"replaces": [{"type": 1, "d_key": "img1", "file": "/no/such.png"}]}])",
         "file:/no/such.png is not exist!"},
        {R"({"main_file": ")" + red + R"("})", "replace json parse error!"},
        {R"([{"replaces": [{"type": 3, "d_key": "nokey", "attr": {"text": "A"}}]}])",
         "Can't find source with key 'nokey'!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        const size_t sources = mContext->allSources().size();
        const std::string log = captureLog([&] { apply(c.json); });
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(mContext->allSources().size(), sources);
        EXPECT_EQ(layer("img1")->layerSource()->key(), mSlotKey);
        EXPECT_NE(layer("img1")->layerSource()->mainFile().find("slot.png"), std::string::npos);
    }
}

// Precise entries run after every element, also without a project.
// A caller's file that cannot be used is named with its slot and counted,
// through the element, the precise entry and the advance JSON (which leaves
// the slot as it was) alike.
TEST_F(ReplaceJsonTest, UnusableReplacementFilesAreNamedAndCounted) {
    ASSERT_TRUE(mFolder.writeFile("user/bad.png", "not a picture"));
    const std::string missing = user("missing.png");
    const std::string folder = mFolder.file("user");
    const std::string bad = user("bad.png");
    const struct {
        std::string json;
        std::string log;
        bool advance = false;
    } cases[] = {
        {R"([{"main_file": ")" + missing + R"("}])", "slot 'img1' cannot be used (missing): " + missing},
        {R"([{"main_file": ")" + folder + R"("}])",
         "slot 'img1' cannot be used (not a regular file): " + folder},
        {R"([{"main_file": ")" + bad + R"("}])", "slot 'img1' cannot be used (not decodable): " + bad},
        // The kernel's files call themselves regular (/proc/kcore: its memory).
        {R"([{"main_file": "/proc/self/status"}])",
         "slot 'img1' cannot be used (a file of the kernel's /proc, not a user's file): /proc/self/status"},
        {R"([{"replaces": [{"type": 1, "d_key": "img1", "file": ")" + missing + R"("}]}])",
         "slot 'img1' cannot be used (missing): " + missing},
        {R"([{"replaces": [{"type": 1, "d_key": "img2", "key_mode": 0, "file": ")" + bad + R"("}]}])",
         "slot 'img2' cannot be used (not decodable): " + bad},
        {R"([{"source_type": 1, "ui_key": "img1", "main_file": ")" + missing + R"("}])",
         "slot 'img1' cannot be used (missing): " + missing, true},
        {R"([{"source_type": 0, "ui_key": "img1", "main_file": ")" + bad + R"("}])",
         "slot 'img1' cannot be used (not decodable): " + bad, true},
        {R"([{"source_type": 1, "ui_key": "img1", "ui_key_mode": 1, "main_file": ")" + bad + R"("}])",
         "slot 'img1' cannot be used (not decodable): " + bad, true},
        {R"([{"source_type": 1, "ui_key": "img1", "main_file": ")" + folder + R"("}])",
         "slot 'img1' cannot be used (not a regular file): " + folder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        EXPECT_EQ(mContext->failedReplacements(), 0);
        const std::string log = captureLog([&] { c.advance ? advance(c.json) : apply(c.json); });
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(mContext->failedReplacements(), 1);
        if (!c.advance) continue;
        EXPECT_EQ(countOf(log, "Replacement file of slot"), 1) << log;
        EXPECT_EQ(layer("img1")->layerSource()->key(), mSlotKey);
    }
    // A usable file counts nothing.
    TearDown();
    SetUp();
    apply(R"([{"main_file": ")" + user("u.png") + R"("}])");
    EXPECT_EQ(mContext->failedReplacements(), 0);
    TearDown();
    SetUp();
    advance(R"([{"source_type": 1, "ui_key": "img1", "main_file": ")" + user("u.png") + R"("}])");
    EXPECT_EQ(mContext->failedReplacements(), 0);
    EXPECT_NE(layer("img1")->layerSource()->key(), mSlotKey);
}

// A caller's picture past the picture memory budget is refused from its
// header: one line names the size and the budget, and the slot counts it;
// nothing says the file could not be opened.
TEST_F(ReplaceJsonTest, PictureRefusedByTheBudgetIsNamedOnceWithItsCause) {
    struct Budget {
        Budget() { setPictureMemoryBudget(400LL * 100 * 4 - 1); }
        ~Budget() { setPictureMemoryBudget(0); }
    } budget;
    const std::string log = captureLog([&] { apply(R"([{"main_file": ")" + user("u.png") + R"("}])"); });
    const std::string refused = "image(" + user("u.png") + ") of 400 x 100 refused: larger than 16384 x 16384 or "
                                "the picture memory budget of 159999 bytes";
    EXPECT_NE(lineWith(log, refused).find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, user("u.png")), 2) << "the refusal and the slot's line\n" << log;
    EXPECT_EQ(log.find("Could not open file"), std::string::npos) << log;
    EXPECT_EQ(mContext->failedReplacements(), 1);
}

// A caller's font file that cannot be loaded is counted with its slot, through
// the element and the precise entry alike, for a text drawn into a picture as
// for a text layer; a font that loads counts nothing.
TEST_F(ReplaceJsonTest, CallersFontsThatCannotBeLoadedAreCounted) {
    ASSERT_TRUE(mFolder.writeFile("user/bad.ttf", "not a font"));
    const std::string bad = user("bad.ttf");
    const struct {
        std::string json;
        int counted;
    } cases[] = {
        {R"([{}, {}, {"type": 3, "power_text": {"text": "A", "font_file": ")" + bad + R"("}}])", 1},
        {R"([{"replaces": [{"type": 3, "d_key": "ptext", "attr": {"text": "A", "font_file": ")" + bad + R"("}}]}])",
         1},
        {R"([{}, {"type": 2, "attr": {"text": "A", "font_file": ")" + bad + R"("}}])", 1},
        {R"([{"replaces": [{"type": 2, "d_key": "timg", "attr": {"text": "A", "font_file": ")" + bad + R"("}}]}])",
         1},
        {R"([{}, {}, {"type": 3, "power_text": {"text": "A", "font_file": ")" + dejaVuSans() + R"("}}])", 0},
        {R"([{}, {"type": 2, "attr": {"text": "A", "font_file": ")" + dejaVuSans() + R"("}}])", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        const std::string log = captureLog([&] { apply(c.json); });
        ASSERT_EQ(mContext->failedReplacements(), c.counted) << log;
        if (c.counted == 0) continue;
        const std::string& named = mContext->failedReplacementFiles()[0];
        EXPECT_EQ(named.rfind("font of the text of ", 0), 0u) << named;
        EXPECT_NE(named.find(bad), std::string::npos) << named;
    }
}

// A caller's element or "replaces" entry that reaches no slot is named with
// its index and why, and counted; what fills no slot by intent is not.
TEST_F(ReplaceJsonTest, SlotMistakesAreNamedAndCounted) {
    const std::string red = user("red50.png");
    const struct {
        std::string json;
        std::string log;  // "" when nothing is counted
    } cases[] = {
        {R"([{"replaces": [{"type": 1, "d_key": "phto", "file": ")" + red + R"("}]}])",
         "element 0, \"replaces\" entry 0 reaches no slot: Can't find source with key 'phto'!"},
        {R"([{"type": 3, "power_text": {"text": "A"}}])",
         "element 0 reaches no slot: placeholder 0 ('img1') takes a picture or video, not a text"},
        {R"([{"type": 2, "attr": {"text": "A"}}])", "element 0 reaches no slot: asset type not match"},
        {R"([{"main_flie": ")" + red + R"("}])", "element 0 reaches no slot: it has no \"main_file\""},
        {R"([{}, {}, {"main_file": ")" + red + R"("}])",
         "element 2 reaches no slot: placeholder 2 ('ptext') takes a text, not a picture or video"},
        {R"([{}, {}, {}, {"main_file": ")" + red + R"("}])",
         "element 3 reaches no slot: its index 3 is beyond the template's 3 placeholders"},
        {R"([{}, {"replaces": [{"d_key": "img1", "file": ")" + red + R"("}]}])",
         "element 1, \"replaces\" entry 0 reaches no slot: its \"type\" is missing or not 1, 2 or 3"},
        {R"([{"replaces": [{"type": 3, "d_key": "img1", "attr": {"text": "A"}}]}])",
         "the placeholder 'img1' takes a picture or video, not a text"},
        {R"([{"type": 7, "main_file": ")" + red + R"("}])", "element 0 reaches no slot: its \"type\" 7"},
        {R"([5])", "element 0 reaches no slot: it is the number 5, not an object"},
        {R"([{}, {"replaces": [{"type": 1, "d_key": "img1", "file": ")" + red + R"("}]}])", ""},
        {R"([{"type": 1}, {"main_file": ")" + red + R"("}])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TearDown();
        SetUp();
        const std::string log = captureLog([&] { apply(c.json); });
        if (c.log.empty()) {
            EXPECT_EQ(log.find("reaches no slot"), std::string::npos) << log;
            EXPECT_EQ(mContext->failedReplacements(), 0);
            continue;
        }
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        ASSERT_EQ(mContext->failedReplacements(), 1);
        EXPECT_EQ(mContext->failedReplacementFiles()[0].rfind("element ", 0), 0u)
            << mContext->failedReplacementFiles()[0];
    }
}

// With the template's "assets" folder a link leading out of the template, the
// placeholder's file is refused: a caller's replacement for it names that,
// not an index beyond the placeholders.
TEST_F(ReplaceJsonTest, APlaceholderWhoseFileWasRefusedIsNamedForIt) {
    TemplateFolder linked("linked"), outside("outside");
    ASSERT_TRUE(writeFixture(outside));
    ASSERT_TRUE(linked.writeConfig(kTemplate));
    ASSERT_TRUE(linked.writeFile("datas/ptext.json", kPowerText));
    ASSERT_EQ(symlink(outside.file("assets").c_str(), linked.file("assets").c_str()), 0);
    Config config(linked.path());
    ASSERT_TRUE(config.mValid);
    mContext.reset(new Context(&config, nullptr, true, 0, -1));
    std::vector<std::string> keys;
    for (const auto& entry : mContext->allSources()) keys.push_back(entry.first);
    const std::string json = R"([{"main_file": ")" + user("red50.png") + R"("}])";
    const std::string log =
        captureLog([&] { ReplaceSourceManager2::replace(mContext.get(), keys, json, &config, painter()); });
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("element 0 reaches no slot: placeholder 0 ('img1') has no source: the template's file "
                       "'slot.png' was refused or does not load"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("beyond"), std::string::npos) << log;
    EXPECT_EQ(mContext->failedReplacements(), 1);
    mContext.reset();
}

// Stills are checked by decoding them, with the source cache off and on:
// 16-bit samples are shown at 8 bits, a PNG cut short is counted, a JPEG cut
// short, a BMP holding fewer pixels than it claims and an animated WebP are
// shown with one warning naming slot and file; a GIF whose screen is beyond
// the picture limits and a video none of whose pictures decodes are counted.
TEST_F(ReplaceJsonTest, StillsAreCheckedByDecodingThem) {
    // 160x80, four columns of grey levels; grey+alpha: the bottom half transparent.
    const int levels[4] = {40, 100, 160, 220};
    std::vector<int> grey, greyAlpha;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 160; ++x) {
            grey.push_back(levels[x / 40] * 257);
            greyAlpha.insert(greyAlpha.end(), {levels[x / 40] * 257, y < 40 ? 65535 : 0});
        }
    const std::string grey16 = user("grey16.png");
    const std::string greyAlpha16 = user("greyalpha16.png");
    ASSERT_TRUE(imageFromRaw(grey16, samples16(grey), "gray16be", 160, 80)) << lastProgramErrors();
    ASSERT_TRUE(imageFromRaw(greyAlpha16, samples16(greyAlpha), "ya16be", 160, 80))
        << lastProgramErrors();
    const std::string jpeg = user("full.jpg");
    const std::string webp = user("anim.webp");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x80", "-frames:v", "1", jpeg}))
        << lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x80:r=4:d=1", "-c:v", "libwebp",
                           "-loop", "0", webp}))
        << lastProgramErrors();
    const std::string cutPng = user("cut.png");
    const std::string cutJpeg = user("cut.jpg");
    const std::string pngBytes = readBinaryFile(grey16);
    const std::string jpegBytes = readBinaryFile(jpeg);
    ASSERT_TRUE(mFolder.writeFile("user/cut.png", pngBytes.substr(0, pngBytes.size() * 3 / 4)));
    ASSERT_TRUE(mFolder.writeFile("user/cut.jpg", jpegBytes.substr(0, jpegBytes.size() / 2)));
    // A GIF claiming a 65535 x 65535 screen, refused before its canvas is made.
    const std::string hugeGif = user("huge.gif");
    ASSERT_TRUE(writeGifClaiming(hugeGif, 65535, 65535, {{1, 1}}));
    // A BMP of its 54-byte header only, claiming 160 x 80 pixels.
    const std::string bmp = user("full.bmp");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x80", "-frames:v", "1", bmp}));
    const std::string headerBmp = user("header.bmp");
    ASSERT_TRUE(mFolder.writeFile("user/header.bmp", readBinaryFile(bmp).substr(0, 54)));
    // A video that opens and states its stream, none of whose pictures decodes.
    const std::string video = user("video.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x80:r=10:d=1", "-c:v", "libx264", video}));
    const std::string garbled = user("garbled.mp4");
    ASSERT_TRUE(mFolder.writeFile("user/garbled.mp4", withGarbledMediaData(readBinaryFile(video))));

    // The picture fills the slot's width: columns of 40 pixels from x = 80, rows 80 to 160.
    const std::vector<Probe> levelProbes = {{100, 100, {40, 40, 40, 255}},
                                            {140, 100, {100, 100, 100, 255}},
                                            {180, 100, {160, 160, 160, 255}},
                                            {220, 140, {220, 220, 220, 255}}};
    const std::vector<Probe> halfProbes = {{100, 100, {40, 40, 40, 255}},
                                           {220, 100, {220, 220, 220, 255}},
                                           {100, 140, kGrey},
                                           {220, 140, kGrey}};
    const struct {
        std::string file;
        int failed;
        const char* level;  // of the one line about the file, "" for none
        std::string line;
        std::vector<Probe> probes;
    } cases[] = {
        {grey16, 0, "", "", levelProbes},
        {greyAlpha16, 0, "", "", halfProbes},
        {cutPng, 1, "[ERROR]", "Replacement file of slot 'img1' cannot be used (not decodable): " + cutPng,
         {}},
        {cutJpeg, 0, "[WARN",
         "Replacement file of slot 'img1' is cut short (Premature end of JPEG file): " + cutJpeg +
             "; the picture is shown as far as it could be read",
         {{100, 90, {0, 0, 0, 0}}}},
        {webp, 0, "[WARN",
         "Replacement file of slot 'img1' is an animated WebP: " + webp +
             "; only its first frame is shown",
         {{160, 120, kRed}}},
        {hugeGif, 1, "[ERROR]", "Replacement file of slot 'img1' cannot be used (not decodable): " + hugeGif, {}},
        {garbled, 1, "[ERROR]", "Replacement file of slot 'img1' cannot be used (not decodable): " + garbled, {}},
        {headerBmp, 0, "[WARN",
         "Replacement file of slot 'img1' is cut short (the file holds 54 bytes, its 160 x 80 pixels need at least "
         "38454): " + headerBmp + "; the picture is shown as far as it could be read",
         {}},
    };
    for (bool cache : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file + (cache ? " cached" : ""));
            TearDown();
            SetUp();
            if (cache) {
                mContext.reset();
                mConfig->getSettings()->enableSourceCache(true);
                mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
                ASSERT_NE(mContext->sourceManager(), nullptr);
            }
            const std::string log = captureLog(
                [&] { apply(R"([{"main_file": ")" + c.file + R"(", "attr": {"adapt_type": 2}}])"); });
            EXPECT_EQ(mContext->failedReplacements(), c.failed);
            if (c.line.empty()) {
                EXPECT_EQ(log.find("Replacement file"), std::string::npos) << log;
            } else {
                const size_t at = log.find(c.line);
                ASSERT_NE(at, std::string::npos) << log;
                const size_t lineStart = log.rfind('\n', at);
                const std::string head = log.substr(lineStart == std::string::npos ? 0 : lineStart, at - lineStart);
                EXPECT_NE(head.find(c.level), std::string::npos) << log;
                EXPECT_EQ(log.find("Replacement file", at + 1), std::string::npos) << log;
            }
            const std::string drawLog = captureLog([&] { draw(); });
            EXPECT_EQ(drawLog.find("could not be shown"), std::string::npos) << drawLog;
            for (const Probe& p : c.probes) {
                // The JPEG's first rows are read: not the slot's magenta.
                if (p.colour[3] == 0)
                    EXPECT_FALSE(probe(*mContext, p.x, p.y, kMagenta, 3));
                else
                    EXPECT_TRUE(probe(*mContext, p.x, p.y, p.colour, 8)) << p.x << "," << p.y;
            }
        }
    }
}

TEST_F(ReplaceJsonTest, PreciseEntriesRunLastAndWithoutConfig) {
    const std::string red = user("red50.png");
    const std::string json = R"([{"replaces": [{"type": 1, "d_key": "img1", "file": ")" + red +
                             R"("}]}, {"main_file": ")" + user("u.png") + R"("}])";
    // Without a project the element does nothing; img1 takes red50 by its asset key.
    apply(json, false);
    EXPECT_EQ(layer("img1")->layerSource()->mainFile(), red);

    TearDown();
    SetUp();
    // With the element at index 0 first filling img1, the precise entry still wins.
    apply(R"([{"main_file": ")" + user("u.png") + R"(", "replaces": [{"type": 1, "d_key": "img1", "file": ")" +
          red + R"("}]}])");
    EXPECT_EQ(layer("img1")->layerSource()->mainFile(), red);
}

TEST_F(ReplaceJsonTest, AdvanceMediaByLayerKey) {
    const std::string file = user("u.png");
    const struct {
        std::string entry;
        std::vector<Probe> probes;
    } cases[] = {
        // Advance adapt type 1 is fit; without "attr" the picture covers.
        {R"({"source_type": 1, "main_file": ")" + file + R"(", "ui_key": "img1", "attr": {"adapt_type": 1}})",
         {{100, 120, kRed}, {220, 120, kBlue}, {120, 80, kGrey}}},
        {R"({"source_type": 1, "main_file": ")" + file + R"(", "ui_key": "img1"})",
         {{100, 100, kRed}, {220, 100, kBlue}, {40, 40, kGrey}}},
        // A floating-point key mode counts as 0.
        {R"({"source_type": 0, "main_file": ")" + file + R"(", "ui_key": "img1", "ui_key_mode": 1.0})",
         {{100, 100, kRed}, {220, 100, kBlue}}},
        // Key mode 1 finds the source by its asset key; it ignores "attr" and covers the slot.
        {R"({"source_type": 1, "main_file": ")" + file + R"(", "ui_key": "img1", "ui_key_mode": 1, "attr": {"adapt_type": 1}})",
         {{100, 70, kRed}, {220, 100, kBlue}, {40, 40, kGrey}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TearDown();
        SetUp();
        advance("[" + c.entry + "]");
        draw();
        for (const Probe& p : c.probes) EXPECT_TRUE(probe(*mContext, p.x, p.y, p.colour, 3));
        // The slot's old source is gone.
        EXPECT_EQ(mContext->source(mSlotKey), nullptr);
    }
}

// Two layers share one key and one source: the old source goes only once
// neither layer uses it, and both show the new picture.
TEST_F(ReplaceJsonTest, AdvanceTwoLayersSharingOneSource) {
    TemplateFolder folder("replace_shared");
    ASSERT_TRUE(folder.writeFile("assets/slot.png", solidPng(100, 100, kMagenta)));
    std::unique_ptr<Config> config = load(folder, R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [320, 240], "duration": 5, "fps": 25, "bg": "#808080",
        "layers": [
          {"uuid": "a", "ui_key": "k", "type": 1, "source": "s", "range": [0, 0, 5], "transform": {"a": [0, 0], "p": [0, 0]}},
          {"uuid": "b", "ui_key": "k", "type": 1, "source": "s", "range": [0, 0, 5], "transform": {"a": [0, 0], "p": [200, 100]}}
        ]}],
      "assets": [{"key": "s", "type": 1, "name": "slot.png", "size": [100, 100], "ui": {}, "ui_key": "k"}]})");
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(folder.writeFile("red.png", solidPng(100, 100, kRed)));
    const std::string oldKey = context.allSources().begin()->first;
    context.replaceSourceManager()->replace_s(R"([{"source_type": 1, "main_file": ")" + folder.file("red.png") +
                                              R"(", "ui_key": "k"}])");
    EXPECT_EQ(context.source(oldKey), nullptr);
    drawFrame(context);
    EXPECT_TRUE(probe(context, 50, 50, kRed));
    EXPECT_TRUE(probe(context, 250, 150, kRed));
    EXPECT_TRUE(probe(context, 150, 50, kGrey));
}

TEST_F(ReplaceJsonTest, TextElementDrawsItsImage) {
    apply(R"([{}, {"type": 2, "attr": {"text": "HI", "fill": "#FF0000"}}])");
    const std::vector<std::string> written = imagesWritten();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(written[0].size() - 9), "-temp.png");
    EXPECT_EQ(layer("timg")->layerSource()->mainFile(), mImages.path() + "/" + written[0]);
    EXPECT_EQ(layer("timg")->layerSource()->key(), mTextSlotKey);
    draw();
    const std::vector<std::pair<int, int>> red = pixelsOfChannel(0);
    ASSERT_FALSE(red.empty());
    for (const auto& p : red) {
        EXPECT_GE(p.first, 200);
        EXPECT_LT(p.first, 300);
        EXPECT_GE(p.second, 190);
        EXPECT_LT(p.second, 230);
    }
    EXPECT_TRUE(pixelsWhere([](const uint8_t* p) { return bool(near({p[0], p[1], p[2], p[3]}, kYellow, 10)); }).empty());
}

// Precise text images: source selection replaces the slot's picture by the
// drawn text; layer selection also places the layer; a layer whose asset is
// no text image keeps its picture.
TEST_F(ReplaceJsonTest, PreciseTextImageBySourceAndByLayer) {
    const struct {
        const char* entry;
        int x0, y0;  // top-left corner of the text box on screen
    } cases[] = {
        {R"({"type": 2, "d_key": "timg", "attr": {"text": "HI", "fill": "#FF0000"}})", 200, 190},
        {R"({"type": 2, "d_key": "timg", "key_mode": 0,
             "attr": {"text": "HI", "fill": "#FF0000", "position": [20, 30]}})", 20, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TearDown();
        SetUp();
        const size_t before = imagesWritten().size();
        apply(std::string(R"([{"replaces": [)") + c.entry + "]}]");
        ASSERT_EQ(imagesWritten().size(), before + 1);
        const std::string shown = layer("timg")->layerSource()->mainFile();
        EXPECT_EQ(shown.rfind(mImages.path() + "/", 0), 0u) << shown;
        EXPECT_TRUE(fileExists(shown));
        draw();
        const std::vector<std::pair<int, int>> red = pixelsOfChannel(0);
        ASSERT_FALSE(red.empty());
        for (const auto& p : red) {
            EXPECT_GE(p.first, c.x0);
            EXPECT_LT(p.first, c.x0 + 100);
            EXPECT_GE(p.second, c.y0);
            EXPECT_LT(p.second, c.y0 + 40);
        }
        EXPECT_TRUE(pixelsWhere([](const uint8_t* p) { return bool(near({p[0], p[1], p[2], p[3]}, kYellow, 10)); }).empty());
    }

    TearDown();
    SetUp();
    const std::string log = captureLog([&] {
        apply(R"([{"replaces": [{"type": 2, "d_key": "img1", "key_mode": 0, "attr": {"text": "HI"}}]}])");
    });
    EXPECT_NE(log.find("reaches no slot: layer img1 keyed img1 shows no text drawn into a picture"), std::string::npos)
        << log;
    EXPECT_EQ(mContext->failedReplacements(), 1);
    EXPECT_EQ(layer("img1")->layerSource()->key(), mSlotKey);
    draw();
    EXPECT_TRUE(probe(*mContext, 160, 120, kMagenta));
}

TEST_F(ReplaceJsonTest, TextImageBoxLimitsAndMissingFont) {
    const struct {
        const char* editSize;
        bool drawn;
    } cases[] = {{"[300, 0]", false}, {"[4096, 100]", true}, {"[4097, 100]", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editSize);
        rapidjson::Document document;
        document.Parse((std::string(R"({"type": 1, "ui": {"type": 2, "default": "A", "size": 20, "editSize": )") +
                        c.editSize + "}}")
                           .c_str());
        std::string failure;
        const std::string path =
            ReplaceSourceManager2::drawTextImage(document, ReplaceSourceManager2::TextAttr(), painter(), "", &failure);
        EXPECT_EQ(!path.empty(), c.drawn);
        if (c.drawn) {
            EXPECT_TRUE(fileExists(path));
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure.rfind("its text box ", 0), 0u) << failure;
        }
    }

    // Without any font the painter draws nothing: the slot keeps its picture.
    RenderSettings::clearFonts();
    const std::string dir = mImages.path() + "/";
    std::vector<std::string> keys;
    for (const auto& entry : mContext->allSources()) keys.push_back(entry.first);
    const std::string log = captureLog([&] {
        ReplaceSourceManager2::replace(
            mContext.get(), keys, R"([{}, {"type": 2, "attr": {"text": "HI"}}])", mConfig.get(),
            [dir](const rapidjson::Value&) {
                return std::make_pair(dir + "x-temp.png", RenderSettings::getDefaultFont().empty());
            });
    });
    // Counted, naming the slot and why nothing was drawn (no picture file).
    EXPECT_NE(log.find("Text of slot 'timg' is not drawn: no face can draw it"), std::string::npos) << log;
    EXPECT_EQ(log.find("does not exist"), std::string::npos) << log;
    EXPECT_EQ(mContext->failedReplacements(), 1);
    EXPECT_NE(layer("timg")->layerSource()->mainFile().find("textslot.png"), std::string::npos);
    draw();
    EXPECT_TRUE(probe(*mContext, 250, 210, kYellow));
}

TEST_F(ReplaceJsonTest, PowerTextSettings) {
    advance(R"([{"source_type": 2, "ui_key": "ptext", "power_text": {"text": "AB", "fill": "#00FF00", "size": 12.9}}])");
    AVSource* text = layer("ptext")->layerSource();
    ASSERT_NE(text, nullptr);
    UserTextData* data = text->getUserTextData();
    EXPECT_EQ(data->getContent(), "AB");
    EXPECT_EQ(data->getFontSize(), 12);
    EXPECT_EQ(data->getFillColor(), Color(0.0f, 1.0f, 0.0f, 1.0f));

    // A negative size and a non-hex fill change nothing; a precise power text
    // with a position puts the text box's top-left corner on the point.
    apply(R"([{"replaces": [{"type": 3, "d_key": "ptext", "key_mode": 0,
              "attr": {"size": -3, "fill": "#GG0000", "position_ali": [20, 90]}}]}])");
    EXPECT_EQ(data->getFontSize(), 12);
    EXPECT_EQ(data->getFillColor(), Color(0.0f, 1.0f, 0.0f, 1.0f));
    const Vec3 position = layer("ptext")->getPosition(0);
    EXPECT_NEAR(position.x, 15.0f, 1e-4);
    EXPECT_NEAR(position.y, 84.0f, 1e-4);
    draw();
    const std::vector<std::pair<int, int>> green = pixelsOfChannel(1);
    ASSERT_FALSE(green.empty());
    // Inside the 60x30 box at (20, 90), give or take a filtered pixel, and
    // starting at its corner.
    int left = 320, top = 240;
    for (const auto& p : green) {
        EXPECT_GE(p.first, 19);
        EXPECT_LE(p.first, 80);
        EXPECT_GE(p.second, 89);
        EXPECT_LE(p.second, 120);
        left = std::min(left, p.first);
        top = std::min(top, p.second);
    }
    EXPECT_LE(left, 24);
    EXPECT_LE(top, 96);
}

// The first-generation reading of a normal template: "power_text" of element
// i goes to the i-th replaceable asset when that one is a text asset.
TEST_F(ReplaceJsonTest, FirstGenerationPowerTextOnNormalTemplates) {
    AVSource* text = layer("ptext")->layerSource();
    ASSERT_NE(text, nullptr);
    UserTextData* data = text->getUserTextData();
    data->setContent("OLD");
    data->setFontFile(dejaVuSans());
    data->setStrokeColor(Color(0.0f, 0.0f, 1.0f, 1.0f));
    const std::vector<AssetConfig*> assets = mConfig->getReplaceableAssets();
    ASSERT_EQ(assets.size(), 3u);
    ReplaceSourceManager* manager = mContext->replaceSourceManager();

    // Element 1 names the text-image asset: ignored. A fill alone resets the rest.
    ASSERT_TRUE(mConfig->setReplaceableConfig(
        R"([7, {"power_text": {"text": "NO"}}, {"power_text": {"fill": "#FF0000"}}])", false));
    EXPECT_TRUE(manager->getReplacedLayers().empty());
    EXPECT_FALSE(assets[1]->replaced);
    EXPECT_TRUE(assets[2]->replaced);
    EXPECT_EQ(data->getContent(), "");
    EXPECT_EQ(data->getFontFile(), "");
    EXPECT_TRUE(data->getStrokeColor().isNil());
    EXPECT_EQ(data->getFillColor(), Color(1.0f, 0.0f, 0.0f, 1.0f));

    // Members in order; a colour that is not hex stays nil; other types are ignored.
    ASSERT_TRUE(mConfig->setReplaceableConfig(
        R"([{}, {}, {"power_text": {"text": "HH", "fill": "#FF0000", "stroke": "#GG0000", "font_file": 3}}])",
        false));
    manager->getReplacedLayers();
    EXPECT_EQ(data->getContent(), "HH");
    EXPECT_TRUE(data->getStrokeColor().isNil());
    EXPECT_EQ(data->getFontFile(), "");
    draw();
    EXPECT_FALSE(pixelsOfChannel(0).empty()) << "the red text is drawn";

    // The asset is marked even when no source is registered under its key.
    assets[2]->replaced = false;
    assets[2]->key = "no such source";
    manager->getReplacedLayers();
    EXPECT_TRUE(assets[2]->replaced);
}

// Crop compositions: how long they last and how the picture is laid in.
TEST_F(ReplaceJsonTest, CropCompositions) {
    const std::string video = mFolder.file("user/v.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1000x500:rate=25:duration=1", "-pix_fmt",
                           "yuv420p", video}));
    AVSource* movie = mContext->source(mContext->createAVFileSource(video, Unique::GenerateID(), 0.0f, ""));
    AVSource* still = mContext->source(mContext->createAVFileSource(user("u.png"), Unique::GenerateID(), 0.0f, ""));
    ASSERT_TRUE(movie && movie->isValid() && still && still->isValid());

    RenderComp* stillComp = ReplaceSourceManager2::createCompToCrop(mContext.get(), 50, 50, still,
                                                                     ReplaceSourceManager2::kAdaptCover);
    ASSERT_NE(stillComp, nullptr);
    EXPECT_EQ(stillComp->duration(), 1u);
    EXPECT_EQ(stillComp->frameRate(), 1e-10f);
    EXPECT_EQ(ReplaceSourceManager2::createCompToCrop(mContext.get(), 50, 50, still,
                                                      ReplaceSourceManager2::kAdaptNone),
              nullptr);

    const struct {
        ReplaceSourceManager2::MediaAdaptType type;
        Vec3 scale;
    } cases[] = {{ReplaceSourceManager2::kAdaptCover, {1.0f, 1.0f, 1.0f}},
                 {ReplaceSourceManager2::kAdaptFit, {0.5f, 0.5f, 1.0f}},
                 {ReplaceSourceManager2::kAdaptStretch, {0.5f, 1.0f, 1.0f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RenderComp* comp = ReplaceSourceManager2::createCompToCrop(mContext.get(), 500, 500, movie, c.type);
        ASSERT_NE(comp, nullptr);
        EXPECT_EQ(comp->duration(), 1000000000u);
        EXPECT_FLOAT_EQ(comp->frameRate(), 25.0f);
        ASSERT_EQ(comp->layers().size(), 1u);
        RenderLayer* inner = comp->layers()[0];
        EXPECT_EQ(inner->getScale(0), c.scale);
        EXPECT_EQ(inner->getAnchor(0), Vec3(500.0f, 250.0f, 0.0f));
        EXPECT_EQ(inner->getPosition(0), Vec3(250.0f, 250.0f, 0.0f));
    }

    ReplaceSourceManager2::MediaAttr attr;
    attr.adaptType = ReplaceSourceManager2::kAdaptTransform;
    attr.transform = Affine(2.0f, 0.0f, 0.0f, 2.0f, 100.0f, 50.0f);
    RenderComp* placed = ReplaceSourceManager2::createCompToCrop(mContext.get(), 500, 500, movie, attr);
    ASSERT_NE(placed, nullptr);
    RenderLayer* inner = placed->layers()[0];
    EXPECT_EQ(inner->getPosition(0), Vec3(100.0f, 50.0f, 0.0f));
    EXPECT_EQ(inner->getScale(0), Vec3(2.0f, 2.0f, 1.0f));
    EXPECT_NEAR(inner->getRotation(0).z, 0.0f, 1e-4);
    EXPECT_EQ(inner->getAnchor(0), Vec3(0.0f, 0.0f, 0.0f));
}

// Through the render task: the core painter draws the replaceable JSON's text
// into "<asset folder>/<id>-temp.png" (the folder named without its slash), the
// advance JSON runs after it, and the picture is gone once the task ends.
TEST(ReplaceJsonTask, CorePainterAndAdvanceJson) {
    RenderSettings::clearFonts();
    RenderSettings::loadFontFile(dejaVuSans());
    TemplateFolder folder("replace_task");
    ASSERT_TRUE(ReplaceJsonTest::writeFixture(folder));
    TempFolder dir("replace_task_out");
    const std::string out = dir.file("o.mp4");
    RecordingDelegate delegate;
    {
        RenderTask task(folder.path().c_str(), out.c_str(), &delegate);
        task.setAssetDir(dir.path());
        // A root object is no replaceable JSON: the project keeps none.
        EXPECT_FALSE(task.setReplaceableConfigJson(R"({"main_file": "x.png"})", false));
        ASSERT_TRUE(task.setReplaceableConfigJson(R"([{}, {"type": 2, "attr": {"text": "HI", "fill": "#FF0000"}}])", false));
        task.setAdvanceReplaceableJson(R"([{"source_type": 1, "main_file": ")" + folder.file("user/u.png") +
                                       R"(", "ui_key": "img1"}])");
        task.setSnapShotDir(dir.file("snap_"));
        task.setSnapFrames({0});
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    RenderSettings::clearFonts();
    const std::vector<std::string> events = delegate.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "end 1"), events.end());

    int drawn = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 9 && name.substr(name.size() - 9) == "-temp.png") ++drawn;
        }
        closedir(d);
    }
    EXPECT_EQ(drawn, 0);

    const std::vector<uint8_t> png = decodeVideoFrame(dir.file("snap_0.png"), 0);
    ASSERT_EQ(png.size(), 320u * 240u * 4u);
    auto at = [&png](int x, int y) {
        const uint8_t* p = &png[(static_cast<size_t>(y) * 320 + x) * 4];
        return Rgba{p[0], p[1], p[2], 255};
    };
    // Cover fill of img1 by the advance JSON.
    EXPECT_TRUE(SceneTest::near(at(100, 100), kRed, 3));
    EXPECT_TRUE(SceneTest::near(at(220, 100), kBlue, 3));
    // Red text in the text image's box, no yellow placeholder left.
    int red = 0, yellow = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const Rgba c = at(x, y);
            if (SceneTest::near(c, kYellow, 10)) ++yellow;
            if (x >= 200 && x < 300 && y >= 190 && y < 230 && c[0] > c[1] + 60 && c[0] > c[2] + 60) ++red;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(yellow, 0);
}


// A caller's text whose glyph atlas fits at no size, even rasterised at 1/16
// (many typed characters at a large size, or a large size the caller sets),
// is named with its slot in an ERROR and counted in the render's information;
// a text that fits is not, nor is the template's own text, which keeps the
// ERROR naming its layer.
TEST(ReplaceJsonTask, CallersTextsThatCannotBeDrawnAreCounted) {
    std::string typed;
    while (typed.size() < 10000) typed += "Hello world ";
    const auto pointText = [](const std::string& text, int size) {
        return R"({"text_property": {"default": ")" + text + R"(", "size": )" + std::to_string(size) +
               R"(, "fill": "#FFFFFF", "font_file": "DejaVuSans.ttf", "box_text": false}})";
    };
    const std::string powerText = R"([{}, {}, {"type": 3, "power_text": {"text": ")";
    const struct {
        const char* label;
        std::string data;   // the text layer's data file
        std::string json;   // the caller's replaceable JSON; "" for none
        std::string named;  // the start of the failed replacement; "" for none
        const char* layerError;  // what the layer's own ERROR says; "" for none
    } cases[] = {
        {"a caller's text that fits", pointText("PT", 2000), powerText + R"(Hello"}}])", "", ""},
        {"a caller's long text", pointText("PT", 2000), powerText + typed + R"("}}])",
         "text of placeholder 2 ('ptext'): not drawn, its 10008 characters at size 2000", " is not drawn: its "},
        {"a caller's size", pointText("PT", 20),
         R"([{"replaces": [{"type": 3, "d_key": "ptext", "attr": {"text": "AB", "size": 200000}}]}])",
         "text of key ptext: not drawn, its 2 characters at size 200000 do not fit a glyph atlas",
         " is not drawn: its "},
        {"a caller's long title", pointText("PT", 40), powerText + typed + R"("}}])",
         "text of placeholder 2 ('ptext'): not drawn, its 10008 characters at size 40 make a picture of ",
         " not drawn: larger than "},
        {"the template's own text", pointText(typed, 2000), "", "", " is not drawn: its "},
        {"the template's own title", pointText(typed, 40), "", "", " not drawn: larger than "},
    };
    RenderSettings::clearFonts();
    RenderSettings::loadFontFile(dejaVuSans());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemplateFolder folder("undrawable_text");
        ASSERT_TRUE(ReplaceJsonTest::writeFixture(folder));
        ASSERT_TRUE(folder.writeFile("datas/ptext.json", c.data));
        TempFolder dir("undrawable_text_out");
        int failed = -1;
        std::vector<std::string> named;
        std::string log;
        {
            RenderTask task(folder.path().c_str(), dir.file("o.mp4").c_str(), nullptr);
            task.setUseHardwareEncoder(false);
            if (!c.json.empty()) {
                ASSERT_TRUE(task.setReplaceableConfigJson(c.json, false));
            }
            log = captureLog([&] { EXPECT_TRUE(task.start()); });
            EXPECT_EQ(task.error(), 0) << log;
            failed = task.renderTaskInfo()->failedReplacements;
            named = task.renderTaskInfo()->failedReplacementFiles;
        }
        // The layer's own ERROR when its frames come, once for all of them.
        if (*c.layerError) {
            EXPECT_NE(lineWith(log, c.layerError).find("[ERROR]"), std::string::npos) << log;
            EXPECT_EQ(countOf(log, c.layerError), 1) << log;
        } else {
            EXPECT_EQ(countOf(log, " not drawn"), 0) << log;
        }
        if (c.named.empty()) {
            EXPECT_EQ(failed, 0) << log;
            EXPECT_EQ(log.find("Replacement text of "), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(failed, 1) << log;
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].rfind(c.named, 0), 0u) << named[0];
        EXPECT_NE(named[0].find("within the picture limits"), std::string::npos) << named[0];
        EXPECT_NE(lineWith(log, "Replacement text of ").find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(lineWith(log, "1 replacement(s) could not be used").find("[ERROR]"), std::string::npos) << log;
    }
    RenderSettings::clearFonts();
}


// Without an asset folder the drawn text goes to a folder of the render,
// which is gone once the task is, whether the render ended or was cancelled.
TEST(ReplaceJsonTask, TextImagesWithoutAssetFolderLeaveNothing) {
    RenderSettings::clearFonts();
    RenderSettings::loadFontFile(dejaVuSans());
    TemplateFolder folder("replace_task_tmp");
    ASSERT_TRUE(ReplaceJsonTest::writeFixture(folder));
    TempFolder dir("replace_task_tmp_out");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "ended");
        const std::string out = dir.file(cancel ? "c.mp4" : "o.mp4");
        RecordingDelegate delegate;
        std::string log;
        std::string temp;
        {
            RenderTask task(folder.path().c_str(), out.c_str(), &delegate);
            if (cancel) delegate.onUpdate = [&task](int count) {
                if (count == 2) task.cancel();
            };
            ASSERT_TRUE(task.setReplaceableConfigJson(R"([{}, {"type": 2, "attr": {"text": "HI", "fill": "#FF0000"}}])", false));
            task.setSnapShotDir(dir.file(cancel ? "c_" : "o_"));
            task.setSnapFrames({0});
            log = captureLog([&] { task.start(); });
            const size_t at = log.find("Files of this render in ");
            ASSERT_NE(at, std::string::npos) << log;
            temp = log.substr(at + 24, log.find_first_of(" \n", at + 24) - at - 24);
            EXPECT_EQ(temp.rfind(workFolderPrefix(), 0), 0u) << temp;
            EXPECT_TRUE(FileManager::isDirectory(temp));
        }
        EXPECT_FALSE(FileManager::exist(temp)) << temp;
        // The text was drawn from there: red in the text image's box.
        const std::vector<uint8_t> png = decodeVideoFrame(dir.file(cancel ? "c_0.png" : "o_0.png"), 0);
        ASSERT_EQ(png.size(), 320u * 240u * 4u);
        int red = 0;
        for (int y = 190; y < 230; ++y)
            for (int x = 200; x < 300; ++x) {
                const uint8_t* p = &png[(static_cast<size_t>(y) * 320 + x) * 4];
                if (p[0] > p[1] + 60 && p[0] > p[2] + 60) ++red;
            }
        EXPECT_GT(red, 20);
    }
    RenderSettings::clearFonts();
}

}  // namespace
}  // namespace qvtest
