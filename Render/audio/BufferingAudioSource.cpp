/*
 * Fills a ring from the source on a TimeSliceThread and copies blocks out of it for playback.
 * useTimeSlice() has readNextBufferChunk() extend the window from validStart to validEnd until it
 * reaches nearly a ring's length ahead of playPosition; getNextAudioBlock() waits for that window,
 * copies the part that overlaps the block and advances playPosition. mLock guards the window but
 * is not held while the source is read, so slow decoding does not block the copy. prepareToPlay()
 * has to come first, as it sizes the ring and registers the client.
 */
#include "audio/BufferingAudioSource.h"

#include <algorithm>
#include <chrono>

#include "audio/Thread.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Audio {

namespace {

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The % operator keeps the sign of the dividend, so a negative remainder is shifted up: -1 with
// length 4096 gives 4095. The length must be positive.
int64_t wrap(int64_t position, int64_t length) {
    const int64_t r = position % length;
    return r < 0 ? r + length : r;
}

// The end of what a block at `position` of `n` samples takes from the source:
// nothing past the end of a source that does not loop (silence there, whether
// or not the read-ahead has got so far).
int64_t blockEnd(const PositionableAudioSource* source, int64_t position, int n) {
    if (source == nullptr || source->isLooping()) return position + n;
    // With a length of 10000, a block of 512 at 9900 ends at 10000. At 10500 the outer max gives
    // 10500, an empty range rather than a negative one.
    return std::max(position, std::min(position + n, source->getTotalLength()));
}

}  // namespace

BufferingAudioSource::BufferingAudioSource(PositionableAudioSource* s, TimeSliceThread& t, bool owns,
                                           int samplesToBuffer, int channels, bool shouldPrefill)
    : source(s),
      ownsSource(owns),
      thread(t),
      bufferSize(std::max(1024, samplesToBuffer)),
      numChannels(channels),
      prefill(shouldPrefill) {}

BufferingAudioSource::~BufferingAudioSource() { releaseResources(); }

void BufferingAudioSource::prepareToPlay(int blockSize, double sampleRate) {
    const int needed = std::max(2 * blockSize, bufferSize);
    // Repeating the call with the same rate and ring size keeps the buffered samples.
    if (sampleRate == rate && ring.getNumSamples() == needed && prepared) return;

    // The client leaves the thread before the source and ring change and returns once the window
    // is empty, because readBufferSection() writes to the ring without holding mLock.
    thread.removeTimeSliceClient(this);
    prepared = true;
    rate = sampleRate;
    if (source != nullptr) source->prepareToPlay(blockSize, sampleRate);
    ring.setSize(numChannels, needed);
    ring.clear();
    {
        ScopedLock sl(mLock);
        validStart = validEnd = 0;
    }
    thread.addTimeSliceClient(this);

    if (!prefill) return;
    // A quarter of a second, capped at half the ring so that the window can reach it: at 44100 Hz
    // with a ring of 32768 this is min(11025, 16384) = 11025 samples, or six chunks of 2048.
    const int64_t wanted = std::min<int64_t>(int64_t(sampleRate) / 4, needed / 2);
    const int64_t started = steadyMs();
    for (;;) {
        {
            ScopedLock sl(mLock);
            if (validEnd - validStart >= wanted) return;
        }
        if (steadyMs() - started >= kPrefillLimitMs) {
            VELogError("Audio read-ahead gave up waiting for %lld samples after %d ms", (long long)wanted,
                       kPrefillLimitMs);
            return;
        }
        thread.moveToFrontOfQueue(this);
        Thread::sleep(5);
    }
}

void BufferingAudioSource::releaseResources() {
    prepared = false;
    thread.removeTimeSliceClient(this);
    ring.setSize(numChannels, 0);
    if (source != nullptr) source->releaseResources();
}

void BufferingAudioSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    const bool offline = waitForBuffer.load();
    const unsigned timeout = offline ? kOfflineWaitMs : kRealtimeWaitMs;
    // The wait happens before mLock is taken, since the filler needs that lock to publish new
    // samples.
    if (!waitForNextAudioBlockReady(info, timeout) && offline && source != nullptr && source->getTotalLength() > 0)
        VELogError("Audio read-ahead not ready after %u ms at sample %lld", timeout,
                   (long long)playPosition.load());

    const int n = info.numSamples;
    {
        ScopedLock sl(mLock);
        const int64_t position = playPosition.load();
        const int64_t end = blockEnd(source, position, n);
        // Both ends of the block are clamped to the window and made relative to position. For a
        // block of 512 at 1000 and a window of 0 to 1200, vs is 0 and ve is 200: 200 samples are
        // copied and the last 312 cleared.
        const int64_t vs = std::min(std::max(position, validStart), validEnd) - position;
        const int64_t ve = std::min(std::max(end, validStart), validEnd) - position;

        if (vs == ve || info.buffer == nullptr || ring.getNumSamples() == 0) {
            info.clearActiveBufferRegion();
        } else {
            AudioBuffer<float>& out = *info.buffer;
            const int channels = std::min(numChannels, out.getNumChannels());
            for (int c = 0; c < out.getNumChannels(); ++c) {
                if (vs > 0) out.clear(c, info.startSample, int(vs));
                if (ve < n) out.clear(c, info.startSample + int(ve), int(n - ve));
            }
            const int ringSize = ring.getNumSamples();
            const int ringIndex = int(wrap(position + vs, ringSize));
            const int count = int(ve - vs);
            // The copy splits where the ring ends: 512 samples from index 4000 of a 4096 ring are
            // 96 there and 416 from index 0.
            const int first = std::min(count, ringSize - ringIndex);
            for (int c = 0; c < channels; ++c) {
                out.copyFrom(c, info.startSample + int(vs), ring, c, ringIndex, first);
                if (count > first) out.copyFrom(c, info.startSample + int(vs) + first, ring, c, 0, count - first);
            }
        }
    }
    // The position advances even when the block was silent, so a late read-ahead costs sound but
    // does not delay the timeline.
    playPosition.fetch_add(n);
}

