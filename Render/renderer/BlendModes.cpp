/*
 * Builds the GLSL text of a blend function from a mode number and looks up the two names of that
 * mode. The name tables and the switch in defineText share one numbering, so a new mode needs an
 * entry at the same number in both tables and in the switch. The text goes into a fragment shader
 * that calls the function by the name from GetBlendName, so table name and defined name must
 * match. Small builders wrap formula strings into functions, and modes built on other modes put
 * those helpers first, because GLSL needs a function declared before its call.
 */
#include "renderer/BlendModes.h"

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

// GetBlendName indexes this table by the mode and does not search the `mode` field, so record i
// must hold mode i. The name must be spelled as in defineText, or the shader would call a function
// that is not defined.
const BlendNameRecord StaticBlendNames[kBlendModeCount] = {
    {0, "BlendNormal"},        {1, "BlendLighten"},      {2, "BlendDarken"},
    {3, "BlendMultiply"},      {4, "BlendAverage"},      {5, "BlendAdd"},
    {6, "BlendSubtract"},      {7, "BlendDifference"},   {8, "BlendNegation"},
    {9, "BlendExclusion"},     {10, "BlendScreen"},      {11, "BlendOverlay"},
    {12, "BlendSoftLight"},    {13, "BlendHardLight"},   {14, "BlendColorDodge"},
    {15, "BlendColorBurn"},    {16, "BlendLinearDodge"}, {17, "BlendLinearBurn"},
    {18, "BlendLinearLight"},  {19, "BlendVividLight"},  {20, "BlendPinLight"},
    {21, "BlendHardMix"},      {22, "BlendReflect"},     {23, "BlendGlow"},
    {24, "BlendPhoenix"},      {25, "BlendHue"},         {26, "BlendSaturation"},
    {27, "BlendColor"},        {28, "BlendLuminosity"},
};

