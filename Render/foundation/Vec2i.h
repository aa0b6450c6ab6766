// Two-component integer vector (pixel sizes of textures and targets).
#pragma once

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Vec2i {
public:
    Vec2i();
    Vec2i(int x, int y);
    Vec2i(const Vec2i& other) = default;
    Vec2i& operator=(const Vec2i& other) = default;

    void set(int x, int y);
    void set(const Vec2i& v);
    void setZero();
    // x = a[i], y = a[i + 1]; a null array leaves the vector unchanged.
    void fromArray(const int* a, int i);

    // Integer arithmetic: division truncates toward zero, the remainder has
    // the sign of the dividend.
    Vec2i operator+(const Vec2i& v) const;
    Vec2i operator-(const Vec2i& v) const;
    Vec2i operator*(const Vec2i& v) const;
    Vec2i operator/(const Vec2i& v) const;
    Vec2i operator%(const Vec2i& v) const;
    Vec2i modulo(const Vec2i& v) const;
    Vec2i operator+(int s) const;
    Vec2i operator-(int s) const;
    Vec2i operator/(int s) const;
    // Each product truncated toward zero.
    Vec2i operator*(float s) const;

    Vec2i& operator+=(const Vec2i& v);
    Vec2i& operator-=(const Vec2i& v);
    Vec2i& operator*=(const Vec2i& v);
    Vec2i& operator/=(const Vec2i& v);
    Vec2i& operator+=(int s);
    Vec2i& operator-=(int s);
    Vec2i& operator/=(int s);
    Vec2i& operator*=(float s);

    Vec2i& add(const Vec2i& v);
    Vec2i& sub(const Vec2i& v);
    Vec2i& mult(const Vec2i& v);
    Vec2i& divide(const Vec2i& v);
    Vec2i& add(int s);
    Vec2i& sub(int s);
    Vec2i& mult(int s);
    Vec2i& divide(int s);

    bool operator==(const Vec2i& v) const;
    bool operator!=(const Vec2i& v) const;
    bool equal(const Vec2i& v) const;
    bool isZero() const;

    int lengthSquare() const;
    float length() const;
    float distance(const Vec2i& v) const;

    Vec2 toVec2() const;

    int x;
    int y;
};

}  // namespace Core
}  // namespace Quorvane
