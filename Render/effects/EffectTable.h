// Every effect a template can name, declared once: its match names (After
// Effects match names and the engine's own "VE_" names), the class that
// draws it, what it does in one line, how "data" is read, its parameters by
// index with type, range and default, and what it does to the layer's box.
// From the declarations come the registry (installed at library load), the
// effect reference (docs/effects.md, checked by a test) and the scene that
// shows every effect once (the tests' and the benchmark's every-effect
// template). Adding an effect is its class plus one declaration.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "renderer/RenderEffectManager.h"

namespace Quorvane {
namespace Core {

struct EffectTable {
    // One parameter. index: its "param_index" when "data" is indexed, else
    // the position of its first number in the row (from 1), 0 for a key of
    // an object. type: "number", "integer", "0 or 1", "colour" (r, g, b, a
    // from 0 to 1), "point" (x, y) or "text". range, byDefault and note are
    // null when there is nothing to say.
    struct Param {
        int index;
        const char* name;
        const char* type;
        const char* range;
        const char* byDefault;
        const char* note;
    };

    // A match name, the "data" (JSON text, null for none) its layer of the
    // every-effect scene gives it, and the "data" with which it leaves every
    // picture as it is (null when it has none).
    struct Name {
        const char* matchName;
        const char* sample;
        const char* neutral = nullptr;
    };

    struct Declaration {
        std::vector<Name> names;
        RenderEffectManager::Creator create;
        RenderEffectManager::Cloner clone;
        const char* section;  // the heading of the effect reference it is listed under
        const char* does;     // one line
        const char* data;     // "number", "row of 9", "indexed", "keyed file (4 values)", "object", "none"
        std::vector<Param> params;
        const char* note;  // what the parameters leave unsaid, or null
        const char* box;   // "kept", or how the layer grows
    };

    // One row per match name, sorted byte-wise by name: the registry's
    // contents and the order of the every-effect scene.
    struct Row {
        const char* matchName;
        RenderEffectManager::Creator create;
        RenderEffectManager::Cloner clone;
        const Declaration* declaration;
        const char* sample;
    };

    // In the order of the effect reference.
    static const std::vector<Declaration>& declarations();
    static const std::vector<Row>& rows();

    // The every-effect scene's config.json: 320x180, one frame per row, the
    // layer of row i (its id the match name) showing assets/picture.png
    // (160x90) at frame i through that effect with its sample "data".
    static std::string everyEffectTemplate();
};

}  // namespace Core
}  // namespace Quorvane
