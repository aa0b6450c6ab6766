/*
 * Animates a text colour from up to five JSON tracks: a colour, an opacity, and offsets to hue,
 * saturation and brightness. Parsing fills the tracks and takes their first values as the current
 * state, prepareForFrame moves that state to a frame, and readValue blends it into a base colour
 * by weight. The changed flag links them: parsing and frame updates raise it, and reading the
 * value clears it.
 */
#include "text/AnimateColor.h"

#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Hue in degrees, saturation and brightness in 0..100.
void rgbToHsb(float r, float g, float b, float& h, float& s, float& v) {
    const float maxC = std::fmax(r, std::fmax(g, b));
    const float minC = std::fmin(r, std::fmin(g, b));
    const float d = maxC - minC;
    // Black has no hue or saturation, and leaving here avoids dividing by zero below.
    if (maxC == 0.0f) {
        h = s = v = 0.0f;
        return;
    }
    s = d / maxC * 100.0f;
    v = maxC * 100.0f;
    if (d == 0.0f) {
        h = 0.0f;
    } else if (r == maxC) {
        h = (g - b) / d * 60.0f;
    } else if (g == maxC) {
        h = ((b - r) / d + 2.0f) * 60.0f;
    } else {
        h = ((r - g) / d + 4.0f) * 60.0f;
    }
    // Reds leaning to blue come out negative: r 1, g 0, b 0.5 gives -30, which becomes 330.
    if (h < 0.0f) h += 360.0f;
}

// Converts back in whole degrees, whole percent of saturation and whole
// percent of brightness scaled to 0..255.
void hsbToRgb(float h, float s, float b, float& red, float& green, float& blue) {
    // Expects a hue from 0 to below 360, split into a sector q and the degrees f within it. Hue 90
    // at full saturation and brightness gives q 1, f 30, p 0 and a 127.5, so red 0.5, green 1,
    // blue 0.
    const int hi = static_cast<int>(h);
    const int q = hi / 60;
    const int f = hi - 60 * q;
    // A NaN counts as below the range.
    int si = 0;
    // The range tests come before the casts because converting a NaN or a float too large for int
    // is undefined.
    if (s > 100.0f) {
        si = 100;
    } else if (s >= 0.0f) {
        si = static_cast<int>(s);
    }
    float v255 = 0.0f;
    if (b > 100.0f) {
        v255 = 255.0f;
    } else if (b >= 0.0f) {
        v255 = static_cast<float>(static_cast<int>(b)) * 2.55f;
    }
    const float v = v255 / 255.0f;
    // p is the lowest channel; a is how far the moving channel has gone from p towards the top, or
    // back down, within the sector.
    const float p = static_cast<float>(100 - si) * v255 / 100.0f;
    const float a = static_cast<float>(f) * (v255 - p) / 60.0f;
    switch (q) {
        case 0:
            red = v, green = (p + a) / 255.0f, blue = p / 255.0f;
            break;
        case 1:
            red = (v255 - a) / 255.0f, green = v, blue = p / 255.0f;
            break;
        case 2:
            red = p / 255.0f, green = v, blue = (p + a) / 255.0f;
            break;
        case 3:
            red = p / 255.0f, green = (v255 - a) / 255.0f, blue = v;
            break;
        case 4:
            red = (p + a) / 255.0f, green = p / 255.0f, blue = v;
            break;
        default:
            red = v, green = p / 255.0f, blue = (v255 - a) / 255.0f;
            break;
    }
}

}  // namespace

AnimateColor::AnimateColor(AnimationType type, const rapidjson::Value& json) : BaseAnimation(type) { parse(json); }

bool AnimateColor::parseColorEntry(const rapidjson::Value& entry, uint32_t& out) {
    if (!entry.IsString()) return false;
    const char* text = entry.GetString();
    if (text[0] != '#') return false;
    const char* digits = text + 1;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise refuse a good
    // colour.
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &end, 16);
    if (end == digits || errno == ERANGE) return false;
    out = static_cast<uint32_t>(v);
    // Three digits (RGB) and four (ARGB) are read as "fill" reads them: each digit doubled.
    const std::ptrdiff_t count = end - digits;
    if (*end == '\0' && (count == 3 || count == 4)) {
        // "#F80" becomes 0xFFFF8800: three digits get full alpha, while four bring their own.
        uint32_t wide = count == 3 ? 0xFF000000u : 0u;
        for (std::ptrdiff_t k = 0; k < count; ++k) {
            const uint32_t nibble = static_cast<uint32_t>(v >> (4 * k)) & 0xFu;
            wide |= (nibble * 0x11u) << (8 * k);
        }
        out = wide;
    }
    return true;
}

