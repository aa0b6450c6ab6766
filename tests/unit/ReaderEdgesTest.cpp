// The engine's own header readers in both byte orders and at their edges:
// a JPEG's EXIF orientation and a TIFF's first directory written "II" and
// "MM", GIFs that end before their first image.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "media/GifDecoder.h"
#include "media/JpegExif.h"
#include "media/TiffTags.h"

namespace qvtest {
namespace {

using namespace Quorvane::Core;

// Numbers in one byte order.
struct Order {
    bool big;
    std::string u16(uint32_t v) const {
        const char a = char(v >> 8), b = char(v);
        return big ? std::string{a, b} : std::string{b, a};
    }
    std::string u32(uint32_t v) const { return big ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); }
    std::string header(uint32_t firstDirectory) const { return std::string(big ? "MM" : "II") + u16(42) + u32(firstDirectory); }
    // One directory entry (tag, type, count, value); a SHORT of count 1
    // holds its value in the entry's first two bytes.
    std::string entry(const std::array<uint32_t, 4>& e) const {
        return u16(e[0]) + u16(e[1]) + u32(e[2]) + (e[1] == 3 && e[2] == 1 ? u16(e[3]) + u16(0) : u32(e[3]));
    }
};

const Order kOrders[] = {{false}, {true}};
const char* nameOf(const Order& o) { return o.big ? "MM" : "II"; }

// SOI, one APP1 "Exif" segment holding `tiff`, then the picture data's start.
std::string jpegWithExif(const std::string& tiff) {
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const size_t length = payload.size() + 2;
    return std::string("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) + payload +
           std::string("\xFF\xDA\x00\x02", 4);
}

// Orientation read in either byte order from an intact block, after a
// resolution whose value lies beyond its entry (so its offset is read too).
TEST(ReaderEdges, ExifOrientationInEitherByteOrder) {
    for (const Order& o : kOrders)
        for (uint32_t orientation : {3u, 6u, 8u}) {
            SCOPED_TRACE(std::string(nameOf(o)) + " orientation " + std::to_string(orientation));
            // Header (8), count (2), two entries (24), next (4): the value at 38.
            const std::string tiff = o.header(8) + o.u16(2) + o.entry({0x011A, 5, 1, 38}) +
                                     o.entry({0x0112, 3, 1, orientation}) + o.u32(0) + o.u32(72) + o.u32(1);
            const std::string file = jpegWithExif(tiff);
            const JpegExif::Blocks blocks = JpegExif::find(reinterpret_cast<const unsigned char*>(file.data()), file.size());
            EXPECT_EQ(blocks.fault, "");
            EXPECT_EQ(blocks.orientation, int(orientation));
            ASSERT_EQ(blocks.segments.size(), 1u);
            EXPECT_EQ(blocks.segments[0].first, 2u);
            EXPECT_EQ(blocks.segments[0].second, file.size() - 4);
        }
}

// A grey picture of 7 x 5 in one strip, its directory after the pixels.
std::string greyTiff(const Order& o, bool samplesTag) {
    std::string pixels;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) pixels += char(x * 30 + y * 11);
    std::string out = o.header(0) + pixels + '\0';  // 8 + 35 + 1: the directory at 44
    std::vector<std::array<uint32_t, 4>> e = {{256, 3, 1, 7}, {257, 3, 1, 5}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                              {262, 3, 1, 1}, {273, 4, 1, 8}, {278, 3, 1, 5}, {279, 4, 1, 35}};
    if (samplesTag) e.insert(e.begin() + 6, {277, 3, 1, 1});
    const uint32_t at = uint32_t(out.size());
    out += o.u16(uint32_t(e.size()));
    for (const auto& x : e) out += o.entry(x);
    out += o.u32(0);
    out.replace(4, 4, o.u32(at));
    return out;
}

std::vector<uint8_t> libraryPixels(const std::string& file) {
    std::vector<uint8_t> out;
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())), DWORD(file.size()));
    FIBITMAP* bitmap = memory ? FreeImage_LoadFromMemory(FIF_TIFF, memory, 0) : nullptr;
    if (bitmap) {
        FIBITMAP* wide = FreeImage_ConvertTo32Bits(bitmap);
        for (unsigned y = 0; y < FreeImage_GetHeight(wide); ++y) {
            const BYTE* line = FreeImage_GetScanLine(wide, int(y));
            out.insert(out.end(), line, line + FreeImage_GetWidth(wide) * 4);
        }
        FreeImage_Unload(wide);
        FreeImage_Unload(bitmap);
    }
    if (memory) FreeImage_CloseMemory(memory);
    return out;
}

