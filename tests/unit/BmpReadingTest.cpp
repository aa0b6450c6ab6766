// BMP files of every header the loader reads, built byte by byte here, and
// decoded through ImageLoader: pixels compared with the picture written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "TempFolder.h"
#include "gl/GLTexture.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

// Five pixels make rows that need padding: 15 bytes become 16 at 24 bits, 10 become 12 at 16 bits.
// At 1 and 4 bits the last byte of a row is only partly used.
constexpr int kW = 5;
constexpr int kH = 3;

struct Px {
    int r, g, b, a;
    bool operator==(const Px& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Lets a failed EXPECT_EQ print the channels of both pixels.
std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// BMP fields are little-endian, so the low byte goes first; bits above the sixteenth are dropped.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// These are the values stored in the header's compression field, so they must keep their numbers.
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// Describes one BMP variant. bmpFile takes the header from it and packedRows the pixel storage, so
// both must be given the same layout or the header will not match the rows.
struct Layout {
    uint32_t info;  // info header bytes: 40, 56, 108, 124
    int bits;
    uint32_t compression;
    uint32_t masks[4];  // red, green, blue, alpha (written where the header holds them)
    bool topDown;
};

// File header, info header, palette (B, G, R, 0 entries), then `data`.
std::string bmpFile(const Layout& l, int w, int h, const std::vector<Px>& palette, const std::string& data) {
    std::string info;
    put32(info, l.info);
    put32(info, (uint32_t)w);
    // A negative height marks rows stored top first: a top-down height of 3 is written as
    // 0xFFFFFFFD.
    put32(info, (uint32_t)(l.topDown ? -h : h));
    put16(info, 1);
    put16(info, (uint32_t)l.bits);
    put32(info, l.compression);
    put32(info, (uint32_t)data.size());
    put32(info, 2835);
    put32(info, 2835);
    // The palette's entry count. An 8-bit picture here has 16 entries, and a zero would mean the
    // full 256, which would make a reader take pixel data for colours.
    put32(info, (uint32_t)palette.size());
    put32(info, 0);
    // The fields so far fill exactly 40 bytes, so the masks start at byte 40: red, green and blue
    // need a header of at least 52 bytes, alpha one of 56.
    if (l.info >= 52)
        for (int i = 0; i < 3; ++i) put32(info, l.masks[i]);
    if (l.info >= 56) put32(info, l.masks[3]);
    if (l.info >= 108) put32(info, 0x73524742);  // 'sRGB'
    // Zero-fills the rest of the longer headers. Nothing is cut off, since at most 40, 56 or 60
    // bytes have been written for sizes 40, 56 and 108 or more.
    info.resize(l.info, '\0');
    // A 40-byte header keeps its masks right after it.
    if (l.info == 40 && (l.compression == kBitFields || l.compression == kAlphaBitFields))
        for (int i = 0; i < (l.compression == kAlphaBitFields ? 4 : 3); ++i) put32(info, l.masks[i]);
    std::string pal;
    for (const Px& p : palette) {
        pal += char(p.b);
        pal += char(p.g);
        pal += char(p.r);
        pal += '\0';
    }
    // The size of info includes masks appended after a 40-byte header, so the pixels move with
    // them: three masks and no palette give 14 + 52 = 66.
    const uint32_t offset = 14 + (uint32_t)info.size() + (uint32_t)pal.size();
    std::string file = "BM";
    put32(file, offset + (uint32_t)data.size());
    put32(file, 0);
    put32(file, offset);
    return file + info + pal + data;
}

// Rows of packed pixel values, 32-bit padded, in the layout's storage order.
std::string packedRows(const Layout& l, int w, int h, const std::function<uint32_t(int, int)>& value) {
    // Asks value(x, y) for each pixel with y counted from the top of the picture. The value must
    // fit in the layout's bit count, because pixels below 8 bits are merged without masking.
    std::string out;
    for (int stored = 0; stored < h; ++stored) {
        // In a bottom-up picture of height 3, stored row 0 is y = 2.
        const int y = l.topDown ? stored : h - 1 - stored;
        std::string row;
        uint32_t bitsBuffer = 0;
        int used = 0;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            if (l.bits < 8) {
                // The leftmost pixel ends in the highest bits: 4-bit indices 1 and 2 make the byte
                // 0x12. A byte is flushed at exactly 8 bits, so the depth must divide 8.
                bitsBuffer = (bitsBuffer << l.bits) | v;
                used += l.bits;
                if (used == 8) {
                    row += char(bitsBuffer);
                    bitsBuffer = 0;
                    used = 0;
                }
            } else {
                // Low byte first, so a packed32 value is stored as blue, green, red and, at 32
                // bits, alpha.
                for (int b = 0; b < l.bits / 8; ++b) row += char((v >> (8 * b)) & 0xFF);
            }
        }
        // Moves the pixels of an unfinished byte up to its high end. Five 1-bit pixels are shifted
        // by 3, and the fifth 4-bit pixel by 4.
        if (used) row += char(bitsBuffer << (8 - used));
        while (row.size() % 4) row += '\0';
        out += row;
    }
    return out;
}

// The test picture: distinct colours, alpha growing to the right.
Px colour(int x, int y) { return {40 * x + 10, 60 * y + 20, (x * 37 + y * 71) % 256, 50 + 40 * x}; }

// Matches the usual masks, with alpha in the top byte. Masking with 0xFFFFFF clears alpha and
// leaves the colour.
uint32_t packed32(const Px& p) { return (uint32_t)p.a << 24 | (uint32_t)p.r << 16 | (uint32_t)p.g << 8 | (uint32_t)p.b; }

// Expands a level of 0 to max into 0 to 255, rounding to nearest: level 7 of 31 gives (1785 + 15)
// / 31 = 58.
int scaled(uint32_t v, uint32_t max) { return (int)((v * 255 + max / 2) / max); }

// Palette of 16 entries: index i is (10 i, 255 - 16 i, 15 i).
std::vector<Px> palette16() {
    std::vector<Px> p;
    // Index 0 is opaque green (0, 255, 0), not black or transparent, so pixels that run-length
    // data skips can be told apart from zeroed memory.
    for (int i = 0; i < 16; ++i) p.push_back({10 * i, 255 - 16 * i, 15 * i, 255});
    return p;
}

struct Decoded {
    std::vector<Px> pixels;  // top row first
    int w = 0, h = 0;
    // What the loader reports about a picture it could decode only in part; the tests expect it
    // empty for complete files.
    std::string inPart;
    bool ok = false;
    Px at(int x, int y) const { return pixels[(size_t)y * w + x]; }
};

// Loads a file and turns the loader's buffer into Px values with the top row first. On failure ok
// stays false and pixels stays empty, so callers check ok before using at().
Decoded decodeFile(const std::string& path) {
    Decoded d;
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    unsigned char* p = ImageLoader::instance()->load(path, d.w, d.h, format, bottomUp, &d.inPart);
    if (!p) return d;
    d.ok = true;
    // Expected for top-down files too: the loader's output order does not follow the storage order
    // of the file.
    EXPECT_TRUE(bottomUp);
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            // The buffer starts with the bottom row, so y = 0 is read from row h - 1.
            const unsigned char* q = p + ((size_t)(d.h - 1 - y) * d.w + x) * 4;
            // The buffer holds blue, green, red, alpha; the indices put them into Px order.
            d.pixels.push_back({q[2], q[1], q[0], q[3]});
        }
    // The caller owns the returned buffer and releases it with free.
    std::free(p);
    return d;
}

