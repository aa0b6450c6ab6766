// Turns a reader into a positionable source that can loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/AudioReader.h"
#include "audio/PositionableAudioSource.h"

namespace Quorvane {
namespace Audio {

// Holds a reader, a read position and a loop flag, and serves audio blocks from them. The position
// is stored as given and wrapped only when it is read back or played while looping, so switching
// looping on later still works from any value.
class AudioReaderSource : public PositionableAudioSource {
public:
    AudioReaderSource(AudioReader* reader, bool ownsReader);
    ~AudioReaderSource() override;

    AudioReaderSource(const AudioReaderSource&) = delete;
    AudioReaderSource& operator=(const AudioReaderSource&) = delete;

    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

    void setNextReadPosition(int64_t newPosition) override { readPosition = newPosition; }
    int64_t getNextReadPosition() const override;
    int64_t getTotalLength() const override;
    bool isLooping() const override { return looping; }
    void setLooping(bool shouldLoop) override { looping = shouldLoop; }

    AudioReader* getReader() const { return reader; }

private:
    // May be null: blocks are then cleared and the total length is 0.
    AudioReader* reader;
    int64_t readPosition = 0;
    std::atomic<bool> looping{false};
    // Decides whether the destructor deletes the reader; otherwise the reader must outlive this
    // object.
    bool ownsReader;
};

}  // namespace Audio
}  // namespace Quorvane