void AnimateColor::loadColorTrack(const rapidjson::Value& track) {
    loadBakedTrack(track, mColors, parseColorEntry);
}

void AnimateColor::parse(const rapidjson::Value& json) {
    mColors.values.clear();
    mOpacities.values.clear();
    mHues.values.clear();
    mSaturations.values.clear();
    mBrightnesses.values.clear();
    if (!json.IsObject()) return;
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        if (!m->value.IsObject()) continue;
        const char* name = m->name.GetString();
        if (std::strcmp(name, "color") == 0) {
            loadColorTrack(m->value);
        } else if (std::strcmp(name, "opacity") == 0) {
            loadFloatTrack(m->value, mOpacities, 100.0f);
        } else if (std::strcmp(name, "hue") == 0) {
            const size_t from = mHues.values.size();
            loadFloatTrack(m->value, mHues);
            // fmodf keeps the sign, so -400 becomes -40; readValue handles negative hues.
            for (size_t i = from; i < mHues.values.size(); ++i) mHues.values[i] = fmodf(mHues.values[i], 360.0f);
        } else if (std::strcmp(name, "saturation") == 0) {
            loadFloatTrack(m->value, mSaturations);
        } else if (std::strcmp(name, "brightness") == 0) {
            loadFloatTrack(m->value, mBrightnesses);
        }
    }
    // First values are applied here because prepareForFrame returns early when no track has two or
    // more values.
    if (!mColors.empty()) mColor = mColors.values.front();
    if (!mOpacities.empty()) mOpacity = mOpacities.values.front();
    if (!mHues.empty()) mOffsets.x = mHues.values.front();
    if (!mSaturations.empty()) mOffsets.y = mSaturations.values.front();
    if (!mBrightnesses.empty()) mOffsets.z = mBrightnesses.values.front();
    const size_t counts[5] = {mColors.values.size(), mOpacities.values.size(), mHues.values.size(),
                              mSaturations.values.size(), mBrightnesses.values.size()};
    for (size_t n : counts) {
        if (n >= 1) mChanged = true;
        if (n >= 2) mAnimated = true;
    }
}

void AnimateColor::prepareForFrame(long long frame) {
    if (!mAnimated) return;
    if (mColors.update(frame, mColor)) mChanged = true;
    if (mOpacities.update(frame, mOpacity)) mChanged = true;
    if (mHues.update(frame, mOffsets.x)) mChanged = true;
    if (mSaturations.update(frame, mOffsets.y)) mChanged = true;
    if (mBrightnesses.update(frame, mOffsets.z)) mChanged = true;
}

Color AnimateColor::readValue(Color base, float weight) {
    // Reading consumes the flag, so a caller interested in changes must test it before this call.
    mChanged = false;
    const float w = weight;
    const float alpha = (1.0f - w) * base.a() + w * mOpacity;
    float r = base.r();
    float g = base.g();
    float b = base.b();
    if (!mColors.empty()) {
        // The entry's own alpha is overridden; transparency comes from the base and the opacity
        // alone.
        const Color c(mColor | 0xFF000000u);
        r = c.r() * w + base.r() * (1.0f - w);
        g = c.g() * w + base.g() * (1.0f - w);
        b = c.b() * w + base.b() * (1.0f - w);
    }
    // Without offsets the colour skips the HSB round trip, whose whole-number steps would shift it
    // slightly.
    if (mOffsets.x == 0.0f && mOffsets.y == 0.0f && mOffsets.z == 0.0f) return Color(r, g, b, alpha);
    float h, s, v;
    rgbToHsb(r, g, b, h, s, v);
    // The weight scales the offset before it is added: hue 350 with offset 40 at weight 0.5 gives
    // 370, wrapped to 10.
    float hue = fmodf(w * mOffsets.x + h, 360.0f);
    if (hue < 0.0f) hue += 360.0f;
    // A tiny negative remainder can round up to 360; an infinite offset gives NaN.
    if (!(hue >= 0.0f && hue < 360.0f)) hue = 0.0f;
    // Sums outside 0 to 100 are clamped in hsbToRgb: saturation 80 plus half of 50 is 105 and
    // counts as 100.
    hsbToRgb(hue, w * mOffsets.y + s, w * mOffsets.z + v, r, g, b);
    return Color(r, g, b, alpha);
}

}  // namespace Core
}  // namespace Quorvane