// Each case pairs value, the raw number stored for a pixel, with want, the colour it must decode
// to. Both take coordinates from the top left, so a wrong row order shows up as wrong pixels.
TEST(BmpReading, MaskedHeadersDecodeAsWritten) {
    TempFolder dir;
    const uint32_t rgba[4] = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
    const uint32_t rgb565[4] = {0xF800u, 0x07E0u, 0x001Fu, 0};
    const uint32_t none[4] = {0, 0, 0, 0};
    // The expected picture wherever alpha is absent, has no mask or is zero in all pixels.
    const auto opaque = [](int x, int y) {
        Px p = colour(x, y);
        p.a = 255;
        return p;
    };
    // Quantised levels of the 16-bit cases: red 5 bits, green 5 or 6, blue 5.
    const auto r5 = [](int x, int) { return (uint32_t)(x * 7); };
    // The levels must fit their fields because they are joined with a plain OR: red reaches 28 of
    // 31, green 44 of 63, and blue runs from 31 down to 9.
    const auto g6 = [](int x, int y) { return (uint32_t)(y * 20 + x); };
    const auto b5 = [](int x, int y) { return (uint32_t)(31 - x * 5 - y); };
    struct Case {
        std::string name;
        Layout layout;
        std::function<uint32_t(int, int)> value;
        std::function<Px(int, int)> want;
    } cases[] = {
        {"v4 24-bit", {108, 24, kRgb, {0, 0, 0, 0}, false},
         [](int x, int y) { return packed32(colour(x, y)) & 0xFFFFFF; }, opaque},
        {"v5 24-bit top down", {124, 24, kRgb, {0, 0, 0, 0}, true},
         [](int x, int y) { return packed32(colour(x, y)) & 0xFFFFFF; }, opaque},
        {"v4 32-bit bit fields with alpha", {108, 32, kBitFields, {rgba[0], rgba[1], rgba[2], rgba[3]}, false},
         [](int x, int y) { return packed32(colour(x, y)); }, colour},
        {"v5 32-bit bit fields with alpha", {124, 32, kBitFields, {rgba[0], rgba[1], rgba[2], rgba[3]}, false},
         [](int x, int y) { return packed32(colour(x, y)); }, colour},
        {"v5 32-bit alpha first", {124, 32, kBitFields, {0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu}, true},
         [](int x, int y) {
             // Red is in the top byte and alpha in the lowest, so the decoder has to follow the
             // masks instead of assuming the common order.
             const Px p = colour(x, y);
             return (uint32_t)p.r << 24 | (uint32_t)p.g << 16 | (uint32_t)p.b << 8 | (uint32_t)p.a;
         },
         colour},
        {"v3 with alpha mask, 56 bytes", {56, 32, kBitFields, {rgba[0], rgba[1], rgba[2], rgba[3]}, false},
         [](int x, int y) { return packed32(colour(x, y)); }, colour},
        {"v5 alpha mask all zero reads opaque", {124, 32, kBitFields, {rgba[0], rgba[1], rgba[2], rgba[3]}, false},
         [](int x, int y) { return packed32(colour(x, y)) & 0xFFFFFF; }, opaque},
        {"v5 32-bit no alpha mask", {124, 32, kBitFields, {rgba[0], rgba[1], rgba[2], 0}, false},
         [](int x, int y) { return packed32(colour(x, y)); }, opaque},
        {"v5 RGB565", {124, 16, kBitFields, {rgb565[0], rgb565[1], rgb565[2], 0}, false},
         [&](int x, int y) { return r5(x, y) << 11 | g6(x, y) << 5 | b5(x, y); },
         [&](int x, int y) {
             return Px{scaled(r5(x, y), 31), scaled(g6(x, y), 63), scaled(b5(x, y), 31), 255};
         }},
        {"v4 16-bit without masks is 555", {108, 16, kRgb, {none[0], none[1], none[2], none[3]}, false},
         [&](int x, int y) { return r5(x, y) << 10 | (g6(x, y) & 31) << 5 | b5(x, y); },
         [&](int x, int y) {
             // Green is cut to five bits here just as in the stored value: level 44 becomes 12.
             return Px{scaled(r5(x, y), 31), scaled(g6(x, y) & 31, 31), scaled(b5(x, y), 31), 255};
         }},
        // 40-byte headers with their masks after them.
        {"v3 32-bit bit fields, red in the top byte", {40, 32, kBitFields, {0xFF000000u, 0xFF0000u, 0xFF00u, 0}, false},
         [](int x, int y) {
             const Px p = colour(x, y);
             // The low byte 0x5A lies outside the three masks and must not affect the result,
             // which stays opaque.
             return (uint32_t)p.r << 24 | (uint32_t)p.g << 16 | (uint32_t)p.b << 8 | 0x5Au;
         },
         opaque},
        {"v3 32-bit bit fields, 11-11-10", {40, 32, kBitFields, {0xFFE00000u, 0x1FFC00u, 0x3FFu, 0}, false},
         [](int x, int y) {
             const Px p = colour(x, y);
             // Each 8-bit channel sits at the top of its wider field, and the test wants it back
             // exactly. Red 170 is stored as 1360 of 2047, which rounding to nearest would turn
             // into 169, so the top eight bits have to be taken.
             return (uint32_t)p.r << 24 | (uint32_t)p.g << 13 | (uint32_t)p.b << 2;
         },
         opaque},
        {"v3 16-bit bit fields 4-4-4", {40, 16, kBitFields, {0x0F00u, 0x00F0u, 0x000Fu, 0}, false},
         [](int x, int y) { return (uint32_t)(x * 3) << 8 | (uint32_t)(y * 5) << 4 | (uint32_t)(15 - x - y); },
         [](int x, int y) { return Px{scaled(x * 3, 15), scaled(y * 5, 15), scaled(15 - x - y, 15), 255}; }},
        {"v3 16-bit bit fields 2-3-1", {40, 16, kBitFields, {0x0030u, 0x000Eu, 0x0001u, 0}, false},
         [](int x, int y) { return (uint32_t)(x % 4) << 4 | (uint32_t)((x + y) % 8) << 1 | (uint32_t)(y % 2); },
         [](int x, int y) { return Px{scaled(x % 4, 3), scaled((x + y) % 8, 7), scaled(y % 2, 1), 255}; }},
        {"v3 BI_ALPHABITFIELDS", {40, 32, kAlphaBitFields, {rgba[0], rgba[1], rgba[2], rgba[3]}, false},
         [](int x, int y) { return packed32(colour(x, y)); }, colour},
        {"v5 4-bit palette", {124, 4, kRgb, {0, 0, 0, 0}, false},
         [](int x, int y) { return (uint32_t)((x + 5 * y) % 16); },
         [](int x, int y) { return palette16()[(x + 5 * y) % 16]; }},
        {"v4 1-bit palette", {108, 1, kRgb, {0, 0, 0, 0}, false},
         [](int x, int y) { return (uint32_t)((x + y) % 2); },
         [](int x, int y) { return palette16()[(x + y) % 2]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Px> palette;
        if (c.layout.bits <= 8) palette = palette16();
        // One bit can select only two entries; the header's colour count shrinks with the palette.
        if (c.layout.bits == 1) palette.resize(2);
        const std::string path = dir.file("case.bmp");
        // The cases reuse one path, so a loader that kept pictures by path would return an earlier
        // case's pixels and fail.
        qvtest::writeBinaryFile(path, bmpFile(c.layout, kW, kH, palette, packedRows(c.layout, kW, kH, c.value)));
        int w = 0, h = 0;
        ASSERT_TRUE(ImageLoader::instance()->getImageInfo(path, w, h));
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        const Decoded d = decodeFile(path);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.w, kW);
        ASSERT_EQ(d.h, kH);
        EXPECT_EQ(d.inPart, "");
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) EXPECT_EQ(d.at(x, y), c.want(x, y)) << x << "," << y;
        // The same bytes from memory.
        std::string bytes = qvtest::readBinaryFile(path);
        ColorFormat format;
        bool bottomUp = false;
        unsigned char* p = ImageLoader::instance()->load(reinterpret_cast<unsigned char*>(&bytes[0]),
                                                         (unsigned)bytes.size(), w, h, format, bottomUp);
        ASSERT_NE(p, nullptr);
        // The top left pixel opens the last buffer row, at byte (3 - 1) * 5 * 4 = 40, so red,
        // green, blue and alpha are bytes 42, 41, 40 and 43.
        const Px first{p[(size_t)(kH - 1) * kW * 4 + 2], p[(size_t)(kH - 1) * kW * 4 + 1],
                       p[(size_t)(kH - 1) * kW * 4], p[(size_t)(kH - 1) * kW * 4 + 3]};
        EXPECT_EQ(first, c.want(0, 0));
        std::free(p);
    }
}

