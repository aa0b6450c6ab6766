/*
 * Owns one heap buffer and its byte count. The size is the exact allocated length with no spare
 * capacity, and data is null exactly when size is 0. The editing methods resize through setSize
 * and then move or copy bytes, so a resize can invalidate pointers obtained earlier from getData.
 * The offset copies and the bit fields never resize; they clip to the current size instead.
 */
#include "audio/MemoryBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Quorvane {
namespace Audio {

namespace {

// Uses the C allocator because setSize later calls realloc on the buffer and reset calls free.
// Callers pass a nonzero n, so a null result means failure.
char* allocateBytes(size_t n, bool zero) {
    void* p = zero ? std::calloc(n, 1) : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<char*>(p);
}

}  // namespace

MemoryBlock::MemoryBlock(size_t initialSize, bool initialiseToZero) {
    if (initialSize > 0) {
        data = allocateBytes(initialSize, initialiseToZero);
        size = initialSize;
    }
}

// A null source with a nonzero count gives a zero-filled block of that size.
MemoryBlock::MemoryBlock(const void* source, size_t numBytes) {
    if (numBytes > 0) {
        data = allocateBytes(numBytes, false);
        size = numBytes;
        if (source != nullptr)
            std::memcpy(data, source, numBytes);
        else
            std::memset(data, 0, numBytes);
    }
}

// An empty block passes null and 0, which allocates nothing.
MemoryBlock::MemoryBlock(const MemoryBlock& other) : MemoryBlock(other.data, other.size) {}

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept : data(other.data), size(other.size) {
    // The emptied source no longer refers to the buffer, so its destructor doesn't free it a
    // second time.
    other.data = nullptr;
    other.size = 0;
}

MemoryBlock::~MemoryBlock() { std::free(data); }

MemoryBlock& MemoryBlock::operator=(const MemoryBlock& other) {
    if (this != &other) {
        // Reuses the present buffer when the sizes match; otherwise it is resized, and the copy
        // then overwrites every byte.
        setSize(other.size, false);
        if (size > 0) std::memcpy(data, other.data, size);
    }
    return *this;
}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
    if (this != &other) {
        std::free(data);
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

bool MemoryBlock::operator==(const MemoryBlock& other) const { return matches(other.data, other.size); }

bool MemoryBlock::matches(const void* other, size_t numBytes) const {
    // The check for zero keeps a null pointer of an empty block away from memcmp.
    return size == numBytes && (numBytes == 0 || std::memcmp(data, other, numBytes) == 0);
}

// Keeps the bytes up to the smaller of the two sizes. An equal size returns at once, so
// initialiseToZero never clears bytes that already exist.
void MemoryBlock::setSize(size_t newSize, bool initialiseToZero) {
    if (newSize == size) return;
    if (newSize == 0) {
        reset();
        return;
    }
    if (data == nullptr) {
        data = allocateBytes(newSize, initialiseToZero);
    } else {
        void* grown = std::realloc(data, newSize);
        // The result is checked before data is assigned: when realloc fails, the old buffer is
        // still valid and still owned by this block.
        if (grown == nullptr) throw std::bad_alloc();
        data = static_cast<char*>(grown);
        // Needs the old size to find where the new bytes begin, so size is updated only
        // afterwards.
        if (initialiseToZero && newSize > size) std::memset(data + size, 0, newSize - size);
    }
    size = newSize;
}

void MemoryBlock::ensureSize(size_t minimumSize, bool initialiseToZero) {
    if (size < minimumSize) setSize(minimumSize, initialiseToZero);
}

void MemoryBlock::reset() {
    std::free(data);
    data = nullptr;
    size = 0;
}

void MemoryBlock::swapWith(MemoryBlock& other) noexcept {
    std::swap(data, other.data);
    std::swap(size, other.size);
}

void MemoryBlock::fillWith(uint8_t value) {
    if (size > 0) std::memset(data, value, size);
}

void MemoryBlock::append(const void* source, size_t numBytes) {
    if (numBytes == 0) return;
    // Saved first because setSize changes size. The source must not lie inside this block, since
    // growing may move the buffer before the copy.
    const size_t oldSize = size;
    setSize(oldSize + numBytes);
    std::memcpy(data + oldSize, source, numBytes);
}

void MemoryBlock::replaceWith(const void* source, size_t numBytes) {
    // A zero count leaves the current content in place instead of emptying the block.
    if (numBytes == 0) return;
    setSize(numBytes);
    std::memcpy(data, source, numBytes);
}

void MemoryBlock::insert(const void* source, size_t numBytes, size_t insertPosition) {
    if (numBytes == 0) return;
    insertPosition = std::min<size_t>(insertPosition, size);
    const size_t trailing = size - insertPosition;
    setSize(size + numBytes, false);
    // The tail must move before the new bytes are written over it, and memmove is needed because
    // the ranges can overlap. Inserting XY at 1 into ABCD moves BCD from 1 to 3, giving AXYBCD.
    if (trailing > 0) std::memmove(data + insertPosition + numBytes, data + insertPosition, trailing);
    std::memcpy(data + insertPosition, source, numBytes);
}

void MemoryBlock::removeSection(size_t startByte, size_t numBytesToRemove) {
    if (startByte >= size) return;
    // Compares with the bytes left after startByte, because adding startByte and the count could
    // wrap for a huge count.
    if (numBytesToRemove >= size - startByte) {
        setSize(startByte);
    } else if (numBytesToRemove > 0) {
        // Closes the gap before shrinking, as setSize drops bytes from the end. Removing 2 bytes
        // at 1 from ABCDEF moves DEF from 3 to 1 and leaves ADEF.
        std::memmove(data + startByte, data + startByte + numBytesToRemove,
                     size - (startByte + numBytesToRemove));
        setSize(size - numBytesToRemove);
    }
}

void MemoryBlock::copyFrom(const void* source, int64_t destOffset, size_t numBytes) {
    const char* s = static_cast<const char*>(source);
    int64_t count = int64_t(numBytes);
    if (destOffset < 0) {
        // The offset is negative, so subtracting it advances the source: offset -3 with 10 bytes
        // skips 3 and leaves 7 to copy to the block's start.
        s -= destOffset;
        count += destOffset;
        destOffset = 0;
    }
    if (destOffset >= int64_t(size)) return;
    count = std::min<int64_t>(count, int64_t(size) - destOffset);
    // The count is negative when the skipped part was longer than the source range; nothing is
    // copied then.
    if (count > 0) std::memcpy(data + destOffset, s, size_t(count));
}

void MemoryBlock::copyTo(void* dest, int64_t sourceOffset, size_t numBytes) const {
    char* d = static_cast<char*>(dest);
    int64_t count = int64_t(numBytes);
    if (sourceOffset < 0) {
        // With a block of 4 bytes, offset -2 and a count of 8, this writes 2 zeros; the code below
        // then zeroes the last 2 bytes and copies the 4 block bytes between them.
        const int64_t before = std::min<int64_t>(-sourceOffset, count);
        std::memset(d, 0, size_t(before));
        d += before;
        count -= before;
        sourceOffset = 0;
    }
    // Becomes 0 when the offset lies past the end, so the whole remaining destination is zeroed.
    const int64_t available = std::max<int64_t>(0, int64_t(size) - sourceOffset);
    if (count > available) {
        std::memset(d + available, 0, size_t(count - available));
        count = available;
    }
    if (count > 0) std::memcpy(d, data + sourceOffset, size_t(count));
}

int MemoryBlock::getBitRange(size_t bitRangeStart, size_t numBits) const {
    uint32_t result = 0;
    size_t byte = bitRangeStart >> 3;
    size_t offsetInByte = bitRangeStart & 7;
    size_t bitsSoFar = 0;
    // The result is an int, so at most 32 bits are taken.
    numBits = std::min<size_t>(numBits, 32);
    while (numBits > 0 && byte < size) {
        const size_t bitsThisTime = std::min(numBits, 8 - offsetInByte);
        // Selects this byte's part of the field. For 4 bits from bit 6, the first pass uses mask
        // 0xC0 and fills result bits 0 and 1; the second uses mask 0x03 of the next byte and fills
        // bits 2 and 3.
        const uint32_t mask = (0xffu >> (8 - bitsThisTime)) << offsetInByte;
        result |= ((uint32_t(uint8_t(data[byte])) & mask) >> offsetInByte) << bitsSoFar;
        bitsSoFar += bitsThisTime;
        numBits -= bitsThisTime;
        ++byte;
        offsetInByte = 0;
    }
    return int(result);
}

void MemoryBlock::setBitRange(size_t bitRangeStart, size_t numBits, int value) {
    size_t byte = bitRangeStart >> 3;
    size_t offsetInByte = bitRangeStart & 7;
    uint32_t bits = uint32_t(value);
    numBits = std::min<size_t>(numBits, 32);
    while (numBits > 0 && byte < size) {
        const size_t bitsThisTime = std::min(numBits, 8 - offsetInByte);
        const uint32_t mask = (0xffu >> (8 - bitsThisTime)) << offsetInByte;
        const uint32_t current = uint8_t(data[byte]);
        // Bits outside the mask keep their old value, so neighbouring fields in the same byte
        // survive.
        data[byte] = char((current & ~mask) | ((bits << offsetInByte) & mask));
        // Drops the bits just stored, which brings the next ones to the bottom for the following
        // byte.
        bits >>= bitsThisTime;
        numBits -= bitsThisTime;
        ++byte;
        offsetInByte = 0;
    }
}

}  // namespace Audio
}  // namespace Quorvane
