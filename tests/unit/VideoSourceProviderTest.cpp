#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "MediaFixtures.h"
#include "gl/GLTexture.h"
#include "media/FFVideoReader.h"
#include "media/VideoSourceProvider.h"
#include "MediaCheck.h"

using namespace Quorvane::Core;
using qvtest::runFfmpeg;
using qvtest::TempFolder;

namespace {

// 64x48 at 25 fps, 50 frames, frame N filled with R = 5 N, G = 128, B = 64;
// H.264 with a GOP of 10 and B-frames.
std::string makePixelCodedVideo(const TempFolder& dir) {
    std::string path = dir.file("coded.mp4");
    bool ok = runFfmpeg({"-f", "lavfi", "-i",
                         "nullsrc=s=64x48:r=25:d=2,format=rgb24,geq=r='5*N':g=128:b=64",
                         "-c:v", "libx264", "-g", "10", "-bf", "2", "-crf", "1", "-pix_fmt",
                         "yuv420p", path});
    EXPECT_TRUE(ok) << qvtest::lastProgramErrors();
    return path;
}

struct Pixel {
    int r, g, b, a;
};

// Pixel (x, y) of the provider's current frame (RGBA, top row first).
Pixel pixelOf(VideoSourceProvider& p, int x, int y) {
    unsigned char* data = p.getCurrentFrameData();
    if (!data) return {-1, -1, -1, -1};
    const unsigned char* px = data + ((size_t)y * p.getMetadata()->mWidth + x) * 4;
    Pixel out{px[0], px[1], px[2], px[3]};
    std::free(data);
    return out;
}

::testing::AssertionResult showsFrame(VideoSourceProvider& p, long index) {
    Pixel px = pixelOf(p, 32, 24);
    int want = 5 * (int)index;
    if (std::abs(px.r - want) <= 3 && std::abs(px.g - 128) <= 3 && std::abs(px.b - 64) <= 3 &&
        px.a == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << index << " shows R=" << px.r
                                         << " G=" << px.g << " B=" << px.b << " A=" << px.a;
}

TEST(VideoSourceProvider, FramesInAnyOrderStepSeekAndDecodeThrough) {
    TempFolder dir;
    std::string path = makePixelCodedVideo(dir);
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    EXPECT_EQ(provider.getFilePath(), path);
    EXPECT_EQ(provider.outputColorFormat(), kColorFormatRGBA);
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);  // nothing decoded yet

    for (long f : {0L, 1L, 2L, 5L, 4L, 40L, 3L, 49L}) {
        ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
        EXPECT_TRUE(showsFrame(provider, f));
    }
    // The held frame is kept.
    EXPECT_TRUE(provider.readNextFrame(nullptr, 49));
    EXPECT_TRUE(showsFrame(provider, 49));

    // Past the end every read fails until the next seek.
    EXPECT_FALSE(provider.readNextFrame(nullptr, 50));
    EXPECT_FALSE(provider.readNextFrame(nullptr, 51));
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);
    ASSERT_TRUE(provider.readNextFrame(nullptr, 10));
    EXPECT_TRUE(showsFrame(provider, 10));
}

// The provider decodes the next frame ahead on a worker; whatever order the
// frames are asked in, each must be exactly the frame a plain reader decodes
// stepping from the start.
TEST(VideoSourceProvider, DecodingAheadKeepsEveryFrameExact) {
    TempFolder dir;
    std::string path = makePixelCodedVideo(dir);
    std::vector<std::vector<unsigned char>> reference;
    {
        FFVideoReader reader(path, kColorFormatRGBA);
        ASSERT_TRUE(reader.validForDecode());
        while (reader.readNextFrame()) {
            AVFrame* frame = reader.getColorConvertedFrame();
            ASSERT_TRUE(frame);
            reference.emplace_back(frame->data[0], frame->data[0] + frame->linesize[0] * 48);
        }
    }
    ASSERT_EQ(reference.size(), 50u);

    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    auto matches = [&](long f) -> ::testing::AssertionResult {
        std::unique_ptr<unsigned char, decltype(&std::free)> data(provider.getCurrentFrameData(),
                                                                  &std::free);
        if (!data) return ::testing::AssertionFailure() << "no picture for frame " << f;
        if (std::memcmp(data.get(), reference[f].data(), reference[f].size()) != 0)
            return ::testing::AssertionFailure() << "frame " << f << " differs";
        return ::testing::AssertionSuccess();
    };
    // Steps of one, repeats, skips of two and three, jumps forward and back.
    for (long f : {0L, 1L, 2L, 2L, 3L, 5L, 8L, 9L, 20L, 21L, 22L, 12L, 13L, 16L, 17L, 48L, 49L}) {
        ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
        EXPECT_TRUE(matches(f));
    }
    EXPECT_FALSE(provider.readNextFrame(nullptr, 50));
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);
    ASSERT_TRUE(provider.seekToMicroseconds(nullptr, 1200000));
    EXPECT_TRUE(matches(30));
    ASSERT_TRUE(provider.readNextFrame(nullptr, 31));
    EXPECT_TRUE(matches(31));
    ASSERT_TRUE(provider.seekToFrame(nullptr, 7));
    EXPECT_TRUE(matches(7));
    ASSERT_TRUE(provider.readNextFrame(nullptr, 8));
    EXPECT_TRUE(matches(8));
    // Told the frame that comes next, the provider steps there meanwhile,
    // converting only its picture; asked for another one, it still gives
    // exactly that: an earlier one, a later one, or one past the end.
    const struct {
        long asked, next;
    } steps[] = {{10, 12}, {12, 15}, {13, 15}, {15, 16}, {18, 21}, {20, 23}, {23, 24}, {24, 26}, {49, 50}};
    for (const auto& step : steps) {
        provider.expectFrame(step.next);
        ASSERT_TRUE(provider.readNextFrame(nullptr, step.asked)) << step.asked;
        EXPECT_TRUE(matches(step.asked)) << "then " << step.next;
    }
    EXPECT_FALSE(provider.readNextFrame(nullptr, 50));
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);
    // Dropped while the next frame is being decoded.
}

