// An output stream that writes into memory: its own growing block, a
// caller's block, or a fixed external buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/MemoryBlock.h"
#include "audio/OutputStream.h"

namespace Quorvane {
namespace Audio {

class VE_EXPORT MemoryOutputStream : public OutputStream {
public:
    explicit MemoryOutputStream(size_t initialSize = 256);
    // Writes into the caller's block, after its current content when
    // appendToExistingBlockContent is set; the block is cut to the written
    // size on flush and destruction.
    MemoryOutputStream(MemoryBlock& memoryBlockToWriteTo, bool appendToExistingBlockContent);
    // Writes into a fixed buffer; writes past its capacity fail.
    MemoryOutputStream(void* destBuffer, size_t destBufferSize);
    ~MemoryOutputStream() override;

    void flush() override;
    bool setPosition(int64_t newPosition) override;
    int64_t getPosition() override { return int64_t(position); }
    bool write(const void* dataToWrite, size_t numberOfBytes) override;
    bool writeRepeatedByte(unsigned char byte, size_t numTimesToRepeat) override;
    int64_t writeFromInputStream(InputStream& source, int64_t maxNumBytesToWrite) override;

    // The written bytes; a zero byte follows them when the block has room.
    const void* getData() const;
    size_t getDataSize() const { return size; }
    // A copy of the written bytes.
    MemoryBlock getMemoryBlock() const;

    void reset();
    void preallocate(size_t bytesToPreallocate);
    void trimExternalBlockSize();

private:
    char* prepareToWrite(size_t numBytes);

    MemoryBlock* blockToUse = nullptr;
    MemoryBlock internalBlock;
    void* externalData = nullptr;
    size_t position = 0;
    size_t size = 0;
    size_t availableSize = 0;
};

VE_EXPORT OutputStream& operator<<(OutputStream& stream, const MemoryOutputStream& streamToRead);

}  // namespace Audio
}  // namespace Quorvane
