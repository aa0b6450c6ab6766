/*
 * Builds and edits an outline made of heap-allocated sub-paths, which the shape owns and deletes
 * in clear(). Drawing calls follow a pen model: moveTo() starts a path, lineTo() and the curve
 * calls extend it, and closePath() ends it; the ready-made figures and the JSON reader are written
 * with these same calls. mCurrentPath is either null or the last entry of mPaths, and several
 * methods rely on that. Edits mark the shape dirty, and cache() rebuilds the bounding box, the
 * lengths and each path's share of the total, which split() uses to find the cut.
 */
#include "shapes/Shape.h"

#include <algorithm>
#include <cmath>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

const float kTwoPi = 6.2831855f;
// Distance of a cubic's control points from its ends, for a quarter circle of radius 1: 4/3 *
// (sqrt(2) - 1).
const float kCircleKappa = 0.5522848f;

// A point [x, y] of mask JSON: an array whose first two entries are numbers.
bool readJsonPoint(const rapidjson::Value& v, Vec2* out) {
    // IsArray() has to come first, since RapidJSON allows Size() and indexing on arrays only. On
    // failure the output point is left untouched.
    if (!v.IsArray() || v.Size() < 2 || !v[0].IsNumber() || !v[1].IsNumber()) return false;
    out->x = v[0].GetFloat();
    out->y = v[1].GetFloat();
    return true;
}

}  // namespace

float DeDistPtSegS(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float d = dx * dx + dy * dy;
    float t = dx * (px - ax) + dy * (py - ay);
    // When a and b coincide, d and t are both 0, so the result is the distance to a. Otherwise t
    // is the position along the segment: for p (3,4) and the segment (0,0)-(10,0), t = 30 / 100 =
    // 0.3, the nearest point is (3,0) and the result is 16.
    if (d > 0.0f) t /= d;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    dx = ax + t * dx - px;
    dy = ay + t * dy - py;
    return dx * dx + dy * dy;
}

Shape::Shape() : mTotalLength(0.0f), mCurrentPath(nullptr) {}

Shape::~Shape() { clear(); }

Shape* Shape::create() { return new Shape(); }

void Shape::clear() {
    for (Path* p : mPaths) delete p;
    mPaths.clear();
    // The pointer referred to one of the paths just deleted.
    mCurrentPath = nullptr;
    markDirty();
}

// A path already being drawn is left as it is, open, and later calls extend the new one.
void Shape::moveTo(Vec2 p) {
    Path* path = new Path();
    mPaths.push_back(path);
    mCurrentPath = path;
    path->moveTo(p);
    markDirty();
}

void Shape::moveTo(float x, float y) { moveTo(Vec2(x, y)); }

void Shape::lineTo(Vec2 p) {
    // Without a preceding moveTo() there is no start point, so the call does nothing; bezierTo()
    // and quadTo() behave the same way.
    if (!mCurrentPath) return;
    mCurrentPath->lineTo(p);
    markDirty();
}

void Shape::lineTo(float x, float y) { lineTo(Vec2(x, y)); }

void Shape::bezierTo(Vec2 c1, Vec2 c2, Vec2 end) {
    if (!mCurrentPath) return;
    mCurrentPath->bezierTo(c1, c2, end);
    markDirty();
}

void Shape::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    bezierTo(Vec2(c1x, c1y), Vec2(c2x, c2y), Vec2(x, y));
}

void Shape::quadTo(Vec2 c, Vec2 end) {
    if (!mCurrentPath) return;
    mCurrentPath->quadTo(c, end);
    markDirty();
}

void Shape::quadTo(float cx, float cy, float x, float y) { quadTo(Vec2(cx, cy), Vec2(x, y)); }

void Shape::closePath() {
    if (!mCurrentPath) return;
    mCurrentPath->closePath();
    // Later lineTo() or curve calls are ignored until a moveTo() starts another path, so a closed
    // path cannot be extended by accident.
    mCurrentPath = nullptr;
}

void Shape::appendPath(Path* path) {
    if (!path) {
        VELogInfo("path is nullptr");
        return;
    }
    mPaths.push_back(path);
    // The appended path counts as finished: drawing calls after this do not extend it.
    mCurrentPath = nullptr;
    markDirty();
}

