/*
 * Turns placed glyph records into a picture and pictures into files. paint() measures the ink,
 * aligns the lines, sizes the canvas, sets its transform and then paints record by record; the ink
 * must be measured first because aligning changes the layout. The geometry settings choose between
 * an image fitted to the cells and one sized by the text box, where the last line may be dropped.
 * drawImage() drives a builder from a JSON description through to pixel data, and saveImage()
 * encodes such data in memory before it touches the disk.
 */
#include "text/TextDrawing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <FreeImage.h>

#include "foundation/FileManager.h"
#include "foundation/JsonReader.h"
#include "text/TextAlignment.h"
#include "text/TextBuilder.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

// The first two numbers of an array (one element sets only x; elements that
// are not numbers stay 0).
Vec2 pointOf(const rapidjson::Value& array) {
    Vec2 p(0.0f, 0.0f);
    if (array.Size() > 0 && array[0].IsNumber()) p.x = array[0].GetFloat();
    if (array.Size() > 1 && array[1].IsNumber()) p.y = array[1].GetFloat();
    return p;
}

// Ink of all records' glyphs, before alignment.
Rect inkOfRecords(const std::vector<TextLayoutData>& layout) {
    Rect ink;
    for (size_t i = 0; i < layout.size(); ++i) {
        const TextLayoutData& r = layout[i];
        // Glyph bounds count from the corner of their cell: a cell at (10, 20) with glyph bounds
        // at (2, 3) has its ink at (12, 23).
        const Rect rect(r.layoutRect.getPoint() + r.glyphBounds.getPoint(), r.glyphBounds.getSize());
        ink = i == 0 ? rect : ink.unite(rect);
    }
    return ink;
}

Rect cellBounds(const std::vector<TextLayoutData>& layout) {
    Rect bounds = layout[0].layoutRect;
    for (size_t i = 1; i < layout.size(); ++i) bounds = bounds.unite(layout[i].layoutRect);
    return bounds;
}

}  // namespace

int TextDrawing::paint(std::vector<TextLayoutData>& layout, const TextPlacement& placement,
                       const TextAlignment& alignment, double w, TextLosses::Losses& losses,
                       std::unique_ptr<GlyphCanvas>& image, Vec2& origin) const {
    const bool vertical = mGeometry.vertical();

    // Ink of the whole text before alignment (old geometry), then each line
    // aligned and the bounds of all cells.
    const Rect ink = inkOfRecords(layout);
    const std::vector<std::pair<size_t, size_t>> lines = alignment.alignLines(layout);
    const Rect bounds = cellBounds(layout);

    const double bx = bounds.getLeft(), by = bounds.getTop();
    double width, height;
    imageSize(bounds, w, width, height);
    // Sides outside 1 to kMaxSide, and NaN, become 0 before the cast, because converting a double
    // that int cannot hold is undefined.
    const auto side = [](double v) { return v >= 1.0 && v <= GlyphCanvas::kMaxSide ? (int)v : 0; };
    image.reset(new GlyphCanvas(side(width), side(height)));
    if (!mGeometry.layoutAsOldVersion()) {
        // The point where the transform below puts layout point (0, 0), so the two must change
        // together. With w 2, bx 0, by -5 and width 40 it is (2, 7) for horizontal text; for
        // vertical text the quarter turn maps (x, y) to (width - y, x), giving (33, 2).
        origin = vertical ? Vec2((float)(width + by - w), (float)(w - bx)) : Vec2((float)(w - bx), (float)(w - by));
    }
    if (!image->valid()) return 1;

    GlyphCanvas& canvas = *image;
    canvas.setFillColor(0);
    canvas.fillAll();
    canvas.setFillColor(mLook.fontColor());
    if (w > 0.0) {
        canvas.setStrokeColor(mLook.strokeColor());
        canvas.setStrokeWidth(w);
    }
    size_t paintedLines = lines.size();
    if (!mGeometry.layoutAsOldVersion()) {
        if (vertical) {
            // The calls nearest the drawing act on a point first: cells move to the margin, turn,
            // then shift right by the width, as the turn alone would leave them at negative x.
            canvas.translate(width, 0.0);
            canvas.rotate(kQuarterTurn);
        }
        canvas.translate(w - bx, w - by);
    } else if (!placeOldGeometry(canvas, ink, lines, w, losses, paintedLines)) {
        return 0;
    }
    // Each pair holds a line's first record and the record after its last. Lines (0, 5) and (5, 9)
    // with the last one dropped give an end of 5.
    paintRecords(canvas, layout, placement, paintedLines ? lines[paintedLines - 1].second : 0, w);
    return 1;
}

