/*
 * Serves reads from one contiguous range of bytes, reached through data whether the bytes are
 * borrowed or sit in internalCopy. The position stays between 0 and dataSize, and reads, seeks and
 * skips all keep it there.
 */
#include "audio/MemoryInputStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quorvane {
namespace Audio {

MemoryInputStream::MemoryInputStream(const void* sourceData, size_t sourceDataSize, bool keepInternalCopyOfData)
    : data(sourceData), dataSize(sourceDataSize) {
    if (keepInternalCopyOfData && sourceDataSize > 0) {
        internalCopy = MemoryBlock(sourceData, sourceDataSize);
        // Redirects reads to the copy, so the caller's bytes are no longer needed after
        // construction.
        data = internalCopy.getData();
    }
}

MemoryInputStream::MemoryInputStream(const MemoryBlock& block, bool keepInternalCopyOfData)
    : MemoryInputStream(block.getData(), block.getSize(), keepInternalCopyOfData) {}

MemoryInputStream::MemoryInputStream(MemoryBlock&& blockToTake) : internalCopy(std::move(blockToTake)) {
    // Set in the body because both members are declared before internalCopy and would be
    // initialised ahead of it.
    data = internalCopy.getData();
    dataSize = internalCopy.getSize();
}

int MemoryInputStream::read(void* destBuffer, int maxBytesToRead) {
    if (maxBytesToRead <= 0 || position >= dataSize) return 0;
    // The check above ensures position is below dataSize, so this subtraction cannot wrap.
    const size_t count = std::min(size_t(maxBytesToRead), dataSize - position);
    std::memcpy(destBuffer, static_cast<const char*>(data) + position, count);
    position += count;
    return int(count);
}

bool MemoryInputStream::setPosition(int64_t newPosition) {
    position = size_t(std::clamp<int64_t>(newPosition, 0, int64_t(dataSize)));
    return true;
}

void MemoryInputStream::skipNextBytes(int64_t numBytesToSkip) {
    // Limiting the step to dataSize keeps the sum from overflowing for a huge skip; setPosition
    // then clamps it to the end.
    if (numBytesToSkip > 0) setPosition(int64_t(position) + std::min<int64_t>(numBytesToSkip, int64_t(dataSize)));
}

}  // namespace Audio
}  // namespace Quorvane
