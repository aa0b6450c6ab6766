// The grouped layer list: insertion, removal, swaps and moves with all six
// group ends checked after every step; lookups; ownership.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;

namespace {

// Counts destroyed CountedLayers. SetUp sets it back to 0, because the tests of one run share it.
int gDeleted = 0;

// A layer whose destruction can be seen, so the tests can tell unlinking from deleting.
class CountedLayer : public RenderLayer {
public:
    CountedLayer(RenderComp* comp, const std::string& id) : RenderLayer(comp, kAVLayer, false) {
        setLayerID(id);
    }
    ~CountedLayer() override { ++gDeleted; }
};

class LayerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDeleted = 0;
        mComp = new RenderComp(&mManager, "list");
        mManager.addLayer(mComp, false, kLayerGroupContent);
    }
    // Creates a layer and remembers it by id without listing it in mComp. A second call with the
    // same id would replace the map entry, so a test that needs two layers of one id builds the
    // other directly.
    RenderLayer* make(const std::string& id) {
        RenderLayer* l = new CountedLayer(mComp, id);
        mLayers[id] = l;
        return l;
    }
    std::string order() const {
        std::string s;
        for (RenderLayer* l : mComp->layers()) s += (s.empty() ? "" : " ") + l->layerID();
        return s;
    }
    // Element 1 of a range is the index just past the group's last layer, and group g goes to slot
    // g - 1. An empty group has the same end as the group before it.
    std::array<int, 6> ends() {
        std::array<int, 6> e{};
        for (int g = 1; g <= 6; ++g) e[g - 1] = mComp->groupRange(static_cast<LayerGroupType>(g))[1];
        return e;
    }

    qvtest::TestManager mManager;
    RenderComp* mComp = nullptr;
    std::map<std::string, RenderLayer*> mLayers;
};

TEST_F(LayerManagerTest, OperationsKeepOrderAndGroupEnds) {
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* order;
        std::array<int, 6> ends;
    };
    // Finds a layer by id or creates it on first use. The steps run this only when they are
    // executed, so each new layer appears in the step that first names it.
    auto L = [this](const std::string& id) {
        auto it = mLayers.find(id);
        return it == mLayers.end() ? make(id) : it->second;
    };
    RenderLayer* stray = new CountedLayer(mComp, "X");  // never listed
    // Each step works on the list the step before it left, so the order of the entries matters.
    // The ends are cumulative: "C B A F S W" with {0, 1, 3, 4, 5, 6} means group 1 is empty, C is
    // in group 2, B and A are content at indices 1 and 2, and F, S and W fill one group each. An
    // insert index counts from the start of its group: 99 is cut to the end of the content, and 0
    // puts E after C, which belongs to the group before.
    const std::vector<Step> steps = {
        {"watermark", [&] { mComp->addLayer(L("W"), false, kLayerGroupWatermark); }, "W", {0, 0, 0, 0, 0, 1}},
        {"sticker", [&] { mComp->addLayer(L("S"), false, kLayerGroupSticker); }, "S W", {0, 0, 0, 0, 1, 2}},
        {"filter below filled groups", [&] { mComp->addLayer(L("F"), true, kLayerGroupFilter); },
         "F S W", {0, 0, 0, 1, 2, 3}},
        {"content at the end", [&] { mComp->addLayer(L("A"), false, kLayerGroupContent); }, "A F S W",
         {0, 0, 1, 2, 3, 4}},
        {"content at the start", [&] { mComp->addLayer(L("B"), true, kLayerGroupContent); }, "B A F S W",
         {0, 0, 2, 3, 4, 5}},
        {"empty group, start", [&] { mComp->addLayer(L("C"), true, kLayerGroupCameraTemplate); },
         "C B A F S W", {0, 1, 3, 4, 5, 6}},
        {"insert past the end", [&] { mComp->insertLayerAt(L("D"), 99, kLayerGroupContent); },
         "C B A D F S W", {0, 1, 4, 5, 6, 7}},
        {"insert at index 0", [&] { mComp->insertLayerAt(L("E"), 0, kLayerGroupContent); },
         "C E B A D F S W", {0, 1, 5, 6, 7, 8}},
        {"over A", [&] { mComp->insetLayerAbove(L("G"), L("A")); }, "C E B A G D F S W", {0, 1, 6, 7, 8, 9}},
        {"under C", [&] { mComp->insetLayerBelow(L("H"), L("C")); }, "H C E B A G D F S W",
         {0, 2, 7, 8, 9, 10}},
        {"remove a missing layer", [&] { EXPECT_FALSE(mComp->removeLayer(stray)); }, "H C E B A G D F S W",
         {0, 2, 7, 8, 9, 10}},
        {"remove F", [&] { EXPECT_TRUE(mComp->removeLayer(L("F"))); }, "H C E B A G D S W",
         {0, 2, 7, 7, 8, 9}},
        {"swap across a boundary", [&] { mComp->swapLayer(L("C"), L("E")); }, "H E C B A G D S W",
         {0, 2, 7, 7, 8, 9}},
        {"swap with itself and with a stray", [&] {
             // Neither call may change anything: the first has nothing to exchange, and the second
             // names a layer that is not in the list.
             mComp->swapLayer(L("A"), L("A"));
             mComp->swapLayer(L("A"), stray);
         }, "H E C B A G D S W", {0, 2, 7, 7, 8, 9}},
        {"move B to the watermarks", [&] { mComp->addLayer(L("B"), false, kLayerGroupWatermark); },
         "H E C A G D S W B", {0, 2, 6, 6, 7, 9}},
        {"group 0 does nothing", [&] {
             // L creates Y here, but no call lists it, so it stays with the test and is deleted at
             // the end. The null layer must be ignored even though its group is valid.
             mComp->addLayer(L("Y"), false, kLayerGroupNone);
             mComp->insertLayerAt(L("Y"), 0, kLayerGroupNone);
             mComp->addLayer(nullptr, false, kLayerGroupContent);
         }, "H E C A G D S W B", {0, 2, 6, 6, 7, 9}},
        {"clear the content group", [&] { mComp->clearGroup(kLayerGroupContent); }, "H E S W B",
         {0, 2, 2, 2, 3, 5}},
    };
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(order(), s.order) << s.what;
        EXPECT_EQ(ends(), s.ends) << s.what;
    }
    // A swap exchanges positions and leaves the group ends alone. E took index 1, below the group
    // 2 end of 2, so it now counts as group 2 while C became content.
    EXPECT_EQ(mComp->layerGroup("E"), kLayerGroupCameraTemplate) << "swapped into group 2";
    EXPECT_EQ(mComp->layerGroup("B"), kLayerGroupWatermark);
    EXPECT_EQ(mComp->layerGroup("nobody"), kLayerGroupNone);
    // Neighbours are looked up by id across group borders, and the two ends of the list give null.
    EXPECT_EQ(mComp->nextLayer("H"), L("E"));
    EXPECT_EQ(mComp->nextLayer("B"), nullptr);
    EXPECT_EQ(mComp->lastLayer("E"), L("H"));
    EXPECT_EQ(mComp->lastLayer("H"), nullptr);
    EXPECT_EQ(mComp->layer(""), nullptr);
    EXPECT_EQ(mComp->layer("S"), L("S"));
    // Unlinked layers are the caller's.
    for (const char* id : {"C", "A", "G", "D", "F", "Y"}) delete mLayers[id];
    // It was never listed, so no composition deletes it. H, E, S, W and B are still listed and are
    // left to mComp.
    delete stray;
}

