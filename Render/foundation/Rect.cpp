/*
 * Does rectangle arithmetic on one stored vector of left, top, width and height. Right, bottom and
 * centre are worked out from it on each call, so changing a position or size also changes them.
 * The combining operations work on edges and turn the result back into a size at the end. Nothing
 * clamps or reorders values, so a negative size passes through, and isEmpty is the test for it.
 */
#include "foundation/Rect.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

Rect::Rect() : mRect(0.0f, 0.0f, 0.0f, 0.0f) {}

Rect::Rect(const Vec2& point, const Vec2& size) : mRect(point.x, point.y, size.x, size.y) {}

Rect::Rect(float x, float y, float width, float height) : mRect(x, y, width, height) {}

// The tolerance is absolute: from 16 upward neighbouring floats lie further apart than 1e-6, so
// there the comparison is in effect exact.
bool Rect::operator==(const Rect& r) const {
    return fabsf(mRect.x - r.mRect.x) <= 1e-6f && fabsf(mRect.y - r.mRect.y) <= 1e-6f &&
           fabsf(mRect.z - r.mRect.z) <= 1e-6f && fabsf(mRect.w - r.mRect.w) <= 1e-6f;
}

bool Rect::operator!=(const Rect& r) const { return !(*this == r); }

Vec2 Rect::getPoint() const { return Vec2(mRect.x, mRect.y); }
Vec2 Rect::getTopLeft() const { return getPoint(); }

void Rect::setPoint(const Vec2& p) {
    mRect.x = p.x;
    mRect.y = p.y;
}

Vec2 Rect::getSize() const { return Vec2(mRect.z, mRect.w); }

void Rect::setSize(const Vec2& s) {
    mRect.z = s.x;
    mRect.w = s.y;
}

float Rect::getLeft() const { return mRect.x; }
float Rect::getTop() const { return mRect.y; }
void Rect::setLeft(float v) { mRect.x = v; }
void Rect::setTop(float v) { mRect.y = v; }
float Rect::getRight() const { return mRect.x + mRect.z; }
float Rect::getBottom() const { return mRect.y + mRect.w; }
// The left edge stays fixed, so a v to its left gives a negative width: left 10 and v 4 store -6.
void Rect::setRight(float v) { mRect.z = v - mRect.x; }
void Rect::setBottom(float v) { mRect.w = v - mRect.y; }

float Rect::getCenterX() const { return mRect.x + 0.5f * mRect.z; }
float Rect::getCenterY() const { return mRect.y + 0.5f * mRect.w; }
Vec2 Rect::getCenter() const { return Vec2(getCenterX(), getCenterY()); }
// Uses the current width, so set the size before centring; a later resize keeps the left edge and
// moves the centre.
void Rect::setCenterX(float v) { mRect.x = v - 0.5f * mRect.z; }
void Rect::setCenterY(float v) { mRect.y = v - 0.5f * mRect.w; }

void Rect::setCenter(const Vec2& c) {
    setCenterX(c.x);
    setCenterY(c.y);
}

Vec2 Rect::getTopRight() const { return Vec2(getRight(), getTop()); }
Vec2 Rect::getBottomLeft() const { return Vec2(getLeft(), getBottom()); }
Vec2 Rect::getBottomRight() const { return Vec2(getRight(), getBottom()); }

float Rect::getArea() const { return mRect.z * mRect.w; }

bool Rect::isEmpty() const { return mRect.z <= 0.0f || mRect.w <= 0.0f; }

bool Rect::containsPoint(const Vec2& p) const {
    return getLeft() <= p.x && p.x <= getRight() && getTop() <= p.y && p.y <= getBottom();
}

bool Rect::containsRect(const Rect& r) const {
    return r.getLeft() >= getLeft() && r.getTop() >= getTop() && r.getRight() <= getRight() &&
           r.getBottom() <= getBottom();
}

bool Rect::intersects(const Rect& r) const {
    return getLeft() < r.getRight() && getTop() < r.getBottom() && r.getLeft() < getRight() &&
           r.getTop() < getBottom();
}

bool Rect::touches(const Rect& r) const {
    return getLeft() <= r.getRight() && getTop() <= r.getBottom() && r.getLeft() <= getRight() &&
           r.getTop() <= getBottom();
}

// Spans 0..10 and 15..20 give left 15 and right 10, so width -5, which isEmpty reports.
Rect Rect::intersect(const Rect& r) const {
    float left = std::max(getLeft(), r.getLeft());
    float top = std::max(getTop(), r.getTop());
    float right = std::min(getRight(), r.getRight());
    float bottom = std::min(getBottom(), r.getBottom());
    return Rect(left, top, right - left, bottom - top);
}

// An empty rectangle still counts: uniting (0, 0, 0, 0) with (5, 5, 2, 2) gives (0, 0, 7, 7).
Rect Rect::unite(const Rect& r) const {
    float left = std::min(getLeft(), r.getLeft());
    float top = std::min(getTop(), r.getTop());
    float right = std::max(getRight(), r.getRight());
    float bottom = std::max(getBottom(), r.getBottom());
    return Rect(left, top, right - left, bottom - top);
}

// All four edges are read before the write, since right and bottom depend on the stored left and
// top.
void Rect::include(const Vec2& p) {
    float left = std::min(getLeft(), p.x);
    float top = std::min(getTop(), p.y);
    float right = std::max(getRight(), p.x);
    float bottom = std::max(getBottom(), p.y);
    mRect.set(left, top, right - left, bottom - top);
}

Rect Rect::getInclude(const Vec2& p) const {
    Rect r(*this);
    r.include(p);
    return r;
}

// The size grows by twice the margin because the origin moves back by one: left 10, width 20 and
// margin 3 give left 7, width 26. A negative margin shrinks.
Rect Rect::expand(const Vec2& d) const {
    return Rect(mRect.x - d.x, mRect.y - d.y, mRect.z + 2.0f * d.x, mRect.w + 2.0f * d.y);
}

Rect Rect::expand(float s) const { return expand(Vec2(s, s)); }

// Left 10, width 20 and sx 1.5 give dx 5, so left 5, width 30 and the centre still at 20.
Rect Rect::scale(float sx, float sy) const {
    // Half the growth on each side keeps the centre and multiplies the size.
    float dx = (mRect.z * sx - mRect.z) * 0.5f;
    float dy = (mRect.w * sy - mRect.w) * 0.5f;
    return expand(Vec2(dx, dy));
}

}  // namespace Core
}  // namespace Quorvane
