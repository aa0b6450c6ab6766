// A corpus of odd but valid pictures, written here at test time, each decoded
// through the loader that the image process and the placeholders share and
// compared with the picture it must show: JPEGs with EXIF blocks cut short
// or malformed and with every orientation, TIFFs that leave SamplesPerPixel
// to its default, tiled and stripped CMYK TIFFs, GIFs with empty extension
// blocks or without their trailer.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "gl/GLTexture.h"
#include "media/GifDecoder.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

struct Decoded {
    bool ok = false;
    int w = 0, h = 0;
    std::string bgra;  // bottom row first, as the loader gives it
    std::string log;
};

Decoded decode(const std::string& path, bool fromMemory = false) {
    Decoded d;
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    std::string bytes = qvtest::readBinaryFile(path);
    ::testing::internal::CaptureStdout();
    unsigned char* p = fromMemory ? ImageLoader::instance()->load(reinterpret_cast<unsigned char*>(&bytes[0]),
                                                                   (unsigned)bytes.size(), d.w, d.h, format, bottomUp)
                                  : ImageLoader::instance()->load(path, d.w, d.h, format, bottomUp);
    d.log = ::testing::internal::GetCapturedStdout();
    if (!p) return d;
    d.ok = true;
    d.bgra.assign(reinterpret_cast<const char*>(p), (size_t)d.w * d.h * 4);
    std::free(p);
    return d;
}

// The largest difference of any byte; -1 when the sizes differ.
int largestDifference(const Decoded& a, const Decoded& b) {
    if (a.w != b.w || a.h != b.h || a.bgra.size() != b.bgra.size()) return -1;
    int most = 0;
    for (size_t i = 0; i < a.bgra.size(); ++i)
        most = std::max(most, std::abs((int)(unsigned char)a.bgra[i] - (int)(unsigned char)b.bgra[i]));
    return most;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string be16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A 64 x 48 JPEG of a pattern that shows any turn or flip.
std::string patternJpeg() {
    const int w = 64, h = 48;
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            p[0] = (unsigned char)(x < 32 ? 230 : 20);
            p[1] = (unsigned char)(y < 24 ? 200 : 40);
            p[2] = (unsigned char)(x * 4);
        }
    std::string out;
    stbi_write_jpg_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append((const char*)data, size); },
                           &out, w, h, 3, rgb.data(), 95);
    return out;
}

// The JPEG with an APP1 segment of "Exif\0\0" and `tiff` right after its start.
std::string withExifBlock(const std::string& jpeg, const std::string& tiff) {
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    return jpeg.substr(0, 2) + "\xFF\xE1" + be16((unsigned)payload.size() + 2) + payload + jpeg.substr(2);
}

// Little-endian TIFF structure: header, then one directory of `entries`
// (tag, type, count, value) at 8, then `tail`.
std::string tiffBlock(const std::vector<std::array<uint32_t, 4>>& entries, const std::string& tail = "") {
    std::string out = std::string("II*\0", 4) + le32(8) + le16((unsigned)entries.size());
    for (const auto& e : entries) out += le16(e[0]) + le16(e[1]) + le32(e[2]) + le32(e[3]);
    return out + le32(0) + tail;
}

