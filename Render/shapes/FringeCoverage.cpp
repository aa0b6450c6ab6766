/*
 * Finds the pixels where the anti-aliasing ramps of a fill would disturb each other and works out
 * their exact even-odd coverage. build() turns the paths into edges, marks those with a sharp
 * corner, then walks the target twice in bands of rows: findMeetings() marks the paths whose edges
 * meet, then flagInvolved() and addCoverage() fill the flags and areas that become runs. The grids
 * belong to the thread and are reached through mWork, which build() sets. placeBand() has to come
 * before a grid is used, as it sets the height and moves the edges into its rows.
 */
#include "shapes/FringeCoverage.h"

#include <algorithm>
#include <cmath>

#include "foundation/Path.h"

namespace Quorvane {
namespace Core {

namespace {

// Cells a grid holds at most; a taller target is taken in bands of rows.
constexpr int64_t kGridCells = int64_t(1) << 20;
// Rows beyond a band on each side whose edges decide its flags.
constexpr int kBandMargin = FringeCoverage::kReach + 1;

// Integral over t from x to infinity of clamp(X - t, 0, 1).
double rightOf(double x, double X) {
    // For X = 3: from x = 1 the result is 1.5, a full unit over [1, 2] plus a triangle of 0.5 over
    // [2, 3]; from x = 2.5 it is 0.125.
    if (x >= X) return 0.0;
    if (x >= X - 1.0) return (X - x) * (X - x) / 2.0;
    return X - 0.5 - x;
}

// Area, over a piece of edge running from (xa, ya) to (xb, yb) within one
// row, between the piece and the line x = X on its right, at most one wide.
double areaLeftOf(double xa, double xb, double height, double X) {
    if (std::fabs(xb - xa) < 1e-12) return height * std::min(1.0, std::max(0.0, X - xa));
    // The mean clamped distance to X over the piece's width, times its height; the ends may come
    // in either order, as both differences change sign. A piece from x = 0 to 1 of height 1 gives
    // (0.5 - 0) / 1 = 0.5 for X = 1.
    return height * (rightOf(xa, X) - rightOf(xb, X)) / (xb - xa);
}

struct Near {
    double distance;
    double ax, ay, bx, by;  // the nearest points of the two edges
};

// Point (px, py) and the nearest point of the segment from (x0, y0) to (x1, y1).
void nearestOn(double px, double py, double x0, double y0, double x1, double y1, double& nx, double& ny) {
    const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
    // Clamping t stays between the ends; an edge without length gives its start point instead of a
    // division by zero.
    const double t = length2 > 0.0 ? std::min(1.0, std::max(0.0, ((px - x0) * dx + (py - y0) * dy) / length2)) : 0.0;
    nx = x0 + t * dx;
    ny = y0 + t * dy;
}

double side(double x0, double y0, double x1, double y1, double px, double py) {
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
}

// Folds a summed winding with period 2: 1 is full, 2 is empty again, 1.25 gives 0.75. The sign,
// which depends on the outline's direction, drops out.
double evenOdd(double winding) {
    double v = std::fmod(std::fabs(winding), 2.0);
    if (v > 1.0) v = 2.0 - v;
    return std::min(1.0, std::max(0.0, v));
}

}  // namespace

// Turns beyond about 104 degrees count: a square's corners (90 degrees, cosine 0) are not sharp,
// an equilateral triangle's (120 degrees, cosine -0.5) are.
bool FringeCoverage::sharpCorner(const PathFlattenPoint& before, const PathFlattenPoint& at,
                                 const PathFlattenPoint& after) {
    const double inX = at.x - before.x, inY = at.y - before.y, outX = after.x - at.x, outY = after.y - at.y;
    const double lengths = std::hypot(inX, inY) * std::hypot(outX, outY);
    return lengths > 0.0 && (inX * outX + inY * outY) / lengths < kSharpTurn;
}

bool FringeCoverage::neighbours(size_t a, size_t b, const std::vector<PathCache>& paths) const {
    const Edge& ea = mWork->edges[a];
    const Edge& eb = mWork->edges[b];
    if (ea.path != eb.path) return false;
    // Edges of one path are stored in order from `first`.
    const int count = paths[static_cast<size_t>(ea.path)].count;
    const size_t first = a - static_cast<size_t>(ea.index);
    // Steps around the ring both ways: with 10 edges, from index 9 to index 1 it is 2 ahead and 8
    // back, so 2.
    const int ahead = ((eb.index - ea.index) % count + count) % count;
    const int steps = std::min(ahead, count - ahead);
    if (steps > kNeighbourSteps) return false;
    // Farther than the next edge, they must not have turned back.
    if (steps > 1 && ea.ux * eb.ux + ea.uy * eb.uy < kSharpTurn) return false;
    // Every corner between them, walking forward from the earlier one.
    const int from = ahead == steps ? ea.index : eb.index;
    for (int k = 1; k <= steps; ++k)
        if (!mWork->edges[first + static_cast<size_t>((from + k) % count)].smoothStart) return false;
    return true;
}

// Clips the edge to one row at a time and reports the x range of that piece. The grown rows
// overlap, so one edge can visit the same cell several times, and visitors must allow for that.
template <typename Visit>
void FringeCoverage::forCellsNear(const Edge& e, int grow, Visit visit) const {
    const double ya = std::min(e.y0, e.y1), yb = std::max(e.y0, e.y1);
    const double lowest = -grow - 1.0, highest = mH + grow + 1.0;
    if (yb < lowest || ya > highest) return;
    const int r0 = static_cast<int>(std::floor(std::max(ya, lowest)));
    const int r1 = static_cast<int>(std::floor(std::min(yb, highest)));
    const double slope = e.y1 != e.y0 ? (e.x1 - e.x0) / (e.y1 - e.y0) : 0.0;
    for (int r = r0; r <= r1; ++r) {
        double xa = e.x0, xb = e.x1;
        if (e.y1 != e.y0) {
            xa = e.x0 + (std::max(ya, static_cast<double>(r)) - e.y0) * slope;
            xb = e.x0 + (std::min(yb, r + 1.0) - e.y0) * slope;
        }
        const double lo = std::min(xa, xb), hi = std::max(xa, xb);
        if (hi < -grow - 1.0 || lo > mW + grow + 1.0) continue;
        const int c0 = std::max(0, static_cast<int>(std::floor(std::max(lo, -grow - 1.0))) - grow);
        const int c1 = std::min(mW - 1, static_cast<int>(std::floor(std::min(hi, mW + grow + 1.0))) + grow);
        if (c0 > c1) continue;
        for (int row = std::max(0, r - grow); row <= std::min(mH - 1, r + grow); ++row) visit(row, c0, c1);
    }
}

bool FringeCoverage::fringesMeet(const Edge& a, const Edge& b) const {
    // Crossing edges meet.
    const double d1 = side(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0), d2 = side(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1);
    const double d3 = side(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0), d4 = side(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1);
    // An end on the other edge's line (zero) counts as lying on both sides, so that edges that
    // just touch meet as well.
    if (((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0)) return true;
    // Otherwise the nearest points are an end of one and a point of the other.
    Near best{-1.0, 0, 0, 0, 0};
    const auto consider = [&](double px, double py, const Edge& on, bool pointOnA) {
        double nx = 0.0, ny = 0.0;
        nearestOn(px, py, on.x0, on.y0, on.x1, on.y1, nx, ny);
        const double d = std::hypot(px - nx, py - ny);
        if (best.distance >= 0.0 && d >= best.distance) return;
        best = pointOnA ? Near{d, px, py, nx, ny} : Near{d, nx, ny, px, py};
    };
    consider(a.x0, a.y0, b, true);
    consider(a.x1, a.y1, b, true);
    consider(b.x0, b.y0, a, false);
    consider(b.x1, b.y1, a, false);
    if (best.distance <= 0.0) return true;
    // Each seen from the other: ahead of its shown side, of its hidden side,
    // or aside (ends in line, their fringes apart).
    const double vx = best.bx - best.ax, vy = best.by - best.ay;
    const auto facing = [&](const Edge& e, double towardX, double towardY) {
        // The normal on the shown side; a direction within 60 degrees of it, or of its opposite,
        // counts as facing, others as aside.
        const double shownX = e.shownLeft ? -e.uy : e.uy, shownY = e.shownLeft ? e.ux : -e.ux;
        const double along = (towardX * shownX + towardY * shownY) / best.distance;
        return along > 0.5 ? 1 : along < -0.5 ? -1 : 0;
    };
    const int fromA = facing(a, vx, vy), fromB = facing(b, -vx, -vy);
    // Two edges 2 pixels apart meet across shown area (2 < 2.5) but not across hidden area (2 >=
    // 1.5).
    if (fromA > 0 && fromB > 0) return best.distance < kShownApart;
    // One edge takes what lies between them as shown and the other as hidden, so their ramps
    // disagree at whatever distance.
    if (fromA * fromB < 0) return true;
    return best.distance < kHiddenApart;
}

// Enters the edges into the grid one by one and weighs each against the last two edges found in
// the cells around it. Growing by one cell lets edges two cells apart share one: those in columns
// 3 and 5 both reach column 4.
void FringeCoverage::findMeetings(const std::vector<PathCache>& paths) {
    std::vector<int32_t> judged;  // edges already weighed against this one
    for (size_t id = 0; id < mWork->edges.size(); ++id) {
        const Edge& e = mWork->edges[id];
        judged.clear();
        forCellsNear(e, 1, [&](int row, int c0, int c1) {
            for (int c = c0; c <= c1; ++c) {
                const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(mW) + static_cast<size_t>(c);
                const int32_t last = mWork->last[cell];
                // The edge was here already through an earlier row; going on would put it into
                // both slots and lose the older edge.
                if (last == static_cast<int32_t>(id)) continue;
                for (int32_t other : {last, mWork->before[cell]}) {
                    if (other < 0 || std::find(judged.begin(), judged.end(), other) != judged.end()) continue;
                    judged.push_back(other);
                    const Edge& o = mWork->edges[static_cast<size_t>(other)];
                    if (mInvolved[static_cast<size_t>(e.path)] && mInvolved[static_cast<size_t>(o.path)]) continue;
                    if (!neighbours(static_cast<size_t>(other), id, paths) && fringesMeet(o, e)) {
                        mInvolved[static_cast<size_t>(e.path)] = 1;
                        mInvolved[static_cast<size_t>(o.path)] = 1;
                    }
                }
                mWork->before[cell] = last;
                mWork->last[cell] = static_cast<int32_t>(id);
            }
        });
    }
}

void FringeCoverage::flagInvolved() {
    for (const Edge& e : mWork->edges) {
        if (!mInvolved[static_cast<size_t>(e.path)]) continue;
        forCellsNear(e, kReach, [&](int row, int c0, int c1) {
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(mW);
            std::fill(mWork->flag.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(c0)),
                      mWork->flag.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(c1) + 1), 1);
        });
    }
}

// Adds the piece of `e` within `row` to the row's cells, so that the sum of a
// cell and those left of it is the signed area the piece adds to that cell.
void FringeCoverage::addCoverage(const Edge& e, int row) {
    const double ya = std::max(std::min(e.y0, e.y1), static_cast<double>(row));
    const double yb = std::min(std::max(e.y0, e.y1), row + 1.0);
    // Also leaves out level edges, before the division by their height.
    if (yb <= ya) return;
    const double s = (e.x1 - e.x0) / (e.y1 - e.y0);
    const double xa = e.x0 + (ya - e.y0) * s, xb = e.x0 + (yb - e.y0) * s;
    // Edges towards larger y count positive and the others negative, so the two sides of an
    // outline cancel to the right of it.
    const double sign = e.y1 > e.y0 ? 1.0 : -1.0;
    const double lo = std::min(xa, xb), hi = std::max(xa, xb);
    if (lo >= mW) return;
    const int c0 = lo < 0.0 ? 0 : static_cast<int>(lo);
    const int c1 = static_cast<int>(std::min(std::floor(hi) + 1.0, mW - 1.0));
    float* cells = mWork->acc.data() + static_cast<size_t>(row) * static_cast<size_t>(mW);
    // Each cell stores only its increase over the one before. A vertical edge at x = 2.25 through
    // the full row adds 0.75 to cell 2 and 0.25 to cell 3, so the running sum is 0.75, then 1;
    // hence the loop goes one cell past the piece.
    double before = 0.0;
    for (int c = c0; c <= c1; ++c) {
        const double upTo = areaLeftOf(xa, xb, yb - ya, c + 1.0);
        cells[c] += static_cast<float>(sign * (upTo - before));
        before = upTo;
    }
}

// Moves the edges by the difference from the last placement: with top = 10, mY0 is 7 and a point
// at y = 12 lies at 5; with top = 26, mY0 is 23 and 5 + 7 - 23 = -11, the same as 12 - 23.
void FringeCoverage::placeBand(int top, int bottom) {
    mY0 = top - kBandMargin;
    mH = bottom - top + 2 * kBandMargin;
    for (Edge& e : mWork->edges) {
        e.y0 += mShifted - mY0;
        e.y1 += mShifted - mY0;
    }
    mShifted = mY0;
}

FringeCoverage::Work& FringeCoverage::threadWork() {
    thread_local Work work;
    return work;
}

// The result refers to mRuns and changes with the next build() of this object. It is empty when no
// outline needs exact coverage, nothing lies in the target, or a point is not finite.
const std::vector<CoverageRun>& FringeCoverage::build(const std::vector<PathFlattenPoint>& points,
                                                      const std::vector<PathCache>& paths, int width,
                                                      int height) {
    mWork = &threadWork();
    mRuns.clear();
    mWork->edges.clear();
    mInvolved.assign(paths.size(), 0);
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    bool any = false;
    for (size_t p = 0; p < paths.size(); ++p) {
        const PathCache& path = paths[p];
        if (path.count < 2 || path.first < 0 || static_cast<size_t>(path.first + path.count) > points.size()) continue;
        const PathFlattenPoint* pts = &points[static_cast<size_t>(path.first)];
        // Twice the area, positive when what the outline encloses lies on its
        // left (x right, y up); a hole shows its outside.
        double twiceArea = 0.0;
        for (int i = 0; i < path.count; ++i) {
            const PathFlattenPoint& a = pts[i];
            const PathFlattenPoint& b = pts[(i + 1) % path.count];
            twiceArea += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        }
        // A solid with positive area has what is shown on its left, a hole with positive area on
        // its right; a negative area swaps both.
        const bool shownLeft = (twiceArea > 0.0) == (path.winding != kPathDirectionHole);
        for (int i = 0; i < path.count; ++i) {
            const PathFlattenPoint& a = pts[i];
            const PathFlattenPoint& b = pts[(i + 1) % path.count];
            if (!std::isfinite(a.x) || !std::isfinite(a.y)) {
                mWork->edges.clear();
                return mRuns;
            }
            const bool smooth = !sharpCorner(pts[(i + path.count - 1) % path.count], a, b);
            // A sharp corner alone is enough, even where the path meets nothing; a path of two
            // distinct points turns back at both ends and so qualifies.
            if (!smooth) mInvolved[p] = 1;
            const double outX = b.x - a.x, outY = b.y - a.y, length = std::hypot(outX, outY);
            const double ux = length > 0.0 ? outX / length : 0.0, uy = length > 0.0 ? outY / length : 0.0;
            mWork->edges.push_back({a.x, a.y, b.x, b.y, ux, uy, static_cast<int>(p), i, smooth, shownLeft});
            if (!any) {
                x0 = x1 = a.x;
                y0 = y1 = a.y;
                any = true;
            }
            x0 = std::min(x0, static_cast<double>(a.x));
            x1 = std::max(x1, static_cast<double>(a.x));
            y0 = std::min(y0, static_cast<double>(a.y));
            y1 = std::max(y1, static_cast<double>(a.y));
        }
    }
    if (!any || width <= 0 || height <= 0) return mRuns;
    const int gx0 = static_cast<int>(std::max(0.0, std::floor(x0) - kBandMargin));
    const int gx1 = static_cast<int>(std::min(static_cast<double>(width), std::floor(x1) + kBandMargin + 1));
    const int gy0 = static_cast<int>(std::max(0.0, std::floor(y0) - kBandMargin));
    const int gy1 = static_cast<int>(std::min(static_cast<double>(height), std::floor(y1) + kBandMargin + 1));
    if (gx1 <= gx0 || gy1 <= gy0) return mRuns;
    mW = gx1 - gx0;
    // The edges are still in target rows here; the first placeBand() relies on this.
    mShifted = 0.0;
    for (Edge& e : mWork->edges) {
        e.x0 -= gx0;
        e.x1 -= gx0;
    }
    // At 1920 columns a band has 1048576 / 1920 - 6 = 540 rows, 546 with its margins; very wide
    // grids still get 16 rows.
    const int band = static_cast<int>(std::max<int64_t>(16, kGridCells / mW - 2 * kBandMargin));
    // First which outlines meet, over every band; then their pixels.
    for (int top = gy0; top < gy1; top += band) {
        placeBand(top, std::min(gy1, top + band));
        const size_t cells = static_cast<size_t>(mW) * static_cast<size_t>(mH);
        mWork->last.assign(cells, -1);
        mWork->before.assign(cells, -1);
        findMeetings(paths);
    }
    if (std::find(mInvolved.begin(), mInvolved.end(), 1) == mInvolved.end()) return mRuns;
    // Needs a second walk, because a path may turn out to be involved only in a lower band, after
    // its pixels in the upper ones have gone by.
    for (int top = gy0; top < gy1; top += band) {
        placeBand(top, std::min(gy1, top + band));
        const size_t cells = static_cast<size_t>(mW) * static_cast<size_t>(mH);
        mWork->flag.assign(cells, 0);
        flagInvolved();
        std::vector<char> flaggedRow(static_cast<size_t>(mH), 0);
        bool anyFlag = false;
        // Margin rows belong to the bands above and below, so a pixel row is output once.
        for (int r = kBandMargin; r < mH - kBandMargin; ++r) {
            const auto rowStart = mWork->flag.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(r) * static_cast<size_t>(mW));
            if (std::find(rowStart, rowStart + mW, 1) == rowStart + mW) continue;
            flaggedRow[static_cast<size_t>(r)] = 1;
            anyFlag = true;
        }
        if (!anyFlag) continue;
        mWork->acc.assign(cells, 0.0f);
        // Edges of every path count here, involved or not, since the even-odd area depends on all
        // of them.
        for (const Edge& e : mWork->edges) {
            if (e.y0 == e.y1) continue;
            const int r0 = std::max(kBandMargin, static_cast<int>(std::floor(std::max(std::min(e.y0, e.y1), -1.0))));
            const int r1 = std::min(mH - kBandMargin - 1,
                                    static_cast<int>(std::floor(std::min(std::max(e.y0, e.y1), mH + 1.0))));
            for (int r = r0; r <= r1; ++r)
                if (flaggedRow[static_cast<size_t>(r)]) addCoverage(e, r);
        }
        for (int r = kBandMargin; r < mH - kBandMargin; ++r) {
            if (!flaggedRow[static_cast<size_t>(r)]) continue;
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(mW);
            double winding = 0.0;
            for (int c = 0; c < mW; ++c) {
                // The sum has to run over unflagged cells too, as each cell holds only a
                // difference.
                winding += mWork->acc[at + static_cast<size_t>(c)];
                if (!mWork->flag[at + static_cast<size_t>(c)]) continue;
                const float coverage = static_cast<float>(evenOdd(winding));
                const int x = gx0 + c, y = mY0 + r;
                // The run keeps the coverage of its first pixel and later ones are compared with
                // that, so small differences do not add up along the row.
                if (!mRuns.empty() && mRuns.back().y == y && mRuns.back().x1 == x &&
                    std::fabs(mRuns.back().coverage - coverage) < 1e-6f)
                    mRuns.back().x1 = x + 1;
                else
                    mRuns.push_back({x, x + 1, y, coverage});
            }
        }
    }
    return mRuns;
}

}  // namespace Core
}  // namespace Quorvane
