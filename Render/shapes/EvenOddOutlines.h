// Closed outlines filled even-odd, on a grid of whole units, and the outlines
// that bound the same area without crossing or sharing an edge: edges are
// taken modulo two (an edge drawn twice, by two outlines or one, bounds
// nothing), pieces along one line are merged, crossings and points that lie
// on another edge split it, and what is left is walked into loops with the
// shown area on their left (x right, y up). Points closer than a few units
// count as one, so outlines whose shared corners differ by rounding still
// share their edges. Crossings rounded to the grid can make pieces that
// cross again (edges meeting near one point at small angles): splitting is
// repeated until no two pieces cross. Outlines are taken in clusters whose
// boxes come near each other; a cluster whose pieces still cannot be walked
// into loops is left as given. Cost: sorting the edges, plus the pairs of
// edges whose boxes meet, plus one count of crossings per group of connected
// loops over its own cluster and the clusters whose boxes hold it.
#pragma once

#include <cstddef>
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
// Rounds of splitting pieces that cross after rounding, after which a
// cluster whose pieces still cross is given up.
constexpr int kSplitRounds = 24;
// Largest coordinate, in units, that the exact tests take.
constexpr int64_t kLargestUnits = int64_t(1) << 40;

// Some two edges meet (cross, touch or run along each other), other than
// the two edges of one outline's corner.
bool meet(const std::vector<GridOutline>& outlines);

// The loops bounding the even-odd area of the outlines, the shown area on
// their left: outer loops run counter-clockwise (x right, y up), holes
// clockwise. The outlines of a cluster that could not be resolved are not
// among the loops: their indices are in `unresolved`, in order, to be drawn
// as given. Coordinates beyond kLargestUnits give false and no loops.
bool resolve(const std::vector<GridOutline>& outlines, std::vector<GridOutline>& loops,
             std::vector<std::size_t>& unresolved, int splitRounds = kSplitRounds);

}  // namespace EvenOddOutlines
}  // namespace Core
}  // namespace Quorvane
