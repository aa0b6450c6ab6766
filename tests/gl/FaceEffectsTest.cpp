// Face reshape and face landmark display on llvmpipe. The reshape input holds
// its own texel position in red and green, so every output pixel tells which
// texel the warp sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "TextFixtures.h"
#include "effects/FaceLandmarkDisplay.h"
#include "effects/FaceReshapeEffect.h"
#include "gl/GLShader.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// Stays below 256 so that position() can hold each coordinate in one byte.
constexpr int kSize = 200;

// Pixel (73, 70) is painted (73, 70, 0, 255), so a colour read back is the address of the texel
// sampled.
Rgba position(int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 0, 255}; }

// A synthetic 68-point face about (cx, cy), y downward: jaw on a half
// ellipse with the chin tip 70 px below, eye corners 20 px above the centre
// (eye centres 60 px apart), nose down the middle, mouth 35 px below.
std::vector<float> syntheticFace(float cx, float cy) {
    // 68 points as x, y pairs: point i sits at floats 2i and 2i + 1. The loops below set each of
    // them, so no zero from the initial fill remains.
    std::vector<float> p(136, 0.0f);
    auto set = [&p](int i, float x, float y) {
        p[2 * i] = x;
        p[2 * i + 1] = y;
    };
    const float pi = 3.14159265f;
    // The angle runs from pi down to 0: point 0 is the left end (cx - 60, cy), point 8 the chin
    // tip (cx, cy + 70), point 16 the right end.
    for (int i = 0; i <= 16; ++i) {
        const float a = pi - i * pi / 16;
        set(i, cx + 60 * std::cos(a), cy + 70 * std::sin(a));
    }
    for (int i = 17; i <= 26; ++i) set(i, cx - 50 + (i - 17) * 11, cy - 40);
    // Point 30, the nose tip, ends at cy - 25 + 24 = cy - 1, which is (100, 89) for the face at
    // (100, 90) that most tests use.
    for (int i = 27; i <= 30; ++i) set(i, cx, cy - 25 + (i - 27) * 8);
    for (int i = 31; i <= 35; ++i) set(i, cx - 12 + (i - 31) * 6, cy + 10);
    // The six offsets add up to 0 in x and in y, so the mean of each eye's points is exactly (cx -
    // 30, cy - 20) or (cx + 30, cy - 20). The expected eye distance of 60 rests on this.
    const float eyeX[6] = {-10, -5, 5, 10, 5, -5}, eyeY[6] = {0, -4, -4, 0, 4, 4};
    for (int i = 0; i < 6; ++i) {
        set(36 + i, cx - 30 + eyeX[i], cy - 20 + eyeY[i]);
        set(42 + i, cx + 30 + eyeX[i], cy - 20 + eyeY[i]);
    }
    // Twelve steps of pi / 6 close the ellipse, so points 60 to 67 fall on 48 to 55 again. Points
    // 51 and 57, the middle of the upper and lower lip, are then set once more to be free of
    // rounding from the sine and cosine.
    for (int i = 48; i <= 67; ++i) {
        const float a = pi - (i - 48) * pi / 6;
        set(i, cx + 25 * std::cos(a), cy + 36 - 8 * std::sin(a));
    }
    set(51, cx, cy + 28);
    set(57, cx, cy + 44);
    return p;
}

using Painter = Rgba (*)(int, int);

