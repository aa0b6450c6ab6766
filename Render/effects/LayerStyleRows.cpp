/*
 * Reads the rows of the layer styles, compares the rows of two frames and builds the GLSL that
 * blends a style over its base. Each row is split into a blend mode, a colour and the remaining
 * numbers.
 */
#include "effects/LayerStyleRows.h"

#include <cmath>

#include "effects/EffectRows.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

bool sameStyleRowAt(const BakedTrack<LayerStyleRow>& rows, long long t0, long long t1) {
    const LayerStyleRow* a = rows.at(t0);
    const LayerStyleRow* b = rows.at(t1);
    // Covers both rows missing, and two frames that share one stored row; such a row equals itself
    // even if it holds a NaN.
    if (a == b) return true;
    // The sizes are compared here so that the loop below can index both rows.
    if (!a || !b || a->mode != b->mode || a->values.size() != b->values.size()) return false;
    // Exactly: a NaN never counts as the same.
    const auto same = [](float x, float y) { return x == y; };
    if (!same(a->color.r(), b->color.r()) || !same(a->color.g(), b->color.g()) ||
        !same(a->color.b(), b->color.b()) || !same(a->color.a(), b->color.a()))
        return false;
    for (size_t i = 0; i < a->values.size(); ++i)
        if (!same(a->values[i], b->values[i])) return false;
    return true;
}

std::vector<LayerStyleRow> loadLayerStyleRows(const rapidjson::Value& json, Config* config, size_t length,
                                              const std::string& styleName, const ArrayRowCheck& check) {
    std::vector<LayerStyleRow> rows;
    bool warned = false;
    // Numbers 1 to 4 are the row's colour.
    const ArrayRowCheck colours = rowColoursAt({1});
    // `check` is empty by default and calling it then would throw, hence the test.
    const ArrayRowCheck checks = [&colours, &check](const std::vector<double>& row) {
        colours(row);
        if (check) check(row);
    };
    for (const std::vector<double>& numbers : loadEffectArrayRows(json, config, length, 0, checks)) {
        LayerStyleRow row;
        const double mode = numbers[0];
        // Tested before the cast, so NaN and out-of-range modes leave the row at its default,
        // Normal. A fraction is cut: 2.7 selects mode 2.
        if (mode >= 0 && mode < kBlendModeCount) {
            row.mode = static_cast<BlendMode>(static_cast<int>(mode));
        } else if (!warned) {
            VELogWarn("%s: blend mode %g is not one of 0..28, Normal is used", styleName.c_str(), mode);
            warned = true;
        }
        row.color = Color(static_cast<float>(numbers[1]), static_cast<float>(numbers[2]),
                          static_cast<float>(numbers[3]), static_cast<float>(numbers[4]));
        // With a length of 7, numbers 5 and 6 go into the values; with 5 the list stays empty.
        for (size_t i = 5; i < length; ++i) row.values.push_back(static_cast<float>(numbers[i]));
        rows.push_back(row);
    }
    return rows;
}

std::string styleBlendFunction(BlendMode mode) {
    // The blend function comes first because GLSL needs it declared before styleBlend calls it. F
    // must not be 0, as S.a is divided by it. With S.a 0.5, F 1 and P.a 1 the result is half P and
    // half the blended colour; where P.a is 0 the source enters unblended.
    return BlendModes::GetBlendDefineStr(mode) +
           "vec3 styleBlend(vec4 S, vec4 P, float F) {\n"
           "    return (1.0 - S.a / F) * P.rgb + (S.a / F) * ((1.0 - P.a) * S.rgb + P.a * " +
           BlendModes::GetBlendName(mode) + "(P.rgb, S.rgb));\n}\n";
}

}  // namespace Core
}  // namespace Quorvane