// In the data, a nonzero count and a byte form a run. After a zero byte, 0 ends the line, 1 ends
// the picture, 2 moves right and up by the next two bytes, and larger numbers announce that many
// literals, padded to an even byte count. In the first case, 00 02 02 01 moves from the start of
// the middle row to x = 2 in the top row.
TEST(BmpReading, RunLengthPicturesOfMaskedHeaders) {
    TempFolder dir;
    const std::vector<Px> pal = palette16();
    struct Case {
        std::string name;
        Layout layout;
        // Built with an explicit length, since the data contains zero bytes that would otherwise
        // end the string.
        std::string data;
        // Pixels the data never reaches are expected as index 0. The number of rows also sets the
        // height written to the header.
        std::vector<std::vector<int>> rows;  // palette indices, top row first
    } cases[] = {
        // Bottom row: a run of 2, 3 literals; middle row skipped by a move; top row from x 2.
        {"rle8", {124, 8, kRle8, {0, 0, 0, 0}, false},
         std::string("\x02\x01\x00\x03\x02\x03\x02\x00\x00\x00\x00\x02\x02\x01\x03\x04\x00\x01", 18),
         {{0, 0, 4, 4, 4}, {0, 0, 0, 0, 0}, {1, 1, 2, 3, 2}}},
        // Bottom row: a run of 5 alternating nibbles; top row: 3 literals then a run of 2.
        {"rle4", {108, 4, kRle4, {0, 0, 0, 0}, false},
         std::string("\x05\x12\x00\x00\x00\x03\x34\x50\x02\x66\x00\x01", 12),
         {{3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}}},
        // 40-byte headers: every row, the last too, ends with an end of line
        // before the end of the picture.
        {"40-byte rle8, end of line after every row", {40, 8, kRle8, {0, 0, 0, 0}, false},
         std::string("\x05\x07\x00\x00\x02\x01\x03\x02\x00\x00\x00\x05\x01\x02\x03\x04\x05\x00\x00\x00\x00\x01",
                     22),
         {{1, 2, 3, 4, 5}, {1, 1, 2, 2, 2}, {7, 7, 7, 7, 7}}},
        {"40-byte rle4, end of line after every row", {40, 4, kRle4, {0, 0, 0, 0}, false},
         std::string("\x05\x89\x00\x00\x00\x05\xAB\xCD\xE0\x00\x00\x00\x00\x01", 14),
         {{10, 11, 12, 13, 14}, {8, 9, 8, 9, 8}}},
        {"40-byte rle8, move and early end", {40, 8, kRle8, {0, 0, 0, 0}, false},
         std::string("\x02\x03\x00\x02\x01\x01\x02\x04\x00\x01", 10),
         {{0, 0, 0, 0, 0}, {0, 0, 0, 4, 4}, {3, 3, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int h = (int)c.rows.size();
        // The case name becomes the file name, so it must not contain a path separator.
        const std::string path = dir.file(c.name + ".bmp");
        qvtest::writeBinaryFile(path, bmpFile(c.layout, kW, h, pal, c.data));
        const Decoded d = decodeFile(path);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.h, h);
        // Skipped pixels and an early end of picture are valid data, not a partly read file.
        EXPECT_EQ(d.inPart, "");
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < kW; ++x) EXPECT_EQ(d.at(x, y), pal[c.rows[y][x]]) << x << "," << y;
    }
}

// A 32-bit bitmap without an alpha mask is opaque whatever its fourth byte
// holds: the same as the picture stored in 24 bits.
TEST(BmpReading, FourthByteOfPlainThirtyTwoBitsIsNoAlpha) {
    TempFolder dir;
    const Layout rgb24{40, 24, kRgb, {0, 0, 0, 0}, false};
    const std::string reference = dir.file("rgb24.bmp");
    qvtest::writeBinaryFile(reference, bmpFile(rgb24, kW, kH, {}, packedRows(rgb24, kW, kH, [](int x, int y) {
                                                   return packed32(colour(x, y)) & 0xFFFFFF;
                                               })));
    const Decoded want = decodeFile(reference);
    ASSERT_TRUE(want.ok);
    struct Case {
        std::string name;
        Layout layout;
        // Taken as alpha, 0 would make the picture invisible and 7 almost so; both must be
        // ignored.
        uint32_t fourth;  // the fourth byte of every pixel
    } cases[] = {
        {"v3 BI_RGB, byte 0", {40, 32, kRgb, {0, 0, 0, 0}, false}, 0},
        {"v3 BI_RGB, byte 7", {40, 32, kRgb, {0, 0, 0, 0}, false}, 7},
        {"v3 BI_RGB top down, byte 0", {40, 32, kRgb, {0, 0, 0, 0}, true}, 0},
        {"v4 BI_RGB, byte 0", {108, 32, kRgb, {0, 0, 0, 0}, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("rgb32.bmp");
        qvtest::writeBinaryFile(path, bmpFile(c.layout, kW, kH, {}, packedRows(c.layout, kW, kH, [&](int x, int y) {
                                                  return (packed32(colour(x, y)) & 0xFFFFFF) | c.fourth << 24;
                                              })));
        const Decoded d = decodeFile(path);
        ASSERT_TRUE(d.ok);
        // Compares all four channels, so alpha has to match the 24-bit reference as well.
        EXPECT_EQ(d.pixels, want.pixels);
    }
}

TEST(BmpReading, DamagedAndRefusedMaskedHeaders) {
    TempFolder dir;
    const Layout v5{124, 24, kRgb, {0, 0, 0, 0}, false};
    const std::string rows =
        packedRows(v5, kW, kH, [](int x, int y) { return packed32(colour(x, y)) & 0xFFFFFF; });
    const std::string full = bmpFile(v5, kW, kH, {}, rows);

    // Cut inside the last stored row (the top one): the two lower rows stay.
    const std::string cut = dir.file("cut.bmp");
    // A stored row is 15 bytes of pixels and one of padding, so dropping 4 bytes loses the padding
    // and the last pixel of the top row. The file shrinks from 186 to 182 bytes.
    qvtest::writeBinaryFile(cut, full.substr(0, full.size() - 4));
    const Decoded d = decodeFile(cut);
    ASSERT_TRUE(d.ok);
    EXPECT_NE(d.inPart.find("the file holds " + std::to_string(full.size() - 4) + " bytes"), std::string::npos)
        << d.inPart;
    for (int x = 0; x < kW; ++x) {
        // The whole cut row stays transparent, although four of its five pixels are still in the
        // file.
        EXPECT_EQ(d.at(x, 0).a, 0) << x;
        // Row 2 is the bottom of the picture and is stored first, so the cut does not touch it.
        Px want = colour(x, 2);
        want.a = 255;
        EXPECT_EQ(d.at(x, 2), want) << x;
    }

    // Headers that are refused by name, nothing decoded.
    struct Case {
        std::string name;
        std::string bytes;
        // A fragment the log must contain, showing that the file was refused for the intended
        // reason and not for some other one.
        std::string message;
    } cases[] = {
        {"jpeg inside", bmpFile({124, 24, 4, {0, 0, 0, 0}, false}, kW, kH, {}, rows), "compression 4"},
        {"rle8 of 24 bits", bmpFile({124, 24, kRle8, {0, 0, 0, 0}, false}, kW, kH, {}, rows), "RLE8"},
        {"7 bits", bmpFile({108, 7, kRgb, {0, 0, 0, 0}, false}, kW, kH, {}, rows), "7 bits"},
        {"rle top down", bmpFile({108, 8, kRle8, {0, 0, 0, 0}, true}, kW, kH, palette16(), "\x00\x01"),
         "top down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.bmp");
        qvtest::writeBinaryFile(path, c.bytes);
        ::testing::internal::CaptureStdout();
        const Decoded bad = decodeFile(path);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(bad.ok);
        EXPECT_NE(log.find("image(" + path + ") load failed! "), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }

    // A header claiming a picture beyond the limits is refused before any pixel.
    std::string huge = full;
    // Width starts at byte 18 (14 of file header, 4 of size field) and height at byte 22. Setting
    // the two low bytes of each gives 0x7F7F; the high bytes are already zero.
    huge[18] = huge[19] = huge[22] = huge[23] = '\x7F';  // 32639 x 32639
    const std::string path = dir.file("huge.bmp");
    qvtest::writeBinaryFile(path, huge);
    int w = 0, h = 0;
    ::testing::internal::CaptureStdout();
    // The size query has to refuse the header as well, not just the decode.
    EXPECT_FALSE(ImageLoader::instance()->getImageInfo(path, w, h));
    EXPECT_FALSE(decodeFile(path).ok);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("of 32639 x 32639 refused"), std::string::npos) << log;
}

}  // namespace
