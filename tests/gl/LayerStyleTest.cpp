// The layer styles on real frames: a 20 x 20 white square in the middle of a
// 64 x 64 composition over an opaque blue picture; stroke outside and inside,
// colour overlay with changing blend modes, drop shadow offsets and blur, the
// order of the three, and clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "ManagerFixture.h"
#include "TemplateFixture.h"
#include "effects/DropShadowLayerStyle.h"
#include "gl/GLFrameBufferManager.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"

using namespace Quorvane::Core;
using qvtest::Rgba;

namespace {

constexpr int kComp = 64;
const Rgba kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255}, kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255},
    kGreen{0, 255, 0, 255};

class LayerStyleTest : public qvtest::GLTestFixture {
protected:
    void TearDown() override {
        mManager.reset();
        GLTestFixture::TearDown();
    }

    // The square layer (colour `colour`) with the given "layerStyles" array.
    RenderAVLayer* makeSquare(const std::string& styles, int scale = 100, const std::string& colour = "#FFFFFF",
                              Config* config = nullptr, int w = 20, int h = 20) {
        mManager.reset(new qvtest::TestManager(scale, kComp, kComp, 25.0f, 10));
        mManager->setFrameRate(25);
        mManager->setCompSize(kComp, kComp);
        mManager->setCompDuration(10);
        mSize = kComp * scale / 100;
        new AVSource("square", mManager.get(), Color(colour), w, h);
        RenderAVLayer* layer = new RenderAVLayer(mManager.get());
        mManager->addLayer(layer, false, kLayerGroupContent);
        layer->setTransformAtTime(Vec3(w / 2.0f, h / 2.0f, 0), Vec3(32, 32, 0), Vec3(0, 0, 0), Vec3(1, 1, 1), 0);
        layer->setSourceID("square", true);
        rapidjson::Document json;
        json.Parse(("{\"layerStyles\": " + styles + "}").c_str());
        layer->loadFromJson(json, config);
        return layer;
    }

    // A composition-sized picture of `outside` with the square [from, to) of `inside`.
    unsigned picture(const Rgba& outside, const Rgba& inside = Rgba{}, int from = 0, int to = 0) {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < mSize; ++y)
            for (int x = 0; x < mSize; ++x) {
                const Rgba& c = x >= from && x < to && y >= from && y < to ? inside : outside;
                rgba.insert(rgba.end(), c.begin(), c.end());
            }
        return createTexture(rgba, mSize, mSize);
    }
    // Runs `drawOver(under)` into a cleared target, `under` opaque blue; pixels top row first.
    template <typename Draw>
    std::vector<uint8_t> drawOverBlue(Draw drawOver) {
        const unsigned under = picture(kBlue);
        GLFrameBufferManager* frameBuffers = mManager->frameBufferManager();
        frameBuffers->pushDestination(mSize, mSize);
        gl()->glClearColor(0, 0, 0, 0);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        drawOver(GLTexture(under));
        std::vector<uint8_t> rows = readPixels(0, 0, mSize, mSize);
        frameBuffers->popDestination(true);
        gl()->glDeleteTextures(1, &under);
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return rows;
    }
    // Draws the layer at the frame over opaque blue.
    std::vector<uint8_t> draw(RenderAVLayer* layer, long long frame = 0) {
        return drawOverBlue([&](GLTexture under) { layer->draw(under, frame); });
    }
    // Draws one style of `layer` as the layer's chain does, with `layerPicture`
    // as the layer alone and as the chain's input, over opaque blue.
    std::vector<uint8_t> drawStyle(RenderAVLayer* layer, RenderLayerStyle* style, unsigned layerPicture,
                                   long long frame) {
        return drawOverBlue([&](GLTexture under) {
            style->setContext(layer->styleContext());
            style->setLayerTexture(GLTexture(layerPicture), under);
            style->draw(GLTexture(layerPicture), frame);
        });
    }
    // Pixel (x, y), y = 0 the top row.
    Rgba at(const std::vector<uint8_t>& rows, int x, int y) const {
        const size_t i = (static_cast<size_t>(mSize - 1 - y) * mSize + x) * 4;
        return {rows[i], rows[i + 1], rows[i + 2], rows[i + 3]};
    }

    std::unique_ptr<qvtest::TestManager> mManager;
    int mSize = kComp;
};

