/*
 * Turns linear progress into eased progress. create() maps a type code to a new object whose
 * interpolate() evaluates one closed formula, so a caller can hold a base pointer without knowing
 * which curve runs. The bounce classes pass their stored amplitude to free functions that share
 * one piecewise helper; the other curves depend on p alone. interpolate() changes no member, so p
 * may arrive in any order. The smooth in-out curves fit a shrunken ease-in into the first half and
 * an ease-out into the second, meeting at 0.5.
 */
#include "foundation/ProgressInterpolator.h"

#include <cmath>

namespace Quorvane {
namespace Core {

namespace {

constexpr float kHalfPi = 1.5707963f;
constexpr float kPi = 3.1415927f;
// Thirteen quarter turns, or 3.25 periods: the sine of this angle is 1, which is what lands the
// elastic curves on their end values.
constexpr float k13HalfPi = 20.420351f;
// Multiplies the dips of a bounce. With it the first rebound falls 0.25 * 1.70158, about 0.43,
// below the end value.
constexpr float kBounceAmplitude = 1.70158f;

float pow2(float x) { return std::pow(2.0f, x); }

}  // namespace

// Four parabola pieces joined at t = 4/11, 8/11 and 10/11. The first rises from 0 to c; each later
// one dips below c and comes back to it. At a join the inner sum is 1, so a is multiplied by 0 and
// can change the depth of a dip without breaking the joins.
float easeOutBounceHelper_(float t, float c, float a) {
    if (t == 1.0f) return c;
    if (t < 0.36363637f) return 7.5625f * t * t * c;
    if (t < 0.72727275f) {
        // Moves the origin to the middle of the piece, 6/11, where the square vanishes and the
        // curve is lowest: c - a * 0.25. The next two pieces reach down to c - a * 0.0625 and c -
        // a * 0.015625.
        t -= 0.54545456f;
        return c - a * (1.0f - (7.5625f * t * t + 0.75f));
    }
    if (t < 0.90909094f) {
        t -= 0.8181818f;
        return c - a * (1.0f - (7.5625f * t * t + 0.9375f));
    }
    t -= 0.95454544f;
    return c - a * (1.0f - (7.5625f * t * t + 0.984375f));
}

float easeOutBounce(float t, float a) { return easeOutBounceHelper_(t, 1.0f, a); }

// The ease-out played backwards and upside down. At t = 0 the helper receives 1 and returns
// exactly 1, so the curve starts at exactly 0.
float easeInBounce(float t, float a) { return 1.0f - easeOutBounceHelper_(1.0f - t, 1.0f, a); }

// Each half runs the helper over its whole range. t = 0.25 and t = 0.75 both call it with 0.5, and
// the two results lie mirrored around 0.5.
float easeInOutBounce(float t, float a) {
    if (t < 0.5f) return 0.5f * (1.0f - easeOutBounceHelper_(1.0f - 2.0f * t, 1.0f, a));
    if (t == 1.0f) return 1.0f;
    return 0.5f * easeOutBounceHelper_(2.0f * t - 1.0f, 1.0f, a) + 0.5f;
}

ProgressInterpolator::~ProgressInterpolator() = default;

float ProgressInterpolator::interpolate(float p) { return p; }

// A new curve needs a case here besides its enum value and class. Without one its code leaves the
// switch and yields the null at the end.
ProgressInterpolator* ProgressInterpolator::create(ProgressInterpolatorType type) {
    switch (type) {
        case kHoldInterpolator:
            return new HoldInterpolator();
        case kLinearInterpolator:
            return new ProgressInterpolator();
        case kQuadraticEaseInInterpolator:
            return new QuadraticEaseInInterpolator();
        case kQuadraticEaseOutInterpolator:
            return new QuadraticEaseOutInterpolator();
        case kQuadraticEaseInOutInterpolator:
            return new QuadraticEaseInOutInterpolator();
        case kCubicInInterpolator:
            return new CubicInInterpolator();
        case kCubicOutInterpolator:
            return new CubicOutInterpolator();
        case kCubicInOutInterpolator:
            return new CubicInOutInterpolator();
        case kQuarticInInterpolator:
            return new QuarticInInterpolator();
        case kQuarticOutInterpolator:
            return new QuarticOutInterpolator();
        case kQuarticInOutInterpolator:
            return new QuarticInOutInterpolator();
        case kQuinticInInterpolator:
            return new QuinticInInterpolator();
        case kQuinticOutInterpolator:
            return new QuinticOutInterpolator();
        case kQuinticInOutInterpolator:
            return new QuinticInOutInterpolator();
        case kSineInInterpolator:
            return new SineInInterpolator();
        case kSineOutInterpolator:
            return new SineOutInterpolator();
        case kSineInOutInterpolator:
            return new SineInOutInterpolator();
        case kCircualInInterpolator:
            return new CircualInInterpolator();
        case kCircualOutInterpolator:
            return new CircualOutInterpolator();
        case kCircualInOutInterpolator:
            return new CircualInOutInterpolator();
        case kExponentialInInterpolator:
            return new ExponentialInInterpolator();
        case kExponentialOutInterpolator:
            return new ExponentialOutInterpolator();
        case kExponentialInOutInterpolator:
            return new ExponentialInOutInterpolator();
        case kElasticInInterpolator:
            return new ElasticInInterpolator();
        case kElasticOutInterpolator:
            return new ElasticOutInterpolator();
        case kElasticInOutInterpolator:
            return new ElasticInOutInterpolator();
        case kBackEaseInInterpolator:
            return new BackEaseInInterpolator();
        case kBackEaseOutInterpolator:
            return new BackEaseOutInterpolator();
        case kBackEaseInOutInterpolator:
            return new BackEaseInOutInterpolator();
        case kBounceInInterpolator:
            return new BounceInInterpolator(kBounceAmplitude);
        case kBounceOutInterpolator:
            return new BounceOutInterpolator(kBounceAmplitude);
        case kBounceInOutInterpolator:
            return new BounceInOutInterpolator(kBounceAmplitude);
    }
    return nullptr;
}

// A step at the very end: 0.999 still gives 0, and 1 gives 1.
float HoldInterpolator::interpolate(float p) {
    return p < 1.0f ? 0.0f : 1.0f;
}

float QuadraticEaseInInterpolator::interpolate(float p) {
    return p * p;
}

// Equals 1 - (1 - p)^2, so p = 0.5 gives 0.75.
float QuadraticEaseOutInterpolator::interpolate(float p) {
    return -(p * (p - 2.0f));
}

// At p = 0.5 both branches give 0.5 and have slope 2, so the join has no kink.
float QuadraticEaseInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) return 2.0f * p * p;
    return -2.0f * p * p + 4.0f * p - 1.0f;
}

