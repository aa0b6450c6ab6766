#include "text/TextBuilder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include <FreeImage.h>
#include <fribidi.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "foundation/Color.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "gl/GLTexture.h"
#include "gl/PictureSize.h"
#include "log/corelog.h"
#include "project/FontConfig.h"
#include "project/RenderSettings.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr double kNoLimit = 2147483647.0;

// Bytes of a character that starts with `lead`: 1 below 0x80, else the
// number of leading one bits.
size_t leadByteCount(unsigned char lead) {
    if (lead < 0x80) return 1;
    size_t n = 0;
    while (n < 8 && (lead & (0x80u >> n))) ++n;
    return n;
}

// A line break: LF, U+2028, U+2029, or a CR not followed by LF (the CR of
// CR LF is dropped before shaping).
bool isLineFeed(const TextBuilder::CharacterData& ch) { return ch.lineBreak; }

// Vertical text keeps characters of more than one byte upright.
bool isUpright(bool vertical, const TextBuilder::CharacterData& ch) { return vertical && ch.byteCount > 1; }

// Pen advance of an upright character in vertical text.
double verticalAdvance(const FontMetrics& m) {
    const double v = (double)m.vAscent - (double)m.vDescent;
    return v < 1.0 ? (double)m.ascent + (double)m.descent : v;
}

// How far the pen moves after a character; the later characters of a
// cluster do not move it.
double penStep(bool vertical, const TextBuilder::CharacterData& ch) {
    if (!ch.clusterStart) return 0.0;
    return (isUpright(vertical, ch) ? verticalAdvance(ch.metrics) : ch.penAdvance) + ch.tracking;
}

uint32_t colorByte(float v) {
    const float t = std::trunc(v * 255.0f);
    if (!(t > 0.0f)) return 0;
    return t >= 255.0f ? 255u : (uint32_t)t;
}

}  // namespace

TextBuilder::TextBuilder(FontCacheMode mode) : mFontCacheMode(mode) {}

TextBuilder::TextBuilder(std::string text, FontCacheMode mode) : mFontCacheMode(mode), mContent(std::move(text)) {}

TextBuilder::TextBuilder(const TextBuilder& o)
    : mFontCacheMode(o.mFontCacheMode),
      mAdaptive(o.mAdaptive),
      mTextType(o.mTextType),
      mCanvasWidth(o.mCanvasWidth),
      mCanvasHeight(o.mCanvasHeight),
      mBoxX(o.mBoxX),
      mBoxY(o.mBoxY),
      mBoxWidth(o.mBoxWidth),
      mBoxHeight(o.mBoxHeight),
      mCharacterSpace(o.mCharacterSpace),
      mLineSpace(o.mLineSpace),
      mStandardLineSpace(o.mStandardLineSpace),
      mFontSize(o.mFontSize),
      mFontColor(o.mFontColor),
      mBackgroundColor(o.mBackgroundColor),
      mTextDirection(o.mTextDirection),
      mAlignment(o.mAlignment),
      mStrokeWidth(o.mStrokeWidth),
      mStrokeColor(o.mStrokeColor),
      mStrokeStyle(o.mStrokeStyle),
      mLayoutAsOldVersion(o.mLayoutAsOldVersion) {}

TextBuilder::~TextBuilder() {
    closeLossLog();
    delete mFontFace;
}

void TextBuilder::setCanvasSize(uint32_t width, uint32_t height) {
    mCanvasWidth = width;
    mCanvasHeight = height;
}

void TextBuilder::setTextBox(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    mBoxX = x;
    mBoxY = y;
    mBoxWidth = width;
    mBoxHeight = height;
}

void TextBuilder::setFontFace(FontFace* face) {
    if (face == mFontFace) return;
    delete mFontFace;
    mFontFace = face;
}

void TextBuilder::setLineSpace(int32_t space) {
    mLineSpace = space;
    mStandardLineSpace = false;
}

void TextBuilder::setAdaptive(bool adaptive, bool startFromBox) {
    mAdaptive = adaptive;
    mStartFromBox = startFromBox;
    // Without a line space, leaving standard spacing would put every line
    // on one baseline.
    if (adaptive || mLineSpace != 0) mStandardLineSpace = adaptive;
}

bool TextBuilder::setFontFromFile(const std::string& file, const std::string& family, const std::string& style) {
    if (!family.empty()) {
        mFontFamily = family;
        mFontName.clear();
    }
    if (!style.empty()) {
        mFontStyle = style;
        mFontName.clear();
    }
    if (mFontCacheMode == kKeepLoaded) {
        delete mFontFace;
        mFontFace = loadFontFaceFromFile(file, mFontName, mFontFamily, mFontStyle);
        return mFontFace != nullptr;
    }
    mFontFile = file;
    return true;
}

namespace {

// A font that is not registered: fontconfig finds the family and style, else
// the default face of the registry or of the system.
std::string unregisteredFont(const std::string& family, const std::string& style) {
    std::string font;
    if (!family.empty()) font = FontConfig::match(family, style);
    if (font.empty()) font = RenderSettings::getDefaultFont();
    if (font.empty()) font = FontConfig::match("", "");
    return font;
}

}  // namespace

std::string TextBuilder::fontWithoutFile() const {
    const std::string font = RenderSettings::findFontByFontName(mFontFamily, mFontStyle, mFontName);
    return font.empty() ? unregisteredFont(mFontFamily, mFontStyle) : font;
}

std::string TextBuilder::registeredFont(const std::string& user) const {
    std::string font = RenderSettings::findFontByFileName(mFontFile);
    if (font.empty()) font = RenderSettings::findFontByFontName(mFontFamily, mFontStyle, mFontName);
    if (!font.empty()) return font;
    font = unregisteredFont(mFontFamily, mFontStyle);
    if (!mFontFile.empty() || !mFontFamily.empty() || !mFontName.empty()) {
        VELogWarn("Font '%s' (family '%s', style '%s') of text %s is not registered; drawn with %s",
                  mFontFile.empty() ? mFontName.c_str() : mFontFile.c_str(), mFontFamily.c_str(),
                  mFontStyle.c_str(), user.empty() ? "-" : user.c_str(),
                  font.empty() ? "no face" : font.c_str());
    }
    return font;
}

FontFace* TextBuilder::loadFontFaceFromFile(const std::string& file, const std::string& name,
                                            const std::string& family, const std::string& style) {
    VELogDebug("TextBuilder: load a font : %s", file.c_str());
    long count = 0;
    unsigned error = 0;
    if (!FontFace::countFaces(file, count, error)) {
        VELogError("TextBuilder: Failed to load a font (err=%u)", error);
        return nullptr;
    }
    FontFace* firstLoaded = nullptr;
    for (long i = 0; i < count; ++i) {
        FontFace* face = FontFace::open(file, i, error);
        if (!face) {
            VELogError("TextBuilder: Failed to load a font-face (err=%u)", error);
            continue;
        }
        const FontFaceNames& names = face->names();
        const bool match = (!name.empty() && name == names.mPostScriptName) || family.empty() ||
                           (family == names.mFamily && (style.empty() || style == names.mStyle));
        if (match) {
            delete firstLoaded;
            return face;
        }
        if (firstLoaded)
            delete face;
        else
            firstLoaded = face;
    }
    // No match: the first face that loaded (index 0 when it loads).
    return firstLoaded;
}

FontFace* TextBuilder::faceForBuild(bool& owned) {
    owned = false;
    if (mFontFace) return mFontFace;
    // A file that failed once is not tried (and logged) again for every frame.
    const bool failedBefore = mFontFailed && mFailedFontFile == mFontFile;
    FontFace* face = failedBefore || mFontFile.empty()
                         ? nullptr
                         : loadFontFaceFromFile(mFontFile, mFontName, mFontFamily, mFontStyle);
    if (!face) {
        // Drawn with the font the text would have without the file, looked
        // up once.
        if (!failedBefore) mStandInFont = fontWithoutFile();
        mFontFailed = true;
        mFailedFontFile = mFontFile;
        const std::string& other = mStandInFont;
        if (!other.empty() && other != mFontFile) face = loadFontFaceFromFile(other, "", "", "");
        if (!face) {
            if (!failedBefore) VELogError("TextBuilder(gpu): Failed to load a font");
            return nullptr;
        }
        const char* name = mName.empty() ? "-" : mName.c_str();
        if (!failedBefore && mFontFile.empty())
            VELogWarn("Text %s has no font file; drawn with %s", name, other.c_str());
        else if (!failedBefore)
            VELogWarn("Text %s: the font '%s' cannot be loaded; drawn with %s", name, mFontFile.c_str(), other.c_str());
    }
    if (mFontCacheMode == kKeepLoaded)
        mFontFace = face;
    else
        owned = true;
    return face;
}

