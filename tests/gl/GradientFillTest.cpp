// The gradient fill built on a layer by code: solid fill, linear, radial and
// sweep ramps, the six blend functions, stop records and counts, the focal
// point, pictures of either orientation and fill types outside the table.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "EffectTestHarness.h"
#include "IndexedParams.h"
#include "JsonText.h"
#include "effects/VEFill.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::indexedParam;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kGrey;
using qvtest::kRed;

// Stop k of colour `rgba` at `position` percent, fully opaque.
std::string stop(int k, const std::string& rgba, const std::string& position) {
    // Each stop takes five indices, of which three are set here: stop 0 uses 13, 14 and 15, stop 1
    // uses 18, 19 and 20. Colours go with type 6 and, elsewhere in these tests, points with type
    // 3.
    return indexedParam(13 + 5 * k, rgba, 6) + "," + indexedParam(14 + 5 * k, "100") + "," +
           indexedParam(15 + 5 * k, position);
}

// Black at 0 % to white at 100 %.
std::string blackToWhite() {
    // Index 11 holds the number of the last stop, not how many there are, so 1 stands for the two
    // stops 0 and 1.
    return indexedParam(11, "1") + "," + stop(0, "[0,0,0,1]", "0") + "," + stop(1, "[1,1,1,1]", "100");
}

