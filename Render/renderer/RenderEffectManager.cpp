/*
 * Holds the single instantiation of the effect registry and wraps its create and clone calls for
 * layers.
 */
#include "renderer/RenderEffectManager.h"

#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

template class ClassRegistry<RenderEffect, RenderLayer, RenderEffectNames>;

RenderEffect* RenderEffectManager::createEffect(const std::string& name, RenderLayer* layer) {
    RenderEffect* effect = RenderEffectRegistry::create(name, layer);
    // cloneEffect needs no such step: the copy constructor of RenderEffect carries the name over.
    if (effect) effect->setWrittenName(name);
    return effect;
}

RenderEffect* RenderEffectManager::cloneEffect(RenderEffect* effect, RenderLayer* layer) {
    return RenderEffectRegistry::clone(effect, layer);
}

}  // namespace Core
}  // namespace Quorvane
