/*
 * Writes go to a block or, when blockToUse is null, to a fixed external buffer; the constructor
 * decides which. Each write reserves its range through prepareToWrite, which also advances
 * position and size. Blocks grow with spare room, so during writing a block is usually larger than
 * the size of the written data. A caller's block gets its exact length back only on flush or
 * destruction.
 */
#include "audio/MemoryOutputStream.h"

#include <algorithm>
#include <cstring>

#include "audio/InputStream.h"

namespace Quorvane {
namespace Audio {

MemoryOutputStream::MemoryOutputStream(size_t initialSize) : blockToUse(&internalBlock) {
    // Only reserves capacity; the written size stays 0.
    internalBlock.setSize(initialSize, false);
}

MemoryOutputStream::MemoryOutputStream(MemoryBlock& memoryBlockToWriteTo, bool appendToExistingBlockContent)
    : blockToUse(&memoryBlockToWriteTo) {
    // Without appending, both stay 0: writing starts over the old content, and trimming later
    // drops whatever lies beyond the written bytes.
    if (appendToExistingBlockContent) position = size = memoryBlockToWriteTo.getSize();
}

MemoryOutputStream::MemoryOutputStream(void* destBuffer, size_t destBufferSize)
    : externalData(destBuffer), availableSize(destBufferSize) {}

// Touches the caller's block, which must therefore outlive this stream.
MemoryOutputStream::~MemoryOutputStream() { trimExternalBlockSize(); }

void MemoryOutputStream::flush() { trimExternalBlockSize(); }

void MemoryOutputStream::trimExternalBlockSize() {
    if (blockToUse != nullptr && blockToUse != &internalBlock) blockToUse->setSize(size, false);
}

void MemoryOutputStream::preallocate(size_t bytesToPreallocate) {
    // The extra byte leaves room for the zero that getData puts after the content.
    if (blockToUse != nullptr) blockToUse->ensureSize(bytesToPreallocate + 1);
}

// Forgets the content but keeps the storage for new writes.
void MemoryOutputStream::reset() { position = size = 0; }

char* MemoryOutputStream::prepareToWrite(size_t numBytes) {
    const size_t newEnd = position + numBytes;
    char* base = nullptr;
    if (blockToUse != nullptr) {
        // Grows even when the write would fit exactly, so a block keeps at least one spare byte
        // behind the data.
        if (newEnd >= blockToUse->getSize()) {
            const size_t extra = std::min<size_t>(newEnd / 2, size_t(1024) * 1024);
            // Adds half the needed size, at most 1 MiB, and rounds to a multiple of 32. For newEnd
            // 300 this is 300 + 150 + 32 = 482, rounded down to 480; adding 32 first keeps the
            // result above newEnd.
            blockToUse->ensureSize((newEnd + extra + 32) & ~size_t(31), false);
        }
        base = static_cast<char*>(blockToUse->getData());
    } else {
        // A write that doesn't fit is refused whole, with position and size unchanged.
        if (newEnd > availableSize) return nullptr;
        base = static_cast<char*>(externalData);
    }
    char* writePointer = base + position;
    position = newEnd;
    // Overwriting earlier bytes after a seek back must not shorten the content.
    size = std::max(size, newEnd);
    return writePointer;
}

bool MemoryOutputStream::write(const void* dataToWrite, size_t numberOfBytes) {
    if (numberOfBytes == 0) return true;
    char* dest = prepareToWrite(numberOfBytes);
    if (dest == nullptr) return false;
    std::memcpy(dest, dataToWrite, numberOfBytes);
    return true;
}

bool MemoryOutputStream::writeRepeatedByte(unsigned char byte, size_t numTimesToRepeat) {
    if (numTimesToRepeat == 0) return true;
    char* dest = prepareToWrite(numTimesToRepeat);
    if (dest == nullptr) return false;
    std::memset(dest, byte, numTimesToRepeat);
    return true;
}

bool MemoryOutputStream::setPosition(int64_t newPosition) {
    // Seeking past the written end is refused, so no unwritten gap can arise.
    if (newPosition < 0 || uint64_t(newPosition) > size) return false;
    position = size_t(newPosition);
    return true;
}

int64_t MemoryOutputStream::writeFromInputStream(InputStream& source, int64_t maxNumBytesToWrite) {
    const int64_t available = source.getTotalLength() - source.getPosition();
    // An unknown length of -1 gives a negative value here; nothing is reserved then, and the block
    // grows as chunks arrive.
    if (available > 0) {
        if (maxNumBytesToWrite < 0 || maxNumBytesToWrite > available) maxNumBytesToWrite = available;
        if (blockToUse != nullptr) preallocate(blockToUse->getSize() + size_t(maxNumBytesToWrite));
    }
    return OutputStream::writeFromInputStream(source, maxNumBytesToWrite);
}

const void* MemoryOutputStream::getData() const {
    if (blockToUse == nullptr) return externalData;
    // The zero lies outside the counted size and is placed at each call, since later writes may
    // overwrite it. An external buffer gets none.
    if (blockToUse->getSize() > size) static_cast<char*>(blockToUse->getData())[size] = 0;
    return blockToUse->getData();
}

MemoryBlock MemoryOutputStream::getMemoryBlock() const { return MemoryBlock(getData(), size); }

OutputStream& operator<<(OutputStream& stream, const MemoryOutputStream& streamToRead) {
    if (streamToRead.getDataSize() > 0) stream.write(streamToRead.getData(), streamToRead.getDataSize());
    return stream;
}

}  // namespace Audio
}  // namespace Quorvane
