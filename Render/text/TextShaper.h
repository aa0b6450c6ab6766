// Bidi and shaping: the content of a text split into paragraphs at line
// breaks, each paragraph into runs of one bidi level, script and face (a
// fallback face for characters the font lacks), each run shaped with
// HarfBuzz; box text also learns where its lines may break (ICU). The
// shaping is done once, at no size, for all the sizes a build tries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/FontFace.h"

namespace Quorvane {
namespace Core {

class TextFont;

// One character of the content as shaped once, at no size.
struct TextShapedCharacter {
    const char* text = nullptr;
    FontFace* face = nullptr;  // of the cluster's glyphs
    uint32_t firstGlyph = 0;   // a cluster start's glyphs in TextShaping::glyphs
    uint32_t glyphCount = 0;
    uint8_t byteCount = 0;
    uint8_t level = 0;
    uint8_t baseLevel = 0;
    bool clusterStart = true;
    bool breakBefore = false;
    bool graphemeStart = true;
    bool lineBreak = false;
    bool softHyphen = false;
};

// The content shaped once for every size a build tries: characters,
// their glyphs in font units, and what was left out.
struct TextShaping {
    FontFace* face = nullptr;
    std::vector<TextShapedCharacter> characters;
    std::vector<GlyphRun::Glyph> glyphs;
    std::vector<uint32_t> controls;  // left out, in order of first use
    std::vector<uint32_t> noFont;    // no installed font has them
    size_t counted = 0;              // characters other than line breaks
};

class TextShaper {
public:
    // What is shaped and how.
    struct Input {
        const std::string* content = nullptr;
        uint32_t maxCount = 0;
        bool boxText = false;
        bool vertical = false;
        TextFont* font = nullptr;  // the fallback faces
    };

    // The sizes of the build under way share one shaping until release().
    void keep() { mKeepShaping = true; }
    void release();
    // The shaping of the content with `face`: the one kept for the build
    // under way, else a new one.
    const TextShaping& shapingFor(FontFace* face, const Input& input);

private:
    static void shapeCharacters(FontFace* face, const Input& input, TextShaping& shaping);
    // One paragraph (the characters between line breaks): bidi levels,
    // scripts and faces, then each run of one level, script and face.
    static void shapeParagraph(FontFace* face, const Input& input, const std::vector<uint32_t>& text, size_t first,
                               TextShaping& shaping);
    // The face of each character of a paragraph.
    static std::vector<FontFace*> paragraphFaces(FontFace* face, const Input& input,
                                                 const std::vector<uint32_t>& text, TextShaping& shaping);
    // Hands the glyphs of a run shaped from characters [r0, r1) to the
    // clusters' first characters.
    static void assignClusters(const GlyphRun& run, size_t r0, size_t r1, FontFace* face,
                               TextShapedCharacter* chars, std::vector<GlyphRun::Glyph>& glyphs);
    // Marks where box text may break its lines (Unicode line-break
    // opportunities) and where grapheme clusters start.
    static void markBreaks(const std::vector<uint32_t>& codepoints, TextShaping& shaping);

    std::unique_ptr<TextShaping> mShaping;
    bool mKeepShaping = false;
};

}  // namespace Core
}  // namespace Quorvane
