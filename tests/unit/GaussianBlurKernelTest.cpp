// The Gaussian blur's kernel: radius and sigma for a size, the merged taps,
// sizes far past the widest kernel and the levels of large sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ManagerFixture.h"
#include "effects/GaussianBlurEffect.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;

namespace {

TEST(GaussianBlurKernel, FreshEffectUsesRadiusFourSigmaTwo) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    EXPECT_EQ(blur.sampleRadius(), 4);
    EXPECT_FLOAT_EQ(blur.sigma(), 2.0f);
    EXPECT_FLOAT_EQ(blur.blurPixels(), 2.0f);
    EXPECT_EQ(blur.matchName(), "VE_Gaussian_Blur");
    // The centre and the two merged pairs of the radius-4 kernel.
    const std::vector<BlurTap> taps = blur.kernel().taps();
    ASSERT_EQ(taps.size(), 5u);
    EXPECT_NEAR(taps[0].weight, 0.204164f, 1e-6f);
    EXPECT_NEAR(taps[1].x, 1.40733f, 1e-5f);
    EXPECT_NEAR(taps[1].weight, 0.304005f, 1e-6f);
    EXPECT_NEAR(taps[2].x, -1.40733f, 1e-5f);
    EXPECT_NEAR(taps[3].x, 3.29421f, 1e-5f);
    EXPECT_NEAR(taps[3].weight, 0.0939128f, 1e-6f);
}

TEST(GaussianBlurKernel, RadiusForSize) {
    // Past size 69 (the widest kernel) the same bell grows with the size.
    const struct {
        float size;
        long long radius;
        float sigma;
    } cases[] = {{0.4f, 0, 0}, {0.5f, 4, 1}, {1, 4, 1},   {2, 6, 2},      {3, 8, 3},      {20, 36, 20},
                 {55, 62, 55}, {69, 62, 69}, {70, 63, 70}, {100, 90, 100}, {138, 125, 138}, {400, 362, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
        blur.calculateSampleRadiusAndSigmaFromPixel(c.size);
        EXPECT_EQ(blur.sampleRadius(), c.radius);
        EXPECT_FLOAT_EQ(blur.sigma(), c.sigma);
        EXPECT_FLOAT_EQ(blur.blurPixels(), std::round(c.size)) << "blur pixels keep the size";
    }
}

TEST(GaussianBlurKernel, TapsStayFiniteAndSumToOneAtEverySize) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    for (int s = 1; s <= 5000; ++s) {
        blur.calculateSampleRadiusAndSigmaFromPixel(static_cast<float>(s));
        const GaussianKernel k = blur.kernel();
        ASSERT_GE(k.radius, 4) << s;
        ASSERT_TRUE(std::isfinite(k.sigma)) << s;
        const int levels = PyramidBlur::levelsFor(k);
        const std::vector<BlurTap> taps = levels == 0 ? k.taps() : k.levelTaps(levels, 0.0f);
        ASSERT_LE(taps.size(), static_cast<size_t>(TapProgram::kMaxTaps)) << s;
        double sum = 0;
        for (const BlurTap& t : taps) {
            ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.weight)) << s;
            sum += t.weight;
        }
        ASSERT_NEAR(sum, 1.0, 1e-4) << s;
    }
}

TEST(GaussianBlurKernel, LargeSizesRunOnFewerTexels) {
    // Up to size 4 the kernel is drawn directly; from 5 to 39 on one level
    // (a sigma of at least 2.5 of its texels); above, the coarsest level keeps
    // a sigma of 10 to 20 of its texels, so the taps per pass stay few.
    for (float s : {4.0f, 5.0f, 12.0f, 39.0f, 40.0f, 50.0f, 200.0f, 400.0f, 5000.0f}) {
        SCOPED_TRACE(s);
        const GaussianKernel k = GaussianKernel::forSize(s);
        const int levels = PyramidBlur::levelsFor(k);
        EXPECT_EQ(levels == 0, s < 5.0f);
        EXPECT_EQ(levels == 1, s >= 5.0f && s < 40.0f);
        if (levels == 1) {
            EXPECT_GE(s / 2, 2.5f);
            EXPECT_LE(k.levelTaps(levels, 0.0f).size(), 49u);
        } else if (levels > 1) {
            EXPECT_GE(s / (1 << levels), 10.0f);
            EXPECT_LT(s / (1 << levels), 20.0f);
            EXPECT_LE(k.levelTaps(levels, 0.0f).size(), 49u);
        } else {
            EXPECT_LE(k.taps().size(), 37u);
        }
    }
}