namespace {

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
std::vector<SourceChar> keptCharacters(const std::string& content, uint32_t maxCount,
                                       std::vector<uint32_t>& controls) {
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

FontFace* TextBuilder::faceFor(FontFace* face, uint32_t codepoint) {
    if (face->hasGlyph(codepoint)) return face;
    for (const std::unique_ptr<FontFace>& f : mFallbackFaces)
        if (f->hasGlyph(codepoint)) return f.get();
    // No installed font has it: drawn as the face's missing-glyph box.
    const auto missing = [&]() {
        if (!u_hasBinaryProperty((UChar32)codepoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
            std::find(mLosses.noFont.begin(), mLosses.noFont.end(), codepoint) == mLosses.noFont.end())
            mLosses.noFont.push_back(codepoint);
        return face;
    };
    const FallbackFont font = FontConfig::fallbackFor(codepoint, face->bold(), face->italic());
    if (font.file.empty()) return missing();
    for (const std::unique_ptr<FontFace>& f : mFallbackFaces)
        if (f->path() == font.file && f->index() == font.index) return missing();  // has no glyph for it either
    unsigned error = 0;
    std::unique_ptr<FontFace> fallback(FontFace::open(font.file, font.index, error));
    if (!fallback || !fallback->hasGlyph(codepoint)) return missing();
    VELogWarn("TextBuilder: the font \"%s\" lacks characters of the text (U+%04X); they are drawn from \"%s\" (%s)",
              face->names().mFamily.c_str(), codepoint, fallback->names().mFamily.c_str(), font.file.c_str());
    mFallbackFaces.push_back(std::move(fallback));
    return mFallbackFaces.back().get();
}

const TextBuilder::Shaping& TextBuilder::shapingFor(FontFace* face) {
    if (!mKeepShaping || !mShaping || mShaping->face != face) {
        mShaping.reset(new Shaping());
        shapeCharacters(face, *mShaping);
    }
    return *mShaping;
}

void TextBuilder::shapeCharacters(FontFace* face, Shaping& shaping) {
    mLosses.controls.clear();
    mLosses.noFont.clear();
    const std::vector<SourceChar> chars = keptCharacters(mContent, mMaxCount, mLosses.controls);
    shaping.face = face;
    shaping.characters.resize(chars.size());
    std::vector<uint32_t> codepoints(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        ShapedCharacter& s = shaping.characters[i];
        s.text = mContent.data() + chars[i].offset;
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
        shapeParagraph(face, text, p0, shaping);
        p0 = i + 1;
    }
    shaping.controls = mLosses.controls;
    shaping.noFont = mLosses.noFont;
    if (mTextType == kBoxText) markBreaks(codepoints, shaping);
}

std::vector<FontFace*> TextBuilder::paragraphFaces(FontFace* face, const std::vector<uint32_t>& text) {
    std::vector<FontFace*> faces(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Marks and controls stay with the face of the character they follow.
        const bool follow = i > 0 && (isControl(text[i]) || (isMark(text[i]) && faces[i - 1]->hasGlyph(text[i])));
        faces[i] = follow ? faces[i - 1] : isControl(text[i]) ? face : faceFor(face, text[i]);
    }
    return faces;
}

void TextBuilder::shapeParagraph(FontFace* face, const std::vector<uint32_t>& text, size_t first,
                                 Shaping& shaping) {
    if (text.empty()) return;
    const bool vertical = mTextDirection == kVerticalText;
    uint8_t baseLevel = 0;
    const std::vector<uint8_t> levels = bidiLevels(text, baseLevel);
    const std::vector<hb_script_t> scripts = resolveScripts(text);
    const std::vector<FontFace*> faces = paragraphFaces(face, text);
    ShapedCharacter* chars = shaping.characters.data() + first;
    for (size_t i = 0; i < text.size(); ++i) {
        chars[i].level = levels[i];
        chars[i].baseLevel = baseLevel;
    }
    // Upright characters of vertical text do not kern with the ones lying on their side.
    const auto upright = [&](size_t i) { return vertical && chars[i].byteCount > 1; };
    GlyphRun run;
    for (size_t r0 = 0; r0 < text.size();) {
        size_t r1 = r0 + 1;
        while (r1 < text.size() && levels[r1] == levels[r0] && scripts[r1] == scripts[r0] &&
               faces[r1] == faces[r0] && upright(r1) == upright(r0))
            ++r1;
        faces[r0]->shapeRun(text.data(), (int)text.size(), (int)r0, (int)(r1 - r0), levels[r0] & 1,
                            hb_script_to_iso15924_tag(scripts[r0]), run);
        assignClusters(run, r0, r1, faces[r0], chars, shaping.glyphs);
        r0 = r1;
    }
}

void TextBuilder::assignClusters(const GlyphRun& run, size_t r0, size_t r1, FontFace* face, ShapedCharacter* chars,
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
        ShapedCharacter& c = chars[r0 + k];
        c.face = face;
        c.clusterStart = k == 0 || offsets[k + 1] > offsets[k];
        c.firstGlyph = (uint32_t)(base + offsets[k]);
        c.glyphCount = offsets[k + 1] - offsets[k];
    }
}

void TextBuilder::markBreaks(const std::vector<uint32_t>& codepoints, Shaping& shaping) {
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
    std::vector<ShapedCharacter>& chars = shaping.characters;
    if (units.empty() || codepoints.size() != chars.size()) return;
    const auto mark = [&](UBreakIteratorType type, bool ShapedCharacter::*flag) {
        for (ShapedCharacter& ch : chars) ch.*flag = false;
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* it = ubrk_open(type, "", units.data(), (int32_t)units.size(), &status);
        if (U_FAILURE(status) || !it) {
            // Without the iterator every character stands alone.
            for (ShapedCharacter& ch : chars) ch.*flag = true;
            return;
        }
        for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
            if (b > 0 && (size_t)b < units.size()) chars[owner[(size_t)b]].*flag = true;
        ubrk_close(it);
    };
    mark(UBRK_LINE, &ShapedCharacter::breakBefore);
    mark(UBRK_CHARACTER, &ShapedCharacter::graphemeStart);
    chars.front().graphemeStart = true;
}

const TextBuilder::CharacterData& TextBuilder::characterAt(Placement& placement, size_t index) const {
    while (placement.characters.size() <= index)
        placement.characters.push_back(
            outlineCharacter(placement, placement.shaping->characters[placement.characters.size()]));
    return placement.characters[index];
}

TextBuilder::CharacterData TextBuilder::outlineCharacter(const Placement& placement,
                                                         const ShapedCharacter& shaped) const {
    const FontMetrics& m = placement.metrics;
    CharacterData ch;
    ch.text = shaped.text;
    ch.byteCount = shaped.byteCount;
    ch.metrics = m;
    ch.tracking = placement.tracking;
    ch.height = (double)m.ascent + (double)m.yMax;
    ch.rise = m.ascent;
    ch.level = shaped.level;
    ch.baseLevel = shaped.baseLevel;
    ch.clusterStart = shaped.clusterStart;
    ch.breakBefore = shaped.breakBefore;
    ch.graphemeStart = shaped.graphemeStart;
    ch.lineBreak = shaped.lineBreak;
    ch.softHyphen = shaped.softHyphen;
    ch.space = ch.byteCount == 1 && (*ch.text == ' ' || *ch.text == '\t');
    if (shaped.lineBreak || !shaped.clusterStart || !shaped.face) return ch;
    const double scale = (double)placement.size / (double)shaped.face->unitsPerEm();
    GlyphRun cluster;
    const auto glyphs = placement.shaping->glyphs.begin() + shaped.firstGlyph;
    cluster.glyphs.assign(glyphs, glyphs + shaped.glyphCount);
    double adv = 0.0;
    for (const GlyphRun::Glyph& g : cluster.glyphs) adv += g.xAdvance * scale;
    shaped.face->appendOutline(cluster, scale, ch.path);
    fitOutline(mTextDirection == kVerticalText, m, adv, ch);
    return ch;
}

void TextBuilder::fitOutline(bool vertical, const FontMetrics& m, double adv, CharacterData& ch) {
    const double ascent = m.ascent;
    const GlyphBox ink = ch.path.boundingBox();
    const bool emptyInk = ch.path.empty();
    if (isUpright(vertical, ch)) {
        // Turned a quarter left into a cell that the whole text's quarter
        // turn to the right stands upright again: x' = y + ascent,
        // y' = height - x.
        ch.advance = ascent + (double)m.yMax;
        ch.height = std::max({adv, ink.x1 - ink.x0, ink.x1});
        GlyphMatrix turn;
        turn.a = 0.0;
        turn.b = -1.0;
        turn.c = 1.0;
        turn.d = 0.0;
        turn.e = ascent;
        turn.f = ch.height;
        ch.path.transform(turn);
        ch.bounds = ch.path.boundingBox();
        ch.penAdvance = ch.advance;
        return;
    }
    // Baseline ascent below the cell top; a glyph that rises above the
    // ascent grows its cell upward. The cell reaches left of the pen as far
    // as the ink does.
    ch.inkLeft = emptyInk ? 0.0 : std::max(-ink.x0, 0.0);
    ch.rise = std::max(emptyInk ? 0.0 : -ink.y0, ascent);
    ch.path.transform(GlyphMatrix::translation(ch.inkLeft, ch.rise));
    ch.bounds = ch.path.boundingBox();
    ch.height = std::max(ch.rise + (double)m.yMax, emptyInk ? 0.0 : ch.bounds.y1);
    ch.advance = std::max(adv + ch.inkLeft, emptyInk ? 0.0 : ch.bounds.x1);
    ch.penAdvance = adv;
}

int TextBuilder::shapeAndPlace(FontFace* face, float size, float characterSpace, float lineSpace,
                               double strokeWidth, std::vector<LayoutData>& layout, Placement& placement,
                               bool recordGlyphBounds) {
    layout.clear();
    placement = Placement();
    mLosses = Losses();
    if (!face || mContent.empty() || !(size > 0.0f)) return -1;
    placement.metrics = face->metrics(size);
    mFontMetrics = placement.metrics;
    placement.size = size;
    placement.tracking = (double)characterSpace / 1000.0 * (double)size;
    placement.lineDistance = mStandardLineSpace ? 1.2 * (double)size : (double)lineSpace;
    placement.strokeWidth = strokeWidth;
    const Shaping& shaping = shapingFor(face);
    placement.shaping = &shaping;
    mLosses.controls = shaping.controls;
    mLosses.noFont = shaping.noFont;
    mLosses.characters = shaping.counted;
    if (shaping.characters.empty()) {
        VELogDebug("TextBuilder(gpu): No available character");
        return -1;
    }
    const int placed = mTextType == kBoxText ? placeBoxText(size, layout, placement, recordGlyphBounds)
                                             : placePointText(layout, placement);
    mLosses.drawn = placed == 1 ? layout.size() : 0;
    mLosses.cut = placed == 0 || (placed == 1 && mLosses.drawn < mLosses.characters);
    if (placed == 1) reorderLines(layout, placement);
    return placed;
}

void TextBuilder::reorderLines(std::vector<LayoutData>& layout, const Placement& placement) const {
    const bool vertical = mTextDirection == kVerticalText;
    const auto charOf = [&](size_t k) -> const CharacterData& {
        return placement.characters[placement.characterOfRecord[k]];
    };
    for (size_t start = 0; start < layout.size();) {
        size_t end = start + 1;
        while (end < layout.size() && layout[end].line == layout[start].line) ++end;
        // The spaces a line ends with take their paragraph's level: they
        // stay at the line's end.
        std::vector<uint8_t> levels(end - start);
        for (size_t k = start; k < end; ++k) levels[k - start] = charOf(k).level;
        for (size_t k = end; k > start && charOf(k - 1).space; --k) levels[k - 1 - start] = charOf(k - 1).baseLevel;
        const auto levelOf = [&](size_t k) { return levels[k - start]; };
        // Clusters of the line in logical order, each with its level.
        std::vector<std::pair<size_t, size_t>> units;
        uint8_t highest = 0, lowestOdd = 255;
        for (size_t k = start; k < end; ++k) {
            if (charOf(k).clusterStart || units.empty()) units.emplace_back(k, k + 1);
            else units.back().second = k + 1;
            const uint8_t level = levelOf(k);
            highest = std::max(highest, level);
            if (level & 1) lowestOdd = std::min(lowestOdd, level);
        }
        if (lowestOdd != 255) {
            // Reverse every stretch at or above each level, highest first.
            for (int level = highest; level >= lowestOdd; --level) {
                for (size_t u = 0; u < units.size();) {
                    if (levelOf(units[u].first) < level) {
                        ++u;
                        continue;
                    }
                    size_t v = u;
                    while (v < units.size() && levelOf(units[v].first) >= level) ++v;
                    std::reverse(units.begin() + (long)u, units.begin() + (long)v);
                    u = v;
                }
            }
            double pen = layout[start].layoutRect.getLeft() + charOf(start).inkLeft;
            for (const auto& unit : units) {
                for (size_t k = unit.first; k < unit.second; ++k)
                    layout[k].layoutRect.setLeft((float)(pen - charOf(k).inkLeft));
                pen += penStep(vertical, charOf(unit.first));
            }
        }
        uint32_t order = 0;
        for (const auto& unit : units)
            for (size_t k = unit.first; k < unit.second; ++k) layout[k].visualOrder = order++;
        start = end;
    }
}

namespace {

TextBuilder::LayoutData makeRecord(const TextBuilder::CharacterData& ch, double x, double y, int line) {
    TextBuilder::LayoutData r;
    r.layoutRect = Rect((float)x, (float)y, (float)ch.advance, (float)ch.height);
    r.advance = ch.advance;
    r.height = ch.height;
    r.line = (int16_t)line;
    r.ascent = (float)ch.rise;
    r.descent = ch.metrics.descent;
    r.lineGap = ch.metrics.lineGap;
    r.capHeight = ch.metrics.capHeight;
    r.text = ch.text;
    r.tracking = ch.tracking;
    r.byteCount = ch.byteCount;
    r.clusterStart = ch.clusterStart;
    return r;
}

// Left and right ends of the cells of layout[start, end); spaces hanging
// past a wrapped line's end count only when the line holds nothing else.
void lineExtent(const std::vector<TextBuilder::LayoutData>& layout, size_t start, size_t end,
                Rect TextBuilder::LayoutData::*rect, double& left, double& right) {
    bool any = false;
    for (int pass = 0; pass < 2 && !any; ++pass) {
        for (size_t k = start; k < end; ++k) {
            if (pass == 0 && layout[k].hangs) continue;
            const Rect& r = layout[k].*rect;
            left = any ? std::min(left, (double)r.getLeft()) : (double)r.getLeft();
            right = any ? std::max(right, (double)r.getRight()) : (double)r.getRight();
            any = true;
        }
    }
}

Rect inkRect(const GlyphBox& b) {
    return Rect((float)b.x0, (float)b.y0, (float)(b.x1 - b.x0), (float)(b.y1 - b.y0));
}

}  // namespace

const TextBuilder::CharacterData& TextBuilder::hyphenFor(Placement& placement, size_t softHyphen) const {
    if (!placement.hyphen) {
        // The font's hyphen (U+2010), else the hyphen-minus, in the soft hyphen's face.
        const CharacterData& soft = placement.characters[softHyphen];
        FontFace* face = placement.shaping->characters[softHyphen].face;
        if (!face) face = placement.shaping->face;
        const uint32_t hyphen = face->hasGlyph(0x2010) ? 0x2010u : (uint32_t)'-';
        GlyphRun run;
        face->shapeRun(&hyphen, 1, 0, 1, false, 0, run);
        placement.hyphen.reset(new CharacterData(soft));
        CharacterData& h = *placement.hyphen;
        h.path.clear();
        h.inkLeft = 0.0;
        const double scale = (double)placement.size / (double)face->unitsPerEm();
        double adv = 0.0;
        for (const GlyphRun::Glyph& g : run.glyphs) adv += g.xAdvance * scale;
        face->appendOutline(run, scale, h.path);
        fitOutline(mTextDirection == kVerticalText, placement.metrics, adv, h);
    }
    return *placement.hyphen;
}

bool TextBuilder::hyphenFits(Placement& placement, const std::vector<LayoutData>& layout, size_t softHyphen,
                             double lineEnd) const {
    size_t r = layout.size();
    while (r > 0 && placement.characterOfRecord[r - 1] > softHyphen) --r;
    if (r == 0 || placement.characterOfRecord[r - 1] != softHyphen) return false;
    const CharacterData& h = hyphenFor(placement, softHyphen);
    const double width = isUpright(mTextDirection == kVerticalText, h) ? (double)h.metrics.ascent : h.advance;
    const double pen = (double)layout[r - 1].layoutRect.getLeft() + placement.characters[softHyphen].inkLeft;
    return pen + width <= lineEnd;
}

void TextBuilder::showHyphen(Placement& placement, std::vector<LayoutData>& layout, bool recordGlyphBounds) const {
    const size_t softHyphen = placement.characterOfRecord.back();
    CharacterData& soft = placement.characters[softHyphen];
    const CharacterData& h = hyphenFor(placement, softHyphen);
    LayoutData& r = layout.back();
    const double pen = (double)r.layoutRect.getLeft() + soft.inkLeft;
    double top = r.layoutRect.getTop();
    if (!isUpright(mTextDirection == kVerticalText, h)) top += soft.rise - h.rise;
    soft = h;
    r = makeRecord(soft, pen - soft.inkLeft, top, r.line);
    if (recordGlyphBounds) r.glyphBounds = inkRect(soft.bounds);
}

TextBuilder::LayoutFrame TextBuilder::layoutFrame() const {
    const bool vertical = mTextDirection == kVerticalText;
    LayoutFrame f;
    if (mTextType == kBoxText) {
        // Vertical text is laid out as horizontal lines and turned a quarter
        // to the right when shown: the box's top-right corner turned back a
        // quarter is the origin.
        f.lengthLimit = vertical ? mBoxHeight : mBoxWidth;
        f.stackLimit = vertical ? mBoxWidth : mBoxHeight;
        f.x0 = vertical ? (double)mBoxY : (double)mBoxX;
        f.y0 = vertical ? -((double)mBoxX + (double)mBoxWidth) : (double)mBoxY;
    } else {
        // Zero canvas sizes mean no limit (for vertical text in each
        // direction on its own).
        const double width = mCanvasWidth ? (double)mCanvasWidth : kNoLimit;
        const double height = mCanvasHeight ? (double)mCanvasHeight : kNoLimit;
        f.lengthLimit = vertical ? height : width;
        f.stackLimit = vertical ? width : height;
    }
    return f;
}

// The pen of box text as it places characters line by line.
struct TextBuilder::BoxPen {
    LayoutFrame frame;
    double pen = 0.0;
    double baseline = 0.0;
    int line = 0;
    bool lineStart = true;
    // The current line: its first character, and whether it holds records.
    size_t lineFirst = 0;
    bool lineHasRecords = false;
    // The character after a wrap is placed without another wrap.
    bool wrapped = false;

    double lineEnd() const { return frame.x0 + frame.lengthLimit; }
    bool pastStack() const { return baseline > frame.y0 + frame.stackLimit; }
    void newLine(double lineDistance, size_t first) {
        ++line;
        pen = frame.x0;
        baseline += lineDistance;
        lineFirst = first;
        lineHasRecords = false;
    }
};

size_t TextBuilder::lineBreakBefore(Placement& placement, const std::vector<LayoutData>& layout, size_t i,
                                    size_t lineFirst, double lineEnd) const {
    const auto splitsBefore = [&](size_t k) {
        const CharacterData& c = placement.characters[k];
        return c.graphemeStart && c.clusterStart;
    };
    // A break after a soft hyphen needs room for the hyphen it shows.
    for (size_t k = i; k > lineFirst; --k)
        if (splitsBefore(k) && placement.characters[k].breakBefore &&
            (!placement.characters[k - 1].softHyphen || hyphenFits(placement, layout, k - 1, lineEnd)))
            return k;
    for (size_t k = i; k > lineFirst; --k)
        if (splitsBefore(k)) return k;
    return 0;
}

bool TextBuilder::wrapBoxLine(BoxPen& p, size_t i, std::vector<LayoutData>& layout, Placement& placement,
                              bool recordGlyphBounds, size_t& from) const {
    from = p.lineHasRecords ? lineBreakBefore(placement, layout, i, p.lineFirst, p.lineEnd()) : i;
    if (p.lineHasRecords) {
        if (from == 0) return false;
        while (placement.characterOfRecord.back() >= from) {
            placement.characterOfRecord.pop_back();
            layout.pop_back();
        }
        if (placement.characters[from - 1].softHyphen) showHyphen(placement, layout, recordGlyphBounds);
        // The spaces the line ends with hang past it.
        for (size_t k = layout.size(); k > 0 && layout[k - 1].line == p.line; --k) {
            if (!placement.characters[placement.characterOfRecord[k - 1]].space) break;
            layout[k - 1].hangs = true;
        }
    }
    p.newLine(placement.lineDistance, from);
    return true;
}

// Adaptive text fits only when the ink of its glyphs (fallback faces and
// half the stroke included) ends above the box's last row (vertical text:
// right of its last column; upright glyphs are already turned), with a
// pixel to spare for filtering when the atlas is drawn at a fraction of a pixel.
bool TextBuilder::inkFitsBox(const std::vector<LayoutData>& layout, const Placement& placement,
                             const LayoutFrame& frame) {
    double inkBottom = -kNoLimit;
    for (size_t k = 0; k < layout.size(); ++k) {
        const CharacterData& c = placement.characters[placement.characterOfRecord[k]];
        if (!c.path.empty()) inkBottom = std::max(inkBottom, (double)layout[k].layoutRect.getTop() + c.bounds.y1);
    }
    return inkBottom + 0.5 * placement.strokeWidth <= frame.y0 + frame.stackLimit - 2.0;
}

int TextBuilder::placeBoxText(float size, std::vector<LayoutData>& layout, Placement& placement,
                              bool recordGlyphBounds) {
    if (mBoxWidth == 0 || mBoxHeight == 0) {
        // Named once: a layer tries again at every frame.
        if (!mZeroBoxWarned) VELogWarn("TextBuilder(gpu): Box size is zero");
        mZeroBoxWarned = true;
        return -1;
    }
    const bool vertical = mTextDirection == kVerticalText;
    const double s = size;
    BoxPen p;
    p.frame = layoutFrame();
    p.pen = p.frame.x0;
    p.baseline = p.frame.y0 + 0.7 * s;
    const size_t count = placement.shaping->characters.size();
    for (size_t i = 0; i < count; ++i) {
        const CharacterData& ch = characterAt(placement, i);
        const bool upright = isUpright(vertical, ch);
        const double width = upright ? (double)ch.metrics.ascent : ch.advance;
        const double offset = upright ? -0.8 * s : -ch.rise;
        bool overflow = p.lineStart && p.pastStack();
        if (!overflow && isLineFeed(ch)) {
            p.newLine(placement.lineDistance, i + 1);
            p.lineStart = true;
            continue;
        }
        // Spaces at a line's end hang past it.
        const bool fits = p.pen + width <= p.lineEnd() || (p.lineHasRecords && ch.space);
        // The line ends at its last line-break opportunity, else (a word
        // longer than the line) between grapheme clusters; a cluster wider
        // than the line stays on it.
        size_t from = i;
        if (!overflow && !p.wrapped && !fits && wrapBoxLine(p, i, layout, placement, recordGlyphBounds, from)) {
            overflow = p.pastStack();
            if (!overflow && from < i) {
                p.wrapped = true;
                i = from - 1;
                continue;
            }
        }
        if (overflow) {
            placement.cut = true;
            if (mAdaptive) {
                layout.clear();
                return 0;
            }
            break;
        }
        LayoutData record = makeRecord(ch, p.pen - ch.inkLeft, p.baseline + offset, p.line);
        if (recordGlyphBounds) record.glyphBounds = inkRect(ch.bounds);
        layout.push_back(record);
        placement.characterOfRecord.push_back(i);
        p.pen += penStep(vertical, ch);
        p.lineStart = false;
        p.lineHasRecords = true;
        p.wrapped = false;
    }
    if (mAdaptive && !layout.empty() && !inkFitsBox(layout, placement, p.frame)) {
        layout.clear();
        return 0;
    }
    return 1;
}

int TextBuilder::placePointText(std::vector<LayoutData>& layout, Placement& placement) {
    const bool vertical = mTextDirection == kVerticalText;
    const LayoutFrame frame = layoutFrame();
    const double lengthLimit = frame.lengthLimit;
    const double stackLimit = frame.stackLimit;

    double pen = 0.0;
    double baseline = 0.0;
    int line = 0;
    const size_t count = placement.shaping->characters.size();
    for (size_t i = 0; i < count; ++i) {
        const CharacterData& ch = characterAt(placement, i);
        const FontMetrics& m = ch.metrics;
        const bool upright = isUpright(vertical, ch);
        // A glyph that rises above the ascent keeps the baseline: its cell starts higher.
        double cellY = -ch.rise;
        if (vertical && !upright) cellY = -((double)m.ascent + (double)m.descent) / 2.0 - (ch.rise - (double)m.ascent);
        if (upright) cellY = m.vAscent > 0.1f ? -((double)m.vAscent - (double)m.vDescent) / 2.0 : -ch.height / 2.0;
        const bool feed = isLineFeed(ch);
        if (feed || pen + ch.advance > lengthLimit) {
            ++line;
            baseline += placement.lineDistance;
            if (baseline + (double)m.ascent > stackLimit) {
                placement.cut = true;
                if (mAdaptive) {
                    layout.clear();
                    return 0;
                }
                break;
            }
            pen = 0.0;
            if (feed) continue;
        }
        layout.push_back(makeRecord(ch, pen - ch.inkLeft, baseline + cellY, line));
        placement.characterOfRecord.push_back(i);
        pen += penStep(vertical, ch);
    }
    return 1;
}

void TextBuilder::paintCells(GlyphCanvas& canvas, std::vector<LayoutData>& layout, const Placement& placement,
                             double w, double cellHeight, bool stroke) {
    const double width = canvas.width(), height = canvas.height();
    const double rowStep = cellHeight + 1.0;
    canvas.setFillColor(0);
    canvas.fillAll();
    if (stroke) {
        canvas.setStrokeColor(0xFF000000u);
        canvas.setStrokeWidth(w);
    } else {
        canvas.setFillColor(0xFF000000u);
    }
    canvas.translate(w, w);
    double pen = 0.0, rowY = 0.0;
    bool rowStart = true;
    const size_t count = layout.size();
    for (size_t j = 0; j < count;) {
        const CharacterData& ch = placement.characters[placement.characterOfRecord[j]];
        if (rowStart && rowY + cellHeight > height) {
            VELogDebug("TextBuilder internal: Insufficient canvas size");
            return;
        }
        if (pen + ch.advance + 2.0 * w > width) {
            rowY += rowStep;
            canvas.resetTransform();
            canvas.translate(w, w + rowY);
            pen = 0.0;
            rowStart = true;
            continue;
        }
        if (stroke)
            canvas.strokePath(ch.path);
        else
            canvas.fillPath(ch.path);
        if (!stroke) {
            LayoutData& r = layout[j];
            r.glyphBounds = inkRect(ch.bounds);
            r.atlasRect = Rect((float)pen, (float)rowY, (float)(ch.advance + 2.0 * w), (float)(ch.height + 2.0 * w));
        }
        canvas.translate(ch.advance + 2.0 * w + 1.0, 0.0);
        pen += ch.advance + 2.0 * w + 1.0;
        rowStart = false;
        ++j;
    }
}

double TextBuilder::usedAtlasHeight(const Placement& placement, const std::vector<LayoutData>& layout,
                                    const AtlasGeometry& g) const {
    const double rowStep = g.cellHeight + 1.0;
    double pen = 0.0, rowY = 0.0;
    for (size_t j = 0; j < layout.size(); ++j) {
        const double cell = placement.characters[placement.characterOfRecord[j]].advance * g.scale + 2.0 * g.w;
        if (pen + cell > g.width) {
            if (pen == 0.0) return kNoLimit;  // wider than the atlas
            rowY += rowStep;
            pen = 0.0;
        }
        pen += cell + 1.0;
    }
    return std::ceil(rowY + g.cellHeight);
}

bool TextBuilder::chooseAtlas(const Placement& placement, const std::vector<LayoutData>& layout, double n,
                              double strokeWidth, AtlasGeometry& g) const {
    const double fontCell = (double)placement.metrics.ascent + (double)placement.metrics.yMax;
    double k = std::max(1.0, (double)mRasterScale);
    double baseHeight = fontCell;
    for (const CharacterData& ch : placement.characters) baseHeight = std::max(baseHeight, ch.height);
    while (k > 1.0 && std::ceil(std::sqrt(n)) * (baseHeight * k + 2.0 * strokeWidth * k + 1.0) > kMaxAtlasSide)
        k /= 2.0;
    for (;; k /= 2.0) {
        g.scale = k;
        g.w = strokeWidth * k;
        // Rows as high as the font's cell, or a taller glyph's.
        double tallest = fontCell * k;
        for (const CharacterData& ch : placement.characters) tallest = std::max(tallest, ch.height * k);
        g.cellHeight = tallest + 2.0 * g.w;
        const double side = std::trunc(std::ceil(std::ceil(std::sqrt(n)) * (g.cellHeight + 1.0)));
        g.width = g.height = side;
        // A square beyond the picture limits keeps only the rows it fills.
        if (!pictureSizeAllowed((long long)side, (long long)side)) {
            g.width = std::min(side, (double)kMaxPictureSide);
            g.height = usedAtlasHeight(placement, layout, g);
        }
        if (g.width >= 1.0 && g.height >= 1.0 && pictureSizeAllowed((long long)g.width, (long long)g.height)) break;
        if (k <= kSmallestAtlasScale) return false;
    }
    return true;
}

int TextBuilder::placeWithAtlas(FontFace* face, std::vector<LayoutData>& layout, Placement& placement,
                                AtlasGeometry& g, float size, float characterSpace, float lineSpace,
                                double strokeWidth, std::string& refused) {
    const int placed = shapeAndPlace(face, size, characterSpace, lineSpace, strokeWidth, layout, placement, false);
    if (placed != 1) return placed;
    // The atlas holds what shows: every character of a text placed whole
    // (line feeds counted), only the placed ones of a text cut at its box.
    const double n = placement.cut && !layout.empty() ? (double)layout.size()
                                                      : (double)placement.shaping->characters.size();
    if (chooseAtlas(placement, layout, n, strokeWidth, g)) return 1;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "its %zu characters at size %.0f", layout.size(), (double)placement.size);
    refused = std::string(buffer) + " do not fit a glyph atlas within the picture limits (" + pictureLimitsText() + ")";
    layout.clear();
    return -1;
}

bool TextBuilder::atlasFits(std::string* cause) {
    bool owned = false;
    FontFace* face = faceForBuild(owned);
    if (!face) return true;
    std::string refused;
    buildShrinking([&](float s, float c, float h, float w) {
        std::vector<LayoutData> layout;
        Placement placement;
        AtlasGeometry g;
        return placeWithAtlas(face, layout, placement, g, s, c, h, w, refused);
    });
    endShaping();
    if (owned) delete face;
    if (cause) *cause = refused;
    return refused.empty();
}

int TextBuilder::cacheTextureAndLayout(FontFace* face, ImageDataS** out, std::vector<LayoutData>& layout, float size,
                                       float characterSpace, float lineSpace, double strokeWidth) {
    Placement placement;
    // Glyphs, cells and stroke in atlas pixels.
    AtlasGeometry g;
    std::string refused;
    const int placed =
        placeWithAtlas(face, layout, placement, g, size, characterSpace, lineSpace, strokeWidth, refused);
    const char* name = mName.empty() ? "-" : mName.c_str();
    // Said once: a text that cannot be drawn is tried again each frame.
    if (!refused.empty() && !mNotDrawnLogged) {
        mNotDrawnLogged = true;
        VELogError("Text %s is not drawn: %s", name, refused.c_str());
    }
    if (placed != 1) return placed;
    if (g.scale < 1.0 && !mSmallAtlasWarned) {
        mSmallAtlasWarned = true;
        VELogWarn("Text %s: its glyphs are rasterised at 1/%.0f of size %.0f and drawn scaled up: at full size its "
                  "glyph atlas would pass the picture limits",
                  name, 1.0 / g.scale, (double)placement.size);
    }
    const double k = g.scale;
    mAtlasScale = (float)k;
    if (k != 1.0) {
        GlyphMatrix scale;
        scale.a = scale.d = k;
        for (CharacterData& ch : placement.characters) {
            ch.path.transform(scale);
            ch.bounds = ch.path.boundingBox();
            ch.advance *= k;
            ch.height *= k;
        }
    }
    const double w = g.w;
    const double cellHeight = g.cellHeight;
    const auto side = [](double v) { return v >= 1.0 && v <= GlyphCanvas::kMaxSide ? (int)v : 0; };
    GlyphCanvas fill(side(g.width), side(g.height));
    if (!fill.valid()) {
        VELogError("TextBuilder internal: Failed to create the atlas (%.0f x %.0f)", g.width, g.height);
        layout.clear();
        return -1;
    }
    paintCells(fill, layout, placement, w, cellHeight, false);
    if (k != 1.0)
        for (LayoutData& r : layout)
            r.glyphBounds = Rect(r.glyphBounds.getLeft() / (float)k, r.glyphBounds.getTop() / (float)k,
                                 r.glyphBounds.getSize().x / (float)k, r.glyphBounds.getSize().y / (float)k);
    if (w >= 0.1) {
        GlyphCanvas stroke(fill.width(), fill.height());
        if (stroke.valid()) {
            paintCells(stroke, layout, placement, w, cellHeight, true);
            // Stroke coverage moves from the top byte into bits 16-23.
            uint32_t* dst = fill.data();
            const uint32_t* src = stroke.data();
            const size_t words = (size_t)fill.width() * (size_t)fill.height();
            for (size_t i = 0; i < words; ++i) dst[i] |= src[i] >> 8;
        }
    }
    if (out) {
        ImageDataS* image = new ImageDataS();
        image->width = fill.width();
        image->height = fill.height();
        image->stride = fill.stride();
        image->pixels = fill.release();
        *out = image;
    }
    return 1;
}

TextBuilder::ImageDataS* TextBuilder::cacheTextureAndLayout(std::vector<LayoutData>& layout) {
    layout.clear();
    bool owned = false;
    FontFace* face = faceForBuild(owned);
    if (!face) {
        mLossLog.shown = false;
        return nullptr;
    }
    ImageDataS* image = nullptr;
    buildShrinking([&](float s, float c, float h, float w) {
        return cacheTextureAndLayout(face, &image, layout, s, c, h, w);
    });
    endShaping();
    reportLosses();
    if (owned) delete face;
    return image;
}

void TextBuilder::endShaping() {
    mKeepShaping = false;
    mShaping.reset();
}

int TextBuilder::buildShrinking(const std::function<int(float, float, float, float)>& attempt) {
    // Every size shapes the same text with the same face: shaped once.
    mKeepShaping = true;
    if (!mAdaptive || mTextType != kBoxText)
        return attempt(mFontSize, (float)mCharacterSpace, (float)mLineSpace, mStrokeWidth);
    const float box = (float)(mTextDirection == kVerticalText ? mBoxWidth : mBoxHeight);
    float s = mStartFromBox ? box : std::min(mFontSize, box);
    float c = (float)mCharacterSpace;
    float h = (float)mLineSpace;
    float w = mStrokeWidth;
    int result;
    while ((result = attempt(s, c, h, w)) == 0) {
        // Shrink by a tenth (at least a pixel): tracking, given in
        // thousandths of the size, shrinks twice.
        const float step = std::max(0.1f * s, 1.0f);
        const float ratio = (s - step) / s;
        s *= ratio;
        c *= ratio;
        h *= ratio;
        w *= ratio;
        if (!(s > 1.0f)) break;
    }
    return result;
}

bool TextBuilder::layoutWithAnim(std::vector<LayoutData>& layout, const std::vector<AnimationData>& anim) {
    if (layout.empty()) return false;
    const bool vertical = mTextDirection == kVerticalText;
    const double boxLength = vertical ? (double)mBoxHeight : (double)mBoxWidth;
    const AnimationData still;
    const auto animOf = [&](size_t i) -> const AnimationData& { return i < anim.size() ? anim[i] : still; };
    double ox = 0.0, oy = 0.0;
    for (size_t start = 0; start < layout.size();) {
        size_t end = start + 1;
        while (end < layout.size() && layout[end].line == layout[start].line) ++end;

        if (start > 0) {
            double sx = 0.0, sy = 0.0;
            for (size_t k = start; k < end; ++k) {
                const Vec2& ls = animOf(k).lineSpacing;
                sx += vertical ? ls.y : ls.x;
                sy += vertical ? ls.x : ls.y;
            }
            const double count = (double)(end - start);
            ox += sx / count - layout[start].baseLineSpacing.x;
            oy += sy / count - layout[start].baseLineSpacing.y;
        }

        // Each record moves by its leading amount and pushes the ones after
        // it by leading plus trailing amount; a line's first record keeps
        // its place.
        // In visual order; the later characters of a cluster move with its first.
        std::vector<size_t> order(end - start);
        for (size_t k = start; k < end; ++k) order[k - start] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return layout[a].visualOrder < layout[b].visualOrder; });
        double x = ox, clusterShift = ox;
        for (size_t n = 0; n < order.size(); ++n) {
            LayoutData& r = layout[order[n]];
            double shift = clusterShift;
            if (r.clusterStart || n == 0) {
                const Vec2& t = animOf(order[n]).tracking;
                const double dx = n == 0 ? 0.0 : (double)t.x - (double)r.baseTracking.x;
                const double dy = (double)t.y - (double)r.baseTracking.y;
                shift = clusterShift = x + dx;
                x += dx + dy;
            }
            r.frameRect = r.layoutRect;
            r.frameRect.setPoint(Vec2((float)(r.layoutRect.getLeft() + shift), (float)(r.layoutRect.getTop() + oy)));
        }
        double left = 0.0, right = 0.0;
        lineExtent(layout, start, end, &LayoutData::frameRect, left, right);
        const LayoutData& last = layout[end - 1];
        if (vertical && last.byteCount > 1)
            right -= std::max(0.0, last.advance - ((double)last.ascent + (double)last.descent));

