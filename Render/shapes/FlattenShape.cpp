/*
 * Turns the segments of a shape's paths into runs of points lying close to the curves, and for
 * fills rebuilds crossing outlines as loops that don't cross. The methods share two vectors: a
 * path record finds its points by first index and count, so code that moves points must keep the
 * records in step. Flattening appends to both vectors, then sets directions by how outlines nest.
 * A fill goes on to round the new outlines to a grid, resolve them and put the loops in their
 * place at the tail of both vectors. Results pile up over calls until clear().
 */
#include "shapes/FlattenShape.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/Line.h"
#include "foundation/Path.h"
#include "shapes/BoxGrid.h"
#include "shapes/Shape.h"

namespace Quorvane {
namespace Core {

// A curve piece counts as flat when its squared distance from the chord is below scale *
// mPrecision: with 0.25 and scale 1, control points must lie within half a unit.
FlattenShape::FlattenShape() : mPrecision(0.25f) {}

FlattenShape::~FlattenShape() = default;

void FlattenShape::setFlattenPercision(float precision) { mPrecision = precision; }

std::vector<PathFlattenPoint>* FlattenShape::getPoints() { return &mPoints; }

std::vector<PathCache>* FlattenShape::getPaths() { return &mPaths; }

void FlattenShape::clear() {
    mPoints.clear();
    mPaths.clear();
    mUnresolvedOutlines = 0;
}

// Appends after whatever earlier calls left; the passes after the loop start at firstRecord, so
// older records keep their count and winding.
void FlattenShape::flatten(Shape* shape, float scale) {
    if (!shape) return;
    const size_t firstRecord = mPaths.size();
    for (Path* path : shape->getPaths()) {
        const std::vector<Line*>& segments = path->getSegments();
        if (segments.empty()) continue;
        addPath();
        // Only the first segment gives its start point. The others add just their end, so a
        // segment is taken to begin where the one before it ended.
        addPoint(segments[0]->startPoint(), kPointCorner);
        for (Line* s : segments) {
            int order = s->getOrder();
            if (order == 1) {
                addPoint(s->lastPoint(), kPointCorner);
            } else if (order == 2) {
                tesselateBezierS(s->point(0), s->point(1), s->point(2), 0, kPointCorner, scale);
            } else {
                tesselateBezierS(s->point(0), s->point(1), s->point(2), s->point(3), 0,
                                 kPointCorner, scale);
            }
        }
        PathCache& rec = mPaths.back();
        // Holds only for records of one or two points: windByNesting overwrites it for larger
        // ones.
        rec.winding = path->getDirection();
        if (path->isClosed()) rec.closed = true;
        // A path all of whose points lie on the previous path's end adds nothing.
        if (rec.count == 1 && rec.first > 0) {
            PathFlattenPoint& before = mPoints[static_cast<size_t>(rec.first - 1)];
            const PathFlattenPoint& only = mPoints[static_cast<size_t>(rec.first)];
            if (Vec2::equalWithTolerance(before.x, before.y, only.x, only.y, 1e-6f)) {
                before.flags |= only.flags;
                // The point is the last in the vector, so popping it shifts no other record's
                // indices.
                mPoints.pop_back();
                rec.count = 0;
            }
        }
    }

    // A path whose every point merged into the previous path's end has no
    // points of its own; it is dropped.
    mPaths.erase(std::remove_if(mPaths.begin() + static_cast<long>(firstRecord), mPaths.end(),
                                [](const PathCache& p) { return p.count <= 0; }),
                 mPaths.end());

    const int total = static_cast<int>(mPoints.size());
    for (size_t i = firstRecord; i < mPaths.size(); ++i) {
        PathCache& rec = mPaths[i];
        const int a = rec.first;
        const int l = rec.first + rec.count - 1;
        if (a < 0 || l >= total) continue;
        const PathFlattenPoint& pa = mPoints[a];
        const PathFlattenPoint& pl = mPoints[l];
        // A repeated first point is uncounted but stays in mPoints: a square given as five points
        // gets count 4, and the next record still starts after the fifth. So first + count need
        // not be the next record's first. A lone point equals itself and ends with count 0.
        if (Vec2::equalWithTolerance(pl.x, pl.y, pa.x, pa.y, 1e-6f)) {
            rec.closed = true;
            rec.count -= 1;
        }
    }
    windByNesting(firstRecord, firstRecord);
}

// Only the records added by this call are resolved. When resolving returns false, the outlines
// stay as flatten left them, so the result needs no check.
void FlattenShape::flattenFill(Shape* shape, float scale) {
    const size_t firstRecord = mPaths.size();
    flatten(shape, scale);
    resolveOutlines(firstRecord, scale);
}

// Outlines from firstRecord on count as containers, but only those from firstWound on are given a
// direction.
void FlattenShape::windByNesting(size_t firstRecord, size_t firstWound) {
    // Filled even-odd, an outline inside an odd number of the others bounds a
    // hole whatever its direction or mark: it runs the hole's way, so that its
    // anti-aliased fringe falls outside what is shown. Only outlines whose
    // boxes hold the first point can hold it.
    std::vector<BoxGrid::Box> boxes;
    // Needed because records of one or two points get no box, so box and record indices can drift
    // apart.
    std::vector<size_t> boxed;  // the record of each box
    for (size_t j = firstRecord; j < mPaths.size(); ++j) {
        const PathCache& rec = mPaths[j];
        if (rec.count <= 2) continue;
        BoxGrid::Box box{mPoints[rec.first].x, mPoints[rec.first].y, mPoints[rec.first].x, mPoints[rec.first].y};
        for (int k = 1; k < rec.count; ++k) {
            const PathFlattenPoint& p = mPoints[rec.first + k];
            box = {std::min<double>(box.x0, p.x), std::min<double>(box.y0, p.y), std::max<double>(box.x1, p.x),
                   std::max<double>(box.y1, p.y)};
        }
        boxes.push_back(box);
        boxed.push_back(j);
    }
    const BoxGrid grid(std::move(boxes));
    // All windings are found before any is applied, because wind() may reverse points and so
    // change which point is a record's first.
    std::vector<int> windings;
    for (size_t i = firstWound; i < mPaths.size(); ++i) {
        const PathCache& rec = mPaths[i];
        int inside = 0;
        if (rec.count > 2) {
            const PathFlattenPoint& first = mPoints[rec.first];
            grid.forEachHolding(first.x, first.y, [&](size_t k) {
                if (boxed[k] != i && containsPoint(mPaths[boxed[k]], first)) ++inside;
            });
        }
        // Pushed for short records too, so that windings[i - firstWound] stays lined up with
        // mPaths.
        windings.push_back(inside % 2 ? kPathDirectionHole : kPathDirectionSolid);
    }
    for (size_t i = firstWound; i < mPaths.size(); ++i)
        if (mPaths[i].count > 2) wind(mPaths[i], windings[i - firstWound]);
}

// Leaves a solid with positive polyAreaS and a hole with negative; an outline of zero area keeps
// its order.
void FlattenShape::wind(PathCache& rec, int winding) {
    rec.winding = winding;
    const float area = polyAreaS(rec.first, rec.count);
    if ((winding == kPathDirectionSolid && area < 0.0f) || (winding == kPathDirectionHole && area > 0.0f))
        polyReverseS(rec.first, rec.count);
}

namespace {

// Whole units of the outline grid: 1/1024 of a pixel.
double gridUnits(float scale) { return 1024.0 / (scale > 0.0f && std::isfinite(scale) ? scale : 1.0f); }

}  // namespace

// Entry o of records is the mPaths index of outline o. When fits comes back false, records may be
// partly filled and must not be used.
std::vector<GridOutline> FlattenShape::gridOutlines(size_t firstRecord, double units, bool& fits,
                                                   std::vector<size_t>& records) const {
    std::vector<GridOutline> outlines;
    records.clear();
    fits = true;
    const double largest = static_cast<double>(EvenOddOutlines::kLargestUnits);
    for (size_t p = firstRecord; p < mPaths.size(); ++p) {
        const PathCache& rec = mPaths[p];
        if (rec.count <= 2) continue;
        GridOutline outline;
        for (int i = 0; i < rec.count; ++i) {
            const double x = std::round(mPoints[rec.first + i].x * units);
            const double y = std::round(mPoints[rec.first + i].y * units);
            // Written as a negated test so that NaN, which fails each comparison, is turned away
            // before the cast to integer.
            if (!(std::fabs(x) <= largest && std::fabs(y) <= largest)) {
                fits = false;
                return {};
            }
            outline.push_back({static_cast<int64_t>(x), static_cast<int64_t>(y)});
        }
        outlines.push_back(std::move(outline));
        records.push_back(p);
    }
    return outlines;
}

// Returns false with points and records untouched when a coordinate is too large, no edges meet or
// resolving fails. The records from firstRecord on must be the tail of both vectors, since they
// are cut off and rebuilt.
bool FlattenShape::resolveOutlines(size_t firstRecord, float scale) {
    // Scale 2 gives 512 grid units per path unit; a zero, negative or non-finite scale counts as
    // 1.
    const double units = gridUnits(scale);
    bool fits = false;
    std::vector<size_t> records;
    const std::vector<GridOutline> outlines = gridOutlines(firstRecord, units, fits, records);
    std::vector<GridOutline> loops;
    std::vector<size_t> unresolved;
    if (!fits || !EvenOddOutlines::meet(outlines) || !EvenOddOutlines::resolve(outlines, loops, unresolved, mSplitRounds))
        return false;
    // Outlines that could not be resolved stay as given, after the loops.
    std::vector<PathFlattenPoint> keptPoints;
    std::vector<PathCache> kept;
    for (size_t o : unresolved) {
        PathCache rec = mPaths[records[o]];
        keptPoints.insert(keptPoints.end(), mPoints.begin() + rec.first, mPoints.begin() + rec.first + rec.count);
        // For now first indexes keptPoints: kept outlines of 4 and 3 points get 0 and 7 - 3 = 4.
        // The offset added below turns these into mPoints indices.
        rec.first = static_cast<int>(keptPoints.size()) - rec.count;
        kept.push_back(rec);
    }
    mUnresolvedOutlines += unresolved.size();
    // Must be read before the records are cut. Everything from this point on goes, including
    // records of one or two points, which have no outline.
    const int firstPoint = firstRecord < mPaths.size() ? mPaths[firstRecord].first : static_cast<int>(mPoints.size());
    mPaths.resize(firstRecord);
    mPoints.resize(static_cast<size_t>(firstPoint));
    for (const GridOutline& loop : loops) {
        // Must come before the loop's points, as it takes the current size of mPoints as the
        // record's first.
        addPath();
        double twiceArea = 0.0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const GridPoint& q = loop[i];
            const GridPoint& r = loop[(i + 1) % loop.size()];
            // A unit square at scale 1, (0,0), (1024,0), (1024,1024), (0,1024), sums to 2097152,
            // so it is solid. polyAreaS has the opposite sign and gives -1 for the same order, so
            // wind() reverses it.
            twiceArea += static_cast<double>(q.x) * static_cast<double>(r.y) - static_cast<double>(r.x) * static_cast<double>(q.y);
            PathFlattenPoint point;
            point.x = static_cast<float>(static_cast<double>(q.x) / units);
            point.y = static_cast<float>(static_cast<double>(q.y) / units);
            point.flags = kPointCorner;
            // Pushed directly, since addPoint could merge near points and the count set below
            // would no longer match.
            mPoints.push_back(point);
        }
        PathCache& rec = mPaths.back();
        rec.count = static_cast<int>(loop.size());
        rec.closed = true;
        // Loops run with the shown area on their left (y up): outer ones
        // counter-clockwise, holes the other way.
        wind(rec, twiceArea > 0.0 ? kPathDirectionSolid : kPathDirectionHole);
    }
    if (kept.empty()) return true;
    const size_t firstKept = mPaths.size();
    const int offset = static_cast<int>(mPoints.size());
    mPoints.insert(mPoints.end(), keptPoints.begin(), keptPoints.end());
    for (PathCache rec : kept) {
        rec.first += offset;
        mPaths.push_back(rec);
    }
    // The loops already have their direction; here they only serve as containers for the kept
    // outlines.
    windByNesting(firstRecord, firstKept);
    return true;
}

// Counts the edges crossed by a ray towards larger x; an odd count is inside. For the square (0,0)
// to (4,4) and the point (1,1), only the edge at x = 4 lies beyond, so the point is inside.
bool FlattenShape::containsPoint(const PathCache& path, const PathFlattenPoint& p) const {
    bool inside = false;
    for (int i = 0, j = path.count - 1; i < path.count; j = i++) {
        const PathFlattenPoint& a = mPoints[path.first + i];
        const PathFlattenPoint& b = mPoints[path.first + j];
        // The half-open test on y counts a corner on the ray once and skips level edges, so the
        // division never has a zero divisor.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

void FlattenShape::flattenPath(Shape* shape, float scale) { flatten(shape, scale); }

void FlattenShape::addPath() {
    PathCache rec;
    rec.first = static_cast<int>(mPoints.size());
    mPaths.push_back(rec);
}

void FlattenShape::addPoint(Vec2 p, int flags) {
    // Only a point of the same path: a path that starts where the one before
    // ended keeps its first point (and with it its first edge).
    if (!mPaths.empty() && mPaths.back().count > 0 && !mPoints.empty()) {
        PathFlattenPoint& last = mPoints.back();
        if (Vec2::equalWithTolerance(last.x, last.y, p.x, p.y, 1e-6f)) {
            // Flags are combined, so a corner that lands on a smooth point still marks it as a
            // corner.
            last.flags |= flags;
            return;
        }
    }
    PathFlattenPoint pt;
    pt.x = p.x;
    pt.y = p.y;
    pt.flags = flags;
    mPoints.push_back(pt);
    if (!mPaths.empty()) mPaths.back().count += 1;
}

void FlattenShape::closePath() {
    if (!mPaths.empty()) mPaths.back().closed = true;
}

void FlattenShape::pathWinding(int winding) {
    if (!mPaths.empty()) mPaths.back().winding = winding;
}

// Adds the curve's end but not its start, which must already be the last point.
void FlattenShape::tesselateBezierS(Vec2 p1, Vec2 p2, Vec2 p3, Vec2 p4, int level, int type,
                                    float scale) {
    if (level > kMaxTessellationLevel) return;
    float dx = p4.x - p1.x;
    float dy = p4.y - p1.y;
    // Absolute values keep an S-curve from looking flat: for (0,0), (1,1), (3,-1), (4,0) the
    // signed values -4 and 4 would cancel, while here they add up to 8.
    float d2 = fabsf((p2.x - p4.x) * dy - (p2.y - p4.y) * dx);
    float d3 = fabsf((p3.x - p4.x) * dy - (p3.y - p4.y) * dx);
    if ((dx * dx + dy * dy) * (scale * mPrecision) > (d2 + d3) * (d2 + d3)) {
        addPoint(p4, type);
        return;
    }
    Vec2 p12 = (p1 + p2) * 0.5f;
    Vec2 p23 = (p2 + p3) * 0.5f;
    Vec2 p34 = (p3 + p4) * 0.5f;
    Vec2 p123 = (p12 + p23) * 0.5f;
    Vec2 p234 = (p23 + p34) * 0.5f;
    Vec2 p1234 = (p123 + p234) * 0.5f;
    // The first half goes first, as points are appended in drawing order. It passes type 0 because
    // its end is a smooth joint inside the curve.
    tesselateBezierS(p1, p12, p123, p1234, level + 1, 0, scale);
    tesselateBezierS(p1234, p234, p34, p4, level + 1, type, scale);
}

// With scale 1 and precision 0.25, the curve (0,0), (2,2), (4,0) gives 4 > 64, which fails, so it
// splits at (2,1). Each half then gives 1.25 > 1 and passes, adding (2,1) with flags 0 and (4,0)
// with the given type.
void FlattenShape::tesselateBezierS(Vec2 p1, Vec2 p2, Vec2 p3, int level, int type, float scale) {
    if (level > kMaxTessellationLevel) return;
    float dx = p3.x - p1.x;
    float dy = p3.y - p1.y;
    float d = (p2.x - p3.x) * dy - (p2.y - p3.y) * dx;
    // The comparison is strict, so a piece whose ends coincide is split instead of shrinking to a
    // point.
    if ((dx * dx + dy * dy) * (scale * mPrecision) > d * d) {
        addPoint(p3, type);
        return;
    }
    Vec2 p12 = (p1 + p2) * 0.5f;
    Vec2 p23 = (p2 + p3) * 0.5f;
    Vec2 p123 = (p12 + p23) * 0.5f;
    tesselateBezierS(p1, p12, p123, level + 1, 0, scale);
    tesselateBezierS(p123, p23, p3, level + 1, type, scale);
}

// Sums a fan of triangles from the first point. Counter-clockwise order with y up comes out
// negative, which wind() relies on.
float FlattenShape::polyAreaS(int first, int count) {
    if (count < 3) return 0.0f;
    const PathFlattenPoint& a = mPoints[first];
    float area = 0.0f;
    for (int i = 2; i < count; ++i) {
        const PathFlattenPoint& b = mPoints[first + i - 1];
        const PathFlattenPoint& c = mPoints[first + i];
        area += (b.y - a.y) * (c.x - a.x) - (b.x - a.x) * (c.y - a.y);
    }
    return area * 0.5f;
}

// Swaps whole points in place, so flags travel with their points and the record's first and count
// still hold.
void FlattenShape::polyReverseS(int first, int count) {
    int i = first;
    int j = first + count - 1;
    while (i < j) {
        std::swap(mPoints[i], mPoints[j]);
        ++i;
        --j;
    }
}

}  // namespace Core
}  // namespace Quorvane
