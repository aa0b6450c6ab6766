// Multi colour adjust on llvmpipe: the generated program holds only the active
// stages and receives their converted values, clamping to each range, the
// rebuild that follows the set of active adjustments, and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "effects/MultiColorAdjustEffect.h"
#include "gl/GLShader.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;
using Effect = MultiColorAdjustEffect;

namespace {

// This order is also the order in which uniforms() reports what it finds, so expected lists of
// more than one uniform must follow it: highlights comes before shadows.
const char* const kStageUniforms[] = {"brightness", "contrast", "saturation", "sharpness",
                                      "highlights", "shadows",  "exposure",   "hueAdjust"};

class MultiColorAdjustTest : public qvtest::EffectTestHarness {
protected:
    // Each call makes a fresh 4 x 4 layer with one effect, found by its registered name. A failed
    // cast only records an expectation here, because a function that returns a value cannot use
    // ASSERT, so callers return early on null.
    Effect* make() {
        makeLayer(4, 4);
        auto* effect = dynamic_cast<Effect*>(addEffect(R"({"name":"VE_Multi_Color_Adjust"})"));
        EXPECT_NE(effect, nullptr);
        return effect;
    }
    // The uniforms the current program keeps, with their values.
    static std::vector<std::pair<std::string, float>> uniforms(Effect* effect) {
        // A name that the linked program does not use has location -1 and is skipped, so the list
        // shows which stages were really compiled in. With no shader yet the program is 0 and the
        // list stays empty.
        std::vector<std::pair<std::string, float>> found;
        const unsigned program = effect->shader() ? effect->shader()->program() : 0;
        for (const char* name : kStageUniforms) {
            const int location = gl()->glGetUniformLocation(program, name);
            if (location < 0) continue;
            float value = 0.0f;
            gl()->glGetUniformfv(program, location, &value);
            found.emplace_back(name, value);
        }
        return found;
    }
};

TEST_F(MultiColorAdjustTest, ActiveStagesAndTheirValues) {
    using Uniforms = std::vector<std::pair<std::string, float>>;
    // The sent value is the clamped setting after conversion: contrast 2.0 clamps to 1.0 and is
    // sent as 1 + 1 = 2, and hue 0.25 of a turn is sent as pi / 2. Brightness 0.5 adds 127.5, so
    // 10 becomes 138 and 200 stops at 255. Setting shadows also sends highlights at its neutral
    // 1.0. Sharpness leaves a flat colour alone as it has no edges.
    const struct {
        Effect::Settings setting;
        float value;
        Rgba in, want;
        Uniforms sent;
    } cases[] = {
        {Effect::kBrightness, 0.5f, {10, 100, 200, 77}, {138, 228, 255, 77}, {{"brightness", 0.5f}}},
        {Effect::kContrast, 2.0f, {96, 191, 128, 255}, {64, 255, 128, 255}, {{"contrast", 2.0f}}},
        {Effect::kSaturation, -1.0f, {255, 0, 0, 255}, {54, 54, 54, 255}, {{"saturation", 0.0f}}},
        {Effect::kShadows, 0.4f, {0, 0, 0, 255}, {0, 0, 0, 255}, {{"highlights", 1.0f}, {"shadows", 0.4f}}},
        {Effect::kExposure, 0.5f, {64, 32, 0, 255}, {128, 64, 0, 255}, {{"exposure", 1.0f}}},
        {Effect::kHue, 0.25f, {128, 128, 128, 255}, {128, 128, 128, 255}, {{"hueAdjust", 1.5707963f}}},
        {Effect::kSharpness, 1.0f, {90, 160, 30, 200}, {90, 160, 30, 200}, {{"sharpness", 1.5f}}},
    };
    for (const auto& c : cases) {
        Effect* effect = make();
        if (!effect) return;
        // The value is set before the draw and the uniforms are read after it, so that the program
        // inspected is the one built for this setting.
        effect->setValueForSetting(c.setting, c.value);
        EXPECT_EQ(effect->validSettings(), c.setting);
        EXPECT_TRUE(near(flatColour(c.in), c.want, 1)) << c.setting;
        const Uniforms sent = uniforms(effect);
        // The sizes must agree before the loop indexes both lists, and a surplus stage in the
        // program fails here too.
        ASSERT_EQ(sent.size(), c.sent.size()) << c.setting;
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].first, c.sent[k].first) << c.setting;
            EXPECT_NEAR(sent[k].second, c.sent[k].second, 1e-6) << c.setting;
        }
    }
}