// The window is not dropped here; the next chunk checks whether the new position still lies inside
// it. Taking the lock keeps the position from changing in the middle of a block copy.
void BufferingAudioSource::setNextReadPosition(int64_t newPosition) {
    {
        ScopedLock sl(mLock);
        playPosition.store(newPosition);
    }
    thread.moveToFrontOfQueue(this);
}

int64_t BufferingAudioSource::getNextReadPosition() const {
    const int64_t position = playPosition.load();
    if (source != nullptr && source->isLooping() && position > 0) {
        const int64_t length = source->getTotalLength();
        // playPosition itself keeps growing across loops; only the reported value wraps, so 2500
        // in a loop of 1000 reads as 500.
        if (length > 0) return position % length;
    }
    return position;
}

int64_t BufferingAudioSource::getTotalLength() const { return source != nullptr ? source->getTotalLength() : 0; }

bool BufferingAudioSource::isLooping() const { return source != nullptr && source->isLooping(); }

// Asks for another slice almost at once while chunks are still being read, and for a longer pause
// when there was nothing to do.
int BufferingAudioSource::useTimeSlice() { return readNextBufferChunk() ? 1 : 100; }

bool BufferingAudioSource::waitForNextAudioBlockReady(const AudioSourceChannelInfo& info, unsigned timeoutMs) {
    if (source == nullptr || source->getTotalLength() <= 0) return false;
    const int64_t position = playPosition.load();
    const int64_t end = blockEnd(source, position, info.numSamples);
    if (end <= 0 || end <= position) return true;

    const int64_t started = steadyMs();
    for (;;) {
        {
            ScopedLock sl(mLock);
            // Checked again after each wake-up, because a signal only says that some chunk
            // arrived, not that it covers this block.
            if (validStart <= position && end <= validEnd) return true;
        }
        const int64_t elapsed = steadyMs() - started;
        if (elapsed >= int64_t(timeoutMs)) return false;
        // Wake the filler at once rather than when its idle pause ends.
        thread.moveToFrontOfQueue(this);
        if (!bufferReady.wait(int(int64_t(timeoutMs) - elapsed))) return false;
    }
}

void BufferingAudioSource::readBufferSection(int64_t start, int length, int ringIndex) {
    // Seeks only when the source is not already at start, so consecutive chunks read straight on.
    if (source->getNextReadPosition() != start) source->setNextReadPosition(start);
    AudioSourceChannelInfo info(&ring, ringIndex, length);
    source->getNextAudioBlock(info);
}

bool BufferingAudioSource::readNextBufferChunk() {
    if (source == nullptr) return false;
    int64_t newStart = 0, sectionStart = 0, sectionEnd = 0;
    int ringSize = 0;
    {
        ScopedLock sl(mLock);
        const bool looping = source->isLooping();
        if (looping != lastLooping) {
            lastLooping = looping;
            // Samples buffered past the end depend on the looping state, so a change discards the
            // window.
            validStart = validEnd = 0;
        }
        ringSize = ring.getNumSamples();
        if (ringSize <= 4) return false;
        newStart = std::max<int64_t>(0, playPosition.load());
        const int64_t newEnd = newStart + ringSize - 4;

        // The play position has left the window, so filling starts over there with one chunk of at
        // most 2048 samples.
        if (newStart < validStart || newStart >= validEnd) {
            validStart = validEnd = 0;
            sectionStart = newStart;
            sectionEnd = std::min(newStart + 2048, newEnd);
        } else if (std::abs(newStart - validStart) <= 512 && std::abs(newEnd - validEnd) <= 512) {
            return false;
        } else {
            sectionStart = validEnd;
            sectionEnd = std::min(validEnd + 2048, newEnd);
            // The played part is given up before the ring is written, since the new chunk may
            // reuse its slots and a block copied meanwhile must not read them.
            validStart = newStart;
            validEnd = std::min(validEnd, sectionEnd);
        }
    }
    if (sectionStart >= sectionEnd) return false;

    // A sample's slot is its position modulo the ring size, so buffered data stays in place as the
    // window moves. At index 7168 of an 8192 ring, a chunk of 2048 is read as 1024 there and 1024
    // from index 0.
    const int ringIndex = int(wrap(sectionStart, ringSize));
    const int length = int(sectionEnd - sectionStart);
    if (ringIndex + length <= ringSize) {
        readBufferSection(sectionStart, length, ringIndex);
    } else {
        const int first = ringSize - ringIndex;
        readBufferSection(sectionStart, first, ringIndex);
        readBufferSection(sectionStart + first, length - first, 0);
    }

    {
        ScopedLock sl(mLock);
        // Published only after the samples are in the ring, and signalled after that, so a woken
        // block finds them.
        validStart = newStart;
        validEnd = sectionEnd;
    }
    bufferReady.signal();
    return true;
}

}  // namespace Audio
}  // namespace Quorvane
