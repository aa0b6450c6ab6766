// A slot list applied by a native caller on a loaded template: new media
// files, texts drawn into images in the assets folder and new text settings,
// read back from the sources and the drawn frame.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "TextFixtures.h"
#include "media/ImageLoader.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/ReplaceSourceManager.h"
#include "text/TextDataCommon.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// 320x240 over grey: the black square "img" (40x40, 12 fps) in layers a, b
// and c along the top, the text-image asset "timg" in layer "title" at
// (0, 100), the text sources "pt1" and "pt2" in layers t1 and t2 below.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [320, 240], "duration": 10, "fps": 25, "bg": "#808080",
    "layers": [
      {"uuid": "a", "ui_key": "a", "type": 1, "source": "img", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [0, 0]}},
      {"uuid": "b", "ui_key": "b", "type": 1, "source": "img", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [50, 0]}},
      {"uuid": "c", "ui_key": "c", "type": 1, "source": "img", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [100, 0]}},
      {"uuid": "title", "ui_key": "title", "type": 1, "source": "timg", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [0, 100]}},
      {"uuid": "t1", "ui_key": "t1", "type": 1, "source": "pt1", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [0, 180]}},
      {"uuid": "t2", "ui_key": "t2", "type": 1, "source": "pt2", "range": [0, 0, 10],
       "transform": {"a": [0, 0], "p": [160, 180]}}
    ]}],
  "assets": [
    {"key": "img", "type": 1, "name": "sq.png", "size": [40, 40], "fps": 12},
    {"key": "timg", "type": 1, "name": "textslot.png", "size": [100, 40],
     "ui": {"type": 2, "editSize": [100, 40], "default": "XX", "size": 30, "fill": "#0000FF"}},
    {"key": "pt1", "type": 6, "name": "pt1", "text_anim": "pt.json"},
    {"key": "pt2", "type": 6, "name": "pt2", "text_anim": "pt.json"}
  ]})";

// Full blocks fill their cells, so drawn text shows as solid colour.
const char kBlocks[] = "\u2588\u2588";

const char kPowerText[] = R"({"text_property": {"default": "\u2588\u2588", "size": 30, "fill": "#FFFFFF",
  "font_file": "DejaVuSans.ttf", "box_text": true, "editSize": [0, 0, 80, 40]}})";

class SlotReplaceTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(dejaVuSans());
        ASSERT_TRUE(mFolder.writeFile("assets/sq.png", solidPng(40, 40, kBlack)));
        ASSERT_TRUE(mFolder.writeFile("assets/textslot.png", solidPng(100, 40, {255, 255, 0, 255})));
        ASSERT_TRUE(mFolder.writeFile("datas/pt.json", kPowerText));
        ASSERT_TRUE(mFolder.writeFile("user/red.png", solidPng(40, 40, kRed)));
        reload();
    }
    void TearDown() override {
        mContext.reset();
        mConfig.reset();
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }

    void reload() {
        mContext.reset();
        mConfig = load(mFolder, kTemplate);
        ASSERT_TRUE(mConfig && mConfig->mValid);
        mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
        ASSERT_TRUE(mContext->isLoaded());
    }

    RenderAVLayer* layer(const std::string& id) {
        std::vector<RenderLayer*> found;
        mContext->digLayersByUIKey(id, found);
        return found.empty() ? nullptr : dynamic_cast<RenderAVLayer*>(found[0]);
    }

    ReplaceSourceManager::ReplaceableData slot(const std::vector<std::string>& ids, const std::string& json,
                                               bool found = true) {
        ReplaceSourceManager::ReplaceableData data;
        data.found = found;
        for (const std::string& id : ids) data.layers.push_back(layer(id));
        data.json = json;
        return data;
    }

    void replace(const std::vector<ReplaceSourceManager::ReplaceableData>& slots) {
        mContext->replaceSourceManager()->replace(slots);
    }

    // Pixels of the frame's rectangle near `want`.
    int countNear(int x0, int y0, int w, int h, Rgba want, int tolerance) {
        const std::vector<uint8_t> pixels = frame(*mContext);
        const int width = mContext->width(true);
        int count = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                if (near(Rgba{p[0], p[1], p[2], p[3]}, want, tolerance)) ++count;
            }
        return count;
    }

    std::string user(const std::string& name) const { return mFolder.file("user/" + name); }

    TemplateFolder mFolder{"slot_replace"};
    std::unique_ptr<Config> mConfig;
    std::unique_ptr<Context> mContext;
};

