/*
 * Holds one paint: a solid colour, a two-colour gradient, a gradient with added stops, or an image
 * pattern. The static factories allocate a Brush, set mStyle and fill the fields that style uses;
 * style-specific setters then do nothing when mStyle does not match. Colours and positions lie in
 * mColors and mStops under one index, and mStopIndex maps a position to that index. mExtent,
 * mComplexPoint and mXform serve several styles, so their meaning depends on mStyle.
 */
#include "shapes/Brush.h"

#include <algorithm>

#include "foundation/Affine.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// NaN comes out as 0, because std::max() returns its first argument when the comparison fails.
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

Brush::Brush() : mExtent(-1.0f, -1.0f), mComplexPoint(0.0f, 0.0f) {
    mColors.reserve(kMaxStops);
    mStops.reserve(kMaxStops);
}

Brush::~Brush() = default;

Brush* Brush::solidColor(Color c) {
    Brush* brush = new Brush();
    brush->mStyle = kSolidColor;
    brush->insertColorRecord(0.0f, c);
    return brush;
}

Brush* Brush::linearGradient(float sx, float sy, float ex, float ey, Color inner, Color outer) {
    // Equal colours give a solid brush: the geometry is dropped, and a later
    // setSimpleGradientEndColor() has no effect on it.
    if (inner == outer) return solidColor(inner);
    Brush* brush = new Brush();
    brush->mStyle = kLinearGradient;
    brush->mComplexPoint.set(sx, sy);
    // Here mExtent is the end point, not a width and height.
    brush->mExtent.set(ex, ey);
    // The start colour goes in first because the getters read index 0 as the start and index 1 as
    // the end.
    brush->insertColorRecord(0.0f, inner);
    brush->insertColorRecord(1.0f, outer);
    return brush;
}

Brush* Brush::radialGradient(float cx, float cy, float r, Color inner, Color outer) {
    if (inner == outer) return solidColor(inner);
    Brush* brush = new Brush();
    brush->mStyle = kRadialGradient;
    brush->mComplexPoint.set(cx, cy);
    brush->mRadius = r;
    brush->insertColorRecord(0.0f, inner);
    brush->insertColorRecord(1.0f, outer);
    return brush;
}

Brush* Brush::sweepGradient(float cx, float cy, Color c0, Color c1) {
    if (c0 == c1) return solidColor(c0);
    Brush* brush = new Brush();
    brush->mStyle = kSweepGradient;
    brush->mComplexPoint.set(cx, cy);
    brush->insertColorRecord(0.0f, c0);
    brush->insertColorRecord(1.0f, c1);
    return brush;
}

Brush* Brush::complexLinearGradient(float sx, float sy, float ex, float ey) {
    // Starts without stops; complexGradientAddColorStop() supplies them.
    Brush* brush = new Brush();
    brush->mStyle = kComplexLinearGradient;
    brush->mComplexPoint.set(sx, sy);
    brush->mExtent.set(ex, ey);
    return brush;
}

Brush* Brush::complexRadialGradient(float cx, float cy, float fx, float fy, float r) {
    Brush* brush = new Brush();
    brush->mStyle = kComplexRadialGradient;
    brush->mComplexPoint.set(cx, cy);
    brush->mExtent.set(fx, fy);
    brush->mRadius = r;
    return brush;
}

Brush* Brush::complexSweepGradient(float cx, float cy) {
    Brush* brush = new Brush();
    brush->mStyle = kComplexSweepGradient;
    brush->mComplexPoint.set(cx, cy);
    return brush;
}

Brush* Brush::imagePattern(GLTexture tex, Vec2 const& size, Rect const& rect, float angle,
                           float alpha) {
    Brush* brush = new Brush();
    // Must precede the call below, which returns at once for any other style.
    brush->mStyle = kImagePattern;
    brush->setImagePattern(tex, size, rect, angle, alpha);
    return brush;
}

void Brush::setImagePattern(GLTexture tex, Vec2 const& size, Rect const& rect, float angle,
                            float alpha) {
    if (mStyle != kImagePattern) return;
    mTexture = tex;
    // An empty rect selects the whole size: 64 by 32 gives a tile at (0, 0) and an mExtent of 64
    // by 32.
    Rect tile = rect.isEmpty() ? Rect(0.0f, 0.0f, size.x, size.y) : rect;
    Affine xform;
    xform.rotate(angle);
    // Assigned after rotate(), so the offset is the tile's corner as given.
    xform.m2 = tile.getLeft();
    xform.m5 = tile.getTop();
    mXform.setWithAffine(xform);
    mExtent = tile.getSize();
    mAlpha = clamp01(alpha);
}

