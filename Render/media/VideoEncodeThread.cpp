/*
 * Passes frames from a producer to one encoding thread through a queue guarded by mMutex. A buffer
 * goes round from mFree to the caller, into mQueue, through run() and back to mFree, which limits
 * how many raw frames exist at once; pictures and repeats have no buffer, so their submits wait on
 * the queue's length instead. Both sides wait on the one condition variable mChanged. After
 * finish() the queue has been drained and acquire() gives null.
 */
#include "media/VideoEncodeThread.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "foundation/BusyClock.h"
#include "log/corelog.h"
#include "media/MediaWriter.h"

namespace Quorvane {
namespace Core {

namespace {
// Frames whose write times make the pace: the choice of pipelines reads it early.
constexpr size_t kPacedFrames = 256;
}  // namespace

VideoEncodeThread::VideoEncodeThread(MediaWriter* writer, size_t frameBytes, int depth)
    : VideoEncodeThread(
          [writer](unsigned char* rows, int frameIndex, int fps) {
              int gotPacket = 0;
              writer->writeVideoFrameData(rows, frameIndex, fps, &gotPacket);
          },
          frameBytes, depth) {
    // The thread is already running here, but run() looks at mWriter only when it holds a job, and
    // none can be queued before construction ends.
    mWriter = writer;
}

VideoEncodeThread::VideoEncodeThread(Encode encode, size_t frameBytes, int depth, MediaWriter* pictures)
    : mEncode(std::move(encode)), mWriter(pictures), mFrameBytes(frameBytes), mDepth(depth > 0 ? size_t(depth) : 1) {
    mBuffers.reserve(mDepth);
    // run() stores at most this many times, so its push_back there never has to allocate.
    mFrameSeconds.reserve(kPacedFrames);
    // The first buffer now; the others when they are first needed.
    if (!addBuffer()) {
        VELogError("VideoEncodeThread: no memory for a frame buffer of %zu bytes", frameBytes);
        // No thread is started in this case, and acquire() returns null at once instead of waiting
        // for a buffer that cannot come.
        mFinished = true;
        return;
    }
    mThread = std::thread([this]() { run(); });
}

bool VideoEncodeThread::addBuffer() {
    try {
        mBuffers.emplace_back(mFrameBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The pointer is to the vector's heap storage, which stays put while the buffer is in the
    // pool.
    mFree.push_back(mBuffers.back().data());
    return true;
}

VideoEncodeThread::~VideoEncodeThread() { finish(); }

unsigned char* VideoEncodeThread::acquire() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mFree.empty() && !mFinished && mBuffers.size() < mDepth && !addBuffer())
        mDepth = mBuffers.size();  // no memory for more: the ones made serve
    mChanged.wait(lock, [this]() { return !mFree.empty() || mFinished; });
    if (mFinished) return nullptr;
    unsigned char* buffer = mFree.back();
    mFree.pop_back();
    return buffer;
}

void VideoEncodeThread::submit(unsigned char* buffer, int frameIndex, int fps) {
    if (!buffer) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(Job{buffer, frameIndex, fps, nullptr, false});
    }
    // Producers and the encoding thread share this condition variable, so waking just one waiter
    // could pick one that cannot go on.
    mChanged.notify_all();
}

void VideoEncodeThread::submitPicture(AVFrame* picture, int frameIndex) {
    if (!picture) return;
    {
        // No more frames wait than the pool has buffers: the decoder's
        // pictures held here are memory too.
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this]() { return mQueue.size() < mDepth || mStopping; });
        if (!mStopping) {
            mQueue.push_back(Job{nullptr, frameIndex, 0, picture, false});
            // The queue owns the picture now. If the thread is stopping, the pointer is kept and
            // the picture is freed below, outside the lock.
            picture = nullptr;
        }
    }
    MediaWriter::freePicture(&picture);
    mChanged.notify_all();
}

void VideoEncodeThread::submitRepeat(int frameIndex) {
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this]() { return mQueue.size() < mDepth || mStopping; });
        if (!mStopping) mQueue.push_back(Job{nullptr, frameIndex, 0, nullptr, true});
    }
    mChanged.notify_all();
}

void VideoEncodeThread::release(unsigned char* buffer) {
    if (!buffer) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFree.push_back(buffer);
    }
    mChanged.notify_all();
}

void VideoEncodeThread::finish() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // run() returns only when this is set and the queue is empty, so frames already queued are
        // still written before the join. A repeated call, such as the destructor's, finds no
        // thread left to join.
        mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
    std::lock_guard<std::mutex> lock(mMutex);
    mFinished = true;
}

void VideoEncodeThread::setBusyClock(BusyClock* clock) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBusy = clock;
}

double VideoEncodeThread::encodeSeconds() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEncodeSeconds;
}

int VideoEncodeThread::encodedFrames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEncodedFrames;
}

double VideoEncodeThread::steadyFrameSeconds() {
    std::vector<double> times;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Worked on as a copy, since nth_element reorders it and the encoding thread should not
        // wait meanwhile.
        times = mFrameSeconds;
    }
    if (times.empty()) return 0.0;
    const size_t middle = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + middle, times.end());
    if (times.size() % 2 != 0) return times[middle];
    const double upper = times[middle];
    // With an even count the lower middle value is the largest of the first half: 0.9, 0.1, 0.2
    // and 0.1 give (0.2 + 0.1) / 2 = 0.15, where the mean would be 0.325.
    return (upper + *std::max_element(times.begin(), times.begin() + middle)) / 2.0;
}

void VideoEncodeThread::run() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        Job job;
        BusyClock* busy = nullptr;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this]() { return !mQueue.empty() || mStopping; });
            if (mQueue.empty()) return;
            job = mQueue.front();
            mQueue.pop_front();
            busy = mBusy;
        }
        const Clock::time_point start = Clock::now();
        try {
            BusyClock::Span span(busy);
            // Tested first: a repeat has neither picture nor buffer, and would otherwise reach
            // mEncode with null rows.
            if (job.repeat) {
                if (mWriter) mWriter->writeRepeatedFrame(job.frameIndex);
            } else if (!job.picture)
                mEncode(job.buffer, job.frameIndex, job.fps);
            else if (mWriter)
                mWriter->writeVideoPicture(job.picture, job.frameIndex);
            else
                MediaWriter::freePicture(&job.picture);
        } catch (const std::bad_alloc&) {
            // The encoder fails by name; nothing more is given to it.
            if (mWriter)
                mWriter->noteRefusedMemory();
            else
                VELogError("VideoEncodeThread: the system refused memory for frame %d", job.frameIndex);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEncodeSeconds += seconds;
            ++mEncodedFrames;
            if (mFrameSeconds.size() < kPacedFrames) mFrameSeconds.push_back(seconds);
            // Returned only after the write, which reads from it, and also when memory ran out, so
            // that acquire() does not lose a buffer.
            if (job.buffer) mFree.push_back(job.buffer);
        }
        mChanged.notify_all();
    }
}

}  // namespace Core
}  // namespace Quorvane
