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
};

}  // namespace Core
}  // namespace Quorvane
