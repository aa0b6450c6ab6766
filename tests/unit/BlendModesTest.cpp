// The blend-mode table: names, display names and the GLSL texts.
#include <gtest/gtest.h>

#include "renderer/BlendModes.h"

using namespace Quorvane::Core;

namespace {

TEST(BlendModes, TableAndTexts) {
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        SCOPED_TRACE(mode);
        const BlendMode m = static_cast<BlendMode>(mode);
        // Each entry sits at the index equal to its mode, so the table can be indexed by mode; an
        // entry inserted out of place fails here.
        EXPECT_EQ(StaticBlendNames[mode].mode, mode);
        const std::string name = BlendModes::GetBlendName(m);
        const std::string text = BlendModes::GetBlendDefineStr(m);
        // The text defines the vector function that shaders call by name.
        EXPECT_NE(text.find("vec3 " + name + "(vec3 base, vec3 blend)"), std::string::npos);
        // The closing newline lets further GLSL be appended and still start on its own line.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_FALSE(BlendModes::GetBlendDisplayName(m).empty());
    }
    EXPECT_EQ(BlendModes::GetBlendName(kBlendSoftLight), "BlendSoftLight");
    EXPECT_EQ(BlendModes::GetBlendDisplayName(kBlendSoftLight), "Soft Light");
    EXPECT_EQ(BlendModes::GetBlendDisplayName(kBlendLuminosity), "Luminosity");
    // Modes that call helpers carry them.
    const std::string hardMix = BlendModes::GetBlendDefineStr(kBlendHardMix);
    // GLSL cannot call a function the source does not define, so the text must bring its helpers
    // along.
    for (const char* helper : {"float BlendColorDodgef(", "float BlendColorBurnf(", "float BlendVividLightf("})
        EXPECT_NE(hardMix.find(helper), std::string::npos) << helper;
    EXPECT_NE(BlendModes::GetBlendDefineStr(kBlendHue).find("vec3 HSLToRGB(vec3 hsl)"), std::string::npos);
}

// The first test wants a display name for each mode below kBlendModeCount, so 29 passes here only
// while the count is at most 29.
TEST(BlendModes, ValuesOutsideTheTableAreEmpty) {
    for (int mode : {-1, 29, 100}) {
        const BlendMode m = static_cast<BlendMode>(mode);
        EXPECT_EQ(BlendModes::GetBlendDisplayName(m), "");
        EXPECT_EQ(BlendModes::GetBlendDefineStr(m), "");
        EXPECT_EQ(BlendModes::GetBlendName(m), "");
    }
}

}  // namespace