TEST(PictureCorpus, JpegExifBlocksCutShortOrMalformedAreIgnoredByName) {
    TempFolder dir;
    const std::string jpeg = patternJpeg();
    const std::string plainPath = dir.file("plain.jpg");
    qvtest::writeBinaryFile(plainPath, jpeg);
    const Decoded plain = decode(plainPath);
    ASSERT_TRUE(plain.ok);
    const std::string header = std::string("II*\0", 4) + le32(8);
    const struct {
        const char* name;
        std::string tiff;
        const char* says;
    } cases[] = {
        {"TIFF header only (a 15-byte APP1)", header.substr(0, 7), "ends inside its TIFF header"},
        {"TIFF header, no directory", header, "first directory lies beyond"},
        {"directory of 5 entries holding 1", header + le16(5) + le16(0x112) + le16(3) + le32(1) + le32(6),
         "entries run past"},
        {"resolution beyond the block", tiffBlock({{0x112, 3, 1, 6}, {0x11A, 5, 1, 0x4000}}), "tag 282"},
        {"directory far away", std::string("II*\0", 4) + le32(0x7FFFFFF0), "first directory lies beyond"},
        {"no byte order", std::string("XX*\0", 4) + le32(8) + le16(0), "no byte order"},
        {"next directory beyond", tiffBlock({{0x112, 3, 1, 6}}).substr(0, 22) + le32(0x10000), "next directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut.jpg");
        qvtest::writeBinaryFile(path, withExifBlock(jpeg, c.tiff));
        int w = 0, h = 0;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(ImageLoader::instance()->getImageInfo(path, w, h));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        for (bool fromMemory : {false, true}) {
            const Decoded d = decode(path, fromMemory);
            ASSERT_TRUE(d.ok) << d.log;
            EXPECT_EQ(largestDifference(d, plain), 0) << "shown as stored, orientation 1";
            EXPECT_EQ(count(d.log, "[WARNING]"), 1u) << d.log;
            EXPECT_NE(d.log.find(std::string("image(") + (fromMemory ? "data" : path) + "): its EXIF block is ignored"),
                      std::string::npos)
                << d.log;
            EXPECT_NE(d.log.find(c.says), std::string::npos) << d.log;
        }
    }
}

// Every orientation turns the picture exactly as the image library turns it
// when it reads the block itself.
TEST(PictureCorpus, JpegExifOrientationsAsTheLibraryTurnsThem) {
    TempFolder dir;
    const std::string jpeg = patternJpeg();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = dir.file("o.jpg");
        // With a resolution of its own, as cameras write it.
        qvtest::writeBinaryFile(path, withExifBlock(jpeg, tiffBlock({{0x112, 3, 1, (uint32_t)orientation},
                                                                     {0x11A, 5, 1, 38}},
                                                                    le32(72) + le32(1))));
        FIBITMAP* library = FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_EXIFROTATE);
        ASSERT_NE(library, nullptr);
        FIBITMAP* wide = FreeImage_ConvertTo32Bits(library);
        FreeImage_Unload(library);
        Decoded want;
        want.w = (int)FreeImage_GetWidth(wide);
        want.h = (int)FreeImage_GetHeight(wide);
        for (int y = 0; y < want.h; ++y)
            want.bgra.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(wide, y)), (size_t)want.w * 4);
        FreeImage_Unload(wide);
        int w = 0, h = 0;
        ASSERT_TRUE(ImageLoader::instance()->getImageInfo(path, w, h));
        EXPECT_EQ(w, want.w);
        EXPECT_EQ(h, want.h);
        for (bool fromMemory : {false, true}) {
            const Decoded d = decode(path, fromMemory);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(largestDifference(d, want), 0);
            EXPECT_EQ(d.log.find("[WARNING]"), std::string::npos) << d.log;
        }
    }
}

// A little-endian TIFF of one strip or of tiles, written byte by byte.
struct TiffLayout {
    int w = 0, h = 0;
    int photometric = 1;  // 0/1 grey, 3 palette, 5 CMYK
    int samples = 1;
    bool writeSamplesTag = true;
    int tile = 0;                  // side of square tiles; 0 for one strip
    std::vector<uint16_t> colours;  // palette: 3 x 256 values
    std::function<std::vector<uint8_t>(int, int)> pixel;  // samples of (x, y), y from the top
};

