// One face of a font file, read with FreeType and shaped with HarfBuzz:
// its names (as the font registry names them), its metrics at a size in
// layout pixels (y down), run shaping and glyph outlines.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "project/FontFaceNames.h"
#include "text/GlyphPath.h"

struct hb_font_t;
struct hb_buffer_t;

namespace Quorvane {
namespace Core {

// Font metrics at one size, in pixels, y down: ascent and descent are
// positive distances from the baseline, yMax = -head.yMin scaled (how far
// the lowest glyph reaches below the baseline).
struct FontMetrics {
    float size = 0.0f;
    float ascent = 0.0f;
    float vAscent = 0.0f;  // vhea values as stored, 0 without vhea
    float descent = 0.0f;
    float vDescent = 0.0f;
    float lineGap = 0.0f;
    float xHeight = 0.0f;
    float capHeight = 0.0f;  // OS/2 version 2 and later, else 0
    float xMin = 0.0f;
    float yMin = 0.0f;
    float xMax = 0.0f;
    float yMax = 0.0f;
    float underlinePosition = 0.0f;
    float underlineThickness = 0.0f;
    float strikethroughPosition = 0.0f;
    float strikethroughThickness = 0.0f;
};

// Shaped glyphs in font units, in visual order; offsets are y up as
// HarfBuzz gives them; `cluster` is the index of the first character of the
// glyph's cluster in the shaped text.
struct GlyphRun {
    struct Glyph {
        uint32_t id;
        int32_t xAdvance;
        int32_t xOffset;
        int32_t yOffset;
        uint32_t cluster;
    };
    std::vector<Glyph> glyphs;
};

class FontFace {
public:
    // The calling thread's FreeType library, made on first use; null when
    // FreeType cannot start. Faces keep a reference to the library they
    // were made with, so either may go first.
    static FT_Library threadLibrary();

    // Number of faces in a font file; false with FreeType's error code when
    // the file cannot be read as a font.
    static bool countFaces(const std::string& path, long& count, unsigned& error);
    // Face `index` of a font file; null with an error code when it cannot be
    // opened or is not an sfnt (TrueType or OpenType) face.
    static FontFace* open(const std::string& path, long index, unsigned& error);

    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const FontFaceNames& names() const { return mNames; }
    long index() const { return mIndex; }
    unsigned unitsPerEm() const { return mUnitsPerEm; }
    FontMetrics metrics(float size) const;

    const std::string& path() const { return mPath; }
    bool hasGlyph(uint32_t codepoint) const;
    bool bold() const { return mFace->style_flags & FT_STYLE_FLAG_BOLD; }
    bool italic() const { return mFace->style_flags & FT_STYLE_FLAG_ITALIC; }

    // Shapes characters [start, start + count) of `text` (the rest is
    // context for joining) in one direction and script (an ISO 15924 tag,
    // 0 to guess it) with the font's kerning and default features, at
    // unhinted design advances.
    bool shapeRun(const uint32_t* text, int length, int start, int count, bool rightToLeft, uint32_t script,
                  GlyphRun& run);
    // Appends the outlines of a run, pen advancing by the glyph advances,
    // scaled by `scale` pixels per unit with y flipped to point down.
    void appendOutline(const GlyphRun& run, double scale, GlyphPath& out) const;

private:
    FontFace(FT_Library library, FT_Face face, const std::string& path, long index);
    bool prepareShaping();

    FT_Library mLibrary;
    FT_Face mFace;
    std::string mPath;
    long mIndex;
    unsigned mUnitsPerEm;
    FontFaceNames mNames;
    hb_font_t* mHbFont = nullptr;
    hb_buffer_t* mHbBuffer = nullptr;
    bool mShapingTried = false;
};

}  // namespace Core
}  // namespace Quorvane