TEST_F(LayerStyleTest, StrokeOutsideAndInside) {
    // The square covers pixels 22..41.
    RenderAVLayer* outside = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, 5, 1]}])");
    std::vector<uint8_t> px = draw(outside);
    EXPECT_TRUE(near(at(px, 19, 32), kRed, 1)) << "3 px outside";
    EXPECT_TRUE(near(at(px, 32, 44), kRed, 1));
    EXPECT_TRUE(near(at(px, 14, 32), kBlue, 1)) << "8 px outside";
    EXPECT_TRUE(near(at(px, 32, 32), kWhite, 1));
    EXPECT_TRUE(near(at(px, 23, 32), kWhite, 1));

    RenderAVLayer* inside = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, 5, 2]}])");
    px = draw(inside);
    EXPECT_TRUE(near(at(px, 23, 32), kRed, 1)) << "within 5 px of the edge";
    EXPECT_TRUE(near(at(px, 32, 39), kRed, 1));
    EXPECT_TRUE(near(at(px, 32, 32), kWhite, 1)) << "deeper inside";
    EXPECT_TRUE(near(at(px, 28, 32), kWhite, 1));
    EXPECT_TRUE(near(at(px, 19, 32), kBlue, 1)) << "nothing outside";

    RenderAVLayer* centred = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, 6, 3]}])");
    px = draw(centred);
    EXPECT_TRUE(near(at(px, 21, 32), kRed, 1)) << "half the width outside";
    EXPECT_TRUE(near(at(px, 23, 32), kRed, 1)) << "and inside";
    EXPECT_TRUE(near(at(px, 17, 32), kBlue, 1));
    EXPECT_TRUE(near(at(px, 27, 32), kWhite, 1));
}

// An outside stroke around a picture that covers the whole frame lies wholly
// outside it: the frame is the picture's alone, byte for byte, whatever the
// stroke's width (the stroke's passes are left out then).
TEST_F(LayerStyleTest, StrokeOutsideAFullFramePictureLeavesThePictureAlone) {
    const std::vector<uint8_t> plain = draw(makeSquare("[]", 100, "#FFFFFF", nullptr, kComp, kComp));
    for (int size : {8, 250}) {
        SCOPED_TRACE(size);
        const std::string stroke =
            R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, )" + std::to_string(size) + ", 1]}]";
        EXPECT_EQ(draw(makeSquare(stroke, 100, "#FFFFFF", nullptr, kComp, kComp)), plain);
    }
}

// A stroke reaches at most 254 output pixels from the layer's edge: a wider
// one is drawn as a round outline of that reach, not as the box it is drawn in.
TEST_F(LayerStyleTest, StrokeWiderThanItsReachIsDrawnAtItsReach) {
    // At 1000 % a 2 px square covers output pixels 310..329 and the width is 300.
    RenderAVLayer* layer =
        makeSquare(R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, 30, 1]}])", 1000, "#FFFFFF", nullptr, 2, 2);
    const std::vector<uint8_t> px = draw(layer);
    EXPECT_TRUE(near(at(px, 320, 320), kWhite, 1));
    EXPECT_TRUE(near(at(px, 70, 320), kRed, 1)) << "240 px left of the edge";
    EXPECT_TRUE(near(at(px, 320, 570), kRed, 1)) << "241 px below the edge";
    // 283 px from the corner along the diagonal, within the drawn box.
    EXPECT_TRUE(near(at(px, 110, 110), kBlue, 1));
    EXPECT_TRUE(near(at(px, 530, 530), kBlue, 1));
    EXPECT_TRUE(near(at(px, 20, 320), kBlue, 1)) << "290 px left of the edge";
}

