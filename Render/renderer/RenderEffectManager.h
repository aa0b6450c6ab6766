// Process-wide registry of effect classes by match name. Each effect class
// registers its names from its own source file with a RenderEffectRegistrar;
// a name nobody registered creates nothing and the layer skips it.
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

class RenderEffectManager {
public:
    using Creator = RenderEffectRegistry::Creator;
    using Cloner = RenderEffectRegistry::Cloner;

    // The match names templates may use, in registration order, each with the
    // class that answers it.
    struct KnownName {
        const char* matchName;
        const char* className;
    };
    static constexpr int kKnownNameCount = 41;
    static const KnownName kKnownNames[kKnownNameCount];

    // Stores both functions under the name, replacing what it held.
    static void registerEffect(std::string name, Creator creator, Cloner cloner) {
        RenderEffectRegistry::add(name, creator, cloner);
    }
    // A new effect for the layer; null for a name that is not registered.
    static RenderEffect* createEffect(const std::string& name, RenderLayer* layer) {
        return RenderEffectRegistry::create(name, layer);
    }
    // A copy of the effect with `layer` as its parent; null when its matchName()
    // is not registered or is registered for another class.
    static RenderEffect* cloneEffect(RenderEffect* effect, RenderLayer* layer);

    static std::map<std::string, Creator>& constructors() { return RenderEffectRegistry::constructors(); }
    static std::map<std::string, Cloner>& copyConstructors() {
        return RenderEffectRegistry::copyConstructors();
    }
};

// Registers class T (constructor T(RenderLayer*), copy constructor, matchName())
// under a name while static initialisation runs:
//   static RenderEffectRegistrar<GammaEffect> gGamma("VE_Gamma");
template <class T>
using RenderEffectRegistrar = RenderEffectRegistry::Registrar<T>;

}  // namespace Core
}  // namespace Quorvane
