// Fills of outlines whose edges meet near one point at small angles: the
// resolved outlines must bound the exact even-odd area (computed apart, by
// slabs, of the outlines as placed on the grid of 1024 units per drawn
// pixel), run with their area's sign, and cross nowhere. Drawn at 1/16 the
// grid is 64 units per outline unit, and crossings at small angles land
// farther from where they are.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "EvenOddArea.h"
#include "shapes/EvenOddOutlines.h"
#include "shapes/FlattenShape.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;
using qvtest::Polygon;

namespace {

struct Resolved {
    double signedArea = 0.0;  // sum of the outlines' areas by their winding
    double evenOdd = 0.0;     // what an even-odd fill of them shows
    size_t unresolved = 0;
    size_t crossings = 0;     // pairs of edges of the result that cross
};

bool properlyCross(const std::pair<double, double>& a, const std::pair<double, double>& b,
                   const std::pair<double, double>& c, const std::pair<double, double>& d) {
    const auto side = [](const std::pair<double, double>& o, const std::pair<double, double>& p,
                         const std::pair<double, double>& q) {
        return (p.first - o.first) * (q.second - o.second) - (p.second - o.second) * (q.first - o.first);
    };
    const double d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// The polygons as the fill places them: on the grid of 1024 units per drawn
// pixel, the outline's unit drawn at 1 / scale.
std::vector<Polygon> onGrid(std::vector<Polygon> polygons, float scale) {
    const double units = 1024.0 / scale;
    for (Polygon& p : polygons)
        for (auto& q : p) {
            q.first = std::round(static_cast<float>(q.first) * units) / units;
            q.second = std::round(static_cast<float>(q.second) * units) / units;
        }
    return polygons;
}

Resolved fillOf(const std::vector<Polygon>& polygons, float scale) {
    Shape shape;
    qvtest::addPolygons(shape, polygons);
    FlattenShape flat;
    flat.flattenFill(&shape, scale);
    Resolved r;
    r.unresolved = flat.unresolvedOutlines();
    std::vector<Polygon> out;
    for (const PathCache& path : *flat.getPaths()) {
        const float area = flat.polyAreaS(path.first, path.count);
        r.signedArea += path.winding == kPathDirectionSolid ? std::fabs(area) : -std::fabs(area);
        EXPECT_EQ(path.winding, area > 0.0f ? kPathDirectionSolid : kPathDirectionHole) << "area " << area;
        Polygon p;
        for (int i = 0; i < path.count; ++i) {
            const PathFlattenPoint& q = (*flat.getPoints())[static_cast<size_t>(path.first + i)];
            p.emplace_back(q.x, q.y);
        }
        out.push_back(p);
    }
    r.evenOdd = qvtest::evenOddArea(out);
    std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> edges;
    for (const Polygon& p : out)
        for (size_t i = 0; i < p.size(); ++i) edges.emplace_back(p[i], p[(i + 1) % p.size()]);
    for (size_t i = 0; i < edges.size(); ++i)
        for (size_t j = i + 1; j < edges.size(); ++j)
            if (properlyCross(edges[i].first, edges[i].second, edges[j].first, edges[j].second)) ++r.crossings;
    return r;
}

void expectKeepsTheArea(const std::vector<Polygon>& polygons, const std::string& name) {
    for (float scale : {1.0f, 16.0f}) {
        SCOPED_TRACE(name + ", drawn at 1/" + std::to_string(static_cast<int>(scale)));
        const double exact = qvtest::evenOddArea(onGrid(polygons, scale));
        const Resolved r = fillOf(polygons, scale);
        EXPECT_EQ(r.unresolved, 0u);
        EXPECT_EQ(r.crossings, 0u);
        EXPECT_NEAR(r.signedArea, exact, 0.01 * exact);
        EXPECT_NEAR(r.evenOdd, exact, 0.01 * exact);
    }
}

}  // namespace

TEST(EvenOddOutlines, EdgesMeetingNearOnePointKeepEveryArea) {
    using qvtest::band;
    using qvtest::sliver;
    const struct {
        const char* name;
        std::vector<Polygon> polygons;
    } kCases[] = {
        {"three slivers sharing end lines",
         {sliver(10, 40, 190, 52, 8), sliver(10, 46, 190, 46, 8), sliver(10, 52, 190, 40, 8)}},
        {"three slivers sharing end lines, thin",
         {sliver(10, 40, 190, 43, 3), sliver(10, 41.5, 190, 41.5, 3), sliver(10, 43, 190, 40, 3)}},
        {"three 6 px bands through one point, 2 degrees apart",
         {band(100, 60, 10, 180, 6), band(100, 60, 12, 180, 6), band(100, 60, 14, 180, 6)}},
        {"three 6 px bands through one point, 60 degrees apart",
         {band(100, 100, 0, 180, 6), band(100, 100, 60, 180, 6), band(100, 100, 120, 180, 6)}},
        {"three 6 px bands through one point, 0.5 degrees apart",
         {band(100, 60, 30, 120, 6), band(100, 60, 30.5, 120, 6), band(100, 60, 31, 120, 6)}},
    };
    for (const auto& c : kCases) expectKeepsTheArea(c.polygons, c.name);
}

TEST(EvenOddOutlines, RandomNearConcurrentEdgesKeepEveryArea) {
    for (double spread : {3.0, 10.0}) {
        std::mt19937 random(static_cast<unsigned>(spread * 1000));
        const qvtest::NearConcurrent cases{spread, 100, 150, 10, 190, 2.0, 8.0};
        for (int k = 0; k < 60; ++k)
            expectKeepsTheArea(cases(random, k), "spread " + std::to_string(spread) + ", case " + std::to_string(k));
    }
}

// Outlines whose crossings cannot be resolved (here: no round of splitting
// allowed) are handed back to be drawn as given; other clusters still resolve.
TEST(EvenOddOutlines, AClusterThatCannotBeResolvedIsHandedBackAsGiven) {
    const auto square = [](int64_t x, int64_t y, int64_t side) {
        return GridOutline{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    };
    const std::vector<GridOutline> outlines{square(0, 0, 100), square(50, 50, 100), square(1000, 0, 100),
                                            square(1100, 0, 100)};
    std::vector<GridOutline> loops;
    std::vector<size_t> unresolved;
    ASSERT_TRUE(EvenOddOutlines::resolve(outlines, loops, unresolved));
    EXPECT_TRUE(unresolved.empty());
    ASSERT_TRUE(EvenOddOutlines::resolve(outlines, loops, unresolved, 0));
    // The first two cross and need splitting; the last two only share an edge.
    EXPECT_EQ(unresolved, (std::vector<size_t>{0, 1}));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 4u);
}