void TextDrawing::imageSize(const Rect& bounds, double w, double& width, double& height) const {
    const bool vertical = mGeometry.vertical();
    if (!mGeometry.layoutAsOldVersion()) {
        // Bounds are in layout axes, so vertical text swaps the sides. Bounds of 100.2 by 20 with
        // w 1.5 give 104 by 23, or 23 by 104 when vertical.
        width = std::ceil((vertical ? bounds.getSize().y : bounds.getSize().x) + 2.0 * w);
        height = std::ceil((vertical ? bounds.getSize().x : bounds.getSize().y) + 2.0 * w);
    } else if (mGeometry.imageFromOrigin()) {
        width = std::ceil(std::max(mGeometry.boxX(), 0) + (double)mGeometry.boxWidth() + w);
        height = std::ceil(std::max(mGeometry.boxY(), 0) + (double)mGeometry.boxHeight() + w);
    } else {
        width = std::ceil((double)mGeometry.boxWidth() + 2.0 * w);
        height = std::ceil((double)mGeometry.boxHeight() + 2.0 * w);
    }
}

bool TextDrawing::placeOldGeometry(GlyphCanvas& canvas, const Rect& ink,
                                   const std::vector<std::pair<size_t, size_t>>& lines, double w,
                                   TextLosses::Losses& losses, size_t& paintedLines) const {
    // The layout origin and stack limit of the placement step.
    const TextGeometry::LayoutFrame f = mGeometry.layoutFrame();
    const double x0 = f.x0, y0 = f.y0, stackLimit = f.stackLimit;
    if (mGeometry.vertical()) canvas.rotate(kQuarterTurn);
    // Ink that sticks out left of or above the origin pushes the text back in; other ink gets only
    // the stroke margin. With x0 0 and w 2, ink starting at -4 shifts by 6, ink starting at 3 by
    // 2.
    canvas.translate(w - std::min((double)ink.getLeft() - x0, 0.0), w - std::min((double)ink.getTop() - y0, 0.0));
    if ((double)ink.getBottom() > y0 + stackLimit) {
        if (mGeometry.adaptive()) return false;
        // At most one line is dropped, however far the ink overflows, and a single line is kept.
        // The first record of the dropped line equals the number of records painted.
        if (lines.size() > 1) {
            paintedLines = lines.size() - 1;
            losses.drawn = lines.back().first;
            losses.cut = true;
        }
    }
    return true;
}