// A caller taking every n-th frame (a drawing pipeline of n, or a faster
// file in a slower render) reads on through the pictures between while no key
// picture lies on the way, in files whose index names their key pictures and
// in one without an index, and gets exactly the frames of reading every
// picture; a jump past a key picture still seeks.
TEST(VideoSourceProvider, EveryNthFrameReadsOnInsteadOfSeeking) {
    TempFolder dir;
    // 100 pictures, key pictures at 0, 30, 60 and 90.
    const struct {
        const char* name;
        long start, stride;
        long long fewestSeeks, mostSeeks;
    } cases[] = {
        {"gop.mp4", 0, 4, 0, 3},  {"gop.mp4", 13, 6, 1, 4}, {"gop.mp4", 2, 8, 0, 3},
        {"gop.mp4", 0, 12, 0, 3}, {"gop.mkv", 0, 4, 0, 3},  {"gop.mkv", 5, 6, 1, 4},
        {"gop.ts", 0, 4, 0, 0},   {"gop.ts", 1, 12, 0, 0},  {"gop.mp4", 0, 70, 1, 1},
    };
    std::map<std::string, std::vector<std::vector<unsigned char>>> references;
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (references.count(c.name) == 0) {
            ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-c:v", "libx264", "-g",
                                   "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p", path}))
                << qvtest::lastProgramErrors();
            VideoSourceProvider plain(path, nullptr);
            ASSERT_TRUE(plain.isValid());
            std::vector<std::vector<unsigned char>>& frames = references[c.name];
            for (long f = 0; plain.readNextFrame(nullptr, f); ++f) {
                frames.emplace_back(64 * 48 * 4);
                ASSERT_TRUE(plain.copyCurrentFrame(frames.back().data()));
            }
            ASSERT_EQ(frames.size(), 100u) << c.name;
        }
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.start) + " every " +
                     std::to_string(c.stride));
        const std::vector<std::vector<unsigned char>>& frames = references[c.name];
        VideoSourceProvider provider(path, nullptr);
        ASSERT_TRUE(provider.isValid());
        const long long before = VideoSourceProvider::seeksMade();
        std::vector<unsigned char> shown(64 * 48 * 4);
        for (long f = c.start; f < 100; f += c.stride) {
            ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
            ASSERT_TRUE(provider.copyCurrentFrame(shown.data())) << f;
            EXPECT_TRUE(shown == frames[size_t(f)]) << "frame " << f << " differs";
        }
        const long long seeks = VideoSourceProvider::seeksMade() - before;
        EXPECT_GE(seeks, c.fewestSeeks);
        EXPECT_LE(seeks, c.mostSeeks);
    }
}

TEST(VideoSourceProvider, SeekByTimeLandsOnTheFirstFrameAtOrAfterIt) {
    TempFolder dir;
    std::string path = makePixelCodedVideo(dir);
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    struct Case {
        long us;
        long frame;
    } cases[] = {
        {1000000, 25},  // on a frame
        {1010000, 26},  // between frames 25 (1.00 s) and 26 (1.04 s)
        {0, 0},
        {360000, 9},    // last frame of a GOP
        {1960000, 49},  // the last frame, inside the last second
        {400000, 10},   // backwards onto a key frame
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(provider.seekToMicroseconds(nullptr, c.us)) << c.us;
        EXPECT_TRUE(showsFrame(provider, c.frame)) << c.us;
    }
    // Stepping on from a seek decodes the following frame.
    ASSERT_TRUE(provider.readNextFrame(nullptr, 11));
    EXPECT_TRUE(showsFrame(provider, 11));
}

