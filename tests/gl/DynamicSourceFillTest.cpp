// A user file put into a source slot of a dynamic template: the layer that
// shows it, its start, its scale by the fill type, the blurred cover copy
// behind fitted pictures, and how often the slot draws.
#include <memory>
#include <string>
#include <vector>

#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "ScriptFixture.h"
#include "TextFixtures.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "JsonText.h"
#include "foundation/Unique.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// The template itself is nearly empty. Slots are created directly in the loaded context, so a test
// can choose size and fill type for each one and call setNewSourceFile() without any JSON.
class DynamicSourceFillTest : public SceneTest {
protected:
    // A loaded context of w x h over black, with a folder for user files.
    void loadContext(int w, int h) {
        // The folder outlives the context, so a test can go on adding user files after loading.
        mConfig = load(mFolder, solidTemplate(w, h, 25, {}));
        ASSERT_TRUE(mConfig && mConfig->mValid);
        mContext.reset(new Context(mConfig.get(), nullptr, true, 0, -1));
        ASSERT_TRUE(mContext->isLoaded());
    }

    std::string userImage(const std::string& name, int w, int h, Rgba color) {
        mFolder.writeFile("user/" + name, solidPng(w, h, color));
        return mFolder.file("user/" + name);
    }

    // The fill type is a plain int so that tests can also pass 7 and 8. The counter gives each
    // slot its own name, because the new slot is fetched back from the context by that name.
    DynamicSourceComp* slot(int w, int h, int fill) {
        const std::string name = "slot" + std::to_string(mSlots++);
        mContext->createDynamicSourceComp(w, h, 25UL, static_cast<DynamicSourceFillType>(fill), name);
        return static_cast<DynamicSourceComp*>(mContext->comp(name));
    }

    // Shows the slot in the main composition with its top-left corner at x.
    void showInMain(DynamicSourceComp* shown, float x = 0) {
        auto* layer = new RenderAVLayer(mContext.get());
        // A layer shows a source, not a composition, so the slot is first wrapped in a composition
        // source with a key made from the slot's name.
        layer->setSourceID(mContext->createCompSource(shown, "shown" + shown->name(), ""), true);
        layer->setPositionAtTime(Vec3(x, 0, 0), 0);
        mContext->addLayer(layer, false, kLayerGroupContent);
    }

    TemplateFolder mFolder{"fill"};
    std::unique_ptr<Config> mConfig;
    std::unique_ptr<Context> mContext;
    int mSlots = 0;
};

void expectVec3(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5);
    EXPECT_NEAR(v.y, y, 1e-5);
    EXPECT_NEAR(v.z, z, 1e-5);
}

