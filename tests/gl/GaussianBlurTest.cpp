// The Gaussian blur on real frames: the spread of a single texel, a line
// and the layer's edge against the CPU reference at every size, the draw box, edge widths over sizes, straight colour, flagged inputs, the intermediate target, rows,
// the fill colour of a standalone blur and the GL state it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BlurReference.h"
#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/GaussianBlurEffect.h"
#include "project/Config.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;
using qvtest::fallsAway;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kClear;

// Each test sets up a layer with makeLayer, puts blurs on it with addBlur, sends a Picture through
// drawLayer and checks the pixels read back. makeLayer has to come first, because effects are
// added to the current layer.
class GaussianBlurTest : public qvtest::EffectTestHarness {
protected:
    // The string is pasted in as raw JSON, so "5" becomes a number and "[5, 5, 8]" an array; an
    // empty string leaves the data key out altogether.
    GaussianBlurEffect* addBlur(const std::string& data) {
        const std::string json = R"({"name":"ADBE Gaussian Blur 2")" + (data.empty() ? "" : ",\"data\":" + data) + "}";
        return dynamic_cast<GaussianBlurEffect*>(addEffect(json));
    }
};

TEST_F(GaussianBlurTest, AllFiveNamesMakeTheBlur) {
    makeLayer(4, 4);
    for (const char* name : {"VE_Gaussian_Blur", "ADBE Fast Blur", "ADBE Box Blur2", "ADBE Gaussian Blur 2",
                             "ADBE Gaussian Blur"}) {
        // Whatever name asks for it, the effect reports the same match name, so code that compares
        // match names needs to know just one.
        RenderEffect* e = addEffect(std::string(R"({"name":")") + name + "\"}");
        ASSERT_NE(dynamic_cast<GaussianBlurEffect*>(e), nullptr) << name;
        EXPECT_EQ(e->matchName(), "VE_Gaussian_Blur");
    }
}

// The default blur is used, as no data is given. A single opaque texel makes the output a picture
// of the kernel itself.
TEST_F(GaussianBlurTest, ASingleTexelSpreadsSymmetricallyAndKeepsItsSum) {
    makeLayer(32, 32);
    addBlur("");
    Picture dot = Picture::solid(32, 32, kClear);
    dot.set(16, 16, {255, 255, 255, 255});
    const Picture out = drawLayer(upload(dot, false, GL_LINEAR), 0);
    ASSERT_EQ(out.width, 32);
    EXPECT_TRUE(glStateIsClean());
    const Rgba centre = out.at(16, 16);
    // The centre's alpha is the middle weight applied once per axis: 10 or 11 of 255 is about
    // 0.04, so that weight is about 0.2.
    EXPECT_TRUE(centre[3] == 10 || centre[3] == 11) << int(centre[3]);
    // Colour is stored straight, so the centre stays full white although its alpha has dropped to
    // about a twenty-fifth.
    EXPECT_EQ(centre[0], 255);
    double sum = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) sum += out.at(x, y)[3] / 255.0;
    // The weights add up to 1, so the blur spreads the texel's alpha without gaining or losing
    // any. The margin takes up the rounding of every faint texel to 8 bits.
    EXPECT_NEAR(sum, 1.0, 0.05);
    for (int d = 1; d <= 6; ++d) {
        // Left against right, up against down, then across against down: a half-texel shift in
        // either pass would break one of the first two, and unequal passes the third.
        EXPECT_NEAR(out.at(16 + d, 16)[3], out.at(16 - d, 16)[3], 1) << d;
        EXPECT_NEAR(out.at(16, 16 + d)[3], out.at(16, 16 - d)[3], 1) << d;
        EXPECT_NEAR(out.at(16 + d, 16)[3], out.at(16, 16 + d)[3], 1) << d;
    }
    EXPECT_GT(out.at(17, 16)[3], 0);
    EXPECT_EQ(out.at(24, 16)[3], 0) << "radius 4 reaches no further";
}

