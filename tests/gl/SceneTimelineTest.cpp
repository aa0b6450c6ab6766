// The render manager's timeline, watermarks, registries, copies and cleanup,
// composition loading rules, the routing of overlay composition times, and a
// project that did not load.
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "foundation/Unique.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicEntranceComp.h"
#include "renderer/DynamicExitComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderNullLayer.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// Builds a project whose 320 x 180 black composition shows one 20 x 20 green solid. Its top left
// corner is at (300, 160), so it covers x 300 to 319 and y 160 to 179 and leaves the upper left
// black for other probes. extraComps and extraAssets are pasted straight after the last element of
// their arrays, so a non-empty one has to begin with a comma. The project's own fps comes before
// the composition's in the text, and one test relies on that order.
std::string solidTemplate(int frames, const std::string& extraComps = "",
                          const std::string& extraAssets = "") {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [320, 180], "duration": )" +
           std::to_string(frames) + R"(, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "used", "type": 1, "source": "used", "range": [0, 0, )" +
           std::to_string(frames) + R"(], "transform": {"p": [300, 160]}}
     ]})" + extraComps +
           R"(
  ],
  "assets": [
    {"key": "used", "type": 4, "name": "#00FF00", "size": [20, 20]})" +
           extraAssets + R"(
  ]
})";
}

class SceneTimelineTest : public SceneTest {};

TEST_F(SceneTimelineTest, ThreeFrameTemplateStepsToItsLastFrame) {
    TemplateFolder folder("scene_steps");
    std::unique_ptr<Config> config = load(folder, solidTemplate(3));
    ASSERT_TRUE(config && config->mValid);
    // The context gets a bare pointer to the config. The config is declared first, so it is
    // destroyed after the context; keep that order in tests that build both.
    Context context(config.get(), nullptr, true, 0, -1);
    EXPECT_EQ(context.currentLocalTime(), 0);
    EXPECT_FALSE(context.isComeToEnd());
    // Three frames have the times 0, 1 and 2. A step that would leave this range returns false and
    // changes nothing: after the refused step back, two steps forward still end on the last frame.
    EXPECT_FALSE(context.stepBackward());
    EXPECT_TRUE(context.stepForward());
    EXPECT_TRUE(context.stepForward());
    EXPECT_TRUE(context.isComeToEnd());
    EXPECT_FALSE(context.stepForward());
    // The refused step forward left the time at 2, not at 3 or back at 0.
    EXPECT_EQ(context.currentLocalTime(), 2);
    EXPECT_TRUE(context.stepBackward());
    EXPECT_EQ(context.currentLocalTime(), 1);
}

TEST_F(SceneTimelineTest, WatermarkVisibleExactlyInItsFrames) {
    TemplateFolder folder("scene_watermark");
    ASSERT_TRUE(folder.writeFile("mark.png", solidPng(32, 16, kWhite)));
    std::unique_ptr<Config> config = load(folder, solidTemplate(5));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    // 0.03 s at 25 fps starts at frame ceil(0.75) = 1 and lasts ceil(1.75) = 2 frames.
    const std::string key = context.addWatermark(folder.file("mark.png"), Vec2(10.0f, 10.0f),
                                                 Vec2(0.03f, 0.07f), Vec2(2.0f, 1.0f));
    ASSERT_FALSE(key.empty());
    ASSERT_NE(context.source(key), nullptr);
    // A new watermark layer goes to the end of the layer list, which is how back() finds it here
    // and in the time range test.
    EXPECT_EQ(context.layerGroup(context.layers().back()->layerID()), kLayerGroupWatermark);

    // Indexed by frame: start 1 and length 2 give frames 1 and 2, and the mark is gone again at
    // frame 3.
    const bool visible[] = {false, true, true, false, false};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        drawFrame(context);
        const Rgba want = visible[t] ? kWhite : kBlack;
        // The 32 x 16 picture at (10, 10), scaled 2 x 1, covers x 10 to 73 and y 10 to 25, so (15,
        // 15) lies inside whatever the scale.
        EXPECT_TRUE(probe(context, 15, 15, want));
        // Scaled 2 x 1: 64 wide, 16 high.
        EXPECT_TRUE(probe(context, 70, 22, want));
        // x 78 is just past the right edge at 73. Together with the probe at x 70, which an
        // unscaled mark ending at 41 would miss, this pins the horizontal scale to 2.
        EXPECT_TRUE(probe(context, 78, 22, kBlack));
        // y 30 is below the bottom edge at 25. A mark that was also doubled in height would reach
        // y 41 and turn this pixel white.
        EXPECT_TRUE(probe(context, 15, 30, kBlack));
        // On the last pass the context is already at frame 4, so this step is refused and its
        // result is ignored.
        context.stepForward();
    }

    // Removal takes the source and its layer together; the one layer left is the template's green
    // solid.
    context.removeWatermark(key);
    EXPECT_EQ(context.source(key), nullptr);
    EXPECT_EQ(context.numLayers(), 1u);
}

