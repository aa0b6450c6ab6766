// The enlarging warps without drawing: Bezier warp mesh, rows and outline;
// motion tile sizes, offsets and phases; reflect geometry, tracks and cache.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "JsonText.h"
#include "TemplateFixture.h"
#include "effects/BezierWarpEffect.h"
#include "effects/MotionTileEffect.h"
#include "effects/Reflect.h"
#include "project/Config.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"

using namespace Quorvane::Core;
using qvtest::parseJson;

namespace {

// Layout of a layer that no effect has enlarged yet: the three sizes agree and the offsets keep
// their defaults. Tests change size, lastSize and offset afterwards to play an earlier enlarging
// effect.
LayerSizeExtendData fresh(int w, int h) {
    LayerSizeExtendData d;
    d.size = d.lastSize = d.baseSize = Vec2i(w, h);
    return d;
}

// Handles at the thirds of a w x h rectangle's edges.
std::string thirds(float w, float h) {
    // Twelve x, y pairs clockwise from the top left corner, each corner followed by the two
    // handles on the edge after it. For 300 x 150 the top edge is (0,0), (100,0), (200,0),
    // (300,0). Handles at the thirds make a cubic curve run along its edge at even speed, which is
    // what the evenly spaced grid in the first test relies on.
    const float v[24] = {0, 0, w / 3, 0, 2 * w / 3, 0, w, 0, w, h / 3, w, 2 * h / 3,
                         w, h, 2 * w / 3, h, w / 3, h, 0, h, 0, 2 * h / 3, 0, h / 3};
    std::string row = "[";
    for (int i = 0; i < 24; ++i) row += (i ? ", " : "") + std::to_string(v[i]);
    return row + "]";
}

// One layer in a comp. The comp is not handed to mManager, so TearDown deletes it; effects held by
// unique_ptr in a test body are gone by then.
class EnlargingWarpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mComp = new RenderComp(&mManager, "c");
        mLayer = new RenderLayer(mComp, kAVLayer, false);
        mComp->addLayer(mLayer, false, kLayerGroupContent);
    }
    void TearDown() override { delete mComp; }

    // Builds an effect on mLayer and loads it from JSON text. The parsed document dies on return,
    // so the effect may not keep references into it.
    template <class T>
    std::unique_ptr<T> effect(const std::string& json, Config* config = nullptr) {
        std::unique_ptr<T> e(new T(mLayer));
        rapidjson::Document d = parseJson(json);
        e->loadFromJson(d, config);
        return e;
    }

    qvtest::TestManager mManager;
    RenderComp* mComp = nullptr;
    RenderLayer* mLayer = nullptr;
};

TEST_F(EnlargingWarpsTest, BezierThirdsRowIsTheUnwarpedRectangle) {
    auto e = effect<BezierWarpEffect>(R"({"data": {"corner": )" + thirds(300, 150) + "}}");
    ASSERT_EQ(e->rows().size(), 1u);
    EXPECT_FALSE(e->hasAnimation());
    EXPECT_EQ(e->matchName(), "VE_Bezier_Warp");
    LayerSizeExtendData d = fresh(300, 150);
    EXPECT_FALSE(e->willExtendLayerSize(d, 0));
    EXPECT_EQ(d.size, Vec2i(300, 150));
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            // The mesh has 21 x 21 points with i along x: steps of 300 / 20 = 15 across and 150 /
            // 20 = 7.5 down. The handles were printed with six decimals, so the points are
            // compared with a tolerance.
            EXPECT_NEAR(e->grid()[i][j].x, 15.0f * i, 1e-4) << i << ", " << j;
            EXPECT_NEAR(e->grid()[i][j].y, 7.5f * j, 1e-4) << i << ", " << j;
        }
    EXPECT_NEAR(e->boundingRect().getLeft(), 0, 1e-4);
    EXPECT_NEAR(e->boundingRect().getTop(), 0, 1e-4);
    EXPECT_NEAR(e->boundingRect().getSize().x, 300, 1e-4);
    EXPECT_NEAR(e->boundingRect().getSize().y, 150, 1e-4);

    // The outline: 80 points, clockwise on screen (positive area with y down).
    const std::vector<Vec2>& outline = e->outline();
    // Four edges of 20 points, each corner counted once, so the corners are at 0, 20, 40 and 60.
    ASSERT_EQ(outline.size(), 80u);
    EXPECT_EQ(outline[0], Vec2(0, 0));
    EXPECT_EQ(outline[20], Vec2(300, 0));
    EXPECT_EQ(outline[40], Vec2(300, 150));
    EXPECT_EQ(outline[60], Vec2(0, 150));
    double area = 0;
    for (size_t k = 0; k < outline.size(); ++k) {
        const Vec2& a = outline[k];
        const Vec2& b = outline[(k + 1) % outline.size()];
        // Shoelace sum, twice the signed area; the modulo joins point 79 to point 0. The area is
        // +45000 in this direction and would be negative in the other, so the sign checks the
        // winding.
        area += double(a.x) * b.y - double(b.x) * a.y;
    }
    EXPECT_NEAR(area / 2, 300.0 * 150.0, 1.0);
}

