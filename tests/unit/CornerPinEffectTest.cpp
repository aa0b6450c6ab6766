// Corner pin without drawing: rows from inline data and data files, row
// selection per frame, projective texture corners, and the layer-size
// extension rule that every enlarging warp follows.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "JsonText.h"
#include "TemplateFixture.h"
#include "effects/CornerPinEffect.h"
#include "project/Config.h"
#include "project/Encoder.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"

using namespace Quorvane::Core;

namespace {

using qvtest::parseJson;

// A record as the layer starts its chain: everything the layer's own size.
LayerSizeExtendData fresh(int w, int h) {
    // The offsets keep their default values, and the tests below count on these being zero.
    LayerSizeExtendData d;
    d.size = d.lastSize = d.baseSize = Vec2i(w, h);
    return d;
}

void expectVec3(const Vec3& got, float x, float y, float z) {
    EXPECT_FLOAT_EQ(got.x, x);
    EXPECT_FLOAT_EQ(got.y, y);
    EXPECT_FLOAT_EQ(got.z, z);
}

// Supplies a 300 x 200 composition and helpers that build a corner pin on a layer of it. The
// effects live in locals of the test body, so they are destroyed before TearDown deletes the
// composition their layers were added to.
class CornerPinEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        mComp = new RenderComp(&mManager, "c");
        mComp->setCompSize(300, 200);
    }
    void TearDown() override { delete mComp; }

    RenderLayer* layer(long type = kAVLayer) {
        RenderLayer* l = new RenderLayer(mComp, type, false);
        mComp->addLayer(l, false, kLayerGroupContent);
        return l;
    }
    std::unique_ptr<CornerPinEffect> pin(const std::string& json, RenderLayer* on = nullptr,
                                         Config* config = nullptr) {
        // Without a given layer the effect gets a new plain one. A null config is enough for
        // inline data; the tests that name a data file pass one that knows the template folder.
        std::unique_ptr<CornerPinEffect> e(new CornerPinEffect(on ? on : layer()));
        rapidjson::Document d = parseJson(json);
        // The parsed document dies when this helper returns, so whatever the effect needs later
        // has to be taken out of it during this call.
        e->loadFromJson(d, config);
        return e;
    }

    qvtest::TestManager mManager;
    RenderComp* mComp = nullptr;
};

TEST_F(CornerPinEffectTest, PinnedCornerOutsideTheLayerGrowsIt) {
    // The numbers are x, y pairs for top-left, top-right, bottom-left and bottom-right. The pinned
    // box runs from -50 to 100 across and from -20 to 100 down, hence a size of 150 x 120 with the
    // layer's origin at (50, 20) inside it.
    auto e = pin(R"({"data": [-50, -20, 100, 0, 0, 100, 100, 100]})");
    LayerSizeExtendData d = fresh(100, 100);
    // Copied before the first call, because that call changes the record it is given.
    LayerSizeExtendData again = d;
    ASSERT_TRUE(e->willExtendLayerSize(d, 0));
    EXPECT_EQ(d.size, Vec2i(150, 120));
    EXPECT_EQ(d.offset, Vec2(50, 20));
    EXPECT_EQ(d.lastOffset, Vec2(50, 20));
    EXPECT_EQ(d.lastSize, Vec2i(100, 100)) << "the layer moves lastSize on, not the effect";
    EXPECT_EQ(d.baseSize, Vec2i(100, 100));
    // The same frame and record give the same answer (the layer's prediction uses copies).
    ASSERT_TRUE(e->willExtendLayerSize(again, 0));
    EXPECT_EQ(again.size, d.size);
    EXPECT_EQ(again.offset, d.offset);
    EXPECT_EQ(again.lastOffset, d.lastOffset);

    // After an earlier growth of 40 x 20 (layer at (20, 10) inside it) the
    // offset records only this effect's shift.
    LayerSizeExtendData grown = fresh(100, 100);
    grown.size = grown.lastSize = Vec2i(140, 120);
    grown.offset = Vec2(20, 10);
    // The pins are relative to the layer's own 100 x 100, so the result is again their box of 150
    // x 120. Joining it with the earlier growth would give 170 x 130. The recorded shift is the
    // difference of the two offsets: 50 - 20 = 30 across and 20 - 10 = 10 down.
    ASSERT_TRUE(e->willExtendLayerSize(grown, 0));
    EXPECT_EQ(grown.offset, Vec2(50, 20));
    EXPECT_EQ(grown.lastOffset, Vec2(30, 10));
    EXPECT_EQ(grown.size, Vec2i(150, 120));
    // The layer's rectangle inside the 140 x 120 texture: s from 20/140, t from 1 - 10/120.
    const CornerPinEffect::CornerPinData* p = e->pinData();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tr(), Vec2(100, 0));
    // Texture corners are homogeneous, so x and y mean something only after division by z. The
    // layer's right edge lies at 20 + 100 = 120 of 140 and its bottom edge at 10 + 100 = 110 of
    // 120; t runs upwards, which is why it is subtracted from 1.
    EXPECT_NEAR(p->tbr().x / p->tbr().z, 120.0f / 140.0f, 1e-6);
    EXPECT_NEAR(p->tbr().y / p->tbr().z, 1.0f - 110.0f / 120.0f, 1e-6);
}

