// The glyph atlas of a text: every placed character rasterised once into
// one image, fill coverage in the top byte and stroke coverage in bits
// 16-23, row by row, at the raster scale (halved while the atlas would pass
// its limits).
#pragma once

#include <string>
#include <vector>

#include "text/TextPlacer.h"
#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class GlyphCanvas;

class GlyphAtlas {
public:
    // The atlas of a build: raster scale, stroke width and row height in
    // atlas pixels, and its size.
    struct Geometry {
        double scale = 1.0;
        double w = 0.0;
        double cellHeight = 0.0;
        double width = 0.0;
        double height = 0.0;
    };
    // The smallest raster scale an atlas beyond the picture limits falls to.
    static constexpr double kSmallestAtlasScale = 1.0 / 16.0;

    // The atlas holds the glyphs this many times larger than laid out (1, 2,
    // 4 or 8), so that characters shown larger stay sharp.
    void setRasterScale(float scale) { mRasterScale = scale; }
    float rasterScale() const { return mRasterScale; }
    // The scale the last atlas was rasterised at: the raster scale, halved
    // while the atlas would pass kMaxAtlasSide.
    float atlasScale() const { return mAtlasScale; }

    // The atlas of what a placement shows: every character of a text placed
    // whole (line feeds counted), only the placed ones of a text cut at its
    // box. False, with an empty layout and why in `refused`, when no raster
    // scale fits the picture limits.
    bool choose(const TextPlacement& placement, std::vector<TextLayoutData>& layout, double strokeWidth,
                Geometry& g, std::string& refused) const;
    // Says once that text `name` is not drawn, and why.
    void noteRefused(const std::string& name, const std::string& refused);
    // Rasterises the placed glyphs into an atlas g and records each cell in
    // the layout; the atlas goes to `out` when given. 1 built, -1 when the
    // atlas cannot be made.
    int rasterise(TextPlacement& placement, std::vector<TextLayoutData>& layout, const Geometry& g,
                  const std::string& name, TextImageData** out);

private:
    // The raster scale and size of the atlas of `n` cells: the raster scale,
    // halved while the square would pass kMaxAtlasSide; a square beyond the
    // picture limits keeps only the rows its cells fill, and when that is
    // still too large the glyphs are rasterised smaller. False when no scale
    // fits.
    bool chooseScale(const TextPlacement& placement, const std::vector<TextLayoutData>& layout, double n,
                     double strokeWidth, Geometry& g) const;
    // Height of the rows the placed cells fill in an atlas g.width wide.
    static double usedHeight(const TextPlacement& placement, const std::vector<TextLayoutData>& layout,
                             const Geometry& g);
    // One pass over the atlas: fills (and records each cell) or strokes.
    static void paintCells(GlyphCanvas& canvas, std::vector<TextLayoutData>& layout, const TextPlacement& placement,
                           double strokeWidth, double cellHeight, bool stroke);

    float mRasterScale = 1.0f;
    float mAtlasScale = 1.0f;
    bool mSmallAtlasWarned = false;
    bool mNotDrawnLogged = false;
};

}  // namespace Core
}  // namespace Quorvane
