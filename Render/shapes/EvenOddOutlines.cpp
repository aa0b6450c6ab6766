/*
 * Turns closed outlines on an integer grid into loops that bound the same even-odd area without
 * crossing each other. meet tests whether outline edges touch or cross; resolve does the
 * rebuilding. It groups outlines with overlapping boxes into clusters, and in each cluster welds
 * near points, cancels doubled edges, merges collinear ones, splits the rest where they meet, then
 * directs the pieces and walks them into loops. Later steps depend on the earlier ones: the walker
 * needs segments that meet at shared ends alone. A cluster that cannot be finished is reported by
 * outline index and adds no loops.
 */
#include "shapes/EvenOddOutlines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <functional>
#include <iterator>
#include <utility>

#include "shapes/BoxGrid.h"

namespace Quorvane {
namespace Core {
namespace EvenOddOutlines {

namespace {

using Wide = __int128;

// An edge without direction: a < b.
struct Segment {
    // Keeping the smaller point first makes an edge compare equal to its reverse, which
    // cancelPairs relies on. Build values through segment() to keep that order.
    GridPoint a, b;
    bool operator<(const Segment& o) const { return a < o.a || (a == o.a && b < o.b); }
    bool operator==(const Segment& o) const { return a == o.a && b == o.b; }
};

Segment segment(const GridPoint& p, const GridPoint& q) { return q < p ? Segment{q, p} : Segment{p, q}; }

// Twice the signed area of the triangle o, a, b: positive when b lies to the left of o to a with y
// up, zero when the three are in line. For (0, 0), (1, 0), (0, 1) it is 1. Factors are widened
// before multiplying so the product does not overflow 64 bits.
Wide cross(const GridPoint& o, const GridPoint& a, const GridPoint& b) {
    return Wide(a.x - o.x) * (b.y - o.y) - Wide(a.y - o.y) * (b.x - o.x);
}

// Compares signs instead of multiplying, since the product of two Wide values could overflow. Zero
// is opposite to nothing, so a mere touch does not count as a crossing.
bool opposite(Wide u, Wide v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

// The tolerance is a square, inclusive at its border, and equal points are close too.
bool close(const GridPoint& p, const GridPoint& q) {
    return std::llabs(p.x - q.x) <= kMeetingUnits && std::llabs(p.y - q.y) <= kMeetingUnits;
}

// p lies within kMeetingUnits of e, between its ends and not at one.
bool onInterior(const Segment& e, const GridPoint& p) {
    // Shared ends are the normal way for segments to join and must not cause a split.
    if (p == e.a || p == e.b) return false;
    const int64_t dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
    const Wide along = Wide(p.x - e.a.x) * dx + Wide(p.y - e.a.y) * dy;
    const Wide length2 = Wide(dx) * dx + Wide(dy) * dy;
    // along is the projection of p scaled by the segment's length, so 0 and length2 stand for the
    // two ends. A segment of zero length also leaves here.
    if (along <= 0 || along >= length2) return false;
    // cross is distance times length, so comparing squares avoids a root and a division. For (0,
    // 0) to (10, 0) and p = (4, 1), off is 10 and length2 is 100, which means a distance of 1. The
    // square may not fit 128 bits, hence long double.
    const long double off = static_cast<long double>(cross(e.a, e.b, p));
    return off * off <= static_cast<long double>(kMeetingUnits * kMeetingUnits) * static_cast<long double>(length2);
}

// e and f cross away from their ends; `at` is the crossing, rounded.
bool crossing(const Segment& e, const Segment& f, GridPoint& at) {
    const Wide d1 = cross(e.a, e.b, f.a), d2 = cross(e.a, e.b, f.b);
    const Wide d3 = cross(f.a, f.b, e.a), d4 = cross(f.a, f.b, e.b);
    // Each segment must have its ends strictly on both sides of the other. Ends touching a line
    // are left to onInterior.
    if (!opposite(d1, d2) || !opposite(d3, d4)) return false;
    // The share of the way along e; opposite signs keep the divisor from being zero. For (0, 0) to
    // (10, 0) and (5, -5) to (5, 5), d3 is 50 and d4 is -50, so t is 0.5 and the crossing (5, 0).
    // Rounding can move the result onto an end, which callers have to check.
    const long double t = static_cast<long double>(d3) / static_cast<long double>(d3 - d4);
    at.x = std::llround(static_cast<long double>(e.a.x) + t * static_cast<long double>(e.b.x - e.a.x));
    at.y = std::llround(static_cast<long double>(e.a.y) + t * static_cast<long double>(e.b.y - e.a.y));
    return true;
}

// Growing each box by the tolerance keeps pairs that are near without touching; the exact tests
// then decide.
BoxGrid::Box grownBox(const GridPoint& a, const GridPoint& b) {
    const double k = static_cast<double>(kMeetingUnits);
    return {static_cast<double>(std::min(a.x, b.x)) - k, static_cast<double>(std::min(a.y, b.y)) - k,
            static_cast<double>(std::max(a.x, b.x)) + k, static_cast<double>(std::max(a.y, b.y)) + k};
}

// Calls visit(i, j) for every two segments whose boxes, grown by
// kMeetingUnits, overlap, until it returns false.
template <typename Visit>
void forNearPairs(const std::vector<Segment>& segments, Visit visit) {
    std::vector<BoxGrid::Box> boxes;
    boxes.reserve(segments.size());
    for (const Segment& s : segments) boxes.push_back(grownBox(s.a, s.b));
    BoxGrid(std::move(boxes)).forEachOverlap(visit);
}

// Callers test this before any arithmetic, as the coordinate differences elsewhere are taken in
// plain integers before being widened.
bool withinRange(const std::vector<GridOutline>& outlines) {
    for (const GridOutline& outline : outlines)
        for (const GridPoint& p : outline)
            if (std::llabs(p.x) > kLargestUnits || std::llabs(p.y) > kLargestUnits) return false;
    return true;
}

// Points closer than kMeetingUnits, or joined by a chain of such points,
// become the first of them in x order.
class Welder {
public:
    explicit Welder(std::vector<GridPoint> points) : mPoints(std::move(points)) {
        // Sorting serves three purposes: duplicates become neighbours, the search for near points
        // can stop early, and operator() can find a point by binary search.
        std::sort(mPoints.begin(), mPoints.end());
        mPoints.erase(std::unique(mPoints.begin(), mPoints.end()), mPoints.end());
        std::vector<size_t> root(mPoints.size());
        std::iota(root.begin(), root.end(), size_t(0));
        // Finds the representative of a group and shortens the path on the way, so repeated
        // lookups stay cheap.
        const auto find = [&root](size_t i) {
            while (root[i] != i) i = root[i] = root[root[i]];
            return i;
        };
        // Looks back from each point until the gap in x exceeds the tolerance; points are sorted
        // by x, so earlier ones are further away still.
        for (size_t i = 1; i < mPoints.size(); ++i)
            for (size_t j = i; j-- > 0 && mPoints[i].x - mPoints[j].x <= kMeetingUnits;)
                if (close(mPoints[i], mPoints[j])) {
                    const size_t a = find(i), b = find(j);
                    // The smaller index becomes the root, which makes the first point in sorted
                    // order the representative. Three points in a row, each kMeetingUnits from the
                    // next, all become the first, even though the last is twice that far from it.
                    root[std::max(a, b)] = std::min(a, b);
                }
        mWelded.resize(mPoints.size());
        for (size_t i = 0; i < mPoints.size(); ++i) mWelded[i] = mPoints[find(i)];
    }
    // p must be one of the points given to the constructor: the search takes the first entry not
    // less than p without checking that it is equal.
    GridPoint operator()(const GridPoint& p) const {
        return mWelded[static_cast<size_t>(std::lower_bound(mPoints.begin(), mPoints.end(), p) - mPoints.begin())];
    }

private:
    std::vector<GridPoint> mPoints;
    // Runs parallel to mPoints: entry i is what point i turns into.
    std::vector<GridPoint> mWelded;
};

// Welds the segments' ends; a segment whose ends become one is dropped.
void weldEnds(std::vector<Segment>& segments) {
    std::vector<GridPoint> ends;
    ends.reserve(2 * segments.size());
    for (const Segment& s : segments) {
        ends.push_back(s.a);
        ends.push_back(s.b);
    }
    const Welder weld(std::move(ends));
    size_t kept = 0;
    for (const Segment& s : segments) {
        const GridPoint a = weld(s.a), b = weld(s.b);
        // Welding can change which end is smaller, so the segment is put in order again. Writing
        // in place is possible because kept does not get ahead of the segment being read, whose
        // ends were already copied.
        if (a != b) segments[kept++] = segment(a, b);
    }
    segments.resize(kept);
}

// Keeps one of every segment held an odd number of times.
void cancelPairs(std::vector<Segment>& segments) {
    std::sort(segments.begin(), segments.end());
    size_t kept = 0;
    for (size_t i = 0; i < segments.size();) {
        size_t j = i;
        while (j < segments.size() && segments[j] == segments[i]) ++j;
        if ((j - i) % 2) segments[kept++] = segments[i];
        i = j;
    }
    segments.resize(kept);
}

// Segments on one line become the stretches covered an odd number of times.
void mergeAlongLines(std::vector<Segment>& segments) {
    // Two segments lie on one line exactly when step and offset agree. (2, 1) to (6, 3) has the
    // difference (4, 2), step (2, 1) and offset 1 * 2 - 2 * 1 = 0, the same as (0, 0) to (2, 1).
    struct OnLine {
        int64_t ux, uy;  // the line's smallest step, ux > 0 or ux == 0 < uy
        Wide offset;
        size_t index;
    };
    std::vector<OnLine> lines;
    lines.reserve(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const int64_t dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        // The ends of a segment must differ, or g would be 0 and the divisions below fail;
        // resolveCluster drops such edges beforehand. dx is not negative because a comes first in
        // x order.
        int64_t g = std::gcd(dx, std::llabs(dy));
        const int64_t ux = dx / g, uy = dy / g;
        lines.push_back({ux, uy, Wide(uy) * s.a.x - Wide(ux) * s.a.y, i});
    }
    std::sort(lines.begin(), lines.end(), [](const OnLine& p, const OnLine& q) {
        if (p.ux != q.ux) return p.ux < q.ux;
        if (p.uy != q.uy) return p.uy < q.uy;
        return p.offset < q.offset;
    });
    std::vector<Segment> merged;
    std::vector<std::pair<Wide, GridPoint>> ends;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j < lines.size() && lines[j].ux == lines[i].ux && lines[j].uy == lines[i].uy &&
               lines[j].offset == lines[i].offset)
            ++j;
        // A segment alone on its line passes through unchanged.
        if (j - i == 1) {
            merged.push_back(segments[lines[i].index]);
            i = j;
            continue;
        }
        // Along the line, coverage flips at every end.
        ends.clear();
        // Projecting on the line's step gives a sortable position; on one line, equal positions
        // mean the same point.
        for (size_t k = i; k < j; ++k) {
            const Segment& s = segments[lines[k].index];
            for (const GridPoint& p : {s.a, s.b}) ends.emplace_back(Wide(lines[i].ux) * p.x + Wide(lines[i].uy) * p.y, p);
        }
        std::sort(ends.begin(), ends.end(),
                  [](const std::pair<Wide, GridPoint>& p, const std::pair<Wide, GridPoint>& q) { return p.first < q.first; });
        bool covered = false;
        GridPoint from;
        for (size_t k = 0; k < ends.size();) {
            size_t l = k;
            bool flip = false;
            // Ends at one position are counted together, and an even number cancels out. So 0 to 5
            // and 5 to 10 join into 0 to 10, while 0 to 10 and 4 to 6 leave 0 to 4 and 6 to 10.
            while (l < ends.size() && ends[l].first == ends[k].first) {
                flip = !flip;
                ++l;
            }
            // Every segment adds two ends, so the number of flips is even and covered is false
            // again after the last one.
            if (flip) {
                if (covered) merged.push_back(segment(from, ends[k].second));
                from = ends[k].second;
                covered = !covered;
            }
            k = l;
        }
        i = j;
    }
    segments.swap(merged);
}

// Splits segments where another crosses them or has an end on them; false
// when none does.
bool splitWhereTheyMeet(std::vector<Segment>& segments) {
    // Cuts are gathered first and applied afterwards, so the indices passed to the visitor stay
    // valid during the search.
    std::vector<std::vector<GridPoint>> cuts(segments.size());
    forNearPairs(segments, [&](size_t i, size_t j) {
        const Segment& e = segments[i];
        const Segment& f = segments[j];
        bool touched = false;
        for (const GridPoint& p : {f.a, f.b})
            if (onInterior(e, p)) {
                // The cut uses the other segment's end itself, not its foot on this line, so that
                // the pieces share that exact point. A piece may bend by up to the tolerance for
                // it.
                cuts[i].push_back(p);
                touched = true;
            }
        for (const GridPoint& p : {e.a, e.b})
            if (onInterior(f, p)) {
                cuts[j].push_back(p);
                touched = true;
            }
        GridPoint at;
        // Once an end lies on the other segment, that cut already joins the two; a computed
        // crossing close by would add a tiny extra piece.
        if (!touched && crossing(e, f, at)) {
            // A crossing rounded onto an end would cut off nothing on this segment, though the
            // other one may still need the cut.
            if (at != e.a && at != e.b) cuts[i].push_back(at);
            if (at != f.a && at != f.b) cuts[j].push_back(at);
        }
        return true;
    });
    bool split = false;
    std::vector<Segment> pieces;
    pieces.reserve(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment s = segments[i];
        std::vector<GridPoint>& at = cuts[i];
        if (at.empty()) {
            pieces.push_back(s);
            continue;
        }
        split = true;
        const int64_t dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        const auto along = [&](const GridPoint& p) { return Wide(p.x - s.a.x) * dx + Wide(p.y - s.a.y) * dy; };
        // Cuts arrive in the order pairs were found and must be put in order from a to b before
        // pieces are formed.
        std::sort(at.begin(), at.end(), [&](const GridPoint& p, const GridPoint& q) { return along(p) < along(q); });
        GridPoint from = s.a;
        // Appended after the sort, so that the last piece finishes at the segment's own far end.
        at.push_back(s.b);
        for (const GridPoint& p : at)
            if (p != from) {
                // Equal cuts, as when two segments cross this one at the same point, are skipped
                // by the test above and make no empty piece.
                pieces.push_back(segment(from, p));
                from = p;
            }
    }
    segments.swap(pieces);
    return split;
}

// Two segments meet other than at a shared end: they cross, one has an end
// on the other, or their ends are near without being one.
bool meetApart(const Segment& e, const Segment& f) {
    GridPoint at;
    // Ends that are the same point are allowed; distinct ends within the tolerance are not, as the
    // walker would treat them as unconnected.
    for (const GridPoint& p : {e.a, e.b})
        for (const GridPoint& q : {f.a, f.b})
            if (p != q && close(p, q)) return true;
    return onInterior(e, f.a) || onInterior(e, f.b) || onInterior(f, e.a) || onInterior(f, e.b) ||
           crossing(e, f, at);
}

// Splits, welds and cancels until no two pieces meet apart (pieces that
// overlap along a line are split at each other's ends and cancel); false
// when some still do.
bool untangle(std::vector<Segment>& segments, int rounds) {
    // Rounding a crossing or welding an end shifts pieces slightly, which can create new contacts,
    // so the steps repeat until a pass splits nothing. The limit on rounds guarantees an end.
    for (int round = 0; round < rounds; ++round) {
        if (!splitWhereTheyMeet(segments)) return true;
        weldEnds(segments);
        cancelPairs(segments);
    }
    // The last round changed the segments after its own search, so they are tested once more. The
    // search stops at the first bad pair.
    bool apart = false;
    forNearPairs(segments, [&](size_t i, size_t j) {
        apart = meetApart(segments[i], segments[j]);
        return !apart;
    });
    return !apart;
}

// Even-odd parity, at a point, of what lies outside the segments being walked.
using OutsideParity = std::function<bool(long double x, long double y)>;

// Ray from (x, y) to +x: crosses the edge from a to b an odd number of times.
bool crossesRay(const GridPoint& a, const GridPoint& b, long double x, long double y) {
    // Half-open rule: an end exactly at height y counts as below. A ray through the joint of edges
    // spanning 0 to 5 and 5 to 9 at y = 5 crosses just the second, and a flat edge is not crossed,
    // which also keeps the division below from dividing by zero.
    if ((a.y > y) == (b.y > y)) return false;
    const long double at = a.x + (y - a.y) * static_cast<long double>(b.x - a.x) / static_cast<long double>(b.y - a.y);
    return at > x;
}

// Half of the turn (0 from +x inclusive counter-clockwise to -x exclusive)
// holding the direction.
int half(int64_t dx, int64_t dy) { return dy < 0 || (dy == 0 && dx < 0) ? 1 : 0; }

// The segments, each a boundary between shown and hidden area, directed and
// walked into loops; false when they cannot be.
class LoopWalker {
public:
    // Both arguments are kept by reference and must outlive the walker. Indexes the distinct end
    // points and lists the segments touching each one; lookups by vertex() depend on that list
    // staying sorted.
    LoopWalker(const std::vector<Segment>& segments, const OutsideParity& outside)
        : mSegments(segments), mOutside(outside) {
        for (const Segment& s : segments) {
            mVertices.push_back(s.a);
            mVertices.push_back(s.b);
        }
        std::sort(mVertices.begin(), mVertices.end());
        mVertices.erase(std::unique(mVertices.begin(), mVertices.end()), mVertices.end());
        mAround.resize(mVertices.size());
        mEnds.resize(segments.size());
        for (size_t s = 0; s < segments.size(); ++s) {
            mEnds[s] = {vertex(segments[s].a), vertex(segments[s].b)};
            mAround[mEnds[s].first].push_back(static_cast<int>(s));
            mAround[mEnds[s].second].push_back(static_cast<int>(s));
        }
        // Counter-clockwise (x right, y up) by the direction leaving the vertex.
        for (size_t v = 0; v < mAround.size(); ++v) {
            const GridPoint& o = mVertices[v];
            std::sort(mAround[v].begin(), mAround[v].end(), [&](int p, int q) {
                const GridPoint& a = other(p, v);
                const GridPoint& b = other(q, v);
                const int ha = half(a.x - o.x, a.y - o.y), hb = half(b.x - o.x, b.y - o.y);
                // Within one half, a positive cross puts a before b. Two segments leaving in the
                // same direction would tie, which is why overlaps must be gone by now.
                return ha != hb ? ha < hb : cross(o, a, b) > 0;
            });
        }
        mDirection.assign(segments.size(), 0);
        mSeen.assign(segments.size(), false);
    }