// The slot is 1080x1920 and the picture 1920x1080, so the width ratio is 1080 / 1920 = 0.5625 and
// the height ratio 1920 / 1080 = 1.7777778. Every expected scale of the wide picture is one of
// these two.
TEST_F(DynamicSourceFillTest, ScaleByFillTypeWithOneBlurredCopy) {
    loadContext(64, 64);
    const std::string wide = userImage("wide.png", 1920, 1080, {255, 0, 0, 255});
    const std::string square = userImage("square.png", 64, 64, {0, 255, 0, 255});
    struct Case {
        int fill;
        float scale;
        bool blurred;
    };
    // kTile takes the larger ratio and covers the slot, kFit the smaller one and shows the whole
    // picture. The width and height types take their own ratio whichever is larger; for this wide
    // picture kFitWidth therefore agrees with kFit and kFitHeight with kTile.
    const Case cases[] = {{kTile, 1.7777778f, false},          {kFitWithBlur, 0.5625f, true},
                          {kFit, 0.5625f, false},              {kFitWidth, 0.5625f, false},
                          {kFitWidthWithBlur, 0.5625f, true},  {kFitHeight, 1.7777778f, false},
                          {kFitHeightWithBlur, 1.7777778f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        DynamicSourceComp* s = slot(1080, 1920, c.fill);
        ASSERT_NE(s, nullptr);
        RenderAVLayer* layer = s->setNewSourceFile(wide, TimeUnit());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(s->sourceFile(), wide);
        expectVec3(layer->getScale(0), c.scale, c.scale, 1);
        // The anchor is the middle of the picture, 1920 / 2 and 1080 / 2, and the position below
        // is the middle of the slot, so scaling keeps the picture centred.
        expectVec3(layer->getAnchor(0), 960, 540, 0);
        expectVec3(layer->getPosition(0), 540, 960, 0);
        // The empty slot got one layer spanning it.
        EXPECT_EQ(layer->layerStartTime().frameCount(), 0);
        EXPECT_EQ(layer->layerInPoint().frameCount(), 0);
        EXPECT_EQ(layer->layerDuration().frame(25), 25);
        ASSERT_EQ(s->numLayers(), c.blurred ? 2u : 1u);
        if (c.blurred) {
            // The copy is the first layer of the content group, in front of the picture's own
            // layer in the list. That order puts it behind the picture.
            auto* copy = dynamic_cast<RenderAVLayer*>(s->layers()[s->groupRange(kLayerGroupContent)[0]]);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(copy, layer);
            // The copy covers the slot with the larger ratio whatever the picture's own scale is.
            // With kFitHeightWithBlur the two happen to be equal.
            expectVec3(copy->getScale(0), 1.7777778f, 1.7777778f, 1);
            EXPECT_EQ(copy->layerSource(), layer->layerSource());
            EXPECT_NE(copy->getEffectByName("VE_Gaussian_Blur"), nullptr);
            // A second file rebinds and rescales the same copy.
            s->setNewSourceFile(square, TimeUnit());
            EXPECT_EQ(s->numLayers(), 2u);
            // For the 64x64 picture the ratios are 1080 / 64 = 16.875 and 1920 / 64 = 30, and
            // covering takes the larger.
            expectVec3(copy->getScale(0), 30, 30, 1);
            EXPECT_EQ(copy->layerSource()->mainFile(), square);
        }

        // A picture of the slot's own size is not scaled.
        DynamicSourceComp* same = slot(64, 64, c.fill);
        // Both ratios are 64 / 64 = 1, so each fill type must arrive at the same scale.
        RenderAVLayer* fitted = same->setNewSourceFile(square, TimeUnit());
        ASSERT_NE(fitted, nullptr);
        expectVec3(fitted->getScale(0), 1, 1, 1);
    }

    // Type 8: centred, the scale left alone.
    DynamicSourceComp* other = slot(1080, 1920, 8);
    RenderAVLayer* layer = other->setNewSourceFile(wide, TimeUnit());
    ASSERT_NE(layer, nullptr);
    // The scale is set by hand between two calls with the same file. A fill type with its own
    // scale would overwrite it on the second call.
    layer->setScaleAtTime(Vec3(0.25f, 0.25f, 1), 0);
    other->setNewSourceFile(wide, TimeUnit());
    expectVec3(layer->getScale(0), 0.25f, 0.25f, 1);
    expectVec3(layer->getPosition(0), 540, 960, 0);
}

TEST_F(DynamicSourceFillTest, StartTimeAndRetargetedLayer) {
    loadContext(64, 64);
    const std::string red = userImage("red.png", 16, 16, {255, 0, 0, 255});
    const std::string wide = userImage("wide.png", 32, 8, {0, 0, 255, 255});

    // TimeUnit() is the slot's start at the slot's rate; any other time stays.
    DynamicSourceComp* s = slot(64, 64, kTile);
    // The rate is set to 30 so that it can be told apart from the explicit 25 used below.
    s->setFrameRate(30);
    RenderAVLayer* layer = s->setNewSourceFile(red, TimeUnit());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->layerStartTime().frameCount(), 0);
    EXPECT_FLOAT_EQ(layer->layerStartTime().fps(), 30);
    // This is also frame 0, but with a rate of its own. It must be kept as given, so a default
    // TimeUnit() is recognised as "no time" and not merely as frame 0.
    s->setNewSourceFile(red, TimeUnit(0, 25));
    EXPECT_FLOAT_EQ(layer->layerStartTime().fps(), 25);
    s->setNewSourceFile(red, TimeUnit(7, 30));
    EXPECT_EQ(layer->layerStartTime().frameCount(), 7);

    // A "_source_img_" layer only changes its file.
    DynamicSourceComp* kept = slot(64, 64, kFit);
    auto* marked = new RenderAVLayer(kept);
    marked->setUIKey("_source_img_");
    marked->setSourceID(mContext->createAVFileSource(red, "marked", 0, ""), true);
    // Position, scale and start differ from what a layout would give: fitting the 32x8 picture
    // into 64x64 would centre it at (32, 32) with scale 2, and TimeUnit() would reset the start to
    // 0.
    marked->setPositionAtTime(Vec3(5, 6, 0), 0);
    marked->setLayerStartTime(TimeUnit(3, 25));
    kept->addLayer(marked, false, kLayerGroupContent);
    EXPECT_EQ(kept->setNewSourceFile(wide, TimeUnit()), marked);
    expectVec3(marked->getPosition(0), 5, 6, 0);
    expectVec3(marked->getScale(0), 1, 1, 1);
    EXPECT_EQ(marked->layerStartTime().frameCount(), 3);
    EXPECT_EQ(marked->layerSource()->mainFile(), wide);
    EXPECT_EQ(marked->width(false), 32) << "the layer takes the new file's size";
    EXPECT_EQ(kept->numLayers(), 1u);

    // Without a source it cannot be retargeted.
    DynamicSourceComp* bare = slot(64, 64, kFit);
    auto* empty = new RenderAVLayer(bare);
    empty->setUIKey("_source_img_");
    bare->addLayer(empty, false, kLayerGroupContent);
    EXPECT_EQ(bare->setNewSourceFile(red, TimeUnit()), nullptr);
    // The file is recorded as the slot's even though no layer could take it, so sourceFile() alone
    // does not tell that a file is shown.
    EXPECT_EQ(bare->sourceFile(), red);

    // A file that does not load gives null; type 7 without a content layer too.
    EXPECT_EQ(slot(64, 64, kTile)->setNewSourceFile(mFolder.file("user/none.png"), TimeUnit()), nullptr);
    // The slot does have a layer, but no super frame that names one as content. Type 7 does not
    // fall back to the first layer.
    DynamicSourceComp* framed = slot(64, 64, 7);
    framed->addLayer(new RenderAVLayer(framed), false, kLayerGroupContent);
    EXPECT_EQ(framed->setNewSourceFile(red, TimeUnit()), nullptr);
}

