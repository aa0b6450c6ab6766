/*
 * Packs the glyphs of a text into one image in two steps. choose settles a Geometry without
 * painting anything; rasterise then scales the placement to it and lets paintCells draw the fill
 * pass and, for a wide enough stroke, a stroke pass. usedHeight and paintCells follow the same
 * row-wrapping rule, so a change to one has to be made in the other. Layout records reach their
 * characters through placement.characterOfRecord, and a Geometry only suits the placement and
 * layout it was chosen for.
 */
#include "text/GlyphAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "text/GlyphCanvas.h"

namespace Quorvane {
namespace Core {

// Both passes walk the cells identically, which is what puts a glyph's stroke over its fill.
// Characters must already be in atlas pixels. A cell is the advance plus the stroke width w on
// either side, with one empty pixel after it: advance 10 and w 1 give a cell 12 wide, and the next
// one starts at 13.
void GlyphAtlas::paintCells(GlyphCanvas& canvas, std::vector<TextLayoutData>& layout, const TextPlacement& placement,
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
        const TextCharacterData& ch = placement.characters[placement.characterOfRecord[j]];
        // Checked only at the start of a row, since the cells of a row share its height. Records
        // from here on get no cell in this pass.
        if (rowStart && rowY + cellHeight > height) {
            VELogDebug("TextBuilder internal: Insufficient canvas size");
            return;
        }
        // A full row is closed without advancing j, so the same character is tried again on the
        // next row. If it fails at the start of a row no other row can help, and skipping it there
        // keeps the loop from running forever.
        if (pen + ch.advance + 2.0 * w > width) {
            if (rowStart) {
                // No row holds it: the characters after it still get their cells.
                if (!stroke)
                    VELogWarn("Text: a character cluster %.0f pixels wide does not fit its glyph atlas of %.0f and is "
                              "not drawn",
                              ch.advance + 2.0 * w, width);
                ++j;
                continue;
            }
            rowY += rowStep;
            // The matrix has gathered the advances of the finished row, so it is rebuilt from the
            // identity.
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
        // The fill pass alone records the cells; the stroke pass would only write the same values
        // again.
        if (!stroke) {
            TextLayoutData& r = layout[j];
            r.glyphBounds = inkRect(ch.bounds);
            r.atlasRect = Rect((float)pen, (float)rowY, (float)(ch.advance + 2.0 * w), (float)(ch.height + 2.0 * w));
        }
        canvas.translate(ch.advance + 2.0 * w + 1.0, 0.0);
        pen += ch.advance + 2.0 * w + 1.0;
        rowStart = false;
        ++j;
    }
}

// Dry run of the wrapping in paintCells, made before the characters are scaled, hence the factor
// g.scale. With width 100, cells 40 wide and cellHeight 20, cells start at 0 and 41; a third would
// end at 122, so it opens a row at 21 and the height is 41.
double GlyphAtlas::usedHeight(const TextPlacement& placement, const std::vector<TextLayoutData>& layout,
                              const Geometry& g) {
    const double rowStep = g.cellHeight + 1.0;
    double pen = 0.0, rowY = 0.0;
    for (size_t j = 0; j < layout.size(); ++j) {
        const double cell = placement.characters[placement.characterOfRecord[j]].advance * g.scale + 2.0 * g.w;
        if (pen + cell > g.width) {
            if (pen == 0.0) return TextKinds::kNoLimit;  // wider than the atlas
            rowY += rowStep;
            pen = 0.0;
        }
        pen += cell + 1.0;
    }
    return std::ceil(rowY + g.cellHeight);
}

bool GlyphAtlas::chooseScale(const TextPlacement& placement, const std::vector<TextLayoutData>& layout, double n,
                             double strokeWidth, Geometry& g) const {
    const double fontCell = (double)placement.metrics.ascent + (double)placement.metrics.yMax;
    double k = std::max(1.0, (double)mRasterScale);
    double baseHeight = fontCell;
    for (const TextCharacterData& ch : placement.characters) baseHeight = std::max(baseHeight, ch.height);
    // Estimates the side of the square from the tallest glyph and halves the scale while it is too
    // large. This loop starts no halving at 1 or below; the next one does so only for the picture
    // limits.
    while (k > 1.0 &&
           std::ceil(std::sqrt(n)) * (baseHeight * k + 2.0 * strokeWidth * k + 1.0) > TextKinds::kMaxAtlasSide)
        k /= 2.0;
    for (;; k /= 2.0) {
        g.scale = k;
        g.w = strokeWidth * k;
        // Rows as high as the font's cell, or a taller glyph's.
        double tallest = fontCell * k;
        for (const TextCharacterData& ch : placement.characters) tallest = std::max(tallest, ch.height * k);
        g.cellHeight = tallest + 2.0 * g.w;
        // A square of ceil(sqrt(n)) rows: 10 cells with cellHeight 20 give 4 * 21 = 84.
        const double side = std::trunc(std::ceil(std::ceil(std::sqrt(n)) * (g.cellHeight + 1.0)));
        g.width = g.height = side;
        // A cluster wider than the square (many characters joined into one)
        // widens the atlas to its cell, which keeps only the rows it fills.
        double widest = 0.0;
        for (size_t j = 0; j < layout.size(); ++j)
            widest = std::max(widest, placement.characters[placement.characterOfRecord[j]].advance * k + 2.0 * g.w);
        if (widest > side) {
            g.width = std::ceil(widest);
            g.height = std::max(usedHeight(placement, layout, g), std::ceil(g.cellHeight));
        }
        // A square beyond the picture limits keeps only the rows it fills.
        if (!pictureSizeAllowed((long long)g.width, (long long)g.height)) {
            // Narrowing the atlas can add rows, so the height is worked out again for the new
            // width and the result is tested once more below.
            g.width = std::min(g.width, (double)kMaxPictureSide);
            g.height = usedHeight(placement, layout, g);
        }
        if (g.width >= 1.0 && g.height >= 1.0 && pictureSizeAllowed((long long)g.width, (long long)g.height)) break;
        // The smallest scale has been tried by now. Starting from 1, the sizes tried are 1, 1/2,
        // 1/4, 1/8 and 1/16.
        if (k <= kSmallestAtlasScale) return false;
    }
    return true;
}

bool GlyphAtlas::choose(const TextPlacement& placement, std::vector<TextLayoutData>& layout, double strokeWidth,
                        Geometry& g, std::string& refused) const {
    // A text that is not cut counts all its shaped characters, including those without a record,
    // so n can exceed layout.size().
    const double n =
        placement.cut && !layout.empty() ? (double)layout.size() : (double)placement.shaping->characters.size();
    if (chooseScale(placement, layout, n, strokeWidth, g)) return true;
    // Formatted before the layout is cleared, because the message gives its size.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "its %zu characters at size %.0f", layout.size(), (double)placement.size);
    refused = std::string(buffer) + " do not fit a glyph atlas within the picture limits (" + pictureLimitsText() + ")";
    layout.clear();
    return false;
}

void GlyphAtlas::noteRefused(const std::string& name, const std::string& refused) {
    // Said once: a text that cannot be drawn is tried again each frame.
    if (refused.empty() || mNotDrawnLogged) return;
    mNotDrawnLogged = true;
    VELogError("Text %s is not drawn: %s", name.empty() ? "-" : name.c_str(), refused.c_str());
}

// Scales the paths, advances and heights of the placement in place, so a second call with the same
// placement would scale them again. On return glyphBounds are in layout pixels while atlasRect
// stays in atlas pixels.
int GlyphAtlas::rasterise(TextPlacement& placement, std::vector<TextLayoutData>& layout, const Geometry& g,
                          const std::string& text, TextImageData** out) {
    const char* name = text.empty() ? "-" : text.c_str();
    if (g.scale < 1.0 && !mSmallAtlasWarned) {
        mSmallAtlasWarned = true;
        VELogWarn(
            "Text %s: its glyphs are rasterised at 1/%.0f of size %.0f and drawn scaled up: at full size its "
            "glyph atlas would pass the picture limits",
            name, 1.0 / g.scale, (double)placement.size);
    }
    const double k = g.scale;
    mAtlasScale = (float)k;
    if (k != 1.0) {
        GlyphMatrix scale;
        scale.a = scale.d = k;
        for (TextCharacterData& ch : placement.characters) {
            ch.path.transform(scale);
            ch.bounds = ch.path.boundingBox();
            ch.advance *= k;
            ch.height *= k;
        }
    }
    const double w = g.w;
    const double cellHeight = g.cellHeight;
    // Converting a double outside the range of int is undefined, so sizes out of range, and NaN,
    // become 0, which the canvas refuses.
    const auto side = [](double v) { return v >= 1.0 && v <= GlyphCanvas::kMaxSide ? (int)v : 0; };
    GlyphCanvas fill(side(g.width), side(g.height));
    if (!fill.valid()) {
        VELogError("TextBuilder internal: Failed to create the atlas (%.0f x %.0f)", g.width, g.height);
        layout.clear();
        return -1;
    }
    paintCells(fill, layout, placement, w, cellHeight, false);
    // Ink was measured on the scaled paths; at scale 2 a glyph 24 atlas pixels wide is recorded as
    // 12.
    if (k != 1.0)
        for (TextLayoutData& r : layout)
            r.glyphBounds = Rect(r.glyphBounds.getLeft() / (float)k, r.glyphBounds.getTop() / (float)k,
                                 r.glyphBounds.getSize().x / (float)k, r.glyphBounds.getSize().y / (float)k);
    // A stroke thinner than a tenth of an atlas pixel gets no pass, and bits 16-23 stay zero.
    if (w >= 0.1) {
        GlyphCanvas stroke(fill.width(), fill.height());
        if (stroke.valid()) {
            paintCells(stroke, layout, placement, w, cellHeight, true);
            // Stroke coverage moves from the top byte into bits 16-23.
            uint32_t* dst = fill.data();
            const uint32_t* src = stroke.data();
            const size_t words = (size_t)fill.width() * (size_t)fill.height();
            // Both passes paint opaque black, so only the top bytes are set and the OR mixes
            // nothing: fill 0xFF000000 and stroke 0x80000000 give 0xFF800000.
            for (size_t i = 0; i < words; ++i) dst[i] |= src[i] >> 8;
        }
    }
    if (out) {
        // The caller takes over the image and its pixels, which come from calloc. Without `out`
        // the canvas frees them and only the layout remains.
        TextImageData* image = new TextImageData();
        image->width = fill.width();
        image->height = fill.height();
        image->stride = fill.stride();
        image->pixels = fill.release();
        *out = image;
    }
    return 1;
}

}  // namespace Core
}  // namespace Quorvane
