// A layer without content: it serves other layers as a transform parent and
// never draws.
#pragma once

#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

class RenderNullLayer : public RenderLayer {
public:
    explicit RenderNullLayer(RenderComp* comp);
    RenderNullLayer(const RenderNullLayer& other);
    ~RenderNullLayer() override;

    // Nothing is prepared, pushed or drawn.
    void drawSelf(GLTexture texture, long long t) override;
    void draw(GLTexture texture, long long t) override;
    // Nothing of its own reaches the picture; the layers it parents ask for its rows.
    bool unchangedBetween(long long, long long) override { return true; }
};

}  // namespace Core
}  // namespace Quorvane