std::string tiffFile(const TiffLayout& s) {
    std::vector<std::string> blocks;
    const auto area = [&](int x0, int y0, int w, int h) {
        std::string b;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (uint8_t v : (x < s.w && y < s.h) ? s.pixel(x, y) : std::vector<uint8_t>(s.samples, 0))
                    b += char(v);
        return b;
    };
    if (s.tile)
        for (int y = 0; y < s.h; y += s.tile)
            for (int x = 0; x < s.w; x += s.tile) blocks.push_back(area(x, y, s.tile, s.tile));
    else
        blocks.push_back(area(0, 0, s.w, s.h));
    std::string out = std::string("II*\0", 4) + le32(0);
    std::vector<uint32_t> offsets, sizes;
    for (const std::string& b : blocks) {
        offsets.push_back((uint32_t)out.size());
        sizes.push_back((uint32_t)b.size());
        out += b;
        if (out.size() % 2) out += '\0';
    }
    const auto array = [&](const std::vector<uint32_t>& values, bool shorts) {
        const uint32_t at = (uint32_t)out.size();
        for (uint32_t v : values) out += shorts ? le16(v) : le32(v);
        return at;
    };
    std::vector<std::array<uint32_t, 4>> e;
    e.push_back({256, 3, 1, (uint32_t)s.w});
    e.push_back({257, 3, 1, (uint32_t)s.h});
    e.push_back({258, 3, (uint32_t)s.samples,
                 s.samples == 1 ? 8u : array(std::vector<uint32_t>((size_t)s.samples, 8), true)});
    e.push_back({259, 3, 1, 1});
    e.push_back({262, 3, 1, (uint32_t)s.photometric});
    const uint32_t n = (uint32_t)blocks.size();
    const uint32_t offsetsAt = n == 1 ? offsets[0] : array(offsets, false);
    const uint32_t sizesAt = n == 1 ? sizes[0] : array(sizes, false);
    if (!s.tile) e.push_back({273, 4, n, offsetsAt});
    if (s.writeSamplesTag) e.push_back({277, 3, 1, (uint32_t)s.samples});
    if (!s.tile) {
        e.push_back({278, 3, 1, (uint32_t)s.h});
        e.push_back({279, 4, n, sizesAt});
    }
    if (!s.colours.empty())
        e.push_back({320, 3, (uint32_t)s.colours.size(), array({s.colours.begin(), s.colours.end()}, true)});
    if (s.tile) {
        e.push_back({322, 3, 1, (uint32_t)s.tile});
        e.push_back({323, 3, 1, (uint32_t)s.tile});
        e.push_back({324, 4, n, offsetsAt});
        e.push_back({325, 4, n, sizesAt});
    }
    if (out.size() % 2) out += '\0';
    const uint32_t ifd = (uint32_t)out.size();
    out += le16((unsigned)e.size());
    for (const auto& x : e) {
        out += le16(x[0]) + le16(x[1]) + le32(x[2]);
        out += x[1] == 3 && x[2] == 1 ? le16(x[3]) + le16(0) : le32(x[3]);
    }
    out += le32(0);
    out.replace(4, 4, le32(ifd));
    return out;
}