        double shift = 0.0;
        const bool box = mTextType == kBoxText;
        if (mAlignment == kAlignRight)
            shift = box ? boxLength - (right - left) : left - right;
        else if (mAlignment == kAlignCenter)
            shift = box ? (boxLength - (right - left)) / 2.0 : (left - right) / 2.0;
        if (shift != 0.0)
            for (size_t k = start; k < end; ++k)
                layout[k].frameRect.setLeft((float)(layout[k].frameRect.getLeft() + shift));
        start = end;
    }
    return true;
}

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

bool isInt(const rapidjson::Value& v) { return v.IsInt(); }

// A text box that can be drawn into: an empty side means no box; a negative
// side or one beyond the picture limits is refused (logged).
bool textBoxAllowed(int width, int height) {
    if (width >= 0 && height >= 0 && (width == 0 || height == 0)) return true;
    return checkPictureSize("Text box", width, height);
}

// At least `count` elements, the first `count` of them 32-bit integers.
bool intArray(const rapidjson::Value& v, rapidjson::SizeType count) {
    if (!v.IsArray() || v.Size() < count) return false;
    for (rapidjson::SizeType i = 0; i < count; ++i)
        if (!v[i].IsInt()) return false;
    return true;
}

// The first two numbers of an array (one element sets only x; elements that
// are not numbers stay 0).
Vec2 pointOf(const rapidjson::Value& array) {
    Vec2 p(0.0f, 0.0f);
    if (array.Size() > 0 && array[0].IsNumber()) p.x = array[0].GetFloat();
    if (array.Size() > 1 && array[1].IsNumber()) p.y = array[1].GetFloat();
    return p;
}

