#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "media/GifDecoder.h"
#include "gl/GLTexture.h"
#include "media/GifSourceProvider.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// The provider's canvas as words.
std::vector<uint32_t> canvasOf(GifSourceProvider& p) {
    unsigned char* data = p.getCurrentFrameData();
    if (!data) return {};
    std::vector<uint32_t> out((size_t)p.getMetadata()->mWidth * p.getMetadata()->mHeight);
    std::memcpy(out.data(), data, out.size() * 4);
    std::free(data);
    return out;
}

// A 4x4 canvas written as rows of colours; 0 is transparent.
std::vector<uint32_t> canvas4(const std::vector<std::vector<int>>& rows) {
    std::vector<uint32_t> out;
    for (const auto& row : rows)
        for (int c : row) out.push_back(c < 0 ? 0u : gifCanvasWord((GifColor)c));
    return out;
}

constexpr int T = -1;  // transparent pixel
constexpr int R = kGifRed, G = kGifGreen, B = kGifBlue, W = kGifWhite, Y = kGifYellow;

TEST(GifSourceProvider, TimelineWithAndWithoutLoopBlock) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::vector<int> delaysCs;
        int loop;  // -1: no loop block
        int64_t frames;
        int64_t durationMs;
        double fps;
        std::map<uint64_t, int32_t> starts;
    } cases[] = {
        {"ten.gif", std::vector<int>(10, 4), -1, 10, 400, 25.0,
         {{0, 0}, {40, 1}, {80, 2}, {120, 3}, {160, 4}, {200, 5}, {240, 6}, {280, 7}, {320, 8}, {360, 9}}},
        {"ten-loop2.gif", std::vector<int>(10, 4), 2, 30, 1200, 25.0,
         {{0, 0}, {40, 1}, {80, 2}, {120, 3}, {160, 4}, {200, 5}, {240, 6}, {280, 7}, {320, 8}, {360, 9}}},
        {"still.gif", {7}, -1, 1, 100, 10.0, {{0, 0}}},
        {"still-loop2.gif", {7}, 2, 3, 300, 10.0, {{0, 0}}},
        // A delay of 0 counts as 100 ms in the time line.
        {"zero.gif", {0, 5, 10}, -1, 3, 250, 12.0, {{0, 0}, {100, 1}, {150, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<GifImageSpec> images;
        for (size_t i = 0; i < c.delaysCs.size(); ++i)
            images.push_back(gifFill(4, 4, (GifColor)(1 + i % 7), c.delaysCs[i]));
        std::string path = dir.file(c.name);
        ASSERT_TRUE(writeGif(path, 4, 4, 0, c.loop, images)) << c.name;
        GifSourceProvider provider(path, true);
        ASSERT_TRUE(provider.isValid()) << c.name;
        EXPECT_EQ(provider.getFilePath(), path);
        VideoSourceMetadata* m = provider.getMetadata();
        EXPECT_EQ(m->mColorFormat, kColorFormatRGBA);
        EXPECT_EQ(provider.outputColorFormat(), kColorFormatRGBA);
        EXPECT_EQ(m->mWidth, 4);
        EXPECT_EQ(m->mHeight, 4);
        EXPECT_EQ(m->mFrameCount, c.frames) << c.name;
        EXPECT_EQ(m->mDuration, c.durationMs) << c.name;
        EXPECT_DOUBLE_EQ(m->mFps, c.fps) << c.name;
        EXPECT_FLOAT_EQ(m->mPixelAspectRatio, 1.0f);
        EXPECT_EQ(provider.getTimeMap(), c.starts) << c.name;
    }
    // The decoder keeps reporting the stated delay of 0.
    GifDecoder decoder(dir.file("zero.gif").c_str(), true);
    std::vector<uint32_t> canvas(16);
    EXPECT_EQ(decoder.drawFrame(1, canvas.data(), -1), 0);
    EXPECT_EQ(decoder.drawFrame(2, canvas.data(), 1), 50);
    EXPECT_EQ(decoder.drawFrame(0, canvas.data(), -1), 100);  // the image before 0 is the last
}

TEST(GifSourceProvider, TimeSelectsTheImageAndWraps) {
    TempFolder dir;
    std::string path = dir.file("rgb.gif");
    ASSERT_TRUE(writeGif(path, 4, 4, 0, -1,
                         {gifFill(4, 4, kGifRed, 10), gifFill(4, 4, kGifGreen, 10),
                          gifFill(4, 4, kGifBlue, 10)}));
    GifSourceProvider provider(path, true);
    ASSERT_TRUE(provider.isValid());
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);  // nothing drawn yet
    struct Case {
        long us;
        GifColor color;
    } cases[] = {
        {0, kGifRed},      {50000, kGifRed},    {100000, kGifGreen},  // on a start: that image
        {99400, kGifRed},  {99600, kGifGreen},  // to the nearest millisecond
        {150000, kGifGreen}, {200000, kGifBlue}, {250000, kGifBlue},
        {300000, kGifRed},  // one play is 300 ms
        {350000, kGifRed},   {-50000, kGifBlue},  // 250 ms from the end
        {120000, kGifGreen},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(provider.seekToMicroseconds(nullptr, c.us)) << c.us;
        std::vector<uint32_t> px = canvasOf(provider);
        ASSERT_EQ(px.size(), 16u);
        EXPECT_EQ(px[5], gifCanvasWord(c.color)) << c.us;
    }
    // Frame indices wrap within one play, negative ones from the end.
    struct Frame {
        long f;
        GifColor color;
    } frames[] = {{4, kGifGreen}, {-1, kGifBlue}, {-3, kGifRed}, {3, kGifRed}, {2, kGifBlue}};
    for (const Frame& f : frames) {
        ASSERT_TRUE(provider.readNextFrame(nullptr, f.f));
        EXPECT_EQ(canvasOf(provider)[0], gifCanvasWord(f.color)) << f.f;
        ASSERT_TRUE(provider.seekToFrame(nullptr, f.f));
        EXPECT_EQ(canvasOf(provider)[0], gifCanvasWord(f.color)) << f.f;
    }
}

// 4x4: 0 red full screen (kept), 1 green 2x2 top-left (restore previous),
// 2 blue 2x2 bottom-right (restore background), 3 white pixel at (3, 0).
std::string makeDisposalGif(const TempFolder& dir) {
    std::string path = dir.file("disposal.gif");
    EXPECT_TRUE(writeGif(path, 4, 4, kGifYellow, -1,
                         {gifFill(4, 4, kGifRed, 4, 1), gifRect(0, 0, 2, 2, kGifGreen, 3),
                          gifRect(2, 2, 2, 2, kGifBlue, 2), gifRect(3, 0, 1, 1, kGifWhite, 0)}));
    return path;
}

const std::vector<std::vector<uint32_t>>& disposalCanvases() {
    static const std::vector<std::vector<uint32_t>> canvases = {
        canvas4({{R, R, R, R}, {R, R, R, R}, {R, R, R, R}, {R, R, R, R}}),
        canvas4({{G, G, R, R}, {G, G, R, R}, {R, R, R, R}, {R, R, R, R}}),
        // Image 1 restored the canvas kept after image 0.
        canvas4({{R, R, R, R}, {R, R, R, R}, {R, R, B, B}, {R, R, B, B}}),
        // Image 2 cleared its rectangle to transparent.
        canvas4({{R, R, R, W}, {R, R, R, R}, {R, R, T, T}, {R, R, T, T}}),
    };
    return canvases;
}

TEST(GifSourceProvider, DisposalsComposeInOrderFromScratchAndAfterAJumpBack) {
    TempFolder dir;
    std::string path = makeDisposalGif(dir);
    {
        GifSourceProvider provider(path, true);
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(provider.readNextFrame(nullptr, f));
            EXPECT_EQ(canvasOf(provider), disposalCanvases()[f]) << f;
        }
        for (int f : {1, 2, 0, 3, 2, 2, 3}) {
            ASSERT_TRUE(provider.readNextFrame(nullptr, f));
            EXPECT_EQ(canvasOf(provider), disposalCanvases()[f]) << "after jump to " << f;
        }
    }
    for (int f = 0; f < 4; ++f) {
        GifSourceProvider provider(path, true);
        ASSERT_TRUE(provider.readNextFrame(nullptr, f));
        EXPECT_EQ(canvasOf(provider), disposalCanvases()[f]) << "directly " << f;
    }
}