TEST_F(SceneTimelineTest, WatermarkTimeRanges) {
    TemplateFolder folder("scene_watermark_times");
    ASSERT_TRUE(folder.writeFile("a.png", solidPng(4, 4, kWhite)));
    ASSERT_TRUE(folder.writeFile("b.png", solidPng(4, 4, kWhite)));
    std::unique_ptr<Config> config = load(folder, solidTemplate(100));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    struct Case {
        Vec2 range;
        long long in;
        long long frames;
    };
    // Each range is start and length in seconds, turned into frames at 25 fps and rounded up. A
    // length of 0 means the whole composition and drops the start, so (2, 0) gives 0 and 100. A
    // negative start becomes 0, and 1.5 s is 37.5 frames, so 38. In the last case 0.5 s is 12.5
    // frames, so 13, and 1 s is 25.
    const Case cases[] = {{Vec2(2.0f, 0.0f), 0, 100}, {Vec2(-1.0f, 1.5f), 0, 38},
                          {Vec2(0.5f, 1.0f), 13, 25}};
    for (const Case& c : cases) {
        // Watermarks are not removed between cases, so the layers pile up and the newest has to be
        // taken from the back.
        const std::string key = context.addWatermark(folder.file("a.png"), Vec2(0.0f, 0.0f),
                                                     c.range, Vec2(1.0f, 1.0f));
        RenderLayer* layer = context.layers().back();
        EXPECT_EQ(layer->layerInPoint().frameCount(), c.in) << c.range.x;
        EXPECT_EQ(layer->layerDuration().frameCount(), c.frames) << c.range.x;
        EXPECT_EQ(context.source(key)->fileType(), kImageFile);
    }
    // Several files given as a list become one image sequence source under one key, not one source
    // per file.
    const std::string sequence = context.addWatermark(
        std::vector<std::string>{folder.file("a.png"), folder.file("b.png")}, Vec2(0.0f, 0.0f),
        Vec2(0.0f, 0.0f), Vec2(1.0f, 1.0f));
    EXPECT_EQ(context.source(sequence)->fileType(), kImageSequence);
    // An empty list creates nothing and answers with the empty key, which callers can test for
    // failure.
    EXPECT_EQ(context.addWatermark(std::vector<std::string>(), Vec2(), Vec2(), Vec2()), "");
    // Counted here, after the watermarks above were added, so that only the removal with an
    // unknown key can change the number.
    const size_t before = context.numLayers();
    context.removeWatermark("no such key");
    EXPECT_EQ(context.numLayers(), before);
}