TEST(VideoSourceProvider, MetadataOfThirtyFramesPerSecond) {
    TempFolder dir;
    std::string path = dir.file("t30.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=30:d=3", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", path}));
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    VideoSourceMetadata* m = provider.getMetadata();
    EXPECT_TRUE(m->mHasVideo);
    EXPECT_DOUBLE_EQ(m->mFps, 30.0);
    EXPECT_EQ(m->mFrameCount, 90);
    EXPECT_EQ(m->mDuration, 3000);
    EXPECT_EQ(m->mWidth, 64);
    EXPECT_EQ(m->mHeight, 48);
    EXPECT_EQ(m->mColorFormat, kColorFormatRGBA);
    EXPECT_DOUBLE_EQ(m->mRotation, 0.0);
    EXPECT_FLOAT_EQ(m->mPixelAspectRatio, 1.0f);
}

TEST(VideoSourceProvider, WithoutAStatedFrameCountTheContainerGivesTheDuration) {
    TempFolder dir;
    std::string mp4 = makePixelCodedVideo(dir);
    std::string mkv = dir.file("coded.mkv");
    ASSERT_TRUE(runFfmpeg({"-i", mp4, "-c", "copy", mkv}));
    VideoSourceProvider provider(mkv, nullptr);
    ASSERT_TRUE(provider.isValid());
    VideoSourceMetadata* m = provider.getMetadata();
    EXPECT_EQ(m->mFrameCount, 0);
    EXPECT_EQ(m->mDuration, 2000);
    EXPECT_DOUBLE_EQ(m->mFps, 25.0);
    EXPECT_EQ(m->getFrameCount(), 50);  // lround(2000 * 25 / 1000)
    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    EXPECT_TRUE(showsFrame(provider, 0));
    ASSERT_TRUE(provider.readNextFrame(nullptr, 30));
    EXPECT_TRUE(showsFrame(provider, 30));
}

TEST(VideoSourceProvider, OddSizeConvertsToPackedRows) {
    TempFolder dir;
    std::string path = dir.file("odd.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=321x241:r=25:d=0.4,format=rgb24,geq=r=200:g=100:b=50",
                           "-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv444p", path}));
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    EXPECT_EQ(provider.getMetadata()->mWidth, 321);
    EXPECT_EQ(provider.getMetadata()->mHeight, 241);
    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    // Rows are exactly 321 * 4 bytes: the last pixel of the buffer is the
    // bottom-right pixel of the picture.
    for (auto xy : {std::pair<int, int>{0, 0}, {320, 0}, {0, 240}, {320, 240}, {160, 120}}) {
        Pixel px = pixelOf(provider, xy.first, xy.second);
        EXPECT_NEAR(px.r, 200, 3) << xy.first << "," << xy.second;
        EXPECT_NEAR(px.g, 100, 3) << xy.first << "," << xy.second;
        EXPECT_NEAR(px.b, 50, 3) << xy.first << "," << xy.second;
        EXPECT_EQ(px.a, 255);
    }
}

TEST(VideoSourceProvider, DisplayMatrixRotationOf90Gives270) {
    TempFolder dir;
    std::string plain = dir.file("plain.mp4");
    std::string rotated = dir.file("rotated.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.4", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", plain}));
    ASSERT_TRUE(runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}));
    VideoSourceProvider provider(rotated, nullptr);
    ASSERT_TRUE(provider.isValid());
    EXPECT_DOUBLE_EQ(provider.getMetadata()->mRotation, 270.0);
    // The picture keeps its decoded size.
    EXPECT_EQ(provider.getMetadata()->mWidth, 64);
    EXPECT_EQ(provider.getMetadata()->mHeight, 48);
}

TEST(FFVideoReader, RotationFromTagAndDisplayMatrix) {
    struct Case {
        const char* tag;      // null: no tag
        bool hasMatrix;
        double matrixAngle;   // what av_display_rotation_get reads from the matrix
        double expected;
    } cases[] = {
        {"90", false, 0, 90},
        {"90", true, 45, 90},          // a number other than 0 wins over the matrix
        {"abc", true, 90, 270},        // not a number: the matrix
        {"0", true, 90, 270},
        {"", true, -90, 90},
        {nullptr, true, 135, 225},
        {nullptr, false, 0, 0},
        {"359.5", false, 0, -0.5},     // within 0.9 degree below 360
        {"358", false, 0, 358},
        {"-90", false, 0, 270},
        {"450", false, 0, 90},
        // Not finite: ignored, as if there were no tag.
        {"nan", true, 90, 270},
        {"inf", false, 0, 0},
        {"-inf", true, -90, 90},
        // Huge values turn by what is left of whole turns.
        {"1e9", false, 0, 280},
        {"-1e9", false, 0, 80},
    };
    for (const Case& c : cases) {
        AVFormatContext* format = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(format, nullptr);
        ASSERT_NE(stream, nullptr);
        if (c.tag) av_dict_set(&stream->metadata, "rotate", c.tag, 0);
        if (c.hasMatrix) {
            uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX,
                                                    9 * sizeof(int32_t));
            ASSERT_NE(data, nullptr);
            // Setting an angle makes the matrix read its negative.
            av_display_rotation_set(reinterpret_cast<int32_t*>(data), -c.matrixAngle);
            ASSERT_NEAR(av_display_rotation_get(reinterpret_cast<int32_t*>(data)), c.matrixAngle,
                        1e-6);
        }
        std::string ignored;
        EXPECT_NEAR(FFVideoReader::getRotation(stream, &ignored), c.expected, 1e-6)
            << (c.tag ? c.tag : "(none)") << " matrix " << c.hasMatrix << " " << c.matrixAngle;
        const bool finite = !c.tag || std::isfinite(std::strtod(c.tag, nullptr));
        EXPECT_EQ(ignored, finite ? "" : c.tag);
        avformat_free_context(format);
    }
}

