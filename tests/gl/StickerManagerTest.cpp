// Sticker templates in the sticker group: placement, clocks, removal, order,
// hit test, transforms and replacement of their media.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DocExamples.h"
#include "SceneFixture.h"
#include "foundation/Mat4.h"
#include "project/StickerData.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "replace/RenderContext.h"
#include "replace/StickerManager.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// Gives the JSON array text that the "size" members of the templates below take, so size(200, 100)
// is "[200, 100]".
std::string size(int w, int h) { return "[" + std::to_string(w) + ", " + std::to_string(h) + "]"; }

// A template of type `type` showing one w x h solid for `frames` frames,
// with the given "sticker" object (none when empty).
std::string stickerTemplate(int w, int h, int frames, const char* color, const std::string& sticker,
                            int type = 128) {
    // The same frame count goes into the composition's duration and the layer's range, so the
    // solid is there for the whole composition, and a count of 0 makes both empty.
    const std::string d = std::to_string(frames);
    // An empty `sticker` leaves the key out altogether instead of writing an empty object, which
    // lets a test load a sticker-type template that has no settings. A `type` of 1 gives the
    // normal template used for the main composition.
    return R"({"type": )" + std::to_string(type) + R"(, "version": "2.0.0", "main": "main", "fps": 25,)" +
           (sticker.empty() ? "" : R"("sticker": )" + sticker + ",") + R"(
      "comps": [{"name": "main", "size": )" + size(w, h) + R"(, "duration": )" + d + R"(, "fps": 25,
        "layers": [{"uuid": "s", "type": 1, "source": "s", "range": [0, 0, )" + d + R"(],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "s", "type": 4, "name": ")" + color + R"(", "size": )" + size(w, h) + "}]}";
}

// A 200 x 100 sticker at the top-left corner showing a replaceable picture.
std::string replaceableSticker() {
    // The JSON only names pic.png; whoever loads it has to put that file under assets/ first, as
    // pictureSticker() does. With anchor 1 at (0, 0) the picture covers x 0 to 199 and y 0 to 99
    // of the frame, which the pixel probes rely on.
    return R"({"type": 128, "version": "2.0.0", "main": "main", "fps": 25,
      "sticker": {"anchor": 1, "position": [0.0, 0.0], "loop": true},
      "comps": [{"name": "main", "size": [200, 100], "duration": 10, "fps": 25,
        "layers": [{"uuid": "p", "type": 1, "source": "pic", "range": [0, 0, 10],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [200, 100], "ui": {"type": 1}}]})";
}

// Compares component by component with a tolerance of 1e-3, since positions and scales come out of
// float arithmetic.
void expectVec3(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-3f);
    EXPECT_NEAR(v.y, y, 1e-3f);
    EXPECT_NEAR(v.z, z, 1e-3f);
}

// Fixture holding one main composition and the folders of the stickers added to it. A test calls
// makeMain() first, because stickers() goes through the context made there; the loaded sticker
// configs belong to the test itself.
class StickerManagerTest : public SceneTest {
protected:
    // Main composition of w x h pixels and `frames` frames, black.
    void makeMain(int w, int h, int frames) {
        // Type 1 and no "sticker" object make this a normal template, which the tests also use as
        // the project that the manager must refuse.
        main = load(mainFolder, stickerTemplate(w, h, frames, "#000000", "", 1));
        ASSERT_TRUE(main && main->mValid);
        // The context gets a raw pointer to the config that `main` owns, so `main` has to stay in
        // place while this context is in use.
        context.reset(new Context(main.get(), nullptr, true, 0, -1));
    }
    // Each sticker gets a folder of its own, so several projects and their assets do not overwrite
    // each other within a test.
    std::unique_ptr<Config> sticker(const std::string& json) {
        folders.emplace_back(new TemplateFolder("sticker"));
        return load(*folders.back(), json);
    }
    std::unique_ptr<Config> pictureSticker() {
        folders.emplace_back(new TemplateFolder("sticker"));
        // The picture is written before the config is loaded, so the asset's file is in place from
        // the start. It is plain green, easy to tell from the blue replacement and the black
        // background.
        folders.back()->writeFile("assets/pic.png", solidPng(200, 100, {0, 255, 0, 255}));
        return load(*folders.back(), replaceableSticker());
    }
    StickerManager* stickers() { return context->stickerManager(); }

    TemplateFolder mainFolder{"main"};
    // Held by pointer so that growth of the vector does not move the folders, and kept until the
    // fixture goes so that asset files are still there when a frame first needs them.
    std::vector<std::unique_ptr<TemplateFolder>> folders;
    std::unique_ptr<Config> main;
    // Declared last and therefore destroyed first, before the config it was built from and before
    // the folders.
    std::unique_ptr<Context> context;
};