TEST_F(SceneTimelineTest, ClearUnusedSourceTakesCompAndItsOnlySources) {
    TemplateFolder folder("scene_unused");
    // No layer of main shows innerSrc, so the composition inner is never on screen. inner itself
    // holds two layers: one on innerSolid, which nothing else uses, and one on used, which main
    // shows as well. spare has no layer at all.
    const std::string json = solidTemplate(
        3, R"(,
    {"name": "inner", "size": [320, 180], "duration": 3, "fps": 25,
     "layers": [{"uuid": "i", "type": 1, "source": "innerSolid", "range": [0, 0, 3],
                 "transform": {"p": [0, 0]}},
                {"uuid": "j", "type": 1, "source": "used", "range": [0, 0, 3],
                 "transform": {"p": [0, 0]}}]})",
        R"(,
    {"key": "innerSolid", "type": 4, "name": "#FF0000", "size": [10, 10]},
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [320, 180]},
    {"key": "spare", "type": 4, "name": "#0000FF", "size": [10, 10]})");
    // Clearing changes the context, so each mode starts from a freshly loaded config and context.
    for (bool withComps : {false, true}) {
        SCOPED_TRACE(withComps);
        std::unique_ptr<Config> config = load(folder, json);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        // Compositions and sources loaded from a template are registered under the config's prefix
        // plus their name in the JSON, so lookups by the bare name would not match.
        const std::string p = config->prefix();
        ASSERT_NE(context.source(p + "innerSrc"), nullptr);
        ASSERT_NE(context.comp(p + "inner"), nullptr);

        // Without compositions, only sources that no layer uses are dropped: spare and innerSrc.
        // innerSolid stays because a layer of inner still refers to it. With compositions, inner
        // goes too once innerSrc no longer shows it, and its layers with it, which leaves
        // innerSolid without a user.
        context.clearUnusedSource(withComps);
        EXPECT_EQ(context.source(p + "spare"), nullptr);
        EXPECT_EQ(context.source(p + "innerSrc"), nullptr);
        EXPECT_NE(context.source(p + "used"), nullptr) << "the main composition shows it";
        if (withComps) {
            EXPECT_EQ(context.comp(p + "inner"), nullptr);
            EXPECT_EQ(context.source(p + "innerSolid"), nullptr) << "only the removed comp used it";
        } else {
            EXPECT_NE(context.comp(p + "inner"), nullptr);
            EXPECT_NE(context.source(p + "innerSolid"), nullptr);
        }
        // Drawing afterwards shows that the clearing left main intact: (310, 170) lies in the
        // middle of the green solid.
        drawFrame(context);
        EXPECT_TRUE(probe(context, 310, 170, {0, 255, 0, 255}));
    }
}

TEST_F(SceneTimelineTest, ProjectWithoutFrameRateDrawsNothing) {
    TemplateFolder folder("scene_nofps");
    std::string json = solidTemplate(3);
    // find returns the first match, which is the project's fps at the top of the JSON; the
    // composition keeps its 25. The 9 is the length of the text being replaced, including its
    // quotes and the space.
    json.replace(json.find("\"fps\": 25"), 9, "\"fps\": 0");
    std::unique_ptr<Config> fromFolder = load(folder, json);
    Config inMemory(320, 180, 0.0f, 10, "main", kNormalTemplate);
    // The same expectations run for a config read from a folder and for one built in memory with a
    // frame rate of 0.
    for (Config* config : {fromFolder.get(), &inMemory}) {
        ASSERT_NE(config, nullptr);
        // Created with new and deleted at the end of the pass, so destroying a context that never
        // loaded is exercised as well.
        auto* context = new Context(config, nullptr, true, 0, -1);
        EXPECT_FALSE(context->isLoaded());
        EXPECT_TRUE(context->allSources().empty());
        EXPECT_EQ(context->numLayers(), 0u);
        // Creating and copying sources on an unloaded context is refused with an empty key.
        EXPECT_EQ(context->createSolidSource(Color(), 4, 4, "k", ""), "");
        EXPECT_EQ(context->duplicateSource("k"), "");
        // The context counts as being at its end from the start, so a loop that steps until the
        // end stops at once.
        EXPECT_TRUE(context->isComeToEnd());
        EXPECT_FALSE(context->stepForward());
        drawFrame(*context);
        // The begin and end calls for reading have to be harmless even though there is no finished
        // frame to bind.
        context->beginReadContent();
        context->endReadContent();
        EXPECT_EQ(context->getDestination(), nullptr) << "nothing was drawn";
        EXPECT_EQ(context->dynamicConstructResult(0), nullptr);
        delete context;
    }
}

