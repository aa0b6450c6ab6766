// Venetian blinds on llvmpipe: stripes counted from the middle line, the
// completion, directions modulo 360, the output scale, the unused feather,
// a width of 0, the corner tables and per-frame tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/SuperMosaic.h"
#include "effects/VenetianBlindsEffect.h"
#include "gl/GLShader.h"
#include "project/Config.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// Each test drives the effect from a JSON snippet through the harness and then checks sampled
// pixels, uniforms read back from GL, or the values the effect reports for a frame.
class VenetianBlindsTest : public EffectTestHarness {
protected:
    // A 200 x 100 opaque white layer through blinds loaded from `data`.
    Picture blinds(const std::string& data, int ratio = 100) {
        // The layer is rebuilt on every call, so a test can call this several times and compare
        // the returned pictures without one effect stacking on another.
        makeLayer(200, 100, ratio);
        // `data` is pasted in as raw JSON, so callers pass an array literal in the order
        // completion percent, direction, width, feather.
        VenetianBlindsEffect* e = add<VenetianBlindsEffect>("{\"data\": " + data + "}");
        mLayer->draw(upload(Picture::solid(200, 100, kWhite)), 0);
        return output(e);
    }
};

TEST_F(VenetianBlindsTest, StripesFromTheMiddleLine) {
    // Width 20 at 50 percent clears 10 pixels and keeps 10, counted from x = 100: 100-109 is
    // cleared and 110-119 kept, while to the left 90-99 is kept and 80-89 cleared. The samples sit
    // mid-band, away from the edges.
    const Picture half = blinds("[50, 0, 20, 0]");
    ASSERT_EQ(half.width, 200);
    for (int x : {85, 105, 125, 65}) EXPECT_EQ(half.at(x, 50)[3], 0) << x;
    for (int x : {95, 115, 75, 135}) EXPECT_EQ(half.at(x, 50), kWhite) << x;

    const Picture none = blinds("[0, 0, 20, 0]");
    const Picture all = blinds("[100, 0, 20, 0]");
    // A step of 7 shares no factor with the period of 20, so the samples fall on every phase of a
    // stripe and a leftover band would show.
    for (int x = 0; x < 200; x += 7) {
        EXPECT_EQ(none.at(x, 30), kWhite) << x;
        EXPECT_EQ(all.at(x, 30)[3], 0) << x;
    }
}

TEST_F(VenetianBlindsTest, DirectionsModulo360FeatherAndWidthZero) {
    EXPECT_EQ(blinds("[50, 360, 20, 0]").rgba, blinds("[50, 0, 20, 0]").rgba);
    EXPECT_EQ(blinds("[50, -90, 20, 0]").rgba, blinds("[50, 270, 20, 0]").rgba);
    EXPECT_NE(blinds("[50, 90, 20, 0]").rgba, blinds("[50, 0, 20, 0]").rgba);
    EXPECT_EQ(blinds("[50, 30, 20, 25]").rgba, blinds("[50, 30, 20, 0]").rgba) << "the feather changes nothing";
    // Completion is still 50 here, so only the zero width can account for the layer staying fully
    // opaque.
    const Picture zero = blinds("[50, 0, 0, 0]");
    for (int x = 0; x < 200; x += 9) EXPECT_EQ(zero.at(x, 50), kWhite) << x;
}

TEST_F(VenetianBlindsTest, WidthFollowsTheOutputScale) {
    // 15 layer pixels at ratio 50: stripes of 7.5 target pixels from x = 50.
    const Picture out = blinds("[50, 0, 15, 0]", 50);
    ASSERT_EQ(out.width, 100);
    // Half of each 7.5 pixel stripe is cleared: 50 to 53.75 is clear and 53.75 to 57.5 opaque,
    // then 57.5 to 61.25 clear and 61.25 to 65 opaque.
    EXPECT_EQ(out.at(51, 25)[3], 0);
    EXPECT_EQ(out.at(55, 25)[3], 255);
    EXPECT_EQ(out.at(58, 25)[3], 0);
    EXPECT_EQ(out.at(63, 25)[3], 255);
}