TEST_F(EnlargingWarpsTest, BezierMeshLeftOfTheLayerAndRowRules) {
    // The thirds row of a 100 x 50 rectangle moved to x in [-300, -200].
    rapidjson::Document row = parseJson(thirds(100, 50));
    std::string shifted = "[";
    for (rapidjson::SizeType i = 0; i < 24; ++i)
        shifted += (i ? ", " : "") + std::to_string(row[i].GetDouble() - (i % 2 == 0 ? 300 : 0));
    shifted += "]";
    auto left = effect<BezierWarpEffect>(R"({"data": {"corner": )" + shifted + "}}");
    LayerSizeExtendData d = fresh(100, 50);
    ASSERT_TRUE(left->willExtendLayerSize(d, 0));
    EXPECT_GT(d.offset.x, 100.0f) << "the mesh's right side is negative";
    // The mesh starts at x = -300, so the offset is 300 although the layer is only 100 wide. The
    // size remains that of the mesh and does not stretch to include the layer's own area.
    EXPECT_NEAR(d.offset.x, 300.0f, 1e-3);
    EXPECT_EQ(d.size, Vec2i(100, 50));

    qvtest::TemplateFolder folder("bezier_rows");
    // 23 numbers, one short of a row. Of the file's four entries this one and the bare 7 are
    // dropped, which leaves two rows.
    const std::string bad = "[" + std::string("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23") + "]";
    ASSERT_TRUE(folder.writeFile("datas/rows.json", "[" + thirds(100, 50) + ", " + bad + ", " + shifted + ", 7]"));
    Config config("{}", folder.path());
    auto rows = effect<BezierWarpEffect>(R"({"data": {"corner": "rows.json"}})", &config);
    ASSERT_EQ(rows->rows().size(), 2u);
    EXPECT_TRUE(rows->hasAnimation());
    const struct {
        long long frame;
        bool grows;
    } frames[] = {{0, false}, {1, true}, {2, true}, {500, true}, {-1, true}};
    // Frames count the rows that were kept, so frame 1 is already the shifted row. Frames past the
    // end, and -1 as well, get the shifted row too.
    for (const auto& f : frames) {
        LayerSizeExtendData r = fresh(100, 50);
        EXPECT_EQ(rows->willExtendLayerSize(r, f.frame), f.grows) << f.frame;
    }
    for (const char* json : {R"({"data": {"corner": [1, 2, 3]}})", R"({"data": [0, 0]})", R"({"data": {"x": 1}})",
                             R"({"data": {"corner": "missing.json"}})"})
        EXPECT_TRUE(effect<BezierWarpEffect>(json, &config)->rows().empty()) << json;
}