// What a key of a text description holds, when the value under it was not
// used: null for keys that are not the description's, or that the
// description's type ignores.
const char* expectedTextValue(const std::string& key, int type, bool hasEditSize, const rapidjson::Value& v) {
    static const std::map<std::string, const char*> kKinds = {
        {"default", "a string"},
        {"max", "a non-negative integer"},
        {"size", "an integer"},
        {"line_height", "an integer"},
        {"character_space", "an integer"},
        {"font", "a string"},
        {"font_family", "a string"},
        {"font_style", "a string"},
        {"font_file", "a string"},
        {"width", "a number"},
        {"strokeOverFill", "true or false"},
        {"align", "an integer"},
        {"direction", "an integer"},
        {"box_text", "true, false or an integer"},
        {"adapt", "true or false"},
    };
    const char* box = "[x, y, width, height] integers";
    // A box of the right shape that was refused has been logged already.
    if (key == "editSize" && type == 3) return intArray(v, 4) ? nullptr : box;
    if (key == "editSize" && type == 2) return intArray(v, 2) ? nullptr : "[width, height] integers";
    if (key == "bound" && type == 3) return intArray(v, 4) ? nullptr : box;
    if (key == "area" && type == 2 && !hasEditSize) return intArray(v, 4) ? nullptr : box;
    auto it = kKinds.find(key);
    return it == kKinds.end() ? nullptr : it->second;
}