TEST(GifDecoder, DrawsOnlyWhatIsMissing) {
    TempFolder dir;
    GifDecoder decoder(makeDisposalGif(dir).c_str(), true);
    ASSERT_NE(decoder.handle(), nullptr);
    const uint32_t sentinel = 0x12345678u;
    std::vector<uint32_t> canvas(16, sentinel);
    // The same image again, or an earlier one than the canvas holds: nothing drawn.
    decoder.drawFrame(2, canvas.data(), 2);
    decoder.drawFrame(1, canvas.data(), 3);
    EXPECT_EQ(canvas, std::vector<uint32_t>(16, sentinel));
    // From scratch: the background fill hides whatever was there.
    decoder.drawFrame(2, canvas.data(), -1);
    EXPECT_EQ(canvas, disposalCanvases()[2]);
    // A stride wider than the screen leaves the gap alone.
    std::vector<uint32_t> wide(4 * 6, sentinel);
    decoder.drawFrame(3, wide.data(), 6, -1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(wide[y * 6 + x], x < 4 ? disposalCanvases()[3][y * 4 + x] : sentinel);
}

TEST(GifSourceProvider, BackgroundColourTransparencyAndClipping) {
    TempFolder dir;
    // Opaque first image smaller than the screen: the rest shows the background colour.
    std::string opaque = dir.file("opaque.gif");
    ASSERT_TRUE(writeGif(opaque, 4, 4, kGifYellow, -1, {gifRect(0, 0, 1, 1, kGifRed, 1)}));
    GifSourceProvider a(opaque, true);
    ASSERT_TRUE(a.readNextFrame(nullptr, 0));
    EXPECT_EQ(canvasOf(a), canvas4({{R, Y, Y, Y}, {Y, Y, Y, Y}, {Y, Y, Y, Y}, {Y, Y, Y, Y}}));

    // With a transparent colour in image 0 the canvas starts transparent and
    // transparent pixels leave it; an image reaching past the screen is clipped.
    std::string clear = dir.file("clear.gif");
    GifImageSpec first = gifRect(0, 0, 2, 1, kGifRed, 1);
    first.pixels = {kGifBlack, kGifRed};
    first.transparent = kGifBlack;
    GifImageSpec second = gifRect(2, 2, 3, 3, kGifGreen, 1);  // 3x3 at (2, 2) on a 4x4 screen
    second.pixels = {kGifGreen, kGifBlue, kGifWhite, kGifBlue, kGifGreen, kGifWhite,
                     kGifWhite, kGifWhite, kGifWhite};
    ASSERT_TRUE(writeGif(clear, 4, 4, kGifYellow, -1, {first, second}));
    GifSourceProvider b(clear, true);
    ASSERT_TRUE(b.readNextFrame(nullptr, 0));
    EXPECT_EQ(canvasOf(b), canvas4({{T, R, T, T}, {T, T, T, T}, {T, T, T, T}, {T, T, T, T}}));
    ASSERT_TRUE(b.readNextFrame(nullptr, 1));
    EXPECT_EQ(canvasOf(b), canvas4({{T, R, T, T}, {T, T, T, T}, {T, T, G, B}, {T, T, B, G}}));
}

TEST(GifDecoder, RestoreWithoutAKeptCanvasIsLoggedUnlessCovered) {
    TempFolder dir;
    struct Case {
        const char* name;
        int secondTransparent;
        bool logged;
    } cases[] = {
        {"covered.gif", -1, false},         // opaque full-screen image 1 skips the disposal
        {"see-through.gif", kGifBlack, true},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        GifImageSpec second = gifFill(4, 4, kGifGreen);
        second.transparent = c.secondTransparent;
        ASSERT_TRUE(writeGif(path, 4, 4, 0, -1, {gifFill(4, 4, kGifRed, 4, 3), second}));
        GifDecoder decoder(path.c_str(), true);
        std::vector<uint32_t> canvas(16);
        decoder.drawFrame(0, canvas.data(), -1);
        ::testing::internal::CaptureStdout();
        decoder.drawFrame(1, canvas.data(), 0);
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("Preserve buffer not allocated! ah!") != std::string::npos, c.logged)
            << c.name << ": " << log;
        EXPECT_EQ(canvas, std::vector<uint32_t>(16, gifCanvasWord(kGifGreen))) << c.name;
    }
}