TEST_F(StickerManagerTest, PlacementByAnchorAndPercentPosition) {
    makeMain(1080, 1920, 300);
    // Percentages of the main composition: 50 % of 1080 x 1920 is the point (540, 960). Anchor 9
    // puts the sticker's bottom-right corner on that point.
    std::unique_ptr<Config> percent =
        sticker(stickerTemplate(200, 100, 10, "#FF0000", R"({"anchor": 9, "absolute": false, "position": [50.0, 50.0]})"));
    // The same numbers written as JSON integers. They are not taken as a position, as the last
    // check of this test shows.
    std::unique_ptr<Config> integers =
        sticker(stickerTemplate(200, 100, 10, "#FF0000", R"({"anchor": 9, "position": [50, 50]})"));
    ASSERT_TRUE(percent && integers);

    EXPECT_EQ(stickers()->add(main.get(), 0, false), "") << "a normal template is no sticker";
    EXPECT_EQ(stickers()->add(nullptr, 0, false), "");
    const std::vector<int> empty = context->groupRange(kLayerGroupSticker);
    // groupRange gives the first index and the one past the last, so equal values mean that
    // neither refused call left a layer behind.
    EXPECT_EQ(empty[1] - empty[0], 0);

    // The id handed back is the name of the sticker's main composition, and it is the key for
    // every later call on the manager.
    const std::string id = stickers()->add(percent.get(), 30, false);
    ASSERT_EQ(id, percent->mainCompName());
    const StickerData* data = percent->stickerData();
    EXPECT_FLOAT_EQ(data->position.x, 540);
    EXPECT_FLOAT_EQ(data->position.y, 960);
    // The anchor point is the corner itself in the sticker's own pixels: (200, 100) for a 200 x
    // 100 sticker at anchor 9.
    EXPECT_FLOAT_EQ(data->anchorPoint.x, 200);
    EXPECT_FLOAT_EQ(data->anchorPoint.y, 100);
    RenderLayer* layer = stickers()->layer(id);
    ASSERT_NE(layer, nullptr);
    expectVec3(layer->getAnchor(0), 100, 50, 0);
    // The layer turns and scales about its centre, so its position is that of the centre: 540 -
    // 200 + 100 = 440 and 960 - 100 + 50 = 910.
    expectVec3(layer->getPosition(0), 440, 910, 0);
    EXPECT_FALSE(layer->enabled());
    EXPECT_EQ(layer->layerStartTime().frame(25), 30);
    EXPECT_EQ(layer->layerInPoint().frame(25), 30);
    // The layer runs to the end of the main composition, 300 - 30 = 270 frames, and not just for
    // the sticker's own 10; the loop settings decide what it shows in that time.
    EXPECT_EQ(layer->layerDuration().frame(25), 270);
    EXPECT_EQ(context->comp(id)->compType(), kStickerMainComp);

    // Adding the same project again neither lists the layer twice nor converts again.
    EXPECT_EQ(stickers()->insertAt(percent.get(), 30, 0), id);
    EXPECT_EQ(stickers()->insertAbove(percent.get(), 30, id), id);
    const std::vector<int> range = context->groupRange(kLayerGroupSticker);
    EXPECT_EQ(range[1] - range[0], 1);
    // A second conversion would read 540 as a percentage and move the sticker far outside the
    // frame, so an unchanged position shows that the stored data was converted once.
    expectVec3(layer->getPosition(0), 440, 910, 0);

    const std::string plain = stickers()->add(integers.get(), 0, false);
    // The integer position counts as (0, 0), so the bottom-right corner lies on the frame's origin
    // and the centre at 0 - 200 + 100 = -100 and 0 - 100 + 50 = -50.
    expectVec3(stickers()->layer(plain)->getPosition(0), -100, -50, 0);
}

TEST_F(StickerManagerTest, DrawnOnlyOnceEnabledWithItsCornerOnThePoint) {
    makeMain(320, 240, 25);
    // With its bottom-right corner on (160, 120), the 32 x 16 sticker covers x 128 to 159 and y
    // 104 to 119. The probes below take the outermost pixels of two opposite corners and their
    // neighbours just outside.
    std::unique_ptr<Config> red =
        sticker(stickerTemplate(32, 16, 10, "#FF0000", R"({"anchor": 9, "position": [160.0, 120.0], "loop": true})"));
    ASSERT_TRUE(red);
    const std::string id = stickers()->add(red.get(), 0, false);
    ASSERT_FALSE(id.empty());
    const Rgba redPixel = {255, 0, 0, 255};
    const Rgba black = {0, 0, 0, 255};
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 159, 119, black)) << "created disabled";
    stickers()->setEnable(id, true);
    ASSERT_TRUE(context->stepForward());
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 159, 119, redPixel));
    EXPECT_TRUE(probe(*context, 128, 104, redPixel));
    EXPECT_TRUE(probe(*context, 160, 120, black));
    EXPECT_TRUE(probe(*context, 127, 103, black));

    // Removal has two stages: the layer is switched off at once but can still be looked up, and
    // the layer and its composition are dropped when the next frame is drawn.
    stickers()->remove(id);
    EXPECT_FALSE(stickers()->layer(id)->enabled()) << "disabled at once";
    ASSERT_TRUE(context->stepForward());
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 159, 119, black));
    EXPECT_EQ(stickers()->layer(id), nullptr);
    EXPECT_EQ(context->comp(id), nullptr);
}

