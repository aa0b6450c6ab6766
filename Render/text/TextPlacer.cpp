#include "text/TextPlacer.h"

#include <algorithm>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// A line break: LF, U+2028, U+2029, or a CR not followed by LF (the CR of
// CR LF is dropped before shaping).
bool isLineFeed(const TextCharacterData& ch) { return ch.lineBreak; }

TextLayoutData makeRecord(const TextCharacterData& ch, double x, double y, int line) {
    TextLayoutData r;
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

}  // namespace

int TextPlacer::place(float size, std::vector<TextLayoutData>& layout, TextPlacement& placement,
                      bool recordGlyphBounds) {
    return mGeometry.boxText() ? placeBoxText(size, layout, placement, recordGlyphBounds)
                               : placePointText(layout, placement);
}

const TextCharacterData& TextPlacer::characterAt(TextPlacement& placement, size_t index) const {
    while (placement.characters.size() <= index)
        placement.characters.push_back(
            outlineCharacter(placement, placement.shaping->characters[placement.characters.size()]));
    return placement.characters[index];
}

TextCharacterData TextPlacer::outlineCharacter(const TextPlacement& placement,
                                               const TextShapedCharacter& shaped) const {
    const FontMetrics& m = placement.metrics;
    TextCharacterData ch;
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
    fitOutline(mGeometry.vertical(), m, adv, ch);
    return ch;
}

void TextPlacer::fitOutline(bool vertical, const FontMetrics& m, double adv, TextCharacterData& ch) {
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

const TextCharacterData& TextPlacer::hyphenFor(TextPlacement& placement, size_t softHyphen) const {
    if (!placement.hyphen) {
        // The font's hyphen (U+2010), else the hyphen-minus, in the soft hyphen's face.
        const TextCharacterData& soft = placement.characters[softHyphen];
        FontFace* face = placement.shaping->characters[softHyphen].face;
        if (!face) face = placement.shaping->face;
        const uint32_t hyphen = face->hasGlyph(0x2010) ? 0x2010u : (uint32_t)'-';
        GlyphRun run;
        face->shapeRun(&hyphen, 1, 0, 1, false, 0, run);
        placement.hyphen.reset(new TextCharacterData(soft));
        TextCharacterData& h = *placement.hyphen;
        h.path.clear();
        h.inkLeft = 0.0;
        const double scale = (double)placement.size / (double)face->unitsPerEm();
        double adv = 0.0;
        for (const GlyphRun::Glyph& g : run.glyphs) adv += g.xAdvance * scale;
        face->appendOutline(run, scale, h.path);
        fitOutline(mGeometry.vertical(), placement.metrics, adv, h);
    }
    return *placement.hyphen;
}

bool TextPlacer::hyphenFits(TextPlacement& placement, const std::vector<TextLayoutData>& layout, size_t softHyphen,
                            double lineEnd) const {
    size_t r = layout.size();
    while (r > 0 && placement.characterOfRecord[r - 1] > softHyphen) --r;
    if (r == 0 || placement.characterOfRecord[r - 1] != softHyphen) return false;
    const TextCharacterData& h = hyphenFor(placement, softHyphen);
    const double width = isUpright(mGeometry.vertical(), h) ? (double)h.metrics.ascent : h.advance;
    const double pen = (double)layout[r - 1].layoutRect.getLeft() + placement.characters[softHyphen].inkLeft;
    return pen + width <= lineEnd;
}

void TextPlacer::showHyphen(TextPlacement& placement, std::vector<TextLayoutData>& layout,
                            bool recordGlyphBounds) const {
    const size_t softHyphen = placement.characterOfRecord.back();
    TextCharacterData& soft = placement.characters[softHyphen];
    const TextCharacterData& h = hyphenFor(placement, softHyphen);
    TextLayoutData& r = layout.back();
    const double pen = (double)r.layoutRect.getLeft() + soft.inkLeft;
    double top = r.layoutRect.getTop();
    if (!isUpright(mGeometry.vertical(), h)) top += soft.rise - h.rise;
    soft = h;
    r = makeRecord(soft, pen - soft.inkLeft, top, r.line);
    if (recordGlyphBounds) r.glyphBounds = inkRect(soft.bounds);
}

// The pen of box text as it places characters line by line.
struct TextPlacer::BoxPen {
    TextGeometry::LayoutFrame frame;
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

size_t TextPlacer::lineBreakBefore(TextPlacement& placement, const std::vector<TextLayoutData>& layout, size_t i,
                                   size_t lineFirst, double lineEnd) const {
    const auto splitsBefore = [&](size_t k) {
        const TextCharacterData& c = placement.characters[k];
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

bool TextPlacer::wrapBoxLine(BoxPen& p, size_t i, std::vector<TextLayoutData>& layout, TextPlacement& placement,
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
bool TextPlacer::inkFitsBox(const std::vector<TextLayoutData>& layout, const TextPlacement& placement,
                            const TextGeometry::LayoutFrame& frame) {
    double inkBottom = -TextKinds::kNoLimit;
    for (size_t k = 0; k < layout.size(); ++k) {
        const TextCharacterData& c = placement.characters[placement.characterOfRecord[k]];
        if (!c.path.empty()) inkBottom = std::max(inkBottom, (double)layout[k].layoutRect.getTop() + c.bounds.y1);
    }
    return inkBottom + 0.5 * placement.strokeWidth <= frame.y0 + frame.stackLimit - 2.0;
}

int TextPlacer::placeBoxText(float size, std::vector<TextLayoutData>& layout, TextPlacement& placement,
                             bool recordGlyphBounds) {
    if (mGeometry.boxWidth() == 0 || mGeometry.boxHeight() == 0) {
        // Named once: a layer tries again at every frame.
        if (!mZeroBoxWarned) VELogWarn("TextBuilder(gpu): Box size is zero");
        mZeroBoxWarned = true;
        return -1;
    }
    const bool vertical = mGeometry.vertical();
    const double s = size;
    BoxPen p;
    p.frame = mGeometry.layoutFrame();
    p.pen = p.frame.x0;
    p.baseline = p.frame.y0 + 0.7 * s;
    const size_t count = placement.shaping->characters.size();
    for (size_t i = 0; i < count; ++i) {
        const TextCharacterData& ch = characterAt(placement, i);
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
            if (mGeometry.adaptive()) {
                layout.clear();
                return 0;
            }
            break;
        }
        TextLayoutData record = makeRecord(ch, p.pen - ch.inkLeft, p.baseline + offset, p.line);
        if (recordGlyphBounds) record.glyphBounds = inkRect(ch.bounds);
        layout.push_back(record);
        placement.characterOfRecord.push_back(i);
        p.pen += penStep(vertical, ch);
        p.lineStart = false;
        p.lineHasRecords = true;
        p.wrapped = false;
    }
    if (mGeometry.adaptive() && !layout.empty() && !inkFitsBox(layout, placement, p.frame)) {
        layout.clear();
        return 0;
    }
    return 1;
}

int TextPlacer::placePointText(std::vector<TextLayoutData>& layout, TextPlacement& placement) {
    const bool vertical = mGeometry.vertical();
    const TextGeometry::LayoutFrame frame = mGeometry.layoutFrame();
    const double lengthLimit = frame.lengthLimit;
    const double stackLimit = frame.stackLimit;

    double pen = 0.0;
    double baseline = 0.0;
    int line = 0;
    const size_t count = placement.shaping->characters.size();
    for (size_t i = 0; i < count; ++i) {
        const TextCharacterData& ch = characterAt(placement, i);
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
                if (mGeometry.adaptive()) {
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

}  // namespace Core
}  // namespace Quorvane
