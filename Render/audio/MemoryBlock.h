// A growable block of heap bytes. Allocation failures throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Audio {

class VE_EXPORT MemoryBlock {
public:
    MemoryBlock() = default;
    explicit MemoryBlock(size_t initialSize, bool initialiseToZero = false);
    MemoryBlock(const void* source, size_t numBytes);
    MemoryBlock(const MemoryBlock& other);
    MemoryBlock(MemoryBlock&& other) noexcept;
    ~MemoryBlock();

    MemoryBlock& operator=(const MemoryBlock& other);
    MemoryBlock& operator=(MemoryBlock&& other) noexcept;

    bool operator==(const MemoryBlock& other) const;
    bool operator!=(const MemoryBlock& other) const { return !operator==(other); }
    // Same size and same bytes.
    bool matches(const void* data, size_t numBytes) const;

    void* getData() const { return data; }
    size_t getSize() const { return size; }
    char& operator[](size_t index) const { return data[index]; }

    // 0 frees the block; growing zero-fills the new bytes when asked.
    void setSize(size_t newSize, bool initialiseToZero = false);
    // Grows only.
    void ensureSize(size_t minimumSize, bool initialiseToZero = false);
    void reset();
    void swapWith(MemoryBlock& other) noexcept;
    void fillWith(uint8_t value);

    void append(const void* source, size_t numBytes);
    void replaceWith(const void* source, size_t numBytes);
    // The position is limited to the size.
    void insert(const void* source, size_t numBytes, size_t insertPosition);
    void removeSection(size_t startByte, size_t numBytesToRemove);

    // Copies numBytes from source to destOffset in the block. A negative
    // offset skips that many leading bytes of the source; nothing is written
    // past the end of the block.
    void copyFrom(const void* source, int64_t destOffset, size_t numBytes);
    // Copies numBytes of the block from sourceOffset; destination bytes that
    // fall before the start or past the end of the block are set to zero.
    void copyTo(void* dest, int64_t sourceOffset, size_t numBytes) const;

    // Little-endian bit fields across bytes; bits past the end read as 0 and
    // are not written.
    int getBitRange(size_t bitRangeStart, size_t numBits) const;
    void setBitRange(size_t bitRangeStart, size_t numBits, int value);

private:
    char* data = nullptr;
    uint64_t size = 0;
};

}  // namespace Audio
}  // namespace Quorvane
