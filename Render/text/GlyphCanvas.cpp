/*
 * Draws glyph paths with antialiasing into a premultiplied ARGB buffer, using FreeType's
 * rasteriser and stroker. fillPath and strokePath move a copy of the path through the current
 * matrix and hand it to paint, which turns its verbs into FreeType outlines; the rasteriser then
 * calls paintSpans for the covered pixels. The buffer belongs to the canvas until release gives it
 * away, after which drawing calls do nothing. unpremultiply converts the whole buffer, so it
 * belongs after the last drawing call.
 */
#include "text/GlyphCanvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_IMAGE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>

#include "text/FontFace.h"

namespace Quorvane {
namespace Core {

namespace {

// Outline points of one FreeType outline are counted in a short.
constexpr size_t kMaxOutlinePoints = 32000;
// Coordinates beyond this (pixels) are clamped before the 26.6 conversion.
constexpr double kMaxCoordinate = 4.0e6;

// Adding 127 rounds to nearest: 0x80FF0000 becomes 0x80800000, as (255 * 128 + 127) / 255 is 128.
// Opaque colours come out unchanged.
uint32_t premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

struct SpanTarget {
    uint32_t* pixels;
    int width;
    int height;
    uint32_t color;  // premultiplied
};

// Rasteriser callback for one row; y is used directly as the row index because the paths already
// point down. Spans are cut to the buffer before any write.
void paintSpans(int y, int count, const FT_Span* spans, void* user) {
    const SpanTarget* t = static_cast<const SpanTarget*>(user);
    if (y < 0 || y >= t->height) return;
    uint32_t* row = t->pixels + (size_t)y * (size_t)t->width;
    for (int i = 0; i < count; ++i) {
        const uint32_t cov = spans[i].coverage;
        const int x0 = std::max(0, (int)spans[i].x);
        const int x1 = std::min(t->width, (int)spans[i].x + (int)spans[i].len);
        for (int x = x0; x < x1; ++x) {
            if (cov == 255) {
                row[x] = t->color;
                continue;
            }
            const uint32_t d = row[x];
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t s = (t->color >> shift) & 0xFF, o = (d >> shift) & 0xFF;
                // Moves each byte from the old value towards the colour by the coverage: alpha 255
                // at coverage 128 over an empty pixel gives 128.
                out |= ((s * cov + o * (255 - cov) + 127) / 255) << shift;
            }
            row[x] = out;
        }
    }
}

// Converts pixels to 26.6 fixed point, so 1.5 becomes 96. NaN becomes 0, and the clamp keeps
// results within 256 million, which fits 32 bits.
FT_Pos toFixed(double v) {
    if (!(v == v)) v = 0.0;
    v = std::max(-kMaxCoordinate, std::min(kMaxCoordinate, v));
    return (FT_Pos)std::lround(v * 64.0);
}

// One FreeType outline over caller-owned arrays.
struct OutlineBuffer {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;

    void add(const GlyphPoint& p, char tag) {
        points.push_back({toFixed(p.x), toFixed(p.y)});
        tags.push_back(tag);
    }
    // FreeType marks a contour by the index of its last point: a triangle followed by a square
    // ends at 2 and 6. The test keeps an end from being recorded twice, since render calls this
    // after flushContour has already added it.
    void endContour() {
        if (!points.empty() && (contours.empty() || contours.back() != (short)(points.size() - 1)))
            contours.push_back((short)(points.size() - 1));
    }
    // The outline borrows the vectors, so it is valid only until they change and must not be
    // passed to FT_Outline_Done.
    FT_Outline outline() {
        FT_Outline o{};
        o.n_points = (short)points.size();
        o.n_contours = (short)contours.size();
        o.points = points.data();
        o.tags = tags.data();
        o.contours = contours.data();
        o.flags = FT_OUTLINE_NONE;
        return o;
    }
    void clear() {
        points.clear();
        tags.clear();
        contours.clear();
    }
};

}  // namespace

// A refused size or failed allocation leaves no pixels, which the drawing methods test for. The
// product is taken in long long so that it cannot overflow int.
GlyphCanvas::GlyphCanvas(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        (long long)width * (long long)height > kMaxPixels)
        return;
    mPixels = static_cast<uint32_t*>(std::calloc((size_t)width * (size_t)height, 4));
    if (!mPixels) return;
    mWidth = width;
    mHeight = height;
}

GlyphCanvas::~GlyphCanvas() { std::free(mPixels); }

// The caller must release the buffer with std::free, as it was allocated with calloc.
uint32_t* GlyphCanvas::release() {
    uint32_t* pixels = mPixels;
    mPixels = nullptr;
    return pixels;
}

void GlyphCanvas::fillAll() {
    if (!mPixels) return;
    std::fill(mPixels, mPixels + (size_t)mWidth * (size_t)mHeight, premultiply(mFillColor));
}

// The new step goes in front of the current matrix, so it is measured in the coordinates already
// set up by earlier calls.
void GlyphCanvas::translate(double dx, double dy) { mMatrix = GlyphMatrix::translation(dx, dy).then(mMatrix); }

void GlyphCanvas::rotate(double radians) { mMatrix = GlyphMatrix::rotation(radians).then(mMatrix); }

void GlyphCanvas::restore() {
    if (mStack.empty()) return;
    mMatrix = mStack.back();
    mStack.pop_back();
}

void GlyphCanvas::fillPath(const GlyphPath& path) {
    if (!mPixels || path.empty()) return;
    // Works on a copy, so the caller can draw the same path again, as the atlas does for its
    // stroke.
    GlyphPath device = path;
    device.transform(mMatrix);
    paint(device, mFillColor, false);
}