TEST(GifSourceProvider, BrokenFilesAndProbes) {
    TempFolder dir;
    std::string notGif = dir.file("not.gif");
    writeBinaryFile(notGif, "this is not a picture");
    ::testing::internal::CaptureStdout();
    GifSourceProvider bad(notGif, true);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Gif load failed"), std::string::npos) << log;
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.readNextFrame(nullptr, 0));
    EXPECT_FALSE(bad.seekToMicroseconds(nullptr, 0));
    EXPECT_EQ(bad.getCurrentFrameData(), nullptr);
    EXPECT_EQ(bad.outputColorFormat(), kColorFormatNone);

    std::string good = makeDisposalGif(dir);
    std::string bytes = readBinaryFile(good);
    std::string cut = dir.file("cut.gif");
    writeBinaryFile(cut, bytes.substr(0, bytes.size() - 12));
    ::testing::internal::CaptureStdout();
    GifSourceProvider truncated(cut, true);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Gif slurp failed"), std::string::npos) << log;
    EXPECT_FALSE(truncated.isValid());

    // A file without images: giflib refuses to read it, so there is no source.
    std::string empty = dir.file("empty.gif");
    ASSERT_TRUE(writeGif(empty, 4, 4, 0, -1, {}));
    ::testing::internal::CaptureStdout();
    GifSourceProvider none(empty, true);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(none.isValid());
    EXPECT_NE(log.find("Gif slurp failed"), std::string::npos) << log;
    EXPECT_FALSE(none.readNextFrame(nullptr, 0));

    // A probe knows the size only.
    GifSourceProvider probe(good, false);
    EXPECT_TRUE(probe.isValid());
    EXPECT_EQ(probe.getMetadata()->mWidth, 4);
    EXPECT_EQ(probe.getMetadata()->mHeight, 4);
    EXPECT_EQ(probe.getMetadata()->mFrameCount, 0);
    EXPECT_EQ(probe.outputColorFormat(), kColorFormatRGBA);
    EXPECT_TRUE(probe.getTimeMap().empty());
    EXPECT_FALSE(probe.seekToMicroseconds(nullptr, 0));
}

