#include "text/GlyphPath.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

namespace {

void include(GlyphBox& box, double x, double y) {
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x);
    box.y1 = std::max(box.y1, y);
}

double quadAt(double p0, double p1, double p2, double t) {
    const double u = 1.0 - t;
    return u * u * p0 + 2.0 * u * t * p1 + t * t * p2;
}

double cubicAt(double p0, double p1, double p2, double p3, double t) {
    const double u = 1.0 - t;
    return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}

// Parameters in (0, 1) where the derivative of one coordinate of a quadratic
// segment is zero.
int quadExtrema(double p0, double p1, double p2, double* t) {
    const double denom = p0 - 2.0 * p1 + p2;
    if (denom == 0.0) return 0;
    const double v = (p0 - p1) / denom;
    if (v > 0.0 && v < 1.0) {
        t[0] = v;
        return 1;
    }
    return 0;
}

// The same for a cubic segment: roots of a t^2 + b t + c in (0, 1).
int cubicExtrema(double p0, double p1, double p2, double p3, double* t) {
    const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double b = 2.0 * (p0 - 2.0 * p1 + p2);
    const double c = p1 - p0;
    double roots[2];
    int n = 0;
    if (std::fabs(a) < 1e-12) {
        if (b != 0.0) roots[n++] = -c / b;
    } else {
        const double disc = b * b - 4.0 * a * c;
        if (disc >= 0.0) {
            const double s = std::sqrt(disc);
            roots[n++] = (-b + s) / (2.0 * a);
            roots[n++] = (-b - s) / (2.0 * a);
        }
    }
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (roots[i] > 0.0 && roots[i] < 1.0) t[count++] = roots[i];
    return count;
}

}  // namespace

GlyphMatrix GlyphMatrix::translation(double dx, double dy) {
    GlyphMatrix m;
    m.e = dx;
    m.f = dy;
    return m;
}

GlyphMatrix GlyphMatrix::rotation(double radians) {
    GlyphMatrix m;
    const double c = std::cos(radians), s = std::sin(radians);
    m.a = c;
    m.b = s;
    m.c = -s;
    m.d = c;
    return m;
}

GlyphMatrix GlyphMatrix::then(const GlyphMatrix& o) const {
    GlyphMatrix r;
    r.a = o.a * a + o.c * b;
    r.b = o.b * a + o.d * b;
    r.c = o.a * c + o.c * d;
    r.d = o.b * c + o.d * d;
    r.e = o.a * e + o.c * f + o.e;
    r.f = o.b * e + o.d * f + o.f;
    return r;
}

void GlyphMatrix::map(double& x, double& y) const {
    const double nx = a * x + c * y + e;
    const double ny = b * x + d * y + f;
    x = nx;
    y = ny;
}

void GlyphPath::moveTo(double x, double y) {
    mVerbs.push_back(kMove);
    mPoints.push_back({x, y});
}

void GlyphPath::lineTo(double x, double y) {
    mVerbs.push_back(kLine);
    mPoints.push_back({x, y});
}

void GlyphPath::quadTo(double x1, double y1, double x2, double y2) {
    mVerbs.push_back(kQuad);
    mPoints.push_back({x1, y1});
    mPoints.push_back({x2, y2});
}

void GlyphPath::cubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    mVerbs.push_back(kCubic);
    mPoints.push_back({x1, y1});
    mPoints.push_back({x2, y2});
    mPoints.push_back({x3, y3});
}

void GlyphPath::close() {
    if (!mVerbs.empty() && mVerbs.back() != kClose) mVerbs.push_back(kClose);
}

void GlyphPath::clear() {
    mVerbs.clear();
    mPoints.clear();
}

void GlyphPath::transform(const GlyphMatrix& m) {
    for (GlyphPoint& p : mPoints) m.map(p.x, p.y);
}

GlyphBox GlyphPath::boundingBox() const {
    GlyphBox box;
    if (mPoints.empty()) return box;
    box.x0 = box.x1 = mPoints[0].x;
    box.y0 = box.y1 = mPoints[0].y;
    size_t at = 0;
    GlyphPoint last = mPoints[0];
    for (Verb verb : mVerbs) {
        double t[2];
        switch (verb) {
            case kMove:
            case kLine:
                last = mPoints[at++];
                include(box, last.x, last.y);
                break;
            case kQuad: {
                const GlyphPoint p1 = mPoints[at], p2 = mPoints[at + 1];
                at += 2;
                include(box, p2.x, p2.y);
                for (int i = 0, n = quadExtrema(last.x, p1.x, p2.x, t); i < n; ++i)
                    include(box, quadAt(last.x, p1.x, p2.x, t[i]), quadAt(last.y, p1.y, p2.y, t[i]));
                for (int i = 0, n = quadExtrema(last.y, p1.y, p2.y, t); i < n; ++i)
                    include(box, quadAt(last.x, p1.x, p2.x, t[i]), quadAt(last.y, p1.y, p2.y, t[i]));
                last = p2;
                break;
            }
            case kCubic: {
                const GlyphPoint p1 = mPoints[at], p2 = mPoints[at + 1], p3 = mPoints[at + 2];
                at += 3;
                include(box, p3.x, p3.y);
                for (int i = 0, n = cubicExtrema(last.x, p1.x, p2.x, p3.x, t); i < n; ++i)
                    include(box, cubicAt(last.x, p1.x, p2.x, p3.x, t[i]), cubicAt(last.y, p1.y, p2.y, p3.y, t[i]));
                for (int i = 0, n = cubicExtrema(last.y, p1.y, p2.y, p3.y, t); i < n; ++i)
                    include(box, cubicAt(last.x, p1.x, p2.x, p3.x, t[i]), cubicAt(last.y, p1.y, p2.y, p3.y, t[i]));
                last = p3;
                break;
            }
            case kClose:
                break;
        }
    }
    return box;
}

}  // namespace Core
}  // namespace Quorvane