void GlyphCanvas::strokePath(const GlyphPath& path) {
    // Written as a negated comparison so that a NaN width is turned away too.
    if (!mPixels || path.empty() || !(mStrokeWidth > 0.0)) return;
    // The transforms used here keep lengths, so stroking after the transform
    // gives the same outline as stroking before it.
    GlyphPath device = path;
    device.transform(mMatrix);
    paint(device, mStrokeColor, true);
}

void GlyphCanvas::paint(const GlyphPath& path, uint32_t argb, bool stroke) {
    FT_Library library = FontFace::threadLibrary();
    if (!library) return;
    SpanTarget target{mPixels, mWidth, mHeight, premultiply(argb)};
    FT_Raster_Params params{};
    // Direct mode delivers spans to the callback instead of writing a bitmap, and the clip box
    // holds them to the canvas.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = paintSpans;
    params.user = &target;
    params.clip_box = {0, 0, mWidth, mHeight};

    FT_Stroker stroker = nullptr;
    if (stroke) {
        if (FT_Stroker_New(library, &stroker) != 0) return;
        // FreeType takes the radius, half the width: a width of 3 gives 1.5, or 96 in 26.6. The
        // miter limit is 4.0 in 16.16.
        FT_Stroker_Set(stroker, toFixed(mStrokeWidth * 0.5), FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_MITER,
                       4 << 16);
    }
    const auto render = [&](OutlineBuffer& buffer) {
        buffer.endContour();
        if (buffer.contours.empty()) return;
        FT_Outline outline = buffer.outline();
        if (!stroke) {
            FT_Outline_Render(library, &outline, &params);
            return;
        }
        FT_UInt points = 0, contours = 0;
        FT_Outline stroked{};
        // Contours are stroked as closed. A stroked outline at or above the point limit is not
        // drawn, because its counts would not fit FreeType's short fields.
        if (FT_Stroker_ParseOutline(stroker, &outline, false) == 0 &&
            FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 && points < kMaxOutlinePoints &&
            FT_Outline_New(library, points, (FT_Int)contours, &stroked) == 0) {
            // FT_Stroker_Export appends after the existing points, so the counts set by
            // FT_Outline_New go back to zero first.
            stroked.n_points = 0;
            stroked.n_contours = 0;
            FT_Stroker_Export(stroker, &stroked);
            FT_Outline_Render(library, &stroked, &params);
            FT_Outline_Done(library, &stroked);
        }
    };

    // Whole contours go into one outline; a path too large for one is drawn
    // in several.
    OutlineBuffer buffer;
    // Collects one contour apart, since its size is known only at its end and it must not be split
    // between outlines.
    OutlineBuffer contour;
    const std::vector<GlyphPoint>& pts = path.points();
    size_t at = 0;
    const auto flushContour = [&]() {
        if (contour.points.empty()) return;
        // With 31000 points waiting and 2000 arriving, the 31000 are rendered first and the new
        // contour starts an empty outline. A single contour above the limit is left out.
        if (buffer.points.size() + contour.points.size() > kMaxOutlinePoints) {
            render(buffer);
            buffer.clear();
        }
        if (contour.points.size() <= kMaxOutlinePoints) {
            const short base = (short)buffer.points.size();
            buffer.points.insert(buffer.points.end(), contour.points.begin(), contour.points.end());
            buffer.tags.insert(buffer.tags.end(), contour.tags.begin(), contour.tags.end());
            buffer.contours.push_back((short)(base + contour.points.size() - 1));
        }
        contour.clear();
    };
    // Verbs take points in order: one for a move or line, two for a quad, three for a cubic, none
    // for a close. The path must hold exactly that many.
    for (GlyphPath::Verb verb : path.verbs()) {
        switch (verb) {
            case GlyphPath::kMove:
                // A move also ends a contour that had no close; filling joins its last point to
                // its first.
                flushContour();
                contour.add(pts[at++], FT_CURVE_TAG_ON);
                break;
            case GlyphPath::kLine:
                contour.add(pts[at++], FT_CURVE_TAG_ON);
                break;
            case GlyphPath::kQuad:
                contour.add(pts[at++], FT_CURVE_TAG_CONIC);
                contour.add(pts[at++], FT_CURVE_TAG_ON);
                break;
            case GlyphPath::kCubic:
                contour.add(pts[at++], FT_CURVE_TAG_CUBIC);
                contour.add(pts[at++], FT_CURVE_TAG_CUBIC);
                contour.add(pts[at++], FT_CURVE_TAG_ON);
                break;
            case GlyphPath::kClose:
                flushContour();
                break;
        }
    }
    flushContour();
    render(buffer);
    if (stroker) FT_Stroker_Done(stroker);
}

// Reverses premultiply up to rounding: 0x80800000 returns to 0x80FF0000. Alpha 0 is handled apart
// to avoid dividing by zero, and the cap at 255 covers a colour byte larger than its alpha.
void GlyphCanvas::unpremultiply() {
    if (!mPixels) return;
    const size_t count = (size_t)mWidth * (size_t)mHeight;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t px = mPixels[i];
        const uint32_t a = px >> 24;
        if (a == 255) continue;
        if (a == 0) {
            mPixels[i] = 0;
            continue;
        }
        const auto div = [a](uint32_t c) { return std::min(255u, (c * 255 + a / 2) / a); };
        mPixels[i] = (a << 24) | (div((px >> 16) & 0xFF) << 16) | (div((px >> 8) & 0xFF) << 8) | div(px & 0xFF);
    }
}

}  // namespace Core
}  // namespace Quorvane