namespace {

// Same order as StaticBlendNames. An entry left out would be a null pointer, from which no
// std::string may be made.
const char* const kDisplayNames[kBlendModeCount] = {
    "Normal",      "Lighten",      "Darken",      "Multiply",     "Average",     "Add",
    "Subtract",    "Difference",   "Negation",    "Exclusion",    "Screen",      "Overlay",
    "Soft Light",  "Hard Light",   "Color Dodge", "Color Burn",   "Linear Dodge", "Linear Burn",
    "Linear Light", "Vivid Light", "Pin Light",   "Hard Mix",     "Reflect",     "Glow",
    "Phoenix",     "Hue",          "Saturation",  "Color",        "Luminosity",
};

// A float function applied to each channel by the vector function of the same name.
std::string channelWise(const std::string& name, const std::string& body) {
    // The scalar function gets the suffix "f" and stands first because the vec3 function calls it
    // three times. "BlendScreen" yields BlendScreenf(float, float) and BlendScreen(vec3, vec3).
    // Other modes call the scalar by that suffix, so it is part of the contract between the
    // formula strings.
    return "float " + name + "f(float base, float blend){" + body + "}\n" + "vec3 " + name +
           "(vec3 base, vec3 blend){return vec3(" + name + "f(base.r,blend.r)," + name +
           "f(base.g,blend.g)," + name + "f(base.b,blend.b));}\n";
}

// For formulas that GLSL can apply to a whole vec3, or that mix the channels as the HSL modes do.
// It makes no "f" helper, so a mode that needs the scalar form has to take it from floatOnly or
// channelWise.
std::string vectorWise(const std::string& name, const std::string& body) {
    return "vec3 " + name + "(vec3 base, vec3 blend){" + body + "}\n";
}

const char* const kLightenf = "return max(blend, base);";
const char* const kDarkenf = "return min(blend, base);";
// The base chooses the half: base 0.25 with blend 0.6 gives 2*0.25*0.6 = 0.3, base 0.75 gives
// 1-2*0.25*0.4 = 0.8. Both halves give exactly `blend` at base 0.5, so there is no jump.
const char* const kOverlayf =
    "return base<0.5?(2.0*base*blend):(1.0-2.0*(1.0-base)*(1.0-blend));";
// The test for 1.0 comes first because 1.0-blend is the divisor. Base 0.3 with blend 0.5 gives
// 0.6; base 0.8 would give 1.6 and is cut to 1.0.
const char* const kColorDodgef = "return (blend==1.0)?blend:min(base/(1.0-blend),1.0);";
// Blend 0.0 is the divisor and is answered before dividing. Base 0.8 with blend 0.5 gives
// 1-0.2/0.5 = 0.6; base 0.3 would give -0.4 and is raised to 0.0.
const char* const kColorBurnf = "return (blend==0.0)?blend:max((1.0-((1.0-base)/blend)),0.0);";
const char* const kLinearDodgef = "return min(base+blend,1.0);";
const char* const kLinearBurnf = "return max(base+blend-1.0,0.0);";
// Needs BlendColorBurnf and BlendColorDodgef earlier in the same text. Each half of the blend
// range is stretched to 0..1: blend 0.25 burns with 0.5, blend 0.75 dodges with 0.5.
const char* const kVividLightf =
    "return (blend<0.5)?BlendColorBurnf(base,(2.0*blend)):BlendColorDodgef(base,(2.0*(blend-0.5)));";
// Base 0.6 with blend 0.5 gives 0.36/0.5 = 0.72. Blend 1.0 is answered first, as it would divide
// by zero.
const char* const kReflectf = "return (blend==1.0)?blend:min(base*base/(1.0-blend),1.0);";

// Float helper only (no vector function), for modes that call it.
std::string floatOnly(const std::string& name, const std::string& body) {
    return "float " + name + "f(float base, float blend){" + body + "}\n";
}

// Hue, saturation and lightness travel in x, y and z, each within 0..1. A grey has delta 0, which
// would be a divisor, so it gets hue 0 and saturation 0 instead. (1, 0.5, 0.5) gives lightness
// 0.75, saturation 0.5/(2-1.5) = 1 and hue 0. HueToRGB wraps once, which is enough because
// HSLToRGB moves the hue by no more than a third.
const char* const kHSLFunctions =
    "vec3 RGBToHSL(vec3 color){\n"
    "vec3 hsl;\n"
    "float fmin = min(min(color.r, color.g), color.b);\n"
    "float fmax = max(max(color.r, color.g), color.b);\n"
    "float delta = fmax - fmin;\n"
    "hsl.z = (fmax + fmin) / 2.0;\n"
    "if (delta == 0.0){\n"
    "hsl.x = 0.0;\n"
    "hsl.y = 0.0;\n"
    "}else{\n"
    "if (hsl.z < 0.5) hsl.y = delta / (fmax + fmin);\n"
    "else hsl.y = delta / (2.0 - fmax - fmin);\n"
    "float deltaR = (((fmax - color.r) / 6.0) + (delta / 2.0)) / delta;\n"
    "float deltaG = (((fmax - color.g) / 6.0) + (delta / 2.0)) / delta;\n"
    "float deltaB = (((fmax - color.b) / 6.0) + (delta / 2.0)) / delta;\n"
    "if (color.r == fmax) hsl.x = deltaB - deltaG;\n"
    "else if (color.g == fmax) hsl.x = (1.0 / 3.0) + deltaR - deltaB;\n"
    "else if (color.b == fmax) hsl.x = (2.0 / 3.0) + deltaG - deltaR;\n"
    "if (hsl.x < 0.0) hsl.x += 1.0;\n"
    "else if (hsl.x > 1.0) hsl.x -= 1.0;\n"
    "}\n"
    "return hsl;\n"
    "}\n"
    "float HueToRGB(float f1, float f2, float hue){\n"
    "if (hue < 0.0) hue += 1.0;\n"
    "else if (hue > 1.0) hue -= 1.0;\n"
    "float res;\n"
    "if ((6.0 * hue) < 1.0) res = f1 + (f2 - f1) * 6.0 * hue;\n"
    "else if ((2.0 * hue) < 1.0) res = f2;\n"
    "else if ((3.0 * hue) < 2.0) res = f1 + (f2 - f1) * ((2.0 / 3.0) - hue) * 6.0;\n"
    "else res = f1;\n"
    "return res;\n"
    "}\n"
    "vec3 HSLToRGB(vec3 hsl){\n"
    "vec3 rgb;\n"
    "if (hsl.y == 0.0){\n"
    "rgb = vec3(hsl.z);\n"
    "}else{\n"
    "float f2;\n"
    "if (hsl.z < 0.5) f2 = hsl.z * (1.0 + hsl.y);\n"
    "else f2 = (hsl.z + hsl.y) - (hsl.y * hsl.z);\n"
    "float f1 = 2.0 * hsl.z - f2;\n"
    "rgb.r = HueToRGB(f1, f2, hsl.x + (1.0 / 3.0));\n"
    "rgb.g = HueToRGB(f1, f2, hsl.x);\n"
    "rgb.b = HueToRGB(f1, f2, hsl.x - (1.0 / 3.0));\n"
    "}\n"
    "return rgb;\n"
    "}\n";

// Takes an int, so a number outside the enum reaches the default and gives an empty text. Each
// text carries its own helpers; two texts in one shader could define a helper such as
// BlendOverlayf twice.
std::string defineText(int mode) {
    switch (mode) {
    case kBlendNormal: return vectorWise("BlendNormal", "return blend;");
    case kBlendLighten: return channelWise("BlendLighten", kLightenf);
    case kBlendDarken: return channelWise("BlendDarken", kDarkenf);
    case kBlendMultiply: return vectorWise("BlendMultiply", "return base*blend;");
    case kBlendAverage: return vectorWise("BlendAverage", "return (base+blend)/2.0;");
    case kBlendAdd: return vectorWise("BlendAdd", "return min(base+blend,vec3(1.0));");
    // The same formula as kBlendLinearBurn: 0.8 and 0.5 give 0.3, and sums below 1 give 0.
    case kBlendSubtract:
        return vectorWise("BlendSubtract", "return max(base+blend-vec3(1.0),vec3(0.0));");
    case kBlendDifference: return vectorWise("BlendDifference", "return abs(base-blend);");
    // Sums up to 1 pass through and larger ones fold back: 0.2 and 0.3 give 0.5, 0.8 and 0.5 give
    // 1-0.3 = 0.7.
    case kBlendNegation:
        return vectorWise("BlendNegation", "return vec3(1.0)-abs(vec3(1.0)-base-blend);");
    case kBlendExclusion:
        return vectorWise("BlendExclusion", "return base+blend-2.0*base*blend;");
    case kBlendScreen:
        return channelWise("BlendScreen", "return 1.0 - ((1.0 - base) * (1.0 - blend));");
    case kBlendOverlay: return channelWise("BlendOverlay", kOverlayf);
    // At blend 0.5 both branches come to `base`, so a mid grey changes nothing and the two halves
    // join without a step.
    case kBlendSoftLight:
        return channelWise("BlendSoftLight",
                           "return (blend<0.5)?(2.0*base*blend+base*base*(1.0-2.0*blend)):"
                           "(sqrt(base)*(2.0*blend-1.0)+2.0*base*(1.0-blend));");
    // Overlay with the operands swapped, so here the blend colour chooses the half. The Overlay
    // text goes first for its scalar helper.
    case kBlendHardLight:
        return channelWise("BlendOverlay", kOverlayf) +
               channelWise("BlendHardLight", "return BlendOverlayf(blend, base);");
    case kBlendColorDodge: return channelWise("BlendColorDodge", kColorDodgef);
    case kBlendColorBurn: return channelWise("BlendColorBurn", kColorBurnf);
    case kBlendLinearDodge:
        return vectorWise("BlendLinearDodge", "return min(base+blend,vec3(1.0));");
    case kBlendLinearBurn:
        return vectorWise("BlendLinearBurn", "return max(base+blend-vec3(1.0),vec3(0.0));");
    // Both branches amount to base + 2*blend - 1, cut to 0..1: base 0.6 with blend 0.25 gives 0.1,
    // with blend 0.75 it gives 1.0.
    case kBlendLinearLight:
        return floatOnly("BlendLinearBurn", kLinearBurnf) +
               floatOnly("BlendLinearDodge", kLinearDodgef) +
               channelWise("BlendLinearLight",
                           "return blend<0.5?BlendLinearBurnf(base,(2.0*blend)):"
                           "BlendLinearDodgef(base,(2.0*(blend-0.5)));");
    case kBlendVividLight:
        return floatOnly("BlendColorDodge", kColorDodgef) +
               floatOnly("BlendColorBurn", kColorBurnf) +
               channelWise("BlendVividLight", kVividLightf);
    // A dark blend caps the base and a light one lifts it: blend 0.2 gives min(base, 0.4), blend
    // 0.8 gives max(base, 0.6).
    case kBlendPinLight:
        return floatOnly("BlendLighten", kLightenf) + floatOnly("BlendDarken", kDarkenf) +
               channelWise("BlendPinLight",
                           "return (blend<0.5)?BlendDarkenf(base,(2.0*blend)):"
                           "BlendLightenf(base,(2.0*(blend-0.5)));");
    // The order of the helpers matters: BlendVividLightf calls the dodge and burn functions, and
    // the final function calls BlendVividLightf. Each channel comes out as 0 or 1.
    case kBlendHardMix:
        return floatOnly("BlendColorDodge", kColorDodgef) +
               floatOnly("BlendColorBurn", kColorBurnf) +
               floatOnly("BlendVividLight", kVividLightf) +
               channelWise("BlendHardMix",
                           "return ((BlendVividLightf(base, blend) < 0.5) ? 0.0 : 1.0);");
    case kBlendReflect: return channelWise("BlendReflect", kReflectf);
    // Reflect with the operands swapped. It calls the vec3 form, so the helper is built by
    // channelWise and not by floatOnly.
    case kBlendGlow:
        return channelWise("BlendReflect", kReflectf) +
               vectorWise("BlendGlow", "return BlendReflect(blend, base);");
    // Equals 1-|base-blend|: 0.3 and 0.8 give 0.5, and equal colours give white.
    case kBlendPhoenix:
        return channelWise("BlendPhoenix", "return min(base,blend)-max(base,blend)+1.0;");
    // Takes the hue of the blend colour and keeps the base's saturation and lightness. The two
    // sign() factors are 0 for a grey or black blend colour, whose hue 0 means nothing; without
    // them such a colour would tint the base red.
    case kBlendHue:
        return std::string(kHSLFunctions) +
               vectorWise("BlendHue",
                          "vec3 baseHSL = RGBToHSL(base);vec3 blendHSL = RGBToHSL(blend);"
                          "return vec3(HSLToRGB(vec3(RGBToHSL(blend).r, baseHSL.g * "
                          "sign(blendHSL.g) * sign(blendHSL.b) , baseHSL.b)));");
    // Without the early return a grey base, which RGBToHSL gives hue 0, would come out red under a
    // saturated blend colour.
    case kBlendSaturation:
        return std::string(kHSLFunctions) +
               vectorWise("BlendSaturation",
                          // A grey has no hue to saturate: it stays as it is.
                          "vec3 baseHSL = RGBToHSL(base);"
                          "if (baseHSL.g == 0.0) return base;"
                          "return HSLToRGB(vec3(baseHSL.r, RGBToHSL(blend).g, baseHSL.b));");
    // Hue and saturation come from the blend colour and lightness from the base; kBlendLuminosity
    // below is the same split with the roles exchanged.
    case kBlendColor:
        return std::string(kHSLFunctions) +
               vectorWise("BlendColor",
                          "vec3 blendHSL = RGBToHSL(blend);"
                          "return HSLToRGB(vec3(blendHSL.r, blendHSL.g, RGBToHSL(base).b));");
    case kBlendLuminosity:
        return std::string(kHSLFunctions) +
               vectorWise("BlendLuminosity",
                          "vec3 baseHSL = RGBToHSL(base);"
                          "return HSLToRGB(vec3(baseHSL.r, baseHSL.g, RGBToHSL(blend).b));");
    default: return std::string();
    }
}

}  // namespace

std::string BlendModes::GetBlendName(BlendMode mode) {
    // The enum has int as its base, so a cast value may lie outside the table; the check must come
    // before the indexing.
    if (!isValid(mode)) {
        VELogError("Unknown blend mode %d", static_cast<int>(mode));
        return std::string();
    }
    return StaticBlendNames[mode].name;
}

// Needs no range check, since defineText answers unknown numbers with an empty text. Unlike
// GetBlendName it logs nothing.
std::string BlendModes::GetBlendDefineStr(BlendMode mode) { return defineText(mode); }

std::string BlendModes::GetBlendDisplayName(BlendMode mode) {
    return isValid(mode) ? kDisplayNames[mode] : std::string();
}

}  // namespace Core
}  // namespace Quorvane
