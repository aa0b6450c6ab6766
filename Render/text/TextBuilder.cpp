/*
 * Turns a text and its settings into placed characters, and from those into a glyph atlas or a
 * painted picture. Both paths fetch a face, let buildShrinking call one attempt per size, and
 * share shapeAndPlace for shaping and placing. An attempt answers 1 for done, 0 for overflow and
 * -1 for nothing to build, and only 0 leads to a smaller size. The shaping is kept across the
 * attempts, and after the last one the shaper is released before an owned face is deleted.
 */
#include "text/TextBuilder.h"

#include <algorithm>
#include <cstdlib>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

TextBuilder::TextBuilder(FontCacheMode mode) : mFont(mode) {}

TextBuilder::TextBuilder(std::string text, FontCacheMode mode) : mContent(std::move(text)), mFont(mode) {}

// The parts that refer to the geometry are built by their default initialisers, so in the copy
// they refer to its own mGeometry and not to the source's. The atlas and the losses start fresh.
TextBuilder::TextBuilder(const TextBuilder& o)
    : mFont(o.mFont.fontCacheMode()), mLook(o.mLook), mGeometry(o.mGeometry) {
    mGeometry.setStartFromBox(false);
    mGeometry.setImageFromOrigin(false);
}

TextBuilder::~TextBuilder() { mLosses.close(mName); }

void TextBuilder::setAdaptive(bool adaptive, bool startFromBox) {
    mGeometry.setAdaptive(adaptive);
    mGeometry.setStartFromBox(startFromBox);
    // Without a line space, leaving standard spacing would put every line
    // on one baseline.
    if (adaptive || mLook.lineSpace() != 0) mLook.setStandardLineSpace(adaptive);
}

int TextBuilder::shapeAndPlace(FontFace* face, float size, float characterSpace, float lineSpace, double strokeWidth,
                               std::vector<LayoutData>& layout, TextPlacement& placement, bool recordGlyphBounds) {
    layout.clear();
    placement = TextPlacement();
    // Reset on every attempt, so after shrinking the losses describe the last size tried and not a
    // sum over all of them.
    TextLosses::Losses& losses = mLosses.build();
    losses = TextLosses::Losses();
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones.
    if (!face || mContent.empty() || !(size > 0.0f)) return -1;
    placement.metrics = face->metrics(size);
    // Set before shaping, because the shaper gets mFont as part of its input.
    mFont.setFontMetrics(placement.metrics);
    placement.size = size;
    // Tracking is in thousandths of the size: 50 at size 40 gives 2 pixels. Standard line spacing
    // at that size gives a distance of 48.
    placement.tracking = (double)characterSpace / 1000.0 * (double)size;
    placement.lineDistance = mLook.standardLineSpace() ? 1.2 * (double)size : (double)lineSpace;
    placement.strokeWidth = strokeWidth;
    TextShaper::Input input;
    input.content = &mContent;
    input.maxCount = mMaxCount;
    input.boxText = mGeometry.boxText();
    input.vertical = mGeometry.vertical();
    input.font = &mFont;
    const TextShaping& shaping = mShaper.shapingFor(face, input);
    // Only a pointer to the shaper's result, so the placement must not be used after
    // mShaper.release().
    placement.shaping = &shaping;
    losses.controls = shaping.controls;
    losses.noFont = shaping.noFont;
    losses.characters = shaping.counted;
    if (shaping.characters.empty()) {
        VELogDebug("TextBuilder(gpu): No available character");
        return -1;
    }
    const int placed = mPlacer.place(size, layout, placement, recordGlyphBounds);
    losses.drawn = placed == 1 ? layout.size() : 0;
    // Text is cut when it overflows, or when it was placed with fewer records than characters
    // counted, such as 7 of 10.
    losses.cut = placed == 0 || (placed == 1 && losses.drawn < losses.characters);
    if (placed == 1) mAlignment.reorderLines(layout, placement);
    return placed;
}

int TextBuilder::placeWithAtlas(FontFace* face, std::vector<LayoutData>& layout, TextPlacement& placement,
                                GlyphAtlas::Geometry& g, float size, float characterSpace, float lineSpace,
                                double strokeWidth, std::string& refused) {
    const int placed = shapeAndPlace(face, size, characterSpace, lineSpace, strokeWidth, layout, placement, false);
    if (placed != 1) return placed;
    // A refused atlas gives -1 and not 0, so buildShrinking stops instead of trying a smaller
    // size.
    return mAtlas.choose(placement, layout, strokeWidth, g, refused) ? 1 : -1;
}

bool TextBuilder::atlasFits(std::string* cause) {
    bool owned = false;
    FontFace* face = mFont.faceForBuild(owned, mName);
    if (!face) {
        if (mContent.empty()) return true;
        if (cause) *cause = "no face can draw it";
        return false;
    }
    std::string refused;
    // Runs the same attempts as a real build but stops before rasterising. The layouts are thrown
    // away; only the reason for a refusal is kept.
    buildShrinking([&](float s, float c, float h, float w) {
        std::vector<LayoutData> layout;
        TextPlacement placement;
        GlyphAtlas::Geometry g;
        return placeWithAtlas(face, layout, placement, g, s, c, h, w, refused);
    });
    mShaper.release();
    if (owned) delete face;
    if (cause) *cause = refused;
    // Text with nothing to place never reaches the atlas choice, so the reason stays empty and the
    // answer is true.
    return refused.empty();
}