uint32_t argbOf(const Color& c) { return TextBuilder::convertColor(c.a(), c.r(), c.g(), c.b()); }

}  // namespace

void TextBuilder::loadFromJson(const rapidjson::Value& json) {
    if (!json.IsObject()) return;
    int type = 3;
    const auto typeMember = json.FindMember("type");
    if (typeMember != json.MemberEnd() && typeMember->value.IsInt()) type = typeMember->value.GetInt();
    const bool hasEditSize = json.HasMember("editSize");
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        const std::string key(m->name.GetString(), m->name.GetStringLength());
        const rapidjson::Value& v = m->value;
        if (key == "default" && v.IsString()) {
            mContent.assign(v.GetString(), v.GetStringLength());
        } else if (key == "max" && (v.IsInt() || v.IsUint())) {
            mMaxCount = v.IsInt() ? (uint32_t)v.GetInt() : v.GetUint();
        } else if (key == "size" && isInt(v)) {
            mFontSize = (float)v.GetInt();
        } else if (key == "line_height" && isInt(v)) {
            setLineSpace(v.GetInt());
        } else if (key == "character_space" && isInt(v)) {
            mCharacterSpace = v.GetInt();
        } else if (key == "font" && v.IsString()) {
            mFontName = v.GetString();
        } else if (key == "font_family" && v.IsString()) {
            mFontFamily = v.GetString();
        } else if (key == "font_style" && v.IsString()) {
            mFontStyle = v.GetString();
        } else if (key == "font_file" && v.IsString()) {
            mFontFile = v.GetString();
        } else if (key == "fill" || key == "stroke") {
            // Text that is no colour text keeps the colour it always gave.
            uint32_t& argb = key == "fill" ? mFontColor : mStrokeColor;
            Color c(argb);
            if (v.IsString() && Color::parse(std::string(v.GetString(), v.GetStringLength()), c) && c.isNil())
                c = Color(argb);
            Json::readColour(json, key.c_str(), c, c);
            argb = argbOf(c);
        } else if (key == "width" && v.IsNumber()) {
            const float w = v.GetFloat();
            mStrokeWidth = w > 0.1f ? w : 0.0f;
        } else if (key == "strokeOverFill" && v.IsBool()) {
            mStrokeStyle = v.GetBool() ? kStrokeOverFill : kFillOverStroke;
        } else if (key == "align" && isInt(v)) {
            mAlignment = (TextAlignmentType)v.GetInt();
        } else if (key == "direction" && isInt(v)) {
            mTextDirection = (TextDirectionType)v.GetInt();
        } else if ((key == "editSize" || key == "bound") && type == 3 && intArray(v, 4)) {
            mImageFromOrigin = false;
            if (textBoxAllowed(v[2].GetInt(), v[3].GetInt()))
                setTextBox(v[0].GetInt(), v[1].GetInt(), (uint32_t)v[2].GetInt(), (uint32_t)v[3].GetInt());
        } else if (key == "editSize" && type == 2 && intArray(v, 2)) {
            mImageFromOrigin = false;
            if (textBoxAllowed(v[0].GetInt(), v[1].GetInt())) {
                mBoxWidth = (uint32_t)v[0].GetInt();
                mBoxHeight = (uint32_t)v[1].GetInt();
            }
        } else if (key == "area" && type == 2 && !hasEditSize && intArray(v, 4) &&
                   textBoxAllowed(v[2].GetInt(), v[3].GetInt())) {
            mImageFromOrigin = true;
            if (mBoxWidth == 0 || mBoxHeight == 0)
                setTextBox(v[0].GetInt(), v[1].GetInt(), (uint32_t)v[2].GetInt(), (uint32_t)v[3].GetInt());
        } else if (key == "box_text" && (v.IsInt() || v.IsBool())) {
            mTextType = v.IsBool() ? (v.GetBool() ? kBoxText : kPointText) : (TextType)v.GetInt();
        } else if (key == "adapt" && v.IsBool()) {
            mAdaptive = v.GetBool();
        } else if (const char* expected = expectedTextValue(key, type, hasEditSize, v)) {
            Json::unusable(key.c_str(), v, expected);
        }
    }
}

