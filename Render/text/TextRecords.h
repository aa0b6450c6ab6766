// The records a text build passes between its steps: the kinds of text, one
// shaped character, one placed character and the image a build hands out,
// with the few pen rules every step shares.
#pragma once

#include <cstdint>

#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "text/FontFace.h"
#include "text/GlyphPath.h"

namespace Quorvane {
namespace Core {

// The kinds a text description chooses between.
struct TextKinds {
    enum FontCacheMode : int32_t { kLoadEachTime = 0, kKeepLoaded = 1 };
    enum TextType : int32_t { kPointText = 0, kBoxText = 1 };
    enum TextDirectionType : int32_t { kHorizontalText = 0, kVerticalText = 1 };
    enum TextAlignmentType : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };
    enum TextStrokeStyle : int32_t { kStrokeOverFill = 0, kFillOverStroke = 1 };
    // The largest side a raster scale may lead to, of the atlas and of the
    // texture a text is drawn into.
    static constexpr int kMaxAtlasSide = 4096;
    // A length without a limit (a zero canvas side).
    static constexpr double kNoLimit = 2147483647.0;
};

// One shaped character of a build; the outline (its whole cluster's, on
// the cluster's first character) sits in its cell with the cell's
// top-left corner at (0, 0). The cell starts `inkLeft` left of the pen
// and the pen moves on by `penAdvance` (kerning included). The baseline
// lies `rise` below the cell's top: the ascent, or more for a glyph that
// rises above it.
struct TextCharacterData {
    GlyphBox bounds;
    double advance = 0.0;
    double height = 0.0;
    double penAdvance = 0.0;
    double inkLeft = 0.0;
    double rise = 0.0;
    uint8_t level = 0;      // bidi embedding level; odd is right to left
    uint8_t baseLevel = 0;  // the level of its paragraph
    bool clusterStart = true;
    bool lineBreak = false;   // LF, CR, U+2028 or U+2029
    bool softHyphen = false;  // U+00AD: shown as a hyphen only where a line breaks after it
    // Box text may start a line before this character: a line-break
    // opportunity, and where a word longer than its line is split.
    bool breakBefore = false;
    bool graphemeStart = true;
    bool space = false;  // hangs past the line's end instead of wrapping
    GlyphPath path;
    FontMetrics metrics;
    const char* text = nullptr;
    double tracking = 0.0;
    uint8_t byteCount = 0;
};

// One placed character, in layout order (line by line).
struct TextLayoutData {
    Rect atlasRect;    // cell in the atlas; zero outside the atlas path
    Rect glyphBounds;  // ink box inside the cell
    Rect frameRect;    // cell in layout space for the current frame
    Rect layoutRect;   // cell in layout space as laid out
    double advance = 0.0;
    double height = 0.0;
    int16_t line = 0;
    float ascent = 0.0f;
    float descent = 0.0f;
    float lineGap = 0.0f;
    float capHeight = 0.0f;
    const char* text = nullptr;  // into the builder's content
    double tracking = 0.0;
    uint8_t byteCount = 0;
    Vec2 baseTracking{0.0f, 0.0f};
    Vec2 baseLineSpacing{0.0f, 0.0f};
    bool clusterStart = true;   // false: drawn by an earlier record's cluster
    uint32_t visualOrder = 0;   // place on its line from the left
    bool hangs = false;         // a space at a wrapped line's end: not aligned
};

// An image handed out with new; the receiver frees `pixels` with free()
// and the record with delete. Words are 0xAARRGGBB, rows top-down.
struct TextImageData {
    bool valid = true;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    void* pixels = nullptr;
    int32_t format = 2;  // RGBA
};

// Vertical text keeps characters of more than one byte upright.
inline bool isUpright(bool vertical, const TextCharacterData& ch) { return vertical && ch.byteCount > 1; }

// Pen advance of an upright character in vertical text.
inline double verticalAdvance(const FontMetrics& m) {
    const double v = (double)m.vAscent - (double)m.vDescent;
    return v < 1.0 ? (double)m.ascent + (double)m.descent : v;
}

// How far the pen moves after a character; the later characters of a
// cluster do not move it.
inline double penStep(bool vertical, const TextCharacterData& ch) {
    if (!ch.clusterStart) return 0.0;
    return (isUpright(vertical, ch) ? verticalAdvance(ch.metrics) : ch.penAdvance) + ch.tracking;
}

inline Rect inkRect(const GlyphBox& b) {
    return Rect((float)b.x0, (float)b.y0, (float)(b.x1 - b.x0), (float)(b.y1 - b.y0));
}

}  // namespace Core
}  // namespace Quorvane
