/*
 * Samples a picture as a linear texture filter would, turns weighted sums back into pixels, and
 * checks blurred results. Sums between sampleBounded and straightPixel are premultiplied doubles,
 * so rounding to bytes happens once, at the end.
 */
#include "BlurReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvtest {

std::array<double, 4> sampleBounded(const Picture& p, double x, double y) {
    std::array<double, 4> out{0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return out;
    const double fx = x - 0.5, fy = y - 0.5;
    // floor, not a cast: x = 0.2 gives fx = -0.3 and must start at texel -1, or the weight would
    // turn negative.
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const double w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
            if (w == 0) continue;
            const Rgba s = p.at(std::min(std::max(x0 + i, 0), p.width - 1), std::min(std::max(y0 + j, 0), p.height - 1));
            for (int k = 0; k < 4; ++k) out[k] += w * s[k] / 255.0;
        }
    // Filtered straight colour, weighted by the filtered alpha.
    for (int k = 0; k < 3; ++k) out[k] *= out[3];
    return out;
}

Rgba straightPixel(const std::array<double, 4>& sum, double total) {
    Rgba out{0, 0, 0, 0};
    if (total <= 0 || sum[3] <= 0) return out;
    // Dividing by the alpha sum undoes the premultiplication; total scales just the alpha. Sums
    // {1, 0, 0, 2} with total 4 give red 128 and alpha 128.
    for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::lround(std::min(1.0, sum[k] / sum[3]) * 255));
    out[3] = uint8_t(std::lround(std::min(1.0, sum[3] / total) * 255));
    return out;
}

int largestPremultipliedDifference(const Picture& a, const Picture& b, int* atX, int* atY) {
    int worst = 0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            const Rgba p = a.at(x, y), q = b.at(x, y);
            for (int k = 0; k < 4; ++k) {
                // Rounded to the nearest level. Colours under zero alpha become 0, so they don't
                // count as a difference.
                const int u = k < 3 ? (p[k] * p[3] + 127) / 255 : p[k];
                const int v = k < 3 ? (q[k] * q[3] + 127) / 255 : q[k];
                // Strictly greater, so the first of equally bad pixels is reported; without a
                // difference atX and atY stay unwritten.
                if (std::abs(u - v) > worst) {
                    worst = std::abs(u - v);
                    if (atX) *atX = x;
                    if (atY) *atY = y;
                }
            }
        }
    return worst;
}

::testing::AssertionResult fallsAway(const Picture& p, int x, int y, double dx, double dy, int channel) {
    for (int side : {-1, 1}) {
        int lowest = p.at(x, y)[channel];
        // Ends at the picture's border alone, so dx and dy must not both be 0.
        for (int d = 1;; ++d) {
            const int px = static_cast<int>(std::lround(x + side * d * dx));
            const int py = static_cast<int>(std::lround(y + side * d * dy));
            if (px < 0 || py < 0 || px >= p.width || py >= p.height) break;
            const int v = p.at(px, py)[channel];
            // Compared with the lowest value so far, not the previous one, so a slow climb of 10,
            // 11, 12 fails at 12.
            if (v > lowest + 1)
                return ::testing::AssertionFailure() << "a second maximum " << v << " at " << px << ", " << py
                                                     << " past a value of " << lowest;
            lowest = std::min(lowest, v);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qvtest
