// Filter templates over the main composition: placement, visibility, order in
// the filter group, looping and removal at frame boundaries.
#include <string>

#include "SceneFixture.h"
#include "renderer/RenderAVLayer.h"
#include "replace/FilterManager.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// A template of one opaque solid covering a w x h main composition.
std::string solidTemplate(int type, int w, int h, int frames, const char* color) {
    // Used for both the composition and the solid, so the two cannot drift apart and leave part of
    // the frame uncovered. The frame count below is shared by the composition and the layer range
    // for the same reason.
    const std::string size = "[" + std::to_string(w) + ", " + std::to_string(h) + "]";
    const std::string d = std::to_string(frames);
    // Type 4 makes a filter and type 1 a normal template, which addFilter refuses. The colour is
    // passed as the name of the solid asset.
    return R"({"type": )" + std::to_string(type) + R"(, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": )" + size + R"(, "duration": )" + d + R"(, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "s", "type": 1, "source": "s", "range": [0, 0, )" + d + R"(],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "s", "type": 4, "name": ")" + color + R"(", "size": )" + size + "}]}";
}

class FilterManagerTest : public SceneTest {};

void expectVec3(const Vec3& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

TEST_F(FilterManagerTest, PlacementCoversTheMainComposition) {
    // Loaded once outside the loop, so it outlives each Context that is handed its raw pointer,
    // and both main sizes are tested with the same filter.
    TemplateFolder filterFolder("filter");
    std::unique_ptr<Config> filter = load(filterFolder, solidTemplate(4, 540, 960, 10, "#FF0000"));
    ASSERT_TRUE(filter && filter->mValid);
    struct Case {
        int w, h;
        float sx, sy;
    };
    // Each axis is scaled by itself: 1080 / 540 and 1920 / 960 both give 2, while a 1920 x 1080
    // main gives 1920 / 540 = 3.5555556 and 1080 / 960 = 1.125. The filter is stretched to cover,
    // not fitted by aspect.
    for (const Case& c : {Case{1080, 1920, 2.0f, 2.0f}, Case{1920, 1080, 3.5555556f, 1.125f}}) {
        TemplateFolder mainFolder("main");
        std::unique_ptr<Config> main = load(mainFolder, solidTemplate(1, c.w, c.h, 25, "#000000"));
        ASSERT_TRUE(main && main->mValid);
        Context context(main.get(), nullptr, true, 0, -1);
        FilterManager* filters = context.filterManager();
        const std::string id = filters->addFilter(filter.get(), 0, 0);
        // The id is the filter's own main composition name, so adding the same config again leads
        // to the same id.
        ASSERT_EQ(id, filter->mainCompName());
        RenderAVLayer* layer = filters->filterLayer(id);
        ASSERT_NE(layer, nullptr);
        // Only the bits in the mask are required; the layer may carry others.
        EXPECT_EQ(layer->layerType() & 0x21001, 0x21001);
        // The anchor is the filter's centre and the position is the main composition's centre, so
        // scaling grows the filter evenly to all four edges.
        expectVec3(layer->getAnchor(0), 270, 480, 0);
        expectVec3(layer->getScale(0), c.sx, c.sy, 1);
        expectVec3(layer->getPosition(0), c.w * 0.5f, c.h * 0.5f, 0);
    }
}

TEST_F(FilterManagerTest, TranslationVisibilityAndOrder) {
    TemplateFolder mainFolder("main");
    std::unique_ptr<Config> main = load(mainFolder, solidTemplate(1, 1080, 1920, 25, "#000000"));
    TemplateFolder aFolder("filter_a");
    std::unique_ptr<Config> a = load(aFolder, solidTemplate(4, 540, 960, 10, "#FF0000"));
    TemplateFolder bFolder("filter_b");
    std::unique_ptr<Config> b = load(bFolder, solidTemplate(4, 540, 960, 10, "#00FF00"));
    ASSERT_TRUE(main && a && b);
    Context context(main.get(), nullptr, true, 0, -1);
    FilterManager* filters = context.filterManager();
    EXPECT_FALSE(filters->hasVisibleFilter());
    // Refusal is reported by an empty id, not by an exception, so callers have to test the result.
    EXPECT_EQ(filters->addFilter(main.get(), 0, 0), "") << "a normal template is no filter";

    const std::string id = filters->addFilter(a.get(), 0, 0);
    RenderAVLayer* layer = filters->filterLayer(id);
    filters->translateFilter(id, 100, 0);
    // Offsets are absolute, not added up: after 100 a translation of 0 puts the layer back at the
    // centre, x = 540.
    filters->translateFilter(id, 0, 0);
    expectVec3(layer->getPosition(0), 540, 960, 0);

    struct Case {
        float offset;
        bool visible;
    };
    // On a 1080 wide main, an offset of 1078 leaves 2 pixels of the filter in view and counts as
    // visible; 1079 leaves a single column and does not. The same limit holds to the left.
    for (const Case& c : {Case{1078, true}, Case{1079, false}, Case{-1078, true}, Case{-1079, false}}) {
        filters->translateFilter(id, c.offset, 0);
        EXPECT_EQ(filters->hasVisibleFilter(), c.visible) << c.offset;
    }
    // This form takes a direction and a fraction of the main size. -1 shifts by a full width and
    // hides the filter, while -0.5 moves x from 540 to 540 - 540 = 0 and leaves half in view.
    filters->translateFilter(id, kFilterTranslateHorizontal, -1.0f);
    EXPECT_FALSE(filters->hasVisibleFilter());
    filters->translateFilter(id, kFilterTranslateHorizontal, -0.5f);
    EXPECT_TRUE(filters->hasVisibleFilter());
    expectVec3(layer->getPosition(0), 0, 960, 0);
    // A direction outside the two named ones must leave the position as it was.
    filters->translateFilter(id, static_cast<FilterTranslateDirection>(2), 5.0f);
    expectVec3(layer->getPosition(0), 0, 960, 0);
    // The vertical shift gives y = 960 + 1920 = 2880 and also returns x from 0 to 540, so the two
    // directions do not combine.
    filters->translateFilter(id, kFilterTranslateVertical, 1.0f);
    expectVec3(layer->getPosition(0), 540, 2880, 0);
    // Brings the filter back into view first; otherwise the check below would pass because of the
    // offset and prove nothing about the enable flag.
    filters->translateFilter(id, 0, 0);
    filters->setFilterEnable(id, false);
    EXPECT_FALSE(filters->hasVisibleFilter()) << "disabled filters are ignored";
    filters->setFilterEnable(id, true);

    // The second filter is drawn over the first; adding the first again moves
    // it to the bottom of the filter group with the new offsets.
    const std::string second = filters->addFilter(b.get(), 0, 0);
    // The range is half open, from the first filter layer to one past the last, so the difference
    // is the number of filters. Lower indices are drawn first and lie underneath.
    const std::vector<int> range = context.groupRange(kLayerGroupFilter);
    ASSERT_EQ(range[1] - range[0], 2);
    std::vector<RenderLayer*> layers = context.layers();
    EXPECT_EQ(layers[range[0]], layer);
    EXPECT_EQ(layers[range[0] + 1], filters->filterLayer(second));
    // The id, the layer and the filter count stay the same, so no duplicate is made. Only the
    // offsets change: 540 + 30 = 570 and 960 + 40 = 1000.
    EXPECT_EQ(filters->addFilter(a.get(), 30, 40), id);
    EXPECT_EQ(filters->filters().size(), 2u);
    // The vector is a copy taken earlier, so it has to be fetched again to show the order after
    // the second add.
    layers = context.layers();
    EXPECT_EQ(layers[range[0]], layer);
    expectVec3(layer->getPosition(0), 570, 1000, 0);
}

TEST_F(FilterManagerTest, FilterLoopsAndLeavesAtTheNextFrame) {
    TemplateFolder mainFolder("main");
    std::unique_ptr<Config> main = load(mainFolder, solidTemplate(1, 64, 64, 25, "#000000"));
    // A 10-frame 32x32 filter: red at frame 0, green at 1, blue at 2, grey after.
    TemplateFolder filterFolder("filter");
    // The last two numbers of each range are start and length, so grey runs from frame 3 for 7
    // frames and fills the loop to its end. A colour thus tells which filter frame was drawn.
    std::unique_ptr<Config> filter = load(filterFolder, R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [32, 32], "duration": 10, "fps": 25,
        "layers": [
          {"uuid": "r", "type": 1, "source": "r", "range": [0, 0, 1], "transform": {"a": [0, 0], "p": [0, 0]}},
          {"uuid": "g", "type": 1, "source": "g", "range": [0, 1, 1], "transform": {"a": [0, 0], "p": [0, 0]}},
          {"uuid": "b", "type": 1, "source": "b", "range": [0, 2, 1], "transform": {"a": [0, 0], "p": [0, 0]}},
          {"uuid": "k", "type": 1, "source": "k", "range": [0, 3, 7], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "r", "type": 4, "name": "#FF0000", "size": [32, 32]},
                 {"key": "g", "type": 4, "name": "#00FF00", "size": [32, 32]},
                 {"key": "b", "type": 4, "name": "#0000FF", "size": [32, 32]},
                 {"key": "k", "type": 4, "name": "#808080", "size": [32, 32]}]})");
    ASSERT_TRUE(main && filter);
    Context context(main.get(), nullptr, true, 0, -1);
    FilterManager* filters = context.filterManager();
    const std::string id = filters->addFilter(filter.get(), 0, 0);
    ASSERT_NE(context.comp(id), nullptr);

    const Rgba red = {255, 0, 0, 255};
    const Rgba blue = {0, 0, 255, 255};
    const Rgba black = {0, 0, 0, 255};
    while (context.currentLocalTime() < 10) ASSERT_TRUE(context.stepForward());
    // Main frame 10 is one past the last filter frame, and 10 % 10 = 0 shows red again. Without
    // looping, nothing of the filter would be left here.
    drawFrame(context);
    EXPECT_TRUE(probe(context, 5, 5, red));
    EXPECT_TRUE(probe(context, 60, 60, red)) << "stretched over the whole frame";
    ASSERT_TRUE(context.stepForward());
    ASSERT_TRUE(context.stepForward());
    drawFrame(context);
    EXPECT_TRUE(probe(context, 32, 32, blue)) << "main frame 12 shows filter frame 2";

    // The layer may still be in use by the current frame, so it stays until the next step and
    // draw. Then the layer, its composition and its source must all be gone, and the black main
    // solid shows again.
    filters->removeFilter(id);
    EXPECT_NE(filters->filterLayer(id), nullptr) << "a removal only queues";
    ASSERT_TRUE(context.stepForward());
    drawFrame(context);
    EXPECT_TRUE(probe(context, 32, 32, black));
    EXPECT_EQ(filters->filterLayer(id), nullptr);
    EXPECT_EQ(context.comp(id), nullptr);
    EXPECT_EQ(context.source(id), nullptr);

    // A full clear also forgets queued ids: the filter added again stays.
    filters->addFilter(filter.get(), 0, 0);
    filters->removeFilter(id);
    // Takes effect at once, with no frame in between. If the queued id were kept, the draw below
    // would remove the filter that has just been added under the same id.
    filters->clearRemovedFilter(true);
    EXPECT_EQ(filters->filterLayer(id), nullptr);
    filters->addFilter(filter.get(), 0, 0);
    drawFrame(context);
    EXPECT_NE(filters->filterLayer(id), nullptr);
    // The filter has a solid colour on each of its ten frames, none of them black, so this holds
    // whichever frame the loop has reached.
    EXPECT_FALSE(probe(context, 32, 32, black));
}

}  // namespace
}  // namespace qvtest