void Shape::lineStrip(const std::vector<Vec2>& points) { appendPath(Path::lineStrip(points)); }

void Shape::smoothLineStrip(const std::vector<Vec2>& points, bool closed, float error) {
    appendPath(Path::smoothLineStrip(points, closed, error));
}

void Shape::segmentCircle(Vec2 center, float radius, int count) {
    mCurrentPath = nullptr;
    mPaths.push_back(Path::segmentCircle(center, radius, count));
    markDirty();
}

void Shape::arc(float cx, float cy, float r, float a0, float a1, int dir) {
    float da = a1 - a0;
    if (dir == 2) {
        if (fabsf(da) >= kTwoPi) {
            da = kTwoPi;
        } else {
            while (da < 0.0f) da += kTwoPi;
        }
    } else {
        if (fabsf(da) >= kTwoPi) {
            da = -kTwoPi;
        } else {
            while (da > 0.0f) da -= kTwoPi;
        }
    }
    // One cubic per quarter turn, rounded to the nearest count and at least one. A full circle
    // gives 4.0 + 0.5, so 4 pieces; a sweep of 4.28 gives about 3.2, so 3.
    float nf = fabsf(da) / 1.57079625f + 0.5f;
    int n = 1;
    if (nf >= 5.0f) {
        n = 5;
    } else if (nf >= 1.0f) {
        n = static_cast<int>(nf);
    }
    float half = da / static_cast<float>(n) / 2.0f;
    // Control distance for a piece spanning twice `half`, on a unit circle. For a quarter turn it
    // is about 0.5523, the same as kCircleKappa.
    float kappa = fabsf(1.3333334f * (1.0f - cosf(half)) / sinf(half));
    // The tangent (-dy, dx) points towards growing angles, so it is reversed for a sweep the other
    // way.
    if (dir == 1) kappa = -kappa;

    float px = 0, py = 0, ptx = 0, pty = 0;
    for (int i = 0; i <= n; ++i) {
        float a = a0 + da * (static_cast<float>(i) / static_cast<float>(n));
        float dx = cosf(a), dy = sinf(a);
        float x = cx + dx * r, y = cy + dy * r;
        float tx = -dy * r * kappa, ty = dx * r * kappa;
        if (i == 0) {
            // An arc continues a path being drawn, with a straight line to its first point;
            // otherwise it starts a path of its own.
            if (mCurrentPath) {
                lineTo(x, y);
            } else {
                moveTo(x, y);
            }
        } else {
            // The first control point lies ahead of the previous point along its tangent, the
            // second behind the new point along its own, so neighbouring pieces join smoothly.
            bezierTo(px + ptx, py + pty, x - tx, y - ty, x, y);
        }
        px = x;
        py = y;
        ptx = tx;
        pty = ty;
    }
}

// Rounds the corner at (x1, y1) between the last point and (x2, y2) with an arc touching both
// edges. Coinciding points, three points in a line or a tiny radius leave nothing to round, so a
// plain line to the corner is drawn.
void Shape::arcTo(float x1, float y1, float x2, float y2, float radius) {
    if (!mCurrentPath) return;
    Vec2 last = mCurrentPath->getLastPoint();
    float x0 = last.x, y0 = last.y;
    if (Vec2::equalWithTolerance(x0, y0, x1, y1, 1e-6f) ||
        Vec2::equalWithTolerance(x1, y1, x2, y2, 1e-6f) ||
        DeDistPtSegS(x1, y1, x0, y0, x2, y2) < 1e-12f || radius < 1e-6f) {
        lineTo(x1, y1);
        return;
    }
    float dx0 = x0 - x1, dy0 = y0 - y1;
    float dx1 = x2 - x1, dy1 = y2 - y1;
    Vec2::normalize(&dx0, &dy0);
    Vec2::normalize(&dx1, &dy1);
    float a = acosf(dx0 * dx1 + dy0 * dy1);
    // Distance from the corner to the points where the arc touches the edges. From (0,0) round
    // (10,0) towards (10,10) with radius 2, the angle is a right angle and d is 2: the centre is
    // (8,2) and the arc runs from (8,0) to (10,2).
    float d = radius / tanf(a / 2.0f);
    // Edges that almost fold back on each other push the touching points very far away, so the
    // corner is kept sharp.
    if (d > 10000.0f) {
        lineTo(x1, y1);
        return;
    }
    float cx, cy, a0, a1;
    int dir;
    // d1 x d0 > 0: the outline turns clockwise on screen (y down) at the corner.
    if (Vec2::cross(dx1, dy1, dx0, dy0) > 0.0f) {
        cx = x1 + dx0 * d + dy0 * radius;
        cy = y1 + dy0 * d - dx0 * radius;
        a0 = atan2f(dx0, -dy0);
        a1 = atan2f(-dx1, dy1);
        dir = 2;
    } else {
        cx = x1 + dx0 * d - dy0 * radius;
        cy = y1 + dy0 * d + dx0 * radius;
        a0 = atan2f(-dx0, dy0);
        a1 = atan2f(dx1, -dy1);
        dir = 1;
    }
    arc(cx, cy, radius, a0, a1, dir);
}