TEST_F(SlotReplaceTest, MediaSlotsAndSlotsLeftUnchanged) {
    const std::string red = user("red.png");
    const std::string media = R"({"type": 1, "file": ")" + red + R"("})";
    const struct Case {
        const char* what;
        bool found;
        std::vector<std::string> layers;
        std::string json;
        bool replaced;
    } cases[] = {
        {"not found", false, {"a", "b"}, media, false},
        {"no layers", true, {}, media, false},
        {"not JSON", true, {"a", "b"}, R"({"type": 1, "file": )", false},
        {"not an object", true, {"a", "b"}, "[" + media + "]", false},
        {"no type", true, {"a", "b"}, R"({"file": ")" + red + R"("})", false},
        {"type as text", true, {"a", "b"}, R"({"type": "1", "file": ")" + red + R"("})", false},
        {"unknown type", true, {"a", "b"}, R"({"type": 4, "file": ")" + red + R"("})", false},
        {"no file", true, {"a", "b"}, R"({"type": 1})", false},
        {"file not a string", true, {"a", "b"}, R"({"type": 1, "file": 7})", false},
        {"two layers", true, {"a", "b"}, media, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reload();
        AVSource* old = layer("a")->layerSource();
        ASSERT_TRUE(old);
        const std::string oldKey = old->key();
        replace({slot(c.layers, c.json, c.found)});
        drawFrame(*mContext);

        EXPECT_EQ(layer("c")->sourceID(), oldKey);
        EXPECT_TRUE(probe(*mContext, 120, 20, kBlack));
        if (!c.replaced) {
            EXPECT_EQ(layer("a")->sourceID(), oldKey);
            EXPECT_EQ(layer("b")->sourceID(), oldKey);
            EXPECT_TRUE(probe(*mContext, 20, 20, kBlack));
            continue;
        }
        // Both layers share one new source; the old one keeps its other user.
        AVSource* now = layer("a")->layerSource();
        ASSERT_TRUE(now && now != old);
        EXPECT_EQ(layer("b")->layerSource(), now);
        EXPECT_EQ(mContext->source(oldKey), old);
        EXPECT_EQ(old->passesUseThisSource(), std::vector<RenderAVLayer*>{layer("c")});
        EXPECT_EQ(now->mainFile(), red);
        EXPECT_EQ(now->getConfigJson(), old->getConfigJson());
        EXPECT_DOUBLE_EQ(now->frameRate(), old->frameRate());
        EXPECT_TRUE(probe(*mContext, 20, 20, kRed));
        EXPECT_TRUE(probe(*mContext, 70, 20, kRed));
    }
}

TEST_F(SlotReplaceTest, MediaFileThatCannotBeOpenedStillBecomesTheSource) {
    const std::string oldKey = layer("a")->sourceID();
    replace({slot({"a"}, R"({"type": 1, "file": "/no/such/file.png"})")});
    AVSource* now = layer("a")->layerSource();
    ASSERT_TRUE(now);
    EXPECT_NE(now->key(), oldKey);
    EXPECT_EQ(now->mainFile(), "/no/such/file.png");
    EXPECT_FALSE(now->isValid());
}

TEST_F(SlotReplaceTest, TextSettingsStartFromAResetEachTime) {
    UserTextData* data1 = layer("t1")->layerSource()->getUserTextData();
    UserTextData* data2 = layer("t2")->layerSource()->getUserTextData();
    ASSERT_TRUE(data1 && data2);
    // Settings an earlier user change left behind.
    data1->setFontFile("old.ttf");
    data1->setFillColor(Color(0.0f, 0.0f, 1.0f, 1.0f));
    data1->setStrokeColor(Color(1.0f, 0.0f, 0.0f, 1.0f));
    const std::string imageKey = layer("a")->sourceID();

    // An image layer in the slot is passed over.
    replace({slot({"a", "t1", "t2"}, R"({"type": 3, "text": "NEW"})")});
    for (UserTextData* data : {data1, data2}) {
        EXPECT_TRUE(data->contentChanged());
        EXPECT_EQ(data->getContent(), "NEW");
        EXPECT_FALSE(data->fontFileChanged());
        EXPECT_FALSE(data->fillColorChanged());
        EXPECT_FALSE(data->strokeColorChanged());
    }
    EXPECT_EQ(layer("a")->sourceID(), imageKey);

    replace({slot({"t1"}, std::string(R"({"type": 3, "text": ")") + kBlocks +
                              R"(", "fill": "#00FF00", "stroke": "#0000FF", "font_file": ")" + dejaVuSans() +
                              R"(", "fill": "#F00"})")});
    EXPECT_EQ(data1->getContent(), kBlocks);
    EXPECT_EQ(data1->getFillColor(), Color(1.0f, 0.0f, 0.0f, 1.0f)) << "members apply in their order";
    EXPECT_EQ(data1->getStrokeColor(), Color(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(data1->getFontFile(), dejaVuSans());
    drawFrame(*mContext);
    EXPECT_GT(countNear(0, 180, 80, 40, kRed, 2), 200) << "the new fill shows in the drawn text";
    EXPECT_EQ(countNear(160, 180, 80, 40, kRed, 60), 0);
}

TEST_F(SlotReplaceTest, TextDrawnIntoAnImageInTheAssetsFolder) {
    AVSource* old = layer("title")->layerSource();
    ASSERT_TRUE(old);
    const std::string json = std::string(R"({"type": 2, "text": ")") + kBlocks + R"(", "fill": "#80FF0000"})";
    replace({slot({"title"}, json)});

    AVSource* now = layer("title")->layerSource();
    ASSERT_TRUE(now && now != old);
    EXPECT_TRUE(mContext->source(old->key()));
    EXPECT_EQ(now->getConfigJson(), old->getConfigJson());
    const std::string file = now->mainFile();
    const std::string dir = mFolder.file("assets/");
    ASSERT_EQ(file.compare(0, dir.size(), dir), 0) << file;
    // Named after the composition and the layer, with a fresh id.
    const std::string name = layer("title")->parentComp()->name() + "_titletemp-";
    ASSERT_EQ(file.compare(dir.size(), name.size(), name), 0) << file;
    EXPECT_TRUE(std::regex_match(file.substr(dir.size() + name.size()), std::regex("[0-9A-Za-z-]+\\.png")))
        << file;

    // The PNG holds straight alpha: the half-transparent red survives as such.
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp = false;
    unsigned char* pixels = ImageLoader::instance()->load(file, w, h, format, bottomUp);
    ASSERT_TRUE(pixels) << file;
    int maxAlpha = 0;
    Rgba strongest = {0, 0, 0, 0};
    for (int i = 0; i < w * h; ++i)
        if (pixels[i * 4 + 3] > maxAlpha) {
            maxAlpha = pixels[i * 4 + 3];
            strongest = {pixels[i * 4 + 2], pixels[i * 4 + 1], pixels[i * 4], pixels[i * 4 + 3]};
        }
    std::free(pixels);
    EXPECT_TRUE(near(strongest, {255, 0, 0, 128}, 1))
        << int(strongest[0]) << "," << int(strongest[1]) << "," << int(strongest[2]) << "," << int(strongest[3]);

    // Half red over the grey background.
    drawFrame(*mContext);
    EXPECT_GT(countNear(0, 100, 100, 40, {191, 64, 64, 255}, 3), 200);

    // Each drawing gets its own file.
    replace({slot({"title"}, json)});
    const std::string second = layer("title")->layerSource()->mainFile();
    EXPECT_NE(second, file);
    struct stat info;
    EXPECT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(stat(second.c_str(), &info), 0);
}

TEST_F(SlotReplaceTest, TextSlotsThatCannotBeDrawnStayUnchanged) {
    const std::string titleKey = layer("title")->sourceID();
    const std::string imageKey = layer("a")->sourceID();
    // An asset without "ui" stays; a font file that does not load is stood
    // in for by the font the text has without it.
    replace({slot({"a"}, R"({"type": 2, "text": "X"})"),
             slot({"title"}, R"({"type": 2, "text": "X", "font_file": "/no/such/font.ttf"})")});
    EXPECT_EQ(layer("a")->sourceID(), imageKey);
    EXPECT_NE(layer("title")->sourceID(), titleKey);

    // A folder that cannot be written; the next slot is still handled.
    const std::string drawnKey = layer("title")->sourceID();
    const std::string assets = mFolder.file("assets");
    ASSERT_EQ(std::rename(assets.c_str(), (assets + "-moved").c_str()), 0);
    replace({slot({"title"}, R"({"type": 2, "text": "X"})"), slot({"t1"}, R"({"type": 3, "text": "Y"})")});
    ASSERT_EQ(std::rename((assets + "-moved").c_str(), assets.c_str()), 0);
    EXPECT_EQ(layer("title")->sourceID(), drawnKey);
    EXPECT_EQ(layer("t1")->layerSource()->getUserTextData()->getContent(), "Y");
}

}  // namespace
}  // namespace qvtest
