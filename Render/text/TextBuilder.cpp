#include "text/TextBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log/corelog.h"
#include "text/GlyphCanvas.h"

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

bool isLineFeed(const TextBuilder::CharacterData& ch) { return ch.byteCount == 1 && *ch.text == '\n'; }

// Vertical text keeps characters of more than one byte upright.
bool isUpright(bool vertical, const TextBuilder::CharacterData& ch) { return vertical && ch.byteCount > 1; }

// Pen advance of an upright character in vertical text.
double verticalAdvance(const FontMetrics& m) {
    const double v = (double)m.vAscent - (double)m.vDescent;
    return v < 1.0 ? (double)m.ascent + (double)m.descent : v;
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

TextBuilder::~TextBuilder() { delete mFontFace; }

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
    FontFace* face = loadFontFaceFromFile(mFontFile, mFontName, mFontFamily, mFontStyle);
    if (!face) {
        VELogError("TextBuilder(gpu): Failed to load a font");
        return nullptr;
    }
    if (mFontCacheMode == kKeepLoaded)
        mFontFace = face;
    else
        owned = true;
    return face;
}

bool TextBuilder::shapeCharacters(FontFace* face, float size, float characterSpace, Placement& placement) {
    const FontMetrics& m = placement.metrics;
    const bool vertical = mTextDirection == kVerticalText;
    const double scale = (double)size / (double)face->unitsPerEm();
    const double ascent = m.ascent;
    const char* base = mContent.c_str();
    const size_t length = std::strlen(base);
    unsigned long long counted = 0;
    GlyphRun run;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char lead = (unsigned char)base[i];
        if ((lead & 0xC0) == 0x80) continue;
        const size_t bytes = std::min(leadByteCount(lead), length - i);
        const bool newline = bytes == 1 && (lead == '\n' || lead == '\r');
        if (!newline && ++counted > mMaxCount) break;

        CharacterData ch;
        ch.text = base + i;
        ch.byteCount = (uint8_t)bytes;
        ch.metrics = m;
        ch.tracking = (double)characterSpace / 1000.0 * (double)size;
        face->shape(base + i, (int)bytes, run);
        face->appendOutline(run, scale, ch.path);
        const GlyphBox ink = ch.path.boundingBox();
        const double adv = run.glyphs.empty() ? 0.0 : run.glyphs[0].xAdvance * scale;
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
        } else {
            // Baseline ascent below the cell top (lower when the glyph rises
            // above the ascent); ink left of the origin moves into the cell.
            ch.path.transform(GlyphMatrix::translation(std::max(-ink.x0, 0.0), std::max(-ink.y0, ascent)));
            ch.bounds = ch.path.boundingBox();
            ch.height = ascent + (double)m.yMax;
            ch.advance = std::max(adv, ch.bounds.x1);
        }
        placement.characters.push_back(std::move(ch));
    }
    return !placement.characters.empty();
}

int TextBuilder::shapeAndPlace(FontFace* face, float size, float characterSpace, float lineSpace,
                               std::vector<LayoutData>& layout, Placement& placement, bool recordGlyphBounds) {
    layout.clear();
    placement = Placement();
    if (!face || mContent.empty() || !(size > 0.0f)) return -1;
    placement.metrics = face->metrics(size);
    mFontMetrics = placement.metrics;
    placement.lineDistance = mStandardLineSpace ? 1.2 * (double)size : (double)lineSpace;
    if (!shapeCharacters(face, size, characterSpace, placement)) {
        VELogDebug("TextBuilder(gpu): No available character");
        return -1;
    }
    if (mTextType == kBoxText) return placeBoxText(size, layout, placement, recordGlyphBounds);
    return placePointText(layout, placement);
}

namespace {

TextBuilder::LayoutData makeRecord(const TextBuilder::CharacterData& ch, double x, double y, int line) {
    TextBuilder::LayoutData r;
    r.layoutRect = Rect((float)x, (float)y, (float)ch.advance, (float)ch.height);
    r.advance = ch.advance;
    r.height = ch.height;
    r.line = (int16_t)line;
    r.ascent = ch.metrics.ascent;
    r.descent = ch.metrics.descent;
    r.lineGap = ch.metrics.lineGap;
    r.capHeight = ch.metrics.capHeight;
    r.text = ch.text;
    r.tracking = ch.tracking;
    r.byteCount = ch.byteCount;
    return r;
}

Rect inkRect(const GlyphBox& b) {
    return Rect((float)b.x0, (float)b.y0, (float)(b.x1 - b.x0), (float)(b.y1 - b.y0));
}

}  // namespace