TEST(GaussianBlurKernel, OneFixedProgramForEverySize) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    const std::string vertex = blur.getVertexFunction(), fragment = blur.getFragmentFunction();
    EXPECT_TRUE(blur.rebuildPending());
    for (float s : {0.0f, 1.0f, 20.0f, 400.0f}) {
        blur.calculateSampleRadiusAndSigmaFromPixel(s);
        EXPECT_EQ(blur.getVertexFunction(), vertex);
        EXPECT_EQ(blur.getFragmentFunction(), fragment);
    }
    EXPECT_NE(fragment.find("uniform vec3 taps[" + std::to_string(TapProgram::kMaxTaps) + "]"), std::string::npos);
}

TEST(GaussianBlurKernel, SizesFollowTheOutputScale) {
    qvtest::TestManager manager(50);
    RenderComp* comp = new RenderComp(&manager, "c");
    manager.addLayer(comp, false, kLayerGroupContent);
    RenderLayer* layer = new RenderLayer(comp, kAVLayer, false);
    comp->addLayer(layer, false, kLayerGroupContent);
    GaussianBlurEffect blur(layer);
    blur.setBlurScale(20);
    EXPECT_FLOAT_EQ(blur.blurPixels(), 10);
    EXPECT_EQ(blur.sampleRadius(), 22) << "the kernel of a 10-pixel blur";
    GaussianBlurEffect standalone(&manager, true);
    standalone.setBlurScale(3);
    EXPECT_FLOAT_EQ(standalone.blurPixels(), 2) << "1.5 rounds to 2";
    EXPECT_EQ(standalone.sampleRadius(), 6) << "a size of 2 gets its own kernel, not the fresh one";
    EXPECT_TRUE(standalone.rebuildPending());
}

// Pictures blurred together lie in disjoint boxes of one power-of-two target,
// on the grid every level keeps; what does not fit is refused.
TEST(GaussianBlurKernel, BatchPlacesPicturesApartOnTheLevelGrid) {
    const std::vector<Vec2i> sizes{{256, 224}, {96, 256}, {256, 224}, {33, 17}, {200, 60}, {256, 224}};
    std::vector<BlurBox> regions;
    int width = 0, height = 0;
    ASSERT_TRUE(PyramidBatch::place(sizes, 4096, regions, width, height));
    ASSERT_EQ(regions.size(), sizes.size());
    EXPECT_EQ(width & (width - 1), 0);
    EXPECT_EQ(height & (height - 1), 0);
    const int grid = 1 << PyramidBatch::kMaxLevels;
    for (size_t i = 0; i < regions.size(); ++i) {
        const BlurBox& r = regions[i];
        EXPECT_EQ(r.x1 - r.x0, sizes[i].x);
        EXPECT_EQ(r.y1 - r.y0, sizes[i].y);
        EXPECT_EQ(r.x0 % grid, 0);
        EXPECT_EQ(r.y0 % grid, 0);
        EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= width && r.y1 <= height);
        for (size_t j = 0; j < i; ++j) {
            const BlurBox& o = regions[j];
            EXPECT_TRUE(r.x1 <= o.x0 || o.x1 <= r.x0 || r.y1 <= o.y0 || o.y1 <= r.y0) << i << " and " << j;
        }
    }
    EXPECT_FALSE(PyramidBatch::place({{300, 300}, {300, 300}}, 256, regions, width, height));
    EXPECT_FALSE(PyramidBatch::place({{64, 0}}, 4096, regions, width, height));
    // Only kernels drawn on one to kMaxLevels levels are blurred together.
    EXPECT_FALSE(PyramidBatch::takes(GaussianKernel::forSize(2.0f)));
    EXPECT_TRUE(PyramidBatch::takes(GaussianKernel::forSize(12.0f)));
}

}  // namespace
