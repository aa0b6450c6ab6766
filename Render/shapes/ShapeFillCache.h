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

    // Miter limit of the fill joins (the owner's limit is for strokes).
    static const float kFillMiterLimit;
};

}  // namespace Core
}  // namespace Quorvane
