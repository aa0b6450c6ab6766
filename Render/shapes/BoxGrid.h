// Boxes filed in the cells of a grid laid over all of them, so that the boxes
// holding a point, or the pairs of boxes that overlap, are found by looking
// at a few neighbours instead of at every box. A box that spans many cells
// (or is not finite) is kept in a list of its own, tested against every
// query: many such boxes cost as a plain comparison of all with all.
#pragma once

#include <cstddef>
#include <vector>

namespace Quorvane {
namespace Core {

class BoxGrid {
public:
    struct Box {
        double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;  // edges included
    };

    explicit BoxGrid(std::vector<Box> boxes);

    const Box& box(size_t i) const { return mBoxes[i]; }
    size_t size() const { return mBoxes.size(); }

    // Calls visit(i) once for every box i that holds (x, y).
    template <typename Visit>
    void forEachHolding(double x, double y, Visit visit) const {
        auto holds = [&](size_t i) {
            const Box& b = mBoxes[i];
            return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
        };
        for (size_t i : mLarge)
            if (holds(i)) visit(i);
        size_t c = 0;
        if (!cellOf(x, y, c)) return;
        for (size_t k = mCellStart[c]; k < mCellStart[c + 1]; ++k)
            if (holds(mCellItems[k])) visit(mCellItems[k]);
    }

    // Calls visit(i, j), i != j, once for every two boxes that overlap, until
    // it returns false.
    template <typename Visit>
    void forEachOverlap(Visit visit) const {
        for (size_t a = 0; a < mLarge.size(); ++a)
            for (size_t j = 0; j < mBoxes.size(); ++j) {
                const size_t i = mLarge[a];
                if (j == i || (mIsLarge[j] && j < i) || !overlap(i, j)) continue;
                if (!visit(i, j)) return;
            }
        for (size_t c = 0; c + 1 < mCellStart.size(); ++c)
            for (size_t k = mCellStart[c]; k < mCellStart[c + 1]; ++k)
                for (size_t l = k + 1; l < mCellStart[c + 1]; ++l) {
                    const size_t i = mCellItems[k], j = mCellItems[l];
                    // Each pair once: in the cell of the corner where their overlap begins.
                    if (!overlap(i, j) || firstCommonCell(i, j) != c) continue;
                    if (!visit(i, j)) return;
                }
    }

private:
    bool cellOf(double x, double y, size_t& cell) const;
    size_t column(double x) const;
    size_t row(double y) const;
    bool overlap(size_t i, size_t j) const;
    size_t firstCommonCell(size_t i, size_t j) const;

    std::vector<Box> mBoxes;
    std::vector<bool> mIsLarge;
    std::vector<size_t> mLarge;
    double mX0 = 0.0, mY0 = 0.0, mCellWidth = 1.0, mCellHeight = 1.0;
    size_t mColumns = 1, mRows = 1;
    std::vector<size_t> mCellStart;  // items of cell c: mCellItems[mCellStart[c] .. mCellStart[c + 1])
    std::vector<size_t> mCellItems;
};

}  // namespace Core
}  // namespace Quorvane
