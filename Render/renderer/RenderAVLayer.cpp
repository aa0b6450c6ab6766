#include "renderer/RenderAVLayer.h"

#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

RenderAVLayer::RenderAVLayer(RenderComp* comp) : RenderLayer(comp, kAVLayer, false) {}

RenderAVLayer::RenderAVLayer(const RenderAVLayer& other) : RenderLayer(other) {}

RenderAVLayer::~RenderAVLayer() = default;

}  // namespace Core
}  // namespace Quorvane
