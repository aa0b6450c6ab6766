#include "text/TextFont.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "gl/DrawingPlace.h"
#include "log/corelog.h"
#include "project/FontConfig.h"
#include "project/RenderSettings.h"

namespace Quorvane {
namespace Core {

TextFont::~TextFont() { delete mFontFace; }

void TextFont::setFontFace(FontFace* face) {
    // Setting the held face again must not delete it.
    if (face == mFontFace) return;
    delete mFontFace;
    mFontFace = face;
}

bool TextFont::setFontFromFile(const std::string& file, const std::string& family, const std::string& style) {
    if (!family.empty()) {
        mFontFamily = family;
        // A PostScript name matches on its own, so an old one could pick a face of another family.
        mFontName.clear();
    }
    if (!style.empty()) {
        mFontStyle = style;
        mFontName.clear();
    }
    if (mFontCacheMode == TextKinds::kKeepLoaded) {
        // The old face goes first, so a failed load leaves none. In the other mode true means only
        // that the path was stored.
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
    // With no family the query is skipped, so that the default font comes before the system's
    // default face.
    if (!family.empty()) font = FontConfig::match(family, style);
    if (font.empty()) font = RenderSettings::getDefaultFont();
    if (font.empty()) font = FontConfig::match("", "");
    return font;
}

}  // namespace

std::string TextFont::fontWithoutFile() const {
    const std::string font = RenderSettings::findFontByFontName(mFontFamily, mFontStyle, mFontName);
    return font.empty() ? unregisteredFont(mFontFamily, mFontStyle) : font;
}

std::string TextFont::registeredFont(const std::string& user) const {
    std::string font = RenderSettings::findFontByFileName(mFontFile);
    if (font.empty()) font = RenderSettings::findFontByFontName(mFontFamily, mFontStyle, mFontName);
    if (!font.empty()) return font;
    font = unregisteredFont(mFontFamily, mFontStyle);
    // A text that names no font, or only a style, gets its substitute without a warning.
    if (!mFontFile.empty() || !mFontFamily.empty() || !mFontName.empty()) {
        VELogWarn("Font '%s' (family '%s', style '%s') of text %s is not registered; drawn with %s",
                  mFontFile.empty() ? mFontName.c_str() : mFontFile.c_str(), mFontFamily.c_str(), mFontStyle.c_str(),
                  user.empty() ? "-" : user.c_str(), font.empty() ? "no face" : font.c_str());
    }
    return font;
}

FontFace* TextFont::loadFontFaceFromFile(const std::string& file, const std::string& name, const std::string& family,
                                         const std::string& style) {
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
            // At most one unmatched face is held as a spare. In a file of three faces with a match
            // at index 2, face 1 is deleted when rejected and face 0 here.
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

FontFace* TextFont::faceForBuild(bool& owned, const std::string& text) {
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
        // The flag is needed beside the path: both paths start empty, so a text with no file would
        // otherwise look failed before its first try.
        mFontFailed = true;
        mFailedFontFile = mFontFile;
        const std::string& other = mStandInFont;
        if (!other.empty() && other != mFontFile) face = loadFontFaceFromFile(other, "", "", "");
        if (!face) {
            if (!failedBefore)
                VELogError("Text %s is not drawn: no face can draw it (font '%s', none registered or installed "
                           "loads)%s",
                           text.empty() ? "-" : text.c_str(), mFontFile.c_str(), DrawingPlace::suffix().c_str());
            return nullptr;
        }
        const char* name = text.empty() ? "-" : text.c_str();
        if (!failedBefore && mFontFile.empty())
            VELogWarn("Text %s has no font file; drawn with %s", name, other.c_str());
        else if (!failedBefore)
            VELogWarn("Text %s: the font '%s' cannot be loaded; drawn with %s", name, mFontFile.c_str(), other.c_str());
    }
    if (mFontCacheMode == TextKinds::kKeepLoaded)
        mFontFace = face;
    else
        owned = true;
    return face;
}

FontFace* TextFont::faceFor(FontFace* face, uint32_t codepoint, std::vector<uint32_t>& noFont) {
    if (face->hasGlyph(codepoint)) return face;
    // Earlier fallbacks are tried first, which spares a fontconfig query and a second load.
    for (const std::unique_ptr<FontFace>& f : mFallbackFaces)
        if (f->hasGlyph(codepoint)) return f.get();
    // No installed font has it: drawn as the face's missing-glyph box.
    const auto missing = [&]() {
        // Invisible characters such as U+200D are not reported as lacking a font, and the others
        // are listed once.
        if (!u_hasBinaryProperty((UChar32)codepoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
            std::find(noFont.begin(), noFont.end(), codepoint) == noFont.end())
            noFont.push_back(codepoint);
        return face;
    };
    const FallbackFont font = FontConfig::fallbackFor(codepoint, face->bold(), face->italic());
    if (font.file.empty()) return missing();
    for (const std::unique_ptr<FontFace>& f : mFallbackFaces)
        if (f->path() == font.file && f->index() == font.index) return missing();  // has no glyph for it either
    unsigned error = 0;
    std::unique_ptr<FontFace> fallback(FontFace::open(font.file, font.index, error));
    if (!fallback || !fallback->hasGlyph(codepoint)) return missing();
    // Logged before the move, which empties fallback.
    VELogWarn("TextBuilder: the font \"%s\" lacks characters of the text (U+%04X); they are drawn from \"%s\" (%s)",
              face->names().mFamily.c_str(), codepoint, fallback->names().mFamily.c_str(), font.file.c_str());
    mFallbackFaces.push_back(std::move(fallback));
    // The pointer outlives growth of the vector, because the faces sit behind unique_ptr; it ends
    // with this object.
    return mFallbackFaces.back().get();
}

}  // namespace Core
}  // namespace Quorvane