void Brush::setImagePattern(GLTexture tex) {
    // Swaps only the texture; tile, angle and alpha stay.
    if (mStyle == kImagePattern) mTexture = tex;
}

GLTexture Brush::getImagePattern() const {
    return mStyle == kImagePattern ? mTexture : GLTexture(0, false);
}

void Brush::complexGradientTransform(Mat4 const& m) {
    // Replaces mXform whole; it is not combined with an earlier transform.
    if (isComplexGradient()) mXform = m;
}

void Brush::setAlpha(float alpha) { mAlpha = clamp01(alpha); }

// Relies on the order of the style constants: one added between these bounds would count as a
// simple gradient.
bool Brush::isSimpleGradient() const { return mStyle >= kLinearGradient && mStyle <= kSweepGradient; }

bool Brush::isComplexGradient() const {
    return mStyle >= kComplexLinearGradient && mStyle <= kComplexSweepGradient;
}

bool Brush::getSolidColor(Color& c) const {
    if (mStyle != kSolidColor || mColors.empty()) return false;
    c = mColors[0];
    return true;
}

void Brush::setSolidColor(Color const& c) {
    // Position 0 is already recorded, so its colour is replaced and mColors keeps one entry.
    if (mStyle == kSolidColor) insertColorRecord(0.0f, c);
}

bool Brush::getSimpleGradientStartColor(Color& c) const {
    if (!isSimpleGradient() || mColors.empty()) return false;
    c = mColors[0];
    return true;
}

bool Brush::getSimpleGradientEndColor(Color& c) const {
    if (!isSimpleGradient() || mColors.size() < 2) return false;
    c = mColors[1];
    return true;
}

void Brush::setSimpleGradientStartColor(Color const& c) {
    if (isSimpleGradient()) insertColorRecord(0.0f, c);
}

void Brush::setSimpleGradientEndColor(Color const& c) {
    if (isSimpleGradient()) insertColorRecord(1.0f, c);
}

void Brush::complexGradientAddColorStop(Color c, float pos) {
    // A brush that already has kMaxStops stops ignores further ones without a message.
    if (!isComplexGradient() || getStopCount() > kMaxStops - 1) return;
    insertColorRecord(clamp01(pos), c);
}

bool Brush::getStopForComplexGradientAtIndex(unsigned short i, float& pos) const {
    if (!isComplexGradient() || i >= getStopCount() || i >= mStops.size()) return false;
    // Index i follows the order in which stops were added; moving a stop does not renumber it.
    pos = mStops[i];
    return true;
}

bool Brush::getColorForComplexGradientAtIndex(unsigned short i, Color& c) const {
    if (!isComplexGradient() || i >= getStopCount() || i >= mColors.size()) return false;
    c = mColors[i];
    return true;
}

void Brush::setColorForComplexGradientAtIndex(unsigned short i, Color const& c) {
    if (!isComplexGradient() || i >= getStopCount()) return;
    setColorAtIndex(i, c);
}

void Brush::setStopForComplexGradientAtIndex(unsigned short i, float pos) {
    if (!isComplexGradient() || i >= getStopCount()) return;
    setColorStopAtIndex(i, pos);
}

void Brush::setColorAtIndex(unsigned short i, Color const& c) {
    if (i >= mColors.size()) {
        VELogError("brush colour index %d out of range (%d colours) ", int(i),
                   int(mColors.size()));
        return;
    }
    mColors[i] = c;
}

void Brush::insertColorRecord(float pos, Color const& c) {
    auto at = mStopIndex.lower_bound(pos);
    if (at != mStopIndex.end()) {
        mColors[at->second] = c;
        return;
    }
    // The new stop's index is the current size, so both vectors must grow together. In a new
    // linear gradient 0.0 gets index 0 and 1.0 gets index 1.
    mStopIndex[pos] = static_cast<int>(mColors.size());
    mColors.push_back(c);
    mStops.push_back(pos);
}

void Brush::setColorStopAtIndex(unsigned short i, float pos) {
    if (i >= mStops.size()) return;
    mStops[i] = pos;
    for (auto it = mStopIndex.begin(); it != mStopIndex.end(); ++it) {
        if (it->second == i) {
            // A map key cannot be changed in place, so the old entry is erased and a new one added
            // below. The loop must stop here, as erase() invalidates its iterator.
            mStopIndex.erase(it);
            break;
        }
    }
    // A position already taken by another stop keeps that stop; stop i then no longer counts.
    mStopIndex.emplace(pos, static_cast<int>(i));
}

}  // namespace Core
}  // namespace Quorvane