// With positive sizes the order is top left, bottom left, bottom right, top right. roundRect() and
// ellipse() run the same way round.
void Shape::rect(float x, float y, float w, float h) {
    moveTo(x, y);
    lineTo(x, y + h);
    lineTo(x + w, y + h);
    lineTo(x + w, y);
    closePath();
}

void Shape::rect(const Rect& r) { rect(r.getLeft(), r.getTop(), r.getSize().x, r.getSize().y); }

void Shape::roundRect(float x, float y, float w, float h, float r, RoundRectType corners) {
    if (r < 0.1f) {
        rect(x, y, w, h);
        return;
    }
    // One minus kCircleKappa, because the control points here are measured from the corner rather
    // than from the ends of the curve.
    const float K = 0.44771522f;
    // Each radius is limited to half its side, so opposite corners cannot overlap, and takes the
    // sign of the side, so negative sizes work too. A 100 by 12 rectangle with r = 10 gets rx = 10
    // and ry = 6.
    float rx = std::min(fabsf(w) * 0.5f, r) * (w >= 0.0f ? 1.0f : -1.0f);
    float ry = std::min(fabsf(h) * 0.5f, r) * (h >= 0.0f ? 1.0f : -1.0f);
    if (corners & kRoundRectTopLeft) {
        moveTo(x + rx, y);
        bezierTo(x + rx * K, y, x, y + ry * K, x, y + ry);
    } else {
        moveTo(x, y);
    }
    if (corners & kRoundRectBottomLeft) {
        lineTo(x, y + h - ry);
        bezierTo(x, y + h - ry * K, x + rx * K, y + h, x + rx, y + h);
    } else {
        lineTo(x, y + h);
    }
    if (corners & kRoundRectBottomRight) {
        lineTo(x + w - rx, y + h);
        bezierTo(x + w - rx * K, y + h, x + w, y + h - ry * K, x + w, y + h - ry);
    } else {
        lineTo(x + w, y + h);
    }
    if (corners & kRoundRectTopRight) {
        lineTo(x + w, y + ry);
        bezierTo(x + w, y + ry * K, x + w - rx * K, y, x + w - rx, y);
    } else {
        lineTo(x + w, y);
    }
    // Closing draws what remains of the top edge, back to the starting point.
    closePath();
}

void Shape::roundRect(const Rect& rc, float r, RoundRectType corners) {
    roundRect(rc.getLeft(), rc.getTop(), rc.getSize().x, rc.getSize().y, r, corners);
}

// Four quarter curves starting at the leftmost point, through cy + ry, the right and cy - ry. With
// rx = 10 the control points are offset by about 5.52.
void Shape::ellipse(float cx, float cy, float rx, float ry) {
    const float k = kCircleKappa;
    moveTo(cx - rx, cy);
    bezierTo(cx - rx, cy + ry * k, cx - rx * k, cy + ry, cx, cy + ry);
    bezierTo(cx + rx * k, cy + ry, cx + rx, cy + ry * k, cx + rx, cy);
    bezierTo(cx + rx, cy - ry * k, cx + rx * k, cy - ry, cx, cy - ry);
    bezierTo(cx - rx * k, cy - ry, cx - rx, cy - ry * k, cx - rx, cy);
    closePath();
}

void Shape::ellipse(Vec2 center, float rx, float ry) { ellipse(center.x, center.y, rx, ry); }

