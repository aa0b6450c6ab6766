// Helpers of the blur tests: pictures sampled as a GL texture with linear
// filtering would be, and profiles checked for a single peak.
#pragma once

#include <array>

#include "Picture.h"

namespace qvtest {

// RGBA (0..1) of the picture at (x, y) in pixels, top row first, texel
// centres at +0.5, as linear filtering of a straight texture gives it
// (clamped at the picture's edge, transparent outside it), with the colour
// multiplied by that alpha.
std::array<double, 4> sampleBounded(const Picture& picture, double x, double y);
// A picture from premultiplied sums and their total weight (straight colour out).
Rgba straightPixel(const std::array<double, 4>& sum, double total);
// The largest difference of premultiplied colour and alpha between two
// pictures of one size; `at` gets the pixel where it is.
int largestPremultipliedDifference(const Picture& a, const Picture& b, int* atX = nullptr, int* atY = nullptr);
// Walking from (x, y) in steps of (dx, dy) each way until the picture ends,
// channel `channel` never rises more than a level above the lowest value
// nearer the start: one peak, no comb.
::testing::AssertionResult fallsAway(const Picture& picture, int x, int y, double dx, double dy, int channel);

}  // namespace qvtest
