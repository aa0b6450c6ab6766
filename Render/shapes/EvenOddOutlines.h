// Closed outlines filled even-odd, on a grid of whole units, and the outlines
// that bound the same area without crossing or sharing an edge: edges are
// taken modulo two (an edge drawn twice, by two outlines or one, bounds
// nothing), pieces along one line are merged, crossings and points that lie
// on another edge split it, and what is left is walked into loops with the
// shown area on their left (x right, y up). Points closer than a few units
// count as one, so outlines whose shared corners differ by rounding still
// share their edges. Cost: sorting the edges, plus the pairs of edges whose
// boxes meet, plus one count of crossings per group of connected loops.
#pragma once

#include <cstdint>
#include <vector>

namespace Quorvane {
namespace Core {

struct GridPoint {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const GridPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const GridPoint& o) const { return !(*this == o); }
    bool operator<(const GridPoint& o) const { return x < o.x || (x == o.x && y < o.y); }
};

// Points in order; the last joins the first.
using GridOutline = std::vector<GridPoint>;

namespace EvenOddOutlines {

// Units within which two points, or a point and an edge, count as meeting.
constexpr int64_t kMeetingUnits = 2;
// Largest coordinate, in units, that the exact tests take.
constexpr int64_t kLargestUnits = int64_t(1) << 40;

// Some two edges meet (cross, touch or run along each other), other than
// the two edges of one outline's corner.
bool meet(const std::vector<GridOutline>& outlines);

// The loops bounding the even-odd area of the outlines, the shown area on
// their left: outer loops run counter-clockwise (x right, y up), holes
// clockwise. Coordinates beyond kLargestUnits give false and no loops.
bool resolve(const std::vector<GridOutline>& outlines, std::vector<GridOutline>& loops);

}  // namespace EvenOddOutlines
}  // namespace Core
}  // namespace Quorvane
