// An input stream over bytes in memory, borrowed or held in its own block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/InputStream.h"
#include "audio/MemoryBlock.h"

namespace Quorvane {
namespace Audio {

class VE_EXPORT MemoryInputStream : public InputStream {
public:
    // Without a copy the bytes must outlive the stream.
    MemoryInputStream(const void* sourceData, size_t sourceDataSize, bool keepInternalCopyOfData);
    MemoryInputStream(const MemoryBlock& data, bool keepInternalCopyOfData);
    explicit MemoryInputStream(MemoryBlock&& blockToTake);

    const void* getData() const { return data; }
    size_t getDataSize() const { return dataSize; }

    using InputStream::read;
    int read(void* destBuffer, int maxBytesToRead) override;
    int64_t getTotalLength() override { return int64_t(dataSize); }
    bool isExhausted() override { return position >= dataSize; }
    int64_t getPosition() override { return int64_t(position); }
    // Clamped to the data.
    bool setPosition(int64_t newPosition) override;
    void skipNextBytes(int64_t numBytesToSkip) override;

private:
    const void* data;
    size_t dataSize;
    size_t position = 0;
    MemoryBlock internalCopy;
};

}  // namespace Audio
}  // namespace Quorvane