TEST_F(SceneTimelineTest, MaterialThatCannotBeAppliedIsLogged) {
    TemplateFolder folder("scene_unapplied");
    std::unique_ptr<Config> config = load(folder, solidTemplate(3));
    ASSERT_TRUE(config && config->mValid);
    // The template's only asset is the green solid, so this element finds nothing to replace.
    ASSERT_TRUE(config->setReplaceableConfig(R"([{"main_file": "/tmp/none.png"}])", false));
    Context context(config.get(), nullptr, true, 0, -1);
    ::testing::internal::CaptureStdout();
    // The callback answers each element with an empty string and false, so it supplies no material
    // of its own.
    context.handleConfigReplaceJson(
        [](const rapidjson::Value&) { return std::make_pair(std::string(), false); });
    const std::string normal = ::testing::internal::GetCapturedStdout();
    // A normal template's JSON is applied: its element has no replaceable asset to fill.
    EXPECT_EQ(normal.find("not applied"), std::string::npos) << normal;

    TemplateFolder dynamicFolder("scene_dynamic");
    ASSERT_TRUE(dynamicFolder.writeConfigFromFixture("templates/dynamic/config.json"));
    Config dynamic(dynamicFolder.path());
    ASSERT_TRUE(dynamic.mValid);
    // Without user files a dynamic template shows its entrance and exit only.
    Context dynamicContext(&dynamic, nullptr, true, 0, -1);
    EXPECT_EQ(dynamicContext.dynamicConstructResult(0), nullptr);
    EXPECT_NE(dynamicContext.entranceComp(), nullptr);
    EXPECT_NE(dynamicContext.exitComp(), nullptr);
    EXPECT_EQ(dynamicContext.duration(), 90u);
    EXPECT_EQ(dynamic.duration(), 90u);
}

TEST_F(SceneTimelineTest, CompositionCyclesAreCutAtLoad) {
    TemplateFolder folder("scene_cycle");
    // main shows a, a shows b, and b shows a again through its layer ba. Only that last link
    // closes the loop; b's other layer, bs, shows a plain white solid.
    const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 64], "duration": 2, "fps": 25,
     "layers": [{"uuid": "m", "type": 1, "source": "aSrc", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]},
    {"name": "a", "size": [64, 64], "duration": 2, "fps": 25,
     "layers": [{"uuid": "ab", "type": 1, "source": "bSrc", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]},
    {"name": "b", "size": [64, 64], "duration": 2, "fps": 25,
     "layers": [{"uuid": "ba", "type": 1, "source": "aSrc", "range": [0, 0, 2], "transform": {"p": [0, 0]}},
                {"uuid": "bs", "type": 1, "source": "solid", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]}
  ],
  "assets": [
    {"key": "aSrc", "type": 3, "name": "a", "size": [64, 64]},
    {"key": "bSrc", "type": 3, "name": "b", "size": [64, 64]},
    {"key": "solid", "type": 4, "name": "#FFFFFF", "size": [8, 8]}
  ]
})";
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    RenderComp* b = context.comp(config->prefix() + "b");
    ASSERT_NE(b, nullptr);
    // The layer itself has to survive the cut, so it is looked up and checked before its source
    // is.
    auto* back = dynamic_cast<RenderAVLayer*>(b->layer("ba"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->layerSource(), nullptr) << "the layer closing the cycle lost its source";
    std::vector<RenderLayer*> found;
    // A search for a key no layer has must visit everything and still return, which it could not
    // do if the cycle were intact.
    context.digLayersByUIKey("nothing", found);
    EXPECT_TRUE(found.empty());
    // The white pixel arrives through main, a and b, so cutting the last link did not cost the
    // rest of the chain its content.
    drawFrame(context);
    EXPECT_TRUE(probe(context, 4, 4, kWhite));
}