// fill builds the effect and leaves drawing to the test, which suits checks of prepared values.
// draw goes on to render frame 0 and returns the pixels.
class GradientFillTest : public qvtest::EffectTestHarness {
protected:
    // The effect is created directly and loaded from JSON, as it cannot be had by name. Each call
    // makes a new layer first, so no fill from an earlier call takes part.
    VEFill* fill(const std::string& params, int w = 100, int h = 100, int scale = 100) {
        makeLayer(w, h, scale);
        auto* effect = new VEFill(layer());
        rapidjson::Document d = qvtest::parseJson(R"({"name":"gradient","data":[)" + params + "]}");
        effect->loadFromJson(d, nullptr);
        layer()->addEffect(effect);
        return effect;
    }
    Picture draw(const std::string& params, const Picture& input, bool flagged = false, int scale = 100) {
        // The layer takes the picture's size before scaling, so positions in the parameters stay
        // in layer pixels even when the output is smaller.
        fill(params, input.width, input.height, scale);
        const Picture out = drawLayer(upload(input, flagged), 0);
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
};

TEST_F(GradientFillTest, NoMatchNameCreatesIt) {
    // The name is looked up in the table from which effects are created, so a project cannot ask
    // for this one by it.
    EXPECT_EQ(RenderEffectManager::constructors().count("VEFill"), 0u);
    VEFill* f = fill(indexedParam(1, "1"));
    EXPECT_EQ(f->matchName(), "gradient");
}

TEST_F(GradientFillTest, SolidFillPaintsOpaquePixels) {
    Picture in = Picture::solid(20, 20, kGrey);
    // One clear pixel in an opaque picture shows whether the fill respects the layer's alpha or
    // paints over the hole.
    in.set(3, 3, Rgba{0, 0, 0, 0});
    const Picture out =
        draw(indexedParam(1, "1") + "," + indexedParam(2, "[1,0,0,1]", 6) + "," + indexedParam(10, "1"), in);
    EXPECT_EQ(out.at(10, 10), kRed);
    EXPECT_EQ(out.at(3, 3)[3], 0) << "the layer keeps its alpha";
}

TEST_F(GradientFillTest, BlendFunctions) {
    // Picture 64 (0.25) under a fill of (0.25, 0.5, 1).
    const struct {
        int mode;
        Rgba want;
    } cases[] = {
        {1, {64, 128, 255, 255}},   // normal
        {2, {16, 32, 64, 255}},     // multiply
        {3, {128, 191, 255, 255}},  // add
        {4, {112, 159, 255, 255}},  // screen
        {5, {32, 64, 128, 255}},    // overlay, picture below 0.5
        {6, {64, 128, 255, 255}},   // replace
    };
    // With the picture at 0.25, the middle channel (fill 0.5) gives 0.125 = 32 for multiply, 0.75
    // = 191 for add, 1 - 0.75 * 0.5 = 0.625 = 159 for screen and 2 * 0.25 * 0.5 = 0.25 = 64 for
    // overlay. Add stops at 1 in the last channel.
    for (const auto& c : cases) {
        const Picture out = draw(indexedParam(1, "1") + "," + indexedParam(2, "[0.25,0.5,1,1]", 6) + "," +
                                     indexedParam(10, std::to_string(c.mode)),
                                 Picture::solid(8, 8, Rgba{64, 64, 64, 255}));
        EXPECT_TRUE(near(out.at(4, 4), c.want, 2)) << "mode " << c.mode;
    }
    // Over a half-transparent blue picture a red fill keeps the picture's
    // alpha: replace takes the fill as it is, the others blend it over the
    // picture's colour, which shows only through the blend function.
    const struct {
        int mode;
        Rgba want;
    } halfCases[] = {
        {1, {255, 0, 0, 128}},    // normal
        {2, {0, 0, 0, 128}},      // multiply
        {3, {255, 0, 255, 128}},  // add
        {4, {255, 0, 255, 128}},  // screen
        {6, {255, 0, 0, 128}},    // replace
    };
    // Red times blue is black, while add and screen both give magenta. Alpha stays at the
    // picture's 128 in each case, though the fill itself is opaque.
    for (const auto& c : halfCases) {
        const Picture out = draw(indexedParam(1, "1") + "," + indexedParam(2, "[1,0,0,1]", 6) + "," +
                                     indexedParam(10, std::to_string(c.mode)),
                                 Picture::solid(8, 8, Rgba{0, 0, 255, 128}));
        EXPECT_TRUE(near(out.at(4, 4), c.want, 2)) << "mode " << c.mode;
    }
}

// At a soft edge a normal fill at full opacity is the fill colour over the
// picture's coverage, whatever the picture's own colour; at half opacity it
// is half way between the two colours.
TEST_F(GradientFillTest, NormalFillAtASoftEdgeCoversThePictureColour) {
    // The alphas run from 16 to 240 in steps of 32, so every column is partly covered.
    const Picture edge = Picture::of(8, 8, [](int x, int) {
        return Rgba{255, 255, 255, static_cast<uint8_t>(x * 32 + 16)};
    });
    const struct {
        const char* opacity;
        Rgba colour;
    } cases[] = {{"100", {0, 85, 170, 0}}, {"50", {128, 170, 213, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        // Index 11 at 0 leaves a single stop, so the ramp has the same colour everywhere and only
        // the picture's alpha varies from column to column.
        const Picture out = draw(indexedParam(1, "2") + "," + indexedParam(11, "0") + "," +
                                     indexedParam(13, "[0,0.3333333,0.6666667,1]", 6) + "," +
                                     indexedParam(14, c.opacity) + "," + indexedParam(15, "0") + "," +
                                     indexedParam(3, "[0,0]", 3) + "," + indexedParam(4, "[8,0]", 3) + "," +
                                     indexedParam(10, "1"),
                                 edge);
        for (int x = 0; x < 8; ++x) {
            // The last number in the table's colours is only a placeholder; the column's own alpha
            // replaces it. At half opacity green is (255 + 85) / 2 = 170.
            Rgba want = c.colour;
            want[3] = static_cast<uint8_t>(x * 32 + 16);
            EXPECT_TRUE(near(out.at(x, 4), want, 2)) << "column " << x;
        }
    }
}

TEST_F(GradientFillTest, LinearRamp) {
    const Picture full = draw(indexedParam(1, "2") + "," + indexedParam(3, "[0,50]", 3) + "," +
                                  indexedParam(4, "[100,50]", 3) + "," + indexedParam(10, "1") + "," + blackToWhite(),
                              Picture::solid(100, 100, kGrey));
    // The ramp runs over all 100 columns, so the middle of pixel 50 lies at 0.505, about 129,
    // within the margin of 128.
    EXPECT_TRUE(near(full.at(50, 50), Rgba{128, 128, 128, 255}, 2));
    EXPECT_LT(full.at(20, 50)[0], full.at(30, 50)[0]) << "brighter toward the end";
    const Picture inner = draw(indexedParam(1, "2") + "," + indexedParam(3, "[25,50]", 3) + "," +
                                   indexedParam(4, "[75,50]", 3) + "," + indexedParam(10, "1") + "," + blackToWhite(),
                               Picture::solid(100, 100, kGrey));
    // The ramp runs from column 25 to 75, and beyond its ends the nearest stop's colour goes on.
    // The points lie off row 50 because only the distance along the ramp's direction counts.
    EXPECT_EQ(inner.at(10, 30), (Rgba{0, 0, 0, 255})) << "before the start";
    EXPECT_EQ(inner.at(90, 70), (Rgba{255, 255, 255, 255})) << "beyond the end";
}

TEST_F(GradientFillTest, RadialAndSweep) {
    const std::string radialParams = indexedParam(1, "3") + "," + indexedParam(5, "40") + "," +
                                     indexedParam(6, "[50,50]", 3) + "," + indexedParam(10, "1") + "," + blackToWhite();
    const Picture radial = draw(radialParams, Picture::solid(100, 100, kGrey));
    EXPECT_LT(radial.at(50, 50)[0], 10) << "dark at the centre";
    // With a radius of 40, a point 20 below the centre is half way from black to white; column 95
    // is 45 away and keeps the last stop's colour.
    EXPECT_TRUE(near(radial.at(50, 70), Rgba{128, 128, 128, 255}, 8)) << "half way out";
    EXPECT_EQ(radial.at(95, 50)[0], 255) << "outside the circle";
    // At half output scale the circle shrinks with the layer, no more.
    const Picture half = draw(radialParams, Picture::solid(100, 100, kGrey), false, 50);
    ASSERT_EQ(half.width, 50);
    EXPECT_LT(half.at(25, 25)[0], 10);
    // At half scale the radius is 20 output pixels, so 10 below the centre is half way again.
    // Scaling the radius twice would make this point white, and not scaling it would leave it too
    // dark.
    EXPECT_TRUE(near(half.at(25, 35), Rgba{128, 128, 128, 255}, 10)) << "half way out";
    EXPECT_EQ(half.at(47, 25)[0], 255);
    const Picture sweep = draw(
        indexedParam(1, "4") + "," + indexedParam(9, "[50,50]", 3) + "," + indexedParam(10, "1") + "," + blackToWhite(),
        Picture::solid(100, 100, kGrey));
    // Row 49 lies just above the centre line, where the turn has hardly begun. The jump from white
    // back to black is at this line, so the row matters.
    EXPECT_LT(sweep.at(90, 49)[0], 10) << "a turn starts to the right";
    EXPECT_TRUE(near(sweep.at(10, 50), Rgba{128, 128, 128, 255}, 8)) << "half a turn to the left";
}

TEST_F(GradientFillTest, OrientationOfThePicture) {
    Picture in = Picture::solid(10, 10, kGrey);
    // A single red row at the top makes the picture differ from its mirror image. Multiplying by
    // white changes no colour, so any difference in the result comes from the orientation.
    in.setRow(0, kRed);
    const std::string whiteMultiply =
        indexedParam(1, "1") + "," + indexedParam(2, "[1,1,1,1]", 6) + "," + indexedParam(10, "2");
    EXPECT_EQ(draw(whiteMultiply, in, true).rgba, in.rgba);
    EXPECT_EQ(draw(whiteMultiply, in, false).rgba, in.rgba);
}

TEST_F(GradientFillTest, StopRecords) {
    // Both stops sit at 40 %, so they compete for the same record.
    VEFill* same = fill(indexedParam(1, "2") + "," + indexedParam(11, "1") + "," + stop(0, "[1,0,0,1]", "40") + "," +
                        stop(1, "[0,1,0,1]", "40"));
    same->prepareForFrame(0);
    ASSERT_EQ(same->colorRecords().size(), 1u);
    EXPECT_EQ(same->colorRecords().begin()->first, 0.4f);
    // A record maps a position to an index into colors(), so the colour has to be looked up
    // through it.
    EXPECT_EQ(same->colors()[same->colorRecords().begin()->second], Color(0, 1, 0, 1)) << "the later stop wins";

    // A count of n gives n + 1 records, as 2 gives 3. Large counts end at 11 records, and 0 or a
    // negative count still leaves one.
    const struct {
        const char* count;
        size_t records;
    } counts[] = {{"200", 11}, {"2", 3}, {"0", 1}, {"-4", 1}};
    for (const auto& c : counts) {
        VEFill* f = fill(indexedParam(1, "2") + "," + indexedParam(11, c.count));
        f->prepareForFrame(0);
        EXPECT_EQ(f->colorRecords().size(), c.records) << c.count;
    }
    // Stops without opacity or position: opaque, evenly spread.
    VEFill* spread = fill(indexedParam(1, "2") + "," + indexedParam(11, "2") + "," + indexedParam(23, "[0,0,1,1]", 6) +
                          "," + indexedParam(24, "50"));
    // Index 23 is 13 + 5 * 2, the colour of stop 2, and 24 its opacity. With the count at 2 and no
    // positions given, stop k falls at k / 2.
    spread->prepareForFrame(0);
    ASSERT_EQ(spread->colorRecords().size(), 3u);
    // The records are sorted by position, so stepping through them visits the stops from the start
    // of the ramp to its end.
    auto it = spread->colorRecords().begin();
    EXPECT_EQ(it->first, 0.0f);
    EXPECT_EQ((++it)->first, 0.5f);
    EXPECT_EQ((++it)->first, 1.0f);
    // The iterator now stands on the last stop, whose opacity of 50 % has become an alpha of 0.5.
    EXPECT_EQ(spread->colors()[it->second], Color(0, 0, 1, 0.5f));
}

TEST_F(GradientFillTest, FocalPoint) {
    const struct {
        // The distance is a percentage of the radius 40, so 50 moves the focal point 20 pixels
        // from the centre at (100, 50).
        const char *distance, *angle;
        // The expected focal point, in layer pixels: 100 % would reach 140 but is held at 139, and
        // at 90 degrees the 20 pixels go up, to y = 30. At distance 0 the angle has no effect.
        float x, y;
    } cases[] = {
        {"100", "0", 139, 50},  // on the circle: one pixel inside
        {"50", "0", 120, 50},
        {"50", "90", 100, 30},  // rotated by minus the angle
        {"0", "45", 100, 50},
    };
    for (const auto& c : cases) {
        VEFill* f = fill(indexedParam(1, "3") + "," + indexedParam(5, "40") + "," + indexedParam(6, "[100,50]", 3) +
                             "," + indexedParam(7, c.angle) + "," + indexedParam(8, c.distance),
                         200, 100);
        // The points are worked out while the frame is prepared, so this call has to come before
        // they are read; nothing needs to be drawn.
        f->prepareForFrame(0);
        EXPECT_NEAR(f->endPoint().x, c.x, 1e-3) << c.distance << " " << c.angle;
        EXPECT_NEAR(f->endPoint().y, c.y, 1e-3) << c.distance << " " << c.angle;
        EXPECT_EQ(f->startPoint(), Vec2(100, 50));
    }
    VEFill* noRadius = fill(indexedParam(1, "3") + "," + indexedParam(6, "[0,0]", 3), 60, 80);
    noRadius->prepareForFrame(0);
    // The 60x80 layer has a diagonal of 100, so a fill without a radius gets 50.
    EXPECT_EQ(noRadius->radius(), 50.0f) << "half the diagonal";
}

TEST_F(GradientFillTest, OutsideTheTablesLeavesThePicture) {
    Picture in = Picture::solid(10, 10, kGrey);
    in.set(2, 2, kRed);
    // The last two cases go one past the tables: fill type 5 with a valid blend mode, and blend
    // mode 7 with a valid fill type.
    const char* const cases[] = {
        "",                                                    // no fill type
        R"({"param_index":1,"type":5,"frames":1,"value":1})",  // no blend mode
        R"({"param_index":1,"type":5,"frames":1,"value":5},{"param_index":10,"type":5,"frames":1,"value":1})",
        R"({"param_index":1,"type":5,"frames":1,"value":1},{"param_index":10,"type":5,"frames":1,"value":7})",
    };
    // The pixels must match exactly, red one included, so even a fill that only rounds the colours
    // differently would fail.
    for (const char* params : cases) EXPECT_EQ(draw(params, in).rgba, in.rgba) << params;
}

}  // namespace
