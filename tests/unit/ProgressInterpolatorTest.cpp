/*
 * Thirty-two easing curves are recomputed in double precision and compared with the interpolators
 * that ProgressInterpolator::create returns for the same codes. The table of curves is indexed by
 * the numeric code, so its order must follow the values of the enum. Further tests pin down what
 * sampling doesn't show: the class behind a code, null for codes past the end, exact end values,
 * input outside 0 to 1, and the bounce functions with other amplitudes. create hands over
 * ownership, which unique_ptr takes here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <typeinfo>

#include "foundation/ProgressInterpolator.h"

using namespace Quorvane::Core;

namespace {

// The curves written out again in double precision, with the float constants
// the curves are defined with.
const double kHalfPi = 1.5707963;
const double kPi = 3.1415927;
// Thirteen times half of pi. Its sine is 1, which is what brings the elastic curves to their end
// value.
const double k13HalfPi = 20.420351;
const double kAmp = 1.70158;

double p2(double x) { return std::pow(2.0, x); }

// Four parabolas that meet at height 1. 7.5625 is (11/4) squared, so the first reaches 1 at t =
// 4/11. The others start and end at 1 and dip by a/4, a/16 and a/64 in turn, so the amplitude
// scales only the rebounds.
double bounceOut(double t, double a) {
    // Returned directly, so that rounding in the last parabola can't move the end off 1.
    if (t == 1.0) return 1.0;
    if (t < 4.0 / 11.0) return 7.5625 * t * t;
    // The lowest point is at t = 6/11, where the square is zero and 1 - a * 0.25 remains; for a =
    // 1.70158 that is about 0.5746.
    if (t < 8.0 / 11.0) return 1.0 - a * (1.0 - (7.5625 * std::pow(t - 6.0 / 11.0, 2) + 0.75));
    if (t < 10.0 / 11.0) return 1.0 - a * (1.0 - (7.5625 * std::pow(t - 9.0 / 11.0, 2) + 0.9375));
    return 1.0 - a * (1.0 - (7.5625 * std::pow(t - 21.0 / 22.0, 2) + 0.984375));
}

// Dips below zero before rising: at f = 0.5 it is 0.125 - 0.5 = -0.375.
double backCurve(double f) { return f * f * f - f * std::sin(f * kPi); }

// Entry n belongs to code n. After hold and linear come ten families of three, each as ease-in,
// ease-out and both; inserting an entry would shift every later code.
const std::function<double(double)> kCurves[32] = {
    [](double p) { return p < 1.0 ? 0.0 : 1.0; },
    [](double p) { return p; },
    [](double p) { return p * p; },
    [](double p) { return -(p * (p - 2.0)); },
    [](double p) { return p < 0.5 ? 2 * p * p : -2 * p * p + 4 * p - 1; },
    [](double p) { return std::pow(p, 3); },
    [](double p) { return std::pow(p - 1, 3) + 1; },
    [](double p) { return p < 0.5 ? 4 * std::pow(p, 3) : 0.5 * std::pow(2 * p - 2, 3) + 1; },
    [](double p) { return std::pow(p, 4); },
    [](double p) { return std::pow(p - 1, 3) * (1 - p) + 1; },
    [](double p) { return p < 0.5 ? 8 * std::pow(p, 4) : -8 * std::pow(p - 1, 4) + 1; },
    [](double p) { return std::pow(p, 5); },
    [](double p) { return std::pow(p - 1, 5) + 1; },
    [](double p) { return p < 0.5 ? 16 * std::pow(p, 5) : 0.5 * std::pow(2 * p - 2, 5) + 1; },
    [](double p) { return std::sin((p - 1) * kHalfPi) + 1; },
    [](double p) { return std::sin(p * kHalfPi); },
    [](double p) { return 0.5 * (1 - std::cos(p * kPi)); },
    [](double p) { return 1 - std::sqrt(1 - p * p); },
    [](double p) { return std::sqrt((2 - p) * p); },
    [](double p) {
        // At p = 0.5 the factor 2p - 1 makes the second root zero, so the upper half starts at
        // 0.5, where the lower half ends.
        return p < 0.5 ? 0.5 * (1 - std::sqrt(1 - 4 * p * p))
                       : 0.5 * (std::sqrt(-(2 * p - 3) * (2 * p - 1)) + 1);
    },
    [](double p) { return p == 0 ? p : p2(10 * (p - 1)); },
    [](double p) { return p == 1 ? p : 1 - p2(-10 * p); },
    [](double p) {
        // Without this the formula gives 0.5 * 2^-10, about 0.0005, at p = 0 and misses 1 by as
        // much at the other end, far beyond the tolerance of 1e-6.
        if (p == 0 || p == 1) return p;
        return p < 0.5 ? 0.5 * p2(20 * p - 10) : -0.5 * p2(-20 * p + 10) + 1;
    },
    [](double p) { return std::sin(k13HalfPi * p) * p2(10 * (p - 1)); },
    [](double p) { return std::sin(-k13HalfPi * (p + 1)) * p2(-10 * p) + 1; },
    [](double p) {
        // q is the position within the second half, and the exponent of the first. At p = 0.5 it
        // is 0, the sine term is -1, and 0.5 * (-1 + 2) = 0.5 joins the halves.
        double q = 2 * p - 1;
        return p < 0.5 ? 0.5 * std::sin(k13HalfPi * 2 * p) * p2(10 * q)
                       : 0.5 * (std::sin(-k13HalfPi * (q + 1)) * p2(-10 * q) + 2);
    },
    [](double p) { return backCurve(p); },
    [](double p) { return 1 - backCurve(1 - p); },
    [](double p) {
        // The second half is the first turned about the middle. At p = 0.5 it takes backCurve(1),
        // about 1, and gives 0.5.
        return p < 0.5 ? 0.5 * backCurve(2 * p) : 0.5 * (1 - backCurve(1 - (2 * p - 1))) + 0.5;
    },
    [](double p) { return 1 - bounceOut(1 - p, kAmp); },
    [](double p) { return bounceOut(p, kAmp); },
    [](double p) {
        // The first half is the bounce mirrored and halved. For p = 0.25, bounceOut(0.5) is about
        // 0.6012, so the result is about 0.1994.
        if (p < 0.5) return 0.5 * (1 - bounceOut(1 - 2 * p, kAmp));
        return 0.5 * bounceOut(2 * p - 1, kAmp) + 0.5;
    },
};

TEST(ProgressInterpolator, EveryCodeMatchesItsCurve) {
    // All five are exact in binary, so float and double start from the same input. 0.5 falls on
    // the switch between the halves, and 0 and 1 reach the special cases.
    const float samples[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (unsigned int code = 0; code < 32; ++code) {
        std::unique_ptr<ProgressInterpolator> ip(
            ProgressInterpolator::create(static_cast<ProgressInterpolatorType>(code)));
        ASSERT_NE(ip, nullptr) << code;
        for (float p : samples) {
            EXPECT_NEAR(ip->interpolate(p), kCurves[code](p), 1e-6) << "code " << code << " p " << p;
        }
    }
}

TEST(ProgressInterpolator, CreateKnowsThirtyTwoCodes) {
    // Codes start at 0, so 32 is the first one past the end.
    EXPECT_EQ(ProgressInterpolator::create(static_cast<ProgressInterpolatorType>(32)), nullptr);
    EXPECT_EQ(ProgressInterpolator::create(static_cast<ProgressInterpolatorType>(1000)), nullptr);
    std::unique_ptr<ProgressInterpolator> linear(ProgressInterpolator::create(kLinearInterpolator));
    // The base class itself is the linear curve. typeid compares the exact class; a dynamic_cast
    // to the base would succeed for every derived one as well.
    EXPECT_EQ(typeid(*linear), typeid(ProgressInterpolator));
    std::unique_ptr<ProgressInterpolator> circ(ProgressInterpolator::create(kCircualInOutInterpolator));
    EXPECT_NE(dynamic_cast<CircualInOutInterpolator*>(circ.get()), nullptr);
    std::unique_ptr<ProgressInterpolator> bounce(ProgressInterpolator::create(kBounceOutInterpolator));
    auto* b = dynamic_cast<BounceOutInterpolator*>(bounce.get());
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->mAmplitude, 1.70158f);
}

TEST(ProgressInterpolator, HoldAndExponentialEnds) {
    HoldInterpolator hold;
    EXPECT_EQ(hold.interpolate(0.999f), 0.0f);
    EXPECT_EQ(hold.interpolate(1.0f), 1.0f);
    // Compared exactly, because the bare formula would give 2^-10, about 0.001, here and 1 minus
    // that for the ease-out at 1.
    EXPECT_EQ(ExponentialInInterpolator().interpolate(0.0f), 0.0f);
    EXPECT_EQ(ExponentialOutInterpolator().interpolate(1.0f), 1.0f);
    ExponentialInOutInterpolator inOut;
    EXPECT_EQ(inOut.interpolate(0.0f), 0.0f);
    EXPECT_EQ(inOut.interpolate(1.0f), 1.0f);
}

TEST(ProgressInterpolator, InputsAreNotClamped) {
    // Input past either end follows the formula, as (-2) squared giving 4 shows. Code that needs
    // results within 0 to 1 has to limit its progress first.
    EXPECT_FLOAT_EQ(ProgressInterpolator().interpolate(1.5f), 1.5f);
    EXPECT_FLOAT_EQ(QuadraticEaseInInterpolator().interpolate(-2.0f), 4.0f);
}

TEST(Bounce, EndsAndRebounds) {
    for (float a : {0.0f, 1.0f, 1.70158f, 5.0f}) EXPECT_EQ(easeOutBounce(1.0f, a), 1.0f) << a;
    // The first fall ignores the amplitude.
    EXPECT_FLOAT_EQ(easeOutBounce(0.25f, 1.70158f), 0.47265625f);
    // 7.5625 * 0.0625 = 0.47265625 for either amplitude, as 0.25 lies before 4/11.
    EXPECT_FLOAT_EQ(easeOutBounce(0.25f, 3.0f), 0.47265625f);
    // Top of the first rebound.
    EXPECT_NEAR(easeOutBounce(0.54545456f, 1.70158f), 1.0f - 1.70158f * 0.25f, 1e-6f);
    // The created object must give the same value as the free function, which ties its stored
    // amplitude to the curve.
    std::unique_ptr<ProgressInterpolator> out(ProgressInterpolator::create(kBounceOutInterpolator));
    EXPECT_NEAR(out->interpolate(0.54545456f), 1.0f - 1.70158f * 0.25f, 1e-6f);
    // The second argument scales the height: twice 0.47265625 is 0.9453125.
    EXPECT_NEAR(easeOutBounceHelper_(0.25f, 2.0f, 1.0f), 7.5625f * 0.0625f * 2.0f, 1e-6f);
    // The mirrored forms have to hit their ends exactly too, which they take from the exact 1 of
    // the ease-out.
    EXPECT_EQ(easeInBounce(0.0f, 1.70158f), 0.0f);
    EXPECT_EQ(easeInOutBounce(1.0f, 1.70158f), 1.0f);
    EXPECT_EQ(easeInOutBounce(0.0f, 1.70158f), 0.0f);
}

}  // namespace