// A composition asset without a key is kept under the empty key; a layer
// whose source is not in the template must not end up showing it (here
// the composition that holds the layer: drawing and teardown would loop).
TEST_F(SceneTimelineTest, ALayerWithoutItsSourceShowsNothingBesideAKeylessComposition) {
    TemplateFolder folder("scene_keyless");
    // The second asset spells its key member "k<<ey", so it has no "key" and is the keyless one.
    // It names inner, the composition whose layer gone asks for the source "missing", so a lookup
    // that fell back to the empty key would make inner show itself.
    const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 64], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "m", "type": 1, "source": "innerSrc", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]},
    {"name": "inner", "size": [64, 64], "duration": 2, "fps": 25,
     "layers": [{"uuid": "gone", "type": 1, "source": "missing", "range": [0, 0, 2], "transform": {"p": [0, 0]}},
                {"uuid": "s", "type": 1, "source": "solid", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]}
  ],
  "assets": [
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [64, 64]},
    {"k<<ey": "x", "type": 3, "name": "inner", "size": [64, 64]},
    {"key": "solid", "type": 4, "name": "#FFFFFF", "size": [8, 8]}
  ]
})";
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    {
        Context context(config.get(), nullptr, true, 0, -1);
        RenderComp* inner = context.comp(config->prefix() + "inner");
        ASSERT_NE(inner, nullptr);
        auto* gone = dynamic_cast<RenderAVLayer*>(inner->layer("gone"));
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->layerSource(), nullptr);
        // Both frames of the two-frame composition are drawn. The solid covers only pixels 0 to 7
        // each way, so (40, 40) has to stay black.
        for (int i = 0; i < 2; ++i) {
            drawFrame(context);
            EXPECT_TRUE(probe(context, 4, 4, kWhite));
            EXPECT_TRUE(probe(context, 40, 40, kBlack));
            context.stepForward();
        }
        // Teardown is called explicitly here, and the end of the block then destroys the context
        // while the config is still alive.
        context.unprepare();
    }
}

// A composition shown, through a layer bound later, by one of its own layers
// is drawn and torn down once: the inner showing draws nothing.
TEST_F(SceneTimelineTest, ACompositionBoundIntoItselfIsDrawnAndTornDownOnce) {
    TemplateFolder folder("scene_self");
    const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 64], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "m", "type": 1, "source": "aSrc", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]},
    {"name": "a", "size": [64, 64], "duration": 2, "fps": 25,
     "layers": [{"uuid": "self", "type": 1, "source": "solid", "range": [0, 0, 2], "transform": {"p": [32, 32]}},
                {"uuid": "s", "type": 1, "source": "solid", "range": [0, 0, 2], "transform": {"p": [0, 0]}}]}
  ],
  "assets": [
    {"key": "aSrc", "type": 3, "name": "a", "size": [64, 64]},
    {"key": "solid", "type": 4, "name": "#FFFFFF", "size": [8, 8]}
  ]
})";
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    {
        Context context(config.get(), nullptr, true, 0, -1);
        RenderComp* a = context.comp(config->prefix() + "a");
        ASSERT_NE(a, nullptr);
        auto* self = dynamic_cast<RenderAVLayer*>(a->layer("self"));
        ASSERT_NE(self, nullptr);
        // Loading is over by now, so the cut made for cycles at load does not apply. The binding
        // succeeds, as the next line asserts, and a now contains itself.
        self->setSourceID(config->prefix() + "aSrc", true);
        ASSERT_NE(self->layerSource(), nullptr);
        for (int i = 0; i < 2; ++i) {
            drawFrame(context);
            EXPECT_TRUE(probe(context, 4, 4, kWhite));
            // The layer self sits at (32, 32). If the inner showing of a were drawn, its solid
            // would cover pixels 32 to 39 there and this one would be white.
            EXPECT_TRUE(probe(context, 36, 36, kBlack)) << "the inner showing draws nothing";
            context.stepForward();
        }
        // Teardown is asked for twice, first on the composition that contains itself and then on
        // the context that holds it; both calls have to return.
        a->unprepare();
        context.unprepare();
    }
}