TEST(PictureCorpus, TiffsReadAsTheirTagsSay) {
    TempFolder dir;
    std::vector<uint16_t> colours(768);
    for (int i = 0; i < 256; ++i) {
        colours[(size_t)i] = (uint16_t)(i * 257);
        colours[256 + (size_t)i] = (uint16_t)((255 - i) * 257);
        colours[512 + (size_t)i] = (uint16_t)((i * 7 % 256) * 257);
    }
    TiffLayout grey;
    grey.w = 7;
    grey.h = 5;
    grey.pixel = [](int x, int y) { return std::vector<uint8_t>{(uint8_t)(x * 30 + y * 11)}; };
    TiffLayout palette = grey;
    palette.photometric = 3;
    palette.colours = colours;
    for (const TiffLayout* layout : {&grey, &palette}) {
        SCOPED_TRACE(layout == &grey ? "grey" : "palette");
        TiffLayout without = *layout;
        without.writeSamplesTag = false;
        qvtest::writeBinaryFile(dir.file("with.tif"), tiffFile(*layout));
        qvtest::writeBinaryFile(dir.file("without.tif"), tiffFile(without));
        const Decoded want = decode(dir.file("with.tif"));
        ASSERT_TRUE(want.ok);
        for (size_t i = 3; i < want.bgra.size(); i += 4) ASSERT_EQ((unsigned char)want.bgra[i], 255u);
        // The same picture every time: from the file, and from memory.
        for (int round = 0; round < 3; ++round) {
            const Decoded d = decode(dir.file("without.tif"), round == 2);
            ASSERT_TRUE(d.ok) << d.log;
            EXPECT_EQ(largestDifference(d, want), 0) << round;
        }
    }

    // CMYK in tiles shows as in strips.
    TiffLayout strips;
    strips.w = 40;
    strips.h = 24;
    strips.photometric = 5;
    strips.samples = 4;
    strips.pixel = [](int x, int y) {
        return std::vector<uint8_t>{(uint8_t)(x * 6), (uint8_t)(y * 10), (uint8_t)(x * y), (uint8_t)((x + y) * 3)};
    };
    TiffLayout tiles = strips;
    tiles.tile = 16;
    qvtest::writeBinaryFile(dir.file("strips.tif"), tiffFile(strips));
    qvtest::writeBinaryFile(dir.file("tiles.tif"), tiffFile(tiles));
    const Decoded want = decode(dir.file("strips.tif"));
    ASSERT_TRUE(want.ok);
    // (C, M, Y, K) = (60, 20, 20, 36) at (10, 2): each of R, G, B is
    // (255 - C/M/Y) * (255 - K) / 255.
    const size_t at = ((size_t)(24 - 1 - 2) * 40 + 10) * 4;
    EXPECT_EQ((int)(unsigned char)want.bgra[at + 2], 195 * 219 / 255);
    EXPECT_EQ((int)(unsigned char)want.bgra[at + 1], 235 * 219 / 255);
    EXPECT_EQ((int)(unsigned char)want.bgra[at + 0], 235 * 219 / 255);
    EXPECT_EQ((int)(unsigned char)want.bgra[at + 3], 255);
    for (bool fromMemory : {false, true}) {
        const Decoded d = decode(dir.file("tiles.tif"), fromMemory);
        ASSERT_TRUE(d.ok) << d.log;
        EXPECT_LE(largestDifference(d, want), 2);
        EXPECT_GE(largestDifference(d, want), 0);
    }
}

// Canvas of image `frame` of a GIF, or empty when it does not decode.
std::vector<uint32_t> gifCanvas(const std::string& path, int frame) {
    GifDecoder decoder(path.c_str(), true);
    if (!decoder.handle()) return {};
    std::vector<uint32_t> canvas((size_t)decoder.width() * decoder.height());
    decoder.drawFrame(frame, canvas.data(), -1);
    return canvas;
}

TEST(PictureCorpus, GifsWithEmptyOrUnusualBlocksReadAsWritten) {
    using namespace qvtest;
    TempFolder dir;
    const std::string plain = dir.file("plain.gif");
    ASSERT_TRUE(writeGif(plain, 6, 4, 0, -1, {gifFill(6, 4, kGifRed), gifRect(1, 1, 3, 2, kGifBlue)}));
    const std::vector<uint32_t> want0 = gifCanvas(plain, 0), want1 = gifCanvas(plain, 1);
    ASSERT_FALSE(want1.empty());
    ASSERT_EQ(want1[(size_t)1 * 6 + 1], gifCanvasWord(kGifBlue));
    const std::string bytes = readBinaryFile(plain);
    const size_t firstControl = bytes.find("\x21\xF9\x04");
    ASSERT_NE(firstControl, std::string::npos);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty comment", bytes.substr(0, firstControl) + std::string("\x21\xFE\x00", 3) + bytes.substr(firstControl)},
        {"comment of two blocks", bytes.substr(0, firstControl) + std::string("\x21\xFE\x02hi\x01!\x00", 8) +
                                      bytes.substr(firstControl)},
        {"empty plain text block",
         bytes.substr(0, firstControl) + std::string("\x21\x01\x00", 3) + bytes.substr(firstControl)},
        {"empty comment before the trailer", bytes.substr(0, bytes.size() - 1) + std::string("\x21\xFE\x00\x3B", 4)},
        {"no trailer", bytes.substr(0, bytes.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("odd.gif");
        writeBinaryFile(path, c.bytes);
        EXPECT_EQ(gifCanvas(path, 0), want0);
        EXPECT_EQ(gifCanvas(path, 1), want1);
    }
}

}  // namespace
