// RGBA colour, four floats nominally in 0..1, alpha not premultiplied.
// Any negative component marks the nil colour (no colour given).
#pragma once

#include "common/QVCommon.h"

#include <string>

namespace Quorvane {
namespace Core {

class VE_EXPORT Color {
public:
    // Opaque white.
    Color();
    Color(float r, float g, float b, float a);
    // 0xAARRGGBB
    explicit Color(unsigned int argb);
    // "#" followed by 3, 4, 6 or 8 hex digits (RGB, ARGB, RRGGBB, AARRGGBB);
    // any other text gives opaque white.
    explicit Color(const std::string& text);
    // The same reading without a fallback: false, `out` untouched, when the
    // text starts with "#" but no hexadecimal number follows (or it exceeds
    // 64 bits); text without "#" gives opaque white.
    static bool parse(const std::string& text, Color& out);
    Color(const Color& other) = default;
    Color& operator=(const Color& other) = default;

    void set(float r, float g, float b, float a);
    float r() const { return mR; }
    float g() const { return mG; }
    float b() const { return mB; }
    float a() const { return mA; }

    void setNil();
    bool isNil() const;
    // Both nil, or every component within 1e-6.
    bool equal(const Color& c) const;
    bool operator==(const Color& c) const;
    bool operator!=(const Color& c) const;

    Color operator+(const Color& c) const;
    Color operator-(const Color& c) const;
    Color operator*(const Color& c) const;
    Color operator*(const float& s) const;
    // t clamped to 0..1.
    static Color lerp(const Color& c1, const Color& c2, float t);

    // "#AARRGGBB" with alpha, "#RRGGBB" without.
    std::string toHexString(bool withAlpha) const;

private:
    float mR;
    float mG;
    float mB;
    float mA;
};

}  // namespace Core
}  // namespace Quorvane