// A slot of several layers and none keyed: the file takes the first one's
// place, the others stay, and one WARNING says so, once per slot.
TEST_F(DynamicSourceFillTest, FirstOfSeveralUnkeyedLayersIsNamedOnce) {
    loadContext(64, 64);
    const std::string red = userImage("red.png", 16, 16, {255, 0, 0, 255});
    DynamicSourceComp* s = slot(64, 64, kTile);
    auto* first = new RenderAVLayer(s);
    first->setLayerID("photo");
    s->addLayer(first, false, kLayerGroupContent);
    auto* frame = new RenderAVLayer(s);
    frame->setLayerID("frame");
    s->addLayer(frame, false, kLayerGroupContent);
    const std::string log = captureLog([&] {
        // Neither layer has a key, so the first one in the slot is taken. The second call stays
        // inside the capture to show that the warning does not come again.
        EXPECT_EQ(s->setNewSourceFile(red, TimeUnit()), first);
        s->setNewSourceFile(red, TimeUnit());
    });
    EXPECT_EQ(countOf(log, "[WARNING]"), 1) << log;
    // The "1 other" is the slot's two layers less the one that takes the file.
    EXPECT_NE(log.find("Slot " + s->slotName() + " has no layer keyed \"_dynamic_img_\" or \"_source_img_\": each "
                       "file goes into its first layer 'photo', and its 1 other layers stay as they are"),
              std::string::npos)
        << log;
    EXPECT_EQ(s->numLayers(), 2u);
}

