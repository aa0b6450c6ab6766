// The grid of boxes answers as testing every box and every pair would: each
// overlapping pair once, each box holding a point once, also with boxes far
// away, boxes spanning many cells and boxes that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shapes/BoxGrid.h"

using namespace Quorvane::Core;

namespace {

// Edges are inclusive, so boxes that only touch count, as do two equal points. A comparison with
// NaN is false, so a box with a NaN corner overlaps nothing.
bool overlap(const BoxGrid::Box& a, const BoxGrid::Box& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

}  // namespace

TEST(BoxGrid, AnswersAsTestingEveryBox) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        int small;                        // random boxes of 0..3 on a 100 x 100 field
        std::vector<BoxGrid::Box> extra;  // added to them
    } kCases[] = {
        {"small boxes", 400, {}},
        {"one box", 1, {}},
        {"none", 0, {}},
        {"boxes far away", 300, {{1e7, 1e7, 1e7 + 1, 1e7 + 1}, {-1e7, 5, -1e7 + 2, 6}}},
        {"boxes spanning the field", 300, {{-5, -5, 105, 105}, {0, 40, 100, 41}, {50, 0, 51, 100}}},
        {"boxes that are not finite", 200, {{nan, 0, 1, 1}, {0, 0, std::numeric_limits<double>::infinity(), 1}}},
        {"points", 200, {{10, 10, 10, 10}, {10, 10, 10, 10}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Restarting from the same seed in each case keeps a failure repeatable, whatever cases
        // ran before it.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> at(0.0, 100.0), side(0.0, 3.0);
        std::vector<BoxGrid::Box> boxes;
        for (int i = 0; i < c.small; ++i) {
            const double x = at(random), y = at(random);
            boxes.push_back({x, y, x + side(random), y + side(random)});
        }
        boxes.insert(boxes.end(), c.extra.begin(), c.extra.end());
        const BoxGrid grid(boxes);
        // A multiset keeps repeats, so a pair reported twice makes the comparison fail; a set
        // would hide it.
        std::multiset<std::pair<size_t, size_t>> found;
        grid.forEachOverlap([&](size_t i, size_t j) {
            // The smaller index goes first to match want, whose loops keep i below j. The order in
            // which the grid names the two boxes is therefore not tested.
            found.insert(std::make_pair(std::min(i, j), std::max(i, j)));
            return true;
        });
        std::multiset<std::pair<size_t, size_t>> want;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j)
                if (overlap(boxes[i], boxes[j])) want.insert(std::make_pair(i, j));
        EXPECT_EQ(found, want);
        for (int k = 0; k < 200; ++k) {
            // Four of the 200 points, k = 0, 50, 100 and 150, lie at 1e7 + 0.5 on both axes. That
            // is inside the first far box and outside the boxes of the other cases.
            const double x = k % 50 == 0 ? 1e7 + 0.5 : at(random), y = k % 50 == 0 ? 1e7 + 0.5 : at(random);
            std::multiset<size_t> holding, wanted;
            grid.forEachHolding(x, y, [&](size_t i) { holding.insert(i); });
            // The point is passed as a box of no size, which turns the overlap test into
            // containment, edges included.
            for (size_t i = 0; i < boxes.size(); ++i)
                if (overlap(boxes[i], {x, y, x, y})) wanted.insert(i);
            EXPECT_EQ(holding, wanted) << "at " << x << ", " << y;
        }
    }
}
