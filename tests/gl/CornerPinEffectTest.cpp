// Corner pin drawn on llvmpipe: the pinned picture against a CPU homography,
// perspective-correct mapping and the anti-aliased rim, the grown target,
// the output scale, an empty input, and vertex data that follows an incoming
// size or a layer scale that changed while the row stayed.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "effects/CornerPinEffect.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// The projective map of the unit square (u right, v down) onto a quad given
// top-left, top-right, bottom-right, bottom-left, and its inverse.
struct Homography {
    double m[9];  // row-major 3x3

    static Homography squareTo(const Vec2 q[4]) {
        const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
        const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
        const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double den = dx1 * dy2 - dx2 * dy1;
        const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
        return {{x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1.0}};
    }
    // (u, v) of a point of the quad.
    void inverse(double x, double y, double& u, double& v) const {
        const double* a = m;
        const double i0 = a[4] * a[8] - a[5] * a[7], i1 = a[2] * a[7] - a[1] * a[8], i2 = a[1] * a[5] - a[2] * a[4];
        const double i3 = a[5] * a[6] - a[3] * a[8], i4 = a[0] * a[8] - a[2] * a[6], i5 = a[2] * a[3] - a[0] * a[5];
        const double i6 = a[3] * a[7] - a[4] * a[6], i7 = a[1] * a[6] - a[0] * a[7], i8 = a[0] * a[4] - a[1] * a[3];
        const double w = i6 * x + i7 * y + i8;
        u = (i0 * x + i1 * y + i2) / w;
        v = (i3 * x + i4 * y + i5) / w;
    }
};

// Eight numbers of a row: top-left, top-right, bottom-left, bottom-right.
std::string row(const Vec2 q[4]) {
    char text[256];
    snprintf(text, sizeof(text), "[%.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g]", q[0].x, q[0].y, q[1].x, q[1].y,
             q[3].x, q[3].y, q[2].x, q[2].y);
    return text;
}

class CornerPinGLTest : public EffectTestHarness {
protected:
    CornerPinEffect* addPin(const std::string& data, RenderLayer* layer = nullptr) {
        return add<CornerPinEffect>("{\"data\": " + data + "}", nullptr, layer);
    }
};

TEST_F(CornerPinGLTest, IdentityPinKeepsThePicture) {
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged input" : "unflagged input");
        makeLayer(100, 100);
        CornerPinEffect* pin = addPin("[0, 0, 100, 0, 0, 100, 100, 100]");
        mLayer->draw(upload(Picture::quadrants(100, 100), flagged), 0);
        const Picture out = output(pin);
        ASSERT_EQ(out.width, 100);
        ASSERT_EQ(out.height, 100);
        EXPECT_TRUE(colourNear(out.at(25, 25), kRed));
        EXPECT_TRUE(colourNear(out.at(75, 25), kGreen));
        EXPECT_TRUE(colourNear(out.at(25, 75), kBlue));
        EXPECT_TRUE(colourNear(out.at(75, 75), kWhite));
        EXPECT_EQ(mLayer->getLayerLocalAETransform(), Mat4()) << "no growth, no shift";
        // The rim fades the outermost pixels.
        EXPECT_LT(out.at(0, 50)[3], 255);
        EXPECT_GT(out.at(0, 50)[3], 0);
        EXPECT_EQ(out.at(2, 25), kRed);
    }
}

