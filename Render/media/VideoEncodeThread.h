// Encodes frames on a thread of its own, beside the drawing: the caller takes
// a buffer from a small pool of reused frame buffers (made as they are first
// needed, up to the pool's depth), fills it with RGBA rows and hands it over; the thread passes it to the writer (or to an encode
// function) and returns it to the pool. A decoded picture a writer takes as
// it is (MediaWriter::takesPicture) may be handed over in a frame's place.
// Frames are written in the order they are handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

namespace Quorvane {
namespace Core {

class BusyClock;
class MediaWriter;

class VideoEncodeThread {
public:
    // Takes the rows, the frame index and the fps of one frame.
    using Encode = std::function<void(unsigned char* rows, int frameIndex, int fps)>;

    // At most `depth` buffers of `frameBytes` each; the writer must have started.
    VideoEncodeThread(MediaWriter* writer, size_t frameBytes, int depth = 2);
    // `pictures`, when given, takes the pictures handed over in a frame's place.
    // A frame whose writing finds no memory fails the writer (`writer`, or
    // `pictures`) by name: noteRefusedMemory.
    VideoEncodeThread(Encode encode, size_t frameBytes, int depth = 2, MediaWriter* pictures = nullptr);
    // Finishes first.
    ~VideoEncodeThread();
    VideoEncodeThread(const VideoEncodeThread&) = delete;
    VideoEncodeThread& operator=(const VideoEncodeThread&) = delete;

    // A free buffer, waiting while all of them are queued; null once finished
    // or when the buffers could not be made.
    unsigned char* acquire();
    // Queues a buffer from acquire() for the writer.
    void submit(unsigned char* buffer, int frameIndex, int fps);
    // Queues a picture the writer takes (owned from here on) for it, waiting
    // while as many frames wait as the pool has buffers; a thread with no
    // writer for pictures frees it unwritten.
    void submitPicture(AVFrame* picture, int frameIndex);
    // Queues the writer's last frame again as frame `frameIndex`
    // (MediaWriter::writeRepeatedFrame), waiting as submitPicture does.
    void submitRepeat(int frameIndex);
    // Returns a buffer from acquire() unused.
    void release(unsigned char* buffer);
    // Writes everything queued and stops the thread.
    void finish();
    // Also marks each write on this clock (set before the first submit).
    void setBusyClock(BusyClock* clock);
    // Seconds the thread spent in the writer so far, and the frames written.
    double encodeSeconds();
    int encodedFrames();
    // The writer's steady pace: the median of the seconds its first frames
    // took (up to 256), so that the frames carrying the encoder's start weigh
    // as one frame each; 0 before the first frame.
    double steadyFrameSeconds();

private:
    struct Job {
        unsigned char* buffer;
        int frameIndex;
        int fps;
        AVFrame* picture;
        bool repeat;
    };
    void run();
    // One more buffer in the pool (under the mutex); false without memory.
    bool addBuffer();

    Encode mEncode;
    MediaWriter* mWriter = nullptr;  // takes the pictures
    const size_t mFrameBytes;
    size_t mDepth;
    std::vector<std::vector<unsigned char>> mBuffers;
    std::vector<unsigned char*> mFree;
    std::deque<Job> mQueue;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mFinished = false;
    double mEncodeSeconds = 0.0;
    int mEncodedFrames = 0;
    std::vector<double> mFrameSeconds;  // of the first frames, for the pace
    BusyClock* mBusy = nullptr;
    std::thread mThread;
};

}  // namespace Core
}  // namespace Quorvane
