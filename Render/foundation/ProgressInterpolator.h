// Easing curves: each maps a linear progress p (nominally 0..1, not clamped)
// to an eased progress. ProgressInterpolator itself is the linear curve;
// create() builds any of the 32 curves from its type code.
#pragma once

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

// These values select the case in create(), so renumbering one changes the curve a given number
// builds. From 2 on they run in threes, in, out and in-out: 5, 6 and 7 are the cubic ones. The
// fixed unsigned int base lets any unsigned value be cast to this type with a defined result, so a
// number outside the list can reach create() and is answered there.
enum ProgressInterpolatorType : unsigned int {
    kHoldInterpolator = 0,
    kLinearInterpolator = 1,
    kQuadraticEaseInInterpolator = 2,
    kQuadraticEaseOutInterpolator = 3,
    kQuadraticEaseInOutInterpolator = 4,
    kCubicInInterpolator = 5,
    kCubicOutInterpolator = 6,
    kCubicInOutInterpolator = 7,
    kQuarticInInterpolator = 8,
    kQuarticOutInterpolator = 9,
    kQuarticInOutInterpolator = 10,
    kQuinticInInterpolator = 11,
    kQuinticOutInterpolator = 12,
    kQuinticInOutInterpolator = 13,
    kSineInInterpolator = 14,
    kSineOutInterpolator = 15,
    kSineInOutInterpolator = 16,
    kCircualInInterpolator = 17,
    kCircualOutInterpolator = 18,
    kCircualInOutInterpolator = 19,
    kExponentialInInterpolator = 20,
    kExponentialOutInterpolator = 21,
    kExponentialInOutInterpolator = 22,
    kElasticInInterpolator = 23,
    kElasticOutInterpolator = 24,
    kElasticInOutInterpolator = 25,
    kBackEaseInInterpolator = 26,
    kBackEaseOutInterpolator = 27,
    kBackEaseInOutInterpolator = 28,
    kBounceInInterpolator = 29,
    kBounceOutInterpolator = 30,
    kBounceInOutInterpolator = 31,
};

// Bounce curve; a scales the rebounds only, not the first fall.
float easeOutBounceHelper_(float t, float c, float a);
// These three fix c at 1, so with t in 0..1 they start at 0 and end at 1 for any finite a. With a
// above 4 the first rebound of the ease-out would drop below 0.
float easeOutBounce(float t, float a);
float easeInBounce(float t, float a);
float easeInOutBounce(float t, float a);

// Base of the curves and itself the identity. A subclass replaces only interpolate(); one with
// parameters takes them in its constructor, as the bounce classes do, because interpolate()
// receives nothing but p.
class VE_EXPORT ProgressInterpolator {
public:
    // Virtual because create() returns a base pointer: deleting a derived curve through it needs
    // this.
    virtual ~ProgressInterpolator();
    // Not const, so a caller needs a non-const object, though the curves here write no member in
    // it.
    virtual float interpolate(float p);

    // A new interpolator owned by the caller; null for a code above 31.
    static ProgressInterpolator* create(ProgressInterpolatorType type);
};

// The one curve with a jump; there are no values between 0 and 1.
class VE_EXPORT HoldInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// First of the power curves, quadratic to quintic. A higher power stays nearer 0 for longer: at p
// = 0.5 the ease-ins give 0.25, 0.125, 0.0625 and 0.03125.
class VE_EXPORT QuadraticEaseInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuadraticEaseOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The factor in the first half is 2 to the power minus 1 (2, 4, 8, 16 up to quintic), which brings
// that half to 0.5 at p = 0.5.
class VE_EXPORT QuadraticEaseInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT CubicInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT CubicOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT CubicInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuarticInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuarticOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuarticInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuinticInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuinticOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT QuinticInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The sine curves accept any finite p and stay bounded, turning back outside 0..1 where the power
// curves keep growing.
class VE_EXPORT SineInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT SineOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT SineInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The circular curves take square roots, so unlike the others they give NaN once p strays far
// enough outside 0..1; a caller that may overshoot clamps p first.
class VE_EXPORT CircualInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT CircualOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT CircualInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The exponential curves treat an end point as a special case by exact comparison, so a p merely
// close to it still goes through the formula.
class VE_EXPORT ExponentialInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT ExponentialOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT ExponentialInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The elastic curves leave 0..1 on the way: the ease-in swings below 0 and the ease-out above 1. A
// consumer must accept such values.
class VE_EXPORT ElasticInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT ElasticOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT ElasticInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

// The back curves overshoot once, by up to roughly 0.4 for the ease-in and ease-out and half that
// for the in-out.
class VE_EXPORT BackEaseInInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT BackEaseOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT BackEaseInOutInterpolator : public ProgressInterpolator {
public:
    float interpolate(float p) override;
};

class VE_EXPORT BounceInInterpolator : public ProgressInterpolator {
public:
    explicit BounceInInterpolator(float amplitude);
    float interpolate(float p) override;

    // Read at each interpolate() call and public, so a change takes effect from the next call. It
    // scales the depth of the rebounds; 0 flattens them onto the end value.
    float mAmplitude;
};

class VE_EXPORT BounceOutInterpolator : public ProgressInterpolator {
public:
    explicit BounceOutInterpolator(float amplitude);
    float interpolate(float p) override;

    float mAmplitude;
};

class VE_EXPORT BounceInOutInterpolator : public ProgressInterpolator {
public:
    explicit BounceInOutInterpolator(float amplitude);
    float interpolate(float p) override;

    // Applies to both halves, where the rebounds are half as deep as in the single curves with the
    // same amplitude.
    float mAmplitude;
};

}  // namespace Core
}  // namespace Quorvane