void TextDrawing::paintRecords(GlyphCanvas& canvas, const std::vector<TextLayoutData>& layout,
                               const TextPlacement& placement, size_t end, double w) const {
    for (size_t k = 0; k < end; ++k) {
        const GlyphPath& path = placement.characters[placement.characterOfRecord[k]].path;
        // Each offset is relative to the shared transform; without save and restore the offsets
        // would add up from glyph to glyph.
        canvas.save();
        canvas.translate(layout[k].layoutRect.getLeft(), layout[k].layoutRect.getTop());
        if (w > 0.0 && mLook.strokeStyle() == TextKinds::kFillOverStroke) {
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

void TextDrawing::drawBlank(std::unique_ptr<GlyphCanvas>& image) const {
    // Each side falls back by itself: a 0 by 200 box on a 640 by 480 canvas gives 640 by 200.
    const uint32_t width =
        mGeometry.boxWidth() ? mGeometry.boxWidth() : (mGeometry.canvasWidth() ? mGeometry.canvasWidth() : 50);
    const uint32_t height =
        mGeometry.boxHeight() ? mGeometry.boxHeight() : (mGeometry.canvasHeight() ? mGeometry.canvasHeight() : 50);
    const auto side = [](uint32_t v) { return v <= (uint32_t)GlyphCanvas::kMaxSide ? (int)v : 0; };
    image.reset(new GlyphCanvas(side(width), side(height)));
    image->setFillColor(mLook.backgroundColor());
    image->fillAll();
}

bool TextDrawing::saveImage(const TextImageData& data, const std::string& path, bool premultiplied,
                            std::string* cause) {
    if (!data.pixels || data.width <= 0 || data.height <= 0) {
        if (cause) *cause = "the picture is empty";
        return false;
    }
    std::string suffix = FileManager::suffix(path);
    for (char& ch : suffix) ch = (char)std::toupper((unsigned char)ch);
    const bool png = suffix == "PNG";
    BYTE* bits = static_cast<BYTE*>(data.pixels);
    // Declared outside the branch because bits points into it until the bitmap is made.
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
                    // Straight colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100;
                    // premultiplied colour is already over black.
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
    // TRUE marks the first row as the top one; FreeImage otherwise takes rows from the bottom up.
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(bits, data.width, data.height, pitch, bpp, 0x00FF0000, 0x0000FF00,
                                                    0x000000FF, TRUE);
    FIMEMORY* memory = bitmap ? FreeImage_OpenMemory() : nullptr;
    BYTE* encoded = nullptr;
    DWORD size = 0;
    // The encoded bytes belong to the memory stream, so they are written out before it is closed.
    if (memory && FreeImage_SaveToMemory(png ? FIF_PNG : FIF_JPEG, bitmap, memory, 0) &&
        FreeImage_AcquireMemory(memory, &encoded, &size) && encoded && size > 0)
        saved = FileManager::writeWhole(path, encoded, size, &why);
    if (memory) FreeImage_CloseMemory(memory);
    if (bitmap) FreeImage_Unload(bitmap);
    if (!saved && cause) *cause = why;
    return saved;
}

TextImageData* TextDrawing::drawImage(const rapidjson::Value& json, const std::string& fontFile, Vec2* position,
                                      bool premultiplied, const std::string& name) {
    if (!json.IsObject()) return nullptr;
    TextBuilder builder(TextKinds::kLoadEachTime);
    builder.setName(name);
    builder.loadFromJson(json);
    // Follows loadFromJson() because the registry lookup uses the font names read there.
    builder.font().setFontFromFile(fontFile.empty() ? builder.font().registeredFont() : fontFile, "", "");

    int type = 3;
    const auto typeMember = json.FindMember("type");
    if (typeMember != json.MemberEnd() && typeMember->value.IsInt()) type = typeMember->value.GetInt();
    if (type == 2) {
        builder.geometry().setTextType(TextKinds::kBoxText);
        builder.geometry().setLayoutAsOldVersion(true);
    }
    Vec2 offset(0.0f, 0.0f);
    if (type == 3) {
        // An img_start array wins even when empty, leaving the offset at 0; then comes the box
        // corner, then the anchor.
        const auto start = json.FindMember("img_start");
        const auto anchor = json.FindMember("a");
        if (start != json.MemberEnd() && start->value.IsArray()) {
            if (start->value.Size() > 0) offset = pointOf(start->value) * -1.0f;
        } else if (builder.geometry().boxText()) {
            offset = Vec2((float)-builder.geometry().boxX(), (float)-builder.geometry().boxY());
        } else if (anchor != json.MemberEnd() && anchor->value.IsArray() && anchor->value.Size() > 0) {
            offset = pointOf(anchor->value);
        }
    }
    Vec2 o(0.0f, 0.0f);
    TextImageData* image = builder.drawToData(&o, premultiplied);
    // With offset (-30, -40) and o (5, 7), type 3 gives (-35, -47) and other types (-5, -7).
    if (position) *position = type == 3 ? offset - o : o * -1.0f;
    return image;
}

TextImageData* TextDrawing::drawImage(const std::string& jsonText, const std::string& fontFile, Vec2* position,
                                      bool premultiplied, const std::string& name) {
    rapidjson::Document document;
    if (!Json::parse(document, jsonText, "text description")) return nullptr;
    return drawImage(document, fontFile, position, premultiplied, name);
}

}  // namespace Core
}  // namespace Quorvane