TEST_F(SceneTimelineTest, CompositionJsonRules) {
    TemplateFolder folder("scene_json");
    // Version 1.3.9 lies just below the 1.4.0 limit for camera scale. c1 has a fractional
    // duration, no fps and three layers of different types; c2 has a whole duration and its own
    // fps, so the two can be compared.
    const std::string json = R"({"type": 1, "version": "1.3.9", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 64], "duration": 10, "fps": 25, "layers": []},
    {"name": "c1", "size": [64, 64], "duration": 12.5,
     "layers": [
       {"uuid": "nc", "type": 1028, "range": [0, 0, 10]},
       {"uuid": "cam", "type": 4, "range": [0, 0, 10],
        "transform": {"a": [0, 0, 0], "p": [32, 32, -100], "s": [2, 3]}},
       {"uuid": "none", "type": 2, "range": [0, 0, 10]}
     ]},
    {"name": "c2", "size": [64, 64], "duration": 8, "fps": 29.97, "layers": []}
  ],
  "assets": []
})";
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    const std::string p = config->prefix();
    RenderComp* c1 = context.comp(p + "c1");
    RenderComp* c2 = context.comp(p + "c2");
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(c1->duration(), 0u) << "a duration that is not an integer is ignored";
    EXPECT_FLOAT_EQ(c1->frameRate(), 25.0f) << "no fps: the render manager's";
    EXPECT_FLOAT_EQ(c2->frameRate(), 29.97f);
    EXPECT_EQ(c1->numLayers(), 2u) << "a layer of no supported kind is skipped";
    // Type 1028 loads as a null layer and not as a camera, so it must not appear in the camera
    // list checked next.
    EXPECT_NE(dynamic_cast<RenderNullLayer*>(c1->layer("nc")), nullptr);
    EXPECT_EQ(dynamic_cast<RenderCameraLayer*>(c1->layer("nc")), nullptr);
    ASSERT_EQ(c1->cameras().size(), 1u);
    RenderLayer* camera = c1->cameras()[0];
    // The JSON gives this camera a scale of [2, 3], so a value of 1 on both axes can only come
    // from the version rule.
    const Vec3& scale = camera->transformManager().scale(0);
    EXPECT_FLOAT_EQ(scale.x, 1.0f) << "cameras of templates before 1.4.0 lose their scale";
    EXPECT_FLOAT_EQ(scale.y, 1.0f);

    // A composition of 8 frames accepts times 0 to 7. The refused 8 and -1 leave the time at the
    // last accepted value, 7.
    EXPECT_TRUE(c2->setCurrentCompTime(0));
    EXPECT_TRUE(c2->setCurrentCompTime(7));
    EXPECT_FALSE(c2->setCurrentCompTime(8));
    EXPECT_FALSE(c2->setCurrentCompTime(-1));
    EXPECT_EQ(c2->currentLocalTime(), 7);
    EXPECT_TRUE(c1->setCurrentCompTime(0)) << "time 0 is accepted at duration 0";
}

