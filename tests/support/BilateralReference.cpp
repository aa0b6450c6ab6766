/*
 * Computes an edge-preserving blur tap by tap, measures how far two pictures lie apart, and draws
 * a synthetic portrait to try such blurs on. The blur is slow but direct: its cost grows with the
 * square of the window size. nearTheDirectWindow joins the two difference measures into one
 * verdict for a test. The portrait depends on nothing but its size, so repeated runs compare the
 * same pixels.
 */
#include "BilateralReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvtest {

Picture bilateralReference(const Picture& in, int size, bool alphaWeighted) {
    Picture out = in;
    // Taps on each side of the centre: size 15 gives 7, an even size 4 gives 1 (three taps
    // across), and 0 leaves just the pixel itself.
    const int k = size > 0 ? (size - 1) / 2 : 0;
    auto spatial = [](int i) { return std::exp(-0.5 * i * i / 100.0); };
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const Rgba c = in.at(x, y);
            double sum[3] = {0, 0, 0}, z = 0;
            for (int i = -k; i <= k; ++i)
                for (int j = -k; j <= k; ++j) {
                    // Taps beyond the border repeat the nearest edge pixel and count at full
                    // weight.
                    const Rgba s = in.at(std::min(std::max(x + i, 0), in.width - 1),
                                         std::min(std::max(y + j, 0), in.height - 1));
                    double d2 = 0;
                    for (int ch = 0; ch < 3; ++ch) d2 += std::pow((s[ch] - c[ch]) / 255.0, 2);
                    // The factor 50 is 0.5 / 0.1². One channel off by 0.1 of full range weighs
                    // exp(-0.5), about 0.61; a step of half the range weighs almost nothing, which
                    // keeps edges sharp.
                    double w = std::exp(-50.0 * d2) * spatial(i) * spatial(j);
                    if (alphaWeighted) w *= s[3] / 255.0;
                    z += w;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += w * s[ch];
                }
            Rgba o = c;
            // z can be 0 when alpha weighting meets a wholly transparent window; the centre pixel
            // is then kept. Otherwise dividing by z normalises the weights, and a mean of bytes
            // stays within 0 to 255.
            if (z > 0)
                for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<uint8_t>(std::lround(sum[ch] / z));
            out.set(x, y, o);
        }
    return out;
}

// Loops over the size of a, so b must be at least as large.
int largestDifference(const Picture& a, const Picture& b, int channels) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
    return worst;
}

double meanDifference(const Picture& a, const Picture& b, int channels) {
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
    // The divisor needs a picture with pixels and at least one channel. In a 2 x 1 picture over 3
    // channels, a single difference of 6 gives a mean of 1.
    return sum / (double(a.width) * a.height * channels);
}

::testing::AssertionResult nearTheDirectWindow(const Picture& sampled, const Picture& direct, int channels,
                                               const std::string& what) {
    if (sampled == direct) return ::testing::AssertionFailure() << what << ": the far taps are not sampled";
    const double mean = meanDifference(sampled, direct, channels);
    const int largest = largestDifference(sampled, direct, channels);
    printf("%s against the direct window: mean %.3f, largest %d\n", what.c_str(), mean, largest);
    // The mean catches a slight shift of the whole picture, the largest a few bad pixels that the
    // mean would hide.
    if (mean > 3.0 || largest > 16)
        return ::testing::AssertionFailure() << what << ": mean " << mean << ", largest " << largest;
    return ::testing::AssertionSuccess();
}

Picture portrait(int w, int h) {
    auto inEllipse = [](double x, double y, double cx, double cy, double rx, double ry) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1.0;
    };
    return Picture::of(w, h, [&](int px, int py) {
        // Positions on a 200 x 160 canvas.
        const double x = (px + 0.5) * 200.0 / w, y = (py + 0.5) * 160.0 / h;
        double r, g, b;
        // The first match wins, so order is depth: the window covers part of the hair, and the
        // shirt covers the chin, as the head's ellipse reaches down to y = 152.
        if (x > 150 && x < 185 && y > 12 && y < 60) {
            r = 238, g = 236, b = 222;  // window
        } else if (y > 140) {
            const bool stripe = std::fmod(x + 2.0 * y, 14.0) < 4.0;
            r = stripe ? 236 : 42, g = stripe ? 236 : 62, b = stripe ? 230 : 160;  // shirt
        } else if (inEllipse(x, y, 100, 78, 62, 74)) {
            // Hair is what the inner ellipse leaves of the outer one, plus everything in the head
            // above y = 30.
            if (y < 30 || !inEllipse(x, y, 100, 84, 54, 70)) {
                const double strand = std::fmod(x, 5.0) < 2.0 ? 14.0 : 0.0;
                r = 62 + strand, g = 42 + strand, b = 32 + strand;  // hair
            } else if (inEllipse(x, y, 80, 66, 9, 5) || inEllipse(x, y, 120, 66, 9, 5)) {
                const bool iris = inEllipse(x, y, 80, 66, 3.5, 3.5) || inEllipse(x, y, 120, 66, 3.5, 3.5);
                r = iris ? 52 : 240, g = iris ? 36 : 238, b = iris ? 30 : 232;  // eyes
            } else if (inEllipse(x, y, 100, 112, 15, 5)) {
                r = 178, g = 82, b = 86;  // mouth
            } else {
                // Skin lit from the left, darker past the shadow line.
                const double light = (1.08 - 0.25 * (x - 46) / 108) * (x > 118 ? 0.86 : 1.0);
                r = 214 * light, g = 158 * light, b = 128 * light;
            }
        } else {
            r = 34 + 0.15 * y, g = 48 + 0.12 * y, b = 62 + 0.1 * y;  // background
        }
        // Grain of +-6 levels, mostly the same in every channel.
        const unsigned hash = (unsigned(px) * 73856093u) ^ (unsigned(py) * 19349663u);
        const double grain = double((hash * 2654435761u) >> 24) / 255.0 * 12.0 - 6.0;
        auto level = [&](double v, int c) {
            // Two hash bits per channel add -1.5 to 1.5 levels, so the grain is not pure grey. The
            // clamp then keeps the sum within a byte.
            const double tint = double(((hash >> (c * 3)) & 3u)) - 1.5;
            return uint8_t(std::lround(std::min(255.0, std::max(0.0, v + grain + tint))));
        };
        return Rgba{level(r, 0), level(g, 1), level(b, 2), 255};
    });
}

}  // namespace qvtest