TEST_F(GaussianBlurTest, EdgesWidenWithEverySize) {
    // An opaque left half on a 2048-wide strip; the distance from the edge at
    // which the alpha falls below a tenth.
    const int w = 2048, h = 2;
    // The picture does not depend on the size, so it is built once and uploaded afresh for each
    // layer.
    Picture half = Picture::solid(w, h, kClear);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) half.set(x, y, {255, 255, 255, 255});
    int previous = 0;
    // The sizes lie on both sides of 69, the widest kernel, so the edge must go on widening where
    // larger sizes take over.
    for (int size : {20, 69, 100, 150, 400}) {
        SCOPED_TRACE(size);
        makeLayer(w, h);
        addBlur(std::to_string(size));
        const Picture out = drawLayer(upload(half, false, GL_LINEAR), 0);
        ASSERT_EQ(out.width, w);
        // A tenth of 255 is 25.5, so 26 is the lowest alpha that still counts as inside. The walk
        // starts at the first clear column, 1024, and stops at the strip's end at the latest.
        int x = w / 2;
        while (x < w && out.at(x, 1)[3] >= 26) ++x;
        const int width = x - w / 2;
        EXPECT_GT(width, previous);
        // This is the column as far inside the edge as the measured width lies outside it. It must
        // have lost some alpha too, or the edge would have moved outward instead of softening.
        EXPECT_LT(out.at(w / 2 - width, 1)[3], 255) << "the inside softens as far";
        previous = width;
    }
}

// The alpha across a vertical bar of `bar` opaque columns from column
// `first` in a row of `w`, blurred on the CPU with the effect's kernel for
// `size` (past the widest kernel: the same bell, taps one pixel apart); reads
// beyond the row take its end pixels.
std::vector<double> referenceRow(int w, int first, int bar, float size) {
    // One dimension is enough because the pictures compared with it have the same content in every
    // row, which the vertical pass leaves as it is.
    const GaussianKernel k = GaussianKernel::forSize(size);
    std::vector<double> taps;
    // taps holds one half of the kernel: taps[0] is the centre and taps[i] serves both the pixel i
    // to the left and the one i to the right.
    if (size <= 69) {
        for (float v : k.weights()) taps.push_back(v);
    } else {
        const int n = static_cast<int>(std::floor(k.reach - 0.5f));
        double total = 0;
        for (int i = 0; i <= n; ++i) {
            taps.push_back(std::exp(-double(i) * i / (2.0 * k.sigma * k.sigma)));
            // Each tap but the centre is used on both sides and so counts twice; dividing by this
            // total makes the whole kernel add up to 1.
            total += i == 0 ? taps[i] : 2 * taps[i];
        }
        for (double& t : taps) t /= total;
    }
    std::vector<double> row(w, 0.0);
    for (int x = 0; x < w; ++x)
        for (int i = -static_cast<int>(taps.size()) + 1; i < static_cast<int>(taps.size()); ++i) {
            // Clamping repeats the end pixel. With a bar of one column at 0, the pixel x = 0
            // collects taps[0] and every tap of its left half, so more than half of the full
            // weight.
            const int from = std::min(std::max(x + i, 0), w - 1);
            if (from >= first && from < first + bar) row[x] += taps[std::abs(i)];
        }
    return row;
}

TEST_F(GaussianBlurTest, ALineBlursAsTheKernelAtSmallMiddleAndLargeSizes) {
    // Direct (3), on one level (5, 12, 20) and on two to four levels (40, 69,
    // 150, 300): within 3 levels of the CPU reference and a single peak, never
    // a comb.
    const int w = 1024, h = 8;
    for (int bar : {1, 3}) {
        // A bar of 1 covers column 512 and a bar of 3 covers 511 to 513, so both are centred on w
        // / 2, where the peak is expected.
        Picture line = Picture::solid(w, h, kClear);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2 - bar / 2; x < w / 2 - bar / 2 + bar; ++x) line.set(x, y, {255, 255, 255, 255});
        for (int size : {3, 5, 12, 20, 40, 69, 150, 300}) {
            SCOPED_TRACE("bar " + std::to_string(bar) + " size " + std::to_string(size));
            makeLayer(w, h);
            addBlur(std::to_string(size));
            const Picture out = drawLayer(upload(line, false, GL_LINEAR), 0);
            ASSERT_EQ(out.width, w);
            const std::vector<double> reference = referenceRow(w, w / 2 - bar / 2, bar, static_cast<float>(size));
            int worst = 0, worstAt = 0;
            for (int x = 0; x < w; ++x) {
                // The reference is rounded to 8-bit levels first, so the difference is counted in
                // the same steps as the pixels read back.
                const int d = std::abs(int(out.at(x, h / 2)[3]) - int(std::lround(reference[x] * 255)));
                if (d > worst) worst = d, worstAt = x;
            }
            EXPECT_LE(worst, 3) << "at x " << worstAt;
            // A ripple of a few levels could stay within the bound above, so the fall from the
            // peak at the line is checked on its own.
            EXPECT_TRUE(fallsAway(out, w / 2, h / 2, 1, 0, 3));
        }
    }
}

