// The super frame on llvmpipe: a nine-slice frame layer and a content layer
// of the composition composed into the effect's layer, by fit, cover and
// stretch, in both drawing orders, from inline data and data files, at half
// output scale, and with one or both layers missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/SuperFrame.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kBlue;
using qvtest::kClear;
using qvtest::kCyan;
using qvtest::kGreen;
using qvtest::kMagenta;
using qvtest::kRed;
using qvtest::kWhite;
using qvtest::kYellow;

// A 40 x 40 frame picture cut at 10: red corners, green bands, blue middle.
Picture framePicture() {
    Picture p = Picture::solid(40, 40, kBlue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool edgeX = x < 10 || x >= 30, edgeY = y < 10 || y >= 30;
            if (edgeX && edgeY) p.set(x, y, kRed);
            else if (edgeX || edgeY) p.set(x, y, kGreen);
        }
    return p;
}

// Quadrants yellow, cyan (top), magenta, white (bottom).
Picture quadrants(int w, int h) {
    Picture p = Picture::solid(w, h, kWhite);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            p.set(x, y, bottom ? (right ? kWhite : kMagenta) : (right ? kCyan : kYellow));
        }
    return p;
}

// Inline data: frame type, frame id, content id, margins, content type, insets, order.
std::string inlineEffect(const std::string& frameId, const std::string& contentId, int margin, int contentType,
                         int inset, int order, int frameType = 3) {
    const std::string m = std::to_string(margin), i = std::to_string(inset);
    return R"({"name":"VE_Super_Frame","data":[)" + std::to_string(frameType) + ",\"" + frameId + "\",\"" +
           contentId + "\"," + m + "," + m + "," + m + "," + m + "," + std::to_string(contentType) + "," + i + "," +
           i + "," + i + "," + i + "," + std::to_string(order) + "]}";
}

class SuperFrameTest : public qvtest::EffectTestHarness {
protected:
    void TearDown() override {
        dropScene();
        EffectTestHarness::TearDown();
    }

    // The sources are ours but tell the manager when they go: unbind them,
    // delete them, then the manager with its layers.
    void dropScene() {
        for (RenderAVLayer* layer : mPictureLayers) layer->setAVSource(nullptr);
        mPictureLayers.clear();
        mSources.clear();
        mManager.reset();
    }
    void scene(int w, int h, int ratio = 100) {
        dropScene();
        makeLayer(w, h, ratio);
    }

    // A layer of the composition showing the picture, under the effect's layer.
    RenderAVLayer* pictureLayer(const std::string& id, const Picture& picture, bool flagged) {
        AVSource* source = new AVSource("picture-" + id, manager(), upload(picture, flagged), kColorFormatRGBA,
                                        picture.width, picture.height);
        mSources.emplace_back(source);
        RenderAVLayer* layer = new RenderAVLayer(mComp);
        mComp->addLayer(layer, false, kLayerGroupContent);
        layer->setLayerID(id);
        layer->setAVSource(source);
        mPictureLayers.push_back(layer);
        return layer;
    }

    // Layer "A" (w x h) with a 40 x 40 frame layer "F" and a 200 x 100 content layer "B".
    void frameScene(int w, int h, int ratio = 100) {
        scene(w, h, ratio);
        layer()->setLayerID("A");
        pictureLayer("F", framePicture(), true);
        pictureLayer("B", quadrants(200, 100), true);
    }

    Picture draw(const std::string& effectJson, Config* config = nullptr, long long frame = 0) {
        addEffect(effectJson, config);
        return drawLayer(upload(quadrants(layer()->layerSizeExtendData().size.x,
                                          layer()->layerSizeExtendData().size.y)),
                         frame);
    }

    std::vector<std::unique_ptr<AVSource>> mSources;
    std::vector<RenderAVLayer*> mPictureLayers;
};

struct Probe {
    int x, y;
    Rgba colour;
};

