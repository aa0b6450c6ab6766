// An independent reference for even-odd fills: the exact area of polygons
// filled even-odd, by slabs between every vertex height and every height
// where two edges cross (inside a slab no two edges cross, so what is shown
// is a row of trapezoids), and the shapes whose edges meet near one point
// that the mask tests draw.
#pragma once

#include <random>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {
class Shape;
}
}  // namespace Quorvane

namespace qvtest {

using Polygon = std::vector<std::pair<double, double>>;

double evenOddArea(const std::vector<Polygon>& polygons);

// A band `width` wide and `length` long whose middle line runs through
// (cx, cy) at `degrees`.
Polygon band(double cx, double cy, double degrees, double length, double width);

// Slivers between the end lines x = x0 and x = x1: each has its left end
// [y0 - thick / 2, y0 + thick / 2] at x0 and its right end about y1 at x1.
Polygon sliver(double x0, double y0, double x1, double y1, double thick);

// Adds each polygon to the shape as a closed outline of lines.
void addPolygons(Quorvane::Core::Shape& shape, const std::vector<Polygon>& polygons);

// A random case of 3 to 5 outlines whose edges meet near one point, within
// `spread` degrees of one direction: for odd k bands `length` long through
// about (centre, centre), for even k slivers between the end lines x = x0 and
// x = x1 about y = centre; each `minWidth` to `maxWidth` wide.
struct NearConcurrent {
    double spread, centre, length, x0, x1, minWidth, maxWidth;
    std::vector<Polygon> operator()(std::mt19937& random, int k) const;
};

}  // namespace qvtest
