/*
 * Holds a closed outline twice, as float points and as Clipper integers, and measures, tests,
 * offsets and splits it. Points enter through addPoint() and leave through clear(), which change
 * both lists together, so an index names the same point in each. The area and inside tests read
 * the floats; offsetting and splitting hand the integers to Clipper and turn each resulting path
 * into a new Polygon.
 */
#include "shapes/Polygon.h"

#include <cmath>
#include <exception>

#include "log/corelog.h"
#include "shapes/FlattenShape.h"
#include "shapes/Shape.h"

namespace Quorvane {
namespace Core {

namespace {

// Just past Clipper's largest coordinate: such a point makes Clipper refuse
// the outline instead of converting an unrepresentable value.
constexpr ClipperLib::cInt kOutOfRange = 0x4000000000000000LL;

ClipperLib::cInt toScaled(float v) {
    float s = v * 100.0f;
    // The negated test also catches NaN, which fails every comparison and so gives kOutOfRange;
    // casting such a value to an integer would be undefined. In range, 1.239 becomes 123 and
    // -1.239 becomes -123.
    if (!(std::fabs(s) < 4.0e18f)) return s < 0.0f ? -kOutOfRange : kOutOfRange;
    return static_cast<ClipperLib::cInt>(s);
}

// Clipper units back to points: hundredths, exactly as Clipper placed them.
Polygon* fromClipper(const ClipperLib::Path& path) {
    Polygon* polygon = new Polygon();
    for (const ClipperLib::IntPoint& p : path) {
        polygon->addPoint(static_cast<float>(static_cast<double>(p.X) / 100.0),
                          static_cast<float>(static_cast<double>(p.Y) / 100.0));
    }
    return polygon;
}

void appendAll(const ClipperLib::Paths& solution, std::vector<Polygon*>& out) {
    for (const ClipperLib::Path& path : solution) out.push_back(fromClipper(path));
}

}  // namespace

Polygon::Polygon() = default;

Polygon::Polygon(const std::vector<Vec2>& points) {
    mPoints.reserve(points.size());
    mScaledPoints.reserve(points.size());
    for (const Vec2& p : points) addPoint(p);
}

Polygon::~Polygon() = default;

void Polygon::addPoint(const Vec2& p) { addPoint(p.x, p.y); }

void Polygon::addPoint(float x, float y) {
    mPoints.emplace_back(x, y);
    mScaledPoints.emplace_back(toScaled(x), toScaled(y));
}

const std::vector<Vec2>& Polygon::points() const { return mPoints; }

const ClipperLib::Path& Polygon::privateScaledPoints() const { return mScaledPoints; }

size_t Polygon::getPointCount() const { return mPoints.size(); }

void Polygon::clear() {
    mPoints.clear();
    mScaledPoints.clear();
}

float Polygon::getArea() const {
    const size_t n = mPoints.size();
    float sum = 0.0f;
    // The modulo joins the last point to the first. The square (0,0), (2,0), (2,2), (0,2) sums 0 +
    // 4 + 4 + 0 = 8, so its area is 4. Parts wound in opposite directions cancel out.
    for (size_t i = 0; i < n; ++i) sum += mPoints[i].cross(mPoints[(i + 1) % n]);
    return std::fabs(sum * 0.5f);
}

bool Polygon::isPointInside(const Vec2& p) const {
    const size_t n = mPoints.size();
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2& a = mPoints[i];
        const Vec2& b = mPoints[j];
        // An edge counts when p.y <= y holds at exactly one of its ends. A vertex shared by two
        // edges is therefore not counted twice, and b.y - a.y cannot be zero in the division.
        if ((p.y <= a.y) != (p.y <= b.y)) {
            float x = (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x;
            if (p.x <= x) inside = !inside;
        }
    }
    return inside;
}

Shape* Polygon::smoothToShape(float tolerance) const {
    Shape* shape = Shape::create();
    shape->smoothLineStrip(mPoints, false, tolerance);
    return shape;
}

void Polygon::flatFromShape(Shape* shape, float precision) {
    if (shape == nullptr) {
        VELogError("Polygon::flatFromShape: no shape ");
        return;
    }
    FlattenShape flattener;
    flattener.setFlattenPercision(precision);
    flattener.flatten(shape, 1.0f);
    clear();
    for (const PathFlattenPoint& p : *flattener.getPoints()) addPoint(p.x, p.y);
}

void Polygon::expandPolygon(std::vector<Polygon*>& out, float delta) const {
    try {
        ClipperLib::ClipperOffset offset(2.0, 0.25);
        offset.AddPath(mScaledPoints, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        ClipperLib::Paths solution;
        // The distance is scaled like the points: 1.5 becomes 150. Shrinking can leave no path,
        // and then nothing is appended.
        offset.Execute(solution, static_cast<double>(delta) * 100.0);
        appendAll(solution, out);
    } catch (const std::exception& e) {
        VELogError("Polygon::expandPolygon failed: %s ", e.what());
    }
}

void Polygon::splitOverlapPolygon(std::vector<Polygon*>& out) const {
    try {
        ClipperLib::Clipper clipper;
        clipper.StrictlySimple(true);
        clipper.AddPath(mScaledPoints, ClipperLib::ptSubject, true);
        ClipperLib::Paths solution;
        clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero,
                        ClipperLib::pftNonZero);
        // Holes come back as paths of their own and become ordinary polygons. If Clipper throws,
        // this line is not reached and out stays as it was.
        appendAll(solution, out);
    } catch (const std::exception& e) {
        VELogError("Polygon::splitOverlapPolygon failed: %s ", e.what());
    }
}

}  // namespace Core
}  // namespace Quorvane