int TextBuilder::cacheTextureAndLayout(FontFace* face, ImageDataS** out, std::vector<LayoutData>& layout, float size,
                                       float characterSpace, float lineSpace, double strokeWidth) {
    TextPlacement placement;
    // Glyphs, cells and stroke in atlas pixels.
    GlyphAtlas::Geometry g;
    std::string refused;
    const int placed =
        placeWithAtlas(face, layout, placement, g, size, characterSpace, lineSpace, strokeWidth, refused);
    mAtlas.noteRefused(mName, refused);
    if (placed != 1) return placed;
    return mAtlas.rasterise(placement, layout, g, mName, out);
}

TextBuilder::ImageDataS* TextBuilder::cacheTextureAndLayout(std::vector<LayoutData>& layout) {
    layout.clear();
    bool owned = false;
    FontFace* face = mFont.faceForBuild(owned, mName);
    if (!face) {
        mLosses.showNothing();
        return nullptr;
    }
    ImageDataS* image = nullptr;
    buildShrinking(
        [&](float s, float c, float h, float w) { return cacheTextureAndLayout(face, &image, layout, s, c, h, w); });
    mShaper.release();
    // Reported once after the last attempt, so sizes that were tried and given up cause no
    // warnings.
    mLosses.report(mName);
    if (owned) delete face;
    return image;
}

int TextBuilder::buildShrinking(const std::function<int(float, float, float, float)>& attempt) {
    // Every size shapes the same text with the same face: shaped once.
    mShaper.keep();
    const float size = mLook.fontSize();
    // Without shrinking there is one attempt, and its result is passed on as it is, even a 0.
    if (!mGeometry.adaptive() || !mGeometry.boxText())
        return attempt(size, (float)mLook.characterSpace(), (float)mLook.lineSpace(), mLook.strokeWidth());
    // The side across which lines stack: the height for horizontal text, the width for vertical
    // text. A side of 0 gives size 0, which shapeAndPlace answers with -1, so the loop ends before
    // dividing by it.
    const float box = (float)(mGeometry.vertical() ? mGeometry.boxWidth() : mGeometry.boxHeight());
    float s = mGeometry.startFromBox() ? box : std::min(size, box);
    float c = (float)mLook.characterSpace();
    float h = (float)mLook.lineSpace();
    float w = mLook.strokeWidth();
    int result;
    while ((result = attempt(s, c, h, w)) == 0) {
        // Shrink by a tenth (at least a pixel): tracking, given in
        // thousandths of the size, shrinks twice.
        const float step = std::max(0.1f * s, 1.0f);
        // From size 60 the step is 6 and the next size 54; from size 5 the step is the minimum of
        // 1 and the next size 4. Tracking of 100 at size 60 is 6 pixels, then 90 at size 54 is
        // 4.86.
        const float ratio = (s - step) / s;
        s *= ratio;
        c *= ratio;
        h *= ratio;
        w *= ratio;
        if (!(s > 1.0f)) break;
    }
    return result;
}

bool TextBuilder::layoutWithAnim(std::vector<LayoutData>& layout, const std::vector<AnimationData>& anim) const {
    return mAlignment.layoutWithAnim(layout, anim);
}

int TextBuilder::cache(FontFace* face, std::unique_ptr<GlyphCanvas>& image, Vec2& origin, float size,
                       float characterSpace, float lineSpace, float strokeWidth) {
    // Dropped first, so a failed attempt does not leave the picture of an earlier one behind.
    image.reset();
    std::vector<LayoutData> layout;
    TextPlacement placement;
    const int placed =
        shapeAndPlace(face, size, characterSpace, lineSpace, strokeWidth, layout, placement, mGeometry.boxText());
    if (placed != 1) return placed;
    if (layout.empty()) return -1;
    return mPicture.paint(layout, placement, mAlignment, strokeWidth, mLosses.build(), image, origin);
}

TextBuilder::ImageDataS* TextBuilder::drawToData(Vec2* origin, bool premultiplied) {
    bool owned = false;
    FontFace* face = mFont.faceForBuild(owned, mName);
    if (!face) {
        mLosses.showNothing();
        return nullptr;
    }
    std::unique_ptr<GlyphCanvas> image;
    Vec2 o(0.0f, 0.0f);
    const int result =
        buildShrinking([&](float s, float c, float h, float w) { return cache(face, image, o, s, c, h, w); });
    mShaper.release();
    mLosses.report(mName);
    // Any result but 1 is replaced by the blank picture, so a caller with a usable face still gets
    // an image. The origin stays (0, 0) unless painting set it.
    if (result != 1) drawBlank(image);
    if (owned) delete face;
    if (origin) *origin = o;
    if (!image || !image->valid()) return nullptr;
    if (result == 1 && !premultiplied) image->unpremultiply();
    ImageDataS* data = new ImageDataS();
    data->width = image->width();
    data->height = image->height();
    data->stride = image->stride();
    // The pixels now belong to the returned data: the caller frees them with free() and deletes
    // the struct, as drawToFile does.
    data->pixels = image->release();
    return data;
}

bool TextBuilder::drawToFile(const std::string& path, Vec2* origin, bool premultiplied) {
    ImageDataS* data = drawToData(origin, premultiplied);
    if (!data) return false;
    const bool saved = data->valid && TextDrawing::saveImage(*data, path, premultiplied);
    std::free(data->pixels);
    delete data;
    return saved;
}

uint32_t TextBuilder::characterSize(const std::string& text) {
    uint32_t count = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is C3 A9: C3 counts,
    // A9 masked with C0 is 80 and does not, giving 1. A combining mark counts as a character of
    // its own.
    for (const char* p = text.c_str(); *p; ++p)
        if (((unsigned char)*p & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace Core
}  // namespace Quorvane