// The picture is turned only by right angles: the nearest one, angles within
// 45 degrees of none (or non-finite ones) not at all.
TEST(VideoSourceMetadata, QuarterTurnsOfARotation) {
    const struct {
        double degrees;
        int turns;
    } cases[] = {{0, 0},   {-0.5, 0}, {45, 0},  {45.9, 0},  {46, 1},  {90, 1},   {135.9, 1}, {136, 2},
                 {180, 2}, {225, 2},  {226, 3}, {280, 3},   {315, 3}, {316, 0},  {359, 0},   {450, 1},
                 {std::nan(""), 0},   {HUGE_VAL, 0}};
    for (const auto& c : cases) EXPECT_EQ(VideoSourceMetadata::quarterTurnsOf(c.degrees), c.turns) << c.degrees;
}

// A tag that is no number, or an angle that is no right angle, is named once
// with the turn shown; a right angle is not.
TEST(VideoSourceProvider, RotationTagsThatAreNoRightAngleAreNamed) {
    TempFolder dir;
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.2", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", plain}));
    const struct {
        const char* tag;
        double rotation;
        std::string line;  // "": none
    } cases[] = {
        {"nan", 0, "rotation tag \"nan\" is no number of degrees and is ignored; shown turned 0 degrees"},
        {"1e9", 280, "rotation of 280 degrees is no right angle; shown turned 270 degrees"},
        {"45", 45, "rotation of 45 degrees is no right angle; shown turned 0 degrees"},
        {"270", 270, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tagged = dir.file(std::string("tagged-") + c.tag + ".mkv");
        ASSERT_TRUE(runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", std::string("ROTATE=") + c.tag, tagged}));
        ::testing::internal::CaptureStdout();
        {
            VideoSourceProvider first(tagged, nullptr);
            VideoSourceProvider second(tagged, nullptr);
            EXPECT_DOUBLE_EQ(first.getMetadata()->mRotation, c.rotation);
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (c.line.empty()) {
            EXPECT_EQ(log.find("rotation"), std::string::npos) << log;
        } else {
            const std::string named = "Video " + tagged + ": " + c.line;
            const size_t at = log.find(named);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find(c.line, at + named.size()), std::string::npos) << "named twice: " << log;
            EXPECT_NE(log.rfind("[WARN", at), std::string::npos) << log;
        }
    }
}

// The last picture is found also when pictures are more than a second apart
// and the stated length is far beyond them: pictures at 0, 2 and 4 s.
TEST(FFVideoReader, LastPictureOfSlowVideo) {
    TempFolder dir;
    const std::string slow = dir.file("slow.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=0.5:d=6", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           slow}));
    for (const double stated : {6.0, 40.0, 40000.0}) {
        FFVideoReader reader(slow, kColorFormatNone);
        double last = -1.0;
        ASSERT_TRUE(reader.findLastPicture(stated, last)) << stated;
        EXPECT_NEAR(last, 4.0, 1e-3) << stated;
    }
}

TEST(FFVideoReader, PixelFormatTables) {
    EXPECT_EQ(FFVideoReader::AVPixelFormatFromAVSourceColorFormat(kColorFormatRGB), AV_PIX_FMT_RGB24);
    EXPECT_EQ(FFVideoReader::AVPixelFormatFromAVSourceColorFormat(kColorFormatRGBA), AV_PIX_FMT_RGBA);
    EXPECT_EQ(FFVideoReader::AVPixelFormatFromAVSourceColorFormat(kColorFormatYUV420P),
              AV_PIX_FMT_YUV420P);
    EXPECT_EQ(FFVideoReader::AVPixelFormatFromAVSourceColorFormat(kColorFormatNone), -1);
    EXPECT_EQ(FFVideoReader::AVPixelFormatFromAVSourceColorFormat((ColorFormat)4), -1);
    EXPECT_EQ(FFVideoReader::AVSourceColorFormatFromAVPixelFormat(AV_PIX_FMT_RGB24), kColorFormatRGB);
    EXPECT_EQ(FFVideoReader::AVSourceColorFormatFromAVPixelFormat(AV_PIX_FMT_RGBA), kColorFormatRGBA);
    EXPECT_EQ(FFVideoReader::AVSourceColorFormatFromAVPixelFormat(AV_PIX_FMT_YUV420P),
              kColorFormatYUV420P);
    EXPECT_EQ(FFVideoReader::AVSourceColorFormatFromAVPixelFormat(AV_PIX_FMT_NV12), kColorFormatNone);
}

