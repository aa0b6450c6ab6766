// Two-component float vector of composition space (x right, y down).
// Angles taken or returned by its operations are in degrees.
#pragma once

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT Vec2 {
public:
    Vec2();
    Vec2(float x, float y);
    Vec2(const Vec2& other) = default;
    Vec2& operator=(const Vec2& other) = default;

    void set(float x, float y);
    void set(const Vec2& v);
    void setZero();
    // x = a[i], y = a[i + 1]; a null array leaves the vector unchanged.
    void fromArray(const float* a, int i);

    Vec2 operator+(const Vec2& v) const;
    Vec2 operator-(const Vec2& v) const;
    // Component-wise product, not the dot product.
    Vec2 operator*(const Vec2& v) const;
    Vec2 operator/(const Vec2& v) const;
    Vec2 operator%(const Vec2& v) const;
    Vec2 operator+(float s) const;
    Vec2 operator-(float s) const;
    Vec2 operator*(float s) const;
    Vec2 operator/(float s) const;

    Vec2& operator+=(const Vec2& v);
    Vec2& operator-=(const Vec2& v);
    Vec2& operator*=(const Vec2& v);
    Vec2& operator/=(const Vec2& v);
    Vec2& operator+=(float s);
    Vec2& operator-=(float s);
    Vec2& operator*=(float s);
    Vec2& operator/=(float s);

    Vec2& add(const Vec2& v);
    Vec2& sub(const Vec2& v);
    Vec2& mult(const Vec2& v);
    Vec2& divide(const Vec2& v);
    Vec2& add(float s);
    Vec2& sub(float s);
    Vec2& mult(float s);
    Vec2& divide(float s);

    // Component-wise product (x * v.x, y * v.y).
    Vec2 dotProduction(const Vec2& v) const;
    // Component-wise fmodf.
    Vec2 modulo(const Vec2& v) const;
    Vec2 negate() const;

    float dot(const Vec2& v) const;
    float cross(const Vec2& v) const;
    static float cross(float x1, float y1, float x2, float y2);
    float length() const;
    float lengthSquare() const;
    float distance(const Vec2& v) const;
    static float distanceSquared(const Vec2& a, const Vec2& b);

    // (-y, x)
    Vec2 normal() const;
    Vec2 perpindicularLeft() const;
    // (y, -x)
    Vec2 perpindicularRight() const;
    // In place: (x, y) becomes (-y, x).
    void prepen();
    float slope() const;

    void getMin(const Vec2& v);
    void getMax(const Vec2& v);
    void clamp(const Vec2& min, const Vec2& max);
    static Vec2 lerp(const Vec2& a, const Vec2& b, float t);
    // 1..4 by the signs of x and y (zero counts as non-negative).
    int getQuadrant() const;

    // Within 1e-6 per component, inclusive.
    bool operator==(const Vec2& v) const;
    bool operator!=(const Vec2& v) const;
    bool equal(const Vec2& v, float tol) const;
    // Squared distance strictly below tol squared.
    static bool equalWithTolerance(float x1, float y1, float x2, float y2, float tol);
    static bool equalWithTolerance(const Vec2& a, const Vec2& b, float tol);
    bool isZero() const;
    bool negligible() const;
    bool nonNegligible() const;
    static bool negligible(float v);
    // Closer than a quarter pixel on both axes.
    static bool isDuplicate(const Vec2& a, const Vec2& b);
    bool isCollinear(const Vec2& v) const;
    bool isOrthogonal(const Vec2& v) const;

    // The zero vector becomes (len, 0).
    void setLength(float len);
    void normalize();
    // Normalises the pair when its length exceeds 1e-6; returns the length before.
    static float normalize(float* x, float* y);
    Vec2 project(const Vec2& v) const;

    void rotate(float deg);
    Vec2 rotateRound(float deg, const Vec2& center) const;
    void rotateAround(float deg, const Vec2& center);
    float getAngle() const;
    void setAngle(float deg);
    float angleBetween(const Vec2& v) const;

    // Distance from this point to the infinite line through a and b.
    float distanceToLine(const Vec2& a, const Vec2& b) const;
    // Distance along the line from a to the foot of the perpendicular.
    float lineProjectionLength(const Vec2& a, const Vec2& b) const;
    // Cross product of b - a and c - a (twice the signed triangle area).
    static float signedArea(const Vec2& a, const Vec2& b, const Vec2& c);
    // True when c and d lie on different sides of the line through a and b.
    static bool intersecting(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d);

    // Intersection of the line p1->p2 with the line p3->p4.
    // 0 parallel, 1 inside both segments, 2 coincident, 3 outside p1-p2 only,
    // 4 outside p3-p4 only, 5 outside both.
    static unsigned char intersect(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Vec2& p4,
                                   Vec2& out, double* ua = nullptr, double* ub = nullptr);
    static bool oppositeQuadrant(const Vec2& a, const Vec2& b);
    void followSigns(const Vec2& v);
    static bool anchorOutwardD(const Vec2& v, const Vec2& a, const Vec2& b);
    static bool anchorOutward(Vec2& v, const Vec2& a, const Vec2& b, bool flag);
    static void anchorInward(Vec2& v, const Vec2& a, const Vec2& b);

    // Centred y-up point -> top-left y-down point of a canvas of the given size.
    static Vec2 centerToTopLefetPoint(const Vec2& p, const Vec2& size);
    static Vec2 topLeftToCenterPoint(const Vec2& p, const Vec2& size);

    float x;
    float y;
};

}  // namespace Core
}  // namespace Quorvane