TEST_F(CornerPinEffectTest, PinsThatChangeNothingOrMayNotGrow) {
    LayerSizeExtendData d = fresh(100, 100);
    const LayerSizeExtendData before = d;
    auto identity = pin(R"({"data": [0, 0, 100, 0, 0, 100, 100, 100]})");
    EXPECT_FALSE(identity->willExtendLayerSize(d, 0));
    EXPECT_EQ(d.size, before.size);
    EXPECT_EQ(d.offset, before.offset);
    EXPECT_EQ(d.lastOffset, before.lastOffset);
    ASSERT_NE(identity->pinData(), nullptr) << "the corners are still computed";

    // The same pins enlarged a plain layer in the test above, so the refusal here is due to the
    // collapse or adjustment flag alone.
    for (long type : {long(kAVLayer | kCollapseLayer), long(kAVLayer | kAdjustmentLayer)}) {
        auto e = pin(R"({"data": [-50, -20, 100, 0, 0, 100, 100, 100]})", layer(type));
        LayerSizeExtendData r = fresh(100, 100);
        EXPECT_FALSE(e->willExtendLayerSize(r, 0)) << type;
        EXPECT_EQ(r.size, Vec2i(100, 100)) << type;
        EXPECT_TRUE(r.offset.isZero()) << type;
    }

    // Three numbers do not make a row. With no row there is nothing to compute, so pinData() stays
    // null and callers have to check for that.
    auto empty = pin(R"({"data": [1, 2, 3]})");
    EXPECT_FALSE(empty->willExtendLayerSize(d, 0));
    EXPECT_EQ(empty->pinData(), nullptr);
}

