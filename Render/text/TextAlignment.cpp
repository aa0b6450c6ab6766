#include "text/TextAlignment.h"

#include <algorithm>

namespace Quorvane {
namespace Core {

namespace {

// Left and right ends of the cells of layout[start, end); spaces hanging
// past a wrapped line's end count only when the line holds nothing else.
void lineExtent(const std::vector<TextLayoutData>& layout, size_t start, size_t end, Rect TextLayoutData::*rect,
                double& left, double& right) {
    bool any = false;
    for (int pass = 0; pass < 2 && !any; ++pass) {
        for (size_t k = start; k < end; ++k) {
            if (pass == 0 && layout[k].hangs) continue;
            const Rect& r = layout[k].*rect;
            left = any ? std::min(left, (double)r.getLeft()) : (double)r.getLeft();
            right = any ? std::max(right, (double)r.getRight()) : (double)r.getRight();
            any = true;
        }
    }
}

}  // namespace

void TextAlignment::reorderLines(std::vector<TextLayoutData>& layout, const TextPlacement& placement) const {
    const bool vertical = mGeometry.vertical();
    const auto charOf = [&](size_t k) -> const TextCharacterData& {
        return placement.characters[placement.characterOfRecord[k]];
    };
    for (size_t start = 0; start < layout.size();) {
        size_t end = start + 1;
        while (end < layout.size() && layout[end].line == layout[start].line) ++end;
        // The spaces a line ends with take their paragraph's level: they
        // stay at the line's end.
        std::vector<uint8_t> levels(end - start);
        for (size_t k = start; k < end; ++k) levels[k - start] = charOf(k).level;
        for (size_t k = end; k > start && charOf(k - 1).space; --k) levels[k - 1 - start] = charOf(k - 1).baseLevel;
        const auto levelOf = [&](size_t k) { return levels[k - start]; };
        // Clusters of the line in logical order, each with its level.
        std::vector<std::pair<size_t, size_t>> units;
        uint8_t highest = 0, lowestOdd = 255;
        for (size_t k = start; k < end; ++k) {
            if (charOf(k).clusterStart || units.empty())
                units.emplace_back(k, k + 1);
            else
                units.back().second = k + 1;
            const uint8_t level = levelOf(k);
            highest = std::max(highest, level);
            if (level & 1) lowestOdd = std::min(lowestOdd, level);
        }
        if (lowestOdd != 255) {
            // Reverse every stretch at or above each level, highest first.
            for (int level = highest; level >= lowestOdd; --level) {
                for (size_t u = 0; u < units.size();) {
                    if (levelOf(units[u].first) < level) {
                        ++u;
                        continue;
                    }
                    size_t v = u;
                    while (v < units.size() && levelOf(units[v].first) >= level) ++v;
                    std::reverse(units.begin() + (long)u, units.begin() + (long)v);
                    u = v;
                }
            }
            double pen = layout[start].layoutRect.getLeft() + charOf(start).inkLeft;
            for (const auto& unit : units) {
                for (size_t k = unit.first; k < unit.second; ++k)
                    layout[k].layoutRect.setLeft((float)(pen - charOf(k).inkLeft));
                pen += penStep(vertical, charOf(unit.first));
            }
        }
        uint32_t order = 0;
        for (const auto& unit : units)
            for (size_t k = unit.first; k < unit.second; ++k) layout[k].visualOrder = order++;
        start = end;
    }
}

std::vector<std::pair<size_t, size_t>> TextAlignment::alignLines(std::vector<TextLayoutData>& layout) const {
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t start = 0; start < layout.size();) {
        size_t end = start + 1;
        while (end < layout.size() && layout[end].line == layout[start].line) ++end;
        lines.emplace_back(start, end);
        const double shift = lineShift(layout, start, end, &TextLayoutData::layoutRect);
        for (size_t k = start; k < end; ++k)
            layout[k].layoutRect.setLeft((float)(layout[k].layoutRect.getLeft() + shift));
        start = end;
    }
    return lines;
}

bool TextAlignment::layoutWithAnim(std::vector<TextLayoutData>& layout, const std::vector<AnimationData>& anim) const {
    if (layout.empty()) return false;
    const bool vertical = mGeometry.vertical();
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
        // In visual order; the later characters of a cluster move with its first.
        std::vector<size_t> order(end - start);
        for (size_t k = start; k < end; ++k) order[k - start] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return layout[a].visualOrder < layout[b].visualOrder; });
        double x = ox, clusterShift = ox;
        for (size_t n = 0; n < order.size(); ++n) {
            TextLayoutData& r = layout[order[n]];
            double shift = clusterShift;
            if (r.clusterStart || n == 0) {
                const Vec2& t = animOf(order[n]).tracking;
                const double dx = n == 0 ? 0.0 : (double)t.x - (double)r.baseTracking.x;
                const double dy = (double)t.y - (double)r.baseTracking.y;
                shift = clusterShift = x + dx;
                x += dx + dy;
            }
            r.frameRect = r.layoutRect;
            r.frameRect.setPoint(Vec2((float)(r.layoutRect.getLeft() + shift), (float)(r.layoutRect.getTop() + oy)));
        }
        const double shift = lineShift(layout, start, end, &TextLayoutData::frameRect);
        if (shift != 0.0)
            for (size_t k = start; k < end; ++k)
                layout[k].frameRect.setLeft((float)(layout[k].frameRect.getLeft() + shift));
        start = end;
    }
    return true;
}

double TextAlignment::lineShift(const std::vector<TextLayoutData>& layout, size_t start, size_t end,
                                Rect TextLayoutData::*rect) const {
    double left = 0.0, right = 0.0;
    lineExtent(layout, start, end, rect, left, right);
    const TextLayoutData& last = layout[end - 1];
    if (mGeometry.vertical() && last.byteCount > 1)
        right -= std::max(0.0, last.advance - ((double)last.ascent + (double)last.descent));
    return mGeometry.alignShift(left, right);
}

}  // namespace Core
}  // namespace Quorvane