// Fill type 7: the file goes into the content layer that a super frame on a
// solid layer names, as it is: no time and no layout.
TEST_F(DynamicSourceFillTest, FileIntoTheContentLayerOfASuperFrame) {
    loadContext(64, 64);
    const std::string red = userImage("red.png", 16, 16, {255, 0, 0, 255});
    DynamicSourceComp* framed = slot(64, 64, 7);
    auto avLayer = [framed](const std::string& id) {
        auto* layer = new RenderAVLayer(framed);
        layer->setLayerID(id);
        framed->addLayer(layer, false, kLayerGroupContent);
        return layer;
    };
    auto frameOn = [](RenderLayer* layer, const std::string& contentId) {
        // The third element of "data" is the ID of the content layer, and it is the only one this
        // test varies.
        const rapidjson::Document json =
            parseJson(R"({"name": "VE_Super_Frame", "data": [3, "F", ")" + contentId + R"(", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]})");
        RenderEffect* effect = RenderEffectManager::createEffect("VE_Super_Frame", layer);
        ASSERT_NE(effect, nullptr);
        effect->loadFromJson(json, nullptr);
        layer->addEffect(effect);
    };
    auto solid = [&](const std::string& id) {
        RenderAVLayer* layer = avLayer(id);
        // A generated key per solid gives each layer its own source instead of one shared by all.
        layer->setSourceID(mContext->createSolidSource(Color(0.0f, 0.0f, 1.0f, 1.0f), 64, 64, Unique::GenerateID(), ""),
                           true);
        return layer;
    };
    // Passed over: a frame on a layer that is not solid, a solid without a
    // frame, and a frame whose content layer is not in the composition.
    RenderAVLayer* decoy = avLayer("decoy");
    // The decoy names itself as content. If a frame on a layer without a solid source counted, the
    // file would land here, which the check for a null source below would show.
    frameOn(decoy, "decoy");
    solid("plain");
    frameOn(solid("s1"), "missing");
    // The content layer is added only after the frame that names it. That works because the ID is
    // looked up when a file is set, not when the effect is loaded.
    frameOn(solid("s2"), "content");
    RenderAVLayer* content = avLayer("content");
    content->setScaleAtTime(Vec3(2, 2, 1), 0);

    // The time is frame 9 on purpose: the start checked below must still be 0, and the scale of 2
    // set above must survive as well.
    EXPECT_EQ(framed->setNewSourceFile(red, TimeUnit(9, 25)), content);
    ASSERT_NE(content->layerSource(), nullptr);
    EXPECT_EQ(content->layerSource()->mainFile(), red);
    EXPECT_EQ(decoy->layerSource(), nullptr);
    expectVec3(content->getScale(0), 2, 2, 1);
    EXPECT_EQ(content->layerStartTime().frameCount(), 0) << "no time is set";

    // The next file retargets the same source.
    const std::string blue = userImage("blue.png", 16, 16, {0, 0, 255, 255});
    AVSource* source = content->layerSource();
    EXPECT_EQ(framed->setNewSourceFile(blue, TimeUnit()), content);
    // The source object stays the same and only its file changes, so pointers to it remain valid
    // across files.
    EXPECT_EQ(content->layerSource(), source);
    EXPECT_EQ(source->mainFile(), blue);
}

// The 400x100 picture fits into 320x240 at min(0.8, 2.4) = 0.8, which gives 320x80 in the rows 80
// to 160. The copy covers at 2.4, 960x240, and is cut to its middle 320 columns. In both the seam
// between red and blue falls at x 160.
TEST_F(DynamicSourceFillTest, FittedPictureOverItsBlurredCover) {
    loadContext(320, 240);
    const std::string path = "user/halves.png";
    mFolder.writeFile(path, pngBytes(400, 100, [](int x, int) {
                          return x < 200 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
                      }));
    DynamicSourceComp* s = slot(320, 240, kFitWithBlur);
    ASSERT_NE(s->setNewSourceFile(mFolder.file(path), TimeUnit()), nullptr);
    showInMain(s);
    drawFrame(*mContext);
    EXPECT_TRUE(probe(*mContext, 100, 120, {255, 0, 0, 255}, 3));
    EXPECT_TRUE(probe(*mContext, 220, 120, {0, 0, 255, 255}, 3));
    // Above the fitted picture: the cover copy, blurred across the seam.
    mContext->beginReadContent();
    // GL counts rows from the bottom, so 240 - 1 - 5 = 234 is the sixth row from the top, well
    // outside the fitted picture's 80 rows.
    const std::vector<uint8_t> top = readPixels(0, 240 - 1 - 5, 320, 1);
    mContext->endReadContent();
    auto at = [&top](int x) { return Rgba{top[x * 4], top[x * 4 + 1], top[x * 4 + 2], top[x * 4 + 3]}; };
    // x 20 and x 300 are 140 pixels from the seam, far enough to stay nearly pure red and blue.
    EXPECT_GT(at(20)[0], 200);
    EXPECT_LT(at(20)[2], 55);
    EXPECT_GT(at(300)[2], 200);
    EXPECT_LT(at(300)[0], 55);
    // On the seam the blur mixes the halves, so both channels must be clearly present. An
    // unblurred copy would have just one of them here.
    EXPECT_GT(at(160)[0], 60);
    EXPECT_GT(at(160)[2], 60);
}

