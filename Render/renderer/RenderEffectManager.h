// Process-wide registry of effect classes by match name, filled at library
// load from the effect table (effects/EffectTable); a name nobody registered
// creates nothing and the layer skips it.
#pragma once

#include <map>
#include <string>

#include "foundation/ClassRegistry.h"

namespace Quorvane {
namespace Core {

class RenderEffect;
class RenderLayer;

struct RenderEffectNames {
    static constexpr const char* kCloneError =
        "Effect cloner: the effect is not of the registered class";
};
using RenderEffectRegistry = ClassRegistry<RenderEffect, RenderLayer, RenderEffectNames>;
// Made once, in RenderEffectManager.cpp: code outside the library that holds
// the registrations uses its maps, not copies of its own.
extern template class ClassRegistry<RenderEffect, RenderLayer, RenderEffectNames>;

class RenderEffectManager {
public:
    using Creator = RenderEffectRegistry::Creator;
    using Cloner = RenderEffectRegistry::Cloner;

    // Stores both functions under the name, replacing what it held.
    static void registerEffect(std::string name, Creator creator, Cloner cloner) {
        RenderEffectRegistry::add(name, creator, cloner);
    }
    // A new effect for the layer; null for a name that is not registered.
    // It keeps `name` as its written name.
    static RenderEffect* createEffect(const std::string& name, RenderLayer* layer);
    // A copy of the effect with `layer` as its parent; null when its matchName()
    // is not registered or is registered for another class.
    static RenderEffect* cloneEffect(RenderEffect* effect, RenderLayer* layer);

    static std::map<std::string, Creator>& constructors() { return RenderEffectRegistry::constructors(); }
    static std::map<std::string, Cloner>& copyConstructors() {
        return RenderEffectRegistry::copyConstructors();
    }
};

// The creator and cloner of class T (constructor T(RenderLayer*), copy
// constructor, matchName()): RenderEffectRegistrar<T>::createObjFunc and
// ::cloneObjFunc, the functions of a row of the effect table.
template <class T>
using RenderEffectRegistrar = RenderEffectRegistry::Registrar<T>;

}  // namespace Core
}  // namespace Quorvane