TEST_F(CornerPinGLTest, EmptyInputLeavesTheTargetClear) {
    makeLayer(100, 100);
    CornerPinEffect* pin = addPin("[0, 0, 100, 0, 0, 100, 100, 100]");
    mLayer->draw(GLTexture(0), 0);
    const Picture out = output(pin);
    ASSERT_EQ(out.rgba.size(), 100u * 100 * 4);
    for (uint8_t byte : out.rgba) ASSERT_EQ(byte, 0);
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CornerPinGLTest, PinnedCornerOutsideGrowsTheTargetAndFollowsTheHomography) {
    const Vec2 quad[4] = {{-50, -20}, {100, 0}, {100, 100}, {0, 100}};
    const Homography hom = Homography::squareTo(quad);
    const struct {
        Vec2 layerPoint;
        Rgba want;
    } probes[] = {{{-40, -15}, kRed}, {{60, 40}, kGreen}, {{40, 60}, kBlue}, {{90, 90}, kWhite}};
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged input" : "unflagged input");
        makeLayer(100, 100);
        CornerPinEffect* pin = addPin(row(quad));
        mLayer->draw(upload(Picture::quadrants(100, 100), flagged), 0);
        const Picture out = output(pin);
        ASSERT_EQ(out.width, 150);
        ASSERT_EQ(out.height, 120);
        // The layer moves so that its unmoved corners stay where they were.
        EXPECT_FLOAT_EQ(mLayer->getLayerLocalAETransform().m[12], -50);
        EXPECT_FLOAT_EQ(mLayer->getLayerLocalAETransform().m[13], -20);
        for (const auto& p : probes) {
            // The layer point sits at the centre of target pixel (point + offset).
            double u, v;
            hom.inverse(p.layerPoint.x + 0.5, p.layerPoint.y + 0.5, u, v);
            ASSERT_EQ(quadrant(u, v), p.want) << "probe chosen inside its quadrant";
            EXPECT_TRUE(colourNear(out.at(int(p.layerPoint.x) + 50, int(p.layerPoint.y) + 20), p.want))
                << p.layerPoint.x << ", " << p.layerPoint.y;
        }
        // Outside the quad the target stays clear.
        EXPECT_EQ(out.at(149, 2), kClear);
    }
}

TEST_F(CornerPinGLTest, ACopyStartsWithoutPinDataAndDrawsLikeItsOriginal) {
    const Vec2 quad[4] = {{-50, -20}, {100, 0}, {90, 110}, {0, 100}};
    makeLayer(100, 100);
    CornerPinEffect* pin = addPin(row(quad));
    const GLTexture input = upload(Picture::quadrants(100, 100));
    mLayer->draw(input, 0);
    const Picture original = output(pin);
    ASSERT_NE(pin->pinData(), nullptr);
    RenderLayer copy(*mLayer);
    copy.layerSizeExtendData().baseSize = Vec2i(100, 100);
    auto* clone = dynamic_cast<CornerPinEffect*>(copy.getEffectByIndex(0));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->pinData(), nullptr);
    mLayer->removeEffect(pin, true);
    copy.draw(input, 0);
    const Picture again = output(clone);
    ASSERT_EQ(again.width, original.width);
    ASSERT_EQ(again.height, original.height);
    EXPECT_EQ(again.rgba, original.rgba);
}

TEST_F(CornerPinGLTest, OutputScaleHalvesTheTargetAndThePicture) {
    makeLayer(100, 100, 50);
    CornerPinEffect* pin = addPin("[-50, -20, 100, 0, 0, 100, 100, 100]");
    mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
    const Picture out = output(pin);
    ASSERT_EQ(out.width, 75);
    ASSERT_EQ(out.height, 60);
    EXPECT_TRUE(colourNear(out.at((60 + 50) / 2, (40 + 20) / 2), kGreen));
    EXPECT_TRUE(colourNear(out.at((90 + 50) / 2, (90 + 20) / 2), kWhite));
    EXPECT_TRUE(colourNear(out.at((40 + 50) / 2, (60 + 20) / 2), kBlue));
}