// The blinds' corner table beside the mosaic's linear-front table.
TEST_F(VenetianBlindsTest, CornerTables) {
    // Both uniforms feed the fragment colour, which keeps them active after linking; an unused one
    // could be dropped and have no location to read back.
    GLShader shader("attribute vec2 position; uniform vec2 startPoint; uniform vec4 corner; varying vec4 v;"
                    "void main() { v = corner + startPoint.xyxy; gl_Position = vec4(position, 0.0, 1.0); }",
                    "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }");
    // The program must be current before the uniforms are set, because glUniform calls act on the
    // program in use.
    shader.useProgram();
    ASSERT_NE(shader.program(), 0u);
    const float nan = std::nanf("");
    struct Corners {
        float start[2];
        float corner[4];
    };
    // For the same angle the two tables mirror each other: the start's y is flipped within the
    // height of 100 and the corner's two x values are swapped. Rows -90 and 360 repeat 270 and 0.
    const struct {
        float angle;
        Corners blinds, line;
    } cases[] = {
        {0, {{0, 100}, {200, 0, 0, 100}}, {{0, 0}, {0, 0, 200, 100}}},
        {90, {{200, 100}, {0, 0, 200, 100}}, {{200, 0}, {200, 0, 0, 100}}},
        {180, {{200, 0}, {200, 0, 0, 100}}, {{200, 100}, {0, 0, 200, 100}}},
        {270, {{0, 0}, {0, 0, 200, 100}}, {{0, 100}, {200, 0, 0, 100}}},
        {-90, {{0, 0}, {0, 0, 200, 100}}, {{0, 100}, {200, 0, 0, 100}}},
        {360, {{0, 100}, {200, 0, 0, 100}}, {{0, 0}, {0, 0, 200, 100}}},
        {nan, {{-1, -1}, {-1, -1, -1, -1}}, {{-1, -1}, {-1, -1, -1, -1}}},
    };
    using Setter = void (*)(GLShader*, float, const Vec2i&, const std::string&, const std::string&);
    for (const auto& c : cases) {
        for (int table = 0; table < 2; ++table) {
            SCOPED_TRACE(::testing::Message() << c.angle << (table ? " line transition" : " blinds"));
            const Setter set = table ? CalculateLineTransitionCorner : CalculateCorner;
            const Corners& want = table ? c.line : c.blinds;
            // The -1 values occur in no real table row, so they reveal whether the setter wrote
            // anything. For NaN they must survive, meaning that no direction matched.
            shader.setUniform2f("startPoint", -1, -1);
            shader.setUniform4f("corner", -1, -1, -1, -1);
            set(&shader, c.angle, Vec2i(200, 100), "startPoint", "corner");
            float start[2], corner[4];
            gl()->glGetUniformfv(shader.program(), shader.getUniformLocation("startPoint"), start);
            gl()->glGetUniformfv(shader.program(), shader.getUniformLocation("corner"), corner);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(start[i], want.start[i]) << i;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(corner[i], want.corner[i]) << i;
        }
    }
}

TEST_F(VenetianBlindsTest, DataFileTablesInSinglePrecision) {
    TemplateFolder folder("blinds");
    ASSERT_TRUE(folder.writeFile("datas/blinds.json", R"({
        "completion": {"index": 2, "value": [10, 20, 30]},
        "width": {"index": 0, "value": [12]},
        "direction": 7})"));
    ASSERT_TRUE(folder.writeFile("datas/empty.json", "{}"));
    // The bare name "blinds.json" is resolved through this config to the datas directory of the
    // temporary folder.
    Config config("{}", folder.path());
    makeLayer(10, 10);
    VenetianBlindsEffect e(mLayer);
    rapidjson::Document d;
    d.Parse(R"({"data": "blinds.json"})");
    e.loadFromJson(d, &config);
    EXPECT_TRUE(e.hasAnimation());
    EXPECT_FLOAT_EQ(e.completion(), 0.1f) << "the first row is current once loaded";
    EXPECT_EQ(e.width(), 12.0f);
    // Completion has index 2, so its first value holds through frame 2, then frame 3 gives 20
    // percent and frame 4 gives 30, which stays for later frames such as 50. Width has a single
    // value and never changes.
    const struct {
        long long frame;
        float completion;
    } frames[] = {{0, 0.1f}, {2, 0.1f}, {3, 0.2f}, {4, 0.3f}, {50, 0.3f}};
    for (const auto& f : frames) {
        e.prepareForFrame(f.frame);
        EXPECT_FLOAT_EQ(e.completion(), f.completion) << f.frame;
        EXPECT_EQ(e.width(), 12.0f);
        // The file gives direction as the plain number 7 instead of an index and value table, and
        // it reads as 0.
        EXPECT_EQ(e.direction(), 0.0f);
    }
    VenetianBlindsEffect empty(mLayer);
    d.Parse(R"({"data": "empty.json"})");
    empty.loadFromJson(d, &config);
    // A data file without any tables still counts as animated, with width falling back to 0.
    EXPECT_TRUE(empty.hasAnimation());
    EXPECT_EQ(empty.width(), 0.0f);
}

}  // namespace
