// The lines of a placed text in visual order and aligned: each line's
// records reordered by their bidi levels, shifted for the alignment as laid
// out, and moved every frame by the animated tracking and line spacing.
#pragma once

#include <utility>
#include <vector>

#include "text/AnimationData.h"
#include "text/TextGeometry.h"
#include "text/TextPlacer.h"
#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class TextAlignment {
public:
    explicit TextAlignment(const TextGeometry& geometry) : mGeometry(geometry) {}

    // Puts every line's records into visual order by their bidi levels.
    void reorderLines(std::vector<TextLayoutData>& layout, const TextPlacement& placement) const;
    // Shifts each line for the alignment; the [first, end) records of each line.
    std::vector<std::pair<size_t, size_t>> alignLines(std::vector<TextLayoutData>& layout) const;
    // Writes every frameRect from the animated tracking and line spacing;
    // false for an empty layout.
    bool layoutWithAnim(std::vector<TextLayoutData>& layout, const std::vector<AnimationData>& anim) const;

private:
    // How far the line of records [start, end) moves for the alignment,
    // measured on `rect` (the far side of a last upright glyph of vertical
    // text left out).
    double lineShift(const std::vector<TextLayoutData>& layout, size_t start, size_t end,
                     Rect TextLayoutData::*rect) const;

    const TextGeometry& mGeometry;
};

}  // namespace Core
}  // namespace Quorvane
