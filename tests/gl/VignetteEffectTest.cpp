// The vignette on real frames: pixel and relative centres, flagged inputs, a
// layer grown by an earlier effect, reversed radii.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "renderer/RenderEffect.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kBlack;
// Three different channel values, none of them 0 or 255, so a swapped or clamped channel shows in
// the comparisons.
const Rgba kTeal{40, 150, 200, 255};

class VignetteEffectTest : public qvtest::EffectTestHarness {
protected:
    // Draws `in` through one vignette on a new layer of the picture's own size. `row` holds the
    // centre in pixels, the colour from the third number on (1 is full), then the start and end
    // radii in hundredths, and optionally a relative centre. Distances are fractions of the
    // layer's width and height: the picture is untouched up to the start and fully coloured from
    // the end on. Calling it again within a test relies on makeLayer dropping the earlier effects.
    Picture vignette(const std::string& row, const Picture& in, bool flagged = false) {
        makeLayer(in.width, in.height);
        addEffect(R"({"name":"VE_Vignette","data":)" + row + "}");
        const Picture out = drawLayer(upload(in, flagged), 0);
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
};

TEST_F(VignetteEffectTest, DarkensTowardTheEdges) {
    Picture in = Picture::solid(200, 100, kTeal);
    in.set(0, 0, {40, 150, 200, 0});
    const Picture out = vignette("[100, 50, 0,0,0,1, 30, 60]", in);
    EXPECT_TRUE(near(out.at(100, 50), kTeal, 1));
    EXPECT_TRUE(near(out.at(0, 0), kBlack, 1)) << "a transparent corner becomes opaque black";
    EXPECT_TRUE(near(out.at(199, 99), kBlack, 1));
    // Halfway between the radii 0.30 and 0.60, so partly darkened; blue is teal's strongest
    // channel and leaves the most room between 0 and 200.
    const Rgba between = out.at(100 + 90, 50);  // 0.45 from the centre
    EXPECT_GT(between[2], 0);
    EXPECT_LT(between[2], 200);
}

TEST_F(VignetteEffectTest, RelativeCentreWinsOverThePixelCentre) {
    const Picture in = Picture::solid(200, 100, kTeal);
    const Picture out = vignette("[100, 50, 0,0,0,1, 30, 60, 0.25, 0.5]", in);
    // Measured from the pixel centre this point would be 0.5 away, past the start of 0.30, and
    // already darkened.
    EXPECT_TRUE(near(out.at(0, 50), kTeal, 1)) << "0.25 from the relative centre";
    EXPECT_TRUE(near(out.at(199, 50), kBlack, 1));
    const Picture ninePlaces = vignette("[100, 50, 0,0,0,1, 30, 60, 0.25]", in);
    EXPECT_TRUE(near(ninePlaces.at(100, 50), kTeal, 1)) << "nine numbers: the pixel centre";
    EXPECT_FALSE(near(ninePlaces.at(0, 50), kTeal, 1));
}

TEST_F(VignetteEffectTest, FlaggedInputGivesTheSamePicture) {
    Picture in = Picture::solid(60, 40, kTeal);
    // One red row at the top and a centre off the middle make the picture uneven from top to
    // bottom, so a wrongly handled flag would change the output.
    in.setRow(0, {255, 0, 0, 255});
    const Picture upright = vignette("[15, 10, 1,1,0,1, 10, 40]", in, false);
    const Picture flagged = vignette("[15, 10, 1,1,0,1, 10, 40]", in, true);
    EXPECT_EQ(upright.rgba, flagged.rgba);
    EXPECT_TRUE(near(upright.at(15, 10), kTeal, 1));
    EXPECT_TRUE(near(upright.at(59, 39), Rgba{255, 255, 0, 255}, 1));
}

// The blur comes first and adds 20 pixels on each side, so the vignette gets a 240x140 layer and
// content pixel (50, 20) sits at (70, 40). With radii of just 0.05 and 0.06, a centre not moved
// along would swap the two colours checked below.
TEST_F(VignetteEffectTest, CentreStaysOnTheContentOfAGrownLayer) {
    makeLayer(200, 100);
    addEffect(R"({"name":"ADBE Motion Blur","data":[0, 20]})");
    addEffect(R"({"name":"VE_Vignette","data":[50, 20, 1,0,0,1, 5, 6]})");
    const Picture out = drawLayer(upload(Picture::solid(200, 100, kTeal)), 0);
    ASSERT_EQ(out.width, 240);
    ASSERT_EQ(out.height, 140);
    EXPECT_TRUE(near(out.at(70, 40), kTeal, 2)) << "content pixel (50, 20)";
    EXPECT_TRUE(near(out.at(50, 20), Rgba{255, 0, 0, 255}, 1));
}

TEST_F(VignetteEffectTest, ReversedRadiiColourTheCentre) {
    const Picture in = Picture::solid(100, 100, kTeal);
    // Start 0.60 lies beyond end 0.30, which turns the effect round: the middle takes the colour,
    // and the corner, about 0.71 away, keeps the picture.
    const Picture out = vignette("[50, 50, 0,0,0,1, 60, 30]", in);
    EXPECT_TRUE(near(out.at(50, 50), kBlack, 1));
    EXPECT_TRUE(near(out.at(0, 0), kTeal, 1));
    const Picture same = vignette("[50, 50, 0,0,0,1, 30, 30]", in);
    EXPECT_TRUE(near(same.at(50, 50), kTeal, 1));
    EXPECT_TRUE(near(same.at(0, 0), kBlack, 1)) << "equal radii: a hard edge";
    // Built by hand because vignette() always writes a data row, and this case needs an effect
    // without one.
    makeLayer(100, 100);
    addEffect(R"({"name":"VE_Vignette"})");
    const Picture none = drawLayer(upload(in), 0);
    EXPECT_TRUE(near(none.at(50, 50), Rgba{255, 255, 255, 255}, 1)) << "no rows: start = end = 0, white";
}

}  // namespace
