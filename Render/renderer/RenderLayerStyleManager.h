// Process-wide registry of layer-style classes by key ("dropShadow/enabled",
// ...). Each style class registers itself with a RenderLayerStyleRegistrar.
#pragma once

#include <map>
#include <string>

#include "foundation/ClassRegistry.h"
#include "renderer/RenderAVLayer.h"

namespace Quorvane {
namespace Core {

class RenderLayerStyle;

struct RenderLayerStyleNames {
    static constexpr const char* kCloneError =
        "Layer-style cloner: the style is not of the registered class";
};
using RenderLayerStyleRegistry = ClassRegistry<RenderLayerStyle, RenderAVLayer, RenderLayerStyleNames>;
// Made once, in RenderLayerStyleManager.cpp: code outside the library that
// holds the registrations uses its maps, not copies of its own.
extern template class ClassRegistry<RenderLayerStyle, RenderAVLayer, RenderLayerStyleNames>;

class RenderLayerStyleManager {
public:
    using Creator = RenderLayerStyleRegistry::Creator;
    using Cloner = RenderLayerStyleRegistry::Cloner;

    // The style keys templates may use, in registration order, with their classes.
    struct KnownKey {
        const char* key;
        const char* className;
        unsigned int styleId;
    };
    static constexpr int kKnownKeyCount = 3;
    static const KnownKey kKnownKeys[kKnownKeyCount];

    static void registerLayerStyle(std::string key, Creator creator, Cloner cloner) {
        RenderLayerStyleRegistry::add(key, creator, cloner);
    }
    // Null for a key that is not registered.
    static RenderLayerStyle* createLayerStyle(const std::string& key, RenderAVLayer* layer) {
        return RenderLayerStyleRegistry::create(key, layer);
    }
    // Null when the style's matchName() is not registered or is registered for another class.
    static RenderLayerStyle* cloneLayerStyle(RenderLayerStyle* style, RenderAVLayer* layer);

    static std::map<std::string, Creator>& constructors() {
        return RenderLayerStyleRegistry::constructors();
    }
    static std::map<std::string, Cloner>& copyConstructors() {
        return RenderLayerStyleRegistry::copyConstructors();
    }
};

// Registers style class T (constructor T(RenderAVLayer*), copy constructor,
// matchName()) under a key while static initialisation runs.
template <class T>
using RenderLayerStyleRegistrar = RenderLayerStyleRegistry::Registrar<T>;

}  // namespace Core
}  // namespace Quorvane
