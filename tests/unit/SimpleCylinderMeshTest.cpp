// The cylinder's mesh on the CPU: vertex and triangle counts, tube, half tube
// and cone shapes, when the mesh is made again, the far-to-near order and the
// limits on segment counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "IndexedParams.h"
#include "JsonText.h"
#include "ManagerFixture.h"
#include "effects/SimpleCylinder.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::indexedParam;

namespace {

// A tube of radius 200 around the layer "pic", 32 x 1 segments, a full turn.
std::string tube(const std::string& extra = "") {
    // The half tube test passes parameter 7 as 50 in extra, ahead of the 100 at the end here, and
    // expects half a turn. An override therefore has to come before the tube's own entry for the
    // same index. A non-empty extra must end with its own comma.
    return indexedParam(1, R"("pic")", 9) + "," + extra + indexedParam(2, "200") + "," + indexedParam(3, "200") + "," +
           indexedParam(4, "32") + "," + indexedParam(5, "1") + "," + indexedParam(6, "0") + "," +
           indexedParam(7, "100");
}

// Each test builds its own manager, composition and layer through make() or cylinder(). TearDown
// releases the composition before the manager it was created with.
class SimpleCylinderMeshTest : public ::testing::Test {
protected:
    // The scale is in percent: at 100 the 300 high layer gives vertices at y = 150 and -150, at 50
    // the top row lies at 75.
    void make(int scale = 100) {
        mManager.reset(new qvtest::TestManager(scale));
        mComp.reset(new RenderComp(mManager.get(), "c"));
        mComp->setCompSize(400, 300);
        mComp->setFrameRate(25);
        mLayer = new RenderLayer(mComp.get(), kAVLayer, false);
        mLayer->setLayerID("pic");
        mLayer->setWidth(400);
        mLayer->setHeight(300);
        mComp->addLayer(mLayer, false, kLayerGroupContent);
    }
    // Returns the effect with its parameters evaluated for frame 0 and its mesh made once, so
    // meshGenerations() starts at 1 in the tests. Each call replaces the composition and mLayer,
    // so a test finishes with one cylinder before it asks for the next.
    SimpleCylinder* cylinder(const std::string& params, int scale = 100) {
        make(scale);
        RenderEffect* e = RenderEffectManager::createEffect("VE_Simple_Cylinder", mLayer);
        EXPECT_NE(e, nullptr);
        rapidjson::Document d = qvtest::parseJson(R"({"name":"VE_Simple_Cylinder","data":[)" + params + "]}");
        e->loadFromJson(d, nullptr);
        mLayer->addEffect(e);
        auto* c = dynamic_cast<SimpleCylinder*>(e);
        c->prepareForFrame(0);
        c->prepareMesh(mLayer);
        return c;
    }
    void TearDown() override {
        mComp.reset();
        mManager.reset();
    }