// Each test makes a layer with one effect, or with both, feeds it points and strengths through its
// setters, draws a painted picture and compares the result with the painter pixel by pixel.
class FaceEffectsTest : public qvtest::EffectTestHarness {
protected:
    // The effect is created by name from JSON, then cast to the class the test expects. A wrong
    // class gives null and only a non-fatal failure here, so callers must stop with ASSERT_NE
    // before using the pointer.
    template <class T>
    T* make(const char* name, int w = kSize, int h = kSize) {
        makeLayer(w, h);
        T* e = dynamic_cast<T*>(addEffect(std::string(R"({"name": ")") + name + "\"}"));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    FaceReshapeEffect* reshape() { return make<FaceReshapeEffect>("VE_Face_ReShape"); }
    FaceLandmarkDisplay* display() { return make<FaceLandmarkDisplay>("VE_Face_Landmark_Display", 100, 100); }

    // The picture takes the layer's base size, so painter coordinates are layer coordinates.
    // `flagged` marks the input as stored with its top row first.
    Picture draw(bool flagged = false, Painter painter = position) {
        const Vec2i size = mLayer->layerSizeExtendData().baseSize;
        return drawLayer(upload(Picture::of(size.x, size.y, painter), flagged), 0);
    }
    // Every pixel equals the painted picture.
    static ::testing::AssertionResult unchanged(const Picture& out, Painter painter = position) {
        // An empty picture would skip both loops and count as unchanged, so it fails first.
        if (out.width == 0) return ::testing::AssertionFailure() << "nothing drawn";
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                if (out.at(x, y) != painter(x, y))
                    return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " changed";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(FaceEffectsTest, ReshapeWithoutFacesOrStrengthsCopies) {
    // reshape() makes a new layer and effect in each pass, so the face added in the first pass is
    // not there when the second checks the case without faces.
    for (bool flagged : {false, true}) {
        FaceReshapeEffect* e = reshape();
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(unchanged(draw(flagged))) << "no faces, flagged " << flagged;
        const std::vector<float> face = syntheticFace(100, 90);
        e->addFace(face.data(), face.size());
        EXPECT_TRUE(unchanged(draw(flagged))) << "strengths 0, flagged " << flagged;
        EXPECT_TRUE(glStateIsClean());
    }
}

// Landmarks count rows from the picture's top whichever way the input stores them.
TEST_F(FaceEffectsTest, EyeEnlargePullsTexelsTowardTheEyeCentre) {
    for (bool flagged : {true, false}) {
        SCOPED_TRACE(flagged ? "top row first" : "bottom row first");
        FaceReshapeEffect* e = reshape();
        ASSERT_NE(e, nullptr);
        const std::vector<float> face = syntheticFace(100, 90);
        e->addFace(face.data(), face.size());
        e->updateEyeEnlargeStrength(1.0f);
        ASSERT_EQ(e->faces().size(), 1u);
        // The eye centres are (70, 70) and (130, 70). The distance is known as soon as the face is
        // added, before any draw.
        EXPECT_FLOAT_EQ(e->faces()[0]->eyeDistance, 60.0f);
        const Picture out = draw(flagged);
        // The left warp centre lies 5 % of the way toward the right eye: (73, 70).
        const double cx = 73, cy = 70, radius = 0.33 * 60;
        int pulled = 0;
        for (int y = 40; y < 100; ++y) {
            // The right eye's warp centre is (127, 70) and its reach starts at x = 107.2, so
            // columns below 100 show the left eye's warp alone.
            for (int x = 45; x < 100; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double dist = std::hypot(px - cx, py - cy);
                // The weight is 0.88 at the centre and 1 from the radius of 19.8 outward. Pixel
                // (82, 70) has its centre 9.5 from the warp centre, which gives a weight of 0.908;
                // it samples x = 73 + 9.5 * 0.908 = 81.6, texel 81.
                const double w =
                    std::min(1.0, std::max(0.0, 1.0 - 0.12 * (1.0 - (dist / radius) * (dist / radius))));
                const Rgba want = position(int(std::floor(cx + (px - cx) * w)), int(std::floor(cy + (py - cy) * w)));
                ASSERT_TRUE(near(out.at(x, y), want, 1)) << x << ", " << y;
                if (dist > radius) {
                    EXPECT_EQ(out.at(x, y), position(x, y)) << x << ", " << y;
                }
                // Close to the centre the shift is a small part of a texel, so those pixels are
                // not expected to change.
                if (dist > 3 && dist < radius && out.at(x, y) != position(x, y)) ++pulled;
            }
        }
        // The largest shift this warp makes is about 0.91 texel, at 11.4 from the centre. The
        // tolerance of 1 above would therefore also accept an unwarped picture, and this count is
        // what proves the warp took place.
        EXPECT_GT(pulled, 500);
        EXPECT_EQ(out.at(73, 70), position(73, 70)) << "the centre texel stays";
        EXPECT_EQ(out.at(73, 129), position(73, 129)) << "the mirror of the eye stays";
    }
}

TEST_F(FaceEffectsTest, ChinMovesTowardTheNose) {
    FaceReshapeEffect* e = reshape();
    ASSERT_NE(e, nullptr);
    const std::vector<float> face = syntheticFace(100, 90);
    e->addFace(face.data(), face.size());
    e->updateChinChangeStrength(1.0f);
    const Picture out = draw(true);
    // The chin tip (100, 160) samples 8 % of its distance to the nose tip (100, 89) further down.
    EXPECT_TRUE(near(out.at(100, 160), position(100, 166), 1));
    // 1.25 times the eye distance is 75, and this pixel is 80 above the chin tip.
    EXPECT_EQ(out.at(100, 80), position(100, 80)) << "beyond 1.25 E of the chin";
}

TEST_F(FaceEffectsTest, FacesSentToTheWarp) {
    FaceReshapeEffect* e = reshape();
    ASSERT_NE(e, nullptr);
    e->updateEyeEnlargeStrength(1.0f);
    // A face of 100 floats stays in the list but is not warped.
    const std::vector<float> partial(100, 50.0f);
    // The call with 100 floats adds a face, the one with 0 floats adds none, hence one face in the
    // list.
    e->addFace(partial.data(), partial.size());
    e->addFace(partial.data(), 0);
    ASSERT_EQ(e->faces().size(), 1u);
    EXPECT_EQ(e->faces()[0]->eyeDistance, 0.0f);
    EXPECT_TRUE(unchanged(draw()));
    // -1 is no possible face count, so a query that fails and leaves `sent` untouched cannot pass
    // for 0. The query comes after a draw because it reads the count that draw left in the
    // program.
    int sent = -1;
    gl()->glGetUniformiv(e->warpProgram()->program(), e->warpProgram()->getUniformLocation("numFaces"), &sent);
    EXPECT_EQ(sent, 0);

    e->clearFaces();
    // Four faces go in, the fourth equal to the second, and three are expected to reach the
    // shader.
    for (float cx : {40.0f, 100.0f, 160.0f, 100.0f}) {
        const std::vector<float> face = syntheticFace(cx, 90);
        e->addFace(face.data(), face.size());
    }
    const Picture warped = draw();
    gl()->glGetUniformiv(e->warpProgram()->program(), e->warpProgram()->getUniformLocation("numFaces"), &sent);
    EXPECT_EQ(sent, 3);
    EXPECT_FALSE(unchanged(warped));
    EXPECT_TRUE(glStateIsClean());

    e->clearFaces();
    EXPECT_TRUE(unchanged(draw())) << "cleared faces copy the input";
}

TEST_F(FaceEffectsTest, StrongNegativeStrengthsStayFinite) {
    FaceReshapeEffect* e = reshape();
    ASSERT_NE(e, nullptr);
    const std::vector<float> face = syntheticFace(100, 90);
    e->addFace(face.data(), face.size());
    e->updateEyeEnlargeStrength(-10.0f);
    e->updateMouthAdjustStrength(-10.0f);
    const Picture out = draw(true);
    // Where the weight reaches 0 the sample lands outside the picture and takes its edge.
    const Rgba centre = out.at(73, 70);
    EXPECT_TRUE(centre[0] == 0 || centre[0] == kSize - 1 || centre[1] == 0 || centre[1] == kSize - 1)
        << int(centre[0]) << ", " << int(centre[1]);
    // The input is opaque everywhere, so a sample taken from the picture or its edge has alpha
    // 255. Another value would mean a pixel that did not come from the picture.
    for (int y = 0; y < kSize; y += 3)
        for (int x = 0; x < kSize; x += 3) EXPECT_EQ(out.at(x, y)[3], 255) << x << ", " << y;
    EXPECT_EQ(out.at(73, 10), position(73, 10)) << "far from the eyes and mouth";
}

TEST_F(FaceEffectsTest, ReshapeCopyKeepsStrengthsNotFaces) {
    FaceReshapeEffect* e = reshape();
    ASSERT_NE(e, nullptr);
    const std::vector<float> face = syntheticFace(100, 90);
    e->addFace(face.data(), face.size());
    e->updateEyeEnlargeStrength(0.5f);
    e->updateNoseAdjustStrength(0.25f);
    // The test owns the clone through `clone`; `copy` is only a typed view of it and must not
    // outlive it.
    std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(e, mLayer));
    FaceReshapeEffect* copy = dynamic_cast<FaceReshapeEffect*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // 0.5 and 0.25 are exact in binary, so plain equality holds for the floats.
    EXPECT_EQ(copy->eyeEnlargeStrength(), 0.5f);
    EXPECT_EQ(copy->noseAdjustStrength(), 0.25f);
    EXPECT_TRUE(copy->faces().empty());
    // Each effect has its own program, so uniforms set for one do not reach the other.
    EXPECT_NE(copy->warpProgram(), e->warpProgram());
}

// Holds no black, so each opaque black pixel in the output belongs to a landmark square.
Rgba grey(int, int) { return Rgba{200, 150, 100, 255}; }

// Pixels of the output that are opaque black.
int blackCount(const Picture& out, int* minX = nullptr, int* minY = nullptr) {
    // The minima start far beyond any picture drawn here. Without a black pixel they stay at
    // 1048576, which matches no expected corner.
    int n = 0, mx = 1 << 20, my = 1 << 20;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            if (out.at(x, y) == Rgba{0, 0, 0, 255}) {
                ++n;
                mx = std::min(mx, x);
                my = std::min(my, y);
            }
    if (minX) *minX = mx;
    if (minY) *minY = my;
    return n;
}

TEST_F(FaceEffectsTest, LandmarkSquaresOverTheCopy) {
    // A square covers size x size pixels around its point: size 10 at (50, 50) fills 45 to 54,
    // which is 100 pixels. At (0, 0) size 6 spans -3 to 2, and only 0 to 2 lies in the picture,
    // leaving 9. Ten points of size 2 give 40, and three floats make one point of 4 pixels.
    const struct {
        const char* what;
        std::vector<float> points;
        float size;
        bool flagged;
        int count, minX, minY;
    } cases[] = {
        {"centre", {50, 50}, 10, false, 100, 45, 45},
        {"flagged input: the same place", {20, 30}, 4, true, 16, 18, 28},
        {"unflagged", {20, 30}, 4, false, 16, 18, 28},
        {"top-left corner", {0, 0}, 6, false, 9, 0, 0},
        {"twenty floats, ten points", {5, 5, 15, 5, 25, 5, 35, 5, 45, 5, 55, 5, 65, 5, 75, 5, 85, 5, 95, 5}, 2, false,
         40, 4, 4},
        {"odd count drops the half point", {50, 50, 70}, 2, false, 4, 49, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaceLandmarkDisplay* e = display();
        ASSERT_NE(e, nullptr);
        e->updateLandmark(c.points.data(), c.points.size());
        e->setPointSize(c.size);
        const Picture out = draw(c.flagged, grey);
        int minX = 0, minY = 0;
        EXPECT_EQ(blackCount(out, &minX, &minY), c.count);
        EXPECT_EQ(minX, c.minX);
        EXPECT_EQ(minY, c.minY);
        EXPECT_EQ(out.at(99, 99), grey(99, 99)) << "the copy is upright and unchanged elsewhere";
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(FaceEffectsTest, LandmarksWithoutPointsCopyAndFollowTheContent) {
    FaceLandmarkDisplay* e = display();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pointSize(), 5.0f);
    for (bool flagged : {false, true}) EXPECT_TRUE(unchanged(draw(flagged, grey), grey));

    // A layer grown by 10 px on each side: the points move with the content.
    const float point[2] = {50, 50};
    e->updateLandmark(point, 2);
    e->setPointSize(2);
    // The record is set by hand, as an enlarging effect would leave it: 100 + 2 * 10 on each axis.
    // Point (50, 50) then belongs at (60, 60), and its square of size 2 starts at 59.
    LayerSizeExtendData& record = mLayer->layerSizeExtendData();
    record.size = Vec2i(120, 120);
    record.offset = Vec2(10, 10);
    // draw() paints at the base size, so the grown picture is handed to the effect directly.
    e->draw(upload(Picture::of(120, 120, grey)), 0);
    const Picture grown = output(e);
    ASSERT_EQ(grown.width, 120);
    int minX = 0, minY = 0;
    EXPECT_EQ(blackCount(grown, &minX, &minY), 4);
    EXPECT_EQ(minX, 59);
    EXPECT_EQ(minY, 59);

    std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(e, mLayer));
    FaceLandmarkDisplay* copy = dynamic_cast<FaceLandmarkDisplay*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // Unlike the reshape effect, whose clone starts without faces, this one takes its points
    // along.
    EXPECT_EQ(copy->landmarks(), e->landmarks());
    EXPECT_EQ(copy->pointSize(), 2.0f);
    copy->draw(upload(Picture::of(120, 120, grey)), 0);
    EXPECT_EQ(output(copy).rgba, grown.rgba);
}

// Both effects on one layer with one set of points, in either order and on
// either kind of input: the dots sit on the eye corners and the chin, the eye
// warp moves the picture around the eyes (y 70 of 200), and nothing happens
// at their mirror images (y 129, and 39 for the chin).
TEST_F(FaceEffectsTest, ReshapeAndLandmarksMeetOnTheSameFeatures) {
    const std::vector<float> face = syntheticFace(100, 90);
    // The window of 5 x 5 absorbs the truncation of the point to whole pixels and the shift of
    // less than a texel that the warp gives a dot drawn before it. position() itself paints black
    // only at (0, 0), which no window here touches.
    auto dotNear = [](const Picture& out, int cx, int cy) {
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                if (out.at(x, y) == Rgba{0, 0, 0, 255}) return true;
        return false;
    };
    for (bool displayFirst : {false, true}) {
        for (bool flagged : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "display first " << displayFirst << ", flagged " << flagged);
            makeLayer(kSize, kSize);
            FaceReshapeEffect* reshape = nullptr;
            FaceLandmarkDisplay* dots = nullptr;
            for (int i = 0; i < 2; ++i) {
                // The effect added first draws first. With `displayFirst` the dots come at i = 0
                // and are warped along with the picture; otherwise they are drawn on the warped
                // picture.
                if ((i == 0) == displayFirst)
                    dots = dynamic_cast<FaceLandmarkDisplay*>(addEffect(R"({"name": "VE_Face_Landmark_Display"})"));
                else
                    reshape = dynamic_cast<FaceReshapeEffect*>(addEffect(R"({"name": "VE_Face_ReShape"})"));
            }
            ASSERT_TRUE(reshape && dots);
            reshape->addFace(face.data(), face.size());
            reshape->updateEyeEnlargeStrength(1.0f);
            dots->updateLandmark(face.data(), face.size());
            dots->setPointSize(3.0f);
            const Picture out = draw(flagged);
            ASSERT_EQ(out.width, kSize);
            // Points 36 and 45 are the outer eye corners (60, 70) and (140, 70), and 8 is the chin
            // tip at (100, 160).
            for (int point : {36, 45, 8}) {
                const int x = int(face[2 * point]), y = int(face[2 * point + 1]);
                EXPECT_TRUE(dotNear(out, x, y)) << "point " << point << " at " << x << ", " << y;
                EXPECT_FALSE(dotNear(out, x, kSize - 1 - y)) << "mirror of point " << point;
            }
            // Both eye warps are symmetric about row 70, so the mean row of the moved pixels must
            // lie there; a warp applied upside down would put it near 129. Dots are skipped
            // because they differ from the input without being warped.
            double warpY = 0;
            int warped = 0;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    if (out.at(x, y) == Rgba{0, 0, 0, 255} || out.at(x, y) == position(x, y)) continue;
                    warpY += y;
                    ++warped;
                }
            }
            ASSERT_GT(warped, 200);
            EXPECT_NEAR(warpY / warped, 70.0, 4.0);
        }
    }
}