TEST_F(CornerPinGLTest, PerspectiveMappingAndAntiAliasedRim) {
    // 128 x 128 layer of 8-pixel cells (16 x 16), pinned to a trapezoid.
    const int size = 128, cell = 8;
    const Vec2 quad[4] = {{51.2f, 0}, {76.8f, 0}, {128, 128}, {0, 128}};
    makeLayer(size, size);
    CornerPinEffect* pin = addPin(row(quad));
    auto checker = [](int x, int y) { return ((x / cell + y / cell) % 2) ? kWhite : kBlue; };
    mLayer->draw(upload(Picture::of(size, size, checker)), 0);
    const Picture out = output(pin);
    ASSERT_EQ(out.width, size);
    ASSERT_EQ(out.height, size);

    const Homography hom = Homography::squareTo(quad);
    // The affine mapping the triangles would give without the projective weights:
    // the strip splits the quad along its top-left to bottom-right diagonal.
    auto affine = [&](double x, double y, double& u, double& v) {
        const Vec2 &tl = quad[0], &tr = quad[1], &br = quad[2], &bl = quad[3];
        const bool upper = (br.x - tl.x) * (y - tl.y) - (br.y - tl.y) * (x - tl.x) < 0;
        const Vec2 a = tl, b = upper ? tr : br, c = upper ? br : bl;
        const double ua = 0, va = 0, ub = 1, vb = upper ? 0 : 1, uc = upper ? 1 : 0, vc = 1;
        const double den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        const double wa = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / den;
        const double wb = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / den;
        const double wc = 1 - wa - wb;
        u = wa * ua + wb * ub + wc * uc;
        v = wa * va + wb * vb + wc * vc;
    };
    auto cellOf = [&](double u, double v) { return checker(int(u * size), int(v * size)); };
    // Pixels whose homography cell is the same two pixels around them: the rim
    // moves the quad's corners inward by about half a pixel.
    auto settled = [&](int x, int y, Rgba& cellColour) {
        double u, v;
        hom.inverse(x + 0.5, y + 0.5, u, v);
        cellColour = cellOf(u, v);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                hom.inverse(x + 0.5 + dx, y + 0.5 + dy, u, v);
                if (cellOf(u, v) != cellColour) return false;
            }
        return true;
    };
    int compared = 0;
    for (int y = 4; y < size - 4; ++y)
        for (int x = 4; x < size - 4; ++x) {
            double u, v, au, av;
            hom.inverse(x + 0.5, y + 0.5, u, v);
            if (u < 0.03 || u > 0.97 || v < 0.03 || v > 0.97) continue;
            Rgba want;
            if (!settled(x, y, want)) continue;
            affine(x + 0.5, y + 0.5, au, av);
            if (cellOf(au, av) == want) continue;
            ++compared;
            ASSERT_TRUE(colourNear(out.at(x, y), want)) << "pixel " << x << ", " << y;
        }
    EXPECT_GT(compared, 100) << "the trapezoid must make the two mappings disagree";

    // Across the slanted left edge the alpha falls from opaque to clear within two pixels.
    for (int y : {32, 64, 96}) {
        const double edge = 51.2 * (1.0 - (y + 0.5) / 128.0);
        const int inside = int(std::floor(edge + 2)), outside = int(std::floor(edge - 2));
        EXPECT_EQ(out.at(inside, y)[3], 255) << y;
        EXPECT_EQ(out.at(outside, y)[3], 0) << y;
        bool between = false;
        for (int x = outside + 1; x < inside; ++x) between |= out.at(x, y)[3] > 0 && out.at(x, y)[3] < 255;
        EXPECT_TRUE(between) << y;
    }
}

