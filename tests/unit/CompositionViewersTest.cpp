// Marking a composition dirty reaches every composition that shows it through
// registered composition sources, and follows a source moved to another
// composition.
#include <gtest/gtest.h>

#include <string>

#include "ManagerFixture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;

namespace {

class CompositionViewersTest : public ::testing::Test {
protected:
    // The manager's create call gives a handle, which mManager.comp turns into the pointer the
    // tests work with.
    RenderComp* comp(const std::string& name) { return mManager.comp(mManager.createPreComp(16, 16, 5, 25, name)); }
    // A layer in `viewer` showing `shown` through a new composition source.
    AVSource* show(RenderComp* viewer, RenderComp* shown) {
        // The source is named after the pair, so show(mid, inner) makes "inner-in-mid" and each
        // pair gets its own name.
        AVSource* source = mManager.source(mManager.createCompSource(shown, shown->name() + "-in-" + viewer->name(), ""));
        auto* layer = new RenderAVLayer(viewer);
        layer->setAVSource(source);
        viewer->addLayer(layer, false, kLayerGroupContent);
        return source;
    }
    void cleanAll() {
        for (RenderComp* c : {inner, mid, top, other}) c->markContentDirty(false);
    }
    // Walks the compositions in one fixed order, so the expected string does not depend on the
    // order in which the marks spread.
    std::string dirty() {
        std::string s;
        for (RenderComp* c : {inner, mid, top, other})
            if (c->isContentDirty()) s += (s.empty() ? "" : " ") + c->name();
        return s;
    }

    // Must stay above the compositions: members are built in order of declaration, and comp()
    // already uses the manager.
    qvtest::TestManager mManager{100, 64, 64, 25.0f, 10};
    RenderComp* inner = comp("inner");
    RenderComp* mid = comp("mid");
    RenderComp* top = comp("top");
    RenderComp* other = comp("other");
};

TEST_F(CompositionViewersTest, DirtinessClimbsThroughSourcesAndFollowsAMovedSource) {
    AVSource* innerInMid = show(mid, inner);
    show(top, mid);
    show(top, other);
    cleanAll();
    inner->markContentDirty(true);
    // "other" stays clean although top shows it: marks climb from the shown composition to its
    // viewers, never down again.
    EXPECT_EQ(dirty(), "inner mid top");
    cleanAll();
    other->markContentDirty(true);
    EXPECT_EQ(dirty(), "top other");

    // Now mid shows other, so other reaches top both directly and through mid.
    innerInMid->setSourceComp(other);
    cleanAll();
    inner->markContentDirty(true);
    EXPECT_EQ(dirty(), "inner") << "no source shows inner any more";
    cleanAll();
    other->markContentDirty(true);
    EXPECT_EQ(dirty(), "mid top other");
}

}  // namespace