TEST_F(GaussianBlurTest, TheLayerEdgeFollowsTheClampedKernelAtEverySizeAndScale) {
    // An opaque black layer whose first column is white: beyond the layer's
    // edge the kernel reads that column again, on every level of the pyramid.
    const int w = 256, h = 4;
    // The cases at 50 % draw with 5, 10 and 20 pixels, sizes that are also tested at full scale,
    // so a failure in only one group points to the scaling.
    const struct {
        int size;
        int scale;
    } cases[] = {{4, 100}, {5, 100}, {10, 100}, {20, 100}, {40, 100}, {69, 100}, {150, 100},
                 {10, 50}, {20, 50}, {40, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " at " + std::to_string(c.scale) + " %");
        // The input has the size of the scaled layer: at 50 % the 256x4 layer takes a 128x2
        // picture.
        const int tw = w * c.scale / 100, th = h * c.scale / 100;
        Picture edge = Picture::solid(tw, th, {0, 0, 0, 255});
        for (int y = 0; y < th; ++y) edge.set(0, y, {255, 255, 255, 255});
        makeLayer(w, h, c.scale);
        addBlur(std::to_string(c.size));
        const Picture out = drawLayer(upload(edge, false, GL_LINEAR), 0);
        ASSERT_EQ(out.width, tw);
        // The size shrinks with the output and is rounded to whole pixels: 20 at 50 % gives 10.
        // The reference has to use this size, not the one in the data.
        const float drawn = std::round(c.size * c.scale / 100.0f);
        const std::vector<double> reference = referenceRow(tw, 0, 1, drawn);
        int worst = 0, worstAt = 0;
        for (int x = 0; x < tw; ++x) {
            // Red is compared here, not alpha: the layer is opaque everywhere, so only the colour
            // shows how far the white column spreads.
            const int d = std::abs(int(out.at(x, th / 2)[0]) - int(std::lround(reference[x] * 255)));
            if (d > worst) worst = d, worstAt = x;
        }
        EXPECT_LE(worst, 3) << "at x " << worstAt << ": " << int(out.at(worstAt, th / 2)[0]) << " for "
                            << std::lround(reference[worstAt] * 255);
        EXPECT_EQ(out.at(tw / 2, th / 2)[3], 255) << "the layer stays opaque";
    }
}