// Sizes a GIF claims are refused by name before anything of that size is
// allocated: the screen (the canvas) already by a probe, each image block and
// the images together by the full decoder. Each file holds one pixel a block.
TEST(GifDecoder, ClaimedSizesBeyondThePictureLimitsAreRefused) {
    TempFolder dir;
    // 64 x 64 RGBA: 16384 bytes, and as many pixels for the images together.
    const long long budget = 64 * 64 * 4;
    struct Case {
        const char* name;
        int screenWidth, screenHeight;
        std::vector<std::pair<int, int>> blocks;
        bool probeValid;   // the screen alone
        bool pixelsHeld;   // every block holds its pixels (else one each)
        std::string line;  // the ERROR naming the size
    } cases[] = {
        {"screen.gif", 65535, 65535, {{1, 1}}, false, false, ": logical screen of 65535 x 65535 refused"},
        {"side.gif", 16, 16, {{1, 1}, {16385, 1}}, true, false, ": image 2 of 16385 x 1 refused"},
        {"block.gif", 16, 16, {{2048, 2048}}, true, false, ": image 1 of 2048 x 2048 refused"},
        {"sum.gif", 60, 60, std::vector<std::pair<int, int>>(5, {60, 60}), true, true,
         " refused: its images up to image 5 hold 18000 pixels, beyond the picture memory budget of 16384 bytes"},
    };
    setPictureMemoryBudget(budget);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<GifImageSpec> whole;
        for (const auto& size : c.blocks) whole.push_back(gifFill(size.first, size.second, kGifRed));
        ASSERT_TRUE(c.pixelsHeld ? writeGif(path, c.screenWidth, c.screenHeight, 0, -1, whole)
                                 : writeGifClaiming(path, c.screenWidth, c.screenHeight, c.blocks));
        ::testing::internal::CaptureStdout();
        GifSourceProvider probe(path, false);
        GifSourceProvider full(path, true);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(probe.isValid(), c.probeValid);
        EXPECT_FALSE(full.isValid());
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find("GIF " + path + c.line), std::string::npos) << log;
    }
    // Screen and images within the same budget are read.
    const std::string fits = dir.file("fits.gif");
    ASSERT_TRUE(writeGif(fits, 64, 64, 0, -1,
                         {gifRect(0, 0, 64, 32, kGifRed), gifRect(0, 32, 64, 32, kGifBlue), gifFill(64, 64, kGifGreen)}));
    ::testing::internal::CaptureStdout();
    GifSourceProvider full(fits, true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    ASSERT_TRUE(full.isValid());
    EXPECT_TRUE(full.readNextFrame(nullptr, 1));
    const std::vector<uint32_t> canvas = canvasOf(full);
    ASSERT_EQ(canvas.size(), 64u * 64u);
    EXPECT_EQ(canvas[0], gifCanvasWord(kGifRed));
    EXPECT_EQ(canvas[64 * 63], gifCanvasWord(kGifBlue));
    setPictureMemoryBudget(0);
}

}  // namespace
