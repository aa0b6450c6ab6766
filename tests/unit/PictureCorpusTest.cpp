// A corpus of odd but valid pictures, written here at test time, each decoded
// through the loader that the image process and the placeholders share and
// compared with the picture it must show: JPEGs with EXIF blocks cut short
// or malformed and with every orientation, TIFFs that leave SamplesPerPixel
// to its default, tiled and stripped CMYK TIFFs, GIFs with empty extension
// blocks or without their trailer, palette and low-bit grey PNGs with a
// gAMA chunk, colour-mapped TGAs, icons with an AND mask.
#include <FreeImage.h>
#include <lcms2.h>
#include <zlib.h>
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

// A block whose header or first directory cannot be read is ignored; one
// whose orientation entry is whole keeps that orientation whatever else is
// wrong in it, as viewers do. Either way one WARNING per photo names the flaw,
// however often the photo is decoded.
TEST(PictureCorpus, JpegExifFlawsSkippedByNameOrientationKeptWhenWhole) {
    TempFolder dir;
    const std::string jpeg = patternJpeg();
    const std::string plainPath = dir.file("plain.jpg");
    qvtest::writeBinaryFile(plainPath, jpeg);
    const Decoded plain = decode(plainPath);
    ASSERT_TRUE(plain.ok);
    const std::string uprightPath = dir.file("upright.jpg");
    qvtest::writeBinaryFile(uprightPath, withExifBlock(jpeg, tiffBlock({{0x112, 3, 1, 6}})));
    const Decoded upright = decode(uprightPath);
    ASSERT_TRUE(upright.ok);
    ASSERT_EQ(upright.w, 48);
    const std::string header = std::string("II*\0", 4) + le32(8);
    const std::string orientation6 = le16(0x112) + le16(3) + le32(1) + le32(6);
    enum Read { kIgnored, kSkippedAsStored, kSkippedUpright };
    const struct {
        const char* name;
        std::string tiff;
        Read read;
        const char* says;
    } cases[] = {
        {"TIFF header only (a 15-byte APP1)", header.substr(0, 7), kIgnored, "ends inside its TIFF header"},
        {"TIFF header, no directory", header, kIgnored, "first directory lies beyond"},
        {"directory far away", std::string("II*\0", 4) + le32(0x7FFFFFF0), kIgnored, "first directory lies beyond"},
        {"no byte order", std::string("XX*\0", 4) + le32(8) + le16(0), kIgnored, "no byte order"},
        {"directory of 5 entries holding 1", header + le16(5) + orientation6, kSkippedUpright, "5 entries run past"},
        {"directory ending inside its orientation entry", header + le16(5) + orientation6.substr(0, 10),
         kSkippedAsStored, "5 entries run past"},
        {"XResolution beyond the block", tiffBlock({{0x112, 3, 1, 6}, {0x11A, 5, 1, 0x4000}}), kSkippedUpright,
         "tag 282"},
        {"ImageDescription beyond the block", tiffBlock({{0x10E, 2, 40, 0x4000}, {0x112, 3, 1, 6}}),
         kSkippedUpright, "tag 270"},
        {"next directory beyond", tiffBlock({{0x112, 3, 1, 6}}).substr(0, 22) + le32(0x10000), kSkippedUpright,
         "next directory lies beyond"},
        {"next-directory pointer cut off", tiffBlock({{0x112, 3, 1, 6}}).substr(0, 24), kSkippedUpright,
         "next-directory pointer runs past"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("flawed" + std::to_string(n++) + ".jpg");
        qvtest::writeBinaryFile(path, withExifBlock(jpeg, c.tiff));
        const Decoded& want = c.read == kSkippedUpright ? upright : plain;
        int w = 0, h = 0;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(ImageLoader::instance()->getImageInfo(path, w, h));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(w, want.w);
        EXPECT_EQ(h, want.h);
        const std::string says =
            c.read == kIgnored ? "): its EXIF block is ignored, " : "): part of its EXIF block is skipped, ";
        std::string fileLogs;
        for (int round = 0; round < 2; ++round) {
            for (bool fromMemory : {false, true}) {
                const Decoded d = decode(path, fromMemory);
                ASSERT_TRUE(d.ok) << d.log;
                EXPECT_EQ(largestDifference(d, want), 0);
                if (fromMemory) {
                    EXPECT_EQ(count(d.log, "[WARNING]"), 1u) << d.log;
                    EXPECT_NE(d.log.find("image(data" + says), std::string::npos) << d.log;
                    EXPECT_NE(d.log.find(c.says), std::string::npos) << d.log;
                } else {
                    fileLogs += d.log;
                }
            }
        }
        EXPECT_EQ(count(fileLogs, "[WARNING]"), 1u) << "once per photo: " << fileLogs;
        EXPECT_NE(fileLogs.find("image(" + path + says), std::string::npos) << fileLogs;
        EXPECT_NE(fileLogs.find(c.says), std::string::npos) << fileLogs;
        EXPECT_NE(fileLogs.find(c.read == kSkippedUpright ? "its orientation (6) is applied"
                                                          : "the picture is shown as stored (orientation 1)"),
                  std::string::npos)
            << fileLogs;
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

namespace {

std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The PNG that the image library writes of `bitmap`, with a gAMA chunk of
// `gamma` (in units of 1e-5) after its header, `before` ahead of it and
// `after` behind it.
std::string pngWithGamma(FIBITMAP* bitmap, uint32_t gamma, const std::string& before = "",
                         const std::string& after = "") {
    FIMEMORY* memory = FreeImage_OpenMemory();
    std::string png;
    if (FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, PNG_DEFAULT)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        png.assign(reinterpret_cast<const char*>(data), size);
    }
    FreeImage_CloseMemory(memory);
    if (png.size() < 33) return std::string();
    return png.substr(0, 33) + before + qvtest::pngChunk("gAMA", be32(gamma)) + after + png.substr(33);
}

// A PNG of 16 x 4 pixels of 16 colours, index i made of level i of `levels`
// (grey, or when `coloured` R, 255 - R and 3 R), pixel x of row y of the
// bitmap (bottom row first) index (x + 5 y) % 16, as `kind`: "rgb" (24
// bits), "palette" (8-bit indices; the 16th colour in the palette's last
// entry, 255), "grey4" or "grey8"; other chunks `before` and `after` its gAMA.
std::string gammaPng(const std::string& kind, const std::vector<int>& levels, bool coloured, uint32_t gamma,
                     const std::string& before = "", const std::string& after = "") {
    const int w = 16, h = 4;
    const int bpp = kind == "rgb" ? 24 : kind == "grey4" ? 4 : 8;
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, bpp);
    const auto colour = [&](int i) {  // the colour of index i: R, G, B
        const int v = levels[(size_t)i];
        return coloured ? std::array<int, 3>{v, 255 - v, (v * 3) % 256} : std::array<int, 3>{v, v, v};
    };
    if (bpp <= 8) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        for (int i = 0; i < (1 << bpp); ++i) {
            const std::array<int, 3> c = bpp == 8 && kind == "grey8" ? std::array<int, 3>{i, i, i}
                                                                     : colour(std::min(i, 15));
            palette[i].rgbRed = (BYTE)c[0];
            palette[i].rgbGreen = (BYTE)c[1];
            palette[i].rgbBlue = (BYTE)c[2];
        }
    }
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            const int i = (x + y * 5) % 16;
            if (bpp == 24) {
                const std::array<int, 3> c = colour(i);
                row[x * 3 + FI_RGBA_RED] = (BYTE)c[0];
                row[x * 3 + FI_RGBA_GREEN] = (BYTE)c[1];
                row[x * 3 + FI_RGBA_BLUE] = (BYTE)c[2];
            } else if (bpp == 8) {
                row[x] = (BYTE)(kind == "grey8" ? levels[(size_t)i] : i == 15 ? 255 : i);
            } else {
                row[x / 2] = (BYTE)(x % 2 ? (row[x / 2] & 0xF0) | i : (row[x / 2] & 0x0F) | i << 4);
            }
        }
    }
    const std::string png = pngWithGamma(bitmap, gamma, before, after);
    FreeImage_Unload(bitmap);
    return png;
}