TEST_F(GaussianBlurTest, ABoxedBlurDrawsOnlyTheBoxGrownByItsReach) {
    const int w = 256, h = 256;
    Picture square = Picture::solid(w, h, kClear);
    for (int y = 100; y < 120; ++y)
        for (int x = 100; x < 120; ++x) square.set(x, y, {255, 255, 255, 255});
    for (int size : {4, 30}) {
        SCOPED_TRACE(size);
        makeLayer(w, h);
        const GLTexture input = upload(square);
        // These blurs are built on the manager and not on a layer, so their width, height and blur
        // size have to be set by hand before drawing.
        GaussianBlurEffect whole(manager(), true), boxed(manager(), true);
        for (GaussianBlurEffect* b : {&whole, &boxed}) {
            b->setWidth(w);
            b->setHeight(h);
            b->addAnimation(static_cast<float>(size));
        }
        // Rows bottom first: picture rows 100..119 are target rows 136..155.
        boxed.setDrawBox(BlurBox{100, 136, 120, 156});
        // The box covers the square exactly, with 120 and 156 one past its last column and row.
        // The blur has to add the room for the soft border by itself.
        whole.draw(input, 0);
        boxed.draw(input, 0);
        const Picture a = output(&whole), b = output(&boxed);
        // The comparison runs over the whole target, so a border cut off at the box and leftovers
        // outside it would both show up.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_TRUE(near(a.at(x, y), b.at(x, y), 1)) << x << "," << y;
        // At size 30 this is column 140, 21 columns past the square's last one, so the drawn area
        // must have grown. At size 4 column 114 still lies within the square.
        EXPECT_GT(b.at(110 + size, 110)[3], 0);
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(GaussianBlurTest, BlursStraightColourWeightedByAlpha) {
    makeLayer(16, 16);
    addBlur("5");
    // A flat half-transparent picture has to come back unchanged, in the corner too: blending in
    // clear pixels from beyond the edge would lower the alpha there.
    const Picture flat = drawLayer(upload(Picture::solid(16, 16, {102, 102, 102, 128})), 0);
    EXPECT_TRUE(near(flat.at(8, 8), Rgba{102, 102, 102, 128}, 2));
    EXPECT_TRUE(near(flat.at(0, 15), Rgba{102, 102, 102, 128}, 2));

    // Black on a transparent white ground: no light halo.
    makeLayer(32, 32);
    addBlur("5");
    // The ground's white is invisible at alpha 0. Averaging colours without weighting them by
    // alpha would carry it into the soft border as grey.
    Picture square = Picture::solid(32, 32, {255, 255, 255, 0});
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x) square.set(x, y, {0, 0, 0, 255});
    const Picture out = drawLayer(upload(square), 0);
    int seen = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const Rgba p = out.at(x, y);
            // With no alpha the colour has no meaning, so only visible pixels are judged.
            if (p[3] == 0) continue;
            ++seen;
            EXPECT_LE(std::max({p[0], p[1], p[2]}), 1) << x << "," << y << " alpha " << int(p[3]);
        }
    // The square has 8 * 8 = 64 pixels, and a border 4 pixels wide along its four sides adds 128.
    // More than 192 visible pixels means the blur reached further than that.
    EXPECT_GT(seen, 64 + 4 * 8 * 4) << "the square grew a soft border";
}

TEST_F(GaussianBlurTest, FlaggedInputComesOutUprightAndUnflagged) {
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    // Red on top and blue below make a vertical flip visible. The rows checked, 0 and 31, lie far
    // from the change at row 16, so a blur of 1 cannot mix the colours there.
    Picture picture = Picture::solid(16, 32, blue);
    for (int y = 0; y < 16; ++y) picture.setRow(y, red);
    // Size 0 is included because a blur that does nothing must still turn a flagged input upright.
    for (const char* data : {"0", "1"}) {
        for (bool flagged : {true, false}) {
            SCOPED_TRACE(std::string("blur ") + data + (flagged ? " flagged" : " unflagged"));
            makeLayer(16, 32);
            RenderEffect* blur = addBlur(data);
            const Picture out = drawLayer(upload(picture, flagged), 0);
            ASSERT_EQ(out.height, 32);
            EXPECT_TRUE(near(out.at(8, 0), red, 1));
            EXPECT_TRUE(near(out.at(8, 31), blue, 1));
            // The output already holds upright rows; a flag left on it would make the next reader
            // turn them over again.
            EXPECT_FALSE(GLTexture(blur->getOutputTexture()).flipped);
            EXPECT_TRUE(glStateIsClean());
        }
    }
}