int TextBuilder::placeBoxText(float size, std::vector<LayoutData>& layout, Placement& placement,
                              bool recordGlyphBounds) {
    if (mBoxWidth == 0 || mBoxHeight == 0) {
        VELogWarn("TextBuilder(gpu): Box size is zero");
        return -1;
    }
    const bool vertical = mTextDirection == kVerticalText;
    // Vertical text is laid out as horizontal lines and turned a quarter to
    // the right when shown: the box's top-right corner turned back a quarter
    // is the origin.
    const double lengthLimit = vertical ? mBoxHeight : mBoxWidth;
    const double stackLimit = vertical ? mBoxWidth : mBoxHeight;
    const double x0 = vertical ? (double)mBoxY : (double)mBoxX;
    const double y0 = vertical ? -((double)mBoxX + (double)mBoxWidth) : (double)mBoxY;
    const double s = size;

    double pen = x0;
    double baseline = y0 + 0.7 * s;
    int line = 0;
    bool lineStart = true;
    for (size_t i = 0; i < placement.characters.size(); ++i) {
        const CharacterData& ch = placement.characters[i];
        const bool upright = isUpright(vertical, ch);
        const double width = upright ? (double)ch.metrics.ascent : ch.advance;
        const double offset = upright ? -0.8 * s : -(double)ch.metrics.ascent;
        bool overflow = lineStart && baseline > y0 + stackLimit;
        if (!overflow && isLineFeed(ch)) {
            ++line;
            pen = x0;
            baseline += placement.lineDistance;
            lineStart = true;
            continue;
        }
        if (!overflow && pen + width > x0 + lengthLimit) {
            ++line;
            baseline += placement.lineDistance;
            overflow = baseline > y0 + stackLimit;
            pen = x0;
        }
        if (overflow) {
            if (mAdaptive) {
                layout.clear();
                return 0;
            }
            break;
        }
        LayoutData record = makeRecord(ch, pen, baseline + offset, line);
        if (recordGlyphBounds) record.glyphBounds = inkRect(ch.bounds);
        layout.push_back(record);
        placement.characterOfRecord.push_back(i);
        pen += (upright ? verticalAdvance(ch.metrics) : ch.advance) + ch.tracking;
        lineStart = false;
    }
    return 1;
}

int TextBuilder::placePointText(std::vector<LayoutData>& layout, Placement& placement) {
    const bool vertical = mTextDirection == kVerticalText;
    // Zero canvas sizes mean no limit (for vertical text in each direction
    // on its own).
    const double width = mCanvasWidth ? (double)mCanvasWidth : kNoLimit;
    const double height = mCanvasHeight ? (double)mCanvasHeight : kNoLimit;
    const double lengthLimit = vertical ? height : width;
    const double stackLimit = vertical ? width : height;

    double pen = 0.0;
    double baseline = 0.0;
    int line = 0;
    for (size_t i = 0; i < placement.characters.size(); ++i) {
        const CharacterData& ch = placement.characters[i];
        const FontMetrics& m = ch.metrics;
        const bool upright = isUpright(vertical, ch);
        double cellY = -(double)m.ascent;
        if (vertical && !upright) cellY = -((double)m.ascent + (double)m.descent) / 2.0;
        if (upright) cellY = m.vAscent > 0.1f ? -((double)m.vAscent - (double)m.vDescent) / 2.0 : -ch.height / 2.0;
        const bool feed = isLineFeed(ch);
        if (feed || pen + ch.advance > lengthLimit) {
            ++line;
            baseline += placement.lineDistance;
            if (baseline + (double)m.ascent > stackLimit) {
                if (mAdaptive) {
                    layout.clear();
                    return 0;
                }
                break;
            }
            pen = 0.0;
            if (feed) continue;
        }
        layout.push_back(makeRecord(ch, pen, baseline + cellY, line));
        placement.characterOfRecord.push_back(i);
        pen += (upright ? verticalAdvance(m) : ch.advance) + ch.tracking;
    }
    return 1;
}

