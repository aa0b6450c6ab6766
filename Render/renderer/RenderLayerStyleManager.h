// Process-wide registry of layer-style classes by key ("dropShadow/enabled",
// ...). Each style class registers itself with a RenderLayerStyleRegistrar.
#pragma once

#include <map>
#include <string>

#include "log/corelog.h"
#include "renderer/RenderAVLayer.h"

namespace Quorvane {
namespace Core {

class RenderLayerStyle;

class RenderLayerStyleManager {
public:
    using Creator = void* (*)(RenderAVLayer*);
    using Cloner = void* (*)(RenderLayerStyle*, RenderAVLayer*);

    // The style keys templates may use, in registration order, with their classes.
    struct KnownKey {
        const char* key;
        const char* className;
        unsigned int styleId;
    };
    static constexpr int kKnownKeyCount = 3;
    static const KnownKey kKnownKeys[kKnownKeyCount];

    static void registerLayerStyle(std::string key, Creator creator, Cloner cloner);
    // Null for a key that is not registered.
    static RenderLayerStyle* createLayerStyle(const std::string& key, RenderAVLayer* layer);
    // Null when the style's matchName() is not registered or is registered for another class.
    static RenderLayerStyle* cloneLayerStyle(RenderLayerStyle* style, RenderAVLayer* layer);

    static std::map<std::string, Creator>& constructors();
    static std::map<std::string, Cloner>& copyConstructors();
};

// Registers style class T (constructor T(RenderAVLayer*), copy constructor,
// matchName()) under a key while static initialisation runs.
template <class T>
class RenderLayerStyleRegistrar {
public:
    explicit RenderLayerStyleRegistrar(const std::string& key) {
        RenderLayerStyleManager::registerLayerStyle(key, &creatObjFunc, &cloneObjFunc);
    }
    static void* creatObjFunc(RenderAVLayer* layer) {
        return static_cast<RenderLayerStyle*>(new T(layer));
    }
    static void* cloneObjFunc(RenderLayerStyle* style, RenderAVLayer* layer) {
        T* source = dynamic_cast<T*>(style);
        if (!source) {
            VELogError("Layer-style cloner: the style is not of the registered class");
            return nullptr;
        }
        T* copy = new T(*source);
        copy->setParent(layer);
        return static_cast<RenderLayerStyle*>(copy);
    }
};

}  // namespace Core
}  // namespace Quorvane
