/*
 * Serves reads from a window of source bytes that runs from bufferStart up to lastReadPos;
 * comparing position with these two tells what can be answered from memory. read() and peekByte()
 * have ensureBuffered() move the window when it does not suffice, while setPosition() leaves both
 * window and source alone. A refill may continue from where the source stands, so nothing else may
 * read or move the source in between.
 */
#include "audio/BufferedInputStream.h"

#include <algorithm>
#include <cstring>

namespace Quorvane {
namespace Audio {

namespace {

// A known short length shrinks the buffer, though not below 32 bytes: a request for 8192 gives
// 1000 for a 1000-byte source and 32 for a 10-byte one. A negative length keeps the requested
// size, raised to 256 if smaller.
int bufferSizeFor(InputStream& source, int requested) {
    int size = std::max(requested, 256);
    const int64_t length = source.getTotalLength();
    if (length >= 0 && length < size) size = int(std::max<int64_t>(length, 32));
    return size;
}

}  // namespace

BufferedInputStream::BufferedInputStream(InputStream* sourceStream, int size, bool deleteSourceWhenDestroyed)
    : source(sourceStream),
      ownsSource(deleteSourceWhenDestroyed),
      bufferSize(bufferSizeFor(*sourceStream, size)),
      position(sourceStream->getPosition()),
      bufferStart(position),
      buffer(size_t(bufferSize), 0) {}

BufferedInputStream::BufferedInputStream(InputStream& sourceStream, int size)
    : BufferedInputStream(&sourceStream, size, false) {}

BufferedInputStream::~BufferedInputStream() {
    if (ownsSource) delete source;
}

int64_t BufferedInputStream::getTotalLength() { return source->getTotalLength(); }

bool BufferedInputStream::setPosition(int64_t newPosition) {
    position = std::max<int64_t>(0, newPosition);
    return true;
}

bool BufferedInputStream::isExhausted() {
    if (position >= bufferStart && position < lastReadPos) return false;
    return source->isExhausted();
}

bool BufferedInputStream::ensureBuffered() {
    // With 1024 bytes buffered from 0, positions 0 to 895 need no refill. At position 900 the 124
    // bytes left move to the front and up to 900 new ones are read behind them.
    const int64_t overlapStart = lastReadPos - bufferOverlap;
    if (position >= bufferStart && position < overlapStart) return true;

    int filled = 0;
    if (position < lastReadPos && position >= overlapStart && position >= bufferStart) {
        // Keep the bytes from the position on and fill the rest.
        const int keep = int(lastReadPos - position);
        std::memmove(buffer.data(), buffer.data() + (position - bufferStart), size_t(keep));
        bufferStart = position;
        // There is no seek here: the source has to stand at lastReadPos, where the previous fill
        // ended.
        const int got = source->read(buffer.data() + keep, bufferSize - keep);
        if (got < 0) return false;
        lastReadPos += got;
        filled = keep + got;
    } else {
        bufferStart = position;
        if (!source->setPosition(bufferStart)) return false;
        const int got = source->read(buffer.data(), bufferSize);
        if (got < 0) return false;
        lastReadPos = bufferStart + got;
        filled = got;
    }
    std::fill(buffer.begin() + filled, buffer.end(), char(0));
    return true;
}

int BufferedInputStream::read(void* destBuffer, int maxBytesToRead) {
    if (maxBytesToRead <= 0) return 0;
    char* dest = static_cast<char*>(destBuffer);
    if (position >= bufferStart && position + maxBytesToRead <= lastReadPos) {
        std::memcpy(dest, buffer.data() + (position - bufferStart), size_t(maxBytesToRead));
        position += maxBytesToRead;
        return maxBytesToRead;
    }

    // Only a position outside the window forces a refill here; one inside it first uses up the
    // bytes that are left.
    if ((position < bufferStart || position >= lastReadPos) && !ensureBuffered()) return 0;

    int copied = 0;
    while (maxBytesToRead > 0) {
        const int available = int(std::max<int64_t>(0, lastReadPos - position));
        const int count = std::min(maxBytesToRead, available);
        if (count > 0) {
            std::memcpy(dest, buffer.data() + (position - bufferStart), size_t(count));
            maxBytesToRead -= count;
            copied += count;
            position += count;
            dest += count;
        }
        if (maxBytesToRead == 0) break;
        const int64_t before = lastReadPos;
        // A refill that leaves lastReadPos unchanged brought nothing new, so the loop ends and the
        // caller gets a short count.
        if (!ensureBuffered() || before == lastReadPos || isExhausted()) break;
    }
    return copied;
}

char BufferedInputStream::peekByte() {
    if (!ensureBuffered()) return 0;
    return position < lastReadPos ? buffer[size_t(position - bufferStart)] : char(0);
}

}  // namespace Audio
}  // namespace Quorvane