void TextBuilder::paintCells(GlyphCanvas& canvas, const std::vector<LayoutData>* layout,
                             std::vector<LayoutData>* rects, const Placement& placement, double w,
                             double cellHeight, bool stroke) {
    const double side = canvas.width();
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
    const size_t count = layout->size();
    for (size_t j = 0; j < count;) {
        const CharacterData& ch = placement.characters[placement.characterOfRecord[j]];
        if (rowStart && rowY + cellHeight > side) {
            VELogDebug("TextBuilder internal: Insufficient canvas size");
            return;
        }
        if (pen + ch.advance + 2.0 * w > side) {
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
        if (rects) {
            LayoutData& r = (*rects)[j];
            r.glyphBounds = inkRect(ch.bounds);
            r.atlasRect = Rect((float)pen, (float)rowY, (float)(ch.advance + 2.0 * w), (float)(ch.height + 2.0 * w));
        }
        canvas.translate(ch.advance + 2.0 * w + 1.0, 0.0);
        pen += ch.advance + 2.0 * w + 1.0;
        rowStart = false;
        ++j;
    }
}

int TextBuilder::cacheTextureAndLayout(FontFace* face, ImageDataS** out, std::vector<LayoutData>& layout, float size,
                                       float characterSpace, float lineSpace, double strokeWidth) {
    Placement placement;
    const int placed = shapeAndPlace(face, size, characterSpace, lineSpace, layout, placement, false);
    if (placed != 1) return placed;

    const double w = strokeWidth;
    const double n = (double)placement.characters.size();
    const double cellHeight = (double)placement.metrics.ascent + (double)placement.metrics.yMax + 2.0 * w;
    const double side = std::trunc(std::ceil(std::ceil(std::sqrt(n)) * (cellHeight + 1.0)));
    GlyphCanvas fill(side >= 1.0 && side <= GlyphCanvas::kMaxSide ? (int)side : 0,
                     side >= 1.0 && side <= GlyphCanvas::kMaxSide ? (int)side : 0);
    if (!fill.valid()) {
        VELogError("TextBuilder internal: Failed to create the atlas (side %.0f)", side);
        layout.clear();
        return -1;
    }
    paintCells(fill, &layout, &layout, placement, w, cellHeight, false);
    if (w >= 0.1) {
        GlyphCanvas stroke(fill.width(), fill.height());
        if (stroke.valid()) {
            paintCells(stroke, &layout, nullptr, placement, w, cellHeight, true);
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
    if (!face) return nullptr;
    ImageDataS* image = nullptr;
    if (mAdaptive && mTextType == kBoxText) {
        const bool vertical = mTextDirection == kVerticalText;
        const float box = (float)(vertical ? mBoxWidth : mBoxHeight);
        float s = mStartFromBox ? box : std::min(mFontSize, box);
        float c = (float)mCharacterSpace;
        float h = (float)mLineSpace;
        float w = mStrokeWidth;
        while (cacheTextureAndLayout(face, &image, layout, s, c, h, w) == 0) {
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
    } else {
        cacheTextureAndLayout(face, &image, layout, mFontSize, (float)mCharacterSpace, (float)mLineSpace,
                              mStrokeWidth);
    }
    if (owned) delete face;
    return image;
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
        double x = ox;
        double left = 0.0, right = 0.0;
        for (size_t k = start; k < end; ++k) {
            LayoutData& r = layout[k];
            const Vec2& t = animOf(k).tracking;
            const double dx = k == start ? 0.0 : (double)t.x - (double)r.baseTracking.x;
            const double dy = (double)t.y - (double)r.baseTracking.y;
            r.frameRect = r.layoutRect;
            r.frameRect.setPoint(Vec2((float)(r.layoutRect.getLeft() + x + dx), (float)(r.layoutRect.getTop() + oy)));
            x += dx + dy;
            const double l = r.frameRect.getLeft(), rr = r.frameRect.getRight();
            left = k == start ? l : std::min(left, l);
            right = k == start ? rr : std::max(right, rr);
        }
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
