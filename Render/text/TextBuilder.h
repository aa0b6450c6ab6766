// Text builder: turns one text description (content, font, size, colours,
// stroke, point or box text, direction, alignment, spacing) into laid-out
// characters. Each line is split into runs of one bidi level, script and
// face (a fallback face from fontconfig for characters the font lacks) and
// each run is shaped with HarfBuzz; every character keeps one record, and a
// cluster of several characters (a ligature, a conjunct) is drawn by its
// first character's record. Records are placed on lines in visual order
// (vertical text: on lines that are turned into columns when drawn). The atlas path rasterises every character once into one square
// image, fill coverage in the top byte and stroke coverage in bits 16-23,
// and places the records again every frame from the animated tracking and
// line spacing. The image path paints the same layout in colour into one
// picture (memory, PNG or JPEG) for template replacement. Box text wraps
// at Unicode line-break opportunities (ICU) and never inside a grapheme
// cluster; control characters other than line breaks and tabs are left
// out and a tab is shaped as a space; LF, CR LF and a lone CR each end a
// line. What a text loses (control characters, characters no font has, the
// part cut at its box) is named in one warning per text: a layer's text at
// the first frame that loses something, with a closing line for the frames
// after it.
//
// Text description JSON: "type" (2 or 3, default 3), "default", "max",
// "size", "line_height", "character_space", "font", "font_family",
// "font_style", "font_file", "fill", "stroke", "width", "strokeOverFill",
// "align", "direction", "editSize"/"bound"/"area" (by type), "box_text",
// "adapt"; drawImage also reads "img_start" and "a".
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "text/AnimationData.h"
#include "text/FontFace.h"
#include "text/GlyphCanvas.h"
#include "text/GlyphPath.h"

namespace Quorvane {
namespace Core {

class TextBuilder {
public:
    enum FontCacheMode : int32_t { kLoadEachTime = 0, kKeepLoaded = 1 };
    enum TextType : int32_t { kPointText = 0, kBoxText = 1 };
    enum TextDirectionType : int32_t { kHorizontalText = 0, kVerticalText = 1 };
    enum TextAlignmentType : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };
    enum TextStrokeStyle : int32_t { kStrokeOverFill = 0, kFillOverStroke = 1 };

    // One shaped character of a build; the outline (its whole cluster's, on
    // the cluster's first character) sits in its cell with the cell's
    // top-left corner at (0, 0). The cell starts `inkLeft` left of the pen
    // and the pen moves on by `penAdvance` (kerning included). The baseline
    // lies `rise` below the cell's top: the ascent, or more for a glyph that
    // rises above it.
    struct CharacterData {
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
    struct LayoutData {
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
    struct ImageDataS {
        bool valid = true;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        void* pixels = nullptr;
        int32_t format = 2;  // RGBA
    };

    explicit TextBuilder(FontCacheMode mode);
    TextBuilder(std::string text, FontCacheMode mode);
    // Copies the look and the layout settings; not the content, the names,
    // the font file, the face, the max count, the start-from-box flag or the
    // image-from-origin flag.
    TextBuilder(const TextBuilder& other);
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder();