float CubicInInterpolator::interpolate(float p) {
    return p * p * p;
}

// f runs from -1 to 0 and an odd power keeps its sign, so adding 1 is enough: p = 0.5 gives 1 -
// 0.125 = 0.875.
float CubicOutInterpolator::interpolate(float p) {
    float f = p - 1.0f;
    return f * f * f + 1.0f;
}

float CubicInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) return 4.0f * p * p * p;
    float f = 2.0f * p - 2.0f;
    return 0.5f * f * f * f + 1.0f;
}

float QuarticInInterpolator::interpolate(float p) {
    return p * p * p * p;
}

// A plain fourth power would lose the sign of f. The last factor is therefore 1 - p, which makes
// the product -f^4: p = 0.5 gives 1 - 0.0625 = 0.9375.
float QuarticOutInterpolator::interpolate(float p) {
    float f = p - 1.0f;
    return f * f * f * (1.0f - p) + 1.0f;
}

float QuarticInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) return 8.0f * p * p * p * p;
    float f = p - 1.0f;
    return -8.0f * f * f * f * f + 1.0f;
}

float QuinticInInterpolator::interpolate(float p) {
    return p * p * p * p * p;
}

float QuinticOutInterpolator::interpolate(float p) {
    float f = p - 1.0f;
    return f * f * f * f * f + 1.0f;
}

float QuinticInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) return 16.0f * p * p * p * p * p;
    float f = 2.0f * p - 2.0f;
    return 0.5f * f * f * f * f * f + 1.0f;
}

float SineInInterpolator::interpolate(float p) {
    return std::sin((p - 1.0f) * kHalfPi) + 1.0f;
}

float SineOutInterpolator::interpolate(float p) {
    return std::sin(p * kHalfPi);
}

float SineInOutInterpolator::interpolate(float p) {
    return 0.5f * (1.0f - std::cos(p * kPi));
}