TEST_F(FaceEffectsTest, PointsThatAreNotNumbersAreRefused) {
    std::vector<float> face = syntheticFace(100, 90);
    // Float 75 is the y of point 37, since 2 * 37 + 1 = 75. One such value refuses the whole face,
    // not just its point.
    face[75] = std::nanf("");
    FaceReshapeEffect* e = reshape();
    ASSERT_NE(e, nullptr);
    e->updateEyeEnlargeStrength(1.0f);
    const std::string log = qvtest::captureLog([&] { e->addFace(face.data(), face.size()); });
    EXPECT_TRUE(e->faces().empty());
    EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
    EXPECT_NE(log.find("float 75 of 136"), std::string::npos) << log;
    EXPECT_TRUE(unchanged(draw()));

    FaceLandmarkDisplay* d = display();
    ASSERT_NE(d, nullptr);
    // The first point is valid and the second has an infinite x at float 2. The list is refused as
    // a whole, so the valid point is not drawn either.
    const float points[] = {50, 50, INFINITY, 20};
    const std::string dots = qvtest::captureLog([&] { d->updateLandmark(points, 4); });
    EXPECT_NE(dots.find("float 2 of 4"), std::string::npos) << dots;
    EXPECT_TRUE(d->landmarks().empty());
    EXPECT_TRUE(unchanged(draw(false, grey), grey));
}

}  // namespace
