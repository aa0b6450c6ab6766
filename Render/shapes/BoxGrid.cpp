/*
 * Files boxes into the cells of a uniform grid, so that a point query looks only at one cell and
 * the oversized boxes. The constructor does all the filing: it chooses origin, cell size and
 * column count, then counts and places box indices per cell. column() and row() depend on those
 * values, so they are set before the first call. The query templates then read the finished arrays
 * through cellOf(), overlap() and firstCommonCell().
 */
#include "shapes/BoxGrid.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

namespace {

// Also false for swapped edges (x0 > x1), which could make the unsigned cell span in the
// constructor wrap.
bool finite(const BoxGrid::Box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1) &&
           b.x0 <= b.x1 && b.y0 <= b.y1;
}

}  // namespace

// mIsLarge is sized from mBoxes, not from the moved-from parameter, so mBoxes must stay declared
// first.
BoxGrid::BoxGrid(std::vector<Box> boxes) : mBoxes(std::move(boxes)), mIsLarge(mBoxes.size(), false) {
    // The grid spans the boxes between the 1st and the 99th hundredth of
    // their centres, so that a few far away do not crowd the rest into one
    // cell; what lies beyond falls into the cells at its rim.
    std::vector<double> xs, ys;
    for (const Box& b : mBoxes)
        if (finite(b)) {
            xs.push_back((b.x0 + b.x1) / 2);
            ys.push_back((b.y0 + b.y1) / 2);
        }
    double x1 = 0.0, y1 = 0.0;
    if (!xs.empty()) {
        // With 250 boxes low is 2 and high 247; below 100 boxes nothing is trimmed.
        const size_t low = xs.size() / 100, high = xs.size() - 1 - xs.size() / 100;
        const auto at = [](std::vector<double>& v, size_t k) {
            std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
            return v[k];
        };
        mX0 = at(xs, low);
        x1 = at(xs, high);
        mY0 = at(ys, low);
        y1 = at(ys, high);
        for (const Box& b : mBoxes)
            if (finite(b) && (b.x0 + b.x1) / 2 >= mX0 && (b.x0 + b.x1) / 2 <= x1 && (b.y0 + b.y1) / 2 >= mY0 &&
                (b.y0 + b.y1) / 2 <= y1) {
                mX0 = std::min(mX0, b.x0);
                mY0 = std::min(mY0, b.y0);
                x1 = std::max(x1, b.x1);
                y1 = std::max(y1, b.y1);
            }
    }
    // About one cell per box.
    const size_t side = std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(mBoxes.size()))));
    mColumns = mRows = side;
    // The floor keeps the divisor above zero when the extent has no width, as with no boxes at
    // all.
    mCellWidth = std::max((x1 - mX0) / static_cast<double>(side), 1e-300);
    mCellHeight = std::max((y1 - mY0) / static_cast<double>(side), 1e-300);
    // 100 boxes give side 10 and a limit of 20 cells: a 5 by 4 span is filed, a 7 by 3 span goes
    // to mLarge.
    const size_t largest = std::max<size_t>(16, 2 * side);
    std::vector<size_t> counts(mColumns * mRows + 1, 0);
    for (size_t i = 0; i < mBoxes.size(); ++i) {
        const Box& b = mBoxes[i];
        if (!finite(b) ||
            (column(b.x1) - column(b.x0) + 1) * (row(b.y1) - row(b.y0) + 1) > largest) {
            mIsLarge[i] = true;
            mLarge.push_back(i);
            continue;
        }
        for (size_t r = row(b.y0); r <= row(b.y1); ++r)
            for (size_t c = column(b.x0); c <= column(b.x1); ++c) ++counts[r * mColumns + c];
    }
    // Counts of 2, 0, 3 become starts 0, 2, 2, 5, so cell 1 is empty.
    mCellStart.assign(mColumns * mRows + 1, 0);
    for (size_t c = 0; c < mColumns * mRows; ++c) mCellStart[c + 1] = mCellStart[c] + counts[c];
    mCellItems.resize(mCellStart.back());
    // Next free slot per cell. The pass below must visit the same cells as the counting pass, or
    // entries spill into a neighbouring cell.
    std::vector<size_t> fill(mCellStart.begin(), mCellStart.end() - 1);
    for (size_t i = 0; i < mBoxes.size(); ++i) {
        if (mIsLarge[i]) continue;
        const Box& b = mBoxes[i];
        for (size_t r = row(b.y0); r <= row(b.y1); ++r)
            for (size_t c = column(b.x0); c <= column(b.x1); ++c) mCellItems[fill[r * mColumns + c]++] = i;
    }
}

size_t BoxGrid::column(double x) const {
    const double c = std::floor((x - mX0) / mCellWidth);
    // The negated test also catches NaN. Clamping happens in double, since converting an
    // out-of-range value to size_t is undefined.
    if (!(c > 0.0)) return 0;
    return c >= static_cast<double>(mColumns - 1) ? mColumns - 1 : static_cast<size_t>(c);
}

size_t BoxGrid::row(double y) const {
    const double r = std::floor((y - mY0) / mCellHeight);
    if (!(r > 0.0)) return 0;
    return r >= static_cast<double>(mRows - 1) ? mRows - 1 : static_cast<size_t>(r);
}

bool BoxGrid::cellOf(double x, double y, size_t& cell) const {
    if (!std::isfinite(x) || !std::isfinite(y) || mCellStart.size() < 2) return false;
    cell = row(y) * mColumns + column(x);
    return true;
}

bool BoxGrid::overlap(size_t i, size_t j) const {
    const Box& a = mBoxes[i];
    const Box& b = mBoxes[j];
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

size_t BoxGrid::firstCommonCell(size_t i, size_t j) const {
    const Box& a = mBoxes[i];
    const Box& b = mBoxes[j];
    // Column and row never decrease as the coordinate grows, so for two filed boxes that overlap
    // this cell lies in both spans, and forEachOverlap() reports the pair once.
    return row(std::max(a.y0, b.y0)) * mColumns + column(std::max(a.x0, b.x0));
}

}  // namespace Core
}  // namespace Quorvane
