/*
 * Turns rotation matrices and quaternions into three angles for one of six axis orders. A
 * quaternion is made into a matrix first, so both conversions end in the same switch. Each case
 * there takes the middle angle from one matrix element and the outer two from atan2f ratios, and
 * falls back to a single outer angle near gimbal lock. The order used is stored in the object and
 * serves later calls that pass kRotationOrderNone.
 */
#include "foundation/Euler.h"

#include <cmath>

#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"

namespace Quorvane {
namespace Core {

namespace {
// At this sine the middle angle is about 0.0014 rad short of 90 degrees; beyond it both ratio
// terms are nearly zero and atan2f would return noise.
const float kGimbalThreshold = 0.999999f;

// Rounding can leave an element at 1.0000001, for which asinf would return NaN.
float clampUnit(float v) {
    if (v < -1.0f) return -1.0f;
    if (v > 1.0f) return 1.0f;
    return v;
}
}  // namespace

Euler::Euler() : x(0.0f), y(0.0f), z(0.0f), order(mDefaultOrder) {}

Euler::Euler(float x, float y, float z, RotationOrder order) : x(x), y(y), z(z), order(order) {}

void Euler::set(float nx, float ny, float nz, RotationOrder nOrder) {
    x = nx;
    y = ny;
    z = nz;
    if (nOrder != kRotationOrderNone) order = nOrder;
}

bool Euler::operator==(const Euler& e) const {
    return fabsf(x - e.x) <= 1e-6f && fabsf(y - e.y) <= 1e-6f && fabsf(z - e.z) <= 1e-6f &&
           order == e.order;
}

void Euler::setWithMat4(const Mat4& mat, RotationOrder nOrder) {
    if (nOrder == kRotationOrderNone) nOrder = order;
    order = nOrder;

    const float* m = mat.m;
    // mRC: row R, column C of the upper 3x3.
    float m11 = m[0], m12 = m[4], m13 = m[8];
    float m21 = m[1], m22 = m[5], m23 = m[9];
    float m31 = m[2], m32 = m[6], m33 = m[10];

    switch (order) {
        // Here m13 is sin y, while m23 and m33 share the factor cos y, which cancels in the ratio.
        case kRotationOrderXyz: {
            float s = clampUnit(m13);
            y = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                x = atan2f(-m23, m33);
                z = atan2f(-m12, m11);
            } else {
                // With y at 90 degrees only x + z can be known, so x takes it all: x = 0.3, z =
                // 0.2 comes back as x = 0.5, z = 0.
                x = atan2f(m32, m22);
                z = 0.0f;
            }
            break;
        }
        case kRotationOrderYzx: {
            float s = clampUnit(m21);
            z = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                x = atan2f(-m23, m22);
                y = atan2f(-m31, m11);
            } else {
                x = 0.0f;
                y = atan2f(m13, m33);
            }
            break;
        }
        case kRotationOrderZxy: {
            float s = clampUnit(m32);
            x = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                y = atan2f(-m31, m33);
                z = atan2f(-m12, m22);
            } else {
                y = 0.0f;
                z = atan2f(m21, m11);
            }
            break;
        }
        case kRotationOrderXzy: {
            float s = -clampUnit(m12);
            z = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                x = atan2f(m32, m22);
                y = atan2f(m13, m11);
            } else {
                x = atan2f(-m23, m33);
                y = 0.0f;
            }
            break;
        }
        case kRotationOrderYxz: {
            float s = -clampUnit(m23);
            x = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                y = atan2f(m13, m33);
                z = atan2f(m21, m22);
            } else {
                y = atan2f(-m31, m11);
                z = 0.0f;
            }
            break;
        }
        case kRotationOrderZyx: {
            float s = -clampUnit(m31);
            y = asinf(s);
            if (fabsf(s) < kGimbalThreshold) {
                x = atan2f(m32, m33);
                z = atan2f(m21, m11);
            } else {
                x = 0.0f;
                z = atan2f(-m12, m22);
            }
            break;
        }
        default:
            break;
    }
}

void Euler::setWithQuaternion(const Quaternion& q, RotationOrder nOrder) {
    Mat4 m(true);
    m.setWithQuaternion(q);
    setWithMat4(m, nOrder);
}

}  // namespace Core
}  // namespace Quorvane