// An sRGB profile of Little CMS's own, compressed into an iCCP chunk: the
// image library takes it for no sRGB, the engine converts by it as stored.
std::string srgbProfileChunk() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, &bytes[0], &size);
    cmsCloseProfile(profile);
    uLongf packed = compressBound(size);
    std::string deflated(packed, '\0');
    compress(reinterpret_cast<Bytef*>(&deflated[0]), &packed, reinterpret_cast<const Bytef*>(bytes.data()), size);
    deflated.resize(packed);
    return qvtest::pngChunk("iCCP", std::string("lcms sRGB\0\0", 11) + deflated);
}

// A palette or low-bit grey PNG with gAMA shows as the same colours stored
// as 24-bit RGB with the same chunks show, whatever other colour chunks it
// holds (cHRM, sRGB, a profile): converted by the gamma at 8-bit precision
// (a stored 64 shows as 136 with gAMA 1.0, a 4-bit grey 8, stored 136, as
// 192), or not at all beside sRGB; the palette's last entry as the others.
TEST(PictureCorpus, PngGammaOfPalettesAndLowBitGreyAsOfRgb) {
    TempFolder dir;
    std::vector<int> greys, colours;
    for (int i = 0; i < 16; ++i) greys.push_back(i * 17);
    for (int i = 0; i < 16; ++i) colours.push_back(i == 3 ? 64 : (i * 53 + 9) % 256);
    const std::string chrm = qvtest::pngChunk("cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) +
                                                          be32(30000) + be32(60000) + be32(15000) + be32(6000));
    const std::string srgb = qvtest::pngChunk("sRGB", std::string(1, '\0'));
    const struct {
        const char* name;
        std::string before, after;
    } chunks[] = {{"", "", ""},
                  {" and cHRM", "", chrm},
                  {" after cHRM", chrm, ""},
                  {" and sRGB", "", srgb},
                  {" and an iCCP profile", srgbProfileChunk(), ""}};
    // 47818: 1 / (2.2 x 0.47818) lies within 5 % of 1, 2.2 x 0.47818 does
    // not; 50000 and 80000 round some levels half-way.
    for (uint32_t gamma : {100000u, 70000u, 45455u, 47818u, 50000u, 80000u}) {
        for (const auto& more : chunks) {
            if (gamma != 100000u && more.name[0] != '\0') continue;
            for (const char* kind : {"palette", "grey4", "grey8"}) {
                // An RGB profile has no place in a grey file.
                if (std::string(kind) != "palette" && more.before.find("iCCP") != std::string::npos) continue;
                SCOPED_TRACE(std::string(kind) + " gAMA " + std::to_string(gamma) + more.name);
                const bool coloured = std::string(kind) == "palette";
                const std::vector<int>& levels = coloured ? colours : greys;
                const std::string path = dir.file(std::string(kind) + ".png");
                const std::string rgbPath = dir.file("rgb.png");
                qvtest::writeBinaryFile(path, gammaPng(kind, levels, coloured, gamma, more.before, more.after));
                qvtest::writeBinaryFile(rgbPath, gammaPng("rgb", levels, coloured, gamma, more.before, more.after));
                const Decoded want = decode(rgbPath);
                ASSERT_TRUE(want.ok) << want.log;
                for (bool fromMemory : {false, true}) {
                    const Decoded d = decode(path, fromMemory);
                    ASSERT_TRUE(d.ok) << d.log;
                    EXPECT_EQ(largestDifference(d, want), 0);
                }
                if (gamma != 100000u) continue;
                // In the first row of the buffer pixel x holds level x; sRGB
                // stands for its own gamma.
                if (std::string(kind) == "palette") {
                    EXPECT_EQ((int)(unsigned char)want.bgra[3 * 4 + 2], more.after == srgb ? 64 : 136);
                }
                if (std::string(kind) == "grey4") {
                    EXPECT_EQ((int)(unsigned char)want.bgra[8 * 4], more.after == srgb ? 136 : 192);
                }
            }
        }
    }
}