TEST_F(LayerStyleTest, StrokeAroundAThinLineHasNoGaps) {
    // A 2 x 20 line (pixels 31, 32; rows 22..41) with a 6 px stroke outside:
    // every pixel up to 6 px away is stroke, also past the line's ends.
    RenderAVLayer* line =
        makeSquare(R"([{"name":"frameFX/enabled","data":[0, 0,1,0,1, 6, 1]}])", 100, "#FFFFFF", nullptr, 2, 20);
    const std::vector<uint8_t> px = draw(line);
    for (int y = 22; y < 42; ++y)
        for (int x : {25, 26, 27, 28, 29, 30, 33, 34, 35, 36, 37, 38})
            ASSERT_TRUE(near(at(px, x, y), kGreen, 1)) << x << "," << y;
    for (int y : {16, 17, 20, 43, 46, 47}) EXPECT_TRUE(near(at(px, 31, y), kGreen, 1)) << y;
    EXPECT_TRUE(near(at(px, 23, 32), kBlue, 1)) << "8 px away";
    EXPECT_TRUE(near(at(px, 31, 14), kBlue, 1));
    EXPECT_TRUE(near(at(px, 32, 32), kWhite, 1));
}

TEST_F(LayerStyleTest, StrokeOuterEdgeIsAntiAliased) {
    // 2.5 px outside the square (pixels 22..41): columns 20, 21 full, 19 half.
    RenderAVLayer* layer = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 0,1,0,1, 2.5, 1]}])");
    const std::vector<uint8_t> px = draw(layer);
    EXPECT_TRUE(near(at(px, 20, 32), kGreen, 1));
    EXPECT_TRUE(near(at(px, 21, 32), kGreen, 1));
    EXPECT_TRUE(near(at(px, 19, 32), Rgba{0, 128, 128, 255}, 3)) << "half covered";
    EXPECT_TRUE(near(at(px, 18, 32), kBlue, 1));
    // At a corner the ring is round: the diagonal neighbour 2 px out each way
    // (2.83 px away) is partly covered, 3 px each way (4.2 px) not at all.
    const Rgba corner = at(px, 20, 20);
    EXPECT_GT(corner[1], 0);
    EXPECT_LT(corner[1], 255);
    EXPECT_TRUE(near(at(px, 19, 19), kBlue, 1));
}

// Around a soft edge (a mask at fractions of a pixel) the stroke is as wide
// above and below the layer as left and right of it: the stroke's share of
// each pixel, summed outward from the layer along the middle row and column.
TEST_F(LayerStyleTest, StrokeIsAsWideOnEverySideOfASoftEdge) {
    // A 40 x 40 layer (pixels 12..51) masked to a 29.3 px square from 5.35.
    const std::string mask =
        R"("mask": [[{"lines": [[[5.35, 5.35], [34.65, 5.35]], [[34.65, 5.35], [34.65, 34.65]],
                                [[34.65, 34.65], [5.35, 34.65]], [[5.35, 34.65], [5.35, 5.35]]]}]])";
    const struct {
        float size;
        int position;
    } kCases[] = {{7.3f, 1}, {7.3f, 2}, {2.0f, 1}, {2.0f, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.position == 1 ? " outside" : " inside"));
        char row[64];
        std::snprintf(row, sizeof row, "[0, 1,0,0,1, %g, %d]", c.size, c.position);
        const std::string styles = R"([{"name":"frameFX/enabled","data":)" + std::string(row) + "}], " + mask;
        const std::vector<uint8_t> px = draw(makeSquare(styles, 100, "#FFFFFF", nullptr, 40, 40));
        // Red beyond the white layer's green: the stroke's share of the pixel.
        const auto stroke = [&](int x, int y) {
            const Rgba p = at(px, x, y);
            return std::max(0, p[0] - p[1]) / 255.0;
        };
        double left = 0, right = 0, top = 0, bottom = 0;
        for (int i = 0; i < kComp; ++i) {
            (i < 32 ? left : right) += stroke(i, 32);
            (i < 32 ? top : bottom) += stroke(32, i);
        }
        for (double side : {left, right, top, bottom}) EXPECT_NEAR(side, c.size, 0.1);
        EXPECT_LE(std::max({left, right, top, bottom}) - std::min({left, right, top, bottom}), 0.1)
            << left << " " << right << " " << top << " " << bottom;
    }
}

