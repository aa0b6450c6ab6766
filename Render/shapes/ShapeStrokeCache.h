// Stroke tessellator: one triangle strip per path, the band of the stroke
// with its joins and, on open paths, its caps. Both sides carry u = 0 and
// u = 1 so that the brush shader can fade the edges.
#pragma once

#include "shapes/ShapeCache.h"

namespace Quorvane {
namespace Core {

class ShapeStrokeCache : public ShapeCache {
public:
    explicit ShapeStrokeCache(DrawableShape* owner);
    ~ShapeStrokeCache() override;

    bool cacheShape(bool force) override;

    int roundJoinS(int dst, PathFlattenPoint* p0, PathFlattenPoint* p1, float lw, float rw,
                   float lu, float ru, int ncap, float fringe);
    int buttCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w, float dOff,
                      float aa);
    int buttCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w, float dOff, float aa);
    int squareCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w, float dOff,
                        float aa);
    int squareCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w, float dOff,
                      float aa);
    int roundCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap,
                       float aa);
    int roundCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap, float aa);
    // Segments of an arc of radius r and angle arc within tol; 2 to kMaxCurveDivs.
    static int hvCurveDivsS(float r, float arc, float tol);

    static const float kMaxStrokeWidth;
    static const int kMaxCurveDivs;

private:
    void effectiveWidth();
    int capStart(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap, float fringe);
    int capEnd(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap, float fringe);
};

}  // namespace Core
}  // namespace Quorvane