    bool walk(std::vector<GridOutline>& loops) {
        // Going once round a vertex must return to the starting parity, so an odd number of
        // boundary segments cannot bound an area.
        for (const std::vector<int>& around : mAround)
            if (around.size() % 2) return false;
        for (size_t s = 0; s < mSegments.size(); ++s)
            if (!mSeen[s] && !directGroup(static_cast<int>(s))) return false;
        std::vector<bool> used(mSegments.size(), false);
        for (size_t s = 0; s < mSegments.size(); ++s) {
            // Direction 0 marks groups made of flat lines, which produce no loop.
            if (used[s] || mDirection[s] == 0) continue;
            GridOutline loop;
            int current = static_cast<int>(s);
            bool closed = false;
            while (!used[static_cast<size_t>(current)]) {
                used[static_cast<size_t>(current)] = true;
                loop.push_back(mVertices[tail(current)]);
                const size_t v = head(current);
                const std::vector<int>& around = mAround[v];
                // Shown area lies left of travel, so seen from the vertex it is the sector
                // clockwise of the arriving segment. Taking the clockwise neighbour keeps to the
                // same piece of area: two squares touching at a corner come out as two loops
                // rather than one that passes through itself.
                const size_t k = position(current, v);
                // The shown sector before the arriving segment (clockwise) is
                // bounded by the one leaving next.
                const int next = around[(k + around.size() - 1) % around.size()];
                // The loop is complete when its first segment comes up again. Meeting another used
                // segment ends the walk unclosed, and the whole call fails.
                if (next == static_cast<int>(s)) {
                    closed = true;
                    break;
                }
                // A neighbour without direction, or one that also arrives here, cannot continue
                // the loop.
                if (mDirection[static_cast<size_t>(next)] == 0 || tail(next) != v) break;
                current = next;
            }
            if (!closed) return false;
            addLoop(loop, loops);
        }
        return true;
    }

private:
    size_t vertex(const GridPoint& p) const {
        return static_cast<size_t>(std::lower_bound(mVertices.begin(), mVertices.end(), p) - mVertices.begin());
    }
    const GridPoint& other(int s, size_t v) const {
        const auto& ends = mEnds[static_cast<size_t>(s)];
        return mVertices[ends.first == v ? ends.second : ends.first];
    }
    // Tail and head mean something only after the segment has a direction; an undirected one would
    // be read as b to a.
    size_t tail(int s) const {
        const auto& ends = mEnds[static_cast<size_t>(s)];
        return mDirection[static_cast<size_t>(s)] > 0 ? ends.first : ends.second;
    }
    size_t head(int s) const {
        const auto& ends = mEnds[static_cast<size_t>(s)];
        return mDirection[static_cast<size_t>(s)] > 0 ? ends.second : ends.first;
    }
    size_t position(int s, size_t v) const {
        const std::vector<int>& around = mAround[v];
        return static_cast<size_t>(std::find(around.begin(), around.end(), s) - around.begin());
    }