TEST_F(CornerPinEffectTest, LoadingRules) {
    qvtest::TemplateFolder folder("corner_pin");
    // Three rows survive: the first, the one with nine values (its extra 99 is dropped) and the
    // one holding null and true, which repeats its predecessor. The string and the three-number
    // row are skipped, and so is the last row, because 1e39 is beyond the range of a float.
    const std::string rows = R"([[0, 0, 10, 0, 0, 10, 10, 10], "skip", [1, 1, 11, 1, 1, 11, 11, 11, 99],
                                 [1, 2, 3], [2, null, true, 2, 2, 12, 12, 12], [1e39, 0, 1, 0, 0, 1, 1, 1]])";
    ASSERT_TRUE(folder.writeFile("datas/rows.json", rows));
    Encoder encoder;
    // The pack is made from the same rows file, so both forms must load to the same number of
    // rows.
    ASSERT_TRUE(encoder.createPack(folder.path() + "/datas", "rows.json", folder.file("datas/rows.pack")));
    // A short row in first place leaves the whole file without rows, although the second row is
    // complete. In rows.json a short row further down costs just itself.
    ASSERT_TRUE(folder.writeFile("datas/seven.json", "[[0, 0, 10, 0, 0, 10, 10], [0, 0, 10, 0, 0, 10, 10, 10]]"));
    ASSERT_TRUE(folder.writeFile("datas/object.json", R"({"rows": [[0, 0, 10, 0, 0, 10, 10, 10]]})"));
    ASSERT_TRUE(folder.writeFile("datas/empty.json", "[]"));
    Config config("{}", folder.path());

    // Each case gives the effect's JSON and the number of rows it must load. Inline data has to
    // hold exactly eight numbers, so nine are refused there, while a row in a file may carry
    // extras.
    const struct {
        const char* json;
        size_t rows;
    } cases[] = {
        {R"({"data": [0, 0, 10, 0, 0, 10, 10, 10]})", 1},
        {R"({"data": [0, 0, 10, 0, 0, 10, 10]})", 0},
        {R"({"data": [0, 0, 10, 0, 0, 10, 10, 10, 10]})", 0},
        {R"({"data": "rows.json"})", 3},  // strings, short rows and non-finite rows skipped, absent rows held
        {R"({"data": "rows.pack"})", 3},
        {R"({"data": "seven.json"})", 0},
        {R"({"data": "object.json"})", 0},
        {R"({"data": "empty.json"})", 0},
        {R"({"data": "missing.json"})", 0},
        {R"({"data": 8})", 0},
        {"{}", 0},
    };
    for (const auto& c : cases) {
        auto e = pin(c.json, nullptr, &config);
        EXPECT_EQ(e->cornerRows().size(), c.rows) << c.json;
        // One row holds for the whole duration, so an effect counts as animated from two rows
        // upwards.
        EXPECT_EQ(e->hasAnimation(), c.rows > 1) << c.json;
        EXPECT_EQ(e->matchName(), "VE_Corner_Pin");
    }

    // Rows keep top-left, top-right, bottom-left, bottom-right of the file as
    // bottom-left, bottom-right, top-right, top-left; a row with non-numbers
    // is absent and its frame takes the row before.
    auto e = pin(R"({"data": "rows.json"})", nullptr, &config);
    ASSERT_EQ(e->cornerRows().size(), 3u);
    const CornerPinEffect::CornerRow& second = e->cornerRows()[1];
    EXPECT_EQ(second[3], Vec2(1, 1));
    EXPECT_EQ(second[2], Vec2(11, 1));
    EXPECT_EQ(second[0], Vec2(1, 11));
    EXPECT_EQ(second[1], Vec2(11, 11));
    EXPECT_EQ(e->cornerRows()[2], second);
}

TEST_F(CornerPinEffectTest, RowOfEachFrame) {
    qvtest::TemplateFolder folder("corner_pin_rows");
    ASSERT_TRUE(folder.writeFile("datas/rows.json", "[[0,0,10,0,0,10,10,10],[0,0,20,0,0,10,20,10],"
                                                    "[0,0,30,0,0,10,30,10]]"));
    Config config("{}", folder.path());
    auto e = pin(R"({"data": "rows.json"})", nullptr, &config);
    // The top-right x of 10, 20 or 30 tells which row was used. Frames past the end hold the last
    // row and negative frames take the first. One effect serves all cases, so going back from
    // frame 1000 to -1 also shows that the choice does not depend on earlier calls.
    const struct {
        long long frame;
        float right;
    } cases[] = {{0, 10}, {1, 20}, {2, 30}, {3, 30}, {1000, 30}, {-1, 10}, {-1000, 10}};
    for (const auto& c : cases) {
        LayerSizeExtendData d = fresh(100, 100);
        // The return value does not matter here; the call is made because it computes the corner
        // data for the frame.
        e->willExtendLayerSize(d, c.frame);
        ASSERT_NE(e->pinData(), nullptr);
        EXPECT_EQ(e->pinData()->tr().x, c.right) << c.frame;
    }
}

