/*
 * Computes even-odd areas by cutting polygons into horizontal slabs at vertex and crossing
 * heights, and generates the difficult outlines to measure. NearConcurrent picks random bands or
 * slivers; the same polygons can go to evenOddArea for the expected value and through addPolygons
 * into a Shape.
 */
#include "EvenOddArea.h"

#include <algorithm>
#include <cmath>

#include "shapes/Shape.h"

namespace qvtest {

namespace {

struct Edge {
    double x0, y0, x1, y1;  // y0 < y1
    double xAt(double y) const { return x0 + (y - y0) * (x1 - x0) / (y1 - y0); }
};

}  // namespace

double evenOddArea(const std::vector<Polygon>& polygons) {
    std::vector<Edge> edges;
    std::vector<double> ys;
    for (const Polygon& p : polygons)
        for (size_t i = 0; i < p.size(); ++i) {
            auto a = p[i], b = p[(i + 1) % p.size()];
            ys.push_back(a.second);
            // A horizontal edge bounds no slab from the side and would make xAt divide by zero;
            // its height is already in ys.
            if (a.second == b.second) continue;
            if (a.second > b.second) std::swap(a, b);
            edges.push_back({a.first, a.second, b.first, b.second});
        }
    // Heights where two edges cross.
    for (size_t i = 0; i < edges.size(); ++i)
        for (size_t j = i + 1; j < edges.size(); ++j) {
            const Edge& e = edges[i];
            const Edge& f = edges[j];
            const double lo = std::max(e.y0, f.y0), hi = std::min(e.y1, f.y1);
            if (lo >= hi) continue;
            const double d0 = e.xAt(lo) - f.xAt(lo), d1 = e.xAt(hi) - f.xAt(hi);
            // The gap between two lines changes linearly, so it is zero at the fraction d0 / (d0 -
            // d1): gaps 2 and -3 over heights 0 to 10 cross at 4. Edges that only touch at lo or
            // hi need no entry, as those are vertex heights.
            if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) ys.push_back(lo + (hi - lo) * d0 / (d0 - d1));
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    double area = 0.0;
    std::vector<std::pair<double, double>> at;  // x at the middle, width term
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const double lo = ys[k], hi = ys[k + 1], mid = (lo + hi) / 2;
        at.clear();
        // Edge ends are themselves slab limits, so an edge spans a slab fully or not at all. The
        // second value is twice the mean x: for a 2 x 2 square at 0 the pair gives (4 - 0) / 2 * 2
        // = 4.
        for (const Edge& e : edges)
            if (e.y0 <= lo && e.y1 >= hi) at.emplace_back(e.xAt(mid), e.xAt(lo) + e.xAt(hi));
        // Sorted at mid height, because edges may meet at the slab's limits and have no clear
        // order there.
        std::sort(at.begin(), at.end());
        // Between the 1st and 2nd, 3rd and 4th, ... edge: trapezoids.
        for (size_t i = 0; i + 1 < at.size(); i += 2) area += (at[i + 1].second - at[i].second) / 2 * (hi - lo);
    }
    return area;
}

Polygon band(double cx, double cy, double degrees, double length, double width) {
    const double a = degrees * std::acos(-1.0) / 180.0;
    const double ux = std::cos(a), uy = std::sin(a), nx = -uy, ny = ux;
    const double l = length / 2, w = width / 2;
    // The corners go round the outline. At 0 degrees, length 10 and width 2 about (0, 0) give (-5,
    // -1), (5, -1), (5, 1), (-5, 1).
    return {{cx - ux * l - nx * w, cy - uy * l - ny * w},
            {cx + ux * l - nx * w, cy + uy * l - ny * w},
            {cx + ux * l + nx * w, cy + uy * l + ny * w},
            {cx - ux * l + nx * w, cy - uy * l + ny * w}};
}

Polygon sliver(double x0, double y0, double x1, double y1, double thick) {
    // The right end is half as tall as the left: thick 4 gives 4 at x0 and 2 at x1.
    return {{x0, y0 - thick / 2}, {x1, y1 - thick / 4}, {x1, y1 + thick / 4}, {x0, y0 + thick / 2}};
}

void addPolygons(Quorvane::Core::Shape& shape, const std::vector<Polygon>& polygons) {
    for (const Polygon& p : polygons) {
        // Each polygon needs at least one point. Coordinates narrow to float here, while
        // evenOddArea works on the doubles.
        shape.moveTo(static_cast<float>(p[0].first), static_cast<float>(p[0].second));
        for (size_t k = 1; k < p.size(); ++k) shape.lineTo(static_cast<float>(p[k].first), static_cast<float>(p[k].second));
        shape.lineTo(static_cast<float>(p[0].first), static_cast<float>(p[0].second));
    }
}

std::vector<Polygon> NearConcurrent::operator()(std::mt19937& random, int k) const {
    std::uniform_real_distribution<double> turn(-spread, spread), shift(-1.0, 1.0), base(0.0, 180.0),
        width(minWidth, maxWidth);
    std::uniform_int_distribution<int> count(3, 5);
    const double angle = base(random);
    std::vector<Polygon> polygons;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        if (k % 2) {
            // Declarators are evaluated left to right, which keeps the draws in a fixed order for
            // a given seed; as arguments of one call their order would be unspecified.
            const double cx = centre + shift(random), cy = centre + shift(random), degrees = angle + turn(random);
            polygons.push_back(band(cx, cy, degrees, length, width(random)));
        } else {
            const double y0 = centre + 3 * shift(random), y1 = centre + 3 * shift(random);
            polygons.push_back(sliver(x0, y0, x1, y1, width(random)));
        }
    }
    return polygons;
}

}  // namespace qvtest
