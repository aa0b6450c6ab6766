// The beauty effect: the generated program text for each setting (stages,
// tap lines, weights) and that every variant links, the skin-only bilateral
// blur and whitening on real pixels, flagged input, and a camera-template
// effect that was never loaded being driven by setters and cloned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "BilateralReference.h"
#include "EffectTestHarness.h"
#include "effects/FaceTouchEffect.h"
#include "gl/GLShader.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// Drives a FaceTouch effect through a small layer and checks it by generated shader text, by
// uniforms read back and by drawn pixels. Text is checked by counting the marker strings below, so
// a change of wording in the shader generator makes a stage look absent here. Pixels are compared
// with whitened(), which redoes that stage on the CPU, or with an independent run of the blur.
// Drawing builds the program, so uniform reads and rebuild checks come after a first draw; a later
// setter can leave the program stale until the next draw.
const std::string kWhiteningLine = "whitening * dot(";
const std::string kReddeningLine = "redden * t5";
const std::string kPinkingLine = "pinking * dot(";
const std::string kTapLine = "bilateralLine(rowsTexture";

// Each search restarts one character after the last hit, so overlapping matches would count too.
// The tests expect 0 or 1, which also catches a stage written twice.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Three 32 x 32 areas side by side, of hue 0.05 (skin), 0.3 and 0.95; noisy
// areas alternate +-5 per pixel in a checkerboard, keeping the hue.
const Rgba kAreas[3] = {{200, 144, 120, 255}, {136, 200, 120, 255}, {200, 120, 144, 255}};

// With noise off every area is flat; with noise on, direct neighbours differ by 10 levels, which
// the smoothing test relies on.
Picture areas(bool noisy) {
    Picture p = Picture::solid(96, 32, kAreas[0]);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) {
            Rgba c = kAreas[x / 32];
            // Adding the same d to all three channels leaves their differences, and so the hue,
            // unchanged: skin (200, 144, 120) becomes (205, 149, 125) or (195, 139, 115). No
            // channel comes near 0 or 255, so the cast back to a byte cannot wrap.
            const int d = noisy ? ((x + y) % 2 ? 5 : -5) : 0;
            for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(c[i] + d);
            p.set(x, y, c);
        }
    return p;
}

// The whitening stage alone, at `amount` of 100.
Rgba whitened(Rgba in, float amount) {
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = in[i] / 255.0f;
    // The strength grows with the pixel's own brightness. For skin (200, 144, 120) at 30 the
    // weighted sum is about 0.620, so a is about 0.186.
    const float a = amount / 100.0f * (0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]);
    Rgba out = in;
    for (int i = 0; i < 3; ++i) {
        // The target curve lifts middle values most and leaves 0 and 1 where they are. Red 200 is
        // 0.784 with target 0.953, so it moves 0.186 of the way to 0.816, which is 208; the whole
        // colour becomes (208, 156, 132).
        const float target = 1.0f - (1.0f - c[i]) * (1.0f - c[i]);
        const float v = std::min(std::max(c[i] + (target - c[i]) * a, 0.0f), 1.0f);
        out[i] = static_cast<uint8_t>(std::lround(v * 255.0f));
    }
    return out;
}

class FaceTouchEffectTest : public qvtest::EffectTestHarness {
protected:
    // Uses EXPECT because ASSERT cannot return from a function with a result. A failed cast
    // therefore comes back as null, and callers must check it before using the effect.
    FaceTouch* templateEffect(int w, int h) {
        makeLayer(w, h);
        auto* effect = dynamic_cast<FaceTouch*>(addEffect(R"({"name":"VE_Face_Touch"})"));
        EXPECT_NE(effect, nullptr);
        return effect;
    }
    // Needs an earlier draw, since it reads from the program in use.
    float uniform(FaceTouch* effect, const char* name) {
        // GL writes nothing when the uniform is not found, so this impossible start value survives
        // and makes the comparison fail visibly.
        float value = -99.0f;
        gl()->glGetUniformfv(effect->shader()->program(), effect->shader()->getUniformLocation(name), &value);
        return value;
    }
    static Picture input() { return Picture::solid(8, 8, kAreas[0]); }
};