// A quarter circle: p = 0.6 gives 1 - 0.8 = 0.2. Outside -1..1 the root has a negative argument
// and the result is NaN.
float CircualInInterpolator::interpolate(float p) {
    return 1.0f - std::sqrt(1.0f - p * p);
}

// p = 0.4 gives sqrt(1.6 * 0.4) = 0.8. The root needs p within 0..2.
float CircualOutInterpolator::interpolate(float p) {
    return std::sqrt((2.0f - p) * p);
}

// p = 0.3 gives 0.1 and p = 0.7 gives 0.9. The roots need p within -0.5..1.5.
float CircualInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) return 0.5f * (1.0f - std::sqrt(1.0f - 4.0f * (p * p)));
    return 0.5f * (std::sqrt(-(2.0f * p - 3.0f) * (2.0f * p - 1.0f)) + 1.0f);
}

float ExponentialInInterpolator::interpolate(float p) {
    // The power is 2^-10 here, about 0.001, so 0 is answered apart to start exactly at 0.
    if (p == 0.0f) return p;
    return pow2(10.0f * (p - 1.0f));
}

float ExponentialOutInterpolator::interpolate(float p) {
    // The formula would stop at about 0.999; this ends the curve on exactly 1.
    if (p == 1.0f) return p;
    return 1.0f - pow2(-10.0f * p);
}

float ExponentialInOutInterpolator::interpolate(float p) {
    if (p == 0.0f || p == 1.0f) return p;
    if (p < 0.5f) return 0.5f * pow2(20.0f * p - 10.0f);
    return -0.5f * pow2(-20.0f * p + 10.0f) + 1.0f;
}

// The sine swings around 0 while the power grows from 2^-10 to 1, so the swings widen until p = 1,
// where both factors are 1.
float ElasticInInterpolator::interpolate(float p) {
    return std::sin(k13HalfPi * p) * pow2(10.0f * (p - 1.0f));
}

// At p = 0 the sine is -1 and the power 1, which gives 0; the swings around 1 then shrink.
float ElasticOutInterpolator::interpolate(float p) {
    return std::sin(-k13HalfPi * (p + 1.0f)) * pow2(-10.0f * p) + 1.0f;
}

// q is -1..0 in the first half and 0..1 in the second. The + 2 is the ease-out's own 1 plus 1 for
// the upper half: q = 0 gives 0.5 * (-1 + 2) = 0.5.
float ElasticInOutInterpolator::interpolate(float p) {
    float q = 2.0f * p - 1.0f;
    if (p < 0.5f) return 0.5f * std::sin(k13HalfPi * (2.0f * p)) * pow2(10.0f * q);
    return 0.5f * (std::sin(-k13HalfPi * (q + 1.0f)) * pow2(-10.0f * q) + 2.0f);
}

// The sine term pulls the curve below 0 before it rises: p = 0.5 gives 0.125 - 0.5 = -0.375.
float BackEaseInInterpolator::interpolate(float p) {
    return p * p * p - p * std::sin(p * kPi);
}

float BackEaseOutInterpolator::interpolate(float p) {
    float f = 1.0f - p;
    return 1.0f - (f * f * f - f * std::sin(f * kPi));
}

// f runs 0 to 1 in the first half and 1 back to 0 in the second, so the pull-back is mirrored: p =
// 0.25 gives -0.1875, p = 0.75 gives 1.1875.
float BackEaseInOutInterpolator::interpolate(float p) {
    if (p < 0.5f) {
        float f = 2.0f * p;
        return 0.5f * (f * f * f - f * std::sin(f * kPi));
    }
    float f = 1.0f - (2.0f * p - 1.0f);
    return 0.5f * (1.0f - (f * f * f - f * std::sin(f * kPi))) + 0.5f;
}

BounceInInterpolator::BounceInInterpolator(float amplitude) : mAmplitude(amplitude) {}

float BounceInInterpolator::interpolate(float p) {
    return easeInBounce(p, mAmplitude);
}

BounceOutInterpolator::BounceOutInterpolator(float amplitude) : mAmplitude(amplitude) {}

float BounceOutInterpolator::interpolate(float p) {
    return easeOutBounce(p, mAmplitude);
}

BounceInOutInterpolator::BounceInOutInterpolator(float amplitude) : mAmplitude(amplitude) {}

float BounceInOutInterpolator::interpolate(float p) {
    return easeInOutBounce(p, mAmplitude);
}

}  // namespace Core
}  // namespace Quorvane
