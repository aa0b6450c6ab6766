// One sub-path of the curve model: an owned chain of straight and cubic
// segments with a closed flag, a winding direction and cached per-segment
// lengths, length fractions, total length and bounding box. Angles in degrees.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/Affine.h"
#include "foundation/CacheableObject.h"
#include "foundation/Line.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

enum Path2Direction : int {
    kPathDirectionSolid = 1,
    kPathDirectionHole = 2,
};

class Path : public CacheableObject {
public:
    // Empty, open, solid and clean.
    Path();
    ~Path() override;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // Accepted only as the first command of a clean path.
    void moveTo(Vec2 p);
    void lineTo(Vec2 p);
    void bezierTo(Vec2 c1, Vec2 c2, Vec2 end);
    // Stored as the equivalent cubic.
    void quadTo(Vec2 c, Vec2 end);
    // The closing edge is implied; no segment is added.
    void closePath();

    Vec2 getFirstPoint() const;
    Vec2 getLastPoint() const;
    bool isClosed() const;
    Path2Direction getDirection() const;
    void setDirection(Path2Direction direction);
    // From the outline: 1 when the shoelace sum over the end points is positive, else 2.
    void setDirection();
    // The owned segments, in order.
    const std::vector<Line*>& getSegments() const;

    void transform(const Affine& affine);
    void offset(Vec2 v);
    void rotate(Vec2 center, float degrees);
    // About the origin.
    void scale(float s);

    float getLength();
    Rect getBbox();
    // Point at length fraction t, clamped to [0, 1].
    Vec2 getPointAt(float t);
    bool getYForX(float x, float* y);
    void intersects(Path* other, std::vector<Vec2>* out);

    void markPathDirty();
    void markPathSegmentDirty(size_t i);
    void cache() override;

    // Deep copy owned by the caller.
    Path* duplicate() const;
    // Two new open paths split at length fraction t.
    std::pair<Path*, Path*> split(float t);
    // The part between two length fractions.
    Path* split(float t1, float t2);
    // Reverses the order of the segment list only.
    void reversePath();

    static Path* line(Vec2 a, Vec2 b);
    static Path* bezier(Vec2 a, Vec2 c1, Vec2 c2, Vec2 b);
    static Path* rect(Rect r);
    // Regular polygon of 3 to 100 vertices, the first straight above the centre.
    static Path* segmentCircle(Vec2 center, float radius, int count);
    // Needs at least one point (null otherwise).
    static Path* lineStrip(const std::vector<Vec2>& points);
    // Cubic curves fitted through the points; null for an empty list.
    static Path* smoothLineStrip(const std::vector<Vec2>& points, bool closed, float error);

    void fitCubic(std::vector<Vec2>& points, std::vector<Vec2>& list, float error, int first,
                  int last, Vec2 tan1, Vec2 tan2);
    void generateBezier(std::vector<Vec2>& points, std::vector<Vec2>& curve, int first, int last,
                        const std::vector<float>& u, Vec2 tan1, Vec2 tan2);
    Vec2 findMaxError(std::vector<Vec2>& points, int first, int last,
                      const std::vector<Vec2>& curve, const std::vector<float>& u);
    bool reparameterize(std::vector<Vec2>& points, int first, int last,
                        const std::vector<Vec2>& curve, std::vector<float>& u);
    float findRoot(const std::vector<Vec2>& curve, Vec2 p, float u);
    void chordLengthParameterize(std::vector<Vec2>& points, std::vector<float>& u, int first,
                                 int last);
    Vec2 evaluate(int degree, const std::vector<Vec2>& points, float t);
    void addCurve(std::vector<Vec2>& list, Vec2 p0, Vec2 c1, Vec2 c2, Vec2 end);

private:
    void appendSegment(Line* segment);

    std::vector<float> mFractions;
    bool mClosed;
    std::vector<Line*> mSegments;
    Vec2 mCurrentPoint;
    Path2Direction mDirection;
    Vec2 mFirstPoint;
    std::vector<float> mLengths;
    float mTotalLength;
    Rect mBbox;
};

}  // namespace Core
}  // namespace Quorvane
