// Line breaking: the shaped characters of a text outlined at one size and
// placed on lines, point text up to its canvas, box text wrapped at its
// line-break opportunities (a soft hyphen shows a hyphen where its line
// breaks; a word longer than its line breaks between grapheme clusters;
// spaces at a wrapped line's end hang past it).
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "text/TextGeometry.h"
#include "text/TextRecords.h"
#include "text/TextShaper.h"

namespace Quorvane {
namespace Core {

// The result of placing at one size. Characters are outlined at that
// size only as far as placing reaches.
struct TextPlacement {
    const TextShaping* shaping = nullptr;
    std::deque<TextCharacterData> characters;
    std::vector<size_t> characterOfRecord;  // layout record -> character
    FontMetrics metrics;
    float size = 0.0f;
    double tracking = 0.0;
    double lineDistance = 0.0;
    double strokeWidth = 0.0;
    bool cut = false;  // placing stopped before the end of the text
    std::unique_ptr<TextCharacterData> hyphen;  // shown where a line breaks at a soft hyphen
};

class TextPlacer {
public:
    explicit TextPlacer(const TextGeometry& geometry) : mGeometry(geometry) {}

    // Places the shaped characters as point or box text: 1 placed, 0
    // overflow with adaptive, -1 nothing to place.
    int place(float size, std::vector<TextLayoutData>& layout, TextPlacement& placement, bool recordGlyphBounds);
    // Places a cluster's outline (pen advance `adv`) in its cell and sizes the cell.
    static void fitOutline(bool vertical, const FontMetrics& m, double adv, TextCharacterData& ch);

private:
    struct BoxPen;
    // Record `index` at the placement's size, outlined when first asked for.
    const TextCharacterData& characterAt(TextPlacement& placement, size_t index) const;
    TextCharacterData outlineCharacter(const TextPlacement& placement, const TextShapedCharacter& shaped) const;
    // The hyphen a line broken at soft hyphen `softHyphen` ends with.
    const TextCharacterData& hyphenFor(TextPlacement& placement, size_t softHyphen) const;
    // Whether the line still ends before `lineEnd` when the soft hyphen
    // placed last on it shows its hyphen.
    bool hyphenFits(TextPlacement& placement, const std::vector<TextLayoutData>& layout, size_t softHyphen,
                    double lineEnd) const;
    // The last record, a soft hyphen where its line breaks, becomes a hyphen.
    void showHyphen(TextPlacement& placement, std::vector<TextLayoutData>& layout, bool recordGlyphBounds) const;
    // The character a line that overflows at character i breaks before; 0
    // when the line has no place to break.
    size_t lineBreakBefore(TextPlacement& placement, const std::vector<TextLayoutData>& layout, size_t i,
                           size_t lineFirst, double lineEnd) const;
    // Ends the pen's line before character i at its last break and starts
    // the next at `from`; false when the line cannot break.
    bool wrapBoxLine(BoxPen& p, size_t i, std::vector<TextLayoutData>& layout, TextPlacement& placement,
                     bool recordGlyphBounds, size_t& from) const;
    static bool inkFitsBox(const std::vector<TextLayoutData>& layout, const TextPlacement& placement,
                           const TextGeometry::LayoutFrame& frame);
    int placeBoxText(float size, std::vector<TextLayoutData>& layout, TextPlacement& placement,
                     bool recordGlyphBounds);
    int placePointText(std::vector<TextLayoutData>& layout, TextPlacement& placement);

    const TextGeometry& mGeometry;
    bool mZeroBoxWarned = false;
};

}  // namespace Core
}  // namespace Quorvane