    std::unique_ptr<qvtest::TestManager> mManager;
    std::unique_ptr<RenderComp> mComp;
    // Points to the layer of the latest make(); the fixture never deletes it itself.
    RenderLayer* mLayer = nullptr;
};

// Distance from the vertical axis; the height y plays no part.
float radiusOf(const SimpleCylinder::PointData& p) { return std::hypot(p.x, p.z); }

TEST_F(SimpleCylinderMeshTest, ClosedTube) {
    SimpleCylinder* c = cylinder(tube());
    // A row has 32 + 1 vertices, because the seam column is stored twice, and one height segment
    // needs two rows: 33 * 2 = 66.
    ASSERT_EQ(c->vertices().size(), 66u);
    // 32 * 1 quads of two triangles with three indices each make 192.
    EXPECT_EQ(c->indices().size(), 192u) << "64 triangles";
    EXPECT_EQ(c->matchName(), "VE_Simple_Cylinder");
    for (const auto& p : c->vertices()) {
        EXPECT_NEAR(radiusOf(p), 200.0f, 1e-3);
        EXPECT_TRUE(p.y == 150.0f || p.y == -150.0f) << "as tall as the layer: " << p.y;
    }
    // Row 0 is the top: v = 0 there and texture t = 1.
    EXPECT_EQ(c->vertices()[0].y, 150.0f);
    EXPECT_EQ(c->vertices()[0].v, 1.0f);
    // Rows are stored one after the other, so index 33 is the first vertex of the bottom row.
    EXPECT_EQ(c->vertices()[33].v, 0.0f);
    // The seam closes: the last column meets the first.
    EXPECT_NEAR(c->vertices()[32].x, c->vertices()[0].x, 1e-3);
    EXPECT_NEAR(c->vertices()[32].z, c->vertices()[0].z, 1e-3);
    for (uint32_t i : c->indices()) EXPECT_LT(i, 66u);
}

TEST_F(SimpleCylinderMeshTest, HalfTubeAndCone) {
    SimpleCylinder* half = cylinder(tube(indexedParam(7, "50") + ","));
    for (const auto& p : half->vertices()) EXPECT_GE(p.x, -1e-3f) << "half a turn from angle 0 has sin >= 0";
    // The sine gives x and the cosine z: the start is at z = 200, and half a turn later the cosine
    // is -1.
    EXPECT_NEAR(half->vertices()[32].z, -200.0f, 1e-3) << "ends opposite its start";

    SimpleCylinder* cone = cylinder(tube(indexedParam(2, "0") + ","));
    // The apex is still a full row of 33 vertices that share one position, so the index layout is
    // that of a tube.
    for (int x = 0; x <= 32; ++x) {
        EXPECT_NEAR(radiusOf(cone->vertices()[x]), 0.0f, 1e-4) << "the top row is the apex";
        EXPECT_NEAR(radiusOf(cone->vertices()[33 + x]), 200.0f, 1e-3);
    }
    SimpleCylinder* frustum = cylinder(tube(indexedParam(2, "100") + ","));
    EXPECT_NEAR(radiusOf(frustum->vertices()[0]), 100.0f, 1e-3);
    // Vertex 40 is column 7 of the bottom row (40 - 33), which keeps radius 200.
    EXPECT_NEAR(radiusOf(frustum->vertices()[40]), 200.0f, 1e-3);
}

TEST_F(SimpleCylinderMeshTest, OnlyShapeChangesRemakeTheMesh) {
    // Animated parameters: frame 1 changes one value against frame 0.
    const struct {
        int index;
        bool remakes;
    } cases[] = {{15, false}, {16, false}, {17, false}, {20, false}, {21, false}, {22, false}, {25, false}, {9, false},
                 {11, false}, {2, true},   {3, true},   {4, true},   {5, true},   {6, true},   {7, true}};
    for (const auto& k : cases) {
        const std::string animated =
            R"({"param_index":)" + std::to_string(k.index) + R"(,"type":5,"frames":2,"value":[50, 60]},)";
        SimpleCylinder* c = cylinder(tube(animated));
        EXPECT_EQ(c->meshGenerations(), 1) << k.index;
        // A copy, not a reference, so that preparing frame 1 cannot change the value compared
        // against.
        const Mat4 before = c->modelViewProjection();
        c->prepareForFrame(1);
        c->prepareMesh(mLayer);
        EXPECT_EQ(c->meshGenerations(), k.remakes ? 2 : 1) << k.index;
        // These parameters must act through the matrix alone: the mesh stays, yet the picture
        // changes. For 9 and 11 only the unchanged mesh is checked.
        if (k.index >= 15 && k.index <= 25) {
            EXPECT_NE(before, c->modelViewProjection()) << k.index;
        }
        // Preparing the same frame again must find the shape equal to the one last built.
        c->prepareForFrame(1);
        c->prepareMesh(mLayer);
        EXPECT_EQ(c->meshGenerations(), k.remakes ? 2 : 1) << "no change, no new mesh: " << k.index;
    }
    SimpleCylinder* c = cylinder(tube());
    // prepareMesh() alone has to notice the new height, as prepareForFrame() is not called again;
    // half of 200 puts the top row at 100.
    mLayer->setHeight(200);
    c->prepareMesh(mLayer);
    EXPECT_EQ(c->meshGenerations(), 2) << "the texture layer's size changed";
    EXPECT_EQ(c->vertices()[0].y, 100.0f);
}

TEST_F(SimpleCylinderMeshTest, SortedFarToNear) {
    // Parameters 20 and 21 change the matrix but not the shape, so the order has to follow the
    // view and not just the order in which the segments are built.
    SimpleCylinder* c = cylinder(tube(indexedParam(20, "30") + "," + indexedParam(21, "40") + ","));
    const Mat4& mvp = c->modelViewProjection();
    // Infinity lets the first triangle pass whatever its depth.
    float last = std::numeric_limits<float>::infinity();
    const auto& idx = c->indices();
    const auto& v = c->vertices();
    for (size_t f = 0; f < idx.size(); f += 3) {
        const Vec3 centroid((v[idx[f]].x + v[idx[f + 1]].x + v[idx[f + 2]].x) / 3,
                            (v[idx[f]].y + v[idx[f + 1]].y + v[idx[f + 2]].y) / 3,
                            (v[idx[f]].z + v[idx[f + 1]].z + v[idx[f + 2]].z) / 3);
        const float depth = mvp.multAndProject(centroid).z;
        // Equal depths are allowed; a larger projected z is farther away.
        EXPECT_LE(depth, last) << "triangle " << f / 3;
        last = depth;
    }
}

TEST_F(SimpleCylinderMeshTest, SegmentCountsAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        // Fractions round to the nearest count before the limits 1 and 1024 apply, so 2.6 gives 3
        // and 1024.4 gives 1024. NaN falls back to the default of 32.
        int radial;
    } cases[] = {{0, 1}, {-5, 1}, {1e6f, 1024}, {nan, 32}, {2.6f, 3}, {1024.4f, 1024}};
    for (const auto& k : cases) {
        make();
        RenderEffect* e = RenderEffectManager::createEffect("VE_Simple_Cylinder", mLayer);
        mLayer->addEffect(e);
        rapidjson::Document d = qvtest::parseJson(R"({"name":"VE_Simple_Cylinder","data":[)" + tube() + "]}");
        e->loadFromJson(d, nullptr);
        auto* c = dynamic_cast<SimpleCylinder*>(e);
        // Written after loading, which would otherwise put back 32 and 1; JSON also has no way to
        // write NaN.
        for (int index : {4, 5}) c->paramForIndex(index)->values[0].setFloat(0, k.value);
        c->prepareForFrame(0);
        EXPECT_EQ(c->radialSegments(), k.radial) << k.value;
        // Both counts get the same value and limits, but their defaults differ: NaN gives 32
        // radial segments and 1 height segment.
        EXPECT_EQ(c->heightSegments(), std::isnan(k.value) ? 1 : k.radial) << k.value;
        // Leaves out the 1024 x 1024 cases, whose mesh would need over six million indices.
        if (k.radial <= 32) {
            c->prepareMesh(mLayer);
            EXPECT_EQ(c->indices().size(), size_t(c->radialSegments()) * c->heightSegments() * 6) << k.value;
        }
    }
}