    void setContent(const std::string& text) { mContent = text; }
    // The slot or layer the text belongs to, named in the warning about
    // what of the text is not drawn.
    void setName(const std::string& name) { mName = name; }
    const std::string& name() const { return mName; }
    // The frame of a layer the next builds and the current layout are
    // drawn at; -1 (the default) for a picture drawn on its own.
    void setFrame(long frame);
    // The layout shown last left something out: each frame it shows counts.
    bool showsLosses() const { return mLossLog.shown; }
    void setTextType(TextType type) { mTextType = type; }
    void setCanvasSize(uint32_t width, uint32_t height);
    void setTextBox(int32_t x, int32_t y, uint32_t width, uint32_t height);
    // The builder owns the face from now on.
    void setFontFace(FontFace* face);
    void setFontSize(float size) { mFontSize = size; }
    void setMaxCount(uint32_t count) { mMaxCount = count; }
    void setFontColor(uint32_t argb) { mFontColor = argb; }
    void setBackgroundColor(uint32_t argb) { mBackgroundColor = argb; }
    void setCharacterSpace(int32_t space) { mCharacterSpace = space; }
    void setStandardLineSpace(bool standard) { mStandardLineSpace = standard; }
    // Also turns standard line spacing off.
    void setLineSpace(int32_t space);
    void setTextDirection(TextDirectionType direction) { mTextDirection = direction; }
    void setAlignment(TextAlignmentType alignment) { mAlignment = alignment; }
    void setStrokeWidth(float width) { mStrokeWidth = width; }
    void setStrokeColor(uint32_t argb) { mStrokeColor = argb; }
    void setStrokeStyle(TextStrokeStyle style) { mStrokeStyle = style; }
    void setLayoutAsOldVersion(bool old) { mLayoutAsOldVersion = old; }
    // The atlas holds the glyphs this many times larger than laid out (1, 2,
    // 4 or 8), so that characters shown larger stay sharp; atlasRect is in
    // atlas pixels, everything else in layout pixels.
    void setRasterScale(float scale) { mRasterScale = scale; }
    float rasterScale() const { return mRasterScale; }
    // The scale the last atlas was rasterised at: the raster scale, halved
    // while the atlas would pass kMaxAtlasSide.
    float atlasScale() const { return mAtlasScale; }
    // The largest side a raster scale may lead to, of the atlas and of the
    // texture a text is drawn into.
    static constexpr int kMaxAtlasSide = 4096;
    // Standard line spacing follows `adaptive`; turning it off needs a line
    // space, so without one the spacing stays as it is.
    void setAdaptive(bool adaptive, bool startFromBox);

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

    // Builds the atlas and the layout, shrinking box text to fit when
    // adaptive; null when nothing can be built.
    ImageDataS* cacheTextureAndLayout(std::vector<LayoutData>& layout);
    // One attempt at one size: 1 built, 0 does not fit (adaptive only),
    // -1 nothing to build.
    int cacheTextureAndLayout(FontFace* face, ImageDataS** out, std::vector<LayoutData>& layout, float size,
                              float characterSpace, float lineSpace, double strokeWidth);
    // Whether cacheTextureAndLayout finds an atlas size for the text as it is
    // set now, by the same layout and size rule; nothing is rasterised and
    // the atlas's own lines are left to the build. False, with why in
    // `cause`, only when no raster scale fits the picture limits (no font or
    // no text builds no atlas: true).
    bool atlasFits(std::string* cause = nullptr);
    // Writes every frameRect from the animated tracking and line spacing;
    // false for an empty layout.
    bool layoutWithAnim(std::vector<LayoutData>& layout, const std::vector<AnimationData>& anim);

    // Applies a text description; members of another JSON type are ignored.
    void loadFromJson(const rapidjson::Value& json);
    // One image build at one size: 1 drawn, 0 does not fit (adaptive only),
    // -1 nothing drawn. `origin` receives the image pixel of layout point
    // (0, 0) with the default geometry.
    int cache(FontFace* face, std::unique_ptr<GlyphCanvas>& image, Vec2& origin, float size, float characterSpace,
              float lineSpace, float strokeWidth);
    // The text drawn in colour (a blank image when nothing can be drawn);
    // null without a font or an image. Straight alpha unless premultiplied.
    ImageDataS* drawToData(Vec2* origin, bool premultiplied);
    // PNG for a ".png" path in any letter case, JPEG otherwise.
    bool drawToFile(const std::string& path, Vec2* origin, bool premultiplied);
    // Saves an image as PNG for a ".png" path in any letter case, else as a
    // 24-bit JPEG (colour over black), written whole; false when the file is
    // not all on disk, with the system's text in `cause` when given.
    static bool saveImage(const ImageDataS& image, const std::string& path, bool premultiplied,
                          std::string* cause = nullptr);
    // Box size, else canvas size, else 50, in the background colour.
    void drawBlank(std::unique_ptr<GlyphCanvas>& image);
    // Renders a description in one call, the font taken from fontFile or
    // looked up in the font registry; `position` receives where the image's
    // top-left pixel lies.
    static ImageDataS* drawImage(const rapidjson::Value& json, const std::string& fontFile, Vec2* position,
                                 bool premultiplied, const std::string& name = std::string());
    static ImageDataS* drawImage(const std::string& jsonText, const std::string& fontFile, Vec2* position,
                                 bool premultiplied, const std::string& name = std::string());

    static uint32_t convertColor(float a, float r, float g, float b);
    // UTF-8 characters before the first NUL byte.
    static uint32_t characterSize(const std::string& text);