void Shape::circle(float cx, float cy, float r) { ellipse(cx, cy, r, r); }

void Shape::circle(Vec2 center, float r) { ellipse(center.x, center.y, r, r); }

Shape* Shape::createRect(Rect r) {
    Shape* s = new Shape();
    s->rect(r);
    return s;
}

Shape* Shape::createRect(float x, float y, float w, float h) {
    Shape* s = new Shape();
    s->rect(x, y, w, h);
    return s;
}

Shape* Shape::createRoundRect(float x, float y, float w, float h, float r, RoundRectType type) {
    Shape* s = new Shape();
    s->roundRect(x, y, w, h, r, type);
    return s;
}

Shape* Shape::createArc(float cx, float cy, float r, float a0, float a1, int dir) {
    Shape* s = new Shape();
    s->arc(cx, cy, r, a0, a1, dir);
    return s;
}

Shape* Shape::createCircle(Vec2 center, float r) {
    Shape* s = new Shape();
    s->circle(center, r);
    return s;
}

Shape* Shape::createCircle(float x, float y, float r) { return createCircle(Vec2(x, y), r); }

Shape* Shape::createEllipse(Vec2 center, float rx, float ry) {
    Shape* s = new Shape();
    s->ellipse(center, rx, ry);
    return s;
}

Shape* Shape::createEllipse(float x, float y, float rx, float ry) {
    return createEllipse(Vec2(x, y), rx, ry);
}

Shape* Shape::createSegmentCircle(Vec2 center, float r, int count) {
    Shape* s = new Shape();
    s->segmentCircle(center, r, count);
    return s;
}

// The path stays open and current, so the caller can go on with lineTo().
Shape* Shape::createLine(Vec2 a, Vec2 b) {
    Shape* s = new Shape();
    s->moveTo(a);
    s->lineTo(b);
    return s;
}

Shape* Shape::createLine(float x1, float y1, float x2, float y2) {
    return createLine(Vec2(x1, y1), Vec2(x2, y2));
}

void Shape::addPathFromJson(const rapidjson::Value& value) {
    if (!value.IsArray()) return;
    for (const rapidjson::Value& element : value.GetArray()) {
        if (!element.IsObject()) continue;
        bool hole = false, open = false;
        auto it = element.FindMember("hole");
        if (it != element.MemberEnd() && it->value.IsBool()) hole = it->value.GetBool();
        it = element.FindMember("open");
        if (it != element.MemberEnd() && it->value.IsBool()) open = it->value.GetBool();
        it = element.FindMember("lines");
        if (it == element.MemberEnd() || !it->value.IsArray() || it->value.Empty()) continue;

        bool started = false;
        for (const rapidjson::Value& entry : it->value.GetArray()) {
            // Two points make a line and four a cubic curve; entries of another size are passed
            // over without a message.
            if (!entry.IsArray() || (entry.Size() != 2 && entry.Size() != 4)) continue;
            const rapidjson::SizeType n = entry.Size();
            Vec2 pts[4];
            bool valid = true;
            // Point 0 of every entry after the first is not used.
            for (rapidjson::SizeType i = started ? 1 : 0; i < n && valid; ++i) {
                valid = readJsonPoint(entry[i], &pts[i]);
            }
            if (!valid) {
                VELogError("mask outline: a segment with a point that is not [x, y] numbers is skipped");
                continue;
            }
            // The path starts at the first valid entry, so an outline with no valid entry adds no
            // path. [[0,0],[10,0]] followed by [[10,0],[10,10]] becomes a move to (0,0) and lines
            // to (10,0) and (10,10). After a skipped entry, the next one continues from the last
            // point drawn.
            if (!started) {
                moveTo(pts[0]);
                started = true;
            }
            if (n == 2) {
                lineTo(pts[1]);
            } else {
                bezierTo(pts[1], pts[2], pts[3]);
            }
        }
        if (!started) continue;
        // The path is closed directly rather than through Shape::closePath(), which would clear
        // mCurrentPath before the direction is set on the next line.
        if (!open) mCurrentPath->closePath();
        if (hole) mCurrentPath->setDirection(kPathDirectionHole);
    }
}

void Shape::transform(Affine affine) {
    for (Path* p : mPaths) p->transform(affine);
    markDirty();
    updateCache();
}