TEST_F(GaussianBlurTest, TwoBlursInAChainEachBlurTheirOwnInput) {
    Picture dot = Picture::solid(32, 32, kClear);
    dot.set(16, 16, {255, 255, 255, 255});
    makeLayer(32, 32);
    GaussianBlurEffect* first = addBlur("2");
    GaussianBlurEffect* second = addBlur("3");
    const GLTexture input = upload(dot);
    const Picture chained = drawLayer(input, 0);
    // With a shared target the second blur would read the texture it is drawing into.
    EXPECT_NE(first->getOutputTexture(), second->getOutputTexture());
    // The same two blurs drawn one after the other outside the chain.
    GaussianBlurEffect alone(layer()), after(layer());
    alone.addAnimation(2);
    after.addAnimation(3);
    // The first blur has to be drawn before its output texture is handed to the second, just as
    // the chain does it.
    drawEffect(&alone, input, 0);
    const Picture twice = drawEffect(&after, GLTexture(alone.getOutputTexture()), 0);
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) ASSERT_TRUE(near(chained.at(x, y), twice.at(x, y), 1)) << x << "," << y;
    // Column 20 is 4 away from the dot, further than either size alone but within their sum of 5,
    // so both blurs must have acted.
    EXPECT_GT(chained.at(20, 16)[3], 0);
}

TEST_F(GaussianBlurTest, ANewExtendedSizeGetsANewIntermediate) {
    makeLayer(16, 16);
    GaussianBlurEffect* blur = addBlur("3");
    const Rgba red{255, 0, 0, 255};
    // The first draw makes the targets at 16x16, so the larger size below meets existing ones.
    EXPECT_TRUE(near(drawLayer(upload(Picture::solid(16, 16, red)), 0).at(15, 15), red, 2));
    LayerSizeExtendData& d = layer()->layerSizeExtendData();
    // Only the extended size changes, from 16x16 to 48x40; the blur and its size stay the same, so
    // nothing but the new dimensions can call for new targets.
    d.baseSize = Vec2i(48, 40);
    const Picture grown = drawLayer(upload(Picture::solid(48, 40, red)), 1);
    ASSERT_EQ(grown.width, 48);
    ASSERT_EQ(grown.height, 40);
    // An intermediate still 16x16 would leave the far corners wrong, so all four are read as well
    // as a point inside.
    for (Rgba p : {grown.at(0, 0), grown.at(47, 0), grown.at(0, 39), grown.at(47, 39), grown.at(30, 20)})
        EXPECT_TRUE(near(p, red, 2));
    EXPECT_TRUE(glStateIsClean());
    // After unprepare the kernel counts as not built, and the next draw has to rebuild it without
    // any change of size.
    blur->unprepare();
    EXPECT_TRUE(blur->rebuildPending());
    EXPECT_TRUE(near(drawLayer(upload(Picture::solid(48, 40, red)), 2).at(47, 39), red, 2));
}

TEST_F(GaussianBlurTest, RowsRebuildOnlyWhenTheSizeChanges) {
    makeLayer(16, 16);
    GaussianBlurEffect* blur = addBlur("[5, 5, 8]");
    EXPECT_FALSE(blur->hasAnimation()) << "an inline array is not a blur size";
    blur = addBlur("5");
    EXPECT_FALSE(blur->hasAnimation());
    qvtest::TemplateFolder folder("blur");
    ASSERT_TRUE(folder.writeFile("datas/blur.json", "[5, 4.6, 8]"));
    // The config supplies the folder from which the effect reads blur.json, so it has to exist
    // before the effect is added.
    Config config("{}", folder.path());
    blur = dynamic_cast<GaussianBlurEffect*>(addEffect(R"({"name":"VE_Gaussian_Blur","data":"blur.json"})", &config));
    ASSERT_NE(blur, nullptr);
    EXPECT_TRUE(blur->hasAnimation());
    const GLTexture input = upload(Picture::solid(16, 16, {0, 0, 255, 255}));
    // The rows are 5, 4.6 and 8. Frame 0 builds the kernel, 4.6 rounds to the same 5, 8 needs a
    // new one, and frame 3 has no row and keeps the 8.
    const bool rebuilds[] = {true, false, true, false};
    for (long long frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        blur->prepareForFrame(frame);
        // prepareForFrame only marks the rebuild; the draw that follows carries it out and clears
        // the mark, so the order of these calls matters.
        EXPECT_EQ(blur->rebuildPending(), rebuilds[frame]);
        blur->draw(input, frame);
        EXPECT_FALSE(blur->rebuildPending());
    }
    EXPECT_FLOAT_EQ(blur->blurPixels(), 8);
    // Frame 7 is far past the three rows, and the last one still holds.
    blur->prepareForFrame(7);
    EXPECT_FLOAT_EQ(blur->blurPixels(), 8);
}