    const std::string& content() const { return mContent; }
    const std::string& fontName() const { return mFontName; }
    const std::string& fontFamily() const { return mFontFamily; }
    const std::string& fontStyle() const { return mFontStyle; }
    const std::string& fontFile() const { return mFontFile; }
    const FontMetrics& fontMetrics() const { return mFontMetrics; }
    FontCacheMode fontCacheMode() const { return mFontCacheMode; }
    FontFace* fontFace() const { return mFontFace; }
    bool adaptive() const { return mAdaptive; }
    bool startFromBox() const { return mStartFromBox; }
    TextType textType() const { return mTextType; }
    uint32_t canvasWidth() const { return mCanvasWidth; }
    uint32_t canvasHeight() const { return mCanvasHeight; }
    int32_t boxX() const { return mBoxX; }
    int32_t boxY() const { return mBoxY; }
    uint32_t boxWidth() const { return mBoxWidth; }
    uint32_t boxHeight() const { return mBoxHeight; }
    int32_t characterSpace() const { return mCharacterSpace; }
    int32_t lineSpace() const { return mLineSpace; }
    bool standardLineSpace() const { return mStandardLineSpace; }
    float fontSize() const { return mFontSize; }
    uint32_t maxCount() const { return mMaxCount; }
    uint32_t fontColor() const { return mFontColor; }
    uint32_t backgroundColor() const { return mBackgroundColor; }
    TextDirectionType textDirection() const { return mTextDirection; }
    TextAlignmentType alignment() const { return mAlignment; }
    float strokeWidth() const { return mStrokeWidth; }
    uint32_t strokeColor() const { return mStrokeColor; }
    TextStrokeStyle strokeStyle() const { return mStrokeStyle; }
    bool layoutAsOldVersion() const { return mLayoutAsOldVersion; }
    bool imageFromOrigin() const { return mImageFromOrigin; }

private:
    // What of the text a build does not draw.
    struct Losses {
        std::vector<uint32_t> controls;  // left out, in order of first use
        std::vector<uint32_t> noFont;    // no installed font has them
        size_t characters = 0;           // kept, line feeds not counted
        size_t drawn = 0;
        bool cut = false;  // the rest does not fit the box or canvas
    };

    // What the builds of one layer lost over its frames.
    struct LossLog {
        bool warned = false;
        bool shown = false;     // the last build lost something
        bool shownCut = false;  // the last build was cut
        size_t frames = 0;      // frames that showed a loss
        long firstFrame = -1;
        long lastFrame = -1;
        std::vector<uint32_t> controls;
        std::vector<uint32_t> noFont;
        size_t cuts = 0;  // frames cut at the box or canvas
    };

    // One character of the content as shaped once, at no size.
    struct ShapedCharacter {
        const char* text = nullptr;
        FontFace* face = nullptr;  // of the cluster's glyphs
        uint32_t firstGlyph = 0;   // a cluster start's glyphs in Shaping::glyphs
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
    struct Shaping {
        FontFace* face = nullptr;
        std::vector<ShapedCharacter> characters;
        std::vector<GlyphRun::Glyph> glyphs;
        std::vector<uint32_t> controls;
        std::vector<uint32_t> noFont;
        size_t counted = 0;  // characters other than line breaks
    };

    // The result of placing at one size. Characters are outlined at that
    // size only as far as placing reaches.
    struct Placement {
        const Shaping* shaping = nullptr;
        std::deque<CharacterData> characters;
        std::vector<size_t> characterOfRecord;  // layout record -> character
        FontMetrics metrics;
        float size = 0.0f;
        double tracking = 0.0;
        double lineDistance = 0.0;
        double strokeWidth = 0.0;
        bool cut = false;  // placing stopped before the end of the text
        std::unique_ptr<CharacterData> hyphen;  // shown where a line breaks at a soft hyphen
    };

