// Where an anti-aliased fill's fringe cannot give a pixel its coverage, and
// the exact coverage there. The fringe is a ramp across each edge on its own,
// its strips mitred at the corners, reaching half a pixel out and a pixel and
// a half in (under the fill but where the fill is thin). Where edges that are
// not near neighbours along a smooth outline cross, come within kShownApart
// of each other across what is shown or within kHiddenApart across what is
// not (thin wedges between nearly parallel edges, slivers, an outline running
// back over itself), or an outline turns sharply, the ramps and mitres of
// both land on the same pixels and add or lose area. Every outline that takes
// part in such a meeting, or has a sharp corner, is then covered exactly
// along its whole length: the pixels within kReach of its edges get the area
// of the even-odd fill inside them, worked out from the outlines (signed
// areas between each edge and the pixel's right side, summed along the row,
// folded to even-odd). Other outlines keep the fringe. Pixels are the whole
// units of the shape's coordinates. Cost: a grid over the shape's bounds
// within the target (taken in bands of rows beyond about a million pixels;
// 13 bytes a pixel, one grid per thread kept for every shape it builds), two
// walks of the edges per band, and the rows that hold such pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "shapes/FlattenShape.h"

namespace Quorvane {
namespace Core {

// Pixels [x0, x1) of row y, each covered by `coverage` (0 to 1).
struct CoverageRun {
    int x0 = 0;
    int x1 = 0;
    int y = 0;
    float coverage = 0.0f;
};

class FringeCoverage {
public:
    // The pixels of [0, width) x [0, height) along the outlines that meet as
    // above, with their coverage; runs of one coverage are joined. The paths
    // are taken closed and filled even-odd.
    const std::vector<CoverageRun>& build(const std::vector<PathFlattenPoint>& points,
                                          const std::vector<PathCache>& paths, int width, int height);
    const std::vector<CoverageRun>& runs() const { return mRuns; }

    // Turns sharper than this (the cosine between the edge directions) make
    // a corner sharp.
    static constexpr double kSharpTurn = -0.25;
    // Edges up to this many steps apart along an outline, with only smooth
    // corners between them and not turned back (as for kSharpTurn), are
    // neighbours.
    static constexpr int kNeighbourSteps = 3;
    // Pixels within this many of an edge of an outline covered exactly take
    // their coverage from the outlines.
    static constexpr int kReach = 2;
    // Distances between edges (pixels) under which their fringes meet,
    // across shown and across hidden area.
    static constexpr double kShownApart = 2.5;
    static constexpr double kHiddenApart = 1.5;

    // The corner at `at` turns sharper than kSharpTurn (points that coincide
    // make no corner).
    static bool sharpCorner(const PathFlattenPoint& before, const PathFlattenPoint& at, const PathFlattenPoint& after);

private:
    struct Edge {
        double x0, y0, x1, y1;  // in grid cells
        double ux, uy;          // unit direction (0 when it has no length)
        int path;
        int index;         // from point `index` of the path to the next
        bool smoothStart;  // the corner at its first point is not sharp
        bool shownLeft;    // what is shown lies on its left (x right, y up)
    };
    // The fringes of two edges that are not neighbours meet.
    bool fringesMeet(const Edge& a, const Edge& b) const;
    bool neighbours(size_t a, size_t b, const std::vector<PathCache>& paths) const;
    // Calls visit(row, c0, c1) for the cells [c0, c1] of each grid row the
    // edge passes through, grown by `grow` cells each way, within the grid.
    template <typename Visit>
    void forCellsNear(const Edge& e, int grow, Visit visit) const;
    void findMeetings(const std::vector<PathCache>& paths);
    void flagInvolved();
    void addCoverage(const Edge& e, int row);
    // Places the grid on the band of rows [top, bottom) with its margins.
    void placeBand(int top, int bottom);

    // What a build works in, used by one build at a time: one per thread,
    // shared by every coverage the thread builds (the masks of many layers
    // would each hold a grid between frames otherwise).
    struct Work {
        std::vector<Edge> edges;
        // The last two edges that came near each cell: two edges of a corner
        // may stand between a third and one that is no neighbour of it.
        std::vector<int32_t> last;
        std::vector<int32_t> before;
        std::vector<uint8_t> flag;
        std::vector<float> acc;  // per cell: what it adds to the area of it and those right of it
    };
    static Work& threadWork();

    Work* mWork = nullptr;  // the calling thread's, during build()
    std::vector<char> mInvolved;  // per path: covered exactly
    int mX0 = 0, mY0 = 0, mW = 0, mH = 0;  // the grid, in pixels of the target
    double mShifted = 0.0;  // the rows the edges are moved up by
    std::vector<CoverageRun> mRuns;
};

}  // namespace Core
}  // namespace Quorvane
