// Glyph outlines in double precision: move, line, quadratic and cubic
// segments in layout pixels (y down), with the 2-D matrix that places them
// and a tight bounding box.
#pragma once

#include <cstdint>
#include <vector>

namespace Quorvane {
namespace Core {

// x' = a x + c y + e, y' = b x + d y + f
struct GlyphMatrix {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

    static GlyphMatrix translation(double dx, double dy);
    // Radians; a positive angle turns clockwise on screen (y down).
    static GlyphMatrix rotation(double radians);
    // The transform that applies this one first and then `after`.
    GlyphMatrix then(const GlyphMatrix& after) const;
    void map(double& x, double& y) const;
};

struct GlyphBox {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

struct GlyphPoint {
    double x;
    double y;
};

class GlyphPath {
public:
    enum Verb : uint8_t { kMove, kLine, kQuad, kCubic, kClose };

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void quadTo(double x1, double y1, double x2, double y2);
    void cubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();
    void clear();

    void transform(const GlyphMatrix& m);
    // The box of the curves themselves (their extrema), not of the control
    // points; all zero for a path without points.
    GlyphBox boundingBox() const;

    bool empty() const { return mPoints.empty(); }
    const std::vector<Verb>& verbs() const { return mVerbs; }
    const std::vector<GlyphPoint>& points() const { return mPoints; }

private:
    std::vector<Verb> mVerbs;
    std::vector<GlyphPoint> mPoints;  // one for move and line, two for quad, three for cubic
};

}  // namespace Core
}  // namespace Quorvane