    // The face of a build: mFontFace, or one loaded from mFontFile (kept in
    // mode kKeepLoaded, handed to the caller to release otherwise). Logs
    // and returns null when none loads.
    FontFace* faceForBuild(bool& owned);
    // Runs attempt(size, character space, line space, stroke width) once,
    // or, for adaptive box text, at shrinking sizes while it overflows.
    // The last attempt's result; 0 when the size fell to 1 or less.
    int buildShrinking(const std::function<int(float, float, float, float)>& attempt);
    // Lets go of the shaping the sizes of a build shared.
    void endShaping();
    // Shapes and places at size s; 1 placed, 0 overflow with adaptive, -1
    // nothing to place.
    int shapeAndPlace(FontFace* face, float size, float characterSpace, float lineSpace, double strokeWidth,
                      std::vector<LayoutData>& layout, Placement& placement, bool recordGlyphBounds);
    // The shaping of the content with `face`: the one kept for the build
    // under way, else a new one.
    const Shaping& shapingFor(FontFace* face);
    void shapeCharacters(FontFace* face, Shaping& shaping);
    // One paragraph (the characters between line breaks): bidi levels,
    // scripts and faces, then each run of one level, script and face.
    void shapeParagraph(FontFace* face, const std::vector<uint32_t>& text, size_t first, Shaping& shaping);
    // The face of each character of a paragraph.
    std::vector<FontFace*> paragraphFaces(FontFace* face, const std::vector<uint32_t>& text);
    // Hands the glyphs of a run shaped from characters [r0, r1) to the
    // clusters' first characters.
    static void assignClusters(const GlyphRun& run, size_t r0, size_t r1, FontFace* face, ShapedCharacter* chars,
                               std::vector<GlyphRun::Glyph>& glyphs);
    // Record `index` at the placement's size, outlined when first asked for.
    const CharacterData& characterAt(Placement& placement, size_t index) const;
    CharacterData outlineCharacter(const Placement& placement, const ShapedCharacter& shaped) const;
    // Places a cluster's outline (pen advance `adv`) in its cell and sizes the cell.
    static void fitOutline(bool vertical, const FontMetrics& m, double adv, CharacterData& ch);
    // The face that draws `codepoint`: the text's own, else a fallback
    // (warned about once per builder and font), else the text's own.
    FontFace* faceFor(FontFace* face, uint32_t codepoint);
    // Marks where box text may break its lines (Unicode line-break
    // opportunities) and where grapheme clusters start.
    static void markBreaks(const std::vector<uint32_t>& codepoints, Shaping& shaping);
    // One warning for what the last build left out, the first time a build
    // of this builder leaves something out; later losses are gathered into
    // mLossLog.
    void reportLosses();
    // Counts the frame that ends when it showed a loss.
    void commitLossFrame();
    // The closing line of a layer's losses: on how many frames, which.
    void closeLossLog();
    // Puts every line's records into visual order by their bidi levels.
    void reorderLines(std::vector<LayoutData>& layout, const Placement& placement) const;
    // The hyphen a line broken at soft hyphen `softHyphen` ends with.
    const CharacterData& hyphenFor(Placement& placement, size_t softHyphen) const;
    // Whether the line still ends before `lineEnd` when the soft hyphen
    // placed last on it shows its hyphen.
    bool hyphenFits(Placement& placement, const std::vector<LayoutData>& layout, size_t softHyphen,
                    double lineEnd) const;
    // The last record, a soft hyphen where its line breaks, becomes a hyphen.
    void showHyphen(Placement& placement, std::vector<LayoutData>& layout, bool recordGlyphBounds) const;
    // Where text is laid out: the origin, the line length and how far lines stack.
    struct LayoutFrame {
        double x0 = 0.0;
        double y0 = 0.0;
        double lengthLimit = 0.0;
        double stackLimit = 0.0;
    };
    LayoutFrame layoutFrame() const;
    struct BoxPen;
    // The character a line that overflows at character i breaks before; 0
    // when the line has no place to break.
    size_t lineBreakBefore(Placement& placement, const std::vector<LayoutData>& layout, size_t i, size_t lineFirst,
                           double lineEnd) const;
    // Ends the pen's line before character i at its last break and starts
    // the next at `from`; false when the line cannot break.
    bool wrapBoxLine(BoxPen& p, size_t i, std::vector<LayoutData>& layout, Placement& placement,
                     bool recordGlyphBounds, size_t& from) const;
    static bool inkFitsBox(const std::vector<LayoutData>& layout, const Placement& placement,
                           const LayoutFrame& frame);
    int placeBoxText(float size, std::vector<LayoutData>& layout, Placement& placement, bool recordGlyphBounds);
    int placePointText(std::vector<LayoutData>& layout, Placement& placement);
    // The atlas of a build: raster scale, stroke width and row height in
    // atlas pixels, and its size.
    struct AtlasGeometry {
        double scale = 1.0;
        double w = 0.0;
        double cellHeight = 0.0;
        double width = 0.0;
        double height = 0.0;
    };
    // The smallest raster scale an atlas beyond the picture limits falls to.
    static constexpr double kSmallestAtlasScale = 1.0 / 16.0;
    // The raster scale and size of the atlas of `n` cells: the raster scale,
    // halved while the square would pass kMaxAtlasSide; a square beyond the
    // picture limits keeps only the rows its cells fill, and when that is
    // still too large the glyphs are rasterised smaller. False when no scale
    // fits.
    bool chooseAtlas(const Placement& placement, const std::vector<LayoutData>& layout, double n, double strokeWidth,
                     AtlasGeometry& g) const;
    // Shapes and places the text at one size and chooses the atlas of what
    // shows: 1, 0 and -1 as cacheTextureAndLayout; when no atlas scale fits,
    // -1 with an empty layout and why in `refused`.
    int placeWithAtlas(FontFace* face, std::vector<LayoutData>& layout, Placement& placement, AtlasGeometry& g,
                       float size, float characterSpace, float lineSpace, double strokeWidth, std::string& refused);
    // Height of the rows the placed cells fill in an atlas g.width wide.
    double usedAtlasHeight(const Placement& placement, const std::vector<LayoutData>& layout,
                           const AtlasGeometry& g) const;
    // Shifts each line for the alignment; the [first, end) records of each line.
    std::vector<std::pair<size_t, size_t>> alignLines(std::vector<LayoutData>& layout) const;
    // Width and height of the image of cells within `bounds` and stroke width w.
    void imageSize(const Rect& bounds, double w, double& width, double& height) const;
    // Places the ink of the old geometry on the canvas and counts the lines
    // painted; false when adaptive text does not fit.
    bool placeOldGeometry(GlyphCanvas& canvas, const Rect& ink, const std::vector<std::pair<size_t, size_t>>& lines,
                          double w, size_t& paintedLines);
    // Fills and strokes the glyphs of records [0, end).
    void paintRecords(GlyphCanvas& canvas, const std::vector<LayoutData>& layout, const Placement& placement,
                      size_t end, double w) const;
    // One pass over the atlas: fills (and records each cell) or strokes.
    void paintCells(GlyphCanvas& canvas, std::vector<LayoutData>& layout, const Placement& placement,
                    double strokeWidth, double cellHeight, bool stroke);

