// Channel shift: values from inline data and data files, and the channels
// drawn apart on llvmpipe (wrap at the edges, lightness, order, output scale,
// scale 0).
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/ChannelShift.h"
#include "project/Config.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// Draws a half black, half white picture through a channel shift and probes single pixels to tell
// where red, green and blue were each sampled from. The helper makes the layer first, then adds
// the effect from a JSON object wrapped round the data text, draws an uploaded picture into the
// layer and reads back the effect's output. The data file test draws nothing: it loads effects
// through a project config and reads their parameters after preparing chosen frames.
class ChannelShiftTest : public EffectTestHarness {
protected:
    // 100 x 100, black for x < 50 and white from 50, through a shift loaded from `data`.
    Picture shifted(const std::string& data, int ratio = 100, bool flagged = false) {
        makeLayer(100, 100, ratio);
        ChannelShift* shift = add<ChannelShift>("{\"data\": " + data + "}");
        mLayer->draw(upload(Picture::of(100, 100, [](int x, int) { return x < 50 ? kBlack : kWhite; }), flagged), 0);
        return output(shift);
    }
    static Rgba rgb(int r, int g, int b) { return Rgba{uint8_t(r), uint8_t(g), uint8_t(b), 255}; }
};

TEST_F(ChannelShiftTest, DefaultsKeepThePicture) {
    makeLayer(100, 100);
    ChannelShift* shift = add<ChannelShift>("{}");
    // One effect object draws both uploads, so the second pass also depends on the first leaving
    // nothing behind that alters the picture.
    for (bool flagged : {false, true}) {
        mLayer->draw(upload(Picture::quadrants(100, 100), flagged), 0);
        const Picture out = output(shift);
        // Probes at 5, 15 ... 95 stay 5 pixels clear of the lines where the quadrants meet.
        for (int y = 5; y < 100; y += 10)
            for (int x = 5; x < 100; x += 10)
                ASSERT_TRUE(colourNear(out.at(x, y), quadrant((x + 0.5) / 100, (y + 0.5) / 100))) << x << ", " << y;
    }
}

TEST_F(ChannelShiftTest, ChannelsMoveApartAndWrap) {
    const Picture out = shifted("[1, 0, 10, 100, 100, 100, 0, 0, 0]");
    // Red reads 10 pixels to the left, green in place and blue 10 to the right. At x = 55 red
    // reads 45 (black) while the others read white, giving cyan; at 95 blue wraps to 5 (black),
    // giving yellow; at 5 red wraps to 95 (white), giving red.
    const struct {
        int x;
        Rgba want;
    } columns[] = {{35, rgb(0, 0, 0)},       {45, rgb(0, 0, 255)},   {55, rgb(0, 255, 255)},
                   {65, rgb(255, 255, 255)}, {95, rgb(255, 255, 0)}, {5, rgb(255, 0, 0)}};
    for (const auto& c : columns) EXPECT_TRUE(colourNear(out.at(c.x, 50), c.want)) << c.x;

    // Any order outside 1-6 moves all channels by +distance: blue's offset for all.
    const Picture together = shifted("[7, 0, 10, 100, 100, 100, 0, 0, 0]");
    EXPECT_TRUE(colourNear(together.at(45, 50), rgb(255, 255, 255)));
    EXPECT_TRUE(colourNear(together.at(35, 50), rgb(0, 0, 0)));

    // At output scale 50 the 10-pixel distance is 5 target pixels of a 50-wide target.
    const Picture half = shifted("[1, 0, 10, 100, 100, 100, 0, 0, 0]", 50);
    ASSERT_EQ(half.width, 50);
    // The edge lies at 25 here: blue at 22 reads 27, already white, and red at 27 reads 22, still
    // black.
    EXPECT_TRUE(colourNear(half.at(22, 25), rgb(0, 0, 255)));
    EXPECT_TRUE(colourNear(half.at(27, 25), rgb(0, 255, 255)));
}

TEST_F(ChannelShiftTest, LightnessAndScaleZero) {
    // The last three values act per channel: 100 fills red even on black, -100 empties green even
    // on white, and 0 leaves blue alone.
    const Picture light = shifted("[1, 0, 0, 100, 100, 100, 100, -100, 0]");
    EXPECT_TRUE(colourNear(light.at(20, 50), rgb(255, 0, 0)));
    EXPECT_TRUE(colourNear(light.at(80, 50), rgb(255, 0, 255)));

    // Scale 0 samples one point, the centre (a white texel), everywhere.
    const Picture point = shifted("[1, 0, 0, 0, 0, 0, 0, 0, 0]");
    EXPECT_TRUE(colourNear(point.at(5, 50), rgb(255, 255, 255)));
    EXPECT_TRUE(colourNear(point.at(95, 90), rgb(255, 255, 255)));
}

TEST_F(ChannelShiftTest, DataFileTables) {
    TemplateFolder folder("channel_shift");
    ASSERT_TRUE(folder.writeFile("datas/shift.json", R"({
        "order": 3,
        "angle": {"index": -1, "value": [45, 90]},
        "distance": {"index": 2, "value": [5, 6, 7]},
        "scale": {"index": 0, "value": [[50], "x", [10, 20, 30]]},
        "lightness": 4})"));
    ASSERT_TRUE(folder.writeFile("datas/empty.json", "{}"));
    Config config("{}", folder.path());
    makeLayer(10, 10);
    ChannelShift shift(mLayer);
    rapidjson::Document d;
    d.Parse(R"({"data": "shift.json"})");
    shift.loadFromJson(d, &config);
    EXPECT_TRUE(shift.hasAnimation());
    EXPECT_EQ(shift.order(), 3);
    // Distance moves on a row every two frames: 3 / 2 = 1 gives 6, 4 / 2 = 2 gives 7, and frame 99
    // stays on the last row. Scale is in percent, and the short row [50] leaves its other two
    // components 0.
    const struct {
        long long frame;
        float distance;
        Vec3 scale;
    } frames[] = {{0, 5, Vec3(0.5f, 0, 0)}, {3, 6, Vec3(0.1f, 0.2f, 0.3f)}, {4, 7, Vec3(0.1f, 0.2f, 0.3f)},
                  {99, 7, Vec3(0.1f, 0.2f, 0.3f)}};
    for (const auto& f : frames) {
        shift.prepareForFrame(f.frame);
        EXPECT_EQ(shift.angle(), 45.0f) << "a negative index keeps the first row";
        EXPECT_EQ(shift.distance(), f.distance) << f.frame;
        EXPECT_EQ(shift.scale(), f.scale) << f.frame;
        // A bare number is taken for the order but not for lightness, which stays at zero.
        EXPECT_EQ(shift.lightness(), Vec3(0, 0, 0));
    }

    ChannelShift empty(mLayer);
    d.Parse(R"({"data": "empty.json"})");
    empty.loadFromJson(d, &config);
    // Naming a data file is enough to count as animated, even when its object is empty and the
    // order falls back to 1.
    EXPECT_TRUE(empty.hasAnimation());
    EXPECT_EQ(empty.order(), 1);

    // Inline data that is short or has a fractional order is ignored whole.
    for (const char* json : {R"({"data": [1, 0, 10]})", R"({"data": [1.5, 0, 10, 100, 100, 100, 0, 0, 0]})"}) {
        ChannelShift ignored(mLayer);
        d.Parse(json);
        ignored.loadFromJson(d, &config);
        // The second array carries a distance of 10, so 0 shows that nothing from it was stored.
        EXPECT_EQ(ignored.distance(), 0.0f) << json;
        EXPECT_FALSE(ignored.hasAnimation());
    }
}

}  // namespace
