// The 29 blend modes drawn through the composite pass and the two blend passes,
// against a CPU reference written from the blend-mode table; straight-alpha
// source-over compositing and opacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CompositeSceneFixture.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/BlendPassBase.h"
#include "renderer/BlendModes.h"
#include "renderer/CompositeRenderPass.h"

using namespace Quorvane::Core;
using qvtest::Rgba;

namespace {

// ---- CPU reference (b = base, the picture below; s = blend, the layer) ----

using Vec = std::array<double, 3>;

// Blends small pictures on the GPU and compares the pixels read back with double-precision
// formulas on channels from 0 to 1. makePairs supplies opaque base and blend pixels, draw runs one
// pass over them into a pushed target, and reference with toByte gives the bytes to expect. The
// separable modes work channel by channel, while the last four go through rgbToHsl and hslToRgb.
// The remaining tests use hand-worked colours for alpha and greys, and compare a blend pass with
// itself under two ways of sampling. The test parameter picks the pass, so the same expectations
// hold for all three apart from the cases the tests single out.
double lightenF(double b, double s) { return std::max(s, b); }
double darkenF(double b, double s) { return std::min(s, b); }
// The base picks the branch: a doubled multiply below 0.5, a doubled screen from there up. Both
// give s at b = 0.5, so there is no step. With s = 0.5 the base comes back unchanged: 0.25 gives
// 0.25 and 0.75 gives 0.75.
double overlayF(double b, double s) { return b < 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }
// The test for s = 1 comes first because the division would be by zero, and 0 / 0 for a black
// base. White blend therefore gives 1 over any base, black included.
double colorDodgeF(double b, double s) { return s == 1.0 ? s : std::min(b / (1 - s), 1.0); }
// Mirror of the dodge: a blend of 0 gives 0 even over a white base, where the formula would be 0 /
// 0.
double colorBurnF(double b, double s) { return s == 0.0 ? s : std::max(1 - (1 - b) / s, 0.0); }
double linearDodgeF(double b, double s) { return std::min(b + s, 1.0); }
double linearBurnF(double b, double s) { return std::max(b + s - 1, 0.0); }
// Each half of the blend range is stretched to 0..1 before use. For b = 0.75, s = 0.25 becomes a
// burn with 0.5 and gives 1 - 0.25 / 0.5 = 0.5; s = 0.5 becomes a dodge with 0 and leaves b as it
// is.
double vividLightF(double b, double s) {
    return s < 0.5 ? colorBurnF(b, 2 * s) : colorDodgeF(b, 2 * (s - 0.5));
}
// Needs the same guard against dividing by zero at s = 1 as the dodge.
double reflectF(double b, double s) { return s == 1.0 ? s : std::min(b * b / (1 - s), 1.0); }

// Hue, saturation and lightness all come out in 0..1, hue as a fraction of a full turn. Pure red
// has delta 1 and lightness 0.5, so saturation is 1 / (2 - 1) = 1; dG and dB are equal, so hue is
// 0.
Vec rgbToHsl(const Vec& c) {
    const double fmin = std::min({c[0], c[1], c[2]});
    const double fmax = std::max({c[0], c[1], c[2]});
    const double delta = fmax - fmin;
    Vec hsl{0, 0, (fmax + fmin) / 2};
    // Greys leave here with hue and saturation 0. Going on would divide by a zero delta, and for
    // black or white by a zero saturation denominator as well.
    if (delta == 0) return hsl;
    hsl[1] = hsl[2] < 0.5 ? delta / (fmax + fmin) : delta / (2 - fmax - fmin);
    const double dR = ((fmax - c[0]) / 6 + delta / 2) / delta;
    const double dG = ((fmax - c[1]) / 6 + delta / 2) / delta;
    const double dB = ((fmax - c[2]) / 6 + delta / 2) / delta;
    // Exact comparison works because fmax is a copy of one of the channels. On a tie the earlier
    // channel wins.
    if (c[0] == fmax)
        hsl[0] = dB - dG;
    else if (c[1] == fmax)
        hsl[0] = 1.0 / 3 + dR - dB;
    else
        hsl[0] = 2.0 / 3 + dG - dR;
    // Hue is circular, so a value past either end is moved by a full turn. For (1, 0, 0.5) dB - dG
    // is about -0.083, which becomes 0.917.
    if (hsl[0] < 0)
        hsl[0] += 1;
    else if (hsl[0] > 1)
        hsl[0] -= 1;
    return hsl;
}

// Gives one channel from the low level f1, the high level f2 and a hue already shifted for that
// channel. The shift is at most a third of a turn, so a single wrap brings h back into 0..1.
double hueToRgb(double f1, double f2, double h) {
    if (h < 0)
        h += 1;
    else if (h > 1)
        h -= 1;
    // The tests rely on their order: a rise from f1 to f2 over the first sixth, level at f2 up to
    // a half, a fall until two thirds, then f1.
    if (6 * h < 1) return f1 + (f2 - f1) * 6 * h;
    if (2 * h < 1) return f2;
    if (3 * h < 2) return f1 + (f2 - f1) * (2.0 / 3 - h) * 6;
    return f1;
}

Vec hslToRgb(const Vec& hsl) {
    if (hsl[1] == 0) return {hsl[2], hsl[2], hsl[2]};
    const double f2 = hsl[2] < 0.5 ? hsl[2] * (1 + hsl[1]) : (hsl[2] + hsl[1]) - hsl[1] * hsl[2];
    const double f1 = 2 * hsl[2] - f2;
    return {hueToRgb(f1, f2, hsl[0] + 1.0 / 3), hueToRgb(f1, f2, hsl[0]),
            hueToRgb(f1, f2, hsl[0] - 1.0 / 3)};
}

// Zero maps to 0, not 1; hue mode in reference depends on that to switch saturation off.
double sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Blend(base, blend) of a mode, per the table.
Vec reference(int mode, const Vec& b, const Vec& s) {
    // Stays empty for the modes that cannot be worked out per channel, and that emptiness sends
    // them to the HSL switch below.
    std::function<double(double, double)> f;
    switch (mode) {
    case 0: f = [](double, double s) { return s; }; break;
    case 1: f = lightenF; break;
    case 2: f = darkenF; break;
    case 3: f = [](double b, double s) { return b * s; }; break;
    case 4: f = [](double b, double s) { return (b + s) / 2; }; break;
    case 5: f = linearDodgeF; break;
    case 6: f = linearBurnF; break;
    case 7: f = [](double b, double s) { return std::fabs(b - s); }; break;
    case 8: f = [](double b, double s) { return 1 - std::fabs(1 - b - s); }; break;
    // The sum b + s folded back at 1: two channels of 0.75 give 1 - 0.5 = 0.5.
    case 9: f = [](double b, double s) { return b + s - 2 * b * s; }; break;
    case 10: f = [](double b, double s) { return 1 - (1 - b) * (1 - s); }; break;
    case 11: f = overlayF; break;
    case 12:
        f = [](double b, double s) {
            // Both branches give b at s = 0.5, so the two halves meet.
            return s < 0.5 ? 2 * b * s + b * b * (1 - 2 * s)
                           : std::sqrt(b) * (2 * s - 1) + 2 * b * (1 - s);
        };
        break;
    // Overlay with its arguments exchanged, so the blend decides between multiply and screen.
    case 13: f = [](double b, double s) { return overlayF(s, b); }; break;
    case 14: f = colorDodgeF; break;
    case 15: f = colorBurnF; break;
    case 16: f = linearDodgeF; break;
    case 17: f = linearBurnF; break;
    case 18:
        // Both branches come to b + 2s - 1; they differ in the limit applied, 0 in the lower half
        // and 1 in the upper.
        f = [](double b, double s) {
            return s < 0.5 ? linearBurnF(b, 2 * s) : linearDodgeF(b, 2 * (s - 0.5));
        };
        break;
    case 19: f = vividLightF; break;
    case 20:
        // The stretched blend is a ceiling in the lower half and a floor in the upper: b = 0.9
        // with s = 0.25 is cut to 0.5.
        f = [](double b, double s) { return s < 0.5 ? darkenF(b, 2 * s) : lightenF(b, 2 * (s - 0.5)); };
        break;
    case 21: f = [](double b, double s) { return vividLightF(b, s) < 0.5 ? 0.0 : 1.0; }; break;
    case 22: f = reflectF; break;
    // Reflect with base and blend exchanged, so the guard now applies to a base of 1.
    case 23: f = [](double b, double s) { return reflectF(s, b); }; break;
    case 24: f = [](double b, double s) { return std::min(b, s) - std::max(b, s) + 1; }; break;
    default: break;
    }
    if (f) return {f(b[0], s[0]), f(b[1], s[1]), f(b[2], s[2])};
    const Vec bh = rgbToHsl(b), sh = rgbToHsl(s);
    switch (mode) {
    // A grey or black blend has no usable hue, and one of the signs is then 0. The result is a
    // grey at the base's lightness instead of a colour made from hue 0.
    case 25: return hslToRgb({sh[0], bh[1] * sign(sh[1]) * sign(sh[2]), bh[2]});
    // rgbToHsl reports hue 0 for a grey, which hslToRgb would turn red under a saturated blend;
    // returning b avoids that.
    case 26: return bh[1] == 0 ? b : hslToRgb({bh[0], sh[1], bh[2]});  // a grey stays grey
    case 27: return hslToRgb({sh[0], sh[1], bh[2]});
    default: return hslToRgb({bh[0], bh[1], sh[2]});
    }
}

// Clamping comes before the cast, which would otherwise wrap out-of-range results. Halves round
// up: 0.5 is 127.5 and becomes 128.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Base/blend pairs: every pair of a set of channel values, three per pixel, plus
// random colours for the HSL modes.
struct Pairs {
    // Parallel lists: entry i of both is the same pixel, so they must grow together.
    std::vector<Rgba> base, blend;
};

// The 12 values make 144 pairs, packed into 48 pixels; random colours fill the rest up to 96.
Pairs makePairs() {
    // Includes 0 and 255, where the division guards apply, and 127 and 128, which fall on either
    // side of the 0.5 branches.
    const int values[] = {0, 1, 32, 64, 100, 127, 128, 160, 192, 230, 254, 255};
    std::vector<std::pair<int, int>> pairs;
    for (int b : values)
        for (int s : values) pairs.push_back({b, s});
    Pairs p;
    // Pixel 0 takes the pairs (0,0), (0,1) and (0,32), that is base (0,0,0) under blend (0,1,32).
    // The inner bound stops a last group of fewer than three from reading past the end.
    for (size_t i = 0; i < pairs.size(); i += 3) {
        Rgba base{0, 0, 0, 255}, blend{0, 0, 0, 255};
        for (size_t c = 0; c < 3 && i + c < pairs.size(); ++c) {
            base[c] = static_cast<uint8_t>(pairs[i + c].first);
            blend[c] = static_cast<uint8_t>(pairs[i + c].second);
        }
        p.base.push_back(base);
        p.blend.push_back(blend);
    }
    // A fixed seed keeps the colours the same from run to run, so a failing pixel index can be
    // looked up again.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 255);
    while (p.base.size() < 96) {
        p.base.push_back({static_cast<uint8_t>(d(rng)), static_cast<uint8_t>(d(rng)),
                          static_cast<uint8_t>(d(rng)), 255});
        p.blend.push_back({static_cast<uint8_t>(d(rng)), static_cast<uint8_t>(d(rng)),
                           static_cast<uint8_t>(d(rng)), 255});
    }
    return p;
}

Vec unit(const Rgba& c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }

std::vector<uint8_t> flatten(const std::vector<Rgba>& list) {
    std::vector<uint8_t> out;
    for (const Rgba& c : list) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Hard Mix thresholds at 0.5; a pair whose vivid light lands next to it may
// round either way in single precision and says nothing about the mode.
bool borderline(int mode, const Rgba& b, const Rgba& s) {
    // For example base 127 under blend 128: the blend stretches to 1/255, and 127/255 divided by
    // 254/255 is exactly 0.5. One such channel leaves out the whole pixel.
    if (mode != kBlendHardMix) return false;
    for (int c = 0; c < 3; ++c)
        if (std::fabs(vividLightF(b[c] / 255.0, s[c] / 255.0) - 0.5) < 1e-3) return true;
    return false;
}

enum PassKind { kComposite, kBlendPass, kBlendPass2 };

class BlendModeTest : public qvtest::CompositeSceneFixture,
                      public ::testing::WithParamInterface<PassKind> {
protected:
    // Draws `blend` over `base` (both w x 1) with the chosen pass, mode and opacity.
    std::vector<uint8_t> draw(PassKind kind, int mode, const std::vector<Rgba>& base,
                              const std::vector<Rgba>& blend, float alpha = 1.0f) {
        const int w = static_cast<int>(base.size());
        // Built by the first draw of a test and then kept, so all draws in one test should use the
        // same width.
        if (!mComp) makeScene(w, 1);
        const unsigned baseTexture = createTexture(flatten(base), w, 1, GL_NEAREST);
        const unsigned blendTexture = createTexture(flatten(blend), w, 1, GL_NEAREST);
        pushTarget(w, 1, 0, 1, 0, 1);
        switch (kind) {
        case kComposite: {
            CompositeRenderPass pass(mLayer, static_cast<BlendMode>(mode), kNoTrackMatte, 0, 0, false);
            pass.setProjection(mComp->compOrthoProjectionMatrix());
            pass.setSourceTexture(GLTexture(blendTexture));
            pass.setAlpha(alpha);
            // The roles are the other way round from the blend passes: here the base goes to draw
            // and the layer's picture is set beforehand, while there the base is the previous
            // texture and the blend is drawn.
            pass.draw(GLTexture(baseTexture), 0);
            break;
        }
        case kBlendPass: {
            AEBlendPass pass(mLayer);
            pass.setBlendMode(static_cast<BlendMode>(mode));
            pass.setPreviousTexture(GLTexture(baseTexture));
            pass.setAlpha(alpha);
            pass.draw(GLTexture(blendTexture), 0);
            break;
        }
        case kBlendPass2: {
            AEBlendPass2 pass(mLayer);
            pass.setBlendMode(static_cast<BlendMode>(mode));
            pass.setPreviousTexture(GLTexture(baseTexture));
            pass.setAlpha(alpha, true);
            pass.draw(GLTexture(blendTexture), 0);
            break;
        }
        }
        // Read before popTarget, while the target just drawn to is still the current one.
        std::vector<uint8_t> out = readPixels(0, 0, w, 1);
        popTarget();
        gl()->glDeleteTextures(1, &baseTexture);
        gl()->glDeleteTextures(1, &blendTexture);
        return out;
    }
};

TEST_P(BlendModeTest, EveryModeMatchesTheReferenceForOpaqueColours) {
    const Pairs pairs = makePairs();
    const int w = static_cast<int>(pairs.base.size());
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        // The pixel message below gives no mode, so the trace is what names it.
        SCOPED_TRACE(BlendModes::GetBlendDisplayName(static_cast<BlendMode>(mode)));
        const std::vector<uint8_t> got = draw(GetParam(), mode, pairs.base, pairs.blend);
        const int tolerance = mode >= kBlendHue ? 2 : 1;
        int failures = 0;
        // Stops after five bad pixels so one broken mode does not flood the log; the next mode
        // still runs.
        for (int i = 0; i < w && failures < 5; ++i) {
            if (borderline(mode, pairs.base[i], pairs.blend[i])) continue;
            const Vec want = reference(mode, unit(pairs.base[i]), unit(pairs.blend[i]));
            const Rgba wantByte{toByte(want[0]), toByte(want[1]), toByte(want[2]), 255};
            const Rgba g = at(got, w, i, 0);
            if (!near(g, wantByte, tolerance)) {
                ++failures;
                ADD_FAILURE() << "pixel " << i << " base (" << int(pairs.base[i][0]) << ","
                              << int(pairs.base[i][1]) << "," << int(pairs.base[i][2]) << ") blend ("
                              << int(pairs.blend[i][0]) << "," << int(pairs.blend[i][1]) << ","
                              << int(pairs.blend[i][2]) << "): got (" << int(g[0]) << "," << int(g[1])
                              << "," << int(g[2]) << "," << int(g[3]) << ") want (" << int(wantByte[0])
                              << "," << int(wantByte[1]) << "," << int(wantByte[2]) << ",255)";
            }
        }
    }
}

// Half red over blue weighs red by 128/255, giving red 128 and blue 127. Over a clear base the red
// must stay 255 with alpha 128: straight alpha does not darken the colour by its coverage.
TEST_P(BlendModeTest, StraightAlphaSourceOverAndOpacity) {
    const Rgba halfRed{255, 0, 0, 128}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
    const Rgba red{255, 0, 0, 255};
    struct Case {
        Rgba base, blend;
        float alpha;
        Rgba want;
    } cases[] = {
        {blue, halfRed, 1.0f, {128, 0, 127, 255}},
        {clear, halfRed, 1.0f, {255, 0, 0, 128}},
        {blue, red, 0.5f, {128, 0, 128, 255}},  // 127.5 either way
        {clear, clear, 1.0f, {0, 0, 0, 0}},      // both transparent: transparent black
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> got = draw(GetParam(), kBlendNormal, {c.base}, {c.blend}, c.alpha);
        const Rgba g = at(got, 1, 0, 0);
        // A copy, because the expected alpha depends on the pass: for half red over blue the
        // second blend pass should give 128 where the others give 255, with the same colour.
        Rgba want = c.want;
        // The second blend pass keeps the drawn texture's own alpha.
        if (GetParam() == kBlendPass2) want[3] = static_cast<uint8_t>(std::lround(c.blend[3] * c.alpha));
        EXPECT_TRUE(near(g, want, 1)) << "got (" << int(g[0]) << "," << int(g[1]) << "," << int(g[2])
                                      << "," << int(g[3]) << ") alpha " << c.alpha;
    }
}

// Saturation gives the base the blend's saturation; a base with none has no
// hue to give it and keeps its colour, whatever the blend.
TEST_P(BlendModeTest, SaturationOverAGreyKeepsTheGrey) {
    const Rgba red{255, 0, 0, 255}, teal{0, 128, 128, 255}, pale{200, 180, 250, 255};
    const Rgba grey{128, 128, 128, 255}, dark{32, 32, 32, 255}, light{230, 230, 230, 255};
    // Greys on both sides of half lightness, paired by index with the blends; each base pixel is
    // also its own expected result.
    const std::vector<Rgba> base{grey, grey, dark, light, light};
    const std::vector<Rgba> blend{red, teal, red, pale, red};
    const std::vector<uint8_t> got = draw(GetParam(), kBlendSaturation, base, blend);
    for (size_t i = 0; i < base.size(); ++i) {
        const Rgba g = at(got, static_cast<int>(base.size()), static_cast<int>(i), 0);
        EXPECT_TRUE(near(g, base[i], 1)) << "pixel " << i << ": got (" << int(g[0]) << "," << int(g[1]) << ","
                                         << int(g[2]) << ") over grey " << int(base[i][0]);
    }
}

// Sampling the chain's textures without filtering where they are read one
// texel per pixel gives the same bytes as filtering them, over a picture of
// odd size with random translucent pixels, and leaves the textures filtered
// as they were.
TEST_P(BlendModeTest, WholeTexelReadsGiveTheFilteredBytes) {
    if (GetParam() == kComposite) GTEST_SKIP() << "only the blend passes read whole texels";
    constexpr int w = 37, h = 23;
    // This test does not go through draw, so it has to make the scene itself.
    makeScene(w, h);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<uint8_t> base(w * h * 4), blend(w * h * 4);
    for (uint8_t& v : base) v = static_cast<uint8_t>(d(rng));
    for (uint8_t& v : blend) v = static_cast<uint8_t>(d(rng));
    const unsigned baseTexture = createTexture(base, w, h, GL_LINEAR);
    const unsigned blendTexture = createTexture(blend, w, h, GL_LINEAR);
    for (int mode : {int(kBlendNormal), int(kBlendMultiply), int(kBlendScreen)}) {
        std::vector<uint8_t> out[2];
        // Round 0 draws with ordinary filtering and is the yardstick for round 1, which reads
        // whole texels.
        for (int whole = 0; whole < 2; ++whole) {
            pushTarget(w, h);
            std::unique_ptr<BlendPassBase> pass;
            if (GetParam() == kBlendPass) {
                pass.reset(new AEBlendPass(mLayer));
            } else {
                // Kept as its own type until the two-argument setAlpha is done; the unique_ptr
                // then takes ownership and the shared settings go through the base class.
                auto* second = new AEBlendPass2(mLayer);
                second->setAlpha(0.8f, true);
                pass.reset(second);
            }
            pass->setBlendMode(static_cast<BlendMode>(mode));
            pass->setPreviousTexture(GLTexture(baseTexture));
            pass->setReadsWholeTexels(whole == 1, whole == 1);
            pass->draw(GLTexture(blendTexture), 0);
            out[whole] = readPixels(0, 0, w, h);
            popTarget();
        }
        // No tolerance here: all 37 x 23 x 4 = 3404 bytes must agree.
        EXPECT_TRUE(out[0] == out[1]) << "mode " << mode;
        // Two blank pictures would also be equal, so this makes sure something was drawn.
        EXPECT_NE(out[0], std::vector<uint8_t>(w * h * 4, 0));
    }
    for (unsigned texture : {baseTexture, blendTexture}) {
        // Zero is not GL_LINEAR, so a query that writes nothing fails the checks.
        GLint minFilter = 0, magFilter = 0;
        gl()->glBindTexture(GL_TEXTURE_2D, texture);
        gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(magFilter, GL_LINEAR);
    }
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    gl()->glDeleteTextures(1, &baseTexture);
    gl()->glDeleteTextures(1, &blendTexture);
}

// Runs each TEST_P once per pass. The lambda's names end the test names, so they must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Passes, BlendModeTest,
                         ::testing::Values(kComposite, kBlendPass, kBlendPass2),
                         [](const ::testing::TestParamInfo<PassKind>& info) {
                             return std::string(info.param == kComposite  ? "Composite"
                                                : info.param == kBlendPass ? "AEBlendPass"
                                                                           : "AEBlendPass2");
                         });

}  // namespace
