#include "text/TextShaper.h"

#include <algorithm>

#include <fribidi.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include "text/TextFont.h"

namespace Quorvane {
namespace Core {

namespace {

// Bytes of a character that starts with `lead`: 1 below 0x80, else the
// number of leading one bits.
size_t leadByteCount(unsigned char lead) {
    if (lead < 0x80) return 1;
    size_t n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    return n;
}

// One character of the content: where its bytes are and what it is.
struct SourceChar {
    size_t offset;
    size_t bytes;
    uint32_t codepoint;
};

uint32_t decode(const unsigned char* p, size_t bytes) {
    if (bytes == 1) return p[0] < 0x80 ? p[0] : 0xFFFD;
    if (bytes > 4) return 0xFFFD;
    uint32_t cp = p[0] & (0x7Fu >> bytes);
    for (size_t k = 1; k < bytes; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

hb_unicode_general_category_t categoryOf(uint32_t cp) {
    return hb_unicode_general_category(hb_unicode_funcs_get_default(), cp);
}

bool isMark(uint32_t cp) {
    const hb_unicode_general_category_t c = categoryOf(cp);
    return c == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || c == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           c == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Invisible characters: they never ask for a fallback face.
bool isControl(uint32_t cp) {
    const hb_unicode_general_category_t c = categoryOf(cp);
    return c == HB_UNICODE_GENERAL_CATEGORY_CONTROL || c == HB_UNICODE_GENERAL_CATEGORY_FORMAT;
}

// Control characters that are neither drawn nor laid out: all but line
// breaks and tabs.
bool isLeftOut(uint32_t cp) {
    return cp != '\n' && cp != '\r' && cp != '\t' && categoryOf(cp) == HB_UNICODE_GENERAL_CATEGORY_CONTROL;
}

// Scripts of a paragraph; common and inherited characters take the script
// of the characters before them (leading ones that of the first real one).
std::vector<hb_script_t> resolveScripts(const std::vector<uint32_t>& text) {
    std::vector<hb_script_t> scripts(text.size(), HB_SCRIPT_COMMON);
    hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
    hb_script_t last = HB_SCRIPT_INVALID;
    for (size_t i = 0; i < text.size(); ++i) {
        const hb_script_t s = hb_unicode_script(funcs, text[i]);
        const bool weak = s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
        if (!weak) {
            if (last == HB_SCRIPT_INVALID)
                for (size_t k = 0; k < i; ++k) scripts[k] = s;
            last = s;
        }
        scripts[i] = last == HB_SCRIPT_INVALID ? HB_SCRIPT_COMMON : last;
    }
    return scripts;
}

// Bidi embedding levels of one paragraph, its base direction taken from its
// first strong character; all 0 when FriBidi fails. `base` receives the
// paragraph's own level.
std::vector<uint8_t> bidiLevels(const std::vector<uint32_t>& text, uint8_t& base) {
    const FriBidiStrIndex n = (FriBidiStrIndex)text.size();
    std::vector<uint8_t> levels(text.size(), 0);
    base = 0;
    if (n == 0) return levels;
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    std::vector<FriBidiLevel> out(text.size());
    const FriBidiChar* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, out.data()) == 0)
        return levels;
    base = FRIBIDI_IS_RTL(direction) ? 1 : 0;
    for (size_t i = 0; i < text.size(); ++i) levels[i] = (uint8_t)out[i];
    return levels;
}

bool isLineSeparator(uint32_t cp) { return cp == 0x2028 || cp == 0x2029; }

// The characters of `content` that are kept: line breaks do not count
// against the max count; control characters other than line breaks and
// tabs are left out (and listed in `controls`); a line break reads as LF.
std::vector<SourceChar> keptCharacters(const std::string& content, uint32_t maxCount, std::vector<uint32_t>& controls) {
    // The whole content: a NUL is a control character like any other.
    const char* base = content.data();
    const size_t length = content.size();
    std::vector<SourceChar> chars;
    unsigned long long counted = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char lead = (unsigned char)base[i];
        if ((lead & 0xC0) == 0x80) continue;
        const size_t bytes = std::min(leadByteCount(lead), length - i);
        const uint32_t cp = decode(reinterpret_cast<const unsigned char*>(base + i), bytes);
        if (isLeftOut(cp)) {
            if (std::find(controls.begin(), controls.end(), cp) == controls.end()) controls.push_back(cp);
            continue;
        }
        // CR LF is one line break (the LF's); a lone CR breaks the line as LF does.
        if (lead == '\r' && i + 1 < length && base[i + 1] == '\n') continue;
        const bool newline = (bytes == 1 && (lead == '\n' || lead == '\r')) || isLineSeparator(cp);
        if (!newline && ++counted > maxCount) break;
        chars.push_back({i, bytes, newline ? (uint32_t)'\n' : cp});
    }
    return chars;
}

}  // namespace

void TextShaper::release() {
    mKeepShaping = false;
    mShaping.reset();
}

const TextShaping& TextShaper::shapingFor(FontFace* face, const Input& input) {
    if (!mKeepShaping || !mShaping || mShaping->face != face) {
        mShaping.reset(new TextShaping());
        shapeCharacters(face, input, *mShaping);
    }
    return *mShaping;
}

void TextShaper::shapeCharacters(FontFace* face, const Input& input, TextShaping& shaping) {
    const std::string& content = *input.content;
    const std::vector<SourceChar> chars = keptCharacters(content, input.maxCount, shaping.controls);
    shaping.face = face;
    shaping.characters.resize(chars.size());
    std::vector<uint32_t> codepoints(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        TextShapedCharacter& s = shaping.characters[i];
        s.text = content.data() + chars[i].offset;
        s.byteCount = (uint8_t)chars[i].bytes;
        s.lineBreak = chars[i].codepoint == '\n';
        s.softHyphen = chars[i].codepoint == 0xAD;
        if (!s.lineBreak) ++shaping.counted;
        codepoints[i] = chars[i].codepoint;
    }
    // Paragraphs end at line breaks; a tab is shaped as a space.
    std::vector<uint32_t> text;
    for (size_t p0 = 0, i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && !shaping.characters[i].lineBreak) continue;
        text.clear();
        for (size_t k = p0; k < i; ++k) text.push_back(codepoints[k] == '\t' ? ' ' : codepoints[k]);
        shapeParagraph(face, input, text, p0, shaping);
        p0 = i + 1;
    }
    if (input.boxText) markBreaks(codepoints, shaping);
}

std::vector<FontFace*> TextShaper::paragraphFaces(FontFace* face, const Input& input, const std::vector<uint32_t>& text,
                                                  TextShaping& shaping) {
    std::vector<FontFace*> faces(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Marks and controls stay with the face of the character they follow.
        const bool follow = i > 0 && (isControl(text[i]) || (isMark(text[i]) && faces[i - 1]->hasGlyph(text[i])));
        faces[i] = follow               ? faces[i - 1]
                   : isControl(text[i]) ? face
                                        : input.font->faceFor(face, text[i], shaping.noFont);
    }
    return faces;
}

void TextShaper::shapeParagraph(FontFace* face, const Input& input, const std::vector<uint32_t>& text, size_t first,
                                TextShaping& shaping) {
    if (text.empty()) return;
    const bool vertical = input.vertical;
    uint8_t baseLevel = 0;
    const std::vector<uint8_t> levels = bidiLevels(text, baseLevel);
    const std::vector<hb_script_t> scripts = resolveScripts(text);
    const std::vector<FontFace*> faces = paragraphFaces(face, input, text, shaping);
    TextShapedCharacter* chars = shaping.characters.data() + first;
    for (size_t i = 0; i < text.size(); ++i) {
        chars[i].level = levels[i];
        chars[i].baseLevel = baseLevel;
    }
    // Upright characters of vertical text do not kern with the ones lying on their side.
    const auto upright = [&](size_t i) { return vertical && chars[i].byteCount > 1; };
    GlyphRun run;
    for (size_t r0 = 0; r0 < text.size();) {
        size_t r1 = r0 + 1;
        while (r1 < text.size() && levels[r1] == levels[r0] && scripts[r1] == scripts[r0] && faces[r1] == faces[r0] &&
               upright(r1) == upright(r0))
            ++r1;
        faces[r0]->shapeRun(text.data(), (int)text.size(), (int)r0, (int)(r1 - r0), levels[r0] & 1,
                            hb_script_to_iso15924_tag(scripts[r0]), run);
        assignClusters(run, r0, r1, faces[r0], chars, shaping.glyphs);
        r0 = r1;
    }
}

void TextShaper::assignClusters(const GlyphRun& run, size_t r0, size_t r1, FontFace* face, TextShapedCharacter* chars,
                                std::vector<GlyphRun::Glyph>& glyphs) {
    // Each character starts a cluster or belongs to the one before it; a
    // cluster's glyphs keep the run's (visual) order.
    const size_t count = r1 - r0;
    std::vector<uint32_t> offsets(count + 1, 0);
    for (const GlyphRun::Glyph& g : run.glyphs)
        if (g.cluster >= r0 && g.cluster < r1) ++offsets[g.cluster - r0 + 1];
    for (size_t k = 0; k < count; ++k) offsets[k + 1] += offsets[k];
    const size_t base = glyphs.size();
    glyphs.resize(base + offsets[count]);
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (const GlyphRun::Glyph& g : run.glyphs)
        if (g.cluster >= r0 && g.cluster < r1) glyphs[base + next[g.cluster - r0]++] = g;
    for (size_t k = 0; k < count; ++k) {
        TextShapedCharacter& c = chars[r0 + k];
        c.face = face;
        c.clusterStart = k == 0 || offsets[k + 1] > offsets[k];
        c.firstGlyph = (uint32_t)(base + offsets[k]);
        c.glyphCount = offsets[k + 1] - offsets[k];
    }
}

void TextShaper::markBreaks(const std::vector<uint32_t>& codepoints, TextShaping& shaping) {
    // The text as UTF-16 and the character each code unit belongs to.
    std::vector<UChar> units;
    std::vector<size_t> owner;
    for (size_t i = 0; i < codepoints.size(); ++i) {
        UChar pair[2];
        int32_t n = 0;
        UBool error = false;
        U16_APPEND(pair, n, 2, (UChar32)codepoints[i], error);
        if (error) {
            pair[0] = 0xFFFD;
            n = 1;
        }
        for (int32_t k = 0; k < n; ++k) {
            units.push_back(pair[k]);
            owner.push_back(i);
        }
    }
    std::vector<TextShapedCharacter>& chars = shaping.characters;
    if (units.empty() || codepoints.size() != chars.size()) return;
    const auto mark = [&](UBreakIteratorType type, bool TextShapedCharacter::*flag) {
        for (TextShapedCharacter& ch : chars) ch.*flag = false;
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* it = ubrk_open(type, "", units.data(), (int32_t)units.size(), &status);
        if (U_FAILURE(status) || !it) {
            // Without the iterator every character stands alone.
            for (TextShapedCharacter& ch : chars) ch.*flag = true;
            return;
        }
        for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
            if (b > 0 && (size_t)b < units.size()) chars[owner[(size_t)b]].*flag = true;
        ubrk_close(it);
    };
    mark(UBRK_LINE, &TextShapedCharacter::breakBefore);
    mark(UBRK_CHARACTER, &TextShapedCharacter::graphemeStart);
    chars.front().graphemeStart = true;
}

}  // namespace Core
}  // namespace Quorvane
