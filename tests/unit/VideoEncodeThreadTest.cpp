// The encoder thread: frames reach the writer whole and in order, the pool's
// buffers are reused, and finishing writes everything handed over.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "media/MediaWriter.h"
#include "media/VideoEncodeThread.h"

using namespace Quorvane::Core;

namespace {

// Records what it is given: the frame index and the first byte of each frame,
// and each job in the order written ("rows", "picture" with the picture's
// width, "repeat"), with its frame index.
class RecordingWriter : public MediaWriter {
public:
    RecordingWriter() : MediaWriter(kMediaWriterFF) {}
    void setBitrateControl(float) override {}
    bool addVideoInput(int, int, float, int*) override { return true; }
    bool start() override { return true; }
    int close() override { return 0; }
    int writeVideoFrameData(unsigned char* rgba, int frameIndex, int, int* gotPacket) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frameIndex);
        firstBytes.push_back(rgba[0]);
        lastBytes.push_back(rgba[kFrameBytes - 1]);
        buffers.insert(rgba);
        jobs.push_back("rows " + std::to_string(frameIndex));
        if (gotPacket) *gotPacket = 1;
        return 0;
    }
    int writeVideoFrameData(unsigned int, int, int) override { return -1; }
    bool takesPicture(const AVFrame*) const override { return true; }
    int writeVideoPicture(AVFrame* picture, int frameIndex) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back("picture " + std::to_string(frameIndex) + " " + std::to_string(picture->width));
        }
        freePicture(&picture);
        return 0;
    }
    bool repeatsLastFrame() const override { return true; }
    int writeRepeatedFrame(int frameIndex) override {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back("repeat " + std::to_string(frameIndex));
        return 0;
    }

    static constexpr size_t kFrameBytes = 64 * 64 * 4;
    std::mutex mutex;
    std::vector<int> frames;
    std::vector<unsigned char> firstBytes, lastBytes;
    std::set<unsigned char*> buffers;
    std::vector<std::string> jobs;
};

// A picture the writer takes; its width marks it.
AVFrame* markedPicture(int mark) {
    AVFrame* picture = av_frame_alloc();
    if (picture) picture->width = mark;
    return picture;
}

TEST(VideoEncodeThreadTest, FramesArriveWholeInOrderThroughReusedBuffers) {
    RecordingWriter writer;
    const int count = 40;
    {
        VideoEncodeThread thread(&writer, RecordingWriter::kFrameBytes, 2);
        for (int i = 0; i < count; ++i) {
            unsigned char* buffer = thread.acquire();
            ASSERT_NE(buffer, nullptr);
            // Filled whole, as a read-back does; a buffer still being encoded
            // would show a torn frame.
            std::fill(buffer, buffer + RecordingWriter::kFrameBytes, static_cast<unsigned char>(i));
            thread.submit(buffer, i, 25);
        }
        thread.finish();
        EXPECT_EQ(thread.acquire(), nullptr);
    }
    ASSERT_EQ(writer.frames.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(writer.frames[i], i);
        EXPECT_EQ(writer.firstBytes[i], i);
        EXPECT_EQ(writer.lastBytes[i], i);
    }
    EXPECT_LE(writer.buffers.size(), 2u);
}

TEST(VideoEncodeThreadTest, ReleasedBufferIsNotWrittenAndDestructionFinishes) {
    RecordingWriter writer;
    {
        VideoEncodeThread thread(&writer, RecordingWriter::kFrameBytes, 1);
        unsigned char* unused = thread.acquire();
        ASSERT_NE(unused, nullptr);
        thread.release(unused);
        unsigned char* buffer = thread.acquire();
        ASSERT_EQ(buffer, unused);  // one buffer: it came back
        buffer[0] = 7;
        buffer[RecordingWriter::kFrameBytes - 1] = 7;
        thread.submit(buffer, 3, 25);
    }
    ASSERT_EQ(writer.frames, std::vector<int>{3});
    EXPECT_EQ(writer.firstBytes[0], 7);
}

