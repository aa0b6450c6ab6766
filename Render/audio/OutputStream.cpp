/*
 * Turns typed values into little-endian bytes and passes each value to the virtual write in a
 * single call, whose result is returned. The encodings match the readers of InputStream, including
 * the compressed integer, so both sides must change together. Bulk copying pulls chunks from an
 * input stream and pushes them through the same write.
 */
#include "audio/OutputStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/InputStream.h"
#include "audio/MemoryBlock.h"

namespace Quorvane {
namespace Audio {

namespace {

template <typename T>
bool writeLittleEndian(OutputStream& out, T value) {
    uint8_t b[sizeof(T)];
    uint64_t v = uint64_t(value);
    // Takes the lowest byte first whatever the host's byte order: 0x1234 becomes 34 12.
    for (size_t i = 0; i < sizeof(T); ++i, v >>= 8) b[i] = uint8_t(v & 0xff);
    return out.write(b, sizeof(T));
}

}  // namespace

bool OutputStream::writeByte(char byte) { return write(&byte, 1); }

bool OutputStream::writeBool(bool value) { return writeByte(value ? char(1) : char(0)); }

bool OutputStream::writeShort(short value) { return writeLittleEndian(*this, uint16_t(value)); }

bool OutputStream::writeInt(int value) { return writeLittleEndian(*this, uint32_t(value)); }

bool OutputStream::writeInt64(int64_t value) { return writeLittleEndian(*this, uint64_t(value)); }

bool OutputStream::writeFloat(float value) {
    int bits;
    // Keeps the exact bit pattern, so readFloat can restore the same value.
    std::memcpy(&bits, &value, sizeof bits);
    return writeInt(bits);
}

bool OutputStream::writeDouble(double value) {
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return writeInt64(bits);
}

bool OutputStream::writeRepeatedByte(unsigned char byte, size_t numTimesToRepeat) {
    // Makes one virtual call per byte; a stream that can fill a range at once overrides this.
    for (size_t i = 0; i < numTimesToRepeat; ++i)
        if (!writeByte(char(byte))) return false;
    return true;
}

bool OutputStream::writeCompressedInt(int value) {
    // Negating as unsigned also works for the smallest int, whose magnitude 0x80000000 doesn't fit
    // in an int.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint8_t bytes[5];
    int count = 0;
    while (magnitude > 0) {
        // Incrementing first leaves bytes[0] free for the count. For -300 the magnitude 0x12C
        // gives 2C 01, the count is 2, and the output is 82 2C 01; for 0 it is a single zero byte.
        bytes[++count] = uint8_t(magnitude & 0xff);
        magnitude >>= 8;
    }
    bytes[0] = uint8_t(count);
    if (value < 0) bytes[0] |= 0x80;
    return write(bytes, size_t(count) + 1);
}

int64_t OutputStream::writeFromInputStream(InputStream& source, int64_t maxNumBytesToWrite) {
    if (maxNumBytesToWrite < 0) maxNumBytesToWrite = std::numeric_limits<int64_t>::max();
    char chunk[8192];
    int64_t copied = 0;
    while (maxNumBytesToWrite > 0) {
        // The chunk size bounds the request, so the cast to int is lossless even for the unlimited
        // case.
        const int got = source.read(chunk, int(std::min<int64_t>(maxNumBytesToWrite, int64_t(sizeof chunk))));
        if (got <= 0) break;
        // A chunk whose write fails isn't counted, although it has already been taken from the
        // source.
        if (!write(chunk, size_t(got))) break;
        maxNumBytesToWrite -= got;
        copied += got;
    }
    return copied;
}

OutputStream& operator<<(OutputStream& stream, const MemoryBlock& data) {
    if (data.getSize() > 0) stream.write(data.getData(), data.getSize());
    return stream;
}

}  // namespace Audio
}  // namespace Quorvane