TEST_F(FaceTouchEffectTest, ProgramTextFollowsTheSettingsAndEveryVariantLinks) {
    // The taps column is only tested for being above zero; the numbers show the window each row is
    // meant to have. 9.5 keeps the program that the fresh effect built while 10 asks for a new
    // one, and a negative blur drops the column pass altogether.
    const struct {
        const char* what;
        std::function<void(FaceTouch*)> change;
        bool rebuild;
        int taps;
        bool whitening, reddening, pinking;
    } cases[] = {
        {"fresh", [](FaceTouch*) {}, false, 81, true, false, false},
        {"blur 9.5", [](FaceTouch* e) { e->setBlurAmount(9.5f); }, false, 81, true, false, false},
        {"blur 10", [](FaceTouch* e) { e->setBlurAmount(10); }, true, 81, true, false, false},
        {"blur 5", [](FaceTouch* e) { e->setBlurAmount(5); }, true, 25, true, false, false},
        {"blur 1", [](FaceTouch* e) { e->setBlurAmount(1); }, true, 1, true, false, false},
        {"blur -3", [](FaceTouch* e) { e->setBlurAmount(-3); }, true, 0, true, false, false},
        {"whiten 0.5", [](FaceTouch* e) { e->setWhiten(0.5f); }, true, 81, false, false, false},
        {"redden 150", [](FaceTouch* e) { e->setRedden(150); }, true, 81, true, true, false},
        {"pinking 1", [](FaceTouch* e) { e->setPinking(1); }, true, 81, true, false, true},
        {"all stages", [](FaceTouch* e) { e->setRedden(40); e->setPinking(40); }, true, 81, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new layer and effect for each row, so settings from one case cannot leak into the
        // next.
        FaceTouch* effect = templateEffect(8, 8);
        ASSERT_NE(effect, nullptr);
        drawLayer(upload(input()), 0);  // builds the default program
        c.change(effect);
        // Must be read before the second draw, which clears the flag. The source text below is
        // likewise taken from the new settings while the old program is still the built one.
        EXPECT_EQ(effect->needsRebuild(), c.rebuild);
        const std::string text = effect->fragmentSource();
        EXPECT_EQ(count(text, kTapLine), c.taps > 0 ? 1 : 0) << "one column pass whatever the window";
        EXPECT_EQ(count(text, kWhiteningLine), c.whitening ? 1 : 0);
        EXPECT_EQ(count(text, kReddeningLine), c.reddening ? 1 : 0);
        EXPECT_EQ(count(text, kPinkingLine), c.pinking ? 1 : 0);
        drawLayer(upload(input()), 1);
        EXPECT_FALSE(effect->needsRebuild());
        // The text is attached to the failure message because a shader that does not link can only
        // be understood from its source.
        EXPECT_NE(effect->shader()->program(), 0u) << text;
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(FaceTouchEffectTest, AmountsClampAndStageFlagsFollowThem) {
    FaceTouch* effect = templateEffect(8, 8);
    ASSERT_NE(effect, nullptr);
    effect->setRedden(150);
    EXPECT_EQ(effect->getRedden(), 100);
    EXPECT_TRUE(effect->reddeningOn());
    effect->setRedden(-1);
    EXPECT_EQ(effect->getRedden(), 0);
    EXPECT_FALSE(effect->reddeningOn());
    effect->setWhiten(0.5f);
    // The getter returns the amount as it was set, though the stage counts as off at 0.5 and on at
    // 1. Value and flag must not be derived from each other by a plain test for zero.
    EXPECT_EQ(effect->getWhiten(), 0.5f);
    EXPECT_FALSE(effect->whiteningOn());
    effect->setWhiten(1);
    EXPECT_TRUE(effect->whiteningOn());
    effect->setBlurAmount(45);
    EXPECT_EQ(effect->getBlurAmount(), 30);
    effect->setSkinColorRange(-4);
    EXPECT_EQ(effect->getSkinColorRange(), 0);
}

TEST_F(FaceTouchEffectTest, SingleTapWeightAndDefaultUniforms) {
    FaceTouch* effect = templateEffect(8, 8);
    ASSERT_NE(effect, nullptr);
    drawLayer(upload(input()), 0);
    // Amounts reach the shader as fractions: 0.3 here is the same strength as the 30 passed to
    // whitened() below.
    EXPECT_NEAR(uniform(effect, "whitening"), 0.3f, 1e-6);
    EXPECT_NEAR(uniform(effect, "skinColorRange"), 0.1f, 1e-6);
    effect->setBlurAmount(1);
    const std::string text = effect->fragmentSource();
    EXPECT_EQ(count(text, kTapLine), 1);
    EXPECT_EQ(text.find("0.00039894"), std::string::npos) << "weights are uniforms, not text";
}

TEST_F(FaceTouchEffectTest, SkinBlurMatchesTheDirectWindowAtSmallMiddleAndLargeSizes) {
    // Skin tones (hue near 0.05) in two brightnesses with +-4 levels of noise,
    // whitening off: the blur alone, against the full square window.
    const int w = 64, h = 40;
    Picture in = Picture::solid(w, h, kAreas[0]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The remainder is 0, 1 or 2, so the noise is -4, 0 or 4; for example x = 1, y = 0
            // gives 7 % 3 - 1 = 0.
            const int noise = ((x * 7 + y * 13) % 3 - 1) * 4;
            // Scaling all channels together darkens the right half but keeps the hue, so the edge
            // in the middle is one of brightness only, which a bilateral blur should preserve.
            const float scale = x < w / 2 ? 1.0f : 0.6f;
            in.set(x, y, {uint8_t(200 * scale + noise), uint8_t(144 * scale + noise), uint8_t(120 * scale + noise), 255});
        }
    for (int size : {5, 15, 30}) {
        SCOPED_TRACE(size);
        FaceTouch* effect = templateEffect(w, h);
        ASSERT_NE(effect, nullptr);
        effect->setWhiten(0);
        effect->setBlurAmount(static_cast<float>(size));
        // The reference is compared over the whole picture, so the range is set far above the
        // default, which already takes in this hue.
        effect->setSkinColorRange(100);
        const Picture out = drawLayer(upload(in), 0);
        const Picture reference = qvtest::bilateralReference(in, size, false);
        const int worst = qvtest::largestDifference(out, reference, 3);
        EXPECT_LE(worst, 3);
        EXPECT_TRUE(glStateIsClean());
    }
}

// A wide skin blur reads one far pixel for every 8 of its window. On a portrait with
// skin, grain and hard edges that stays within 3 levels on average and 16 at
// most of reading every tap directly.
TEST_F(FaceTouchEffectTest, WideSkinBlursStayNearTheDirectWindowOnAPortrait) {
    const int w = 200, h = 160;
    const Picture in = qvtest::portrait(w, h);
    for (int size : {17, 21, 25, 30}) {
        SCOPED_TRACE(size);
        Picture out[2];
        // The flag doubles as the index: out[0] is the ordinary path and out[1] the one reading
        // every tap. Each gets its own effect, so neither run reuses the other's passes.
        for (bool direct : {false, true}) {
            FaceTouch* effect = templateEffect(w, h);
            ASSERT_NE(effect, nullptr);
            // Whitening would alter both pictures after the blur and blur the comparison, so it is
            // switched off.
            effect->setWhiten(0);
            effect->setBlurAmount(static_cast<float>(size));
            effect->passes().setAlwaysDirect(direct);
            out[direct] = drawLayer(upload(in), 0);
            EXPECT_TRUE(glStateIsClean());
        }
        EXPECT_TRUE(qvtest::nearTheDirectWindow(out[0], out[1], 3, "beauty " + std::to_string(size)));
    }
}

TEST_F(FaceTouchEffectTest, TemplateParametersDriveTheStages) {
    makeLayer(8, 8);
    auto* effect = dynamic_cast<FaceTouch*>(addEffect(
        R"({"name":"VE_Face_Touch","data":[)"
        R"({"name":"w","param_index":3,"type":5,"frames":1,"value":0},)"
        R"({"name":"r","param_index":4,"type":5,"frames":1,"value":50},)"
        R"({"name":"s","param_index":2,"type":5,"frames":1,"value":250}]})"));
    ASSERT_NE(effect, nullptr);
    // The draw has to come before the uniform check at the end, and the stage flags are read after
    // it as well. Redden 50 then shows up as 0.5.
    drawLayer(upload(input()), 0);
    EXPECT_FALSE(effect->whiteningOn());
    EXPECT_TRUE(effect->reddeningOn());
    EXPECT_EQ(effect->getSkinColorRange(), 250) << "a template range is not clamped";
    EXPECT_NEAR(uniform(effect, "redden"), 0.5f, 1e-6);
}

// Blurring a flat colour gives the same colour, so whitening is the only change left to see. The
// samples at 2 and 16 pixels into each area, such as x = 34 and 48 for the second, also show that
// no colour bleeds over from a neighbouring area.
TEST_F(FaceTouchEffectTest, FlatAreasAreOnlyWhitened) {
    FaceTouch* effect = templateEffect(96, 32);
    ASSERT_NE(effect, nullptr);
    const Picture out = drawLayer(upload(areas(false)), 0);
    for (int area = 0; area < 3; ++area)
        for (int x : {area * 32 + 2, area * 32 + 16})
            EXPECT_TRUE(near(out.at(x, 16), whitened(kAreas[area], 30), 2)) << "area " << area << " x " << x;
}

TEST_F(FaceTouchEffectTest, NoiseIsSmoothedOnSkinOnly) {
    FaceTouch* effect = templateEffect(96, 32);
    ASSERT_NE(effect, nullptr);
    const Picture in = areas(true);
    const Picture out = drawLayer(upload(in), 0);
    // Staying 10 pixels away from the borders keeps the other areas and the picture edge out of
    // the result. Neighbours differ by 10 levels in the input, so a step below 4 means the noise
    // was really reduced.
    for (int y = 10; y < 22; ++y)
        for (int x = 10; x < 22; ++x) {
            const int step = std::abs(out.at(x, y)[0] - out.at(x + 1, y)[0]);
            EXPECT_LT(step, 4) << "skin at " << x << "," << y << " keeps its noise";
        }
    // The expected value is computed from each noisy input pixel, not from the area's base colour,
    // so these areas pass only if their checkerboard survives.
    for (int area = 1; area < 3; ++area)
        for (int y = 10; y < 22; ++y)
            for (int x = area * 32 + 10; x < area * 32 + 22; ++x)
                EXPECT_TRUE(near(out.at(x, y), whitened(in.at(x, y), 30), 2)) << x << "," << y;
    EXPECT_EQ(drawLayer(upload(in, true), 0).rgba, out.rgba) << "a flagged input gives the same picture";
}

TEST_F(FaceTouchEffectTest, AnUnloadedEffectTakesSettersAndClones) {
    makeLayer(8, 8);
    // Created directly by name and then inserted by hand, so no template data ever reaches it and
    // it has to work from its defaults.
    RenderEffect* made = RenderEffectManager::createEffect("VE_Face_Touch", layer());
    auto* effect = dynamic_cast<FaceTouch*>(made);
    ASSERT_NE(effect, nullptr);
    layer()->insertEffectAt(made, 0);
    EXPECT_EQ(made->matchName(), "VE_Face_Touch");
    const Picture before = drawLayer(upload(input()), 0);
    effect->setBlurAmount(5);
    effect->setWhiten(30);
    effect->setRedden(40);
    effect->setPinking(40);
    effect->setSkinColorRange(10);
    // The input is flat and 30 is the default whitening, so neither the new blur size nor
    // setWhiten can account for a changed picture; reddening and pinking must.
    const Picture after = drawLayer(upload(input()), 1);
    EXPECT_TRUE(effect->reddeningOn());
    EXPECT_EQ(count(effect->fragmentSource(), kTapLine), 1);
    EXPECT_NE(after.rgba, before.rgba) << "the new stages draw on the next frame";
    // Copying the layer must carry the settings over but not the built program, which is why the
    // clone reports a rebuild although the original has just drawn.
    RenderLayer copy(*layer());
    ASSERT_EQ(copy.numEffects(), 1u) << "the copy cloned the effect";
    auto* cloned = dynamic_cast<FaceTouch*>(copy.getEffectByIndex(0));
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->getRedden(), 40);
    EXPECT_EQ(cloned->getBlurAmount(), 5);
    EXPECT_TRUE(cloned->needsRebuild()) << "the copy makes its own program";
}

}  // namespace