TEST_F(SceneTimelineTest, OverlayCompositionTimesAreRouted) {
    TemplateFolder folder("scene_routes");
    std::unique_ptr<Config> config = load(folder, solidTemplate(300));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    // The four compositions are alike, 100 frames at 25 fps, so any difference in how they take a
    // time comes from the type set below.
    const std::string filter = context.createPreComp(64, 64, 100, 25.0f, "filterComp");
    const std::string sticker = context.createPreComp(64, 64, 100, 25.0f, "stickerComp");
    const std::string camera = context.createPreComp(64, 64, 100, 25.0f, "cameraComp");
    const std::string other = context.createPreComp(64, 64, 100, 25.0f, "otherComp");
    RenderComp* f = context.comp(filter);
    RenderComp* s = context.comp(sticker);
    RenderComp* c = context.comp(camera);
    RenderComp* o = context.comp(other);
    ASSERT_TRUE(f && s && c && o);
    f->setCompType(kFilterMainComp);
    s->setCompType(kStickerMainComp);
    c->setCompType(kCameraTemplateMainComp);
    // The value 9 stands for a type without a route for its times: even 3, well inside the 100
    // frames, is refused below.
    o->setCompType(static_cast<CompType>(9));

    // Pairs of the time passed in and the time expected. Filter and camera compositions wrap at
    // their length of 100, so 250 becomes 50 and 100 becomes 0, where an ordinary composition
    // would refuse a time equal to its duration.
    const long long times[][2] = {{250, 50}, {0, 0}, {99, 99}, {100, 0}};
    for (const auto& t : times) {
        EXPECT_TRUE(f->setCurrentCompTime(t[0]));
        EXPECT_EQ(f->currentLocalTime(), t[1]) << t[0];
        EXPECT_TRUE(c->setCurrentCompTime(t[0]));
        EXPECT_EQ(c->currentLocalTime(), t[1]) << t[0];
    }
    // No sticker is loaded: routed and answered, the time stays.
    EXPECT_TRUE(s->setCurrentCompTime(0));
    EXPECT_EQ(s->currentLocalTime(), 0);
    EXPECT_FALSE(o->setCurrentCompTime(3));
    // Wrapping applies only upwards; a negative time is refused, not counted back from the end.
    EXPECT_FALSE(f->setCurrentCompTime(-1));
}

TEST_F(SceneTimelineTest, CopiesOfDynamicCompositionsKeepTheirKind) {
    TemplateFolder folder("scene_dynamic_copies");
    std::unique_ptr<Config> config = load(folder, solidTemplate(10));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);

    const std::string slot = context.createDynamicSourceComp(64, 64, 10, kFitWithBlur, "slot");
    // The results of new are not kept: the constructors register the compositions with the context
    // under the given names, and the copies below find them by those names.
    new DynamicSegmentComp(&context, "segment");
    new DynamicEntranceComp(&context, "entrance");
    new DynamicExitComp(&context, "exit");
    struct Case {
        std::string name;
        DynamicElementType element;
    };
    // Each kind goes through both ways of copying, the plain one and the one that fills keyMap,
    // since either could fall back to a plain composition and lose the kind.
    for (const Case& c : std::vector<Case>{{slot, kDynamicSource},
                                           {"segment", kDynamicSegment},
                                           {"entrance", kDynamicEntrance},
                                           {"exit", kDynamicExit}}) {
        std::map<std::string, std::string> keyMap;
        for (const std::string& copyName :
             {context.duplicateComp(c.name), context.duplicateCompWithReusedSource(c.name, keyMap)}) {
            auto* copy = dynamic_cast<DynamicComp*>(context.comp(copyName));
            ASSERT_NE(copy, nullptr) << c.name;
            EXPECT_NE(copyName, c.name);
            EXPECT_EQ(copy->dynamicElement(), c.element) << c.name;
            // Only a copied source composition answers with a slot; segment, entrance and exit
            // copies give null. The slot's fill type has to be carried over too.
            DynamicSourceComp* copiedSlot = copy->dynamicSourceSlot();
            EXPECT_EQ(copiedSlot != nullptr, c.element == kDynamicSource) << c.name;
            if (copiedSlot) {
                EXPECT_EQ(copiedSlot->fillType(), kFitWithBlur);
            }
        }
    }
    const std::string plain = context.createPreComp(64, 64, 10, 25.0f, "plain");
    // dynamicSourceSlot can be asked of any composition, and an ordinary one answers null, so no
    // cast is needed first.
    EXPECT_EQ(context.comp(context.duplicateComp(plain))->dynamicSourceSlot(), nullptr);
}