// A colour-mapped TGA of 16 x 8 pixels of 8-bit indices from `first` on,
// their map of 16 entries of `entryBits`; run-length packets of one when `rle`.
std::string mappedTga(int entryBits, int first, bool rle) {
    std::string out;
    out += char(0);
    out += char(1);
    out += char(rle ? 9 : 1);
    out += le16((unsigned)first) + le16(16) + char(entryBits);
    out += le16(0) + le16(0) + le16(16) + le16(8) + char(8) + char(0);
    for (int i = 0; i < 16; ++i) {
        const unsigned r = (unsigned)(i * 2) & 31, g = 31u - (unsigned)i * 2, b = (unsigned)(i * 7) & 31;
        if (entryBits <= 16)
            out += le16(r << 10 | g << 5 | b | (entryBits == 16 ? 0x8000u : 0u));
        else
            out += std::string{char(b * 8), char(g * 8), char(r * 8)} +
                   (entryBits == 32 ? std::string(1, char(255)) : "");
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            if (rle) out += char(0);
            out += char(first + (x + y * 3) % 16);
        }
    return out;
}

// The BGRA rows of a picture as ffmpeg decodes it, bottom row first as the
// loader gives them; empty when ffmpeg fails.
Decoded ffmpegDecode(const TempFolder& dir, const std::string& path, int w, int h) {
    Decoded d;
    const std::string raw = dir.file("ffmpeg.raw");
    if (!qvtest::runFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", raw})) return d;
    const std::string top = qvtest::readBinaryFile(raw);
    if (top.size() != (size_t)w * h * 4) return d;
    d.ok = true;
    d.w = w;
    d.h = h;
    for (int y = h - 1; y >= 0; --y) d.bgra += top.substr((size_t)y * w * 4, (size_t)w * 4);
    return d;
}

// Colour maps of 15, 16, 24 and 32-bit entries whose first index is 0 or
// not, raw and run-length, show as ffmpeg decodes them.
TEST(PictureCorpus, TgaColourMapsAsFfmpegReadsThem) {
    TempFolder dir;
    for (int entryBits : {15, 16, 24, 32})
        for (int first : {0, 5, 200})
            for (bool rle : {false, true}) {
                SCOPED_TRACE(std::to_string(entryBits) + "-bit entries from " + std::to_string(first) +
                             (rle ? ", run-length" : ""));
                const std::string path = dir.file("mapped.tga");
                qvtest::writeBinaryFile(path, mappedTga(entryBits, first, rle));
                const Decoded want = ffmpegDecode(dir, path, 16, 8);
                ASSERT_TRUE(want.ok) << qvtest::lastProgramErrors();
                // A TGA without its footer is known by its name only: read from its file.
                const Decoded d = decode(path);
                ASSERT_TRUE(d.ok) << d.log;
                EXPECT_EQ(largestDifference(d, want), 0);
                EXPECT_EQ(d.log.find("[WARNING]"), std::string::npos) << d.log;
            }
}

// A 16 x 16 icon of one image of `bits` (24 or 8) whose AND mask makes
// the left half transparent; its colour at (x, y) from the bottom is
// (x * 16, y * 16, 200).
std::string maskedIcon(int bits) {
    const int w = 16, h = 16;
    const int rowBytes = ((w * bits + 31) / 32) * 4;
    std::string image = le32(40) + le32(w) + le32(h * 2) + le16(1) + le16((unsigned)bits) + le32(0) + le32(0) +
                        le32(0) + le32(0) + le32(bits == 8 ? 256 : 0) + le32(0);
    if (bits == 8)
        for (int i = 0; i < 256; ++i)
            image += std::string{char(200), char((i / 16) * 16), char((i % 16) * 16), char(0)};
    for (int y = 0; y < h; ++y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            if (bits == 24)
                row += std::string{char(200), char(y * 16), char(x * 16)};
            else
                row += char(y * 16 + x);
        }
        row.resize((size_t)rowBytes, '\0');
        image += row;
    }
    for (int y = 0; y < h; ++y) image += std::string{char(0xFF), char(0x00), char(0), char(0)};
    return le16(0) + le16(1) + le16(1) + std::string{char(w), char(h), char(0), char(0)} + le16(1) +
           le16((unsigned)bits) + le32((uint32_t)image.size()) + le32(22) + image;
}

TEST(PictureCorpus, IconsTakeTheTransparencyOfTheirAndMask) {
    TempFolder dir;
    for (int bits : {24, 8}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit icon");
        const std::string path = dir.file("masked.ico");
        qvtest::writeBinaryFile(path, maskedIcon(bits));
        for (bool fromMemory : {false, true}) {
            const Decoded d = decode(path, fromMemory);
            ASSERT_TRUE(d.ok) << d.log;
            ASSERT_EQ(d.w, 16);
            ASSERT_EQ(d.h, 16);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const auto* p = reinterpret_cast<const unsigned char*>(d.bgra.data()) + ((size_t)y * 16 + x) * 4;
                    ASSERT_EQ((int)p[3], x < 8 ? 0 : 255) << x << "," << y;
                    if (x < 8) continue;
                    EXPECT_EQ((int)p[0], 200);
                    EXPECT_EQ((int)p[1], y * 16);
                    EXPECT_EQ((int)p[2], x * 16);
                }
        }
    }
}

}  // namespace
