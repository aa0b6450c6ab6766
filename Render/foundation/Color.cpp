/*
 * Holds four float channels and converts them to and from packed integers and hex text. The text
 * constructor filters by length and leaves the reading to parse(), keeping white where that fails.
 * Arithmetic and set() don't clamp, so a difference can go negative and then reads as nil; limits
 * are applied only in lerp(), to t, and when writing hex.
 */
#include "foundation/Color.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Quorvane {
namespace Core {

Color::Color() : mR(1.0f), mG(1.0f), mB(1.0f), mA(1.0f) {}

Color::Color(float r, float g, float b, float a) : mR(r), mG(g), mB(b), mA(a) {}

// Alpha sits in the top byte: 0x80FF0000 is red 1, green and blue 0, alpha 128/255, about 0.502.
Color::Color(unsigned int argb)
    : mR(((argb >> 16) & 0xff) / 255.0f),
      mG(((argb >> 8) & 0xff) / 255.0f),
      mB((argb & 0xff) / 255.0f),
      mA(((argb >> 24) & 0xff) / 255.0f) {}

Color::Color(const std::string& text) : Color() {
    // Lengths include the "#", hence one more than the 3, 4, 6 or 8 digits.
    if (text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9) return;
    // No number at all, or one beyond 64 bits: keep white.
    parse(text, *this);
}

bool Color::parse(const std::string& text, Color& out) {
    if (text.empty() || text[0] != '#') {
        out = Color();
        return true;
    }
    const char* rest = text.c_str() + 1;
    const size_t restLength = text.size() - 1;
    char* end = nullptr;
    // strtoull sets errno on overflow but doesn't clear it on success, so an ERANGE left by an
    // earlier call would otherwise be taken for this one.
    errno = 0;
    const unsigned long long v = strtoull(rest, &end, 16);
    if (end == rest || errno == ERANGE) return false;

    // Other digit counts give white.
    float mR = 1.0f, mG = 1.0f, mB = 1.0f, mA = 1.0f;
    // The length after "#" picks the layout, because the number alone can't tell "#00F" from
    // "#00000F".
    switch (restLength) {
        case 3:
            // Dividing by 15 equals doubling the digit: in "#F80" the 8 gives 8/15, the same as
            // 0x88/255.
            mR = ((v >> 8) & 0xf) / 15.0f;
            mG = ((v >> 4) & 0xf) / 15.0f;
            mB = (v & 0xf) / 15.0f;
            break;
        case 4:
            mA = ((v >> 12) & 0xf) / 15.0f;
            mR = ((v >> 8) & 0xf) / 15.0f;
            mG = ((v >> 4) & 0xf) / 15.0f;
            mB = (v & 0xf) / 15.0f;
            break;
        case 6:
            mR = ((v >> 16) & 0xff) / 255.0f;
            mG = ((v >> 8) & 0xff) / 255.0f;
            mB = (v & 0xff) / 255.0f;
            break;
        case 8:
            mA = ((v >> 24) & 0xff) / 255.0f;
            mR = ((v >> 16) & 0xff) / 255.0f;
            mG = ((v >> 8) & 0xff) / 255.0f;
            mB = (v & 0xff) / 255.0f;
            break;
        default:
            break;
    }
    out.set(mR, mG, mB, mA);
    return true;
}

void Color::set(float r, float g, float b, float a) {
    mR = r;
    mG = g;
    mB = b;
    mA = a;
}

void Color::setNil() { set(-1.0f, -1.0f, -1.0f, -1.0f); }

// One negative channel is enough, whatever the other three hold.
bool Color::isNil() const { return mR < 0.0f || mG < 0.0f || mB < 0.0f || mA < 0.0f; }

bool Color::equal(const Color& c) const {
    // Nil colours match each other even when their components differ.
    if (isNil() && c.isNil()) return true;
    return fabsf(mR - c.mR) <= 1e-6f && fabsf(mG - c.mG) <= 1e-6f && fabsf(mB - c.mB) <= 1e-6f &&
           fabsf(mA - c.mA) <= 1e-6f;
}

bool Color::operator==(const Color& c) const { return equal(c); }

bool Color::operator!=(const Color& c) const { return !equal(c); }

Color Color::operator+(const Color& c) const {
    return Color(mR + c.mR, mG + c.mG, mB + c.mB, mA + c.mA);
}

Color Color::operator-(const Color& c) const {
    return Color(mR - c.mR, mG - c.mG, mB - c.mB, mA - c.mA);
}

Color Color::operator*(const Color& c) const {
    return Color(mR * c.mR, mG * c.mG, mB * c.mB, mA * c.mA);
}

Color Color::operator*(const float& s) const { return Color(mR * s, mG * s, mB * s, mA * s); }

Color Color::lerp(const Color& c1, const Color& c2, float t) {
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    float u = 1.0f - t;
    return Color(u * c1.mR + t * c2.mR, u * c1.mG + t * c2.mG, u * c1.mB + t * c2.mB,
                 u * c1.mA + t * c2.mA);
}

namespace {
// The negated comparison also sends NaN to 0, as converting it to int would be undefined.
// Fractions are cut off, not rounded: 0.5 becomes 127.5, then 127, written 7F.
int channelByte(float c) {
    float v = 255.0f * c;
    // Two digits per channel, also for values outside 0..1.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<int>(v);
}
}  // namespace

std::string Color::toHexString(bool withAlpha) const {
    char buffer[16];
    // Alpha goes first, matching the order parse() expects for eight digits. The longest text is
    // nine characters plus the terminator, within the 16 bytes.
    if (withAlpha) {
        snprintf(buffer, sizeof(buffer), "#%02X%02X%02X%02X", channelByte(mA), channelByte(mR),
                 channelByte(mG), channelByte(mB));
    } else {
        snprintf(buffer, sizeof(buffer), "#%02X%02X%02X", channelByte(mR), channelByte(mG),
                 channelByte(mB));
    }
    return buffer;
}

}  // namespace Core
}  // namespace Quorvane
