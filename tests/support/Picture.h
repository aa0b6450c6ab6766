// Pictures of the GL tests: RGBA pixels kept top row first, as a person sees
// them, the colours the tests draw with, and a picture's PNG file bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GLTestFixture.h"

namespace qvtest {

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255},
    kCyan{0, 255, 255, 255}, kMagenta{255, 0, 255, 255}, kWhite{255, 255, 255, 255}, kGrey{128, 128, 128, 255},
    kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0};

// Red, green, blue, white quadrants (top-left, top-right, bottom-left,
// bottom-right) at (u, v) in [0, 1), v downward.
Rgba quadrant(double u, double v);

// Every channel of `got` within `tolerance` of `want`; the message shows both.
::testing::AssertionResult colourNear(const Rgba& got, const Rgba& want, int tolerance = 1);

// RGBA pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    static Picture solid(int w, int h, Rgba colour);
    // colour(x, y) at every pixel, y = 0 the top row.
    static Picture of(int w, int h, const std::function<Rgba(int, int)>& colour);
    // quadrant() sampled at the pixel centres.
    static Picture quadrants(int w, int h);
    Rgba at(int x, int y) const;
    void set(int x, int y, Rgba colour);
    // Sets every pixel of row y.
    void setRow(int y, Rgba colour);
    // The bytes of a PNG file of the picture.
    std::string png() const;

    bool operator==(const Picture& other) const {
        return width == other.width && height == other.height && rgba == other.rgba;
    }
    bool operator!=(const Picture& other) const { return !(*this == other); }
};

}  // namespace qvtest
