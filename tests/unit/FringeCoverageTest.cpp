// The pixels an anti-aliased fill takes from the outlines instead of from its
// fringe: none for ordinary shapes (wide, with corners no sharper than a right
// angle, curves of short smooth pieces), every pixel of thin wedges and
// slivers, and for each the area of the even-odd fill inside it, checked
// against the exact even-odd area of the outlines and the pixel's box.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "EvenOddArea.h"
#include "shapes/FringeCoverage.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;
using qvtest::Polygon;

namespace {

// The polygons flattened for an even-odd fill, as a mask's fill takes them
// (outlines that cross resolved into ones that do not).
struct Flattened {
    FlattenShape flattener;
    const std::vector<PathFlattenPoint>& points() { return *flattener.getPoints(); }
    const std::vector<PathCache>& paths() { return *flattener.getPaths(); }
    explicit Flattened(const std::vector<Polygon>& polygons) {
        Shape shape;
        qvtest::addPolygons(shape, polygons);
        shape.commitShape();
        flattener.flattenFill(&shape, 1.0f);
    }
};

// Area of the even-odd fill of the polygons within pixel (x, y) (the fill's
// corners lie on a grid of 1/1024 pixel, so within about 1e-3 of it):
// area(P xor box) = area(P) + 1 - 2 area(P and box).
double pixelArea(const std::vector<Polygon>& polygons, int x, int y) {
    std::vector<Polygon> withBox = polygons;
    withBox.push_back({{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}});
    return (qvtest::evenOddArea(polygons) + 1.0 - qvtest::evenOddArea(withBox)) / 2.0;
}

Polygon circle(double cx, double cy, double r, int points) {
    Polygon out;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * std::acos(-1.0) * i / points;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

}  // namespace

TEST(FringeCoverage, OrdinaryShapesKeepTheirFringe) {
    const struct {
        const char* name;
        std::vector<Polygon> polygons;
    } kCases[] = {
        {"a square", {{{8, 8}, {40, 8}, {40, 40}, {8, 40}}}},
        {"a square at fractions of a pixel", {{{8.3, 8.6}, {40.2, 8.6}, {40.2, 40.9}, {8.3, 40.9}}}},
        {"a turned rectangle", {qvtest::band(32, 32, 20, 30, 20)}},
        {"a circle of 64 points", {circle(32, 32, 20, 64)}},
        {"a square with a hole", {{{8, 8}, {56, 8}, {56, 56}, {8, 56}}, {{24, 24}, {40, 24}, {40, 40}, {24, 40}}}},
        {"a cross", {{{12, 4}, {16, 4}, {16, 12}, {24, 12}, {24, 16}, {16, 16}, {16, 24}, {12, 24}, {12, 16},
                      {4, 16}, {4, 12}, {12, 12}}}},
    };
    for (const auto& c : kCases) {
        Flattened f(c.polygons);
        FringeCoverage coverage;
        EXPECT_TRUE(coverage.build(f.points(), f.paths(), 64, 64).empty()) << c.name;
    }
}

TEST(FringeCoverage, PixelsOfThinWedgesTakeTheirArea) {
    using qvtest::band;
    using qvtest::sliver;
    const struct {
        const char* name;
        std::vector<Polygon> polygons;
        bool whole;  // every pixel the shape touches is taken
    } kCases[] = {
        {"a thin wedge", {{{4, 30}, {60, 32}, {60, 33}}}, true},
        {"a bar 0.3 pixels wide", {{{20.35, 8}, {20.65, 8}, {20.65, 56}, {20.35, 56}}}, true},
        {"an outline running back over itself", {{{10, 10}, {50, 40}}}, true},
        {"three slivers sharing end lines",
         {sliver(4, 26, 60, 38, 6), sliver(4, 32, 60, 32, 6), sliver(4, 38, 60, 26, 6)}, false},
        {"bands half a degree apart", {band(32, 32, 30, 58, 6), band(32, 32, 30.5, 58, 6)}, false},
        {"a thin ring: two outlines one in the other",
         {circle(32, 32, 20, 48), circle(32.4, 32, 20, 48)}, true},
        {"at the edge of the target", {{{-4, 30}, {70, 32}, {70, 33}}}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Flattened f(c.polygons);
        FringeCoverage coverage;
        const std::vector<CoverageRun>& runs = coverage.build(f.points(), f.paths(), 64, 64);
        EXPECT_FALSE(runs.empty());
        double taken = 0.0;
        for (const CoverageRun& run : runs)
            for (int x = run.x0; x < run.x1; ++x) {
                ASSERT_TRUE(x >= 0 && x < 64 && run.y >= 0 && run.y < 64) << x << "," << run.y;
                EXPECT_NEAR(run.coverage, pixelArea(c.polygons, x, run.y), 2e-3) << x << "," << run.y;
                taken += run.coverage;
            }
        if (!c.whole) continue;
        // Within the target.
        double inside = 0.0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) inside += pixelArea(c.polygons, x, y);
        EXPECT_NEAR(taken, inside, 1e-3);
    }
}

// A target taller than one grid is taken in bands of rows: a sliver across
// them keeps every pixel and its area.
TEST(FringeCoverage, BandsOfATallTargetMeetWithoutASeam) {
    const std::vector<Polygon> wedge{{{1000, 100}, {1001.5, 2900}, {1000, 2900}}};
    Flattened f(wedge);
    FringeCoverage coverage;
    double taken = 0.0;
    std::vector<int> rows(3000, 0);
    for (const CoverageRun& run : coverage.build(f.points(), f.paths(), 3000, 3000)) {
        taken += run.coverage * (run.x1 - run.x0);
        ++rows[static_cast<size_t>(run.y)];
    }
    EXPECT_NEAR(taken, qvtest::evenOddArea(wedge), 1e-2);
    for (int y = 100; y < 2900; ++y) EXPECT_GE(rows[static_cast<size_t>(y)], 1) << "row " << y;
}

// Coverages share what they work in, one per thread: each keeps its own
// runs whatever is built after it, here or on another thread at the same
// time, and a smaller grid after a larger one starts clean.
TEST(FringeCoverage, CoveragesKeepTheirRunsWhateverIsBuiltAfter) {
    const std::vector<Polygon> wedge{{{4, 30}, {60, 32}, {60, 33}}};
    const std::vector<Polygon> tall{{{1000, 100}, {1001.5, 2900}, {1000, 2900}}};
    const std::vector<Polygon> ring{circle(32, 32, 20, 48), circle(32.4, 32, 20, 48)};
    const auto same = [](const std::vector<CoverageRun>& a, const std::vector<CoverageRun>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x0 != b[i].x0 || a[i].x1 != b[i].x1 || a[i].y != b[i].y || a[i].coverage != b[i].coverage)
                return false;
        return true;
    };
    Flattened fw(wedge), ft(tall), fr(ring);
    FringeCoverage alone;
    const std::vector<CoverageRun> wedgeRuns = alone.build(fw.points(), fw.paths(), 64, 64);
    const std::vector<CoverageRun> ringRuns = alone.build(fr.points(), fr.paths(), 64, 64);
    ASSERT_FALSE(wedgeRuns.empty());
    ASSERT_FALSE(ringRuns.empty());

    FringeCoverage first, large, last;
    first.build(fw.points(), fw.paths(), 64, 64);
    std::vector<CoverageRun> otherThread;
    std::thread builder([&] {
        FringeCoverage there;
        for (int i = 0; i < 3; ++i) otherThread = there.build(fr.points(), fr.paths(), 64, 64);
    });
    large.build(ft.points(), ft.paths(), 3000, 3000);
    last.build(fr.points(), fr.paths(), 64, 64);
    builder.join();
    EXPECT_TRUE(same(first.runs(), wedgeRuns));
    EXPECT_TRUE(same(last.runs(), ringRuns));
    EXPECT_TRUE(same(otherThread, ringRuns));
    EXPECT_FALSE(large.runs().empty());
}
