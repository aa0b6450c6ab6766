// Abstract byte output with typed little-endian writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Audio {

class InputStream;
class MemoryBlock;

class VE_EXPORT OutputStream {
public:
    OutputStream() = default;
    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    virtual void flush() = 0;
    virtual bool setPosition(int64_t newPosition) = 0;
    virtual int64_t getPosition() = 0;
    virtual bool write(const void* dataToWrite, size_t numberOfBytes) = 0;

    virtual bool writeByte(char byte);
    virtual bool writeBool(bool value);
    virtual bool writeShort(short value);
    virtual bool writeInt(int value);
    virtual bool writeInt64(int64_t value);
    virtual bool writeFloat(float value);
    virtual bool writeDouble(double value);
    // Stops at the first failing byte.
    virtual bool writeRepeatedByte(unsigned char byte, size_t numTimesToRepeat);
    // A count byte (0x80 = negative) and the magnitude's bytes without
    // leading zeros, least significant first.
    virtual bool writeCompressedInt(int value);
    // Copies up to maxNumBytesToWrite bytes (negative: all, 0: none) in
    // chunks; returns the bytes copied.
    virtual int64_t writeFromInputStream(InputStream& source, int64_t maxNumBytesToWrite);
};

VE_EXPORT OutputStream& operator<<(OutputStream& stream, const MemoryBlock& data);

}  // namespace Audio
}  // namespace Quorvane
