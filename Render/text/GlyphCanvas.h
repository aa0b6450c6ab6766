// A premultiplied 32-bit 0xAARRGGBB image (rows top-down, bytes B, G, R, A
// in memory) that glyph outlines are filled and stroked into with FreeType's
// rasteriser. Every paint is a bounded source copy: a pixel becomes
// colour x coverage + pixel x (1 - coverage); fills use the non-zero rule.
// A transform stack places the outlines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/GlyphPath.h"

namespace Quorvane {
namespace Core {

class GlyphCanvas {
public:
    // Images larger than this on a side, or holding more pixels than
    // kMaxPixels, are not made.
    static constexpr int kMaxSide = 65535;
    static constexpr long long kMaxPixels = 1LL << 28;

    // A transparent image; invalid when the size is out of range or the
    // memory cannot be had.
    GlyphCanvas(int width, int height);
    ~GlyphCanvas();
    GlyphCanvas(const GlyphCanvas&) = delete;
    GlyphCanvas& operator=(const GlyphCanvas&) = delete;

    bool valid() const { return mPixels != nullptr; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int stride() const { return mWidth * 4; }
    uint32_t* data() { return mPixels; }
    const uint32_t* data() const { return mPixels; }
    // Hands the pixels (malloc'ed) to the caller; the canvas becomes invalid.
    uint32_t* release();

    // Colours are straight (not premultiplied) 0xAARRGGBB.
    void setFillColor(uint32_t argb) { mFillColor = argb; }
    void setStrokeColor(uint32_t argb) { mStrokeColor = argb; }
    // Full width; the outline is widened by half of it on each side.
    void setStrokeWidth(double width) { mStrokeWidth = width; }

    void fillAll();
    // Each step applies to points before the current transform.
    void translate(double dx, double dy);
    void rotate(double radians);
    void resetTransform() { mMatrix = GlyphMatrix(); }
    void save() { mStack.push_back(mMatrix); }
    void restore();

    void fillPath(const GlyphPath& path);
    // Butt caps, miter joins with a limit of 4.
    void strokePath(const GlyphPath& path);

    // Premultiplied words to straight alpha, in place.
    void unpremultiply();

private:
    void paint(const GlyphPath& devicePath, uint32_t argb, bool stroke);

    int mWidth = 0;
    int mHeight = 0;
    uint32_t* mPixels = nullptr;
    uint32_t mFillColor = 0;
    uint32_t mStrokeColor = 0xFF000000u;
    double mStrokeWidth = 1.0;
    GlyphMatrix mMatrix;
    std::vector<GlyphMatrix> mStack;
};

}  // namespace Core
}  // namespace Quorvane