    // Directs the connected group of `seed`: one count of crossings tells
    // which side of a sloped segment is shown; around every vertex leaving
    // and arriving segments then alternate. False when they cannot.
    bool directGroup(int seed) {
        // Collects every segment reachable through shared vertices; the list grows while it is
        // being scanned.
        std::vector<int> group{seed};
        mSeen[static_cast<size_t>(seed)] = true;
        for (size_t g = 0; g < group.size(); ++g)
            for (size_t v : {mEnds[static_cast<size_t>(group[g])].first, mEnds[static_cast<size_t>(group[g])].second})
                for (int s : mAround[v])
                    if (!mSeen[static_cast<size_t>(s)]) {
                        mSeen[static_cast<size_t>(s)] = true;
                        group.push_back(s);
                    }
        // The parity test casts a ray along x, so it cannot tell the two sides of a flat segment
        // apart. One sloped segment is enough, since the others follow from it.
        int sloped = -1;
        for (int s : group)
            if (mSegments[static_cast<size_t>(s)].a.y != mSegments[static_cast<size_t>(s)].b.y) {
                sloped = s;
                break;
            }
        // Flat lines only: they bound nothing.
        if (sloped < 0) return true;
        const Segment& e = mSegments[static_cast<size_t>(sloped)];
        const bool shownRight = shownRightOfMiddle(sloped);
        // Right of a segment running down (y falling) is its left.
        mDirection[static_cast<size_t>(sloped)] = shownRight == (e.b.y < e.a.y) ? 1 : -1;
        // Spreads directions outward from the sloped segment, one vertex at a time.
        std::vector<int> queue{sloped};
        for (size_t q = 0; q < queue.size(); ++q) {
            const int s = queue[q];
            for (size_t v : {mEnds[static_cast<size_t>(s)].first, mEnds[static_cast<size_t>(s)].second}) {
                const std::vector<int>& around = mAround[v];
                const size_t k = position(s, v);
                const bool leaves = tail(s) == v;
                for (size_t m = 0; m < around.size(); ++m) {
                    const int t = around[m];
                    // Counter-clockwise steps from s to t. An even count means t leaves or arrives
                    // as s does, an odd one the opposite: with four segments, s at 3 and t at 0
                    // are one step apart and must differ.
                    const size_t apart = (m + around.size() - k) % around.size();
                    const bool tLeaves = (apart % 2 == 0) == leaves;
                    // Leaving the vertex means a to b when the vertex is the segment's first end,
                    // otherwise b to a.
                    const int direction = (mEnds[static_cast<size_t>(t)].first == v) == tLeaves ? 1 : -1;
                    if (mDirection[static_cast<size_t>(t)] == 0) {
                        mDirection[static_cast<size_t>(t)] = direction;
                        queue.push_back(t);
                    } else if (mDirection[static_cast<size_t>(t)] != direction) {
                        // Reached from two sides with contradicting directions, so the segments do
                        // not separate shown from hidden area consistently.
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Even-odd: segments crossed by the ray from the middle of `s` to +x.
    bool shownRightOfMiddle(int s) const {
        const Segment& e = mSegments[static_cast<size_t>(s)];
        const long double mx = (static_cast<long double>(e.a.x) + e.b.x) / 2;
        const long double my = (static_cast<long double>(e.a.y) + e.b.y) / 2;
        // Starts from the parity contributed by other clusters, then flips for each crossed
        // segment of this one. Leaving out s itself gives the parity just right of it.
        bool shown = mOutside(mx, my);
        for (size_t i = 0; i < mSegments.size(); ++i)
            if (static_cast<int>(i) != s && crossesRay(mSegments[i].a, mSegments[i].b, mx, my)) shown = !shown;
        return shown;
    }

    // Drops points where the loop runs straight on.
    static void addLoop(const GridOutline& loop, std::vector<GridOutline>& loops) {
        GridOutline kept;
        const size_t n = loop.size();
        for (size_t i = 0; i < n; ++i) {
            const GridPoint& before = loop[(i + n - 1) % n];
            const GridPoint& here = loop[i];
            const GridPoint& after = loop[(i + 1) % n];
            // In line and still going forward: (0, 0), (5, 0), (10, 0) has cross 0 and a positive
            // dot product of 25, so the middle point goes. A point where the loop turns back has a
            // negative one and stays.
            const bool straight = cross(before, here, after) == 0 &&
                                  Wide(here.x - before.x) * (after.x - here.x) + Wide(here.y - before.y) * (after.y - here.y) > 0;
            if (!straight) kept.push_back(here);
        }
        // Fewer than three points enclose no area.
        if (kept.size() >= 3) loops.push_back(std::move(kept));
    }

    const std::vector<Segment>& mSegments;
    const OutsideParity& mOutside;
    std::vector<GridPoint> mVertices;
    std::vector<std::vector<int>> mAround;
    std::vector<std::pair<size_t, size_t>> mEnds;
    std::vector<int> mDirection;  // 1: a to b, -1: b to a, 0: bounds nothing
    std::vector<bool> mSeen;
};

// The loops of the outlines of one cluster; false when they cannot be walked.
bool resolveCluster(const std::vector<GridOutline>& outlines, const std::vector<size_t>& members,
                    const OutsideParity& outside, int rounds, std::vector<GridOutline>& loops) {
    std::vector<GridPoint> points;
    for (size_t o : members) points.insert(points.end(), outlines[o].begin(), outlines[o].end());
    // One welder serves all outlines of the cluster, so near points of different outlines become
    // the same point too.
    const Welder weld(std::move(points));
    std::vector<Segment> segments;
    for (size_t o : members) {
        const GridOutline& outline = outlines[o];
        for (size_t i = 0; i < outline.size(); ++i) {
            const GridPoint a = weld(outline[i]);
            const GridPoint b = weld(outline[(i + 1) % outline.size()]);
            if (a != b) segments.push_back(segment(a, b));
        }
    }
    // Cancelling and merging come first because exact overlaps are removed here without rounding,
    // leaving fewer pairs to split.
    cancelPairs(segments);
    mergeAlongLines(segments);
    if (!untangle(segments, rounds)) return false;
    cancelPairs(segments);
    // Loops go to a local list first, so a failed walk leaves the caller's list untouched.
    std::vector<GridOutline> walked;
    if (!LoopWalker(segments, outside).walk(walked)) return false;
    loops.insert(loops.end(), std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()));
    return true;
}

// The outline must hold at least one point, as the first one seeds the box.
BoxGrid::Box outlineBox(const GridOutline& outline, int64_t grow) {
    int64_t x0 = outline[0].x, y0 = outline[0].y, x1 = x0, y1 = y0;
    for (const GridPoint& p : outline) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {static_cast<double>(x0 - grow), static_cast<double>(y0 - grow), static_cast<double>(x1 + grow),
            static_cast<double>(y1 + grow)};
}

}  // namespace

// Stricter than meetApart: different outlines that merely share a corner already meet. Outlines
// beyond the allowed range answer false without being tested.
bool meet(const std::vector<GridOutline>& outlines) {
    if (!withinRange(outlines)) return false;
    std::vector<Segment> segments;
    std::vector<std::pair<size_t, size_t>> owner;  // outline, edge
    for (size_t o = 0; o < outlines.size(); ++o) {
        const GridOutline& outline = outlines[o];
        for (size_t i = 0; i < outline.size(); ++i) {
            segments.push_back(segment(outline[i], outline[(i + 1) % outline.size()]));
            owner.emplace_back(o, i);
        }
    }
    bool met = false;
    forNearPairs(segments, [&](size_t i, size_t j) {
        if (owner[i].first == owner[j].first) {
            // A corner's two edges share its point.
            const size_t count = outlines[owner[i].first].size();
            // Such pairs are passed over and the search goes on, as their common corner would
            // otherwise count as a meeting.
            if ((owner[i].second + 1) % count == owner[j].second || (owner[j].second + 1) % count == owner[i].second)
                return true;
        }
        const Segment& e = segments[i];
        const Segment& f = segments[j];
        GridPoint at;
        met = close(e.a, f.a) || close(e.a, f.b) || close(e.b, f.a) || close(e.b, f.b) || onInterior(e, f.a) ||
              onInterior(e, f.b) || onInterior(f, e.a) || onInterior(f, e.b) || crossing(e, f, at);
        // Returning false ends the search at the first meeting.
        return !met;
    });
    return met;
}

// False means a coordinate was out of range, with both results empty. True does not mean full
// success: unresolved then lists the outlines whose clusters failed, and loops holds the result of
// the others.
bool resolve(const std::vector<GridOutline>& outlines, std::vector<GridOutline>& loops,
             std::vector<size_t>& unresolved, int splitRounds) {
    loops.clear();
    unresolved.clear();
    if (!withinRange(outlines)) return false;
    std::vector<size_t> given;  // outlines with points
    for (size_t o = 0; o < outlines.size(); ++o)
        if (!outlines[o].empty()) given.push_back(o);
    // Clusters: outlines whose grown boxes overlap, joined.
    std::vector<BoxGrid::Box> boxes;
    for (size_t o : given) boxes.push_back(outlineBox(outlines[o], kMeetingUnits));
    std::vector<size_t> root(given.size());
    std::iota(root.begin(), root.end(), size_t(0));
    const auto find = [&root](size_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    BoxGrid(std::move(boxes)).forEachOverlap([&](size_t i, size_t j) {
        const size_t a = find(i), b = find(j);
        // As in Welder, the smallest index is the root. The loop below relies on it: a root is
        // visited before its members, so clusterOf[r] is already set when they ask for it.
        root[std::max(a, b)] = std::min(a, b);
        return true;
    });
    std::vector<std::vector<size_t>> clusters;
    std::vector<size_t> clusterOf(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        const size_t r = find(i);
        if (r == i) {
            clusterOf[i] = clusters.size();
            clusters.emplace_back();
        } else {
            clusterOf[i] = clusterOf[r];
        }
        // Stores the index into outlines, not into given, so that unresolved makes sense to the
        // caller.
        clusters[clusterOf[i]].push_back(given[i]);
    }
    // A point of one cluster is shown by another when it lies in that one's
    // box and inside an odd number of its outlines' edges.
    std::vector<BoxGrid::Box> clusterBoxes;
    for (const std::vector<size_t>& members : clusters) {
        BoxGrid::Box box = outlineBox(outlines[members[0]], 0);
        for (size_t o : members) {
            const BoxGrid::Box b = outlineBox(outlines[o], 0);
            box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
        }
        clusterBoxes.push_back(box);
    }
    // Limits the parity test to clusters whose box holds the point; for a point outside the box
    // the edges cancel out anyway.
    const BoxGrid holding(std::move(clusterBoxes));
    for (size_t c = 0; c < clusters.size(); ++c) {
        const OutsideParity outside = [&](long double x, long double y) {
            bool shown = false;
            holding.forEachHolding(static_cast<double>(x), static_cast<double>(y), [&](size_t other) {
                if (other == c) return;
                for (size_t o : clusters[other]) {
                    const GridOutline& outline = outlines[o];
                    for (size_t i = 0; i < outline.size(); ++i)
                        if (crossesRay(outline[i], outline[(i + 1) % outline.size()], x, y)) shown = !shown;
                }
            });
            return shown;
        };
        if (!resolveCluster(outlines, clusters[c], outside, splitRounds, loops))
            unresolved.insert(unresolved.end(), clusters[c].begin(), clusters[c].end());
    }
    // Indices were added cluster by cluster, so they need sorting to come out in the order of the
    // outlines.
    std::sort(unresolved.begin(), unresolved.end());
    return true;
}

}  // namespace EvenOddOutlines
}  // namespace Core
}  // namespace Quorvane
