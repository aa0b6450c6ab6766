// The font of a text: the names and file a description gives, the face a
// build draws with (kept loaded or loaded for each build), the stand-in
// when the file does not load, and the fallback faces for characters the
// face lacks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text/FontFace.h"
#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class TextFont {
public:
    explicit TextFont(TextKinds::FontCacheMode mode) : mFontCacheMode(mode) {}
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;
    ~TextFont();

    // The builder owns the face from now on.
    void setFontFace(FontFace* face);
    FontFace* fontFace() const { return mFontFace; }
    // Records the file (load each time) or loads the face at once (keep
    // loaded). A non-empty family or style replaces the stored one and
    // forgets the PostScript name.
    bool setFontFromFile(const std::string& file, const std::string& family, const std::string& style);
    // The face whose PostScript name is `name`, or whose family and style
    // match (an empty family matches any face, an empty style any style of
    // the family); without a match the first face that loads. Null when no
    // face loads.
    static FontFace* loadFontFaceFromFile(const std::string& file, const std::string& name,
                                          const std::string& family, const std::string& style);
    // The registered font for the loaded settings: by font file name, else
    // by family, style and PostScript name; else, with a warning naming the
    // font, `user` and the face used, fontconfig's face for the family and
    // style, the default font or the system's default face ("" when none).
    std::string registeredFont(const std::string& user = std::string()) const;
    // The font the loaded settings name without their font file: the
    // registered font of the family, style and PostScript name, fontconfig's
    // face for the family and style, the default font or the system's
    // default face ("" when none).
    std::string fontWithoutFile() const;

    // The face of a build: the face set, or one loaded from the font file
    // (kept in mode kKeepLoaded, handed to the caller to release
    // otherwise); else the stand-in. Logs and returns null when none loads.
    // `text` names the text in the warnings.
    FontFace* faceForBuild(bool& owned, const std::string& text);
    // The face that draws `codepoint`: `face`, else a fallback (warned about
    // once per font), else `face`, with the code point added to `noFont`.
    FontFace* faceFor(FontFace* face, uint32_t codepoint, std::vector<uint32_t>& noFont);

    void setFontName(const std::string& name) { mFontName = name; }
    const std::string& fontName() const { return mFontName; }
    void setFontFamily(const std::string& family) { mFontFamily = family; }
    const std::string& fontFamily() const { return mFontFamily; }
    void setFontStyle(const std::string& style) { mFontStyle = style; }
    const std::string& fontStyle() const { return mFontStyle; }
    void setFontFile(const std::string& file) { mFontFile = file; }
    const std::string& fontFile() const { return mFontFile; }
    // The metrics of the last build's size.
    void setFontMetrics(const FontMetrics& metrics) { mFontMetrics = metrics; }
    const FontMetrics& fontMetrics() const { return mFontMetrics; }
    TextKinds::FontCacheMode fontCacheMode() const { return mFontCacheMode; }

private:
    std::string mFontName;
    std::string mFontFamily;
    std::string mFontStyle;
    std::string mFontFile;
    // The font file that failed to load, so that it is not tried every frame.
    std::string mFailedFontFile;
    bool mFontFailed = false;
    std::string mStandInFont;  // drawn with instead of mFailedFontFile
    FontMetrics mFontMetrics;
    TextKinds::FontCacheMode mFontCacheMode;
    FontFace* mFontFace = nullptr;
    std::vector<std::unique_ptr<FontFace>> mFallbackFaces;
};

}  // namespace Core
}  // namespace Quorvane