// With no adjustment active the effect still draws, and passes all four channels through exactly,
// alpha included.
TEST_F(MultiColorAdjustTest, TemplateDefaultCopiesTheInput) {
    Effect* effect = make();
    if (!effect) return;
    EXPECT_FALSE(effect->hasAnimation());
    EXPECT_TRUE(near(flatColour({12, 34, 56, 78}), Rgba{12, 34, 56, 78}, 0));
    EXPECT_TRUE(uniforms(effect).empty());
}

TEST_F(MultiColorAdjustTest, ValuesAreClampedToTheirRanges) {
    Effect* effect = make();
    if (!effect) return;
    effect->setValueForSetting(Effect::kBrightness, -0.3f);
    // The value 3 names no setting: writing to it is ignored, it reads back as 0 and its range
    // ends at 0. Brightness -0.3 clamps to 0, which counts as inactive, so the active set stays
    // empty.
    effect->setValueForSetting(static_cast<Effect::Settings>(3), 0.7f);
    EXPECT_EQ(effect->validSettings(), 0);
    EXPECT_EQ(effect->getValueForSetting(static_cast<Effect::Settings>(3)), 0.0f);
    effect->setValueForSetting(Effect::kContrast, 2.0f);
    EXPECT_EQ(effect->getValueForSetting(Effect::kContrast), 1.0f);
    EXPECT_EQ(Effect::GetValueRangeForSetting(Effect::kExposure).x, -1.0f);
    EXPECT_EQ(Effect::GetValueRangeForSetting(static_cast<Effect::Settings>(3)).y, 0.0f);
}

TEST_F(MultiColorAdjustTest, RebuildFollowsTheActiveSet) {
    Effect* effect = make();
    if (!effect) return;
    effect->setValueForSetting(Effect::kBrightness, 0.3f);
    // This draw builds the program, which gives the next check a shader to compare with.
    flatColour({0, 0, 0, 255});
    GLShader* built = effect->shader();
    effect->setValueForSetting(Effect::kBrightness, 0.4f);
    // 0.4 x 255 = 102, so the new value reached the shader although the program was kept.
    EXPECT_TRUE(near(flatColour({0, 0, 0, 255}), Rgba{102, 102, 102, 255}, 1));
    EXPECT_EQ(effect->shader(), built) << "a value change only updates the uniform";

    // Zero takes brightness out of the active set, so the next draw needs a different program,
    // unlike the change from 0.3 to 0.4.
    effect->setValueForSetting(Effect::kBrightness, 0.0f);
    EXPECT_TRUE(near(flatColour({0, 0, 0, 255}), Rgba{0, 0, 0, 255}, 0));
    EXPECT_TRUE(uniforms(effect).empty()) << "rebuilt without the stage";
}

TEST_F(MultiColorAdjustTest, CopyKeepsTheValues) {
    Effect* effect = make();
    if (!effect) return;
    effect->setValueForSetting(Effect::kBrightness, 0.5f);
    // The original is drawn first so that it owns a shader; only then does a null shader in the
    // copy show that the program is not shared. The copy builds its own when drawn.
    flatColour({0, 0, 0, 255});
    Effect copy(*effect);
    EXPECT_EQ(copy.shader(), nullptr);
    EXPECT_TRUE(near(drawEffect(&copy, upload(Picture::solid(4, 4, {0, 0, 0, 255})), 0).at(0, 0),
                     Rgba{128, 128, 128, 255}, 1));
}

TEST_F(MultiColorAdjustTest, SharpeningRaisesAnEdge) {
    Effect* effect = make();
    if (!effect) return;
    effect->setValueForSetting(Effect::kSharpness, 0.2f);
    Picture in = Picture::solid(4, 4, {100, 100, 100, 255});
    // Only column 2 is bright, so columns 1 and 2 lie on either side of an edge. Sharpening must
    // push them apart, beyond the input values of 100 and 150.
    for (int y = 0; y < 4; ++y) in.set(2, y, {150, 150, 150, 255});
    const Picture out = drawLayer(upload(in), 0);
    EXPECT_GT(out.at(2, 1)[0], 150) << "the bright side of the edge brightens";
    EXPECT_LT(out.at(1, 1)[0], 100) << "the dark side darkens";
}

}  // namespace