TEST_F(SceneTimelineTest, RegistriesCopiesAndSourceRanges) {
    TemplateFolder folder("scene_registry");
    ASSERT_TRUE(folder.writeFile("img.png", solidPng(8, 8, kWhite)));
    std::unique_ptr<Config> config = load(folder, solidTemplate(10));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);

    const std::string key = context.createAVFileSource(folder.file("img.png"), "img", 0.0f, "{}");
    ASSERT_EQ(key, "img");
    AVSource* first = context.source("img");
    EXPECT_EQ(first->getConfigJson(), "{}");
    // Creating a source under a key already in use still returns that key, but the new solid is
    // not put in place of the image. A caller cannot tell from the returned key that its own
    // source was not used.
    EXPECT_EQ(context.createSolidSource(Color(), 2, 2, "img", ""), "img");
    EXPECT_EQ(context.source("img"), first) << "the first source of a key stays";
    EXPECT_EQ(context.duplicateSource("missing"), "");

    // Two layers of one composition share the image source.
    const std::string inner = context.createPreComp(64, 64, 10, 25.0f, "shared");
    RenderComp* comp = context.comp(inner);
    ASSERT_NE(comp, nullptr);
    for (int i = 0; i < 2; ++i) {
        auto* layer = new RenderAVLayer(comp);
        layer->setSourceID("img", true);
        layer->setLayerDuration(TimeUnit(10, 25.0f));
        comp->addLayer(layer, false, kLayerGroupContent);
    }
    // Taken after the two layers were bound, so the later counts measure only what the copying
    // adds.
    const size_t sourcesBefore = context.allSources().size();
    std::map<std::string, std::string> keyMap;
    // This copy gets its own sources. keyMap records old key to new key, so the second layer on
    // "img" finds the duplicate made for the first and reuses it.
    const std::string copyName = context.duplicateCompWithReusedSource(inner, keyMap);
    RenderComp* copy = context.comp(copyName);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copyName, inner);
    EXPECT_EQ(context.allSources().size(), sourcesBefore + 1) << "one duplicate for both layers";
    ASSERT_EQ(keyMap.count("img"), 1u);
    // The cast needs no check because both layers of the copied composition were created above as
    // RenderAVLayer.
    for (RenderLayer* layer : copy->layers())
        EXPECT_EQ(static_cast<RenderAVLayer*>(layer)->sourceID(), keyMap["img"]);

    // A plain copy points its layers at the original source, so the count stays at the one extra
    // source from the copy before it.
    const std::string plain = context.duplicateComp(inner);
    ASSERT_NE(context.comp(plain), nullptr);
    EXPECT_EQ(context.allSources().size(), sourcesBefore + 1) << "a plain copy keeps the sources";
    for (RenderLayer* layer : context.comp(plain)->layers())
        EXPECT_EQ(static_cast<RenderAVLayer*>(layer)->sourceID(), "img");

    // A composition span of exactly 0.01 s records nothing.
    const std::string fast = context.createPreComp(64, 64, 10, 100.0f, "fast");
    RenderComp* f = context.comp(fast);
    for (int frames : {1, 2}) {
        auto* layer = new RenderAVLayer(f);
        layer->setSourceID("img", true);
        layer->setLayerDuration(TimeUnit(frames, 100.0f));
        f->addLayer(layer, false, kLayerGroupContent);
    }
    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData whole;
    whole.end = 1.0;
    whole.length = 1.0;
    f->sourceTimeRange(ranges, whole);
    // Two layers use "img" but only one range is recorded. Its end of 0.02 shows that it came from
    // the two-frame layer.
    ASSERT_EQ(ranges["img"].size(), 1u);
    EXPECT_NEAR(ranges["img"][0].end, 0.02, 1e-6);
}

}  // namespace
}  // namespace qvtest