TEST_F(LayerStyleTest, StrokeKeepsTheColourOverlayVisible) {
    for (int position : {1, 2, 3}) {
        SCOPED_TRACE(position);
        RenderAVLayer* layer = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 0,1,0,1, 4, )" +
                                          std::to_string(position) +
                                          R"(]}, {"name":"solidFill/enabled","data":[0, 1,0,0,1]}])");
        const std::vector<uint8_t> px = draw(layer);
        EXPECT_TRUE(near(at(px, 32, 32), kRed, 1)) << "the overlay inside the shape";
        EXPECT_TRUE(near(at(px, position == 1 ? 20 : 22, 32), kGreen, 1)) << "the stroke";
        EXPECT_TRUE(near(at(px, 10, 10), kBlue, 1));
    }
}

TEST_F(LayerStyleTest, StrokeWidthFollowsTheOutputScale) {
    // At 50 % the square covers pixels 11..20 and the ring is 2.5 px wide.
    RenderAVLayer* layer = makeSquare(R"([{"name":"frameFX/enabled","data":[0, 1,0,0,1, 5, 1]}])", 50);
    const std::vector<uint8_t> px = draw(layer);
    EXPECT_TRUE(near(at(px, 9, 16), kRed, 1));
    EXPECT_TRUE(near(at(px, 7, 16), kBlue, 1));
    EXPECT_TRUE(near(at(px, 16, 16), kWhite, 1));
}

