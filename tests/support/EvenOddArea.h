// An independent reference for even-odd fills: the exact area of polygons
// filled even-odd, by slabs between every vertex height and every height
// where two edges cross (inside a slab no two edges cross, so what is shown
// is a row of trapezoids), and the shapes whose edges meet near one point
// that the mask tests draw.
#pragma once

#include <utility>
#include <vector>

namespace qvtest {

using Polygon = std::vector<std::pair<double, double>>;

double evenOddArea(const std::vector<Polygon>& polygons);

// A band `width` wide and `length` long whose middle line runs through
// (cx, cy) at `degrees`.
Polygon band(double cx, double cy, double degrees, double length, double width);

// Slivers between the end lines x = x0 and x = x1: each has its left end
// [y0 - thick / 2, y0 + thick / 2] at x0 and its right end about y1 at x1.
Polygon sliver(double x0, double y0, double x1, double y1, double thick);

}  // namespace qvtest