TEST_F(CornerPinEffectTest, QuadPackWeights) {
    const Vec3 t0(0, 1, 1), t1(1, 1, 1), t2(1, 0, 1), t3(0, 0, 1);
    // A value no case can produce, so an output that was left alone can be told from one that was
    // written.
    const Vec3 unset(-7, -7, -7);
    const struct {
        const char* name;
        Vec2 p[4];
        // Each expected weight is the full diagonal divided by the part between the crossing and
        // the opposite corner. In the trapezoid, corner 0 is a third along its diagonal, so its
        // weight is 1 / (2/3) = 1.5 and that of corner 2 is 1 / (1/3) = 3. In a parallelogram the
        // diagonals halve each other, giving 2 everywhere.
        float q[4];  // 0: outputs left unchanged
    } cases[] = {
        {"parallelogram", {{10, 0}, {110, 0}, {100, 50}, {0, 50}}, {2, 2, 2, 2}},
        // Diagonals (0,0)-(100,100) and (100,0)-(0,50) cross a third along the
        // first and two thirds along the second.
        {"trapezoid", {{0, 0}, {100, 0}, {100, 100}, {0, 50}}, {1.5f, 3, 3, 1.5f}},
        {"bow-tie", {{0, 0}, {100, 0}, {0, 100}, {100, 100}}, {0, 0, 0, 0}},
        {"concave", {{0, 0}, {100, 0}, {20, 20}, {0, 100}}, {0, 0, 0, 0}},
        {"degenerate", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 o[4] = {unset, unset, unset, unset};
        CornerPinEffect::UpdateQuadPack(c.p[0], c.p[1], c.p[2], c.p[3], t0, t1, t2, t3, o[0], o[1], o[2], o[3]);
        const Vec3 in[4] = {t0, t1, t2, t3};
        for (int i = 0; i < 4; ++i) {
            // The three zero cases have no crossing inside both diagonals: those of the bow-tie
            // are parallel, those of the concave shape meet at (50, 50) beyond its corner (20,
            // 20), and the degenerate ones have no length.
            if (c.q[0] == 0.0f) {
                expectVec3(o[i], unset.x, unset.y, unset.z);
            } else {
                // s and t are scaled by the weight and the weight goes into z, so dividing by z
                // gives back the original texture corner.
                expectVec3(o[i], in[i].x * c.q[i], in[i].y * c.q[i], c.q[i]);
            }
        }
    }
}

TEST_F(CornerPinEffectTest, RegisteredUnderThreeNamesAndClonedWithItsRows) {
    RenderLayer* owner = layer();
    RenderLayer* other = layer();
    for (const char* name : {"ADBE Corner Pin", "CC Power Pin", "VE_Corner_Pin"}) {
        std::unique_ptr<RenderEffect> made(RenderEffectManager::createEffect(name, owner));
        ASSERT_NE(dynamic_cast<CornerPinEffect*>(made.get()), nullptr) << name;
        rapidjson::Document d = parseJson(R"({"data": [-50, -20, 100, 0, 0, 100, 100, 100]})");
        made->loadFromJson(d, nullptr);
        LayerSizeExtendData r = fresh(100, 100);
        // Runs before cloning so that the source already has corner data; otherwise the null check
        // on the clone would prove nothing.
        ASSERT_TRUE(made->willExtendLayerSize(r, 0));

        std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(made.get(), other));
        auto* copy = dynamic_cast<CornerPinEffect*>(clone.get());
        ASSERT_NE(copy, nullptr) << name;
        EXPECT_EQ(copy->parent(), other);
        EXPECT_EQ(copy->cornerRows().size(), 1u);
        EXPECT_EQ(copy->pinData(), nullptr) << "corner data is computed afresh";
        LayerSizeExtendData c = fresh(100, 100);
        ASSERT_TRUE(copy->willExtendLayerSize(c, 0));
        EXPECT_EQ(c.size, r.size);
    }
}

}  // namespace