void expectProbes(const Picture& out, const std::vector<Probe>& probes, int scale = 1) {
    for (const Probe& p : probes)
        EXPECT_EQ(out.at(p.x / scale, p.y / scale), p.colour) << "at " << p.x << ", " << p.y;
}

// Fit: content scale 1.85 at (15, 107.5, 370, 185), the frame hugging it at (0, 92.5, 400, 215).
const std::vector<Probe> kFitProbes = {
    {200, 50, kClear},   {200, 90, kClear},    {5, 97, kRed},      {200, 97, kGreen},  {395, 97, kRed},
    {5, 200, kGreen},    {12, 200, kBlue},     {200, 105, kBlue},  {100, 150, kYellow}, {300, 150, kCyan},
    {100, 250, kMagenta}, {300, 250, kWhite},  {200, 295, kBlue},  {200, 302, kGreen}, {395, 302, kRed},
    {200, 310, kClear},  {200, 390, kClear},
};

TEST_F(SuperFrameTest, FitHugsTheContent) {
    frameScene(400, 400);
    const Picture out = draw(inlineEffect("F", "B", 10, 2, 5, 1));
    ASSERT_EQ(out.width, 400);
    expectProbes(out, kFitProbes);
    GLboolean blend = GL_FALSE;
    gl()->glGetBooleanv(GL_BLEND, &blend);
    EXPECT_TRUE(blend) << "blending stays on after the effect";
}

TEST_F(SuperFrameTest, HalfOutputScaleHalvesEveryPosition) {
    frameScene(400, 400, 50);
    const Picture out = draw(inlineEffect("F", "B", 10, 2, 5, 1));
    ASSERT_EQ(out.width, 200);
    ASSERT_EQ(out.height, 200);
    expectProbes(out, kFitProbes, 2);
}

TEST_F(SuperFrameTest, StretchAroundTheOwnPictureInBothOrders) {
    // The own layer is the content: its input stretched into the 10-pixel inset.
    const struct {
        int order;
        Rgba middle;
    } orders[] = {{1, kYellow}, {2, kBlue}};
    for (const auto& o : orders) {
        SCOPED_TRACE(o.order);
        frameScene(100, 100);
        const Picture out = draw(inlineEffect("F", "A", 10, 3, 0, o.order));
        expectProbes(out, {{5, 5, kRed}, {50, 5, kGreen}, {5, 50, kGreen}, {95, 95, kRed}, {30, 30, o.middle}});
        if (o.order == 1) expectProbes(out, {{70, 30, kCyan}, {30, 70, kMagenta}, {70, 70, kWhite}});
    }
    for (int order : {0, 3}) {
        frameScene(100, 100);
        const Picture out = draw(inlineEffect("F", "A", 10, 3, 0, order));
        for (int y = 0; y < 100; y += 7)
            for (int x = 0; x < 100; x += 7) ASSERT_EQ(out.at(x, y), kClear) << order << " at " << x << ", " << y;
    }
}

