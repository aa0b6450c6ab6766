// The generated Gaussian blur: radius and sigma for a size, kernel numbers in
// the shader texts, the split of tap pairs between the two stages, and sizes
// far past the widest kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ManagerFixture.h"
#include "effects/GaussianBlurEffect.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(GaussianBlurKernel, FreshEffectUsesRadiusFourSigmaTwo) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    EXPECT_EQ(blur.sampleRadius(), 4);
    EXPECT_FLOAT_EQ(blur.sigma(), 2.0f);
    EXPECT_FLOAT_EQ(blur.blurPixels(), 2.0f);
    EXPECT_EQ(blur.matchName(), "VE_Gaussian_Blur");
    const std::string fragment = blur.getFragmentFunction();
    const std::string vertex = blur.getVertexFunction();
    EXPECT_NE(fragment.find("0.204164"), std::string::npos) << fragment;
    EXPECT_NE(fragment.find("0.304005"), std::string::npos);
    EXPECT_NE(fragment.find("0.0939128"), std::string::npos);
    EXPECT_NE(vertex.find("1.40733"), std::string::npos) << vertex;
    EXPECT_NE(vertex.find("3.29421"), std::string::npos);
    EXPECT_EQ(vertex.find("#version"), std::string::npos);
}

TEST(GaussianBlurKernel, RadiusForSize) {
    const struct {
        float size;
        long long radius;
        float sigma;
    } cases[] = {{0.4f, 0, 0}, {0.5f, 4, 1}, {1, 4, 1}, {2, 6, 2}, {3, 8, 3}, {20, 36, 20},
                 {55, 62, 55}, {69, 62, 69}, {70, 62, 69}, {100, 62, 69}, {103, 62, 69}, {400, 62, 69}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
        blur.calculateSampleRadiusAndSigmaFromPixel(c.size);
        EXPECT_EQ(blur.sampleRadius(), c.radius);
        EXPECT_FLOAT_EQ(blur.sigma(), c.sigma);
        EXPECT_FLOAT_EQ(blur.blurPixels(), std::round(c.size)) << "blur pixels keep the size";
    }
}

TEST(GaussianBlurKernel, NoSizeGivesNotANumber) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    for (int s = 1; s <= 5000; ++s) {
        blur.calculateSampleRadiusAndSigmaFromPixel(static_cast<float>(s));
        ASSERT_GE(blur.sampleRadius(), 4) << s;
        ASSERT_TRUE(std::isfinite(blur.sigma())) << s;
        if (s % 97 == 0 || s == 5000) {
            const std::string texts = blur.getVertexFunction() + blur.getFragmentFunction();
            ASSERT_EQ(texts.find("nan"), std::string::npos) << s;
            ASSERT_EQ(texts.find("inf"), std::string::npos) << s;
        }
    }
}

TEST(GaussianBlurKernel, SevenPairsInTheVertexStageTheRestInTheFragmentStage) {
    const struct {
        float size;
        int vertexPairs, fragmentPairs;
        const char* array;
    } cases[] = {{1, 2, 0, "blurCoordinates[5]"}, {20, 7, 11, "blurCoordinates[15]"},
                 {69, 7, 24, "blurCoordinates[15]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
        blur.calculateSampleRadiusAndSigmaFromPixel(c.size);
        const std::string vertex = blur.getVertexFunction();
        const std::string fragment = blur.getFragmentFunction();
        EXPECT_EQ(occurrences(vertex, "coords + singleStepOffset *"), c.vertexPairs);
        EXPECT_EQ(occurrences(vertex, "coords - singleStepOffset *"), c.vertexPairs);
        EXPECT_EQ(occurrences(fragment, "blurCoordinates[0] + singleStepOffset *"), c.fragmentPairs);
        EXPECT_NE(vertex.find(c.array), std::string::npos);
        EXPECT_NE(fragment.find(c.array), std::string::npos);
        // Centre plus both sides of every pair.
        EXPECT_EQ(occurrences(fragment, "sum += weighted("), 1 + 2 * (c.vertexPairs + c.fragmentPairs));
    }
}

TEST(GaussianBlurKernel, FillColourAndSinglePassTexts) {
    GaussianBlurEffect blur(static_cast<RenderLayer*>(nullptr));
    EXPECT_TRUE(blur.rebuildPending());
    EXPECT_NE(blur.getFragmentFunction().find("sum.rgb / sum.a"), std::string::npos);
    blur.setColor(Color(0, 1, 0, 1));
    EXPECT_NE(blur.getFragmentFunction().find("vec4(color.rgb, sum.a)"), std::string::npos);
    blur.calculateSampleRadiusAndSigmaFromPixel(0);
    EXPECT_EQ(blur.getVertexFunction().find("blurCoordinates"), std::string::npos);
    EXPECT_NE(blur.getFragmentFunction().find("color.rgb"), std::string::npos);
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
}

}  // namespace
