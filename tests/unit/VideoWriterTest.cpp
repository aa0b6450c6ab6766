/*
 * Checks the video writers end to end: generated RGBA pictures go in through the MediaWriter
 * interface, a file comes out in a temporary folder, and the qvtest helpers probe or decode that
 * file to compare it with what went in. Many tests go through writeFrames, which fixes the order
 * of calls: settings, addVideoInput, start, frames by index, close. Tests that need a gap, a
 * failure, an early flush or a missing start make those calls by hand. Other checks cover return
 * codes, log lines, the bit rate formula and which decoded pictures a writer takes directly.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "MediaCheck.h"
#include "TextFixtures.h"
#include "media/FFMediaWriter.h"
#include "media/FFTransparentVideoWriter.h"
#include "media/NVMediaWriter.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

// Gives a tightly packed picture, four bytes a pixel with no padding after a row, so pixel (x, y)
// starts at (y * w + x) * 4. channelAt and halfTransparent count on this layout.
std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return px;
}

// Drives a writer as the render task does: control, add, start, frames, close.
int writeFrames(MediaWriter& writer, int w, int h, float fps, int frames,
                const std::function<std::vector<uint8_t>(int)>& picture) {
    // Starts at -1 so that the check for 0 below proves that addVideoInput set it.
    int error = -1;
    writer.setBitrateControl(0.25f);
    writer.setEnableMux(true);
    // The value -100 makes a refused input fail any caller that expects 0, and keeps start and the
    // frame loop from running without a video stream.
    if (!writer.addVideoInput(w, h, fps, &error)) return -100;
    EXPECT_EQ(error, 0);
    // EXPECT rather than ASSERT: gtest's fatal macros return void and would not compile in a
    // function that returns int.
    EXPECT_TRUE(writer.start());
    for (int i = 0; i < frames; ++i) {
        // The buffer is made anew for each index and freed at the end of the turn, so the writer
        // must be done with the pixels when the call returns.
        std::vector<uint8_t> px = picture(i);
        int got = 0;
        // The cast drops the fraction: 29.97f goes in as 29 here, while addVideoInput got the full
        // rate. FractionalRateKeepsTimeBaseAndGop expects 2997/100 in the file even so.
        EXPECT_GE(writer.writeVideoFrameData(px.data(), i, static_cast<int>(fps), &got), 0);
    }
    return writer.close();
}

// A missing string gives SIZE_MAX, which is above any real offset. An order check therefore needs
// an ASSERT_NE first: with moov present and mdat missing, "moov before mdat" would pass.
size_t indexOf(const std::string& data, const std::string& what) {
    size_t at = data.find(what);
    return at == std::string::npos ? SIZE_MAX : at;
}

// Channels 0 to 3 are red, green, blue, alpha. With w = 64, pixel (48, 24) has its alpha at (24 *
// 64 + 48) * 4 + 3 = 6339. Nothing checks the range here, so tests assert the size of the decoded
// frame before they call it.
int channelAt(const std::vector<uint8_t>& px, int w, int x, int y, int c) {
    return px[(static_cast<size_t>(y) * w + x) * 4 + c];
}

TEST(FFMediaWriter, H264Mp4WithFaststartAndFrameTimes) {
    TempFolder dir;
    const std::string path = dir.file("out.mp4.mp4");
    FFMediaWriter writer(path.c_str());
    EXPECT_EQ(writer.type(), kMediaWriterFF);
    // Red rises by 5 a frame, up to 245 at frame 49, so it fits a byte and tells frames apart:
    // frame 10 must decode to 50, and its neighbours at 45 and 55 fall outside the tolerance of 3.
    ASSERT_EQ(writeFrames(writer, 320, 240, 25.0f, 50,
                          [](int i) { return solid(320, 240, uint8_t(5 * i), 100, 200); }),
              0);

    // ffprobe fills nb_read_frames when it is told to count frames; the true argument goes with
    // the queries that ask for that field.
    auto v = qvtest::probeStream(path, "v:0", "stream=codec_name,pix_fmt,nb_read_frames,r_frame_rate,width,height",
                                 true);
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["nb_read_frames"], "50");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");

    std::vector<uint8_t> frame10 = qvtest::decodeVideoFrame(path, 10);
    ASSERT_EQ(frame10.size(), 320u * 240 * 4);
    // Two opposite corners and the centre: a wrong stride or a cut last row or column would show
    // at (319, 239). The tolerance leaves room for the lossy codec and for rounding between RGB
    // and YUV.
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {160, 120}, {319, 239}}) {
        EXPECT_NEAR(channelAt(frame10, 320, x, y, 0), 50, 3);
        EXPECT_NEAR(channelAt(frame10, 320, x, y, 1), 100, 3);
        EXPECT_NEAR(channelAt(frame10, 320, x, y, 2), 200, 3);
    }

    // faststart: the index comes before the media data.
    std::string bytes = qvtest::readWholeFile(path);
    ASSERT_NE(indexOf(bytes, "moov"), SIZE_MAX);
    ASSERT_NE(indexOf(bytes, "mdat"), SIZE_MAX);
    EXPECT_LT(indexOf(bytes, "moov"), indexOf(bytes, "mdat"));
}

TEST(FFMediaWriter, FractionalRateKeepsTimeBaseAndGop) {
    // 29.97 fps: time base 1000/29970, a key frame every 29 frames.
    TempFolder dir;
    const std::string path = dir.file("ntsc.mp4");
    FFMediaWriter writer(path.c_str());
    // The picture is the same for each index, so no scene change gives the encoder cause to add a
    // key frame outside the regular interval.
    ASSERT_EQ(writeFrames(writer, 64, 48, 29.97f, 60, [](int) { return solid(64, 48, 30, 60, 90); }),
              0);
    auto v = qvtest::probeStream(path, "v:0", "stream=r_frame_rate");
    // The inverse of the time base, 29970/1000, in lowest terms.
    EXPECT_EQ(v["r_frame_rate"], "2997/100");
    std::vector<std::string> keys = qvtest::probeFrameValues(path, "v:0", "key_frame");
    ASSERT_EQ(keys.size(), 60u);
    // Sixty frames cover two whole intervals: key frames must fall at 0, 29 and 58, and nowhere
    // else.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(keys[i], i % 29 == 0 ? "1" : "0") << "frame " << i;
}

// The rate is width x height x fps x control, for example 1920 x 1080 x 25 x 0.25 = 12960000. The
// last two cases give 640 and 0.32, which are both raised to the floor of 1000. Both writers are
// held to one table, so changing the formula in one of them alone fails here.
TEST(FFMediaWriter, BitRateFormula) {
    struct Case {
        int w, h;
        float fps, control;
        int64_t expected;
    } cases[] = {
        {1920, 1080, 25.0f, 0.25f, 12960000},
        {1280, 720, 30.0f, 0.5f, 13824000},
        {320, 240, 29.97f, 0.25f, 575424},  // 76800 x 29.97 x 0.25 = 575424.0, in float
        {64, 64, 30.0f, 0.25f, 30720},
        // Below one kbit/s the encoder has no rate: the floor.
        {16, 16, 10.0f, 0.25f, 1000},
        {8, 8, 0.5f, 0.01f, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FFMediaWriter::videoBitRate(c.w, c.h, c.fps, c.control), c.expected);
        EXPECT_EQ(NVMediaWriter::videoBitRate(c.w, c.h, c.fps, c.control),
                  static_cast<uint64_t>(c.expected));
    }
}

// With no frames the picture function is not called, and close follows start directly. The ftyp
// box comes with the header and moov with the trailer, so finding both shows that each step wrote
// its part.
TEST(FFMediaWriter, ZeroFramesGiveHeaderAndTrailer) {
    TempFolder dir;
    const std::string path = dir.file("empty.mp4");
    FFMediaWriter writer(path.c_str());
    EXPECT_EQ(writeFrames(writer, 64, 48, 25.0f, 0, [](int) { return solid(64, 48, 0, 0, 0); }), 0);
    std::string bytes = qvtest::readWholeFile(path);
    EXPECT_NE(indexOf(bytes, "ftyp"), SIZE_MAX);
    EXPECT_NE(indexOf(bytes, "moov"), SIZE_MAX);
}

TEST(FFMediaWriter, FramesWithGapsKeepTheirTimes) {
    // Indexes 5, 6, 10: the timeline starts at 5/25 s and has a hole.
    TempFolder dir;
    const std::string path = dir.file("gaps.mp4");
    FFMediaWriter writer(path.c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
    ASSERT_TRUE(writer.start());
    std::vector<uint8_t> px = solid(64, 48, 10, 20, 30);
    int got = 0;
    // The index sets the time, not the number of calls: 6 / 25 = 0.24 s and 10 / 25 = 0.4 s.
    // Counting calls would give 0, 0.04 and 0.08 instead.
    for (int index : {5, 6, 10}) writer.writeVideoFrameData(px.data(), index, 25, &got);
    ASSERT_EQ(writer.close(), 0);
    std::vector<std::string> times = qvtest::probeFrameValues(path, "v:0", "pts_time");
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(atof(times[0].c_str()), 0.2, 1e-3);
    EXPECT_NEAR(atof(times[1].c_str()), 0.24, 1e-3);
    EXPECT_NEAR(atof(times[2].c_str()), 0.4, 1e-3);
}

// Only a final .mov, in upper or lower case, selects MOV. Any other ending, or none, falls back to
// WebM, and a .mov in the middle of the name does not count.
TEST(FFTransparentVideoWriter, ContainerFollowsTheSuffix) {
    struct Case {
        const char* name;
        TransparentContainer expected;
    } cases[] = {
        {"clip.MOV", kTransparentMov}, {"clip.mov", kTransparentMov}, {"clip.Mov", kTransparentMov},
        {"clip.webm", kTransparentWebm}, {"clip.mkv", kTransparentWebm}, {"clip", kTransparentWebm},
        {"clip.mov.webm", kTransparentWebm},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        FFTransparentVideoWriter writer(dir.file(c.name).c_str());
        EXPECT_EQ(writer.container(), c.expected) << c.name;
        EXPECT_EQ(writer.type(), kMediaWriterTransparent);
    }
}

// Left half opaque red, right half blue at alpha 128.
std::vector<uint8_t> halfTransparent(int w, int h) {
    // The whole picture starts red, then columns from w / 2 on are overwritten: 32 to 63 at a
    // width of 64. Tests sample x = 10 and x = 48, well away from the edge, where compression
    // could mix the two halves.
    std::vector<uint8_t> px = solid(w, h, 255, 0, 0, 255);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
            p[3] = 128;
        }
    return px;
}

TEST(FFTransparentVideoWriter, ProRes4444KeepsAlpha) {
    TempFolder dir;
    const std::string path = dir.file("clip.MOV");
    FFTransparentVideoWriter writer(path.c_str());
    ASSERT_EQ(writeFrames(writer, 64, 48, 25.0f, 10, [](int) { return halfTransparent(64, 48); }), 0);
    auto v = qvtest::probeStream(
        path, "v:0", "stream=codec_name,codec_tag_string,pix_fmt,profile,nb_read_frames", true);
    EXPECT_EQ(v["codec_name"], "prores");
    EXPECT_EQ(v["codec_tag_string"], "ap4h");  // ProRes 4444
    EXPECT_EQ(v["profile"], "4444");
    // The writer encodes yuva444p10le; FFmpeg 5.1's ProRes decoder presents
    // 4444 streams as yuva444p12le.
    EXPECT_TRUE(v["pix_fmt"] == "yuva444p10le" || v["pix_fmt"] == "yuva444p12le") << v["pix_fmt"];
    EXPECT_EQ(v["nb_read_frames"], "10");
    std::vector<uint8_t> frame = qvtest::decodeVideoFrame(path, 3);
    ASSERT_EQ(frame.size(), 64u * 48 * 4);
    // Column 48 lies in the blue half and column 10 in the red one. Alpha gets a tighter tolerance
    // than colour because it does not pass through the RGB to YUV matrix.
    EXPECT_NEAR(channelAt(frame, 64, 48, 24, 3), 128, 2);
    EXPECT_NEAR(channelAt(frame, 64, 48, 24, 2), 255, 3);
    EXPECT_NEAR(channelAt(frame, 64, 10, 24, 3), 255, 2);
    EXPECT_NEAR(channelAt(frame, 64, 10, 24, 0), 255, 3);
}

TEST(FFTransparentVideoWriter, Vp8WebmCarriesAlpha) {
    TempFolder dir;
    const std::string path = dir.file("clip.webm");
    FFTransparentVideoWriter writer(path.c_str());
    ASSERT_EQ(writeFrames(writer, 64, 48, 25.0f, 10, [](int) { return halfTransparent(64, 48); }), 0);
    // VP8 has no alpha plane of its own. WebM carries alpha as extra data beside each block, and
    // the alpha_mode tag tells a player that it is there.
    auto v = qvtest::probeStream(path, "v:0", "stream=codec_name,nb_read_frames:stream_tags=alpha_mode",
                                 true);
    EXPECT_EQ(v["codec_name"], "vp8");
    EXPECT_EQ(v["TAG:alpha_mode"], "1");
    EXPECT_EQ(v["nb_read_frames"], "10");
    // The libvpx decoder is named because FFmpeg's native VP8 decoder ignores the alpha data; with
    // that one the check for 128 would see an opaque pixel.
    std::vector<uint8_t> frame = qvtest::decodeVideoFrame(path, 3, "rgba", "libvpx");
    ASSERT_EQ(frame.size(), 64u * 48 * 4);
    EXPECT_NEAR(channelAt(frame, 64, 48, 24, 3), 128, 4);
    EXPECT_NEAR(channelAt(frame, 64, 10, 24, 3), 255, 4);
}

// Every writer converts RGBA with the BT.601 matrix into limited range, and
// says so in its file, so that players decode it as written.
TEST(MediaWriterColour, EveryWriterTagsTheConversionItUses) {
    for (const char* name : {"v.mp4", "v.h264", "v.mov", "v.webm"}) {
        SCOPED_TRACE(name);
        TempFolder dir;
        const std::string path = dir.file(name);
        std::unique_ptr<MediaWriter> writer;
        // Borrowed pointer to the object that writer owns, kept because the rows call below goes
        // through the concrete type. It stays null for the other writers and so also selects the
        // branch.
        NVMediaWriter* nv = nullptr;
        const std::string kind = name;
        if (kind == "v.h264") {
            writer.reset(nv = new NVMediaWriter(path.c_str()));
        } else if (kind == "v.mp4") {
            writer.reset(new FFMediaWriter(path.c_str()));
        } else {
            writer.reset(new FFTransparentVideoWriter(path.c_str()));
        }
        // writeFrames cannot drive this writer: it hands over pixels through writeVideoFrameData,
        // which NVMediaWriter refuses with -1. It takes rows without an index instead.
        if (nv) {
            int error = -1;
            writer->setEnableMux(true);
            ASSERT_TRUE(writer->addVideoInput(64, 48, 25.0f, &error));
            ASSERT_TRUE(writer->start());
            std::vector<uint8_t> px = solid(64, 48, 0, 192, 0);
            for (int i = 0; i < 3; ++i) nv->writeVideoFrameRows(px.data());
            ASSERT_EQ(writer->close(), 0);
        } else {
            ASSERT_EQ(writeFrames(*writer, 64, 48, 25.0f, 3, [](int) { return solid(64, 48, 0, 192, 0); }), 0);
        }
        auto v = qvtest::probeStream(path, "v:0", "stream=color_space,color_primaries,color_transfer,color_range");
        // smpte170m is FFmpeg's name for the 525-line BT.601 colours, and tv its name for limited
        // range.
        EXPECT_EQ(v["color_space"], "smpte170m");
        EXPECT_EQ(v["color_primaries"], "smpte170m");
        EXPECT_EQ(v["color_transfer"], "smpte170m");
        EXPECT_EQ(v["color_range"], "tv");
    }
}

TEST(FFTransparentVideoWriter, BitRateIgnoresTheControl) {
    // The transparent writer's rate is w x h x fps whatever the control says;
    // ProRes at 8000 bits per macroblock stays far below any control-scaled rate.
    TempFolder dir;
    std::string a = dir.file("a.mov"), b = dir.file("b.mov");
    // The controls differ by a factor of 5000 while pictures, size and frame rate are equal, so a
    // rate that depended on the control should show in the file sizes compared at the end.
    for (auto [path, control] : {std::pair<std::string, float>{a, 0.01f}, {b, 50.0f}}) {
        FFTransparentVideoWriter writer(path.c_str());
        writer.setBitrateControl(control);
        int error = -1;
        ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
        ASSERT_TRUE(writer.start());
        std::vector<uint8_t> px = halfTransparent(64, 48);
        int got = 0;
        for (int i = 0; i < 5; ++i) writer.writeVideoFrameData(px.data(), i, 25, &got);
        ASSERT_EQ(writer.close(), 0);
    }
    EXPECT_EQ(qvtest::readWholeFile(a).size(), qvtest::readWholeFile(b).size());
}

TEST(MediaWriterFailure, FailedVideoInputLeavesNothing) {
    // A failed addVideoInput gives 20020; the task still closes: non-zero,
    // nothing encoded, no file written, no crash.
    struct Case {
        const char* name;
        int w, h;
        float fps;
    } cases[] = {
        {"narrow.mp4", 1, 240, 25.0f},  // even width 0: nothing to encode
        {"zero.mp4", 320, 240, 0.0f},   // no time base
        {"zero.mov", 64, 48, 0.0f},
        {"zero.webm", 64, 48, 0.0f},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        std::unique_ptr<MediaWriter> writer;
        // The last three characters choose the writer: mp4 gives FFMediaWriter, while mov and the
        // "ebm" of webm both go to the transparent one.
        std::string suffix = path.substr(path.size() - 3);
        if (suffix == "mp4")
            writer.reset(new FFMediaWriter(path.c_str()));
        else
            writer.reset(new FFTransparentVideoWriter(path.c_str()));
        int error = -1;
        // gtest allows one stdout capture at a time, so it must be read back before the next turn
        // starts another. It spans just the call whose log line is checked.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer->addVideoInput(c.w, c.h, c.fps, &error)) << c.name;
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Fail to avcodec_open2 video_codec:"), std::string::npos) << log;
        EXPECT_EQ(error, kMediaWriterErrorAddVideo) << c.name;
        std::vector<uint8_t> px = solid(64, 48, 1, 2, 3);
        // Starts at 7 so that the 0 expected below shows that a refused write resets it.
        int got = 7;
        EXPECT_EQ(writer->writeVideoFrameData(px.data(), 0, 25, &got), -1);
        EXPECT_EQ(got, 0);
        // The unsigned first argument picks the other overload, which must refuse too.
        EXPECT_EQ(writer->writeVideoFrameData(5u, 0, 25), -1);
        EXPECT_NE(writer->close(), 0) << c.name;
        // The writer is destroyed before the file check, so a file made as late as the destructor
        // would be caught as well.
        writer.reset();
        EXPECT_FALSE(qvtest::fileExists(path)) << c.name;
    }
}

TEST(MediaWriterFailure, WritersRejectTheOtherInputKind) {
    TempFolder dir;
    FFMediaWriter ff(dir.file("a.mp4").c_str());
    int error = -1;
    ASSERT_TRUE(ff.addVideoInput(64, 48, 25.0f, &error));
    ASSERT_TRUE(ff.start());
    EXPECT_EQ(ff.writeVideoFrameData(1u, 0, 25), -1);
    // A refused input kind does not spoil the task: close still succeeds, with no frame written.
    EXPECT_EQ(ff.close(), 0);

    NVMediaWriter nv(dir.file("a.h264").c_str());
    std::vector<uint8_t> px = solid(64, 48, 1, 2, 3);
    int got = 0;
    EXPECT_EQ(nv.type(), kMediaWriterNV);
    EXPECT_EQ(nv.writeVideoFrameData(px.data(), 0, 25, &got), -1);
}

// A frame after the encoder was drained is refused by FFmpeg; the log line
// names the writer and the call that failed, with FFmpeg's reason, and the
// writer counts as failed.
TEST(MediaWriterFailure, AFailedEncodeNamesTheWriterAndTheCall) {
    TempFolder dir;
    FFMediaWriter mp4(dir.file("a.mp4").c_str());
    FFTransparentVideoWriter webm(dir.file("a.webm").c_str());
    // Each case pairs the base pointer used for the common calls with a drain function that calls
    // flush on the concrete writer.
    const struct {
        MediaWriter* writer;
        std::function<int()> drain;
        const char* line;
    } cases[] = {
        {&mp4, [&] { return mp4.flush(); }, "FFMediaWriter: avcodec_send_frame failed: End of file"},
        {&webm, [&] { return webm.flush(); }, "FFTransparentVideoWriter: avcodec_send_frame failed: End of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        int error = -1;
        ASSERT_TRUE(c.writer->addVideoInput(64, 48, 25.0f, &error));
        ASSERT_TRUE(c.writer->start());
        std::vector<uint8_t> px = solid(64, 48, 1, 2, 3);
        int got = 0;
        EXPECT_GE(c.writer->writeVideoFrameData(px.data(), 0, 25, &got), 0);
        // flush puts the encoder into draining, after which avcodec_send_frame answers
        // AVERROR_EOF. FFmpeg's text for that code is the "End of file" in the expected line.
        EXPECT_EQ(c.drain(), 0);
        int result = 0;
        const std::string log =
            qvtest::captureLog([&] { result = c.writer->writeVideoFrameData(px.data(), 1, 25, &got); });
        EXPECT_LT(result, 0);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_TRUE(c.writer->encodeFailed());
        EXPECT_TRUE(c.writer->writeFailed());
        // close reports its own outcome and not the lost frame: it gives 0 here. A caller has to
        // ask encodeFailed or writeFailed as well to learn that the video is incomplete.
        EXPECT_EQ(c.writer->close(), 0);
    }
}

TEST(MediaWriterFailure, CloseTwiceAndWithoutStart) {
    TempFolder dir;
    {
        FFMediaWriter writer(dir.file("twice.mp4").c_str());
        EXPECT_EQ(writeFrames(writer, 64, 48, 25.0f, 3, [](int) { return solid(64, 48, 9, 9, 9); }), 0);
        EXPECT_NE(writer.close(), 0);  // the trailer is written once
    }
    {
        FFMediaWriter writer(dir.file("nostart.mp4").c_str());
        int error = -1;
        ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
        // Without start no header was written, so close has nothing to finish and must say so with
        // a non-zero result.
        EXPECT_NE(writer.close(), 0);
    }
    // Checked after the block, once the destructor has run too: neither addVideoInput, close nor
    // destruction may create the file.
    EXPECT_FALSE(qvtest::fileExists(dir.file("nostart.mp4")));
}

// A writer in a process that ends right after it (a forked render) leaves
// its encoder to the process's end; its file is the same to the byte.
TEST(MediaWriterAtProcessEnd, FileIsTheSameAsAFreedWritersFile) {
    TempFolder dir;
    auto picture = [](int) { return halfTransparent(64, 48); };
    for (const char* suffix : {".mp4", ".mov"}) {
        SCOPED_TRACE(suffix);
        auto make = [&](const std::string& path) -> std::unique_ptr<MediaWriter> {
            if (std::string(suffix) == ".mp4") return std::make_unique<FFMediaWriter>(path.c_str());
            return std::make_unique<FFTransparentVideoWriter>(path.c_str());
        };
        const std::string freed = dir.file(std::string("freed") + suffix);
        const std::string left = dir.file(std::string("left") + suffix);
        {
            std::unique_ptr<MediaWriter> writer = make(freed);
            ASSERT_EQ(writeFrames(*writer, 64, 48, 25.0f, 30, picture), 0);
        }
        // Text still waiting in stdio buffers would be copied into the child by fork and could
        // then be printed twice.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::unique_ptr<MediaWriter> writer = make(left);
            const int closed = writeFrames(*writer, 64, 48, 25.0f, 30, picture);
            // Comes between close and reset: the file is finished by then, and the destructor has
            // yet to run.
            writer->leaveEncoderToProcessEnd();
            writer.reset();
            // _exit skips static destructors, exit handlers and the rest of the test program, so
            // the child neither runs further tests nor removes the folder that the parent still
            // reads. The exit code carries the result of close back to the parent.
            _exit(closed == 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
        // killed by a signal fails here.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string a = qvtest::readWholeFile(freed), b = qvtest::readWholeFile(left);
        // Two empty results would compare equal, so one is checked for content first.
        EXPECT_FALSE(a.empty());
        // Compares inside EXPECT_TRUE so that a mismatch prints the two sizes; EXPECT_EQ would
        // print the contents of both files.
        EXPECT_TRUE(a == b) << a.size() << " against " << b.size() << " bytes";
    }
}

}  // namespace

// A decoded picture goes to the libx264 writer without RGBA only where its
// colours are read as the writer writes them (BT.601, limited range) and it
// is the frame's size, without alpha.
TEST(FFMediaWriter, TakesDecodedPicturesOfItsOwnColoursAndSize) {
    TempFolder dir;
    const std::string path = dir.file("pictures.mp4");
    FFMediaWriter writer(path.c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
    // Three of the nine cases are taken. Each refused one departs from a taken one in a single
    // respect: matrix, range, pixel format or size. YUVJ420P means full range by the format
    // itself, even with the range left unspecified.
    const struct {
        const char* name;
        AVPixelFormat format;
        int width, height;
        AVColorSpace matrix;
        AVColorRange range;
        bool taken;
    } cases[] = {
        {"4:2:0 untagged", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true},
        {"4:2:0 BT.601", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, true},
        {"10-bit 4:2:2", AV_PIX_FMT_YUV422P10LE, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true},
        {"BT.709", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
        {"full range", AV_PIX_FMT_YUV420P, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, false},
        {"full range by format", AV_PIX_FMT_YUVJ420P, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
        {"with alpha", AV_PIX_FMT_YUVA420P, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
        {"RGBA", AV_PIX_FMT_RGBA, 64, 48, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
        {"another size", AV_PIX_FMT_YUV420P, 32, 24, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
    };
    // Returns a frame that the caller must free or hand on, or null when the buffer cannot be
    // allocated, since av_frame_free also clears the pointer. Format and size have to be set
    // before av_frame_get_buffer, which works out the planes from them.
    const auto picture = [](const auto& c) {
        AVFrame* frame = av_frame_alloc();
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        frame->colorspace = c.matrix;
        frame->color_range = c.range;
        if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
        return frame;
    };
    // Nothing is taken before the header is written.
    for (AVFrame* frame = picture(cases[0]); frame; av_frame_free(&frame)) EXPECT_FALSE(writer.takesPicture(frame));
    ASSERT_TRUE(writer.start());
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* frame = picture(c);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(writer.takesPicture(frame), c.taken);
        if (c.taken) {
            // av_image_fill_black wants ptrdiff_t line sizes while AVFrame stores int, hence the
            // copy. The fill is needed because av_frame_get_buffer leaves the pixels
            // uninitialised.
            const ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
            ASSERT_GE(av_image_fill_black(frame->data, lines, c.format, AVCOL_RANGE_MPEG, 64, 48), 0);
            // The frame passes to the writer here, so the test frees frames just in the other
            // branch. The index advances only for pictures taken, which gives 0, 1 and 2 without
            // gaps.
            EXPECT_GE(writer.writeVideoPicture(frame, index++), 0);
        } else {
            av_frame_free(&frame);
        }
    }
    ASSERT_EQ(writer.close(), 0);
    // One time stamp for each of the three pictures taken; the refused ones must leave no frame in
    // the file.
    EXPECT_EQ(qvtest::probeFrameValues(path, "v:0", "pts_time").size(), 3u);
}