TEST(VideoSourceProvider, MissingFileIsInvalidAndLogged) {
    TempFolder dir;
    std::string path = dir.file("missing.mp4");
    ::testing::internal::CaptureStdout();
    VideoSourceProvider provider(path, nullptr);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Could not open source file " + path + " error: "), std::string::npos) << log;
    EXPECT_FALSE(provider.isValid());
    EXPECT_FALSE(provider.readNextFrame(nullptr, 0));
    EXPECT_FALSE(provider.seekToFrame(nullptr, 3));
    EXPECT_FALSE(provider.seekToMicroseconds(nullptr, 1000));
    EXPECT_EQ(provider.getCurrentFrameData(), nullptr);
    EXPECT_EQ(provider.outputColorFormat(), kColorFormatNone);
    EXPECT_FALSE(provider.getMetadata()->mHasVideo);
    EXPECT_EQ(provider.getMetadata()->mDuration, 0);
}

TEST(VideoSourceProvider, AudioOnlyFileIsInvalidWithTheContainerDuration) {
    TempFolder dir;
    std::string path = dir.file("tone.m4a");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac",
                           path}));
    VideoSourceProvider provider(path, nullptr);
    EXPECT_FALSE(provider.isValid());
    EXPECT_FALSE(provider.readNextFrame(nullptr, 0));
    EXPECT_NEAR((double)provider.getMetadata()->mDuration, 2000.0, 50.0);
}

TEST(VideoSourceProvider, CorruptFileFailsWithoutHanging) {
    TempFolder dir;
    std::string good = makePixelCodedVideo(dir);
    // Keep the container header but overwrite the coded pictures with noise.
    std::string bytes;
    {
        FILE* f = std::fopen(good.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    std::string broken = dir.file("broken.mp4");
    std::string truncated = dir.file("truncated.mp4");
    {
        std::string noisy = bytes;
        unsigned seed = 7;
        for (size_t i = 64; i < noisy.size(); i += 3) {
            seed = seed * 1103515245u + 12345u;
            noisy[i] = (char)(seed >> 16);
        }
        FILE* f = std::fopen(broken.c_str(), "wb");
        std::fwrite(noisy.data(), 1, noisy.size(), f);
        std::fclose(f);
        f = std::fopen(truncated.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
        std::fclose(f);
    }
    for (const std::string& path : {broken, truncated}) {
        VideoSourceProvider provider(path, nullptr);
        if (!provider.isValid()) continue;
        for (long f : {0L, 1L, 30L, 5L, 49L, 2L}) {
            provider.readNextFrame(nullptr, f);
            std::free(provider.getCurrentFrameData());
        }
        provider.seekToMicroseconds(nullptr, 1990000);
    }
    SUCCEED();
}


// 64x48 card: (200, 40, 40) top left, (40, 200, 40) top right, (40, 40, 200)
// bottom left, (220, 220, 220) bottom right.
const char* const kCard =
    "nullsrc=s=64x48:r=25:d=0.4,format=rgb24,"
    "geq=r='if(lt(Y,H/2),if(lt(X,W/2),200,40),if(lt(X,W/2),40,220))'"
    ":g='if(lt(Y,H/2),if(lt(X,W/2),40,200),if(lt(X,W/2),40,220))'"
    ":b='if(lt(Y,H/2),40,if(lt(X,W/2),200,220))'";
const int kCardPoints[4][2] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};

// The first frame as the ffmpeg program decodes it to RGBA rows.
std::string ffmpegFirstFrame(const std::string& path) {
    std::string raw;
    qvtest::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-frames:v",
                        "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                       &raw);
    return raw;
}

Pixel pixelOfRows(const std::string& rows, int x, int y, int width) {
    const size_t at = ((size_t)y * width + x) * 4;
    if (rows.size() < at + 4) return {-1, -1, -1, -1};
    const unsigned char* px = (const unsigned char*)rows.data() + at;
    return {px[0], px[1], px[2], px[3]};
}

bool near(const Pixel& a, const Pixel& b, int levels) {
    return std::abs(a.r - b.r) <= levels && std::abs(a.g - b.g) <= levels &&
           std::abs(a.b - b.b) <= levels && std::abs(a.a - b.a) <= levels;
}

TEST(VideoSourceProvider, ColoursFollowTheStreamsMatrixAndRangeTags) {
    struct Case {
        const char* name;
        std::vector<std::string> encode;  // scaler output and tags
        int levels;                       // against ffmpeg's own decode
    };
    const Case cases[] = {
        {"bt709.mp4",
         {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace",
          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
         3},
        {"bt601.mp4",
         {"-vf", "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace",
          "smpte170m", "-color_range", "tv"},
         3},
        {"full.mp4",
         {"-vf", "scale=out_color_matrix=bt601:out_range=pc,format=yuv420p", "-color_range", "pc"},
         3},
        {"bt709full.mkv",
         {"-vf", "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p", "-colorspace",
          "bt709", "-color_range", "pc"},
         3},
        // The fast scaler drops the low bits of 10-bit samples.
        {"bt709-10bit.mkv",
         {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le", "-colorspace",
          "bt709", "-color_range", "tv"},
         5},
        {"bt2020.mkv",
         {"-vf", "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p", "-colorspace",
          "bt2020nc", "-color_range", "tv"},
         3},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"-f", "lavfi", "-i", kCard};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        for (const char* a : {"-c:v", "libx264", "-crf", "1"}) args.push_back(a);
        args.push_back(path);
        ASSERT_TRUE(runFfmpeg(args)) << qvtest::lastProgramErrors();
        VideoSourceProvider provider(path, nullptr);
        ASSERT_TRUE(provider.isValid());
        ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
        const std::string reference = ffmpegFirstFrame(path);
        for (const auto& p : kCardPoints) {
            const Pixel want = pixelOfRows(reference, p[0], p[1], 64);
            const Pixel got = pixelOf(provider, p[0], p[1]);
            EXPECT_TRUE(near(got, want, c.levels))
                << "at " << p[0] << "," << p[1] << ": " << got.r << " " << got.g << " " << got.b
                << " against ffmpeg's " << want.r << " " << want.g << " " << want.b;
        }
    }
}

TEST(VideoSourceProvider, BT709CardShowsItsOwnColours) {
    TempFolder dir;
    const std::string path = dir.file("card709.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", kCard, "-vf",
                           "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                           "-colorspace", "bt709", "-color_range", "tv", "-c:v", "libx264",
                           "-crf", "1", path}))
        << qvtest::lastProgramErrors();
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    const Pixel want[4] = {{200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255},
                           {220, 220, 220, 255}};
    for (int i = 0; i < 4; ++i) {
        const Pixel got = pixelOf(provider, kCardPoints[i][0], kCardPoints[i][1]);
        EXPECT_TRUE(near(got, want[i], 8)) << i << ": " << got.r << " " << got.g << " " << got.b;
    }
}

