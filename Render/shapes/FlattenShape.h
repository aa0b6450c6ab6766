// Turns the outlines of a Shape into polylines: one record per path with
// segments and one point list shared by all paths. Curves are halved until
// flat within a tolerance that follows the drawing scale, coincident points
// merge, closing points become a closed flag, and closed outlines get the
// winding of what they bound, filled even-odd (solid area >= 0, hole area
// <= 0): an outline inside an odd number of the others bounds a hole. For a
// fill, outlines that cross or touch are first resolved into ones that do not.
#pragma once

#include <vector>

#include "foundation/Vec2.h"
#include "shapes/EvenOddOutlines.h"

namespace Quorvane {
namespace Core {

class Shape;

enum PathFlattenPointFlags : int {
    kPointCorner = 1,       // an end point of a source segment
    kPointLeft = 2,         // the outline turns left here
    kPointBevel = 4,        // the corner is drawn beveled
    kPointInnerBevel = 8,   // the inner side is too short for the extrusion
};

struct PathFlattenPoint {
    float x = 0.0f;
    float y = 0.0f;
    // Unit direction and distance to the next point of the same path.
    float dx = 0.0f;
    float dy = 0.0f;
    float len = 0.0f;
    // Extrusion vector of the corner.
    float dmx = 0.0f;
    float dmy = 0.0f;
    int flags = 0;
};

struct PathCache {
    int first = 0;
    int count = 0;
    bool closed = false;
    int bevelCount = 0;
    int fillOffset = 0;
    int fillCount = 0;
    int strokeOffset = 0;
    int strokeCount = 0;
    int winding = 1;
    bool convex = false;
    int reserved = 0;
};

class FlattenShape {
public:
    FlattenShape();
    virtual ~FlattenShape();

    void setFlattenPercision(float precision);
    std::vector<PathFlattenPoint>* getPoints();
    std::vector<PathCache>* getPaths();
    // Empties both lists; callers clear before every flatten.
    void clear();
    // Appends the flattened paths of the shape; scale enters the flatness tolerance.
    void flatten(Shape* shape, float scale);
    // As flatten, for an even-odd fill: where outlines cross or touch (each
    // other or themselves), they are replaced by outlines that do not and
    // bound the same area, so that every edge has the winding of its side.
    void flattenFill(Shape* shape, float scale);
    void flattenPath(Shape* shape, float scale);

    void addPath();
    // Merges into the last point of the whole list when closer than 1e-6 (flags OR-ed).
    void addPoint(Vec2 p, int flags);
    void closePath();
    void pathWinding(int winding);
    void tesselateBezierS(Vec2 p1, Vec2 p2, Vec2 p3, Vec2 p4, int level, int type, float scale);
    void tesselateBezierS(Vec2 p1, Vec2 p2, Vec2 p3, int level, int type, float scale);
    // Positive for outlines running counter-clockwise on screen (y down).
    float polyAreaS(int first, int count);
    void polyReverseS(int first, int count);

    // Outlines of fills since the last clear() left as given because the
    // outlines they cross could not be resolved (their fringe may fall inside).
    size_t unresolvedOutlines() const { return mUnresolvedOutlines; }
    // Rounds of splitting crossings the resolver may take (the tests' way to
    // see outlines it gives up on).
    void setSplitRounds(int rounds) { mSplitRounds = rounds; }

    // Even-odd test of a point against a path's polygon.
    bool containsPoint(const PathCache& path, const PathFlattenPoint& p) const;

    // Halvings after which a curve piece is dropped.
    static const int kMaxTessellationLevel = 10;

private:
    // Winds the closed outlines from record `firstWound` on by their nesting
    // among those from record `firstRecord` on.
    void windByNesting(size_t firstRecord, size_t firstWound);
    // Gives the outline the winding and the direction of its area's sign.
    void wind(PathCache& rec, int winding);
    // The outlines of more than two points from record `firstRecord` on,
    // on the grid of `units` per unit; fits is false, and none are given,
    // when a point lies beyond the grid.
    // `records` gets the record of each outline.
    std::vector<GridOutline> gridOutlines(size_t firstRecord, double units, bool& fits,
                                          std::vector<size_t>& records) const;
    // Where some two edges of the outlines from record `firstRecord` on meet
    // (other than a corner's two edges), replaces those outlines by wound
    // ones of the same even-odd area that neither cross nor share an edge
    // (a cluster of them that cannot be resolved stays as given, wound by
    // nesting); false, leaving them, elsewhere.
    bool resolveOutlines(size_t firstRecord, float scale);

    float mPrecision;
    size_t mUnresolvedOutlines = 0;
    int mSplitRounds = EvenOddOutlines::kSplitRounds;
    std::vector<PathFlattenPoint> mPoints;
    std::vector<PathCache> mPaths;
};

}  // namespace Core
}  // namespace Quorvane