// Local times of the sticker main composition for n = 0, 1, 2, ...
struct ClockCase {
    const char* name;
    int duration;
    // JSON of the "sticker" object; an empty string leaves the object out.
    std::string settings;
    // Must be in rising order of n, because the test walks the list with a single cursor. Values
    // of n that are left out are not checked.
    std::vector<std::pair<int, int>> expected;  // (n, local time)
    // From this n on the layer has to be off, and it has to be gone once the removal queue is
    // cleared.
    int queuedAt;                               // -1: never queued in the run
};

TEST_F(StickerManagerTest, ClocksFollowLoopSettings) {
    makeMain(64, 64, 300);
    // Both ends are included and the local time rises by one a step: range(25, 34, 10) pairs 25
    // with 10 and 34 with 19.
    auto range = [](int from, int to, int localFrom) {
        std::vector<std::pair<int, int>> out;
        for (int n = from; n <= to; ++n) out.emplace_back(n, localFrom + n - from);
        return out;
    };
    // Only strings the parts together, so they have to be given in rising order of n.
    auto join = [](std::vector<std::vector<std::pair<int, int>>> parts) {
        std::vector<std::pair<int, int>> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // "whole loop" has a period of 50 + 10 = 60, so n = 60 is local 0 again. "segment" plays 0 to
    // 19, holds 19 for the interval of 5 (n = 20 to 24), repeats 10 to 19 at n = 25 to 34, then
    // runs from 20 at n = 35 to 40 at n = 55 and stays there. A period of zero keeps the clock at
    // 0 instead of dividing by it.
    const std::vector<ClockCase> cases = {
        {"whole loop", 50, R"({"loop": true, "interval": 10})", join({range(0, 59, 0), {{60, 0}, {61, 1}}}), -1},
        {"two loops", 50, R"({"loop_num": 2})", join({range(0, 49, 0), range(50, 99, 0), {{100, 0}}}), 101},
        {"no loops", 50, R"({"loop_num": 0})", {{0, 0}}, 0},
        {"no sticker object", 50, "", {{0, 0}}, 0},
        {"segment", 40, R"({"loop_type": 0, "start_time": 10, "end_time": 20, "interval": 5, "loop_num": 2})",
         join({range(0, 19, 0), {{20, 19}, {24, 19}}, range(25, 34, 10), range(35, 55, 20), {{56, 40}, {70, 40}}}),
         -1},
        {"zero whole period", 0, R"({"loop": true})", {{0, 0}, {1, 0}, {5, 0}}, -1},
        {"zero segment period", 50, R"({"loop_type": 0, "loop": true})", {{0, 0}, {1, 0}, {7, 0}}, -1},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Config> config = sticker(stickerTemplate(16, 16, c.duration, "#FF0000", c.settings));
        ASSERT_TRUE(config);
        const std::string id = stickers()->add(config.get(), 0, false);
        ASSERT_FALSE(id.empty());
        RenderComp* comp = context->comp(id);
        size_t next = 0;
        const int last = c.expected.back().first;
        // The run may have to go past the last expected pair: "two loops" lists times up to n =
        // 100 but is queued for removal at 101.
        for (int n = 0; n <= std::max(last, c.queuedAt); ++n) {
            // Times start at 1000 while the first local time is 0: the clock counts changes of the
            // time it is given and does not use its value.
            ASSERT_TRUE(stickers()->setStickerCurrentTime(comp, 1000 + n));
            // A repeated time does not advance the clock.
            ASSERT_TRUE(stickers()->setStickerCurrentTime(comp, 1000 + n));
            // The cursor moves on only when its pair is reached, so steps between listed pairs
            // still drive the clock.
            if (next < c.expected.size() && c.expected[next].first == n) {
                EXPECT_EQ(comp->currentLocalTime(), c.expected[next].second) << "n = " << n;
                ++next;
            }
            // A sticker is created disabled, so for the cases queued at 0 this alone proves
            // little; there the lookup after clearing is what tells.
            const bool disabled = !stickers()->layer(id)->enabled();
            if (c.queuedAt >= 0 && n >= c.queuedAt) {
                EXPECT_TRUE(disabled) << "n = " << n;
            }
            if (c.queuedAt >= 0 && n < c.queuedAt) {
                // Switched on again after every step before the queueing, so that when "two loops"
                // is found off at n = 101 it is the clock that did it.
                stickers()->setEnable(id, true);
            }
        }
        stickers()->clearRemovedSticker(false);
        // Clearing takes away exactly the stickers whose loops ran out; those with -1 must survive
        // it.
        EXPECT_EQ(stickers()->layer(id) == nullptr, c.queuedAt >= 0);
        // Takes away what is left, before the config of this case is destroyed at the end of the
        // iteration. For stickers already cleared the id is unknown and the call does nothing.
        stickers()->remove(id);
        stickers()->clearRemovedSticker(false);
    }
    // The main composition is no sticker composition, so the manager refuses to drive its clock.
    EXPECT_FALSE(stickers()->setStickerCurrentTime(context->comp(main->mainCompName()), 0));
}

TEST_F(StickerManagerTest, PauseResumeAndRestart) {
    makeMain(64, 64, 300);
    // One pass of the segment 5 to 10 within 40 frames, so the clock goes through intro, segment
    // and tail without a jump back.
    std::unique_ptr<Config> config = sticker(
        stickerTemplate(16, 16, 40, "#FF0000", R"({"loop_type": 0, "start_time": 5, "end_time": 10, "loop_num": 1})"));
    ASSERT_TRUE(config);
    const std::string id = stickers()->add(config.get(), 0, false);
    RenderComp* comp = context->comp(id);
    long long t = 0;
    // Passes a new time on each call, so a local time that stands still comes from the pause and
    // not from a repeated time.
    auto step = [&]() {
        stickers()->setStickerCurrentTime(comp, t++);
        return comp->currentLocalTime();
    };
    for (int n = 0; n < 3; ++n) step();
    // The first step of a new sticker gives 0, so three steps end at 2.
    EXPECT_EQ(comp->currentLocalTime(), 2);
    stickers()->pause(id);
    EXPECT_TRUE(stickers()->paused(id));
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(step(), 2);
    stickers()->resume(id);
    EXPECT_FALSE(stickers()->paused(id));
    // The two steps made while paused are not caught up: the clock goes on from 2 to 3.
    EXPECT_EQ(step(), 3);
    // Into the tail, then back to the intro.
    for (int n = 0; n < 10; ++n) step();
    EXPECT_GE(comp->currentLocalTime(), 10);
    // Paused first, to show that restart also lifts the pause.
    stickers()->pause(id);
    stickers()->restart(id);
    EXPECT_FALSE(stickers()->paused(id));
    // restart puts the clock at 0 itself, so the next step already gives 1, whereas the first step
    // of a newly added sticker gives 0.
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(step(), 2);
    // Unknown ids are accepted: the query answers false and the commands do nothing.
    EXPECT_FALSE(stickers()->paused("nobody"));
    stickers()->pause("nobody");
    stickers()->restart("nobody");
}

TEST_F(StickerManagerTest, TransformsAndReset) {
    makeMain(1080, 1920, 50);
    std::unique_ptr<Config> config = sticker(
        stickerTemplate(200, 100, 10, "#FF0000", R"({"anchor": 1, "absolute": false, "position": [10.0, 20.0]})"));
    ASSERT_TRUE(config);
    const std::string id = stickers()->add(config.get(), 0, false);
    const Vec3 created = stickers()->position(id);
    // 10 % of 1080 is 108 and 20 % of 1920 is 384; anchor 1 puts the top-left corner there, so the
    // centre is at (108 + 100, 384 + 50).
    expectVec3(created, 208, 434, 0);

    stickers()->setRotation(id, 90);
    expectVec3(stickers()->rotation(id), 0, 0, 90);
    stickers()->setScale(id, 2, 2);
    // setScale takes two factors and z reads back as 0, while the scale restored by resetTransform
    // further down has z = 1.
    expectVec3(stickers()->scale(id), 2, 2, 0);
    stickers()->setAnchor(id, 5, 6);
    expectVec3(stickers()->anchor(id), 5, 6, 0);
    stickers()->moveToCenter(id);
    // The layer's position becomes the middle of the main composition, whatever anchor was set
    // before.
    expectVec3(stickers()->position(id), 540, 960, 0);
    // Done twice because a reset must leave the remembered starting values untouched; if the first
    // one altered them, the second would land elsewhere.
    for (int i = 0; i < 2; ++i) {
        stickers()->setTranslate(id, 7, 8);
        expectVec3(stickers()->position(id), 7, 8, 0);
        stickers()->resetTransform(id);
        expectVec3(stickers()->position(id), created.x, created.y, 0);
        expectVec3(stickers()->anchor(id), 100, 50, 0);
        expectVec3(stickers()->rotation(id), 0, 0, 0);
        expectVec3(stickers()->scale(id), 1, 1, 1);
    }

    const std::string unknown = "nobody";
    stickers()->setTranslate(unknown, 1, 1);
    stickers()->resetTransform(unknown);
    stickers()->moveToCenter(unknown);
    // For an unknown id every getter gives the zero vector, for the scale as well, so a caller
    // cannot tell it from a real value by this alone.
    for (const Vec3& v : {stickers()->position(unknown), stickers()->anchor(unknown), stickers()->scale(unknown),
                          stickers()->rotation(unknown)})
        expectVec3(v, 0, 0, 0);
    EXPECT_EQ(stickers()->getReplaceableAssetCount(unknown), 0);
    // The sticker here starts at (108, 384), so the frame's origin hits nothing.
    EXPECT_EQ(stickers()->getStickerAtPoint(0, 0), "");
    EXPECT_TRUE(stickers()->getReplacedSourcePaths(unknown).empty());
    EXPECT_EQ(stickers()->getCropLayer(unknown, 0), nullptr);
}

TEST_F(StickerManagerTest, OrderSwapAndHitTest) {
    makeMain(320, 240, 50);
    // Two 100x100 stickers centred at (100, 100) and (150, 100).
    std::unique_ptr<Config> a = sticker(stickerTemplate(100, 100, 10, "#FF0000", R"({"anchor": 5, "position": [100.0, 100.0]})"));
    std::unique_ptr<Config> b = sticker(stickerTemplate(100, 100, 10, "#00FF00", R"({"anchor": 5, "position": [150.0, 100.0]})"));
    std::unique_ptr<Config> c = sticker(stickerTemplate(10, 10, 10, "#0000FF", ""));
    ASSERT_TRUE(a && b && c);
    const std::string idA = stickers()->add(a.get(), 0, false);
    const std::string idB = stickers()->add(b.get(), 0, true);
    std::vector<int> range = context->groupRange(kLayerGroupSticker);
    ASSERT_EQ(range[1] - range[0], 2);
    // Layers earlier in the group are drawn first and so lie underneath.
    EXPECT_EQ(context->layers()[range[0]], stickers()->layer(idB)) << "added at the start goes under";
    EXPECT_EQ(context->layers()[range[0] + 1], stickers()->layer(idA));

    // Where stickers overlap, the topmost one is reported, here A, which lies after B in the
    // group.
    EXPECT_EQ(stickers()->getStickerAtPoint(125, 100), idA) << "disabled stickers are hit too";
    EXPECT_EQ(stickers()->getStickerAtPoint(70, 100), idA);
    EXPECT_EQ(stickers()->getStickerAtPoint(190, 100), idB);
    EXPECT_EQ(stickers()->getStickerAtPoint(300, 200), "");
    stickers()->swap(idA, idB);
    EXPECT_EQ(stickers()->getStickerAtPoint(125, 100), idB);
    // With one id unknown the order stays as it is.
    stickers()->swap(idA, "nobody");
    EXPECT_EQ(stickers()->getStickerAtPoint(125, 100), idB);

    // An unknown reference layer fails the whole insertion, and the project's composition must not
    // be left in the context either.
    EXPECT_EQ(stickers()->insertBelow(c.get(), 0, "nobody"), "");
    EXPECT_EQ(context->comp(c->mainCompName()), nullptr) << "nothing loaded";
    const std::string idC = stickers()->insertBelow(c.get(), 0, idA);
    range = context->groupRange(kLayerGroupSticker);
    ASSERT_EQ(range[1] - range[0], 3);
    // After the swap A lies under B; C goes directly under A.
    EXPECT_EQ(context->layers()[range[0]], stickers()->layer(idC));
    EXPECT_EQ(context->layers()[range[0] + 1], stickers()->layer(idA));

    stickers()->removeAll();
    // Removal only queues the stickers; drawing a frame is what empties the group.
    drawFrame(*context);
    range = context->groupRange(kLayerGroupSticker);
    EXPECT_EQ(range[1] - range[0], 0);
}

TEST_F(StickerManagerTest, ReplaceSourceThroughACropComposition) {
    makeMain(320, 240, 50);
    std::unique_ptr<Config> config = pictureSticker();
    ASSERT_TRUE(config);
    TemplateFolder media("media");
    // A square picture for a 2:1 asset, so fitting it has to cut something off.
    ASSERT_TRUE(media.writeFile("blue.png", solidPng(50, 50, {0, 0, 255, 255})));
    const std::string id = stickers()->add(config.get(), 0, false);
    ASSERT_FALSE(id.empty());
    stickers()->setEnable(id, true);
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 100, 50, {0, 255, 0, 255}));

    ASSERT_EQ(stickers()->getReplaceableAssetCount(id), 1);
    EXPECT_FALSE(stickers()->replaceSource(id, media.file("missing.png"), 0));
    // The sticker has one replaceable asset, so 0 is its only valid index.
    EXPECT_FALSE(stickers()->replaceSource(id, media.file("blue.png"), 1));
    EXPECT_FALSE(stickers()->replaceSourceWithNoCrop(id, media.file("missing.png"), 0));
    // Failed replacements leave no trace: no recorded path and no crop layer.
    EXPECT_TRUE(stickers()->getReplacedSourcePaths(id).empty());
    EXPECT_EQ(stickers()->getCropLayer(id, 0), nullptr);

    RenderAVLayer* picture = dynamic_cast<RenderAVLayer*>(context->comp(id)->layers().front());
    ASSERT_NE(picture, nullptr);
    // Kept to find the old source again after the layer has been given another one.
    const std::string oldKey = picture->layerSource()->key();
    EXPECT_NE(picture->layerSource()->glTexture().id, 0u) << "drawn, so loaded";
    ASSERT_TRUE(stickers()->replaceSource(id, media.file("blue.png"), 0));
    RenderAVLayer* crop = stickers()->getCropLayer(id, 0);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(stickers()->getReplacedSourcePaths(id), (std::map<int, std::string>{{0, media.file("blue.png")}}));
    // The layer now shows a composition of the asset's size, 200 x 100, with the 50 x 50 picture
    // as a layer inside it. The sticker's own layer keeps its layout that way, whatever size the
    // media has.
    EXPECT_EQ(picture->layerSource()->width(false), 200);
    EXPECT_EQ(picture->layerSource()->height(false), 100);
    // The picture covers the asset: the larger of 200 / 50 = 4 and 100 / 50 = 2 is taken, giving
    // 200 x 200 with the top and bottom cut off.
    expectVec3(crop->getScale(0), 4, 4, 1);

    ASSERT_TRUE(context->stepForward());
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 100, 50, {0, 0, 255, 255}));
    // Close to the corner, to show that the picture fills the asset without bars; the probe after
    // it lies just right of the sticker.
    EXPECT_TRUE(probe(*context, 2, 2, {0, 0, 255, 255}));
    EXPECT_TRUE(probe(*context, 201, 50, {0, 0, 0, 255}));
    ASSERT_NE(context->source(oldKey), nullptr) << "still registered";
    EXPECT_EQ(context->source(oldKey)->glTexture().id, 0u) << "unloaded at the frame boundary";

    // Reading the framing and writing it back keeps it; a new framing moves the media.
    Mat4 cropTransform;
    Mat4 mainTransform;
    // Gives two maps of the media: into the crop composition and into the main composition.
    ASSERT_TRUE(stickers()->getCropLayerTransform(id, 0, cropTransform, mainTransform));
    const Vec3 position = crop->getPosition(0);
    ASSERT_TRUE(stickers()->setCropLayerTransform(id, 0, cropTransform));
    expectVec3(crop->getPosition(0), position.x, position.y, position.z);
    expectVec3(crop->getScale(0), 4, 4, 1);
    expectVec3(crop->getRotation(0), 0, 0, 0);
    // The sticker sits at the main origin with no parents, so both maps agree.
    const Vec3 corner = mainTransform * Vec3(0, 0, 0);
    // Kept for the checks after the sticker has moved, when both matrices are read again.
    const Vec3 inCrop = cropTransform * Vec3(0, 0, 0);
    EXPECT_NEAR(corner.x, inCrop.x, 1e-3f);
    EXPECT_NEAR(corner.y, inCrop.y, 1e-3f);
    // The sticker's anchor is its centre (100, 50), so a position of (150, 100) puts its top-left
    // corner at (50, 50). The map into the main composition shifts by that much.
    stickers()->setTranslate(id, 150, 100);
    ASSERT_TRUE(stickers()->getCropLayerTransform(id, 0, cropTransform, mainTransform));
    const Vec3 moved = mainTransform * Vec3(0, 0, 0);
    EXPECT_NEAR(moved.x, inCrop.x + 50, 1e-3f);
    EXPECT_NEAR(moved.y, inCrop.y + 50, 1e-3f);
    EXPECT_FALSE(stickers()->getCropLayerTransform(id, 3, cropTransform, mainTransform));
    EXPECT_FALSE(stickers()->setCropLayerTransform("nobody", 0, cropTransform));

    // A second replacement fits into the asset's own size again.
    ASSERT_TRUE(stickers()->replaceSource(id, media.file("blue.png"), 0));
    // The size is again that of the asset, not that of the 50 x 50 file bound by the first
    // replacement.
    EXPECT_EQ(picture->layerSource()->width(false), 200);
    EXPECT_EQ(picture->layerSource()->height(false), 100);
}

