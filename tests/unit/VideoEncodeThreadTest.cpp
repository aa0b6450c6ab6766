// The encoder thread: frames reach the writer whole and in order, the pool's
// buffers are reused, and finishing writes everything handed over.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "media/MediaWriter.h"
#include "media/VideoEncodeThread.h"

using namespace Quorvane::Core;

namespace {

// Records what it is given: the frame index and the first byte of each frame,
// after a pause that lets the drawing side run ahead.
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
        if (gotPacket) *gotPacket = 1;
        return 0;
    }
    int writeVideoFrameData(unsigned int, int, int) override { return -1; }

    static constexpr size_t kFrameBytes = 64 * 64 * 4;
    std::mutex mutex;
    std::vector<int> frames;
    std::vector<unsigned char> firstBytes, lastBytes;
    std::set<unsigned char*> buffers;
};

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

}  // namespace