// Pictures and repeats of the last frame take their turn among the frames,
// each with its own index; once finished, a picture handed over is freed
// unwritten and a repeat is dropped.
TEST(VideoEncodeThreadTest, PicturesAndRepeatsArriveInTurnWithTheFrames) {
    RecordingWriter writer;
    std::vector<std::string> expected;
    {
        VideoEncodeThread thread(&writer, RecordingWriter::kFrameBytes, 2);
        for (int i = 0; i < 30; ++i) {
            if (i % 3 == 0) {
                unsigned char* buffer = thread.acquire();
                ASSERT_NE(buffer, nullptr);
                std::fill(buffer, buffer + RecordingWriter::kFrameBytes, static_cast<unsigned char>(i));
                thread.submit(buffer, i, 25);
                expected.push_back("rows " + std::to_string(i));
            } else if (i % 3 == 1) {
                AVFrame* picture = markedPicture(100 + i);
                ASSERT_NE(picture, nullptr);
                thread.submitPicture(picture, i);
                expected.push_back("picture " + std::to_string(i) + " " + std::to_string(100 + i));
            } else {
                thread.submitRepeat(i);
                expected.push_back("repeat " + std::to_string(i));
            }
        }
        thread.finish();
        thread.submitPicture(markedPicture(999), 30);
        thread.submitRepeat(31);
    }
    EXPECT_EQ(writer.jobs, expected);
}

// A job that finds no memory (any allocation on the thread: the encoder's
// packet, its error text) fails the writer with one ERROR; the thread goes
// on and finishes, the process lives.
class RefusingWriter : public RecordingWriter {
public:
    int writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps, int* gotPacket) override {
        refuse();
        return RecordingWriter::writeVideoFrameData(rgba, frameIndex, fps, gotPacket);
    }
    int writeVideoPicture(AVFrame* picture, int frameIndex) override {
        freePicture(&picture);
        refuse();
        return 0;
    }
    int writeRepeatedFrame(int frameIndex) override {
        refuse();
        return RecordingWriter::writeRepeatedFrame(frameIndex);
    }
    void refuse() {
        if (++calls == 2) throw std::bad_alloc();
    }
    int calls = 0;
};

TEST(VideoEncodeThreadTest, AJobWithoutMemoryFailsTheWriterByName) {
    const struct {
        const char* job;
        std::function<void(VideoEncodeThread&, int frame)> submit;
        bool throughEncode;
    } cases[] = {
        {"rows", [](VideoEncodeThread& t, int i) { t.submit(t.acquire(), i, 25); }, false},
        {"rows through the encode call", [](VideoEncodeThread& t, int i) { t.submit(t.acquire(), i, 25); }, true},
        {"picture", [](VideoEncodeThread& t, int i) { t.submitPicture(markedPicture(i), i); }, false},
        {"repeat", [](VideoEncodeThread& t, int i) { t.submitRepeat(i); }, false},
    };
    for (const auto& c : cases) {
        const qvtest::ChildResult r = qvtest::runInChild([&c] {
            RefusingWriter writer;
            {
                std::unique_ptr<VideoEncodeThread> thread;
                if (c.throughEncode)
                    thread = std::make_unique<VideoEncodeThread>(
                        [&writer](unsigned char* rows, int i, int fps) {
                            writer.writeVideoFrameData(rows, i, fps, nullptr);
                        },
                        RecordingWriter::kFrameBytes, 2, &writer);
                else
                    thread = std::make_unique<VideoEncodeThread>(&writer, RecordingWriter::kFrameBytes, 2);
                for (int i = 0; i < 4; ++i) c.submit(*thread, i);
                thread->finish();
            }
            return writer.encodeFailed() && writer.calls == 4 ? 0 : 1;
        });
        ASSERT_TRUE(r.exited) << c.job << "\n" << r.output;
        EXPECT_EQ(r.exitCode, 0) << c.job << "\n" << r.output;
        EXPECT_NE(r.output.find("[ERROR] [QuorvaneCore] [" + std::to_string(r.pid) +
                                "] : Encoding the video failed: the system refused memory for a frame \n"),
                  std::string::npos)
            << c.job << "\n" << r.output;
    }
}

}  // namespace
