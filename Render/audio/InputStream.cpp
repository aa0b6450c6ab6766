/*
 * Builds the typed readers, bulk reads and skipping on the single virtual read that a concrete
 * stream supplies. Each fixed-size reader fetches its bytes first and decodes them only when all
 * arrived; after a short read nothing here moves the position back. The floating-point readers go
 * through the integer readers and reinterpret the bits.
 */
#include "audio/InputStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/MemoryBlock.h"
#include "audio/MemoryOutputStream.h"

namespace Quorvane {
namespace Audio {

namespace {

// Stays below the largest int, so the cast of a piece to int in the bulk read cannot turn
// negative.
constexpr size_t kMaxReadPiece = 1879048192;

template <typename T>
T littleEndian(const uint8_t* b) {
    uint64_t v = 0;
    // Goes from the highest byte down, so the result doesn't depend on the host's byte order:
    // bytes 34 12 give 0x12, then 0x1234.
    for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | b[i];
    return T(v);
}

}  // namespace

int64_t InputStream::read(void* destBuffer, size_t numBytes) {
    char* dest = static_cast<char*>(destBuffer);
    int64_t total = 0;
    while (numBytes > 0) {
        const int piece = int(std::min(numBytes, kMaxReadPiece));
        const int got = read(dest, piece);
        // A negative result is returned as it is, in place of the bytes counted so far; a zero
        // result ends the loop and keeps the count.
        if (got < 0) return got;
        if (got == 0) break;
        dest += got;
        numBytes -= size_t(got);
        total += got;
    }
    return total;
}

char InputStream::readByte() {
    char c = 0;
    read(&c, 1);
    return c;
}

bool InputStream::readBool() { return readByte() != 0; }

short InputStream::readShort() {
    uint8_t b[2];
    return read(b, 2) == 2 ? short(littleEndian<uint16_t>(b)) : short(0);
}

int InputStream::readInt() {
    uint8_t b[4];
    return read(b, 4) == 4 ? int(littleEndian<uint32_t>(b)) : 0;
}

int64_t InputStream::readInt64() {
    uint8_t b[8];
    return read(b, 8) == 8 ? int64_t(littleEndian<uint64_t>(b)) : 0;
}

float InputStream::readFloat() {
    const int bits = readInt();
    float f;
    // Copies the bit pattern instead of converting the number. A short read leaves bits at 0,
    // which is 0.0f.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double InputStream::readDouble() {
    const int64_t bits = readInt64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int InputStream::readCompressedInt() {
    uint8_t sizeByte = 0;
    if (read(&sizeByte, 1) != 1) return 0;
    const int numBytes = sizeByte & 0x7f;
    // A count of 0 is how the value 0 is stored. For a count above 4 the result is 0 and no
    // magnitude bytes are read.
    if (numBytes < 1 || numBytes > 4) return 0;
    // The zeros stand in for the high bytes left out of the stream, so all four can be decoded at
    // once: 82 2C 01 gives magnitude 300 and, with the sign bit set, -300.
    uint8_t b[4] = {0, 0, 0, 0};
    if (read(b, numBytes) != numBytes) return 0;
    uint32_t magnitude = littleEndian<uint32_t>(b);
    if ((sizeByte & 0x80) != 0) magnitude = 0u - magnitude;
    return int(magnitude);
}

size_t InputStream::readIntoMemoryBlock(MemoryBlock& destBlock, int64_t maxNumBytesToRead) {
    // The stream's destructor cuts destBlock back to the bytes written, so the block has its final
    // size only once this method has returned.
    MemoryOutputStream out(destBlock, true);
    return size_t(out.writeFromInputStream(*this, maxNumBytesToRead));
}

void InputStream::skipNextBytes(int64_t numBytesToSkip) {
    if (numBytesToSkip <= 0) return;
    std::vector<char> scratch(size_t(std::min<int64_t>(numBytesToSkip, 16384)));
    while (numBytesToSkip > 0 && !isExhausted()) {
        const int got = read(scratch.data(), int(std::min<int64_t>(numBytesToSkip, int64_t(scratch.size()))));
        // Stops on an error or an empty read, which would otherwise loop forever on a stream that
        // doesn't report itself exhausted.
        if (got <= 0) break;
        numBytesToSkip -= got;
    }
}

int64_t InputStream::getNumBytesRemaining() {
    const int64_t total = getTotalLength();
    return total >= 0 ? total - getPosition() : total;
}

}  // namespace Audio
}  // namespace Quorvane