TEST_F(SuperFrameTest, DataFileNamingOnlyTheLayers) {
    qvtest::TemplateFolder folder("super-frame");
    ASSERT_TRUE(folder.writeFile("datas/ids.json", R"({"frame_id": "F", "content_id": "B"})"));
    ASSERT_TRUE(folder.writeFile("datas/tables.json", R"({"frame_id": "F", "content_id": "B",
        "c_order": {"index": 10, "value": [1, 2]}, "c_scale_t": {"index": 0, "value": [3]},
        "margin": {"index": 0, "value": [[1, 2, 3], 7]}, "f_scale_t": {"index": 0, "value": []}})"));
    Config config("{}", folder.path());
    frameScene(100, 100);
    // Cover with zero margins: s = 1, the middle half of the content's width.
    const Picture out = draw(R"({"name":"VE_Super_Frame","data":"ids.json"})", &config);
    auto* effect = dynamic_cast<SuperFrame*>(layer()->getEffectByIndex(0));
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->hasAnimation());
    EXPECT_EQ(effect->frameScaleType(), 1);
    EXPECT_EQ(effect->contentScaleType(), 1);
    EXPECT_EQ(effect->contentOrder(), 1);
    EXPECT_EQ(effect->margin().left, 0);
    EXPECT_EQ(effect->contentLayerId(), "B");
    expectProbes(out, {{10, 25, kYellow}, {90, 25, kCyan}, {10, 75, kMagenta}, {90, 75, kWhite}});

    SuperFrame tables(layer());
    rapidjson::Document d;
    d.Parse(R"({"data": "tables.json"})");
    tables.loadFromJson(d, &config);
    const struct {
        long long frame;
        int order;
    } frames[] = {{0, 1}, {10, 1}, {11, 2}, {40, 2}};
    for (const auto& f : frames) {
        tables.prepareForFrame(f.frame);
        EXPECT_EQ(tables.contentOrder(), f.order) << f.frame;
        EXPECT_EQ(tables.contentScaleType(), 3) << f.frame;
        EXPECT_EQ(tables.frameScaleType(), 3) << "an empty table keeps the current value";
        EXPECT_EQ(tables.margin().top, 1);
        EXPECT_EQ(tables.margin().bottom, 2);
        EXPECT_EQ(tables.margin().left, 3);
        EXPECT_EQ(tables.margin().right, 0);
    }
}

TEST_F(SuperFrameTest, MissingLayers) {
    frameScene(100, 100);
    RenderEffect* none = addEffect(inlineEffect("x", "y", 10, 3, 0, 1));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isValid());
    EXPECT_EQ(layer()->numValidEffects(), 0u) << "the layer is drawn unaffected";

    // Only the frame: it is drawn and the content pass is skipped.
    frameScene(100, 100);
    const Picture frameOnly = draw(inlineEffect("F", "missing", 10, 2, 0, 1));
    expectProbes(frameOnly, {{5, 5, kRed}, {50, 5, kGreen}, {50, 50, kBlue}});

    // Only the content: no frame pass.
    frameScene(100, 100);
    const Picture contentOnly = draw(inlineEffect("missing", "A", 10, 3, 0, 1));
    expectProbes(contentOnly, {{5, 5, kClear}, {30, 30, kYellow}});

    // An inline array that is short or of the wrong kinds is ignored.
    scene(10, 10);
    auto* shortArray = dynamic_cast<SuperFrame*>(addEffect(R"({"name":"VE_Super_Frame","data":[3,"F","A"]})"));
    ASSERT_NE(shortArray, nullptr);
    EXPECT_EQ(shortArray->frameLayerId(), "");
    auto* wrongKind = dynamic_cast<SuperFrame*>(
        addEffect(R"({"name":"VE_Super_Frame","data":[3,"F","A",1,1,1,1.5,1,0,0,0,0,1]})"));
    EXPECT_EQ(wrongKind->frameLayerId(), "");
}

TEST_F(SuperFrameTest, DisabledFrameLayerStillFramesAndClonesKeepTheSettings) {
    scene(100, 100);
    layer()->setLayerID("A");
    pictureLayer("F", framePicture(), true)->setEnabled(false);
    const Picture out = draw(inlineEffect("F", "A", 10, 3, 0, 2));
    expectProbes(out, {{5, 5, kRed}, {50, 5, kGreen}, {30, 30, kBlue}});

    std::unique_ptr<RenderEffect> copy(RenderEffectManager::cloneEffect(layer()->getEffectByIndex(0), layer()));
    auto* clone = dynamic_cast<SuperFrame*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->matchName(), "VE_Super_Frame");
    EXPECT_EQ(clone->frameLayerId(), "F");
    EXPECT_EQ(clone->contentOrder(), 2);
    EXPECT_EQ(clone->margin().right, 10);
}

}  // namespace