void Shape::applyMatrix(Mat4* matrix) {
    if (!matrix) return;
    Affine a = matrix->getAffine();
    for (Path* p : mPaths) {
        p->transform(a);
        // The path is marked as well as the shape, because cache() takes its box and lengths from
        // the paths; rotate(), translate() and scale() do the same.
        p->markPathDirty();
    }
    markDirty();
}

void Shape::rotate(float degrees) {
    Affine a;
    a.setRotate(degrees);
    for (Path* p : mPaths) {
        p->transform(a);
        p->markPathDirty();
    }
    markDirty();
}

void Shape::translate(float tx, float ty) {
    Affine a;
    a.setTranslate(tx, ty);
    for (Path* p : mPaths) {
        p->transform(a);
        p->markPathDirty();
    }
    markDirty();
}

void Shape::scale(float sx, float sy) {
    Affine a;
    a.scale(sx, sy);
    for (Path* p : mPaths) {
        p->transform(a);
        p->markPathDirty();
    }
    markDirty();
}

Rect Shape::getBbox() {
    updateCache();
    return mBbox;
}

float Shape::getLength() {
    updateCache();
    return mTotalLength;
}

void Shape::commitShape() { updateCache(); }

void Shape::markShapeDirty() {
    for (Path* p : mPaths) p->markPathDirty();
    markDirty();
}

void Shape::markShapePathDirty(size_t i) {
    if (i < mPaths.size()) mPaths[i]->markPathDirty();
    // An index out of range touches no path, but the shape is still marked.
    markDirty();
}

// The vector is a copy but the pointers are not: they dangle once the shape is cleared or
// destroyed.
std::vector<Path*> Shape::getPaths() const { return mPaths; }

bool Shape::pointsWithin(float limit) const {
    for (Path* path : mPaths)
        for (Line* segment : path->getSegments())
            for (const Vec2& p : *segment->getPoints())
                if (!(std::fabs(p.x) <= limit && std::fabs(p.y) <= limit)) return false;
    return true;
}

// Coordinates are compared exactly and paths in order, so the same outlines listed in another
// order count as different.
bool Shape::sameOutlines(const Shape& other) const {
    if (mPaths.size() != other.mPaths.size()) return false;
    for (size_t i = 0; i < mPaths.size(); ++i) {
        const Path* a = mPaths[i];
        const Path* b = other.mPaths[i];
        if (a->isClosed() != b->isClosed() || a->getDirection() != b->getDirection()) return false;
        const std::vector<Line*>& as = a->getSegments();
        const std::vector<Line*>& bs = b->getSegments();
        if (as.size() != bs.size()) return false;
        for (size_t k = 0; k < as.size(); ++k) {
            const std::vector<Vec2>& ap = *as[k]->getPoints();
            const std::vector<Vec2>& bp = *bs[k]->getPoints();
            if (as[k]->getOrder() != bs[k]->getOrder() || ap.size() != bp.size()) return false;
            for (size_t j = 0; j < ap.size(); ++j)
                if (ap[j].x != bp[j].x || ap[j].y != bp[j].y) return false;
        }
    }
    return true;
}

// Falls back to the last path, so a direction can still be set after closePath(), for example on a
// circle just added.
Path* Shape::backPath() const {
    if (mCurrentPath) return mCurrentPath;
    return mPaths.empty() ? nullptr : mPaths.back();
}

Path2Direction Shape::getBackPathDirection() const {
    Path* p = backPath();
    return p ? p->getDirection() : kPathDirectionSolid;
}

void Shape::setBackPathDirection() {
    Path* p = backPath();
    if (p) p->setDirection();
    markDirty();
}

void Shape::setBackPathDirection(Path2Direction direction) {
    Path* p = backPath();
    if (p) p->setDirection(direction);
    markDirty();
}

void Shape::setPathDirection(Path2Direction direction, unsigned i) {
    if (i >= mPaths.size()) return;
    mPaths[i]->setDirection(direction);
    markDirty();
}