TEST_F(LayerStyleTest, ColourOverlayKeepsAlphaAndFollowsTheFramesBlendMode) {
    qvtest::TemplateFolder folder("styles");
    ASSERT_TRUE(folder.writeFile("datas/overlay.json", "[[0, 1,0,0,1], [3, 1,0,0,1]]"));
    Config config("{}", folder.path());
    RenderAVLayer* layer =
        makeSquare(R"([{"name":"solidFill/enabled","data":"overlay.json"}])", 100, "#8080FF", &config);
    std::vector<uint8_t> px = draw(layer, 0);
    EXPECT_TRUE(near(at(px, 32, 32), kRed, 1)) << "Normal";
    EXPECT_TRUE(near(at(px, 10, 10), kBlue, 1)) << "transparent texels untouched";
    px = draw(layer, 1);
    EXPECT_TRUE(near(at(px, 32, 32), Rgba{128, 0, 0, 255}, 1)) << "Multiply on the second frame";

    testing::internal::CaptureStdout();
    ASSERT_TRUE(folder.writeFile("datas/bad.json", "[[40, 1,0,0,1], [41, 0,1,0,1]]"));
    layer = makeSquare(R"([{"name":"solidFill/enabled","data":"bad.json"}])", 100, "#FFFFFF", &config);
    const std::string log = testing::internal::GetCapturedStdout();
    size_t warnings = 0;
    for (size_t at = log.find("blend mode"); at != std::string::npos; at = log.find("blend mode", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_TRUE(near(at(draw(layer, 0), 32, 32), kRed, 1)) << "drawn Normal";

    layer = makeSquare(R"([{"name":"solidFill/enabled"}])");
    EXPECT_TRUE(near(at(draw(layer, 0), 32, 32), kWhite, 1)) << "no rows: opaque white, Normal";
}

TEST_F(LayerStyleTest, DropShadowFallsAwayFromTheLight) {
    qvtest::TemplateFolder folder("styles");
    ASSERT_TRUE(folder.writeFile("datas/shadow.json", "[[0, 0,0,0,1, 90, 10, 0], [0, 0,0,0,1, 90, 10, 4]]"));
    Config config("{}", folder.path());
    RenderAVLayer* layer = makeSquare(R"([{"name":"dropShadow/enabled","data":"shadow.json"}])", 100, "#FFFFFF",
                                      &config);
    std::vector<uint8_t> px = draw(layer, 0);
    EXPECT_TRUE(near(at(px, 32, 47), kBlack, 1)) << "below the square";
    EXPECT_TRUE(near(at(px, 32, 51), kBlack, 1));
    EXPECT_TRUE(near(at(px, 32, 53), kBlue, 1));
    EXPECT_TRUE(near(at(px, 32, 18), kBlue, 1)) << "nothing above";
    EXPECT_TRUE(near(at(px, 32, 32), kWhite, 1)) << "the square over its shadow";
    auto* shadow = dynamic_cast<DropShadowLayerStyle*>(layer->layerStyles().at(0));
    ASSERT_NE(shadow, nullptr);
    EXPECT_NEAR(shadow->offset().m2, 0.0f, 1e-4);
    EXPECT_NEAR(shadow->offset().m5, -10.0f, 1e-4);
    // Only the size changes: the same offset, a soft edge.
    px = draw(layer, 1);
    EXPECT_NEAR(shadow->offset().m5, -10.0f, 1e-4);
    EXPECT_TRUE(near(at(px, 32, 43), kBlack, 10)) << "well inside the shadow";
    const Rgba edge = at(px, 32, 52);
    EXPECT_GT(edge[2], 0);
    EXPECT_LT(edge[2], 255) << "the shadow's edge is blurred into the blue";
}

// The chain draws only around the layer and its shadow: a shadow falling to
// any side is drawn whole, out to its far end, and turning the light darkens
// as much of the blue.
TEST_F(LayerStyleTest, ShadowIsDrawnWholeOnEverySide) {
    struct Case {
        float angle;
        int dx, dy;  // the side the shadow falls to, y = 0 the top row
    };
    const Case cases[] = {{0, -1, 0}, {90, 0, 1}, {180, 1, 0}, {270, 0, -1}};
    long reference = -1;
    for (const Case& c : cases) {
        char styles[96];
        snprintf(styles, sizeof(styles), R"([{"name":"dropShadow/enabled","data":[0, 0,0,0,1, %.0f, 12, 4]}])",
                 c.angle);
        const std::vector<uint8_t> px = draw(makeSquare(styles));
        // The square spans 22..41; its shadow lies 12 pixels over, softly
        // blurred: dark 4 pixels past the square on its side, none on the other.
        const auto past = [](int side) { return side < 0 ? 18 : side > 0 ? 45 : 32; };
        EXPECT_TRUE(near(at(px, past(c.dx), past(c.dy)), kBlack, 12)) << "angle " << c.angle;
        EXPECT_TRUE(near(at(px, past(-c.dx), past(-c.dy)), kBlue, 1)) << "angle " << c.angle;
        long sum = 0;
        for (size_t i = 2; i < px.size(); i += 4) sum += 255 - px[i];
        if (reference < 0) reference = sum;
        EXPECT_NEAR(sum, reference, reference / 200) << "angle " << c.angle;
    }
    EXPECT_GT(reference, 40 * 255) << "a shadow shows beside the square";
}

TEST_F(LayerStyleTest, StylesDrawOverlayShadowStrokeWhateverTheirOrder) {
    RenderAVLayer* layer = makeSquare(R"([
        {"name":"frameFX/enabled","data":[0, 0,1,0,1, 3, 1]},
        {"name":"dropShadow/enabled","data":[0, 0,0,0,1, 90, 12, 0]},
        {"name":"solidFill/enabled","data":[0, 1,0,0,1]}])");
    ASSERT_EQ(layer->numberLayerStyle(), 3u);
    const std::vector<uint8_t> px = draw(layer);
    EXPECT_TRUE(near(at(px, 32, 43), kGreen, 1)) << "the stroke, drawn last, is not overlaid";
    EXPECT_TRUE(near(at(px, 32, 50), kBlack, 1)) << "the shadow beyond the stroke";
    EXPECT_TRUE(near(at(px, 18, 32), kBlue, 1));
}

// A translucent layer with a style is laid over the picture below once: a
// style that adds nothing (alpha 0) leaves every pixel as the same layer
// draws without it, whatever the layer's blend mode and opacity, at its
// soft edges too (the square sits between pixels).
TEST_F(LayerStyleTest, AStyleThatAddsNothingLeavesATranslucentLayerAsWithoutIt) {
    const char* const styles[] = {
        R"([{"name":"dropShadow/enabled","data":[0, 0,0,0,0, 90, 6, 4]}])",
        R"([{"name":"frameFX/enabled","data":[0, 1,0,0,0, 3, 1]}])",
        R"([{"name":"solidFill/enabled","data":[0, 1,0,0,0]}])",
    };
    const BlendMode modes[] = {kBlendNormal, kBlendMultiply, kBlendScreen, kBlendSaturation};
    for (const char* style : styles)
        for (BlendMode mode : modes)
            for (float opacity : {1.0f, 0.5f}) {
                SCOPED_TRACE(std::string(style) + " mode " + std::to_string(mode) + " opacity " +
                             std::to_string(opacity));
                std::vector<uint8_t> px[2];
                for (int styled = 0; styled < 2; ++styled) {
                    RenderAVLayer* layer = makeSquare(styled ? style : "[]", 100, "#80FF0000");
                    layer->setTransformAtTime(Vec3(10, 10, 0), Vec3(32.5f, 31.7f, 0), Vec3(0, 0, 0), Vec3(1, 1, 1),
                                              0);
                    layer->setBlendMode(mode);
                    layer->setAlphaAtTime(opacity, 0);
                    px[styled] = draw(layer);
                }
                int worst = 0, wx = 0, wy = 0;
                for (int y = 0; y < mSize; ++y)
                    for (int x = 0; x < mSize; ++x)
                        for (int c = 0; c < 4; ++c) {
                            const int d = std::abs(at(px[0], x, y)[c] - at(px[1], x, y)[c]);
                            if (d > worst) worst = d, wx = x, wy = y;
                        }
                EXPECT_LE(worst, 2) << "at (" << wx << ", " << wy << ")";
                if (mode == kBlendNormal && opacity == 1.0f) {
                    // Red at alpha 128 over blue, mixed once.
                    EXPECT_TRUE(near(at(px[1], 32, 32), Rgba{128, 0, 127, 255}, 2));
                }
            }
}

// A colour overlay is laid over the layer's own colour where the layer
// shows, keeping its alpha, and the result over the picture below once: half
// red on white at alpha 128 is (255, 128, 128) at 128 over blue.
TEST_F(LayerStyleTest, ColourOverlayOnATranslucentLayerIsLaidOverTheLayerThenTheBackdrop) {
    RenderAVLayer* layer = makeSquare(R"([{"name":"solidFill/enabled","data":[0, 1,0,0,0.5]}])", 100, "#80FFFFFF");
    const std::vector<uint8_t> px = draw(layer);
    const Rgba got = at(px, 32, 32);
    EXPECT_TRUE(near(got, Rgba{128, 64, 191, 255}, 2))
        << "got (" << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << ")";
}

// A style cloned through the registry after its original drew draws byte for
// byte as the original, on that frame and on the next, whose row changes the
// blend mode, colour and size (at 50 % output scale).
TEST_F(LayerStyleTest, ClonedStylesDrawLikeTheirOriginals) {
    const struct {
        const char* name;
        const char* rows;
    } kStyles[] = {
        {"frameFX/enabled", "[[0, 1,0,0,1, 5, 1], [3, 0,1,0,0.5, 3, 3]]"},
        {"solidFill/enabled", "[[0, 1,0,0,1], [3, 0,1,0,0.5]]"},
        {"dropShadow/enabled", "[[0, 0,0,0,1, 90, 10, 0], [2, 0,0,0,0.5, 90, 10, 4]]"},
    };
    qvtest::TemplateFolder folder("styles");
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        ASSERT_TRUE(folder.writeFile("datas/rows.json", style.rows));
        Config config("{}", folder.path());
        RenderAVLayer* layer = makeSquare(std::string(R"([{"name":")") + style.name + R"(","data":"rows.json"}])",
                                          50, "#8080FF", &config);
        draw(layer, 0);
        RenderLayerStyle* original = layer->layerStyles().at(0);
        std::unique_ptr<RenderLayerStyle> clone(RenderLayerStyleManager::cloneLayerStyle(original, layer));
        ASSERT_NE(clone, nullptr);
        const unsigned square = picture(Rgba{0, 0, 0, 0}, Rgba{128, 128, 255, 255}, 11, 21);
        for (long long frame : {0, 1}) {
            const std::vector<uint8_t> want = drawStyle(layer, original, square, frame);
            EXPECT_NE(at(want, 16, 16), at(want, 2, 2)) << "the square differs from the corner";
            EXPECT_TRUE(drawStyle(layer, clone.get(), square, frame) == want) << "frame " << frame;
        }
        gl()->glDeleteTextures(1, &square);
    }
}

}  // namespace
