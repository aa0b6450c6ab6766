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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Vec2.h"
#include "text/AnimationData.h"
#include "text/GlyphAtlas.h"
#include "text/GlyphCanvas.h"
#include "text/TextAlignment.h"
#include "text/TextFont.h"
#include "text/TextGeometry.h"
#include "text/TextLook.h"
#include "text/TextLosses.h"
#include "text/TextDrawing.h"
#include "text/TextPlacer.h"
#include "text/TextRecords.h"
#include "text/TextShaper.h"

namespace Quorvane {
namespace Core {

// The settings live in their own parts: the font (font()), the look
// (look()), where the text is laid out (geometry()) and the atlas's raster
// scale (atlas()). The builder runs a build through the shaper, the placer,
// the alignment, the atlas and the picture.
class TextBuilder : public TextKinds {
public:
    using CharacterData = TextCharacterData;
    using LayoutData = TextLayoutData;
    using ImageDataS = TextImageData;

    explicit TextBuilder(FontCacheMode mode);
    TextBuilder(std::string text, FontCacheMode mode);
    // Copies the look and the layout settings; not the content, the names,
    // the font file, the face, the max count, the start-from-box flag or the
    // image-from-origin flag.
    TextBuilder(const TextBuilder& other);
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder();

    void setContent(const std::string& text) { mContent = text; }
    const std::string& content() const { return mContent; }
    // The slot or layer the text belongs to, named in the warning about
    // what of the text is not drawn.
    void setName(const std::string& name) { mName = name; }
    const std::string& name() const { return mName; }
    // Characters drawn at most, line breaks not counted.
    void setMaxCount(uint32_t count) { mMaxCount = count; }
    uint32_t maxCount() const { return mMaxCount; }
    // The frame of a layer the next builds and the current layout are
    // drawn at; -1 (the default) for a picture drawn on its own.
    void setFrame(long frame) { mLosses.setFrame(frame); }
    // The layout shown last left something out: each frame it shows counts.
    bool showsLosses() const { return mLosses.shown(); }
    // Box text shrinks to fit when adaptive; standard line spacing follows
    // `adaptive`, but turning it off needs a line space, so without one the
    // spacing stays as it is.
    void setAdaptive(bool adaptive, bool startFromBox);

    TextFont& font() { return mFont; }
    const TextFont& font() const { return mFont; }
    TextLook& look() { return mLook; }
    const TextLook& look() const { return mLook; }
    TextGeometry& geometry() { return mGeometry; }
    const TextGeometry& geometry() const { return mGeometry; }
    // The atlas holds the glyphs atlas().rasterScale() times larger than
    // laid out; atlasRect is in atlas pixels, everything else in layout pixels.
    GlyphAtlas& atlas() { return mAtlas; }
    const GlyphAtlas& atlas() const { return mAtlas; }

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
    // `cause`, when no raster scale fits the picture limits or when no face
    // can draw a text that has content (no text builds no atlas: true).
    bool atlasFits(std::string* cause = nullptr);
    // Writes every frameRect from the animated tracking and line spacing;
    // false for an empty layout.
    bool layoutWithAnim(std::vector<LayoutData>& layout, const std::vector<AnimationData>& anim) const;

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
    // Box size, else canvas size, else 50, in the background colour.
    void drawBlank(std::unique_ptr<GlyphCanvas>& image) const { mPicture.drawBlank(image); }

    // UTF-8 characters before the first NUL byte.
    static uint32_t characterSize(const std::string& text);

private:
    // Runs attempt(size, character space, line space, stroke width) once,
    // or, for adaptive box text, at shrinking sizes while it overflows.
    // The last attempt's result; 0 when the size fell to 1 or less.
    int buildShrinking(const std::function<int(float, float, float, float)>& attempt);
    // Shapes and places at size s; 1 placed, 0 overflow with adaptive, -1
    // nothing to place.
    int shapeAndPlace(FontFace* face, float size, float characterSpace, float lineSpace, double strokeWidth,
                      std::vector<LayoutData>& layout, TextPlacement& placement, bool recordGlyphBounds);
    // Shapes and places the text at one size and chooses the atlas of what
    // shows: 1, 0 and -1 as cacheTextureAndLayout; when no atlas scale fits,
    // -1 with an empty layout and why in `refused`.
    int placeWithAtlas(FontFace* face, std::vector<LayoutData>& layout, TextPlacement& placement,
                       GlyphAtlas::Geometry& g, float size, float characterSpace, float lineSpace,
                       double strokeWidth, std::string& refused);

    std::string mContent;
    std::string mName;
    uint32_t mMaxCount = 0xFFFFFFFFu;
    TextFont mFont;
    TextLook mLook;
    TextGeometry mGeometry;
    GlyphAtlas mAtlas;
    TextLosses mLosses{mGeometry};
    TextShaper mShaper;
    TextPlacer mPlacer{mGeometry};
    TextAlignment mAlignment{mGeometry};
    TextDrawing mPicture{mGeometry, mLook};
};

}  // namespace Core
}  // namespace Quorvane
