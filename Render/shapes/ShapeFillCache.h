// Fill tessellator: per path a triangle fan (stencilled even-odd by the
// painter), with anti-aliasing a fringe strip around it, after all paths one
// cover quad around the bounds of everything written, and with anti-aliasing
// the pixels where the fringe cannot give the coverage (FringeCoverage) as
// quads that carry their exact coverage, once as it is and once inverted.
#pragma once

#include "shapes/FringeCoverage.h"
#include "shapes/ShapeCache.h"

namespace Quorvane {
namespace Core {

class ShapeFillCache : public ShapeCache {
public:
    explicit ShapeFillCache(DrawableShape* owner);
    ~ShapeFillCache() override;

    bool cacheShape(bool force) override;

    // Outlines left as given by the fills made since the last call, because
    // the outlines they cross could not be resolved (FlattenShape).
    size_t takeUnresolvedOutlines();

    // The quads of the pixels given their exact coverage: `count` vertices
    // from `offset` in the slice, then as many with the coverage inverted.
    int coverageOffset() const { return mCoverageOffset; }
    int coverageCount() const { return mCoverageCount; }

    // Miter limit of the fill joins (the owner's limit is for strokes).
    static const float kFillMiterLimit;
    // Longest extrusion of a sharp corner (FringeCoverage::sharpCorner) with
    // anti-aliasing.
    static const float kSharpExtrusion;

private:
    // Flattens the content shape for an even-odd fill, gives up the old
    // slice of the vertex buffer and works out the joins.
    void flattenWithJoins(float inverseScale, bool antiAlias);
    // A new slice of exactly the vertices the paths and the cover quad take.
    void allocateVertices(bool antiAlias);
    // The path's fan (pushed out by half the fringe with anti-aliasing);
    // each returns the next free vertex.
    int writeFill(const PathCache& path, PathFlattenPoint* pts, int cursor, bool antiAlias, float woff);
    // The anti-aliasing strip around the path.
    int writeFringe(const PathCache& path, PathFlattenPoint* pts, int cursor, bool convex, float fringe);
    // The bounds of everything written and two triangles around them.
    void writeCoverQuad(int cursor);
    // The coverage quads within the cover quad, both sets; returns the
    // vertices of one.
    int writeCoverage(int cursor);

    size_t mUnresolved = 0;
    FringeCoverage mCoverage;
    int mCoverageOffset = 0;
    int mCoverageCount = 0;
};

}  // namespace Core
}  // namespace Quorvane
