// The 29 layer blend modes: the GLSL function of each (called as
// Name(base, blend) with straight RGB colours) and its display name.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

enum BlendMode : int {
    kBlendNormal = 0,
    kBlendLighten = 1,
    kBlendDarken = 2,
    kBlendMultiply = 3,
    kBlendAverage = 4,
    kBlendAdd = 5,
    kBlendSubtract = 6,
    kBlendDifference = 7,
    kBlendNegation = 8,
    kBlendExclusion = 9,
    kBlendScreen = 10,
    kBlendOverlay = 11,
    kBlendSoftLight = 12,
    kBlendHardLight = 13,
    kBlendColorDodge = 14,
    kBlendColorBurn = 15,
    kBlendLinearDodge = 16,
    kBlendLinearBurn = 17,
    kBlendLinearLight = 18,
    kBlendVividLight = 19,
    kBlendPinLight = 20,
    kBlendHardMix = 21,
    kBlendReflect = 22,
    kBlendGlow = 23,
    kBlendPhoenix = 24,
    kBlendHue = 25,
    kBlendSaturation = 26,
    kBlendColor = 27,
    kBlendLuminosity = 28,
};

constexpr int kBlendModeCount = 29;

struct BlendNameRecord {
    int mode;
    char name[40];
};

// Mode number and GLSL function name, in mode order.
extern const BlendNameRecord StaticBlendNames[kBlendModeCount];

class BlendModes {
public:
    // The GLSL function name; empty (with an error logged) outside 0..28.
    static std::string GetBlendName(BlendMode mode);
    // The GLSL text defining the mode's function; empty outside 0..28.
    static std::string GetBlendDefineStr(BlendMode mode);
    // "Normal", "Soft Light", ...; empty outside 0..28.
    static std::string GetBlendDisplayName(BlendMode mode);
    static bool isValid(int mode) { return mode >= 0 && mode < kBlendModeCount; }
};

}  // namespace Core
}  // namespace Quorvane
