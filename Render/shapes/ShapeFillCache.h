// Fill tessellator: per path a triangle fan (stencilled even-odd by the
// painter), with anti-aliasing a fringe strip around it, and after all paths
// one cover quad around the bounds of everything written.
#pragma once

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

    // Miter limit of the fill joins (the owner's limit is for strokes).
    static const float kFillMiterLimit;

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

    size_t mUnresolved = 0;
};

}  // namespace Core
}  // namespace Quorvane
