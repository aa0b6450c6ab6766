// Small GIF files authored with giflib for decoder and provider tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// Global palette of every authored GIF.
enum GifColor : uint8_t {
    kGifBlack = 0,
    kGifRed = 1,
    kGifGreen = 2,
    kGifBlue = 3,
    kGifWhite = 4,
    kGifYellow = 5,
    kGifGrey = 6,
    kGifMagenta = 7,
};
// The palette entry as a canvas word (bytes R, G, B, A in memory), opaque.
uint32_t gifCanvasWord(GifColor color);

struct GifImageSpec {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height palette indices, rows top first
    int disposal = 1;             // 0 unspecified, 1 keep, 2 background, 3 previous
    int delayCs = 4;              // hundredths of a second
    int transparent = -1;         // palette index, -1 for none
    bool graphicsControl = true;  // write a graphics control block
};

// A full-screen image of one colour.
GifImageSpec gifFill(int width, int height, GifColor color, int delayCs = 4, int disposal = 1);
// A rectangle of one colour.
GifImageSpec gifRect(int left, int top, int width, int height, GifColor color, int disposal = 1);

// loopCount < 0 writes no "NETSCAPE2.0" block. False when giflib failed.
bool writeGif(const std::string& path, int width, int height, int backgroundIndex, int loopCount,
              const std::vector<GifImageSpec>& images);

// A GIF written byte by byte whose logical screen and image blocks claim the
// given sizes while each block holds the data of one black pixel: what a
// decoder must refuse from the sizes alone. Two palette entries, no extensions.
bool writeGifClaiming(const std::string& path, int screenWidth, int screenHeight,
                      const std::vector<std::pair<int, int>>& blockSizes);

}  // namespace qvtest