// Counts the times the slot really draws its layers.
class CountingSlot : public DynamicSourceComp {
public:
    CountingSlot(RenderComp* parent, int w, int h, const std::string& name)
        : DynamicSourceComp(parent, w, h, 25, name) {}
    // The call is passed on after counting, so the slot still draws and the pixel checks remain
    // meaningful.
    void drawSelf(GLTexture target, long long time) override {
        ++draws;
        DynamicSourceComp::drawSelf(target, time);
    }
    int draws = 0;
};

TEST_F(DynamicSourceFillTest, StillSlotDrawsOncePerFileVideoAndGifEveryFrame) {
    loadContext(64, 32);
    TempFolder media("fillmedia");
    const std::string video = media.file("clip.mp4");
    // One second at 25 frames per second gives 25 video frames, more than the five that are drawn.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=25:d=1", "-c:v", "mpeg4", "-f", "mp4", video}))
        << lastProgramErrors();
    const std::string red = userImage("red.png", 32, 32, {255, 0, 0, 255});
    const std::string blue = userImage("blue.png", 32, 32, {0, 0, 255, 255});
    const std::string gif = media.file("blink.gif");
    ASSERT_TRUE(writeGif(gif, 32, 32, 0, 0, {gifFill(32, 32, kGifRed), gifFill(32, 32, kGifGreen)}));
    // The slots are built by hand because the context's own creation function would make a plain
    // DynamicSourceComp without the counter.
    auto* still = new CountingSlot(mContext.get(), 32, 32, "still");
    auto* moving = new CountingSlot(mContext.get(), 32, 32, "moving");
    auto* animated = new CountingSlot(mContext.get(), 32, 32, "animated");
    // "animated" and "still" share x 0, and "still" is added later, so it lies on top and its
    // colour is what the probes at (16, 16) see. "moving" has the right half of the 64 wide
    // picture to itself.
    for (CountingSlot* s : {animated, still, moving}) {
        s->setFrameRate(25);
        s->contentLoaded();
        showInMain(s, s == moving ? 32.0f : 0.0f);
    }
    ASSERT_NE(still->setNewSourceFile(red, TimeUnit()), nullptr);
    ASSERT_NE(moving->setNewSourceFile(video, TimeUnit()), nullptr);
    ASSERT_NE(animated->setNewSourceFile(gif, TimeUnit()), nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(mContext->setCurrentCompTime(frame));
        drawFrame(*mContext);
    }
    // A slot whose picture does not change with time draws on the first frame and is then shown
    // from the kept result. Video and GIF depend on the time and draw on each of the three frames.
    EXPECT_EQ(still->draws, 1);
    EXPECT_EQ(moving->draws, 3);
    EXPECT_EQ(animated->draws, 3);
    EXPECT_TRUE(probe(*mContext, 16, 16, {255, 0, 0, 255}, 3)) << "the kept picture is shown";

    // A new file must drop the kept picture once. Over two more frames the still slot goes from 1
    // to 2 draws and the video slot from 3 to 5.
    still->setNewSourceFile(blue, TimeUnit());
    for (int frame = 3; frame < 5; ++frame) {
        ASSERT_TRUE(mContext->setCurrentCompTime(frame));
        drawFrame(*mContext);
    }
    EXPECT_EQ(still->draws, 2);
    EXPECT_EQ(moving->draws, 5);
    EXPECT_TRUE(probe(*mContext, 16, 16, {0, 0, 255, 255}, 3));
}

}  // namespace
}  // namespace qvtest