// A directory without SamplesPerPixel is found in either byte order and
// given the tag in that order: the library then reads the picture as it
// reads the file written with it.
TEST(ReaderEdges, TiffDefaultsInEitherByteOrder) {
    for (const Order& o : kOrders) {
        SCOPED_TRACE(nameOf(o));
        const std::string with = greyTiff(o, true), without = greyTiff(o, false);
        auto lacks = [](const std::string& f) {
            return TiffTags::lacksDefaults(memoryRead(reinterpret_cast<const unsigned char*>(f.data()), f.size()), f.size());
        };
        EXPECT_FALSE(lacks(with));
        EXPECT_TRUE(lacks(without));
        EXPECT_EQ(TiffTags::withDefaults(with), "");
        const std::string mended = TiffTags::withDefaults(without);
        ASSERT_FALSE(mended.empty());
        EXPECT_EQ(mended.substr(0, 4), with.substr(0, 4));
        EXPECT_FALSE(lacks(mended));
        const std::vector<uint8_t> want = libraryPixels(with);
        ASSERT_EQ(want.size(), 7u * 5 * 4);
        EXPECT_EQ(libraryPixels(mended), want);
    }
}

// CMYK in tiles is told from other tiled or stripped pictures in either order.
TEST(ReaderEdges, CmykInTilesInEitherByteOrder) {
    const struct {
        const char* name;
        bool tiles;
        uint32_t photometric, samples;
        bool cmykInTiles;
    } cases[] = {
        {"CMYK in tiles", true, 5, 4, true},
        {"CMYK in strips", false, 5, 4, false},
        {"RGB in tiles", true, 2, 3, false},
    };
    for (const Order& o : kOrders)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nameOf(o)) + " " + c.name);
            std::vector<std::array<uint32_t, 4>> e = {{256, 3, 1, 16}, {257, 3, 1, 16}, {259, 3, 1, 1},
                                                      {262, 3, 1, c.photometric}, {277, 3, 1, c.samples}};
            if (c.tiles) e.push_back({322, 3, 1, 16});
            std::string file = o.header(8) + o.u16(uint32_t(e.size()));
            for (const auto& x : e) file += o.entry(x);
            file += o.u32(0);
            EXPECT_EQ(TiffTags::cmykInTiles(memoryRead(reinterpret_cast<const unsigned char*>(file.data()), file.size()),
                                            file.size()),
                      c.cmykInTiles);
        }
}

// A GIF that ends, or holds its trailer, before its first image is no
// picture: refused, never a decoder of no images.
TEST(ReaderEdges, GifWithoutAnImageIsRefused) {
    TempFolder dir;
    const std::string plain = dir.file("plain.gif");
    ASSERT_TRUE(writeGif(plain, 6, 4, 0, 0, {gifFill(6, 4, kGifRed)}));
    const std::string bytes = readBinaryFile(plain);
    const size_t control = bytes.find("\x21\xF9\x04");
    const size_t loop = bytes.find("NETSCAPE2.0");
    ASSERT_NE(control, std::string::npos);
    ASSERT_NE(loop, std::string::npos);
    // Header, screen and the global palette come before the first extension.
    const size_t records = loop - 3;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ends after its palette", bytes.substr(0, records)},
        {"its trailer after its palette", bytes.substr(0, records) + ";"},
        {"ends inside its loop block", bytes.substr(0, loop + 6)},
        {"ends after its graphics control", bytes.substr(0, control + 8)},
        {"its trailer after its graphics control", bytes.substr(0, control + 8) + ";"},
        {"a stray byte after its palette", bytes.substr(0, records) + "x"},
    };
    {
        GifDecoder whole(plain.c_str(), true);
        ASSERT_NE(whole.handle(), nullptr);
        EXPECT_EQ(whole.imageCount(), 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut.gif");
        writeBinaryFile(path, c.bytes);
        GifDecoder decoder(path.c_str(), true);
        EXPECT_EQ(decoder.handle(), nullptr);
        EXPECT_EQ(decoder.imageCount(), 0);
    }
}

}  // namespace
}  // namespace qvtest
