// Abstract byte input with typed little-endian readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Audio {

class MemoryBlock;

class VE_EXPORT InputStream {
public:
    virtual ~InputStream() = default;

    // -1 when the stream cannot tell.
    virtual int64_t getTotalLength() = 0;
    virtual bool isExhausted() = 0;
    // Reads up to maxBytesToRead bytes; returns how many were read.
    virtual int read(void* destBuffer, int maxBytesToRead) = 0;

    // Fixed-size values read 0 when fewer bytes are left.
    virtual char readByte();
    virtual bool readBool();
    virtual short readShort();
    virtual int readInt();
    virtual int64_t readInt64();
    virtual float readFloat();
    virtual double readDouble();
    // A count byte (0x80 = negative) followed by 1 to 4 magnitude bytes.
    virtual int readCompressedInt();
    // Appends up to maxNumBytesToRead bytes (negative: all) to the block.
    virtual size_t readIntoMemoryBlock(MemoryBlock& destBlock, int64_t maxNumBytesToRead = -1);

    virtual int64_t getPosition() = 0;
    virtual bool setPosition(int64_t newPosition) = 0;
    virtual void skipNextBytes(int64_t numBytesToSkip);

    // Reads of any size, in pieces the virtual read can take; returns the
    // bytes read, or a negative result of the virtual read.
    int64_t read(void* destBuffer, size_t numBytes);
    // Total length minus position, or the negative total when it is unknown.
    int64_t getNumBytesRemaining();
};

}  // namespace Audio
}  // namespace Quorvane
