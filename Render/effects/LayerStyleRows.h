// What the three layer styles share: their rows of "data" (an inline array or
// a data file of arrays, read like effect rows) whose first number is a blend
// mode, and the GLSL "styleBlend" that mixes a source S over a base P with a
// blend mode and a frag alpha F:
//   rgb = (1 - S.a / F) P.rgb + (S.a / F) ((1 - P.a) S.rgb + P.a Blend(P.rgb, S.rgb))
#pragma once

#include <string>
#include <vector>

#include "effects/EffectRows.h"

#include <rapidjson/document.h>

#include "foundation/BakedTrack.h"
#include "foundation/Color.h"
#include "renderer/BlendModes.h"

namespace Quorvane {
namespace Core {

class Config;

struct LayerStyleRow {
    BlendMode mode = kBlendNormal;
    Color color;
    std::vector<float> values;  // the numbers after the colour
};

// Rows of `length` numbers: [blend mode, r, g, b, a, values...]. A blend mode
// outside 0..28 becomes Normal, with one warning for the style.
// `check`, when given, also sees every row's numbers while its file is read.
std::vector<LayerStyleRow> loadLayerStyleRows(const rapidjson::Value& json, Config* config, size_t length,
                                              const std::string& styleName, const ArrayRowCheck& check = nullptr);

// Whether `rows` give the same row, number for number, at frames t0 and t1.
bool sameStyleRowAt(const BakedTrack<LayerStyleRow>& rows, long long t0, long long t1);

// The mode's blend function and "vec3 styleBlend(vec4 S, vec4 P, float F)".
std::string styleBlendFunction(BlendMode mode);

}  // namespace Core
}  // namespace Quorvane
