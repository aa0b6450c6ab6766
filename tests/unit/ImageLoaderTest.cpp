/*
 * Checks that ImageLoader turns pictures of many formats into one form, a bottom-up buffer of four
 * bytes per pixel in B, G, R, A order, and that it refuses or reports those it cannot read in
 * full. Fixtures are written to a temporary folder by ffmpeg, by FreeImage or byte by byte, then
 * loaded by path and in several tests again from memory. A successful load hands over a buffer
 * that the test must release with std::free. Failure tests capture stdout, where the loader logs.
 * The picture memory budget is process-wide, so the test that lowers it also restores it.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaFixtures.h"
#include "gl/GLTexture.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;
using qvtest::runFfmpeg;
using qvtest::TempFolder;

namespace {

// Members follow the byte order of the buffer, so {255, 0, 0, 255} is opaque blue. They are ints
// so that near() can subtract them and get a negative result.
struct Bgra {
    int b, g, r, a;
};

// Pixel (x, y), y counted from the bottom row, of a decoded buffer.
Bgra at(const unsigned char* pixels, int width, int x, int yFromBottom) {
    // Rows follow each other without padding: with width 4, pixel (2, 1) starts at byte (1 * 4 +
    // 2) * 4 = 24. The cast makes the multiplication run in size_t rather than int.
    const unsigned char* p = pixels + ((size_t)yFromBottom * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(Bgra got, Bgra want, int tolerance) {
    // The tolerance is inclusive and holds for each channel by itself, alpha included; 0 asks for
    // an exact match.
    if (std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.r - want.r) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool puts both colours into the failure message of
    // EXPECT_TRUE.
    return ::testing::AssertionFailure() << "B,G,R,A " << got.b << "," << got.g << "," << got.r
                                         << "," << got.a << " want " << want.b << "," << want.g
                                         << "," << want.r << "," << want.a;
}

// 4x2 RGBA PNG: top row (255, 0, 0, 128), bottom row (0, 0, 255, 255).
std::string makeTwoRowPng(const TempFolder& dir, const std::string& name) {
    // EXPECT is used because ASSERT needs a function returning void. The path is therefore
    // returned even when ffmpeg failed. In the geq expressions Y counts from the top, so Y < 1 is
    // the top row.
    std::string path = dir.file(name);
    EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=4x2,format=rgba,geq=r='if(lt(Y,1),255,0)':g=0:"
                           "b='if(lt(Y,1),0,255)':a='if(lt(Y,1),128,255)'",
                           "-frames:v", "1", "-f", "image2", "-c:v", "png", "-pix_fmt", "rgba",
                           path}))
        << qvtest::lastProgramErrors();
    return path;
}

// The two rows differ in colour and in alpha, so a flipped picture, swapped channels or a lost
// alpha would each show.
TEST(ImageLoader, PngDecodesToBottomUpBgra) {
    TempFolder dir;
    std::string path = makeTwoRowPng(dir, "rows.png");
    ImageLoader* loader = ImageLoader::instance();
    ASSERT_NE(loader, nullptr);
    // Two calls give the same loader, so there is one shared instance and nothing for the tests to
    // delete.
    EXPECT_EQ(loader, ImageLoader::instance());
    EXPECT_EQ(loader->getImageType(path), ImageLoader::kImageTypePNG);

    int w = 0, h = 0;
    ASSERT_TRUE(loader->getImageInfo(path, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);

    // Cleared so that the sizes checked next must come from load() and not from getImageInfo()
    // above.
    w = h = 0;
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    unsigned char* pixels = loader->load(path, w, h, format, bottomUp);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // The format tells of four channels with alpha; the bytes themselves lie in B, G, R, A order,
    // as the pixel checks below show.
    EXPECT_EQ(format, kColorFormatRGBA);
    EXPECT_TRUE(bottomUp);
    // PNG is lossless, so the tolerance is 0. The half transparent row must keep its full red of
    // 255: colours are not multiplied by alpha.
    for (int x = 0; x < 4; ++x) {
        EXPECT_TRUE(near(at(pixels, w, x, 0), {255, 0, 0, 255}, 0)) << x;  // bottom row: blue
        EXPECT_TRUE(near(at(pixels, w, x, 1), {0, 0, 255, 128}, 0)) << x;  // top row: red
    }
    std::free(pixels);

    // The same from memory.
    std::string bytes = qvtest::readBinaryFile(path);
    ASSERT_TRUE(loader->getImageInfo(bytes.data(), bytes.size(), w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    w = h = 0;
    // The overload for memory takes a non-const pointer, hence the cast of data().
    pixels = loader->load((unsigned char*)bytes.data(), (unsigned)bytes.size(), w, h, format,
                          bottomUp);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_TRUE(near(at(pixels, w, 2, 1), {0, 0, 255, 128}, 0));
    std::free(pixels);
}

// A palette picture stores indexes, not colours, so the loader has to look up each pixel and
// supply an alpha of its own.
TEST(ImageLoader, PalettePngGetsOpaqueAlpha) {
    TempFolder dir;
    std::string path = dir.file("palette.png");
    // Two colours, exact in the palette: top half (0x20, 0xA0, 0x40), bottom half (0xF0, 0x10, 0x80).
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=6x4:r=1:d=1,format=rgb24,geq=r='if(lt(Y,2),32,240)':"
                           "g='if(lt(Y,2),160,16)':b='if(lt(Y,2),64,128)',split[a][b];"
                           "[a]palettegen[p];[b][p]paletteuse=dither=none",
                           "-frames:v", "1", "-pix_fmt", "pal8", path}))
        << qvtest::lastProgramErrors();
    int w = 0, h = 0;
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_TRUE(bottomUp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Here y counts from the bottom, so y < 2 is the lower half, (0xF0, 0x10, 0x80),
            // written in B, G, R order as {0x80, 0x10, 0xF0}.
            Bgra want = y < 2 ? Bgra{0x80, 0x10, 0xF0, 255} : Bgra{0x40, 0xA0, 0x20, 255};
            EXPECT_TRUE(near(at(pixels, w, x, y), want, 0)) << x << "," << y;
        }
    std::free(pixels);
}

// Orientation 6 means the stored picture must be turned a quarter clockwise to stand upright, so
// 64 x 32 becomes 32 x 64. The size query and both kinds of load have to agree on that, or a
// caller would lay out the wrong shape.
TEST(ImageLoader, JpegWithExifOrientation6IsUpright) {
    TempFolder dir;
    std::string plain = dir.file("plain.jpg");
    // Stored 64x32: left half red, right half blue.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=64x32,format=rgb24,geq=r='if(lt(X,32),255,0)':g=0:"
                           "b='if(lt(X,32),0,255)'",
                           "-frames:v", "1", "-pix_fmt", "yuvj444p", "-q:v", "2", plain}))
        << qvtest::lastProgramErrors();
    std::string path = dir.file("turned.jpg");
    // Made from the bytes of the plain file, so the two differ by the orientation and not by
    // another round of JPEG encoding.
    qvtest::writeBinaryFile(path, qvtest::withExifOrientation(qvtest::readBinaryFile(plain), 6));

    ImageLoader* loader = ImageLoader::instance();
    EXPECT_EQ(loader->getImageType(path), ImageLoader::kImageTypeJPEG);
    int w = 0, h = 0;
    ASSERT_TRUE(loader->getImageInfo(path, w, h));
    // The size is already the turned one, although only the header is asked for.
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 64);
    ASSERT_TRUE(loader->getImageInfo(plain, w, h));  // without EXIF: as stored
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);

    ColorFormat format;
    bool bottomUp = false;
    unsigned char* pixels = loader->load(path, w, h, format, bottomUp);
    ASSERT_NE(pixels, nullptr);
    // ASSERT, because the samples below rely on this shape: in a 64 x 32 buffer of 8192 bytes,
    // pixel (16, 48) would start at byte 12352.
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 64);
    // Turned a quarter clockwise: the stored left half (red) is now the top half.
    EXPECT_TRUE(near(at(pixels, w, 16, 48), {0, 0, 255, 255}, 24));  // top half
    // Rows count from the bottom, so 16 lies in the lower half and 48 in the upper. Both points
    // are the middle of their colour area, away from the edge where JPEG blurs, and 24 allows for
    // its lossy colours.
    EXPECT_TRUE(near(at(pixels, w, 16, 16), {255, 0, 0, 255}, 24));  // bottom half
    std::free(pixels);

    // Loading from memory is a separate overload, so the turn is checked there as well.
    std::string bytes = qvtest::readBinaryFile(path);
    ASSERT_TRUE(loader->getImageInfo(bytes.data(), bytes.size(), w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 64);
    pixels = loader->load((unsigned char*)bytes.data(), (unsigned)bytes.size(), w, h, format,
                          bottomUp);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 64);
    EXPECT_TRUE(near(at(pixels, w, 16, 48), {0, 0, 255, 255}, 24));
    std::free(pixels);
}

// Content decides the type when it can be recognised. The name is the fallback, used here for
// zero-byte files and for a file that does not exist.
TEST(ImageLoader, TypesFromContentThenName) {
    TempFolder dir;
    struct Case {
        std::string name;
        std::vector<std::string> codec;  // ffmpeg output options; empty: a zero-byte file
        int type;
    } cases[] = {
        {"a.bmp", {"-c:v", "bmp"}, ImageLoader::kImageTypeBMP},
        {"a.gif", {"-c:v", "gif"}, ImageLoader::kImageTypeGIF},
        {"a.tif", {"-c:v", "tiff"}, ImageLoader::kImageTypeOther},
        {"a.jpg", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, ImageLoader::kImageTypeJPEG},
        {"png-named.jpg", {"-c:v", "png", "-f", "image2"}, ImageLoader::kImageTypePNG},  // content wins
        {"x.png", {}, ImageLoader::kImageTypePNG},         // by name
        {"x.jpeg", {}, ImageLoader::kImageTypeJPEG},
        {"x.bmp", {}, ImageLoader::kImageTypeBMP},
        {"x", {}, ImageLoader::kImageTypeNone},
        {"x.txt", {}, ImageLoader::kImageTypeNone},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        // A zero-byte file has no content to recognise, which leaves the name as the only clue;
        // "x" and "x.txt" give none.
        if (c.codec.empty()) {
            qvtest::writeBinaryFile(path, "");
        } else {
            // ffmpeg applies output options to the output file named after them, so the codec
            // options go in before the path and the path comes last.
            std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=16x8", "-frames:v", "1"};
            args.insert(args.end(), c.codec.begin(), c.codec.end());
            args.push_back(path);
            ASSERT_TRUE(runFfmpeg(args)) << c.name << qvtest::lastProgramErrors();
        }
        EXPECT_EQ(ImageLoader::instance()->getImageType(path), c.type) << c.name;
    }
    // The type of a missing file comes from its name as well, so a type is no proof that the file
    // exists.
    EXPECT_EQ(ImageLoader::instance()->getImageType(dir.file("missing.png")),
              ImageLoader::kImageTypePNG);
}

// Separates pictures that are recognised but cannot be decoded, which are logged, from data not
// recognised at all, which fails silently.
TEST(ImageLoader, FailuresAndTheirMessages) {
    TempFolder dir;
    // Both files are empty. "x.png" is still taken for a PNG by its name, while "x" is not taken
    // for anything.
    std::string named = dir.file("x.png");
    std::string unnamed = dir.file("x");
    qvtest::writeBinaryFile(named, "");
    qvtest::writeBinaryFile(unnamed, "");
    ImageLoader* loader = ImageLoader::instance();
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp;

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loader->load(named, w, h, format, bottomUp), nullptr);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image(" + named + ") load failed!"), std::string::npos) << log;

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(loader->getImageInfo(named, w, h));
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image(" + named + ") load failed!"), std::string::npos) << log;

    // Not recognised at all: no message.
    ::testing::internal::CaptureStdout();
    // Callers have to go by the result here: null or false comes back and no "load failed" line is
    // written, for the file as for the bytes.
    EXPECT_EQ(loader->load(unnamed, w, h, format, bottomUp), nullptr);
    EXPECT_FALSE(loader->getImageInfo(unnamed, w, h));
    std::string garbage = "not an image at all";
    EXPECT_FALSE(loader->getImageInfo(garbage.data(), garbage.size(), w, h));
    EXPECT_EQ(loader->load((unsigned char*)&garbage[0], (unsigned)garbage.size(), w, h, format,
                           bottomUp),
              nullptr);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("load failed"), std::string::npos) << log;

    // A recognised but broken image in memory.
    std::string png = qvtest::readBinaryFile(makeTwoRowPng(dir, "ok.png"));
    // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the header whole
    // and end 7 bytes into the next chunk: enough to be recognised, too little to decode.
    std::string broken = png.substr(0, 40);
    ::testing::internal::CaptureStdout();
    // Bytes in memory have no path to name, so the wording differs from that for files.
    EXPECT_EQ(loader->load((unsigned char*)&broken[0], (unsigned)broken.size(), w, h, format,
                           bottomUp),
              nullptr);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image load from memory failed!"), std::string::npos) << log;
}

// Every load of the file at `path` (its size, the picture, the picture
// scaled) and, with `fromMemory`, of the same bytes held in memory (its size,
// the picture), each of which must fail; what they logged.
std::string failedEverywhere(const std::string& path, bool fromMemory) {
    // Covers all the overloads, so that a reader that fails on one road cannot pass on another.
    // The log is returned whole, and callers search it for the lines they expect.
    ImageLoader* loader = ImageLoader::instance();
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(loader->getImageInfo(path, w, h));
    EXPECT_EQ(loader->load(path, w, h, format, bottomUp), nullptr);
    EXPECT_EQ(loader->load(path, format, 64, 64, bottomUp), nullptr);
    // Left out for formats known by their file name only: their bytes alone would not be
    // recognised, so they would fail for another reason than the one under test.
    if (fromMemory) {
        std::string bytes = qvtest::readBinaryFile(path);
        EXPECT_FALSE(loader->getImageInfo(bytes.data(), bytes.size(), w, h));
        EXPECT_EQ(loader->load(reinterpret_cast<unsigned char*>(&bytes[0]), (unsigned)bytes.size(), w, h, format,
                               bottomUp),
                  nullptr);
    }
    return ::testing::internal::GetCapturedStdout();
}

// A PICT (version 2) whose QuickTime opcode says a JPEG follows within the
// next 2 GB, and that ends there.
std::string pictSearchingForJpeg() {
    // The pieces add up to 512 + 10 + 6 + 24 + 6 = 558 bytes, far fewer than the length given at
    // the end.
    std::string bytes(512, '\0');
    // The length is passed along because the bytes begin with a zero: built from the bare literal,
    // the string would end there and be empty. The other binary literals in these tests carry
    // their length for the same reason.
    bytes += std::string("\x00\x00\x00\x00\x00\x00\x00\x10\x00\x10", 10);
    bytes += std::string("\x00\x11\x02\xff\x0c\x00", 6);
    bytes += std::string(24, '\0');
    bytes += std::string("\x82\x00\x7f\xff\xff\xff", 6);
    return bytes;
}

// Readers of the image library that read on past the end for ever: PICT's
// takes a failed read for a zero byte (skipping zeros before the version,
// looking for the JPEG start over the length the opcode gives), WBMP's its
// header's extension, OpenEXR's its header. Each load is given up, naming
// the file and why, from the file (recognised by its name or its content)
// and from memory.
TEST(ImageLoader, ReadersThatReadOnPastTheEndAreGivenUp) {
    // `byContent` tells that the bytes alone are enough to recognise the format, so the picture
    // can be tried from memory too.
    struct Case {
        const char* name;
        std::string bytes;
        bool byContent;
        // OpenEXR's header reader stops early or reads on by what its stack
        // happens to hold: only its failure on every road is certain.
        bool alwaysReadsOn = true;
    };
    const std::vector<Case> cases = {
        {"short.pic",
         std::string("\x00\x00\x00\x00\x00\x00\x00\x02\x42\x4d\x50\x00\x00\x00\x00\x00\x00\x00\xff\xff"
                     "\x60\x60\x00\x03\x40\x00\x00\x00\x00\x02\x00\x00\x00\x01\x00\x08\xce\x01\x00\x00"
                     "\x00\x0a\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x04\x01\x00\x80\x7a\xee\x20"
                     "\x2e\x55\x92\xe1\x0f\xbd\xfd\xfe\x00\x02\x00\x01",
                     73),
         false},
        {"jpeg-search.pct", pictSearchingForJpeg(), true},
        {"extended.wap", std::string("\x00\x80", 2), false},
        {"version.exr", std::string("v/1\x01\x02\x00\x00\x00", 8), true, false},
    };
    // The same reason ends both messages; only the start differs, a path for files and "image
    // data" for memory.
    const std::string why = "read on past the end of the picture; the load is given up";
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        qvtest::writeBinaryFile(path, c.bytes);
        // The failures themselves are checked inside this call, so the case skipped on the next
        // line has still been tested on every road.
        const std::string log = failedEverywhere(path, c.byContent);
        if (!c.alwaysReadsOn) continue;
        EXPECT_NE(log.find("image(" + path + ") load failed! " + why), std::string::npos) << log;
        if (c.byContent) {
            EXPECT_NE(log.find("image data load failed! " + why), std::string::npos) << log;
        }
    }
}

// PNG stores its numbers with the highest byte first: 65535 becomes 00 00 FF FF. Each cast keeps
// the low 8 bits, and without the casts the braces would reject the narrowing.
std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

using qvtest::pngChunk;

// A PNG of about 100 bytes whose header claims width x height RGBA pixels.
std::string pngClaiming(uint32_t width, uint32_t height) {
    // The header chunk holds 13 bytes, 4 of width, 4 of height and 5 that describe the samples.
    // With 12 bytes of framing per chunk the file has 8 + 25 + 52 + 12 = 97 bytes. The 40 zero
    // bytes are not valid compressed data, so nothing beyond the header can ever be decoded.
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", std::string(40, '\0')) + pngChunk("IEND", "");
}

TEST(ImageLoader, HugePicturesAreRefusedBeforeDecoding) {
    TempFolder dir;
    const std::string path = dir.file("huge.png");
    // As pixels this would take 65535 x 65535 x 4 bytes, about 17 GB, so the refusal has to come
    // from the header, before any buffer is allocated.
    const std::string bytes = pngClaiming(65535, 65535);
    qvtest::writeBinaryFile(path, bytes);
    const std::string log = failedEverywhere(path, true);
    EXPECT_NE(log.find("image(" + path + ") of 65535 x 65535 refused"), std::string::npos) << log;
    // For bytes in memory the message says "data" where a file has its path.
    EXPECT_NE(log.find("image(data) of 65535 x 65535 refused"), std::string::npos) << log;
    ImageLoader* loader = ImageLoader::instance();
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp;

    // Within the limits the header is read as before.
    qvtest::writeBinaryFile(path, pngClaiming(4000, 3000));
    EXPECT_TRUE(loader->getImageInfo(path, w, h));
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 3000);

    // A lowered picture memory budget refuses it from the header alone.
    setPictureMemoryBudget(4000LL * 3000 * 4 - 1);
    ::testing::internal::CaptureStdout();
    // The optional last argument tells the two reasons for a false result apart: a size past the
    // limits sets it, an unreadable header does not.
    bool refused = false;
    EXPECT_FALSE(loader->getImageInfo(path, w, h, &refused));
    EXPECT_TRUE(refused) << "a size past the limits, not a header that cannot be read";
    EXPECT_EQ(loader->load(path, w, h, format, bottomUp), nullptr);
    const std::string lowered = ::testing::internal::GetCapturedStdout();
    // Put back right after the last call that needs the lowered budget, so that the checks below
    // and later tests see the default again.
    setPictureMemoryBudget(0);
    EXPECT_NE(lowered.find("[ERROR]"), std::string::npos) << lowered;
    // The budget was set one byte below what the picture needs, so the message must name 47999999.
    EXPECT_NE(lowered.find("image(" + path + ") of 4000 x 3000 refused: larger than 16384 x 16384 or the picture "
                           "memory budget of 47999999 bytes"),
              std::string::npos)
        << lowered;
    // Zero selects the default; it is not a budget of no bytes.
    EXPECT_EQ(pictureMemoryBudget(), kDefaultPictureMemoryBudget);
    EXPECT_TRUE(loader->getImageInfo(path, w, h, &refused));
    EXPECT_FALSE(refused);
    // A header that cannot be read is no refusal.
    qvtest::writeBinaryFile(path, bytes.substr(0, 12));
    loader->getImageInfo(path, w, h, &refused);
    EXPECT_FALSE(refused);
}

// The picture is scaled until it covers the wanted box, and what sticks out is cut equally on both
// sides. For 20 x 20 the scale is max(20 / 40, 20 / 20) = 1, leaving columns 10 to 29. For 10 x 10
// it is max(10 / 40, 10 / 20) = 0.5, which gives 20 x 10, cut to the middle 10 columns.
TEST(ImageLoader, ScaledLoadCoversAndCropsTheCentre) {
    TempFolder dir;
    std::string path = dir.file("bands.png");
    // 40x20: red for x < 10, green for 10 <= x < 30, blue from 30.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=40x20,format=rgb24,geq=r='if(lt(X,10),255,0)':"
                           "g='if(between(X,10,29),255,0)':b='if(gte(X,30),255,0)'",
                           "-frames:v", "1", "-f", "image2", "-c:v", "png", path}))
        << qvtest::lastProgramErrors();
    struct Case {
        // The three boxes stand for cropping alone, scaling with cropping, and the size the
        // picture already has.
        int w, h;
    } cases[] = {{20, 20}, {10, 10}, {40, 20}};
    for (const Case& c : cases) {
        ColorFormat format = kColorFormatNone;
        bool bottomUp = false;
        // In this overload the size is an input, so the buffer has exactly c.w x c.h pixels,
        // whatever the size of the file.
        unsigned char* pixels = ImageLoader::instance()->load(path, format, c.w, c.h, bottomUp);
        ASSERT_NE(pixels, nullptr) << c.w;
        EXPECT_EQ(format, kColorFormatRGBA);
        EXPECT_TRUE(bottomUp);
        // The middle of the box shows the middle of the picture in all three cases, which is
        // green. The tolerance of 2 leaves room for resampling.
        EXPECT_TRUE(near(at(pixels, c.w, c.w / 2, c.h / 2), {0, 255, 0, 255}, 2)) << c.w;
        if (c.w == 20) {
            // Scale 1: the source columns 10..29 unchanged, nothing of the outer bands.
            for (int x = 0; x < 20; ++x)
                EXPECT_TRUE(near(at(pixels, c.w, x, 5), {0, 255, 0, 255}, 2)) << x;
        }
        // With the box as large as the picture nothing is scaled or cut, so the outer bands are
        // there and match exactly: red at the left edge, blue at the right.
        if (c.w == 40) {
            EXPECT_TRUE(near(at(pixels, c.w, 0, 0), {0, 0, 255, 255}, 0));
            EXPECT_TRUE(near(at(pixels, c.w, 39, 19), {255, 0, 0, 255}, 0));
        }
        std::free(pixels);
    }
}

// A PNG made by ffmpeg from raw pixels of `pixelFormat`, width x height.
std::string pngFromRaw(const TempFolder& dir, const std::string& name, const std::string& raw,
                       const std::string& pixelFormat, int width, int height) {
    // The path comes back even if ffmpeg failed; the EXPECT records that, and the load that
    // follows then fails too.
    const std::string path = dir.file(name);
    EXPECT_TRUE(qvtest::imageFromRaw(path, raw, pixelFormat, width, height))
        << qvtest::lastProgramErrors();
    return path;
}

// Pictures of 16-bit and float samples decode to 8 bits per channel. Each
// fixture is 4x2: columns of grey levels 40, 100, 160, 220 (or one colour).
TEST(ImageLoader, OtherSampleTypesComeAsEightBits) {
    // Each fixture holds another sample type, so each needs its own reduction to 8 bits: 16-bit
    // grey, grey with alpha, RGBA, and floats.
    TempFolder dir;
    const int levels[4] = {40, 100, 160, 220};
    std::vector<int> grey, greyAlpha, rgba;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // 257 is 65535 / 255, so a level times 257 has the same value in both bytes: 40
            // becomes 10280, or 0x2828. Taking the high byte and dividing by 257 both lead back to
            // 40.
            grey.push_back(levels[x] * 257);
            // Top row opaque, bottom row half transparent.
            greyAlpha.insert(greyAlpha.end(), {levels[x] * 257, y == 0 ? 65535 : 0x8080});
            // Samples go in as R, G, B, A, so 200, 40, 40 is a red that must come out as {40, 40,
            // 200, 255}.
            rgba.insert(rgba.end(), {200 * 257, 40 * 257, 40 * 257, 65535});
        }
    const std::string pfm = dir.file("float.pfm");
    {
        // Built with FreeImage itself, as the samples are floats and not the 16-bit integers of
        // the other fixtures.
        FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBF, 4, 2);
        ASSERT_NE(bitmap, nullptr);
        for (int y = 0; y < 2; ++y) {
            // The address of each row is asked for, since the library may pad its rows. The rows
            // are all alike, so their order has no effect here.
            FIRGBF* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap, y));
            for (int x = 0; x < 4; ++x) row[x] = {0.5f, 0.25f, 1.5f};  // above 1 is full
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PFM, bitmap, pfm.c_str(), 0));
        FreeImage_Unload(bitmap);
    }
    // The functions that capture do so by reference; `levels` outlives the table, so they stay
    // valid through the loop.
    const struct {
        std::string path;
        // Wanted B, G, R, A of column x and row (from the top) y.
        std::function<Bgra(int, int)> want;
    } cases[] = {
        {pngFromRaw(dir, "grey16.png", qvtest::samples16(grey), "gray16be", 4, 2),
         [&](int x, int) { return Bgra{levels[x], levels[x], levels[x], 255}; }},
        {pngFromRaw(dir, "greyalpha16.png", qvtest::samples16(greyAlpha), "ya16be", 4, 2),
         [&](int x, int y) { return Bgra{levels[x], levels[x], levels[x], y == 0 ? 255 : 128}; }},
        {pngFromRaw(dir, "rgba64.png", qvtest::samples16(rgba), "rgba64be", 4, 2),
         [](int, int) { return Bgra{40, 40, 200, 255}; }},
        {pfm, [](int, int) { return Bgra{255, 64, 128, 255}; }},
    };
    // For the float picture, red 0.5 x 255 = 127.5 gives 128, green 0.25 x 255 = 63.75 gives 64,
    // and blue 1.5 is held at 255. The tolerance of 1 below covers either way of rounding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int w = 0, h = 0;
        ColorFormat format = kColorFormatNone;
        bool bottomUp = false;
        unsigned char* pixels = ImageLoader::instance()->load(c.path, w, h, format, bottomUp);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        EXPECT_EQ(format, kColorFormatRGBA);
        EXPECT_TRUE(bottomUp);
        // Here y counts from the top while at() counts from the bottom; with two rows, 1 - y
        // converts between them.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(near(at(pixels, w, x, 1 - y), c.want(x, y), 1)) << x << "," << y;
        std::free(pixels);
    }
}

// A file that ends before its picture: a JPEG decodes in part and the
// library's message is handed back; a PNG is refused. Animated WebPs are told.
TEST(ImageLoader, FilesReadInPartAndAnimatedWebP) {
    TempFolder dir;
    const std::string jpeg = dir.file("full.jpg");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", jpeg}))
        << qvtest::lastProgramErrors();
    const std::string png = makeTwoRowPng(dir, "full.png");
    const std::string cutJpeg = dir.file("cut.jpg");
    const std::string cutPng = dir.file("cut.png");
    const std::string jpegBytes = qvtest::readBinaryFile(jpeg);
    const std::string pngBytes = qvtest::readBinaryFile(png);
    // Half of the file keeps the JPEG header, so the size is known and the rows up to the cut can
    // be decoded.
    qvtest::writeBinaryFile(cutJpeg, jpegBytes.substr(0, jpegBytes.size() / 2));
    qvtest::writeBinaryFile(cutPng, pngBytes.substr(0, pngBytes.size() * 3 / 4));

    int w = 0, h = 0;
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    for (const std::string& path : {jpeg, png}) {
        // Filled beforehand to show that a complete load clears the string. A caller can therefore
        // reuse one string and take a non-empty result as a warning.
        std::string readInPart = "stale";
        unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp, &readInPart);
        ASSERT_NE(pixels, nullptr) << path;
        EXPECT_EQ(readInPart, "") << path;
        std::free(pixels);
    }
    std::string readInPart;
    // A picture read in part is still a success: the buffer has the full size and belongs to the
    // caller, and only `readInPart` tells the difference.
    unsigned char* pixels = ImageLoader::instance()->load(cutJpeg, w, h, format, bottomUp, &readInPart);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_NE(readInPart.find("Premature end of JPEG file"), std::string::npos) << readInPart;
    std::free(pixels);
    ::testing::internal::CaptureStdout();
    // For a PNG the same damage is an error: null comes back and the log names the file.
    EXPECT_EQ(ImageLoader::instance()->load(cutPng, w, h, format, bottomUp, &readInPart), nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("image(" + cutPng + ") load failed!"), std::string::npos) << log;

    const std::string animated = dir.file("anim.webp");
    const std::string single = dir.file("single.webp");
    // One second at 4 frames a second gives an animation of 4 frames; the file after it has the
    // same source but a single frame.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=32x24:r=4:d=1", "-c:v", "libwebp",
                           "-loop", "0", animated}))
        << qvtest::lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=32x24", "-frames:v", "1", "-c:v",
                           "libwebp", single}))
        << qvtest::lastProgramErrors();
    EXPECT_TRUE(ImageLoader::isAnimatedWebP(animated));
    EXPECT_FALSE(ImageLoader::isAnimatedWebP(single));
    // Any other format is simply not an animated WebP, so callers may ask about a file without
    // knowing its type.
    EXPECT_FALSE(ImageLoader::isAnimatedWebP(png));
    // Its first frame decodes.
    pixels = ImageLoader::instance()->load(animated, w, h, format, bottomUp);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 32);
    std::free(pixels);
}

// A BMP or TGA holding fewer pixel bytes than its header claims decodes (the
// image library fills the rest) and is told as read in part, with what the
// file holds and what its size needs; whole files, also run-length encoded
// ones, are not.
TEST(ImageLoader, PicturesHoldingFewerPixelsThanTheyClaimAreTold) {
    TempFolder dir;
    const std::string bmp = dir.file("full.bmp");
    const std::string tga = dir.file("full.tga");
    const std::string rle = dir.file("rle.tga");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", bmp}));
    // Without run-length encoding the file size follows from the picture size, which is what makes
    // the shortfall measurable.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", "-rle", "0", tga}));
    // Run-length encoded pixels can take fewer bytes than width x height x 3, so a smaller file is
    // no sign of missing pixels and must not be reported.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", "-rle", "1", rle}));
    const std::string bmpBytes = qvtest::readBinaryFile(bmp);
    const std::string tgaBytes = qvtest::readBinaryFile(tga);
    const std::string cutBmp = dir.file("cut.bmp");
    const std::string cutTga = dir.file("cut.tga");
    const std::string header = dir.file("header.bmp");
    // After the 54-byte header 4946 bytes are left, 25 whole rows of 192 and part of another, out
    // of 48. The TGA keeps 4000 - 18 = 3982 bytes, 20 whole rows and part of the next.
    qvtest::writeBinaryFile(cutBmp, bmpBytes.substr(0, 5000));
    qvtest::writeBinaryFile(cutTga, tgaBytes.substr(0, 4000));
    // The 54-byte header alone, claiming 4000 x 4000 pixels of 24 bits.
    std::string claim = bmpBytes.substr(0, 54);
    // A BMP header keeps the width at byte 18 and the height at byte 22, both as 4 bytes with the
    // lowest first, so a0 0f is 0x0FA0, or 4000.
    for (int at : {18, 22}) claim.replace(at, 4, std::string("\xa0\x0f\x00\x00", 4));
    qvtest::writeBinaryFile(header, claim);

    // Rows of 24-bit pixels are padded to 4 bytes: 54 + 192 x 48 for 64 x 48.
    const struct {
        std::string path;
        std::string told;
    } cases[] = {
        {bmp, ""},
        {tga, ""},
        {rle, ""},
        {cutBmp, "the file holds 5000 bytes, its 64 x 48 pixels need at least 9270"},
        {cutTga, "the file holds 4000 bytes, its 64 x 48 pixels need at least 9234"},
        {header, "the file holds 54 bytes, its 4000 x 4000 pixels need at least 48000054"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int w = 0, h = 0;
        ColorFormat format = kColorFormatNone;
        bool bottomUp = false;
        std::string readInPart = "stale";
        unsigned char* pixels = ImageLoader::instance()->load(c.path, w, h, format, bottomUp, &readInPart);
        // Even the header without a single pixel byte gives a buffer, so checking for null is not
        // enough to find such files.
        ASSERT_NE(pixels, nullptr);
        std::free(pixels);
        EXPECT_EQ(readInPart, c.told);
    }
}

// A 13 x 5 picture of `bits` (1, 4, 8 with a palette, 16 of 5-5-5 or
// 5-6-5, 24, 32) whose pixels differ from their neighbours; palettes carry
// a transparency table of falling alphas when `transparent`.
FIBITMAP* patterned(int bits, bool transparent = false, bool is565 = false) {
    // The caller owns the result and must unload it; null means the allocation failed. At 24 bits
    // a row has 13 x 3 = 39 bytes, padded to 40, so code that takes rows as packed would drift by
    // a byte per row.
    const int w = 13, h = 5;
    // The colour masks matter for 16 bits only, where they tell whether green has 5 or 6 bits.
    FIBITMAP* bitmap = bits == 16 && is565
                           ? FreeImage_Allocate(w, h, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK)
                           : bits == 16 ? FreeImage_Allocate(w, h, 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK,
                                                             FI16_555_BLUE_MASK)
                                        : FreeImage_Allocate(w, h, bits);
    if (!bitmap) return nullptr;
    // 2, 16 or 256 entries, and 0 for pictures without a palette, which skips both palette loops.
    const int entries = bits <= 8 ? 1 << bits : 0;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    // The casts wrap modulo 256, so entry 7 gets 7 * 37 = 259, stored as 3. Different factors per
    // channel make a swapped channel visible.
    for (int i = 0; i < entries; ++i) palette[i] = {BYTE(i * 37), BYTE(255 - i * 11), BYTE(i * 5 + 3), 0};
    if (transparent && entries) {
        std::vector<BYTE> table((size_t)entries);
        // Runs from 255 for the first entry down to 0 for the last: with 16 entries in steps of
        // 17, with 2 entries just 255 and 0. The maximum keeps the divisor from being zero.
        for (int i = 0; i < entries; ++i) table[(size_t)i] = BYTE(255 - i * 255 / std::max(1, entries - 1));
        FreeImage_SetTransparencyTable(bitmap, table.data(), entries);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // One step right adds 7 and one step up adds 29. Both are odd, so even the 1-bit
            // picture changes at each step.
            const int v = x * 7 + y * 29;
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1. Bits are only
                // ever added, which relies on a new bitmap starting out as zeros.
                if (v % 2) row[x / 8] |= BYTE(0x80 >> (x % 8));
            } else if (bits == 4) {
                // Two pixels share a byte, the even x in the high half and the odd x in the low
                // half.
                row[x / 2] |= BYTE((v % 16) << (x % 2 ? 0 : 4));
            } else if (bits == 8) {
                row[x] = BYTE(v % entries);
            } else if (bits == 16) {
                // v goes up to 12 * 7 + 4 * 29 = 200, and 200 * 2131 + 17 is above 65535, so the
                // cast wraps and the values spread over all 16 bits.
                reinterpret_cast<WORD*>(row)[x] = WORD(v * 2131 + 17);
            } else {
                const int bytes = bits / 8;
                // Each byte of a pixel has its own factor and offset, so no two channels follow
                // the same pattern. With 32 bits the fourth byte varies as well and serves as
                // alpha.
                for (int k = 0; k < bytes; ++k) row[x * bytes + k] = BYTE(v * (k + 3) + k * 50);
            }
        }
    }
    return bitmap;
}

// Every kind of picture decodes to what the image library's own 32-bit
// conversion of it gives, byte for byte, from a file and from memory:
// palettes of 1, 4 and 8 bits with and without transparency, grey, 16-bit
// pixels, 24 and 32 bits, 16 bits a sample, across PNG, GIF, BMP, TGA and
// JPEG. The odd width leaves padding at each row's end.
TEST(ImageLoader, EveryPictureKindDecodesAsTheLibraryConvertsIt) {
    // The wanted bytes are worked out by FreeImage from the very file the loader reads, so no
    // colours need to be written down here.
    TempFolder dir;
    FIBITMAP* grey = FreeImage_Allocate(13, 5, 8);
    ASSERT_NE(grey, nullptr);
    // An even ramp from black to white makes the 8-bit palette picture a grey one to the library.
    for (int i = 0; i < 256; ++i) FreeImage_GetPalette(grey)[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) FreeImage_GetScanLine(grey, y)[x] = BYTE(x * 19 + y * 41);
    // The values stay within 16 bits, the largest being 12 * 5000 + 77 = 60077 for red, and alpha
    // falls from 65535 to 17535 across a row.
    FIBITMAP* rgba16 = FreeImage_AllocateT(FIT_RGBA16, 13, 5);
    ASSERT_NE(rgba16, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(rgba16, y))[x] = {
                WORD(x * 5000 + 77), WORD(y * 13000 + 5), WORD(x * y * 900), WORD(65535 - x * 4000)};
    // All the pictures are made before the loop starts, and the loop unloads each one once it has
    // been saved.
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FIBITMAP* picture;
        int saveFlags;
    } cases[] = {
        {"1bit.png", FIF_PNG, patterned(1), 0},
        {"1bit-alpha.png", FIF_PNG, patterned(1, true), 0},
        {"4bit.png", FIF_PNG, patterned(4), 0},
        {"4bit-alpha.png", FIF_PNG, patterned(4, true), 0},
        {"palette.png", FIF_PNG, patterned(8), 0},
        {"palette-alpha.png", FIF_PNG, patterned(8, true), 0},
        {"grey.png", FIF_PNG, FreeImage_Clone(grey), 0},
        {"rgb.png", FIF_PNG, patterned(24), 0},
        {"rgba.png", FIF_PNG, patterned(32), 0},
        {"rgba16.png", FIF_PNG, FreeImage_Clone(rgba16), 0},
        {"palette-alpha.gif", FIF_GIF, patterned(8, true), 0},
        {"palette.bmp", FIF_BMP, patterned(8), 0},
        {"rgb.bmp", FIF_BMP, patterned(24), 0},
        {"565.bmp", FIF_BMP, patterned(16, false, true), 0},
        {"555.tga", FIF_TARGA, patterned(16), 0},
        {"palette.tga", FIF_TARGA, patterned(8), 0},
        {"rgb.tga", FIF_TARGA, patterned(24), 0},
        {"rgba.tga", FIF_TARGA, patterned(32), 0},
        {"rgb.jpg", FIF_JPEG, patterned(24), JPEG_QUALITYSUPERB},
        {"grey.jpg", FIF_JPEG, FreeImage_Clone(grey), JPEG_QUALITYSUPERB},
    };
    // The table holds clones of these two, so they can go now; without the clones the loop would
    // unload them a second time.
    FreeImage_Unload(grey);
    FreeImage_Unload(rgba16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.picture, nullptr);
        const std::string path = dir.file(c.name);
        const bool saved = FreeImage_Save(c.format, c.picture, path.c_str(), c.saveFlags);
        // Unloaded before the result is checked, so that this bitmap is freed even if saving it
        // failed.
        FreeImage_Unload(c.picture);
        ASSERT_TRUE(saved);
        // The file is read back instead of using the picture in memory, because JPEG changes the
        // pixels and a format may store them in another form.
        FIBITMAP* decoded = FreeImage_Load(c.format, path.c_str(), 0);
        ASSERT_NE(decoded, nullptr);
        FIBITMAP* reference = FreeImage_ConvertTo32Bits(decoded);
        FreeImage_Unload(decoded);
        ASSERT_NE(reference, nullptr);
        const int w = (int)FreeImage_GetWidth(reference), h = (int)FreeImage_GetHeight(reference);
        std::string want;
        // The library's rows run from the bottom up, as the loader's do, so appending them in
        // order gives a layout that can be compared byte by byte. Only the w * 4 bytes of pixels
        // are taken from each row.
        for (int y = 0; y < h; ++y)
            want.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(reference, y)), (size_t)w * 4);
        FreeImage_Unload(reference);
        const std::string bytes = qvtest::readBinaryFile(path);
        // The file and the memory overload are held to the same bytes, so they cannot drift apart.
        for (bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
            int width = 0, height = 0;
            ColorFormat format = kColorFormatNone;
            bool bottomUp = false;
            unsigned char* pixels =
                fromMemory ? ImageLoader::instance()->load((unsigned char*)bytes.data(), (unsigned)bytes.size(), width,
                                                           height, format, bottomUp)
                           : ImageLoader::instance()->load(path, width, height, format, bottomUp);
            ASSERT_NE(pixels, nullptr);
            // The size has to match before the buffer is read, since the copy below takes w * h *
            // 4 bytes from it.
            ASSERT_EQ(width, w);
            ASSERT_EQ(height, h);
            EXPECT_TRUE(bottomUp);
            // Copied so that the buffer can be released before the comparison, whatever its
            // outcome.
            const std::string got(reinterpret_cast<const char*>(pixels), (size_t)w * h * 4);
            std::free(pixels);
            for (size_t i = 0; i < want.size(); ++i)
                if (got[i] != want[i]) {
                    // The position is worked out from the byte index: with w = 13, byte 57 belongs
                    // to pixel 14, which is column 1 of row 1 from the bottom, and is its byte 1,
                    // green.
                    ADD_FAILURE() << "pixel " << i / 4 % (size_t)w << "," << i / 4 / (size_t)w << " byte " << i % 4
                                  << ": " << (int)(unsigned char)got[i] << " want " << (int)(unsigned char)want[i];
                    // Stops at the first difference; a wrong conversion would otherwise report up
                    // to 13 x 5 x 4 = 260 of them for one picture.
                    break;
                }
        }
    }
}

}  // namespace
