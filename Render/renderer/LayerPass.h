// A pass that draws for a layer: its parent, which gl/ sees as a PassHost, is
// a layer here (layers are the only hosts of passes).
#pragma once

#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class RenderLayer;

class VE_EXPORT LayerPass : public RenderPass {
public:
    using RenderPass::RenderPass;

    RenderLayer* parent() const;
};

}  // namespace Core
}  // namespace Quorvane