TEST_F(EnlargingWarpsTest, BezierCornerFilesParseLeniently) {
    // Unlike other effects' data files, a corner file may start with a
    // byte-order mark, and a file that does not parse is logged.
    qvtest::TemplateFolder folder("bezier_files");
    const std::string row = thirds(100, 50);
    ASSERT_TRUE(folder.writeFile("datas/bom.json", "\xEF\xBB\xBF[" + row + "]"));
    ASSERT_TRUE(folder.writeFile("datas/broken.json", "[" + row));
    ASSERT_TRUE(folder.writeFile("datas/object.json", R"({"rows": [)" + row + "]}"));
    Config config("{}", folder.path());
    // object.json is valid JSON of the wrong shape, so it gives no rows and no log line; only the
    // file missing its closing bracket is logged.
    const struct {
        const char* name;
        size_t rows;
        bool logged;
    } cases[] = {{"bom.json", 1, false}, {"broken.json", 0, true}, {"object.json", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = std::string(R"({"data": {"corner": ")") + c.name + "\"}}";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const size_t rows = effect<BezierWarpEffect>(json, &config)->rows().size();
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(!log.empty(), c.logged) << log;
        EXPECT_TRUE(effect<BezierWarpEffect>(json, nullptr)->rows().empty()) << "no config, no file";
    }
}

TEST_F(EnlargingWarpsTest, MotionTileSizesOffsetsAndPhases) {
    // Elements 4 and 5 of a row are the output size in percent: 300 % of 100 is 300, and the
    // offset is half the growth, (300 - 100) / 2 = 100. 101 % of 99 is 99.99, cut to 99, so
    // nothing changes. 0.1 % of 100 is raised to 1, and half of 1 - 100 is cut towards zero to
    // -49. A smaller size also counts as a change and returns true.
    const struct {
        const char* row;
        Vec2i layer;
        Vec2i size;
        Vec2 offset;
        bool grows;
    } cases[] = {
        {"[50, 50, 100, 100, 300, 300, 0, 0, 0]", {100, 100}, {300, 300}, {100, 100}, true},
        {"[50, 25, 100, 100, 100, 200, 0, 0, 0]", {100, 50}, {100, 100}, {0, 25}, true},
        {"[0, 0, 100, 100, 101, 100, 0, 0, 0]", {99, 99}, {99, 99}, {0, 0}, false},
        {"[0, 0, 100, 100, 100, 100, 0, 0, 0]", {100, 100}, {100, 100}, {0, 0}, false},
        {"[0, 0, 100, 100, 0.1, 50, 0, 0, 0]", {100, 100}, {1, 50}, {-49, -25}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto e = effect<MotionTileEffect>(std::string(R"({"data": )") + c.row + "}");
        LayerSizeExtendData d = fresh(c.layer.x, c.layer.y);
        EXPECT_EQ(e->willExtendLayerSize(d, 0), c.grows);
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.offset, c.offset);
        if (c.grows) {
            EXPECT_EQ(d.lastOffset, c.offset);
        }
    }
    // After another enlarging effect the offset accumulates.
    auto e = effect<MotionTileEffect>(R"({"data": [0, 0, 100, 100, 300, 300, 0, 0, 0]})");
    LayerSizeExtendData d = fresh(100, 100);
    d.size = d.lastSize = Vec2i(140, 120);
    d.offset = Vec2(20, 10);
    ASSERT_TRUE(e->willExtendLayerSize(d, 0));
    // 300 % of the incoming 140 x 120 is 420 x 360, so this effect adds (420 - 140) / 2 = 140 and
    // (360 - 120) / 2 = 120. offset is that plus the incoming (20, 10); lastOffset is this
    // effect's share alone.
    EXPECT_EQ(d.size, Vec2i(420, 360));
    EXPECT_EQ(d.offset, Vec2(160, 130));
    EXPECT_EQ(d.lastOffset, Vec2(140, 120));

    // Degrees become turns, wrapped into the range from 0 up to 2: -90 is -0.25 and wraps to 1.75,
    // 720 is 2 and wraps to 0, 450 stays at 1.25.
    EXPECT_FLOAT_EQ(MotionTileEffect::offsetPhase(-90), 1.75f);
    EXPECT_FLOAT_EQ(MotionTileEffect::offsetPhase(720), 0.0f);
    EXPECT_FLOAT_EQ(MotionTileEffect::offsetPhase(450), 1.25f);

    // Switches are integers; 1.0 and true read as off. Short rows are skipped.
    auto switches = effect<MotionTileEffect>(R"({"data": [0, 0, 100, 100, 100, 100, 1.0, 0, true]})");
    LayerSizeExtendData s = fresh(10, 10);
    switches->willExtendLayerSize(s, 0);
    EXPECT_FALSE(switches->current().mIsMirror);
    EXPECT_FALSE(switches->current().mDirection);
    EXPECT_TRUE(effect<MotionTileEffect>(R"({"data": [0, 0, 100, 100, 100, 100, 1, 0]})")->rows().empty());
}

TEST_F(EnlargingWarpsTest, ReflectGeometryUnderTheFloor) {
    // Floor (0, 100) under a 100 x 100 layer, angle 0, distance 100, no blur.
    auto e = effect<Reflect>(R"({"data": [0, 100, 0, 100, 0.5, 0, 1, 0, 0, 1, 100, 1, 0, 0, 0.5, 1]})");
    EXPECT_FALSE(e->hasAnimation());
    EXPECT_EQ(e->values().tint, Color(1, 0, 0, 1));
    LayerSizeExtendData d = fresh(100, 100);
    ASSERT_TRUE(e->willExtendLayerSize(d, 0));
    // The reflection adds 100 below the floor at y = 100, and nothing grows upwards or to the
    // left, so the offset stays 0.
    EXPECT_EQ(d.size, Vec2i(100, 200));
    EXPECT_EQ(d.offset, Vec2(0, 0));
    EXPECT_FLOAT_EQ(e->maxDistance(), 100.0f);

    // With blur the rectangle grows by 2 x amount x distance / 100 on each side.
    auto blurred = effect<Reflect>(R"({"data": [0, 100, 0, 100, 0.5, 0, 1, 1, 1, 1, 100, 1, 10, 0, 0.5, 1]})");
    LayerSizeExtendData b = fresh(100, 100);
    ASSERT_TRUE(blurred->willExtendLayerSize(b, 0));
    // 2 x 10 x 100 / 100 = 20 on each side turns 100 x 200 into 140 x 240.
    EXPECT_EQ(b.offset, Vec2(20, 20));
    EXPECT_EQ(b.size, Vec2i(140, 240));

    // Inline arrays that are short or hold a fraction where an integer belongs are ignored.
    for (const char* json : {R"({"data": [0, 100, 0, 100, 0.5, 0, 1, 0, 0, 1, 100, 1.5, 0, 0, 0.5, 1]})",
                             R"({"data": [0, 100, 0, 100]})"}) {
        // A bad array is refused as a whole: the floor position, which is well-formed in both, is
        // not taken either and stays at its default.
        auto ignored = effect<Reflect>(json);
        EXPECT_EQ(ignored->values().floorPosition, Vec2(0, 0)) << json;
        EXPECT_EQ(ignored->values().tint, Color(1, 1, 1, 1)) << json;
    }
}

TEST_F(EnlargingWarpsTest, ReflectTracksAndGeometryCache) {
    qvtest::TemplateFolder folder("reflect_tracks");
    // Each key carries its own rows and a start index. For blur_offset with index 2 the row is
    // frame - 2, held between 0 and 2: frames 0 and 2 give 10, frame 3 gives 20, frames 4 and 100
    // give 30.
    ASSERT_TRUE(folder.writeFile("datas/reflect.json", R"({
        "floor_pos": {"index": -1, "value": [[0, 100], [0, 50]]},
        "color": {"index": 0, "value": [[0.5, 0.25], "x"]},
        "blur_offset": {"index": 2, "value": [10, 20, 30]},
        "blur_type": {"index": 0, "value": [2.5, 2]},
        "angle": 5})"));
    Config config("{}", folder.path());
    auto e = effect<Reflect>(R"({"data": "reflect.json"})", &config);
    EXPECT_TRUE(e->hasAnimation());
    const struct {
        long long frame;
        float blurOffset;
    } frames[] = {{0, 10}, {2, 10}, {3, 20}, {4, 30}, {100, 30}};
    for (const auto& f : frames) {
        LayerSizeExtendData d = fresh(100, 100);
        e->willExtendLayerSize(d, f.frame);
        EXPECT_EQ(e->values().floorPosition, Vec2(0, 100)) << "a negative index keeps row 0";
        EXPECT_EQ(e->values().tint, Color(0.5f, 0.25f, 1, 1)) << "missing colour components stay 1";
        EXPECT_EQ(e->values().blurOffset, f.blurOffset) << f.frame;
        EXPECT_EQ(e->values().blurType, 2) << "the fractional row is skipped";
        EXPECT_EQ(e->values().blurFalloff, 0.5f) << "a file without the key uses its default row";
        EXPECT_EQ(e->values().angle, 0.0f) << "a key that is not a table is ignored";
    }

    // The geometry is rebuilt when a value or the incoming layout changes, not otherwise.
    auto cached = effect<Reflect>(R"({"data": [0, 100, 0, 100, 0.5, 0, 1, 1, 1, 1, 100, 1, 0, 0, 0.5, 1]})");
    LayerSizeExtendData d = fresh(100, 100);
    cached->willExtendLayerSize(d, 0);
    EXPECT_EQ(cached->geometryBuilds(), 1);
    LayerSizeExtendData again = fresh(100, 100);
    cached->willExtendLayerSize(again, 1);
    EXPECT_EQ(cached->geometryBuilds(), 1);
    LayerSizeExtendData grown = fresh(100, 100);
    grown.size = grown.lastSize = Vec2i(120, 100);
    grown.offset = Vec2(10, 0);
    // willExtendLayerSize changes the layout it is given, so the incoming one is saved here.
    // Passing the changed layout to the last call would present a different incoming layout, and a
    // rebuild could then not be told from one caused by the setter.
    const LayerSizeExtendData same = grown;
    cached->willExtendLayerSize(grown, 1);
    EXPECT_EQ(cached->geometryBuilds(), 2);
    cached->setSkew(30);
    LayerSizeExtendData sameAgain = same;
    cached->willExtendLayerSize(sameAgain, 2);
    EXPECT_EQ(cached->geometryBuilds(), 2) << "a setter alone does not rebuild";
}

TEST_F(EnlargingWarpsTest, RegisteredNamesAndClones) {
    const struct {
        const char* name;
        const char* matchName;
    } names[] = {{"ADBE BEZMESH", "VE_Bezier_Warp"},
                 {"VE_Bezier_Warp", "VE_Bezier_Warp"},
                 {"ADBE Tile", "ADBE Tile"},
                 {"VIDEOCOPILOT VCReflect", "VIDEOCOPILOT VCReflect"}};
    for (const auto& n : names) {
        // Both Bezier names give an effect that answers VE_Bezier_Warp, and cloning goes by that
        // answer, so a clone of the effect made as ADBE BEZMESH uses the other entry. The test
        // owns both effects.
        std::unique_ptr<RenderEffect> made(RenderEffectManager::createEffect(n.name, mLayer));
        ASSERT_NE(made, nullptr) << n.name;
        EXPECT_EQ(made->matchName(), n.matchName);
        std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(made.get(), mLayer));
        ASSERT_NE(clone, nullptr) << n.name;
        EXPECT_EQ(clone->matchName(), n.matchName);
    }
}

}  // namespace