// Path lengths of 30 and 10 give a total of 40 and fractions of 0.75 and 0.25.
void Shape::cache() {
    if (mPaths.empty()) return;
    mPathLengths.resize(mPaths.size());
    mPathFractions.resize(mPaths.size());
    mTotalLength = 0.0f;
    mBbox = mPaths[0]->getBbox();
    for (size_t i = 1; i < mPaths.size(); ++i) mBbox = mBbox.unite(mPaths[i]->getBbox());
    for (size_t i = 0; i < mPaths.size(); ++i) {
        mPathLengths[i] = mPaths[i]->getLength();
        mTotalLength += mPathLengths[i];
    }
    // A shape of no length has no fractions: every path is taken as its start point.
    for (size_t i = 0; i < mPaths.size(); ++i)
        mPathFractions[i] = mTotalLength > 0.0f ? mPathLengths[i] / mTotalLength : 0.0f;
}

Shape* Shape::duplicate() {
    // Brings the cached values up to date before they are copied below.
    updateCache();
    Shape* s = new Shape();
    for (Path* p : mPaths) s->mPaths.push_back(p->duplicate());
    s->mPathLengths = mPathLengths;
    s->mPathFractions = mPathFractions;
    s->mTotalLength = mTotalLength;
    s->mBbox = mBbox;
    // The current path is the last one here, so its counterpart is the last one of the copy.
    if (mCurrentPath && !s->mPaths.empty()) s->mCurrentPath = s->mPaths.back();
    return s;
}

void Shape::copy(Shape* other) {
    // Copying onto itself must stop before clear(), which would delete the source. A null source
    // leaves this shape empty.
    if (other == this) return;
    clear();
    if (!other) return;
    if (other->isDirty()) other->updateCache();
    for (Path* p : other->mPaths) mPaths.push_back(p->duplicate());
    mPathLengths = other->mPathLengths;
    mPathFractions = other->mPathFractions;
    mTotalLength = other->mTotalLength;
    mBbox = other->mBbox;
    if (other->mCurrentPath && !mPaths.empty()) mCurrentPath = mPaths.back();
}

std::pair<Shape*, Shape*> Shape::split(float t) {
    updateCache();
    if (t < 0.0f || t <= 1e-6f) return {new Shape(), duplicate()};
    if (t > 1.0f || 1.0f - t <= 1e-6f) return {duplicate(), new Shape()};

    Shape* a = new Shape();
    Shape* b = new Shape();
    const size_t n = mPaths.size();
    size_t k = n;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        // Finds the path in which the running share of the length reaches t. With fractions 0.75
        // and 0.25, t = 0.5 falls in the first path at 0.5 / 0.75, about 0.67 of its length.
        if (sum + mPathFractions[i] >= t) {
            k = i;
            break;
        }
        sum += mPathFractions[i];
    }
    // No path reached t, either through rounding of the sum or because the shape has no length:
    // the first half takes everything and the second stays empty.
    if (k == n) {
        for (Path* p : mPaths) a->mPaths.push_back(p->duplicate());
    } else {
        float local = mPathFractions[k] > 0.0f ? (t - sum) / mPathFractions[k] : 0.0f;
        for (size_t i = 0; i < k; ++i) a->mPaths.push_back(mPaths[i]->duplicate());
        if ((local > 0.0f && local < 1.0f) || k + 1 == n) {
            std::pair<Path*, Path*> pieces = mPaths[k]->split(local);
            a->mPaths.push_back(pieces.first);
            b->mPaths.push_back(pieces.second);
        } else {
            // The cut falls on the end of this path, so it goes whole into the first half. With
            // the fractions above, t = 0.75 separates the two paths without cutting either.
            a->mPaths.push_back(mPaths[k]->duplicate());
        }
        for (size_t i = k + 1; i < n; ++i) b->mPaths.push_back(mPaths[i]->duplicate());
    }
    a->updateCache();
    b->updateCache();
    return {a, b};
}

Shape* Shape::split(float t1, float t2) {
    if (t1 == t2) return new Shape();
    std::pair<Shape*, Shape*> ab = split(t1);
    // t2 is converted to a share of what remains after t1: for 0.25 and 0.75 the second cut is at
    // 0.5 / 0.75, about 0.67. The first part of that cut is the wanted middle, and the other three
    // shapes are deleted.
    std::pair<Shape*, Shape*> cd = ab.second->split((t2 - t1) / (1.0f - t1));
    delete ab.first;
    delete ab.second;
    delete cd.second;
    return cd.first;
}

}  // namespace Core
}  // namespace Quorvane
