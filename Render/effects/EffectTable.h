// Every effect a template can name: one row per match name (After Effects
// match names and the engine's own "VE_" names) with the functions that
// create and clone its class, sorted byte-wise by name. The rows are installed
// in the effect registry at library load; adding an effect is its own source
// file plus one row.
#pragma once

#include <cstddef>

#include "renderer/RenderEffectManager.h"

namespace Quorvane {
namespace Core {

struct EffectTable {
    struct Row {
        const char* matchName;
        RenderEffectManager::Creator create;
        RenderEffectManager::Cloner clone;
    };
    static const Row kKnownNames[];
    static const size_t kKnownNameCount;
};

}  // namespace Core
}  // namespace Quorvane