    std::string mFontName;
    std::string mFontFamily;
    std::string mFontStyle;
    std::string mFontFile;
    // The font file that failed to load, so that it is not tried every frame.
    std::string mFailedFontFile;
    bool mFontFailed = false;
    std::string mStandInFont;  // drawn with instead of mFailedFontFile
    FontMetrics mFontMetrics;
    FontCacheMode mFontCacheMode;
    bool mAdaptive = false;
    bool mStartFromBox = false;
    std::string mContent;
    TextType mTextType = kPointText;
    uint32_t mCanvasWidth = 0;
    uint32_t mCanvasHeight = 0;
    int32_t mBoxX = 0;
    int32_t mBoxY = 0;
    uint32_t mBoxWidth = 0;
    uint32_t mBoxHeight = 0;
    int32_t mCharacterSpace = 0;
    int32_t mLineSpace = 0;
    bool mStandardLineSpace = true;
    FontFace* mFontFace = nullptr;
    float mFontSize = 20.0f;
    uint32_t mMaxCount = 0xFFFFFFFFu;
    uint32_t mFontColor = 0xFFFFFFFFu;
    uint32_t mBackgroundColor = 0x00FFFFFFu;
    TextDirectionType mTextDirection = kHorizontalText;
    TextAlignmentType mAlignment = kAlignLeft;
    float mStrokeWidth = 0.0f;
    uint32_t mStrokeColor = 0xFF000000u;
    TextStrokeStyle mStrokeStyle = kFillOverStroke;
    bool mLayoutAsOldVersion = false;
    bool mImageFromOrigin = false;
    std::vector<std::unique_ptr<FontFace>> mFallbackFaces;
    std::string mName;
    Losses mLosses;
    LossLog mLossLog;
    long mFrame = -1;
    bool mZeroBoxWarned = false;
    bool mSmallAtlasWarned = false;
    bool mNotDrawnLogged = false;
    float mRasterScale = 1.0f;
    float mAtlasScale = 1.0f;
    // The shaping every size of the build under way reuses.
    std::unique_ptr<Shaping> mShaping;
    bool mKeepShaping = false;
};

}  // namespace Core
}  // namespace Quorvane