namespace {

// Ink of all records' glyphs, before alignment.
Rect inkOfRecords(const std::vector<TextBuilder::LayoutData>& layout) {
    Rect ink;
    for (size_t i = 0; i < layout.size(); ++i) {
        const TextBuilder::LayoutData& r = layout[i];
        const Rect rect(r.layoutRect.getPoint() + r.glyphBounds.getPoint(), r.glyphBounds.getSize());
        ink = i == 0 ? rect : ink.unite(rect);
    }
    return ink;
}

Rect cellBounds(const std::vector<TextBuilder::LayoutData>& layout) {
    Rect bounds = layout[0].layoutRect;
    for (size_t i = 1; i < layout.size(); ++i) bounds = bounds.unite(layout[i].layoutRect);
    return bounds;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> TextBuilder::alignLines(std::vector<LayoutData>& layout) const {
    const bool box = mTextType == kBoxText;
    const bool vertical = mTextDirection == kVerticalText;
    const double boxLength = vertical ? (double)mBoxHeight : (double)mBoxWidth;
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t start = 0; start < layout.size();) {
        size_t end = start + 1;
        while (end < layout.size() && layout[end].line == layout[start].line) ++end;
        lines.emplace_back(start, end);
        double left = 0.0, right = 0.0;
        lineExtent(layout, start, end, &LayoutData::layoutRect, left, right);
        const LayoutData& last = layout[end - 1];
        if (vertical && last.byteCount > 1)
            right -= std::max(0.0, last.advance - ((double)last.ascent + (double)last.descent));
        double shift = 0.0;
        if (mAlignment == kAlignRight)
            shift = box ? boxLength - (right - left) : left - right;
        else if (mAlignment == kAlignCenter)
            shift = box ? (boxLength - (right - left)) / 2.0 : (left - right) / 2.0;
        for (size_t k = start; k < end; ++k)
            layout[k].layoutRect.setLeft((float)(layout[k].layoutRect.getLeft() + shift));
        start = end;
    }
    return lines;
}

void TextBuilder::imageSize(const Rect& bounds, double w, double& width, double& height) const {
    const bool vertical = mTextDirection == kVerticalText;
    if (!mLayoutAsOldVersion) {
        width = std::ceil((vertical ? bounds.getSize().y : bounds.getSize().x) + 2.0 * w);
        height = std::ceil((vertical ? bounds.getSize().x : bounds.getSize().y) + 2.0 * w);
    } else if (mImageFromOrigin) {
        width = std::ceil(std::max(mBoxX, 0) + (double)mBoxWidth + w);
        height = std::ceil(std::max(mBoxY, 0) + (double)mBoxHeight + w);
    } else {
        width = std::ceil((double)mBoxWidth + 2.0 * w);
        height = std::ceil((double)mBoxHeight + 2.0 * w);
    }
}

bool TextBuilder::placeOldGeometry(GlyphCanvas& canvas, const Rect& ink,
                                   const std::vector<std::pair<size_t, size_t>>& lines, double w,
                                   size_t& paintedLines) {
    // The layout origin and stack limit of the placement step.
    const LayoutFrame f = layoutFrame();
    const double x0 = f.x0, y0 = f.y0, stackLimit = f.stackLimit;
    if (mTextDirection == kVerticalText) canvas.rotate(kQuarterTurn);
    canvas.translate(w - std::min((double)ink.getLeft() - x0, 0.0), w - std::min((double)ink.getTop() - y0, 0.0));
    if ((double)ink.getBottom() > y0 + stackLimit) {
        if (mAdaptive) return false;
        if (lines.size() > 1) {
            paintedLines = lines.size() - 1;
            mLosses.drawn = lines.back().first;
            mLosses.cut = true;
        }
    }
    return true;
}

void TextBuilder::paintRecords(GlyphCanvas& canvas, const std::vector<LayoutData>& layout, const Placement& placement,
                               size_t end, double w) const {
    for (size_t k = 0; k < end; ++k) {
        const GlyphPath& path = placement.characters[placement.characterOfRecord[k]].path;
        canvas.save();
        canvas.translate(layout[k].layoutRect.getLeft(), layout[k].layoutRect.getTop());
        if (w > 0.0 && mStrokeStyle == kFillOverStroke) {
            canvas.strokePath(path);
            canvas.fillPath(path);
        } else if (w > 0.0) {
            canvas.fillPath(path);
            canvas.strokePath(path);
        } else {
            canvas.fillPath(path);
        }
        canvas.restore();
    }
}

int TextBuilder::cache(FontFace* face, std::unique_ptr<GlyphCanvas>& image, Vec2& origin, float size,
                       float characterSpace, float lineSpace, float strokeWidth) {
    image.reset();
    const bool box = mTextType == kBoxText;
    const bool vertical = mTextDirection == kVerticalText;
    std::vector<LayoutData> layout;
    Placement placement;
    const int placed = shapeAndPlace(face, size, characterSpace, lineSpace, strokeWidth, layout, placement, box);
    if (placed != 1) return placed;
    if (layout.empty()) return -1;
    const double w = strokeWidth;

    // Ink of the whole text before alignment (old geometry), then each line
    // aligned and the bounds of all cells.
    const Rect ink = inkOfRecords(layout);
    const std::vector<std::pair<size_t, size_t>> lines = alignLines(layout);
    const Rect bounds = cellBounds(layout);

    const double bx = bounds.getLeft(), by = bounds.getTop();
    double width, height;
    imageSize(bounds, w, width, height);
    const auto side = [](double v) { return v >= 1.0 && v <= GlyphCanvas::kMaxSide ? (int)v : 0; };
    image.reset(new GlyphCanvas(side(width), side(height)));
    if (!mLayoutAsOldVersion) {
        origin = vertical ? Vec2((float)(width + by - w), (float)(w - bx)) : Vec2((float)(w - bx), (float)(w - by));
    }
    if (!image->valid()) return 1;

    GlyphCanvas& canvas = *image;
    canvas.setFillColor(0);
    canvas.fillAll();
    canvas.setFillColor(mFontColor);
    if (w > 0.0) {
        canvas.setStrokeColor(mStrokeColor);
        canvas.setStrokeWidth(w);
    }
    size_t paintedLines = lines.size();
    if (!mLayoutAsOldVersion) {
        if (vertical) {
            canvas.translate(width, 0.0);
            canvas.rotate(kQuarterTurn);
        }
        canvas.translate(w - bx, w - by);
    } else if (!placeOldGeometry(canvas, ink, lines, w, paintedLines)) {
        return 0;
    }
    paintRecords(canvas, layout, placement, paintedLines ? lines[paintedLines - 1].second : 0, w);
    return 1;
}

namespace {

// "U+0000, U+0007", at most eight code points and how many more.
std::string codePoints(const std::vector<uint32_t>& cps) {
    constexpr size_t kListed = 8;
    std::string text;
    char buffer[16];
    for (size_t i = 0; i < cps.size() && i < kListed; ++i) {
        std::snprintf(buffer, sizeof buffer, "%sU+%04X", i ? ", " : "", cps[i]);
        text += buffer;
    }
    if (cps.size() > kListed) text += " and " + std::to_string(cps.size() - kListed) + " more";
    return text;
}

// "U+1F1EF, U+1F1F5 have no font; drawn as boxes".
std::string noFontText(const std::vector<uint32_t>& cps) {
    return codePoints(cps) + (cps.size() == 1 ? " has no font; drawn as a box" : " have no font; drawn as boxes");
}

void addUnique(std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
    for (uint32_t cp : from)
        if (std::find(to.begin(), to.end(), cp) == to.end()) to.push_back(cp);
}

}  // namespace

void TextBuilder::setFrame(long frame) {
    if (frame == mFrame) return;
    commitLossFrame();
    mFrame = frame;
}

void TextBuilder::commitLossFrame() {
    LossLog& log = mLossLog;
    if (mFrame < 0 || !log.shown) return;
    ++log.frames;
    if (log.shownCut) ++log.cuts;
    if (log.firstFrame < 0) log.firstFrame = mFrame;
    log.lastFrame = mFrame;
}

void TextBuilder::reportLosses() {
    std::string parts;
    const auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (!mLosses.controls.empty()) add("control characters left out: " + codePoints(mLosses.controls));
    if (!mLosses.noFont.empty()) add(noFontText(mLosses.noFont));
    if (mLosses.cut) {
        const bool box = mTextType == kBoxText;
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%zu of %zu characters drawn; the rest does not fit its %ux%u %s",
                      mLosses.drawn, mLosses.characters, box ? mBoxWidth : mCanvasWidth,
                      box ? mBoxHeight : mCanvasHeight, box ? "box" : "canvas");
        add(buffer);
    }
    LossLog& log = mLossLog;
    // The last build of a frame is the one shown.
    log.shown = !parts.empty();
    log.shownCut = mLosses.cut;
    if (parts.empty()) return;
    addUnique(log.controls, mLosses.controls);
    addUnique(log.noFont, mLosses.noFont);
    if (log.warned) return;
    log.warned = true;
    const char* name = mName.empty() ? "-" : mName.c_str();
    if (mFrame < 0)
        VELogWarn("Text %s: %s", name, parts.c_str());
    else
        VELogWarn("Text %s at frame %ld: %s", name, mFrame, parts.c_str());
}