TEST_F(GaussianBlurTest, OutputScaleHalvesTheSizeAndTheTarget) {
    makeLayer(32, 32, 50);
    GaussianBlurEffect* blur = addBlur("");
    // The size is given in layer pixels: 20 at an output scale of 50 % becomes 10.
    blur->setBlurScale(20);
    EXPECT_FLOAT_EQ(blur->blurPixels(), 10);
    const Picture out = drawLayer(upload(Picture::solid(16, 16, {0, 255, 0, 255})), 0);
    EXPECT_EQ(out.width, 16);
    EXPECT_FALSE(blur->rebuildPending());
    blur->setBlurScale(20);
    EXPECT_FALSE(blur->rebuildPending()) << "the same size again";
    // 30 becomes 15 output pixels, a different kernel, so a rebuild is due again.
    blur->setBlurScale(30);
    EXPECT_TRUE(blur->rebuildPending());
}

TEST_F(GaussianBlurTest, StandaloneBlurPaintsItsFillColourWithTheBlurredAlpha) {
    makeLayer(32, 32);
    GaussianBlurEffect shadow(manager(), true);
    shadow.setWidth(32);
    shadow.setHeight(32);
    // The green differs from the square's reddish colour, so any trace of the input's own colour
    // would show.
    shadow.setColor(Color(0, 1, 0, 1));
    shadow.addAnimation(2);
    Picture square = Picture::solid(32, 32, kClear);
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) square.set(x, y, {200, 30, 30, 255});
    shadow.draw(upload(square), 0);
    const Picture out = output(&shadow);
    ASSERT_EQ(out.width, 32);
    EXPECT_TRUE(near(out.at(16, 16), Rgba{0, 255, 0, 255}, 1));
    // Column 7 is the first one outside the square, which starts at 8. Its alpha is partial while
    // its colour is the full fill colour, as the output is straight.
    const Rgba edge = out.at(7, 16);
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 255);
    EXPECT_EQ(edge[1], 255);
    EXPECT_EQ(edge[0], 0);
    EXPECT_TRUE(glStateIsClean());
    // Without rows or size the fresh kernel applies: still a blur.
    GaussianBlurEffect fresh(manager(), true);
    fresh.setWidth(32);
    fresh.setHeight(32);
    fresh.draw(upload(square), 0);
    EXPECT_GT(output(&fresh).at(7, 16)[3], 0);
}

TEST_F(GaussianBlurTest, ACloneBlursLikeItsOriginal) {
    makeLayer(32, 32);
    addBlur("3");
    Picture dot = Picture::solid(32, 32, kClear);
    dot.set(16, 16, {255, 255, 255, 255});
    const GLTexture input = upload(dot);
    // The reference is drawn and read before the original effect is removed.
    const Picture original = drawLayer(input, 0);
    RenderLayer copy(*layer());
    copy.layerSizeExtendData().baseSize = Vec2i(32, 32);
    GaussianBlurEffect* clone = dynamic_cast<GaussianBlurEffect*>(copy.getEffectByIndex(0));
    ASSERT_NE(clone, nullptr);
    EXPECT_FLOAT_EQ(clone->blurPixels(), 3);
    // The clone takes over the size but not the built kernel, although the original has already
    // drawn.
    EXPECT_TRUE(clone->rebuildPending());
    // With the original gone, the clone has to draw from its own state alone.
    layer()->removeEffect(layer()->getEffectByIndex(0), true);
    copy.draw(input, 0);
    const Picture again = output(clone);
    for (int x = 10; x < 23; ++x) EXPECT_TRUE(near(again.at(x, 16), original.at(x, 16), 1)) << x;
}

TEST_F(GaussianBlurTest, NoInputLeavesTheTargetClear) {
    makeLayer(8, 8);
    GaussianBlurEffect* blur = addBlur("3");
    // Texture 0 stands for no input. The target is still made, so whoever reads the output finds
    // clear pixels and not old content.
    blur->draw(GLTexture(0), 0);
    EXPECT_EQ(output(blur).at(4, 4), kClear);
    EXPECT_TRUE(glStateIsClean());
}

}  // namespace