// A WebM whose bottom-left quarter is transparent, coded with alpha.
TEST(VideoSourceProvider, VP8AndVP9KeepTheirAlpha) {
    TempFolder dir;
    const std::string source =
        "color=c=0x2526C4:s=64x48:r=25:d=0.4,format=rgba,"
        "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W/2)*gte(Y,H/2),0,255)'";
    for (const char* codec : {"libvpx", "libvpx-vp9"}) {
        SCOPED_TRACE(codec);
        const std::string path = dir.file(std::string(codec) + ".webm");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", source, "-c:v", codec, "-pix_fmt",
                               "yuva420p", "-auto-alt-ref", "0", "-b:v", "1M", path}))
            << qvtest::lastProgramErrors();
        VideoSourceProvider provider(path, nullptr);
        ASSERT_TRUE(provider.isValid());
        for (long f : {0L, 1L, 5L}) {
            ASSERT_TRUE(provider.readNextFrame(nullptr, f));
            EXPECT_LE(pixelOf(provider, 16, 36).a, 8) << "transparent quarter, frame " << f;
            const Pixel opaque = pixelOf(provider, 48, 12);
            EXPECT_GE(opaque.a, 247);
            EXPECT_GE(opaque.b, 180);
        }
    }
}


// Frame i of a variable-rate file is its picture i, at its own time, stepping
// and seeking alike.
TEST(VideoSourceProvider, VariableRateFramesFollowTheirTimes) {
    TempFolder dir;
    for (const char* name : {"vfr.mkv", "vfr.mp4"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(qvtest::makeVariableRateVideo(dir, name)) << qvtest::lastProgramErrors();
        const double times[] = {0.2, 0.8, 0.96, 1.04, 1.2, 1.8};
        // Every frame in order, then jumps that seek.
        for (bool seeking : {false, true}) {
            VideoSourceProvider provider(dir.file(name), nullptr);
            ASSERT_TRUE(provider.isValid());
            const VideoSourceMetadata md = *provider.getMetadata();
            // Found uneven, whether the file states its average rate (MP4, 30 fps)
            // or one rate (Matroska, 10 fps): 10 red at 10 fps, 50 green at 50 fps.
            ASSERT_EQ(md.mPictureTimes.size(), 60u);
            long next = 0;
            for (double t : times) {
                const long index = (long)md.pictureAt(t);
                EXPECT_EQ(index, t < 1.0 ? (long)(t * 10 + 0.001) : 10 + (long)((t - 1.0) * 50 + 0.001));
                if (!seeking)
                    for (; next < index; ++next) provider.readNextFrame(nullptr, next);
                ASSERT_TRUE(provider.readNextFrame(nullptr, index)) << t;
                const Pixel px = pixelOf(provider, 32, 24);
                const bool red = t < 1.0;
                EXPECT_EQ(px.r > 150, red) << t << (seeking ? " seeking" : " stepping");
                EXPECT_EQ(px.g > 80, !red) << t << (seeking ? " seeking" : " stepping");
                if (seeking) provider.readNextFrame(nullptr, 0);
            }
        }
    }
}


// A slow last stretch (50 fps, then 10 fps): the last index falls after the
// last picture, and a seek there holds that picture.
TEST(VideoSourceProvider, SeekPastTheLastPictureHoldsIt) {
    TempFolder dir;
    ASSERT_TRUE(qvtest::makeVariableRateVideo(dir, "slow-last.mkv", true)) << qvtest::lastProgramErrors();
    VideoSourceProvider provider(dir.file("slow-last.mkv"), nullptr);
    ASSERT_TRUE(provider.isValid());
    const double fps = provider.getMetadata()->mFps;
    ASSERT_GT(fps, 20.0);
    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    EXPECT_GT(pixelOf(provider, 32, 24).g, 80);
    // 1.95 s: after the last picture (1.9 s), before the file's end.
    ASSERT_TRUE(provider.readNextFrame(nullptr, (long)(1.95 * fps)));
    const Pixel last = pixelOf(provider, 32, 24);
    EXPECT_GT(last.r, 150);
    EXPECT_LT(last.g, 80);
}

// An even Matroska file is told even from its first and last pictures: one
// second of a two-minute file reads a few MB, not the file.
TEST(VideoSourceProvider, EvenMatroskaIsNotReadWholeToShowOneSecond) {
    TempFolder dir;
    const std::string path = dir.file("long.mkv");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x72:r=25:d=120,noise=alls=60:allf=t", "-c:v",
                           "mpeg4", "-q:v", "2", "-g", "50", path}))
        << qvtest::lastProgramErrors();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 20LL << 20);
    const long long before = qvtest::bytesReadSoFar();
    ASSERT_GE(before, 0);
    {
        VideoSourceProvider provider(path, nullptr);
        ASSERT_TRUE(provider.isValid());
        EXPECT_TRUE(provider.getMetadata()->mPictureTimes.empty());
        for (long f = 0; f < 25; ++f) ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
    }
    const long long read = qvtest::bytesReadSoFar() - before;
    if (qvtest::kReadCountsAreTheCodes) {
        EXPECT_LT(read, 6LL << 20) << "of a file of " << st.st_size << " bytes";
    }
}