TEST_F(StickerManagerTest, ReplaceSourceWithoutCropBindsTheFileItself) {
    makeMain(320, 240, 50);
    std::unique_ptr<Config> config = pictureSticker();
    TemplateFolder media("media");
    ASSERT_TRUE(config && media.writeFile("blue.png", solidPng(50, 50, {0, 0, 255, 255})));
    const std::string id = stickers()->add(config.get(), 0, false);
    stickers()->setEnable(id, true);
    ASSERT_TRUE(stickers()->replaceSourceWithNoCrop(id, media.file("blue.png"), 0));
    RenderAVLayer* picture = dynamic_cast<RenderAVLayer*>(context->comp(id)->layers().front());
    // Without a crop composition the layer's source is the file, with the file's own size, so it
    // covers only the top-left 50 x 50 pixels and the rest of the sticker's area stays black.
    EXPECT_EQ(picture->layerSource()->width(false), 50);
    EXPECT_EQ(stickers()->getCropLayer(id, 0), nullptr);
    drawFrame(*context);
    EXPECT_TRUE(probe(*context, 25, 25, {0, 0, 255, 255}));
    EXPECT_TRUE(probe(*context, 100, 50, {0, 0, 0, 255})) << "not fitted";
}

TEST_F(StickerManagerTest, TaskAddsAndRemovesStickers) {
    TemplateFolder mainTemplate("main");
    TemplateFolder stickerFolder("sticker");
    TemplateFolder output("out");
    ASSERT_TRUE(mainTemplate.writeConfig(stickerTemplate(64, 64, 10, "#000000", "", 1)));
    ASSERT_TRUE(stickerFolder.writeConfig(stickerTemplate(16, 16, 10, "#FF0000", R"({"loop": true})")));
    RenderTask task(mainTemplate.path().c_str(), output.file("out.mp4").c_str(), nullptr);
    // The context is made by commit(), so stickers can be added only after it; before that the
    // call gives an empty id.
    EXPECT_EQ(task.addSticker(stickerFolder.path()), "") << "no render context before commit";
    task.commit();
    ASSERT_NE(task.context(), nullptr);
    StickerManager* manager = task.context()->stickerManager();
    EXPECT_EQ(task.addSticker(mainTemplate.path()), "") << "a normal template is no sticker";
    const std::string id = task.addSticker(stickerFolder.path());
    ASSERT_FALSE(id.empty());
    RenderLayer* layer = manager->layer(id);
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->enabled());
    const std::vector<int> range = task.context()->groupRange(kLayerGroupSticker);
    ASSERT_EQ(range[1] - range[0], 1);
    manager->setEnable(id, true);
    task.removeSticker(id);
    // The layer pointer is still good here, since a removed sticker lives until the queue is
    // cleared below; after that it must not be used.
    EXPECT_FALSE(layer->enabled());
    task.removeSticker("nobody");
    // Empties the removal queue directly, so no frame has to be drawn for it.
    manager->clearRemovedSticker(false);
    EXPECT_EQ(manager->layer(id), nullptr);
    // The same folder can be added again once its earlier sticker is gone.
    const std::string again = task.addSticker(stickerFolder.path());
    ASSERT_FALSE(again.empty());
    task.removeAllSticker();
    manager->clearRemovedSticker(false);
    EXPECT_EQ(manager->layer(again), nullptr);
}