void TextBuilder::closeLossLog() {
    commitLossFrame();
    const LossLog log = mLossLog;
    mLossLog = LossLog();
    // A picture drawn on its own, or one frame: its warning said it all.
    if (!log.warned || log.frames < 2) return;
    std::string parts;
    const auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (!log.controls.empty()) add("control characters left out: " + codePoints(log.controls));
    if (!log.noFont.empty()) add(noFontText(log.noFont));
    if (log.cuts > 0)
        add("cut at its " + std::string(mTextType == kBoxText ? "box" : "canvas") + " on " +
            std::to_string(log.cuts) + " frames");
    VELogInfo("Text %s: not drawn in full on %zu frames, from frame %ld to frame %ld: %s",
              mName.empty() ? "-" : mName.c_str(), log.frames, log.firstFrame, log.lastFrame, parts.c_str());
}

void TextBuilder::drawBlank(std::unique_ptr<GlyphCanvas>& image) {
    const uint32_t width = mBoxWidth ? mBoxWidth : (mCanvasWidth ? mCanvasWidth : 50);
    const uint32_t height = mBoxHeight ? mBoxHeight : (mCanvasHeight ? mCanvasHeight : 50);
    const auto side = [](uint32_t v) { return v <= (uint32_t)GlyphCanvas::kMaxSide ? (int)v : 0; };
    image.reset(new GlyphCanvas(side(width), side(height)));
    image->setFillColor(mBackgroundColor);
    image->fillAll();
}