// A variable-rate video with a longer sound track lasts as long as its own
// pictures: it loops after its last picture's duration, not the sound's end.
TEST(VideoSourceProvider, VariableRateVideoLastsItsOwnPicturesNotItsSound) {
    TempFolder dir;
    ASSERT_TRUE(qvtest::makeVariableRateVideo(dir, "pictures.mkv")) << qvtest::lastProgramErrors();
    for (const char* name : {"sound.mkv", "sound.mp4"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(runFfmpeg({"-i", dir.file("pictures.mkv"), "-f", "lavfi", "-i", "sine=d=6", "-map", "0:v",
                               "-map", "1:a", "-c:v", "copy", "-c:a", "aac", dir.file(name)}))
            << qvtest::lastProgramErrors();
        VideoSourceProvider provider(dir.file(name), nullptr);
        ASSERT_TRUE(provider.isValid());
        const VideoSourceMetadata& md = *provider.getMetadata();
        ASSERT_EQ(md.mPictureTimes.size(), 60u);
        // The last picture, at 1.98 s, lasts what its packet says: 20 ms, or
        // 100 ms where Matroska gives every packet its stated 10 fps.
        EXPECT_GE(md.mDuration, 2000);
        EXPECT_LE(md.mDuration, 2080);
        // 0.3 s into the second pass shows red picture 3; held, the last picture.
        const double length = (double)md.mDuration / 1000.0;
        EXPECT_EQ(md.pictureAt(length + 0.3, true), 3);
        EXPECT_EQ(md.pictureAt(length + 0.3, false), 59);
    }
}

// Containers that round times to milliseconds (29.97 fps in Matroska): a
// seek lands on the same picture as stepping, and the picture after it follows.
TEST(VideoSourceProvider, SeeksAndStepsAgreeOnMillisecondTimes) {
    TempFolder dir;
    const std::string path = dir.file("ntsc.mkv");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=64x48:r=30000/1001:d=2,format=rgb24,geq=r='5*N':g=128:b=64",
                           "-c:v", "libx264", "-g", "10", "-bf", "2", "-crf", "1", "-pix_fmt",
                           "yuv420p", path}))
        << qvtest::lastProgramErrors();
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());
    for (long f : {0L, 5L, 3L, 4L, 20L, 21L, 22L, 40L, 41L, 8L}) {
        ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
        EXPECT_TRUE(showsFrame(provider, f));
    }
}

