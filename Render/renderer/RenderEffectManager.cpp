#include "renderer/RenderEffectManager.h"

#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

RenderEffect* RenderEffectManager::cloneEffect(RenderEffect* effect, RenderLayer* layer) {
    return RenderEffectRegistry::clone(effect, layer);
}

}  // namespace Core
}  // namespace Quorvane
