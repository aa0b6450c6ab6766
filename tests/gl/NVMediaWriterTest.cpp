/*
 * Feeds GL textures to a writer that encodes them as a raw H.264 file, then checks the bytes, the
 * decoded pictures and the error codes. Pictures come from a generator indexed by frame number, so
 * any picture can be made again later and compared with what was decoded. To get a stream, raw
 * output is switched on before the video input is added, frames follow, and the file is read only
 * after close(). Two tests encode with NvPipe directly under the same settings and use its output
 * as the reference.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "MediaCheck.h"
#include "ScriptFixture.h"
#include "gl/GLContext.h"
#include "gl/GLTexture.h"
#include "media/FFMediaWriter.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "media/nvpipe/NvPipe.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

// Width and height of the generated pictures and of the decoded ones that channel() indexes; a
// picture of another width would be read at the wrong offsets.
constexpr int kSize = 64;

// Four quadrants whose colours move with the frame index; row 0 is the top.
std::vector<uint8_t> quadrants(int frame) {
    std::vector<uint8_t> px(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &px[(y * kSize + x) * 4];
            // The quadrant number is 0 or 2 for the upper or lower half plus 0 or 1 for left or
            // right: x = 48, y = 16 gives 0 + 1 = 1, the green one.
            const int q = (y < kSize / 2 ? 0 : 2) + (x < kSize / 2 ? 0 : 1);
            // The moving channels stay within a byte for the frames used here: frame 59 gives 141,
            // 198 and 177. From frame 86 on, frame * 3 passes 255 and wraps, and the blue value
            // would jump back to near 0.
            const uint8_t colours[4][3] = {{uint8_t(200 - frame), 40, 40},
                                           {40, uint8_t(80 + frame * 2), 40},
                                           {40, 40, 220},
                                           {230, 230, uint8_t(frame * 3)}};
            p[0] = colours[q][0];
            p[1] = colours[q][1];
            p[2] = colours[q][2];
            p[3] = 255;
        }
    return px;
}

// Offsets of the NAL units of an Annex-B stream with their types.
std::vector<std::pair<size_t, int>> nalUnits(const std::string& s) {
    std::vector<std::pair<size_t, int>> out;
    // The bound keeps the type byte after a start code inside the string, so a start code at the
    // very end is ignored. A four-byte start code is found too, through its last three bytes.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // The low five bits of the header byte are the unit type: 0x67 gives 7, a sequence
            // parameter set.
            out.push_back({i + 3, s[i + 3] & 0x1F});
            // Together with the loop's own step this moves on to the header byte, past the start
            // code.
            i += 2;
        }
    return out;
}

int countType(const std::vector<std::pair<size_t, int>>& units, int type) {
    int n = 0;
    for (auto& u : units) n += u.second == type;
    return n;
}

// Samples one channel, 0 to 3 for R, G, B and A, of a tightly packed picture. There is no bounds
// check, so callers check the picture's size first.
int channel(const std::vector<uint8_t>& px, int x, int y, int c) {
    return px[(static_cast<size_t>(y) * kSize + x) * 4 + c];
}

class NVMediaWriterGL : public qvtest::GLTestFixture {
protected:
    // Creates the frame's texture, hands it to the writer and deletes it.
    int writeTexture(NVMediaWriter& writer, const std::vector<uint8_t>& px, int index) {
        unsigned texture = createTexture(px, kSize, kSize);
        // The result is held until the texture is deleted, so a refused frame does not leak its
        // texture. The frame rate passed is 30 whatever rate the video input was given.
        int ret = writer.writeVideoFrameData(texture, index, 30);
        gl()->glDeleteTextures(1, &texture);
        return ret;
    }
};

TEST_F(NVMediaWriterGL, RawStreamMuxesLikeTheRgbaPath) {
    TempFolder dir;
    const std::string output = dir.file("out.mp4");
    const std::string raw = output + ".h264";
    auto writer = std::make_unique<NVMediaWriter>(raw.c_str());
    EXPECT_EQ(writer->type(), kMediaWriterNV);
    // At 64 x 64 and 30 frames a second, 0.25 bits per pixel makes 64 * 64 * 30 * 0.25 = 30720
    // bits a second, the rate the twin encoder below is created with.
    writer->setBitrateControl(0.25f);
    writer->setEnableMux(true);
    // Starting from -1 shows that a successful call sets the code to 0 itself.
    int error = -1;
    ASSERT_TRUE(writer->addVideoInput(kSize, kSize, 30.0f, &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(writer->start());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(writeTexture(*writer, quadrants(i), i), 0) << i;

    // close() and the release need no GL context.
    GLContextDoneUse(mContext);
    // The fixture must not keep a context that has been given back. Everything after this point in
    // the test has to work without GL.
    mContext = nullptr;
    EXPECT_EQ(writer->close(), 0);
    writer.reset();

    // The bytes are taken before muxing, because a successful mux removes the raw file.
    std::string bytes = qvtest::readWholeFile(raw);
    ASSERT_GE(bytes.size(), 4u);
    // The explicit length matters: the literal begins with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\1", 4));
    auto units = nalUnits(bytes);
    EXPECT_GE(countType(units, 7), 1);  // SPS
    EXPECT_GE(countType(units, 8), 1);  // PPS
    // Types 5 and 1 are slices of key and other pictures. Their sum equals the number of pictures
    // only while each picture is coded as a single slice.
    EXPECT_EQ(countType(units, 5) + countType(units, 1), 60);  // one picture per texture
    // In-band SPS/PPS are the ones the writer was given as extra data.
    NvPipe* twin = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 30720, 30000,
                                        kSize, kSize);
    ASSERT_NE(twin, nullptr);
    std::vector<uint8_t> params;
    // An encoder with the same settings yields the same parameter sets, so its bytes must occur as
    // one unbroken run in the writer's file.
    ASSERT_TRUE(NvPipe_GetSequenceParams(twin, params));
    NvPipe_Destroy(twin);
    EXPECT_NE(bytes.find(std::string(params.begin(), params.end())), std::string::npos);

    MuxInputs in;
    // The duration is counted in frames: 60 at 30 a second is the 2.0 seconds expected below, give
    // or take little more than one frame.
    in.duration = 60;
    in.frameRate = 30.0f;
    ASSERT_EQ(MediaUtils::muxVideoFile(raw, output, in, MusicProbe{}), 0);
    auto v = qvtest::probeStream(output, "v:0", "stream=codec_name,nb_read_frames,r_frame_rate", true);
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["nb_read_frames"], "60");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_NEAR(qvtest::probeDuration(output), 2.0, 0.04);
    EXPECT_FALSE(qvtest::fileExists(raw));

    // The same pictures through the RGBA path.
    const std::string reference = dir.file("reference.mp4");
    {
        FFMediaWriter ff(reference.c_str());
        ASSERT_TRUE(ff.addVideoInput(kSize, kSize, 30.0f, &error));
        ASSERT_TRUE(ff.start());
        int got = 0;
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> px = quadrants(i);
            ff.writeVideoFrameData(px.data(), i, 30, &got);
        }
        // Closing finishes the reference file, so it must succeed before any frame is decoded from
        // it.
        ASSERT_EQ(ff.close(), 0);
    }
    // First, middle and last frame, so a picture lost or shifted along the way shows up in the
    // moving colours.
    for (int frame : {0, 29, 59}) {
        std::vector<uint8_t> a = qvtest::decodeVideoFrame(output, frame);
        std::vector<uint8_t> b = qvtest::decodeVideoFrame(reference, frame);
        std::vector<uint8_t> source = quadrants(frame);
        // Both sizes are settled here because channel() indexes the pictures unchecked.
        ASSERT_EQ(a.size(), size_t(kSize * kSize * 4));
        ASSERT_EQ(b.size(), a.size());
        // These are the centres of the four quadrants, well away from the edges where compression
        // and shared chroma mix the colours. The two encodings must agree within 4 levels, and the
        // muxed one must be within 6 of the source.
        for (auto [x, y] : {std::pair<int, int>{16, 16}, {48, 16}, {16, 48}, {48, 48}})
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(channel(a, x, y, c), channel(b, x, y, c), 4)
                    << "frame " << frame << " at " << x << "," << y << " channel " << c;
                EXPECT_NEAR(channel(a, x, y, c), channel(source, x, y, c), 6)
                    << "frame " << frame << " at " << x << "," << y << " channel " << c;
            }
    }
}

TEST_F(NVMediaWriterGL, StreamIsTheOneOfEncodingEachTextureAtOnce) {
    // The writer reads the texture when called and encodes it later; the
    // texture is drawn over right after each call, as the next frame would.
    TempFolder dir;
    const std::string raw = dir.file("ahead.h264");
    constexpr int kFrames = 40;
    // One texture serves every frame, so its contents are all that distinguishes one picture from
    // the next.
    unsigned texture = createTexture(quadrants(0), kSize, kSize);
    {
        NVMediaWriter writer(raw.c_str());
        writer.setEnableMux(true);
        int error = -1;
        ASSERT_TRUE(writer.addVideoInput(kSize, kSize, 25.0f, &error));
        ASSERT_TRUE(writer.start());
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(writer.writeVideoFrameData(texture, i, 25), 0) << i;
            // Picture i + 1 replaces picture i as soon as the call returns. A writer that read the
            // texture later would encode the wrong picture and the streams would differ.
            std::vector<uint8_t> next = quadrants(i + 1);
            uploadTexture2D(texture, kSize, kSize, next.data());
        }
        ASSERT_EQ(writer.close(), 0);
    }
    // The same pictures, each encoded at once by an encoder of the same settings.
    NvPipe* enc = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY,
                                       NVMediaWriter::videoBitRate(kSize, kSize, 25.0f, 0.25f),
                                       25000, kSize, kSize);
    ASSERT_NE(enc, nullptr);
    std::string expected;
    // One uncompressed picture's worth of bytes, 16384, is the room given to each encoded picture;
    // only the n bytes returned are appended.
    std::vector<uint8_t> unit(kSize * kSize * 4);
    // The pictures go in from frame 0 and in the same order, since each encoded picture can depend
    // on those before it.
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> px = quadrants(i);
        uploadTexture2D(texture, kSize, kSize, px.data());
        uint64_t n = NvPipe_EncodeTexture(enc, texture, GL_TEXTURE_2D, unit.data(), unit.size(),
                                          kSize, kSize, false);
        ASSERT_GT(n, 0u) << i;
        expected.append(reinterpret_cast<const char*>(unit.data()), size_t(n));
    }
    NvPipe_Destroy(enc);
    gl()->glDeleteTextures(1, &texture);
    const std::string bytes = qvtest::readWholeFile(raw);
    EXPECT_EQ(bytes.size(), expected.size());
    // Compared as a plain truth value, so a mismatch does not print two binary streams; the size
    // check above gives the first hint.
    EXPECT_TRUE(bytes == expected);
}

TEST_F(NVMediaWriterGL, SecondVideoInputChangesNothing) {
    TempFolder dir;
    const std::string raw = dir.file("a.h264");
    NVMediaWriter writer(raw.c_str());
    writer.setEnableMux(true);
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(kSize, kSize, 30.0f, &error));
    // Reset so that the code checked next can only come from the second call.
    error = -1;
    EXPECT_FALSE(writer.addVideoInput(128, 96, 25.0f, &error));
    EXPECT_EQ(error, kMediaWriterErrorAddVideo);
    // Still the first encoder: 64x64 textures encode.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(writeTexture(writer, quadrants(i), i), 0);
    EXPECT_EQ(writer.close(), 0);
    // The size is read from the encoded stream itself, which shows that the refused 128 x 96 input
    // left no trace.
    auto v = qvtest::probeStream(raw, "v:0", "stream=width,height,nb_read_frames", true);
    EXPECT_EQ(v["width"], "64");
    EXPECT_EQ(v["height"], "64");
    EXPECT_EQ(v["nb_read_frames"], "3");
}

// A frame that cannot be encoded fails the writer: 20021, one ERROR naming
// the file and the cause, and nothing more is given to the encoder.
TEST_F(NVMediaWriterGL, AFailedFrameFailsTheWriter) {
    TempFolder dir;
    const std::string raw = dir.file("gap.h264");
    NVMediaWriter writer(raw.c_str());
    writer.setEnableMux(true);
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(kSize, kSize, 30.0f, &error));
    EXPECT_EQ(writeTexture(writer, quadrants(0), 0), 0);
    EXPECT_FALSE(writer.writeFailed());
    // A name that is no texture cannot be read.
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer.writeVideoFrameData(987654u, 1, 30), kMediaWriterErrorEncode);
    // This texture is valid, yet it gets the same error: once a frame has failed, the writer
    // refuses all later ones.
    EXPECT_EQ(writeTexture(writer, quadrants(2), 2), kMediaWriterErrorEncode);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(writer.encodeFailed());
    EXPECT_TRUE(writer.writeFailed());
    // Two calls failed but only the first is logged.
    EXPECT_EQ(qvtest::countOf(log, "[ERROR]"), 1) << log;
    EXPECT_NE(log.find("NVMediaWriter: encoding the video '" + raw + "' failed: "), std::string::npos) << log;
    // close() returns 0 even though a frame was refused, so this failure has to be learnt from the
    // write's result or from writeFailed().
    EXPECT_EQ(writer.close(), 0);
    // Frame 0 may still have been waiting for the encoder's thread when the
    // failure came; the failed frame and those after it are never encoded.
    auto v = qvtest::probeStream(raw, "v:0", "stream=nb_read_frames", true);
    const std::string frames = v["nb_read_frames"];
    EXPECT_TRUE(frames == "1" || frames == "0" || frames == "N/A" || frames.empty()) << frames;
}

TEST_F(NVMediaWriterGL, RawOutputOffKeepsNothing) {
    TempFolder dir;
    const std::string raw = dir.file("off.h264");
    NVMediaWriter writer(raw.c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(kSize, kSize, 30.0f, &error));
    // Raw output was never switched on. The video input is still accepted, and the refusal shows
    // only when frames arrive, as -1 rather than the encode error.
    EXPECT_EQ(writeTexture(writer, quadrants(0), 0), -1);
    EXPECT_EQ(writeTexture(writer, quadrants(1), 1), -1);
    EXPECT_NE(writer.close(), 0);  // no container was written
    EXPECT_TRUE(qvtest::readWholeFile(raw).empty());
}

TEST_F(NVMediaWriterGL, UnopenableRawFileFailsTheVideoInput) {
    TempFolder dir;
    NVMediaWriter writer(dir.file("missing/folder/out.h264").c_str());
    writer.setEnableMux(true);
    int error = -1;
    // The parent folders do not exist, so the file cannot be created. That is reported when the
    // input is added, before any frame is written.
    EXPECT_FALSE(writer.addVideoInput(kSize, kSize, 30.0f, &error));
    EXPECT_EQ(error, kMediaWriterErrorAddVideo);
}

TEST_F(NVMediaWriterGL, FailedWritesAreReportedAtClose) {
    // The raw file is a device that refuses every byte.
    TempFolder dir;
    const std::string raw = dir.file("full.h264");
    // Opening /dev/full succeeds and writing to it fails for lack of space, so the input is
    // accepted and the trouble starts only with the data.
    ASSERT_EQ(symlink("/dev/full", raw.c_str()), 0);
    NVMediaWriter writer(raw.c_str());
    writer.setEnableMux(true);
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(kSize, kSize, 30.0f, &error));
    for (int i = 0; i < 30; ++i) {
        int ret = writeTexture(writer, quadrants(i), i);
        // Encoding runs behind the calls, so which frame first sees the failed write is not fixed;
        // both results are allowed. Only close() has to report it for certain.
        EXPECT_TRUE(ret == 0 || ret == kMediaWriterErrorEncode) << ret;
    }
    EXPECT_EQ(writer.close(), kMediaWriterErrorEncode);
}

TEST_F(NVMediaWriterGL, StandInChecksTheTextureAndBuffer) {
    NvPipe* enc = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, 100000, 25000,
                                       kSize, kSize);
    ASSERT_NE(enc, nullptr);
    unsigned texture = createTexture(quadrants(0), kSize, kSize);
    std::vector<uint8_t> dst(kSize * kSize * 4);
    struct Case {
        uint32_t target;
        uint32_t w, h;
        uint64_t capacity;
        bool ok;
    } cases[] = {
        {GL_TEXTURE_2D, kSize, kSize, dst.size(), true},
        {0x8513 /* cube map */, kSize, kSize, dst.size(), false},
        {GL_TEXTURE_2D, 32, 32, dst.size(), false},
        {GL_TEXTURE_2D, kSize, kSize, 8, false},
        {GL_TEXTURE_2D, kSize, kSize, dst.size(), true},
    };
    for (const Case& c : cases) {
        uint64_t n = NvPipe_EncodeTexture(enc, texture, c.target, dst.data(), c.capacity, c.w, c.h,
                                          false);
        if (c.ok) {
            EXPECT_GT(n, 0u);
        } else {
            EXPECT_EQ(n, 0u);
            // A result of 0 comes with a text that explains it.
            EXPECT_STRNE(NvPipe_GetError(enc), "");
        }
    }
    // The framebuffer binding is left as it was.
    GLint bound = -1;
    gl()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // The query starts from -1, so 0 here means that it ran and that no framebuffer was left
    // bound, after refused calls as well as good ones.
    EXPECT_EQ(bound, 0);
    gl()->glDeleteTextures(1, &texture);
    NvPipe_Destroy(enc);
}

}  // namespace