// A stream without a container states no length: its pictures are counted
// when it is opened, so a render steps through them (it held the first
// picture for good) and a seek finds them.
TEST(VideoSourceProvider, RawStreamsAreCountedByTheirPictures) {
    TempFolder dir;
    const struct {
        const char* name;
        std::vector<std::string> encode;
    } cases[] = {
        {"coded.h264", {"-c:v", "libx264", "-g", "10", "-crf", "1"}},
        {"coded.hevc", {"-c:v", "libx265", "-g", "10", "-x265-params", "lossless=1:log-level=error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-f", "lavfi", "-i", "nullsrc=s=64x48:r=25:d=2,format=rgb24,geq=r='5*N':g=128:b=64",
                                      "-pix_fmt", "yuv420p"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(dir.file(c.name));
        ASSERT_TRUE(runFfmpeg(args)) << qvtest::lastProgramErrors();
        VideoSourceProvider provider(dir.file(c.name), nullptr);
        ASSERT_TRUE(provider.isValid());
        EXPECT_EQ(provider.getMetadata()->mFrameCount, 50);
        EXPECT_EQ(provider.getMetadata()->mDuration, 2000);
        for (long f : {0L, 1L, 2L, 30L, 49L, 12L}) {
            ASSERT_TRUE(provider.readNextFrame(nullptr, f)) << f;
            EXPECT_TRUE(showsFrame(provider, f)) << f;
        }
    }
}

}  // namespace

// A video whose pictures pass the picture limits: refused when it is opened
// when its header says so, else at the first such picture, before anything
// of that size is decoded (whatever the codec and however its decoder
// allocates), after the pictures before it; the ERROR names the file and the
// size.
TEST(VideoSourceProvider, PicturesPastTheLimitsAreRefusedBeforeTheyAreDecoded) {
    TempFolder dir;
    const std::string small = dir.file("small.mkv"), wide = dir.file("wide.mkv"), grows = dir.file("grows.mkv");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x18:r=25:d=0.12", "-c:v", "png", small}));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=20000x2:r=25:d=0.08", "-c:v", "png", wide}));
    // The header of the first part (32 x 18), the pictures of both.
    std::ofstream(dir.file("parts.txt")) << "file '" << small << "'\nfile '" << wide << "'\n";
    ASSERT_TRUE(runFfmpeg({"-f", "concat", "-safe", "0", "-i", dir.file("parts.txt"), "-c", "copy", grows}));
    // Streams that grow mid-way (ten pictures of 64 x 48, then two of 128 x
    // 96), held to 64 x 48 by the budget. AV1 and VP9 decoders allocate
    // their own pictures; raw H.264 and HEVC change size at a new sequence
    // header, read through when they are opened; in MPEG-TS HEVC's new
    // header comes with its packet, checked before the decoder sizes
    // anything for it.
    const long long smallOnly = 64LL * 48 * 4;
    std::vector<std::string> grown;
    for (const char* kind : qvtest::kGrowingVideoKinds) {
        grown.push_back(qvtest::makeGrowingVideo(dir, kind, std::string("grows-") + kind));
        ASSERT_FALSE(grown.back().empty()) << kind << qvtest::lastProgramErrors();
    }
    const struct {
        const char* name;
        std::string path;
        long long budget;  // 0: the default
        bool opens;
        int picturesShown;
        const char* size;
        const char* line;
    } cases[] = {
        {"side in the header", wide, 0, false, 0, "20000 x 2", " refused: its pictures of 20000 x 2"},
        {"memory in the header", small, 31LL * 18 * 4, false, 0, "32 x 18", " refused: its pictures of 32 x 18"},
        {"side of a later picture", grows, 0, true, 3, "20000 x 2", ": a picture of 20000 x 2 refused"},
        {"av1 grows", grown[0], smallOnly, true, 10, "128 x 96", ": a picture of 128 x 96 refused"},
        {"vp9 with alpha grows", grown[1], smallOnly, true, 10, "128 x 96", ": a picture of 128 x 96 refused"},
        {"raw h264 grows", grown[2], smallOnly, false, 0, "128 x 96", " refused: its pictures of 128 x 96"},
        {"raw hevc grows", grown[3], smallOnly, false, 0, "128 x 96", " refused: its pictures of 128 x 96"},
        {"hevc in mpeg-ts grows", grown[4], smallOnly, true, 10, "128 x 96", ": a picture of 128 x 96 refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPictureMemoryBudget(c.budget);
        ::testing::internal::CaptureStdout();
        int shown = 0;
        bool refused = false;
        int width = 0, height = 0;
        {
            VideoSourceProvider provider(c.path, nullptr);
            EXPECT_EQ(provider.isValid(), c.opens);
            while (shown < 20 && provider.readNextFrame(nullptr, shown)) ++shown;
            refused = provider.pictureRefused(&width, &height);
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        setPictureMemoryBudget(0);
        EXPECT_EQ(shown, c.picturesShown);
        EXPECT_TRUE(refused);
        EXPECT_EQ(std::to_string(width) + " x " + std::to_string(height), c.size);
        const size_t line = log.find("[ERROR]");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find("Video file " + c.path + std::string(c.line), line), std::string::npos) << log;
    }
    // Within the limits nothing is refused; a raw stream read through under a
    // smaller budget is held to the budget of each opening, all its pictures
    // counted.
    VideoSourceProvider fine(small, nullptr);
    EXPECT_TRUE(fine.readNextFrame(nullptr, 0));
    EXPECT_FALSE(fine.pictureRefused());
    VideoSourceProvider raw(grown[2], nullptr);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.getMetadata()->mFrameCount, 12);
    EXPECT_TRUE(raw.readNextFrame(nullptr, 11));
    EXPECT_FALSE(raw.pictureRefused());
}
