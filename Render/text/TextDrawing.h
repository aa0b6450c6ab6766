// The text picture: a placed text painted in colour into one image (the
// geometry of its cells, or the old geometry of its box), a blank picture,
// the picture saved as PNG or JPEG, and a text description drawn in one call.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Vec2.h"
#include "text/GlyphCanvas.h"
#include "text/TextGeometry.h"
#include "text/TextLook.h"
#include "text/TextLosses.h"
#include "text/TextPlacer.h"
#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class TextAlignment;

class TextDrawing {
public:
    TextDrawing(const TextGeometry& geometry, const TextLook& look) : mGeometry(geometry), mLook(look) {}

    // Paints a placed text (the layout not yet aligned) with stroke width
    // `w` into a new image: 1 drawn, 0 adaptive text that does not fit the
    // old geometry. `origin` receives the image pixel of layout point (0, 0)
    // with the default geometry.
    int paint(std::vector<TextLayoutData>& layout, const TextPlacement& placement, const TextAlignment& alignment,
              double w, TextLosses::Losses& losses, std::unique_ptr<GlyphCanvas>& image, Vec2& origin) const;
    // Box size, else canvas size, else 50, in the background colour.
    void drawBlank(std::unique_ptr<GlyphCanvas>& image) const;

    // Saves an image as PNG for a ".png" path in any letter case, else as a
    // 24-bit JPEG (colour over black), written whole; false when the file is
    // not all on disk, with the system's text in `cause` when given.
    static bool saveImage(const TextImageData& image, const std::string& path, bool premultiplied,
                          std::string* cause = nullptr);
    // Renders a description in one call, the font taken from fontFile or
    // looked up in the font registry; `position` receives where the image's
    // top-left pixel lies.
    static TextImageData* drawImage(const rapidjson::Value& json, const std::string& fontFile, Vec2* position,
                                    bool premultiplied, const std::string& name = std::string());
    static TextImageData* drawImage(const std::string& jsonText, const std::string& fontFile, Vec2* position,
                                    bool premultiplied, const std::string& name = std::string());

private:
    // Width and height of the image of cells within `bounds` and stroke width w.
    void imageSize(const Rect& bounds, double w, double& width, double& height) const;
    // Places the ink of the old geometry on the canvas and counts the lines
    // painted; false when adaptive text does not fit.
    bool placeOldGeometry(GlyphCanvas& canvas, const Rect& ink, const std::vector<std::pair<size_t, size_t>>& lines,
                          double w, TextLosses::Losses& losses, size_t& paintedLines) const;
    // Fills and strokes the glyphs of records [0, end).
    void paintRecords(GlyphCanvas& canvas, const std::vector<TextLayoutData>& layout,
                      const TextPlacement& placement, size_t end, double w) const;

    const TextGeometry& mGeometry;
    const TextLook& mLook;
};

}  // namespace Core
}  // namespace Quorvane
