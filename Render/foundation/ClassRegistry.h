// A process-wide registry of classes by name: each class registers a creator
// and a cloner from its own source file while static initialisation runs, and
// objects are then made by the name a template gives.
//
//   struct EffectNames { static constexpr const char* kCloneError = "..."; };
//   using Registry = ClassRegistry<RenderEffect, RenderLayer, EffectNames>;
//   static Registry::Registrar<GammaEffect> gGamma("VE_Gamma");
//   RenderEffect* e = Registry::create("VE_Gamma", layer);
//
// A registered class T has T(Parent*), a copy constructor, setParent(Parent*),
// and Base has matchName(), the name a copy is looked up by. Names::kCloneError
// is logged when a cloner is handed an object of another class.
#pragma once

#include <map>
#include <string>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

template <class Base, class Parent, class Names>
class ClassRegistry {
public:
    using Creator = void* (*)(Parent*);
    using Cloner = void* (*)(Base*, Parent*);

    // Defined out of line, not inline: where the registry is declared as
    // instantiated in one library, every user reaches that library's maps.
    static std::map<std::string, Creator>& constructors();
    static std::map<std::string, Cloner>& copyConstructors();

    // Stores both functions under the name, replacing what it held.
    static void add(const std::string& name, Creator creator, Cloner cloner) {
        constructors()[name] = creator;
        copyConstructors()[name] = cloner;
    }

    // A new object for the parent; null for a name that is not registered.
    static Base* create(const std::string& name, Parent* parent) {
        auto it = constructors().find(name);
        if (it == constructors().end() || !it->second) return nullptr;
        return static_cast<Base*>(it->second(parent));
    }

    // A copy of the object with `parent` as its parent; null when its
    // matchName() is not registered or is registered for another class.
    static Base* clone(Base* object, Parent* parent) {
        if (!object) return nullptr;
        auto it = copyConstructors().find(object->matchName());
        if (it == copyConstructors().end() || !it->second) return nullptr;
        return static_cast<Base*>(it->second(object, parent));
    }

    // Registers T under a name.
    template <class T>
    class Registrar {
    public:
        explicit Registrar(const std::string& name) { add(name, &createObjFunc, &cloneObjFunc); }
        static void* createObjFunc(Parent* parent) { return static_cast<Base*>(new T(parent)); }
        static void* cloneObjFunc(Base* object, Parent* parent) {
            T* source = dynamic_cast<T*>(object);
            if (!source) {
                VELogError("%s", Names::kCloneError);
                return nullptr;
            }
            T* copy = new T(*source);
            copy->setParent(parent);
            return static_cast<Base*>(copy);
        }
    };
};

template <class Base, class Parent, class Names>
std::map<std::string, typename ClassRegistry<Base, Parent, Names>::Creator>&
ClassRegistry<Base, Parent, Names>::constructors() {
    static std::map<std::string, Creator> map;
    return map;
}

template <class Base, class Parent, class Names>
std::map<std::string, typename ClassRegistry<Base, Parent, Names>::Cloner>&
ClassRegistry<Base, Parent, Names>::copyConstructors() {
    static std::map<std::string, Cloner> map;
    return map;
}

}  // namespace Core
}  // namespace Quorvane
