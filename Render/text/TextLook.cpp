/*
 * Packs four float channels into one 32-bit colour, alpha in the top byte.
 */
#include "text/TextLook.h"

#include <cmath>

namespace Quorvane {
namespace Core {

namespace {

uint32_t colorByte(float v) {
    const float t = std::trunc(v * 255.0f);
    // Written as a negated test so that NaN also gives 0.
    if (!(t > 0.0f)) return 0;
    return t >= 255.0f ? 255u : (uint32_t)t;
}

}  // namespace

uint32_t TextLook::convertColor(float a, float r, float g, float b) {
    return (colorByte(a) << 24) | (colorByte(r) << 16) | (colorByte(g) << 8) | colorByte(b);
}

}  // namespace Core
}  // namespace Quorvane
