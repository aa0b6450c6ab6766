// A closed outline of float points (the last point joins the first), kept
// together with a copy in 1/100 units as Clipper integer points, through
// which it is offset and split into simple outlines.
#pragma once

#include "common/QVCommon.h"

#include <polyclipping/clipper.hpp>

#include <vector>

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Shape;

class VE_EXPORT Polygon {
public:
    Polygon();
    explicit Polygon(const std::vector<Vec2>& points);
    virtual ~Polygon();

    void addPoint(const Vec2& p);
    void addPoint(float x, float y);
    const std::vector<Vec2>& points() const;
    // Each point times 100, truncated toward zero.
    const ClipperLib::Path& privateScaledPoints() const;
    size_t getPointCount() const;
    void clear();

    // Unsigned area; 0 without points.
    float getArea() const;
    // Even-odd rule; false without points.
    bool isPointInside(const Vec2& p) const;

    // Cubic curves fitted through the points; a new shape owned by the caller.
    Shape* smoothToShape(float tolerance) const;
    // Replaces the outline by the flattened points of every path of the shape.
    void flatFromShape(Shape* shape, float precision);

    // Grows (delta > 0) or shrinks the outline with mitred corners; the
    // results, owned by the caller, are appended to out.
    void expandPolygon(std::vector<Polygon*>& out, float delta) const;
    // Splits a self-overlapping outline into simple ones (non-zero fill);
    // the results, owned by the caller, are appended to out.
    void splitOverlapPolygon(std::vector<Polygon*>& out) const;

private:
    std::vector<Vec2> mPoints;
    ClipperLib::Path mScaledPoints;
};

}  // namespace Core
}  // namespace Quorvane
