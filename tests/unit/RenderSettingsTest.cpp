/*
 * Scales numbers, vectors and matrices by a percentage and checks the results, along with the
 * defaults and the stored video metadata of RenderSettings. The scaling tests get their settings
 * from withRatio and pass a value straight to an overload of convertByResolutionRatio. A ratio of
 * 100 must hand the value back unchanged. The overloads differ in how they round and in which
 * matrix elements they touch, so each has its own table or expected matrix. The metadata test
 * follows one record through adding, editing in place, overwriting and removal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "project/RenderSettings.h"
#include "renderer/TransformManager.h"

using namespace Quorvane::Core;

namespace {

// Returns the settings by value, so a test can call a conversion on the temporary within the same
// expression.
RenderSettings withRatio(int ratio) {
    RenderSettings settings;
    settings.setResolutionRatio(ratio);
    return settings;
}

TEST(RenderSettings, Defaults) {
    RenderSettings settings;
    EXPECT_FALSE(settings.mSourceCacheEnabled);
    // 300 * 1024 * 1024 bytes, the same default as in the render-process record.
    EXPECT_EQ(settings.mSourceCacheSize, 314572800LL);
    EXPECT_TRUE(settings.mLoopAsset);
    EXPECT_EQ(settings.mResolutionRatio, 100);
    EXPECT_TRUE(settings.mVideoMetadata.empty());
    settings.enableSourceCache(true);
    settings.setSourceCacheSize(1024);
    settings.setLoopAsset(false);
    // Ratios above 100 are kept as given, so output can also be enlarged.
    settings.setResolutionRatio(250);
    EXPECT_TRUE(settings.mSourceCacheEnabled);
    EXPECT_EQ(settings.mSourceCacheSize, 1024);
    EXPECT_FALSE(settings.mLoopAsset);
    EXPECT_EQ(settings.mResolutionRatio, 250);
}

// The product is rounded when it lies within 0.001 of a whole number, which absorbs float error,
// and is floored otherwise. So 303 at 33 is 99.99, which is 0.01 short of 100 and gives 99, while
// 1999999 at 33 is 659999.67 and gives 659999. Flooring goes downward for negatives too: -3 at 50
// is -1.5 and gives -2.
TEST(RenderSettings, IntRatioRoundsOnlyWithinAThousandthElseFloors) {
    struct Case {
        int ratio;
        int v;
        int expected;
    } cases[] = {
        {100, 3, 3},          {100, 2147483647, 2147483647},  // untouched, no product taken
        {50, 3, 1},           {50, 1080, 540},  {50, -3, -2},  {50, 0, 0},
        {33, 100, 33},        {33, 303, 99},    {67, 3, 2},    {75, 1081, 810},
        {150, 1, 1},          {200, 1920, 3840}, {33, 1999999, 659999},
    };
    for (const Case& c : cases) {
        // Adds the value and the ratio to a failure message, since the rows share one assertion.
        SCOPED_TRACE(testing::Message() << c.v << " at " << c.ratio);
        EXPECT_EQ(withRatio(c.ratio).convertByResolutionRatio(c.v), c.expected);
    }
}

// Floats are scaled without rounding. Integer vectors follow another rule than single integers: -7
// at 50 is -3.5 and becomes -3 here, where the single-integer rule would floor it to -4.
TEST(RenderSettings, FloatAndVectorRatios) {
    struct Case {
        int ratio;
        float v;
        float expected;
    } floats[] = {{100, 1.5f, 1.5f}, {50, 3.0f, 1.5f}, {33, 100.0f, 33.0f}, {75, -10.0f, -7.5f}};
    for (const auto& c : floats) EXPECT_FLOAT_EQ(withRatio(c.ratio).convertByResolutionRatio(c.v), c.expected);

    Vec2 v = withRatio(75).convertByResolutionRatio(Vec2(10.0f, -4.0f));
    EXPECT_FLOAT_EQ(v.x, 7.5f);
    EXPECT_FLOAT_EQ(v.y, -3.0f);
    v = withRatio(100).convertByResolutionRatio(Vec2(0.3f, 7.0f));
    EXPECT_FLOAT_EQ(v.x, 0.3f);
    EXPECT_FLOAT_EQ(v.y, 7.0f);

    struct IntCase {
        int ratio;
        Vec2i v;
        Vec2i expected;
    } ints[] = {
        {50, Vec2i(3, 1080), Vec2i(1, 540)},
        {50, Vec2i(-7, 7), Vec2i(-3, 3)},  // the float factor truncates toward zero
        {75, Vec2i(8, -4), Vec2i(6, -3)},
        {100, Vec2i(1919, -1), Vec2i(1919, -1)},
        {200, Vec2i(640, 360), Vec2i(1280, 720)},
    };
    for (const auto& c : ints) {
        Vec2i r = withRatio(c.ratio).convertByResolutionRatio(c.v);
        EXPECT_EQ(r.x, c.expected.x) << c.ratio;
        EXPECT_EQ(r.y, c.expected.y) << c.ratio;
    }
}

// Elements m2 and m5 hold the translation and the other four the rotation and scale. Output size
// changes where a layer sits, but its own scale must not be applied twice.
TEST(RenderSettings, AffineRatioScalesTranslationOnly) {
    Affine a;
    a.set(Vec2(5, 6), Vec2(100, 40), Vec2(2, 3), 30.0f);
    const Affine scaled = withRatio(75).convertByResolutionRatio(a);
    // Measured against the source matrix, so the test does not depend on how set combines its
    // arguments.
    EXPECT_FLOAT_EQ(scaled.m2, a.m2 * 0.75f);
    EXPECT_FLOAT_EQ(scaled.m5, a.m5 * 0.75f);
    // Exact equality, because these elements are to be copied and not computed.
    EXPECT_EQ(scaled.m0, a.m0);
    EXPECT_EQ(scaled.m1, a.m1);
    EXPECT_EQ(scaled.m3, a.m3);
    EXPECT_EQ(scaled.m4, a.m4);

    Affine t;
    // A pure translation gives round numbers: 100 * 0.75 = 75 in m2 and 40 * 0.75 = 30 in m5.
    t.setTranslate(100, 40);
    const Affine moved = withRatio(75).convertByResolutionRatio(t);
    EXPECT_FLOAT_EQ(moved.m2, 75.0f);
    EXPECT_FLOAT_EQ(moved.m5, 30.0f);

    const Affine same = withRatio(100).convertByResolutionRatio(a);
    EXPECT_EQ(same.m2, a.m2);
    EXPECT_EQ(same.m5, a.m5);
}

// Combines a rotation with a different scale on each axis and leaves the translation out, so a
// swapped element or a wrong order of products changes the result.
Mat4 sampleLinear() {
    Mat4 m;
    m.setZRotation(0.7f);
    m.scale(1.5f, 0.5f, 2.0f);
    return m;
}

// Compares element by element within a tolerance, and names the index that differs.
void expectNear(const Mat4& a, const Mat4& b, float tol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// With the last argument true, the translation in elements 12 to 14 is multiplied by the factor
// and the rest is copied exactly. The frame size passed in has no part in the expected values.
TEST(RenderSettings, Mat4InCompositionSpaceScalesTranslation) {
    Mat4 m = sampleLinear();
    m.m[12] = 100;
    m.m[13] = -40;
    m.m[14] = 8;
    const Mat4 r = withRatio(50).convertByResolutionRatio(m, 1920, 1080, true);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.m[i], m.m[i]);
    EXPECT_FLOAT_EQ(r.m[12], 50);
    EXPECT_FLOAT_EQ(r.m[13], -20);
    EXPECT_FLOAT_EQ(r.m[14], 4);
    EXPECT_EQ(r.m[15], m.m[15]);
}

// In the GL frame, T(t) * L about the composition centre becomes T(f * t) * L
// about the centre of the scaled output.
TEST(RenderSettings, Mat4InGLFrameLandsInScaledOutputFrame) {
    struct Case {
        int ratio;
        float w, h;
    } cases[] = {{50, 1920, 1080}, {75, 720, 1280}, {200, 100, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        const float f = c.ratio / 100.0f;
        Mat4 m;
        m.setTranslate(30, -12, 5);
        m.mult(sampleLinear());
        Mat4 expected;
        expected.setTranslate(30 * f, -12 * f, 5 * f);
        expected.mult(sampleLinear());
        // The two matrices come from different chains of float products, so they can agree only
        // within a tolerance.
        expectNear(withRatio(c.ratio).convertByResolutionRatio(m, c.w, c.h, false), expected, 2e-3f);
    }
}

// Both frames are tried, because a detour through the GL frame would leave small float errors that
// the exact comparison catches.
TEST(RenderSettings, Mat4UntouchedAtRatio100) {
    Mat4 m = sampleLinear();
    m.m[12] = 3;
    m.m[3] = 0.25f;  // not even affine: returned as is
    for (bool space : {true, false}) {
        const Mat4 r = withRatio(100).convertByResolutionRatio(m, 640, 480, space);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(r.m[i], m.m[i]);
    }
}

TEST(RenderSettings, VideoMetadataIsStoredByValue) {
    RenderSettings settings;
    // An unknown name gives null and adds no entry.
    EXPECT_EQ(settings.findMetadataByName("a.mp4"), nullptr);
    VideoSourceMetadata meta;
    meta.mHasVideo = true;
    meta.mWidth = 640;
    meta.mFps = 25.0;
    settings.addVideoSourceMetadata("a.mp4", meta);
    meta.mWidth = 1;  // the stored copy does not follow
    VideoSourceMetadata* stored = settings.findMetadataByName("a.mp4");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->mWidth, 640);
    stored->mFrameCount = 99;  // callers update the stored record in place
    EXPECT_EQ(settings.findMetadataByName("a.mp4")->mFrameCount, 99);

    settings.addVideoSourceMetadata("b.mp4", meta);
    EXPECT_EQ(settings.findMetadataByName("a.mp4"), stored);  // other entries keep their address
    // meta has had a width of 1 since the copy test above, which is what tells the new record from
    // the old 640.
    settings.addVideoSourceMetadata("a.mp4", meta);           // overwrite
    EXPECT_EQ(settings.findMetadataByName("a.mp4")->mWidth, 1);
    // The entry behind stored is gone after this, so the checks that follow look it up by name.
    settings.removeVideoSourceMetadata("a.mp4");
    EXPECT_EQ(settings.findMetadataByName("a.mp4"), nullptr);
    EXPECT_NE(settings.findMetadataByName("b.mp4"), nullptr);
    settings.clearVideoSourceMetadata();
    EXPECT_EQ(settings.findMetadataByName("b.mp4"), nullptr);

    // The copy gets its own metadata table, so what is added to it stays out of the source
    // settings.
    RenderSettings copy = settings;  // the render manager keeps a copy
    copy.addVideoSourceMetadata("c.mp4", meta);
    EXPECT_EQ(settings.findMetadataByName("c.mp4"), nullptr);
}

}  // namespace