// Grows the layer by 40 x 20 on one frame only and draws a pattern that shows
// where the layer's own rectangle lies: blue around it, red left half, green right.
class GrowOnFrame : public RenderEffect {
public:
    GrowOnFrame(RenderLayer* layer, long long frame) : RenderEffect(layer), mFrame(frame) {}
    std::string matchName() const override { return "Test Grow On Frame"; }
    bool willExtendLayerSize(LayerSizeExtendData& d, long long t) override {
        if (t != mFrame) return false;
        d.lastOffset = Vec2(20, 10);
        d.offset = d.offset + Vec2(20, 10);
        d.size = Vec2i(d.lastSize.x + 40, d.lastSize.y + 20);
        return true;
    }
    void prepareForFrame(long long t) override {
        willExtendLayerSize(parent()->layerSizeExtendData(), t);
        RenderEffect::prepareForFrame(t);
    }
    void drawSelf(GLTexture, long long) override {
        auto* gl = Driver::GL();
        const LayerSizeExtendData& d = parent()->layerSizeExtendData();
        const int h = d.size.y, ox = int(d.offset.x), oy = int(d.offset.y), w = d.baseSize.x, bh = d.baseSize.y;
        auto fill = [&](int x, int yDown, int fw, int fh, float r, float g, float b) {
            gl->glScissor(x, h - yDown - fh, fw, fh);
            gl->glClearColor(r, g, b, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        };
        gl->glEnable(GL_SCISSOR_TEST);
        fill(0, 0, d.size.x, h, 0, 0, 1);
        fill(ox, oy, w / 2, bh, 1, 0, 0);
        fill(ox + w / 2, oy, w - w / 2, bh, 0, 1, 0);
        gl->glDisable(GL_SCISSOR_TEST);
    }

private:
    long long mFrame;
};

TEST_F(CornerPinGLTest, SameRowAfterAnotherIncomingSizeOrScaleDrawsAsAFreshEffect) {
    const std::string data = "[10, 5, 90, 0, 0, 100, 100, 95]";
    // Frame 1: the earlier effect grows the layer and the layer is scaled by 2.
    auto build = [&](RenderLayer* layer) {
        layer->addEffect(new GrowOnFrame(layer, 1));
        layer->setScaleAtTime(Vec3(1, 1, 1), 0);
        layer->setScaleAtTime(Vec3(2, 2, 1), 1);
        layer->setScaleAtTime(Vec3(1, 1, 1), 2);
        return addPin(data, layer);
    };
    makeLayer(100, 100);
    CornerPinEffect* running = build(mLayer);
    const GLTexture input = upload(Picture::quadrants(100, 100));
    for (long long frame : {0LL, 1LL, 2LL, 1LL}) {
        SCOPED_TRACE(frame);
        mComp->setCurrentCompTime(frame);
        mLayer->draw(input, frame);
        const Picture got = output(running);

        RenderLayer* freshLayer = addLayer(100, 100);
        CornerPinEffect* fresh = build(freshLayer);
        freshLayer->draw(input, frame);
        const Picture want = output(fresh);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_TRUE(got.rgba == want.rgba);
        // The pinned picture never shows the blue margin of the grown input.
        EXPECT_TRUE(colourNear(got.at(30, 50), kRed));
        EXPECT_TRUE(colourNear(got.at(70, 50), kGreen));
    }
}

TEST_F(CornerPinGLTest, ZeroScaleDrawsTheQuadWithoutRim) {
    makeLayer(100, 100);
    CornerPinEffect* pin = addPin("[0, 0, 100, 0, 0, 100, 100, 100]");
    mLayer->setScaleAtTime(Vec3(0, 0, 1), 0);
    mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
    EXPECT_EQ(pin->vertices().size(), 24u) << "four quad vertices, no band";
    const Picture out = output(pin);
    EXPECT_EQ(out.at(0, 25), kRed);
    EXPECT_EQ(out.at(99, 99), kWhite);
}

TEST_F(CornerPinGLTest, AdjustmentLayerPinsAtCompositionSize) {
    makeLayer(100, 100, 100, kAVLayer | kAdjustmentLayer);
    mComp->setCompSize(300, 300);
    CornerPinEffect* pin = addPin("[-50, -20, 100, 0, 0, 100, 100, 100]");
    mLayer->draw(upload(Picture::quadrants(300, 300)), 0);
    const Picture out = output(pin);
    EXPECT_EQ(out.width, 300);
    EXPECT_EQ(out.height, 300);
    EXPECT_EQ(mLayer->layerSizeExtendData().offset, Vec2(0, 0));
    // The whole 300 x 300 picture is pinned into the top-left 150 x 120 of the target.
    EXPECT_TRUE(colourNear(out.at(5, 5), kRed));
    EXPECT_EQ(out.at(200, 200), kClear);
}

}  // namespace