// With the list a x b x c, a forward search stops at index 1 and a backward search at index 3.
// Both lookups therefore arrive at b, from opposite sides.
TEST_F(LayerManagerTest, LayersOfTheSameIdAreFoundFromEitherEnd) {
    RenderLayer* a = make("a");
    RenderLayer* x1 = make("x");
    RenderLayer* b = make("b");
    RenderLayer* x2 = new CountedLayer(mComp, "x");
    RenderLayer* c = make("c");
    for (RenderLayer* l : {a, x1, b, x2, c}) mComp->addLayer(l, false, kLayerGroupContent);
    EXPECT_EQ(mComp->layer("x"), x1);
    EXPECT_EQ(mComp->nextLayer("x"), b) << "after the first match";
    EXPECT_EQ(mComp->lastLayer("x"), b) << "before the last match";
}

TEST_F(LayerManagerTest, AddingTakesTheLayerFromItsCompositionAndOwnershipFollows) {
    RenderComp* other = new RenderComp(&mManager, "other");
    mManager.addLayer(other, false, kLayerGroupContent);
    RenderLayer* moved = make("m");
    RenderLayer* kept = make("k");
    mComp->addLayer(moved, false, kLayerGroupContent);
    mComp->addLayer(kept, false, kLayerGroupContent);
    // Clears the flag that the two additions may have set, so that a set flag afterwards comes
    // from the move.
    mComp->markContentDirty(false);
    // The layer is still listed in mComp here. Adding it elsewhere has to unlink it first, or two
    // compositions would both delete it.
    other->addLayer(moved, false, kLayerGroupFilter);
    EXPECT_EQ(moved->parentComp(), other);
    EXPECT_EQ(moved->parent(), other);
    EXPECT_TRUE(mComp->isContentDirty()) << "the old composition lost a layer";
    EXPECT_EQ(order(), "k");
    EXPECT_EQ(other->groupRange(kLayerGroupFilter), (std::vector<int>{0, 1}));

    // A removed layer is not deleted with its composition; a listed one is.
    EXPECT_TRUE(mComp->removeLayer(kept));
    // The composition is unlinked from the manager before the test deletes it, because the manager
    // must not keep a pointer to a deleted layer.
    EXPECT_TRUE(mManager.removeLayer(mComp));
    delete mComp;
    // Nothing was listed in mComp any more: moved belongs to other and kept was removed, so both
    // must have outlived it.
    EXPECT_EQ(gDeleted, 0);
    delete kept;
    EXPECT_EQ(gDeleted, 1);
    EXPECT_TRUE(mManager.removeLayer(other));
    delete other;
    // The second deletion is moved, which was still listed in other and went with it.
    EXPECT_EQ(gDeleted, 2);
}

TEST_F(LayerManagerTest, ClearingUnlinksWithoutDeleting) {
    for (const char* id : {"a", "b", "c"}) mComp->addLayer(make(id), false, kLayerGroupSticker);
    mComp->clearLayer();
    EXPECT_EQ(order(), "");
    EXPECT_EQ(ends(), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(gDeleted, 0);
    // After clearLayer the composition no longer owns these three, so the test has to delete them
    // itself.
    for (auto& entry : mLayers) delete entry.second;
    // Unknown group numbers are refused.
    RenderLayer* l = make("z");
    // The groups run from 1 to 6, so 7 is just past the last one. The refused layer stays with the
    // caller, which deletes it below.
    mComp->addLayer(l, false, static_cast<LayerGroupType>(7));
    EXPECT_EQ(order(), "");
    delete l;
}

}  // namespace
