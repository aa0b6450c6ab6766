/*
 * Keeps an axis-aligned box as two corners that most methods rewrite in place. An empty box holds
 * inverted extremes, so the first point expanded into it becomes both corners and a union with it
 * changes nothing. Setters store corners as given, without sorting them.
 */
#include "foundation/Box3.h"

#include <cfloat>

namespace Quorvane {
namespace Core {

Box3::Box3() { makeEmpty(); }

Box3::Box3(const Vec3& min, const Vec3& max) : min(min), max(max) {}

void Box3::set(const Vec3& nmin, const Vec3& nmax) {
    min = nmin;
    max = nmax;
}

void Box3::makeEmpty() {
    min.set(FLT_MAX, FLT_MAX, FLT_MAX);
    max.set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

bool Box3::operator==(const Box3& b) const { return min == b.min && max == b.max; }

bool Box3::isEmpty() const {
    if (min.x > max.x || min.y > max.y || min.z > max.z) return true;
    // A box whose corners are both exactly zero counts as empty too, so one built from the origin
    // alone reports empty.
    return min.isZero() && max.isZero();
}

void Box3::setFromArray(const float* a, int count) {
    makeEmpty();
    if (a == nullptr) return;
    // Leftover floats that don't fill a triple are ignored: count 7 reads two points.
    for (int i = 0; i + 2 < count; i += 3) {
        expandByPoint(Vec3(a[i], a[i + 1], a[i + 2]));
    }
}

void Box3::setFromPoints(const Vec3* p, int n) {
    makeEmpty();
    if (p == nullptr || n <= 0) return;
    min = p[0];
    max = p[0];
    for (int i = 1; i < n; ++i) expandByPoint(p[i]);
}

void Box3::setFromCenterAndSize(const Vec3& center, const Vec3& size) {
    Vec3 half = size * 0.5f;
    min = center - half;
    max = center + half;
}

Vec3 Box3::getCenter() const { return (min + max) * 0.5f; }

Vec3 Box3::getSize() const { return max - min; }

void Box3::expandByPoint(const Vec3& p) {
    min.getMin(p);
    max.getMax(p);
}

void Box3::expandByVector(const Vec3& v) {
    min -= v;
    max += v;
}

void Box3::expandByScalar(float s) {
    min -= s;
    max += s;
}

void Box3::translate(const Vec3& v) {
    min += v;
    max += v;
}

bool Box3::containsPoint(const Vec3& p) const {
    // Bounds are inclusive, so a point on a face is inside.
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
           p.z <= max.z;
}

bool Box3::containsBox(const Box3& b) const {
    return min.x <= b.min.x && b.max.x <= max.x && min.y <= b.min.y && b.max.y <= max.y &&
           min.z <= b.min.z && b.max.z <= max.z;
}

bool Box3::intersectsBox(const Box3& b) const {
    // Strict comparisons let boxes that merely touch count as intersecting.
    if (b.max.x < min.x || b.min.x > max.x) return false;
    if (b.max.y < min.y || b.min.y > max.y) return false;
    if (b.max.z < min.z || b.min.z > max.z) return false;
    return true;
}

// Position within the box per axis, 0 at min and 1 at max: from 2 to 6, a 3 gives 0.25.
Vec3 Box3::getParameter(const Vec3& p) const { return (p - min) / (max - min); }

Vec3 Box3::clampPoint(const Vec3& p) const {
    Vec3 r(p);
    r.clamp(min, max);
    return r;
}

// Zero for a point inside, since clamping leaves it where it is.
float Box3::distanceToPoint(const Vec3& p) const { return (clampPoint(p) - p).length(); }

void Box3::intersects(const Box3& b) {
    min.getMax(b.min);
    max.getMin(b.max);
    // Disjoint boxes leave min above max by some finite gap; resetting to the extremes lets later
    // expansion start afresh.
    if (isEmpty()) makeEmpty();
}

void Box3::unionBox(const Box3& b) {
    min.getMin(b.min);
    max.getMax(b.max);
}

}  // namespace Core
}  // namespace Quorvane