TEST_F(SimpleCylinderMeshTest, NanRadiusAlwaysCountsAsChanged) {
    SimpleCylinder* c = cylinder(tube());
    // NaN compares unequal even to itself, so a comparison with the last built radius reports a
    // change each time, though nothing was set in between.
    c->paramForIndex(2)->values[0].setFloat(0, std::numeric_limits<float>::quiet_NaN());
    for (int generation : {2, 3}) {
        c->prepareForFrame(0);
        c->prepareMesh(mLayer);
        EXPECT_EQ(c->meshGenerations(), generation);
    }
}

TEST_F(SimpleCylinderMeshTest, DefaultsAndHalfScale) {
    SimpleCylinder* c = cylinder(indexedParam(1, R"("pic")", 9));
    EXPECT_EQ(c->radialSegments(), 32);
    EXPECT_EQ(c->heightSegments(), 1);
    EXPECT_EQ(c->topRadius(), 0.0f);
    EXPECT_NEAR(c->arc(), 6.2831853f, 1e-6);
    EXPECT_EQ(c->vertices().size(), 66u);

    // At half scale the radius of 200 becomes 100 and the layer's height 150, so the top row is at
    // 75.
    SimpleCylinder* half = cylinder(tube(indexedParam(15, "40") + ","), 50);
    EXPECT_EQ(half->topRadius(), 100.0f) << "radii scale with the output";
    EXPECT_EQ(half->vertices()[0].y, 75.0f) << "the layer's scaled height";
    // Parameter 15 is 40 here and must not leak into the start angle.
    EXPECT_NEAR(half->startAngle(), 0.0f, 1e-7);
}

TEST_F(SimpleCylinderMeshTest, CopyAnswersTheSameNameAndRebinds) {
    SimpleCylinder* c = cylinder(tube());
    RenderLayer copy(*mLayer);
    ASSERT_EQ(copy.numEffects(), 1u);
    auto* cloned = dynamic_cast<SimpleCylinder*>(copy.getEffectByIndex(0));
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->matchName(), c->matchName());
    // The clone evaluates its own parameters before its layer name and radius are read, which
    // shows that the copy carried them over.
    cloned->prepareForFrame(0);
    EXPECT_EQ(cloned->layerId(), "pic");
    EXPECT_EQ(cloned->topRadius(), 200.0f);
}

}  // namespace