// Locked sticker edits from two threads between commit and start; the render
// then runs with both stickers.
TEST_F(StickerManagerTest, EditsFromTwoThreadsThenTheRenderEndsWell) {
    TemplateFolder mainTemplate("main");
    TemplateFolder a("sticker_a");
    TemplateFolder b("sticker_b");
    TemplateFolder media("media");
    ASSERT_TRUE(mainTemplate.writeConfig(stickerTemplate(64, 64, 10, "#000000", "", 1)));
    for (TemplateFolder* folder : {&a, &b}) {
        ASSERT_TRUE(folder->writeConfig(replaceableSticker()));
        ASSERT_TRUE(folder->writeFile("assets/pic.png", solidPng(200, 100, {0, 255, 0, 255})));
    }
    ASSERT_TRUE(media.writeFile("blue.png", solidPng(8, 8, {0, 0, 255, 255})));
    RenderTask task(mainTemplate.path().c_str(), media.file("out.mp4").c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.commit();
    const std::string idA = task.addSticker(a.path());
    const std::string idB = task.addSticker(b.path());
    ASSERT_FALSE(idA.empty() || idB.empty());
    StickerManager* stickers = task.context()->stickerManager();
    stickers->setEnable(idA, true);
    // Counted by both threads at once, hence atomic.
    std::atomic<int> replaced{0};
    // `seed` serves as the asset index of the failing call: 0 exists and 1 does not, but the
    // missing file makes it fail either way.
    auto work = [&](int seed) {
        for (int i = 0; i < 50; ++i) {
            stickers->swap(idA, idB);
            stickers->swap(idA, "nobody");
            // Alternates between the stickers, so both threads replace media in each of them.
            if (stickers->replaceSource(i % 2 ? idA : idB, media.file("blue.png"), 0)) ++replaced;
            // Failures release the lock as well.
            stickers->replaceSource(idA, media.file("missing.png"), seed);
            stickers->getStickerAtPoint(50, 50);
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    // Two threads with 50 rounds each: every replacement with an existing file has to succeed,
    // whatever the other thread is doing.
    EXPECT_EQ(replaced.load(), 100);
    // Both stickers cover (50, 50), so something is hit whichever order the swaps ended in.
    EXPECT_FALSE(stickers->getStickerAtPoint(50, 50).empty());
    // Started only after both threads are joined, so no edit overlaps the render.
    EXPECT_TRUE(task.start());
    EXPECT_EQ(task.error(), 0);
}

// The sticker examples of docs/in-process-api.md, read out of the document and
// drawn frame by frame: where the sticker sits and which local frame it
// shows, as the text around each example says.
struct ReferenceExample {
    const char* name;
    int mainWidth, mainHeight;
    // Has to begin at n = 0 and rise, because the context is only stepped forward and the probes
    // are taken at n = 0.
    std::vector<std::pair<int, int>> times;  // (n, local time); -1: gone
    std::vector<std::pair<Vec2i, bool>> probes;  // at n = 0: red or black
};

TEST_F(StickerManagerTest, ReferenceExamplesRenderAsDocumented) {
    const auto examples = documentExamples(docPath("in-process-api.md"));
    std::set<std::string> names;
    // The whole set of names is compared, so an example added to the document or renamed there
    // fails here until a test knows it.
    for (const auto& e : examples) names.insert(e.first);
    // The camera example is drawn by the camera-template tests.
    EXPECT_EQ(names, (std::set<std::string>{"camera", "sticker-corner", "sticker-segment", "sticker-two-loops"}));

    auto run = [](int from, int to, int local) {
        std::vector<std::pair<int, int>> out;
        for (int n = from; n <= to; ++n) out.emplace_back(n, local + n - from);
        return out;
    };
    // For stretches where the local time stands still, as in the interval between loops; with -1
    // it lists frames where the sticker is gone.
    auto hold = [](int from, int to, int local) {
        std::vector<std::pair<int, int>> out;
        for (int n = from; n <= to; ++n) out.emplace_back(n, local);
        return out;
    };
    auto join = [](std::vector<std::vector<std::pair<int, int>>> parts) {
        std::vector<std::pair<int, int>> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The corner example probes the outermost pixels of a 200 x 100 area ending at (540, 960). For
    // the two loops, local time 1 at n = 101 is the last step before the sticker goes, so it is
    // expected gone from n = 102.
    const std::vector<ReferenceExample> cases = {
        {"sticker-corner", 1080, 1920, {{0, 0}},
         {{{539, 959}, true}, {{340, 860}, true}, {{540, 960}, false}, {{339, 859}, false}, {{539, 960}, false}}},
        {"sticker-two-loops", 64, 64, join({run(0, 49, 0), run(50, 99, 0), {{100, 0}, {101, 1}}, hold(102, 104, -1)}),
         {{{8, 8}, true}}},
        {"sticker-segment", 64, 64,
         join({run(0, 19, 0), hold(20, 24, 19), run(25, 34, 10), run(35, 55, 20), hold(56, 60, 40)}),
         {{{8, 8}, true}}},
    };
    const Rgba red = {255, 0, 0, 255}, black = {0, 0, 0, 255};
    for (const ReferenceExample& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(examples.count(c.name) && examples.at(c.name).count("config.json"));
        // 200 frames leave room for the latest n in the table, 104, so the main composition does
        // not end first.
        makeMain(c.mainWidth, c.mainHeight, 200);
        std::unique_ptr<Config> config = sticker(examples.at(c.name).at("config.json"));
        ASSERT_TRUE(config && config->mValid);
        const std::string id = stickers()->add(config.get(), 0, false);
        ASSERT_FALSE(id.empty());
        stickers()->setEnable(id, true);
        RenderComp* comp = context->comp(id);
        ASSERT_NE(comp, nullptr);
        for (const auto& t : c.times) {
            while (context->currentLocalTime() < t.first) ASSERT_TRUE(context->stepForward());
            // Drawing drives the sticker's clock here, unlike in the clock test, which sets the
            // times itself.
            drawFrame(*context);
            if (t.second < 0) {
                EXPECT_TRUE(probe(*context, 8, 8, black)) << "n = " << t.first;
                // Once the sticker is gone its composition is gone too, so `comp` must not be read
                // for these entries.
                continue;
            }
            EXPECT_EQ(comp->currentLocalTime(), t.second) << "n = " << t.first;
            if (t.first == 0) {
                for (const auto& p : c.probes)
                    EXPECT_TRUE(probe(*context, p.first.x, p.first.y, p.second ? red : black))
                        << p.first.x << ", " << p.first.y;
            }
            // Past the composition's end nothing of the sticker shows.
            if (t.second >= static_cast<int>(comp->duration())) {
                // Local times run from 0 to duration - 1. A clock resting at the duration still
                // belongs to a living sticker, but shows nothing.
                EXPECT_TRUE(probe(*context, 8, 8, black)) << "n = " << t.first;
            }
        }
        // Must come before the next makeMain(), which replaces the main config this context was
        // built from, and before this round's sticker config is destroyed.
        context.reset();
    }
}

}  // namespace
}  // namespace qvtest