TextBuilder::ImageDataS* TextBuilder::drawToData(Vec2* origin, bool premultiplied) {
    bool owned = false;
    FontFace* face = faceForBuild(owned);
    if (!face) {
        mLossLog.shown = false;
        return nullptr;
    }
    std::unique_ptr<GlyphCanvas> image;
    Vec2 o(0.0f, 0.0f);
    const int result = buildShrinking(
        [&](float s, float c, float h, float w) { return cache(face, image, o, s, c, h, w); });
    endShaping();
    reportLosses();
    if (result != 1) drawBlank(image);
    if (owned) delete face;
    if (origin) *origin = o;
    if (!image || !image->valid()) return nullptr;
    if (result == 1 && !premultiplied) image->unpremultiply();
    ImageDataS* data = new ImageDataS();
    data->width = image->width();
    data->height = image->height();
    data->stride = image->stride();
    data->pixels = image->release();
    return data;
}

bool TextBuilder::drawToFile(const std::string& path, Vec2* origin, bool premultiplied) {
    ImageDataS* data = drawToData(origin, premultiplied);
    if (!data) return false;
    const bool saved = data->valid && saveImage(*data, path, premultiplied);
    std::free(data->pixels);
    delete data;
    return saved;
}

bool TextBuilder::saveImage(const ImageDataS& data, const std::string& path, bool premultiplied,
                            std::string* cause) {
    if (!data.pixels || data.width <= 0 || data.height <= 0) {
        if (cause) *cause = "the picture is empty";
        return false;
    }
    std::string suffix = FileManager::suffix(path);
    for (char& ch : suffix) ch = (char)std::toupper((unsigned char)ch);
    const bool png = suffix == "PNG";
    BYTE* bits = static_cast<BYTE*>(data.pixels);
    std::vector<BYTE> rgb;
    int bpp = 32, pitch = data.stride;
    if (!png) {
        // The JPEG writer takes 24-bit pictures: colour over black.
        bpp = 24;
        pitch = data.width * 3;
        rgb.resize((size_t)pitch * (size_t)data.height);
        for (int y = 0; y < data.height; ++y) {
            const uint32_t* words =
                reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.pixels) + (size_t)y * data.stride);
            BYTE* out = rgb.data() + (size_t)y * pitch;
            for (int x = 0; x < data.width; ++x) {
                const uint32_t v = words[x], a = v >> 24;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t channel = (v >> (8 * c)) & 0xFF;
                    out[x * 3 + c] = (BYTE)(premultiplied ? channel : (channel * a + 127) / 255);
                }
            }
        }
        bits = rgb.data();
    }
    // Encoded in memory, then written whole: a full disk or a lost folder
    // fails the save instead of leaving a cut file behind.
    bool saved = false;
    std::string why = "the picture could not be encoded";
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(bits, data.width, data.height, pitch, bpp, 0x00FF0000,
                                                    0x0000FF00, 0x000000FF, TRUE);
    FIMEMORY* memory = bitmap ? FreeImage_OpenMemory() : nullptr;
    BYTE* encoded = nullptr;
    DWORD size = 0;
    if (memory && FreeImage_SaveToMemory(png ? FIF_PNG : FIF_JPEG, bitmap, memory, 0) &&
        FreeImage_AcquireMemory(memory, &encoded, &size) && encoded && size > 0)
        saved = FileManager::writeWhole(path, encoded, size, &why);
    if (memory) FreeImage_CloseMemory(memory);
    if (bitmap) FreeImage_Unload(bitmap);
    if (!saved && cause) *cause = why;
    return saved;
}

TextBuilder::ImageDataS* TextBuilder::drawImage(const rapidjson::Value& json, const std::string& fontFile,
                                                Vec2* position, bool premultiplied, const std::string& name) {
    if (!json.IsObject()) return nullptr;
    TextBuilder builder(kLoadEachTime);
    builder.setName(name);
    builder.loadFromJson(json);
    builder.setFontFromFile(fontFile.empty() ? builder.registeredFont() : fontFile, "", "");

    int type = 3;
    const auto typeMember = json.FindMember("type");
    if (typeMember != json.MemberEnd() && typeMember->value.IsInt()) type = typeMember->value.GetInt();
    if (type == 2) {
        builder.mTextType = kBoxText;
        builder.mLayoutAsOldVersion = true;
    }
    Vec2 offset(0.0f, 0.0f);
    if (type == 3) {
        const auto start = json.FindMember("img_start");
        const auto anchor = json.FindMember("a");
        if (start != json.MemberEnd() && start->value.IsArray()) {
            if (start->value.Size() > 0) offset = pointOf(start->value) * -1.0f;
        } else if (builder.mTextType == kBoxText) {
            offset = Vec2((float)-builder.mBoxX, (float)-builder.mBoxY);
        } else if (anchor != json.MemberEnd() && anchor->value.IsArray() && anchor->value.Size() > 0) {
            offset = pointOf(anchor->value);
        }
    }
    Vec2 o(0.0f, 0.0f);
    ImageDataS* image = builder.drawToData(&o, premultiplied);
    if (position) *position = type == 3 ? offset - o : o * -1.0f;
    return image;
}

TextBuilder::ImageDataS* TextBuilder::drawImage(const std::string& jsonText, const std::string& fontFile,
                                                Vec2* position, bool premultiplied, const std::string& name) {
    rapidjson::Document document;
    if (!Json::parse(document, jsonText, "text description")) return nullptr;
    return drawImage(document, fontFile, position, premultiplied, name);
}

uint32_t TextBuilder::convertColor(float a, float r, float g, float b) {
    return (colorByte(a) << 24) | (colorByte(r) << 16) | (colorByte(g) << 8) | colorByte(b);
}

uint32_t TextBuilder::characterSize(const std::string& text) {
    uint32_t count = 0;
    for (const char* p = text.c_str(); *p; ++p)
        if (((unsigned char)*p & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace Core
}  // namespace Quorvane
