// Every brush program variant compiles and links.
#include <gtest/gtest.h>

#include "GLTestFixture.h"
#include "shapes/Brush.h"
#include "shapes/BrushShader.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;

namespace {

// Builds brush shader programs on the fixture's GL context: the test collects feature masks, then
// makes, binds and queries one program per mask.
class BrushShaderTest : public GLTestFixture {};

TEST_F(BrushShaderTest, EveryVariantBuilds) {
    std::vector<int> variants = {0x10, 0x2010};
    for (int style = Brush::kSolidColor; style <= Brush::kImagePattern; ++style)
        for (int aa : {0, 0x1})
            for (int keepY : {0, 0x2000})
                variants.push_back(BrushShader::styleFeatures(style) | aa | keepY);
    // Two fixed masks plus four per style (aa off or on, keepY off or on): 2 + 8 * 4 = 34, so a
    // changed style range fails here.
    ASSERT_EQ(variants.size(), 34u);
    for (int features : variants) {
        BrushShader shader(features);
        shader.useProgram();
        EXPECT_NE(shader.program(), 0u) << std::hex << "features 0x" << features;
        // The attribute bindings reach the link.
        EXPECT_EQ(shader.getAttributeLocation("avertex"), 0);
        EXPECT_EQ(shader.getAttributeLocation("atcoord"), 1);
        shader.unuseProgram();
    }
}

}  // namespace
