// Reads another input stream through a buffer. Buffered data near the end of
// the buffer (the overlap) is kept when the buffer is refilled, so short
// backward steps are served without seeking the source.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/InputStream.h"

namespace Quorvane {
namespace Audio {

class VE_EXPORT BufferedInputStream : public InputStream {
public:
    BufferedInputStream(InputStream* sourceStream, int bufferSize, bool deleteSourceWhenDestroyed);
    BufferedInputStream(InputStream& sourceStream, int bufferSize);
    ~BufferedInputStream() override;

    BufferedInputStream(const BufferedInputStream&) = delete;
    BufferedInputStream& operator=(const BufferedInputStream&) = delete;

    // The byte at the position, without advancing; 0 when there is none.
    char peekByte();
    int getBufferSize() const { return bufferSize; }

    using InputStream::read;
    int read(void* destBuffer, int maxBytesToRead) override;
    int64_t getTotalLength() override;
    bool isExhausted() override;
    int64_t getPosition() override { return position; }
    // Only moves the position; nothing is read until the next read.
    bool setPosition(int64_t newPosition) override;

private:
    bool ensureBuffered();

    InputStream* source;
    bool ownsSource;
    int bufferSize;
    int64_t position;
    int64_t lastReadPos = 0;
    int64_t bufferStart;
    const int bufferOverlap = 128;
    std::vector<char> buffer;
};

}  // namespace Audio
}  // namespace Quorvane
