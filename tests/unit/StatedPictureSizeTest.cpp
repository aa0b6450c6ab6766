#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "media/StatedPictureSize.h"

using namespace Quorvane::Core;
using qvtest::runFfmpeg;
using qvtest::TempFolder;

namespace {

std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The size the sequence headers of a raw stream state, cropped to what is
// shown: sizes that fill whole coding blocks and sizes that do not (a
// cropping or conformance window), HEVC with temporal sub-layers (profile
// and level of each layer before the size), and nothing from a stream of
// another codec or from a truncated header.
TEST(StatedPictureSize, SequenceHeadersStateTheShownSize) {
    TempFolder dir;
    const std::string x265 = "log-level=error";
    const struct {
        const char* name;
        AVCodecID codec;
        const char* size;
        std::vector<std::string> encode;
        int width, height;
    } cases[] = {
        {"h264 whole blocks", AV_CODEC_ID_H264, "64x48", {"-c:v", "libx264", "-preset", "ultrafast"}, 64, 48},
        {"h264 cropped", AV_CODEC_ID_H264, "330x250", {"-c:v", "libx264", "-preset", "ultrafast"}, 330, 250},
        {"h264 high 4:4:4", AV_CODEC_ID_H264, "330x250",
         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}, 330, 250},
        {"hevc whole blocks", AV_CODEC_ID_HEVC, "64x48",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", x265}, 64, 48},
        {"hevc window", AV_CODEC_ID_HEVC, "330x250",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", x265}, 330, 250},
        {"hevc sub-layers", AV_CODEC_ID_HEVC, "330x250",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", x265 + ":temporal-layers=1:b-adapt=0:bframes=3"},
         330, 250},
        {"hevc read as h264", AV_CODEC_ID_H264, "64x48",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", x265}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + (c.encode[1] == "libx264" ? ".h264" : ".hevc"));
        std::vector<std::string> args{"-f", "lavfi", "-i", std::string("testsrc2=s=") + c.size + ":r=25:d=0.2"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(path);
        ASSERT_TRUE(runFfmpeg(args)) << qvtest::lastProgramErrors();
        const std::vector<uint8_t> bytes = bytesOf(path);
        ASSERT_FALSE(bytes.empty());
        const StatedPictureSize::Size stated = StatedPictureSize::largest(c.codec, bytes.data(), bytes.size());
        EXPECT_EQ(stated.width, c.width);
        EXPECT_EQ(stated.height, c.height);
    }
}

// A header cut anywhere states nothing, or a size it reads whole: never
// a read past the packet (checked under the sanitizers) nor a crash.
TEST(StatedPictureSize, CutHeadersAreReadWithinThePacket) {
    TempFolder dir;
    for (const char* encoder : {"libx264", "libx265"}) {
        SCOPED_TRACE(encoder);
        const std::string path = dir.file(std::string(encoder) + ".raw");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=330x250:r=25:d=0.04", "-c:v", encoder, "-f",
                               encoder == std::string("libx264") ? "h264" : "hevc", path}))
            << qvtest::lastProgramErrors();
        const std::vector<uint8_t> bytes = bytesOf(path);
        const AVCodecID codec = encoder == std::string("libx264") ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 160); ++cut) {
            // Copied, so that a read past the cut is a read past the buffer.
            const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<long>(cut));
            const StatedPictureSize::Size stated = StatedPictureSize::largest(codec, head.data(), head.size());
            EXPECT_TRUE(stated.width == 0 || (stated.width == 330 && stated.height == 250)) << cut;
        }
    }
}
