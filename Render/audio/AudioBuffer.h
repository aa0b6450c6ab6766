// Planar sample buffer of the audio graph: one heap block holds the channel
// pointer array followed by the channel arrays.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Quorvane {
namespace Audio {

// Owns planar sample storage in one heap block that starts with a null-ended array of channel
// pointers and continues with the samples, so a single free releases everything. Resizing rebuilds
// the block through the layout helper, and a null allocation becomes std::bad_alloc. An all-zero
// flag runs through the other operations: while it is set the samples in memory are zero, so
// clears, copies and mixes can skip work. Handing out a write pointer drops the flag.
struct HeapBlockHelper {
    template <bool shouldThrow>
    struct ThrowOnFail {
        static void checkPointer(void*) {}
    };
};

template <>
struct HeapBlockHelper::ThrowOnFail<true> {
    static void checkPointer(void* p) {
        if (p == nullptr) throw std::bad_alloc();
    }
};

template <typename Type>
class AudioBuffer {
public:
    AudioBuffer() { channelPointers = inlinePointers; }

    // Delegating first means the object counts as constructed, so if setSize throws, the
    // destructor still runs, on a null block.
    AudioBuffer(int channels, int samples) : AudioBuffer() { setSize(channels, samples); }

    virtual ~AudioBuffer() { std::free(block); }

    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    int getNumChannels() const { return numChannels; }
    int getNumSamples() const { return sampleCount; }
    size_t getAllocatedBytes() const { return blockBytes; }

    // Bytes of one heap block for c channels of n samples.
    static size_t blockSizeFor(int c, int n) {
        // The extra pointer slot holds the terminating null. With 8-byte pointers and float
        // samples, 2 channels of 5 samples take 32 pointer bytes, 8 samples per channel and 32
        // spare bytes: 32 + 64 + 32 = 128.
        const size_t pointerBytes = ((size_t(c) + 1) * sizeof(Type*) + 15) & ~size_t(15);
        const size_t samplesPerChannel = (size_t(n) + 3) & ~size_t(3);
        return pointerBytes + size_t(c) * sizeof(Type) * samplesPerChannel + 32;
    }

    // Resizes to c channels x n samples; the content is not kept (zero when
    // the buffer is marked all zero).
    void setSize(int c, int n) {
        if (c < 0) c = 0;
        if (n < 0) n = 0;
        // An unchanged size returns early and leaves samples and flag as they are. Zero channels
        // need no block, so setSize(0, 0) on a new buffer allocates nothing.
        if (c == numChannels && n == sampleCount && (block != nullptr || c == 0)) return;
        allocate(c, n, allZero.load());
    }

    // Resize that keeps the first min(old, new) samples of each kept channel.
    void setSizeKeepingContent(int c, int n) {
        if (c < 0) c = 0;
        if (n < 0) n = 0;
        if (c == numChannels && n == sampleCount && (block != nullptr || c == 0)) return;
        const bool wasZero = allZero.load();
        const size_t bytes = blockSizeFor(c, n);
        // The new block is obtained before the old one is freed, so a throw leaves the buffer
        // intact. Zeroed memory makes added channels and samples silent.
        void* fresh = std::calloc(bytes, 1);
        HeapBlockHelper::ThrowOnFail<true>::checkPointer(fresh);
        Type** newPointers = layoutPointers(fresh, c, n);
        if (!wasZero && block != nullptr) {
            const int keepChannels = std::min(c, numChannels);
            const int keepSamples = std::min(n, sampleCount);
            for (int i = 0; i < keepChannels; ++i)
                std::memcpy(newPointers[i], channelPointers[i], sizeof(Type) * size_t(keepSamples));
        }
        std::free(block);
        block = fresh;
        blockBytes = bytes;
        channelPointers = newPointers;
        numChannels = c;
        sampleCount = n;
    }

    const Type* getReadPointer(int channel, int start = 0) const { return channelPointers[channel] + start; }

    // Any write makes the buffer no longer all zero.
    Type* getWritePointer(int channel, int start = 0) {
        // A pointer kept from before a clear() does not drop the flag when written through; fetch
        // a new one, or later calls treat the buffer as silent.
        setNotClear();
        return channelPointers[channel] + start;
    }

    Type** getArrayOfWritePointers() {
        setNotClear();
        return channelPointers;
    }

    bool hasBeenCleared() const { return allZero.load(); }
    void setNotClear() { allZero.store(false); }

    void clear() {
        if (allZero.load()) return;
        for (int i = 0; i < numChannels; ++i)
            std::memset(channelPointers[i], 0, sizeof(Type) * size_t(sampleCount));
        allZero.store(true);
    }

    void clear(int channel, int start, int n) {
        if (allZero.load() || n <= 0) return;
        // The flag stays false, since other channels or samples may still hold sound.
        std::memset(channelPointers[channel] + start, 0, sizeof(Type) * size_t(n));
    }

    // Zeroes a region of every channel; a region covering the whole buffer
    // marks it all zero.
    void clearRegion(int start, int n) {
        if (allZero.load()) return;
        // With 512 samples, clearRegion(0, 512) sets the flag; clearing two halves of 256 zeroes
        // the same memory but does not.
        if (start == 0 && n == sampleCount) allZero.store(true);
        if (n <= 0) return;
        for (int i = 0; i < numChannels; ++i)
            std::memset(channelPointers[i] + start, 0, sizeof(Type) * size_t(n));
    }

    void copyFrom(int destChannel, int destStart, const AudioBuffer& source, int sourceChannel,
                  int sourceStart, int n) {
        if (n <= 0) return;
        if (source.hasBeenCleared()) {
            // A silent source needs no read, and a destination already all zero keeps its flag.
            if (!allZero.load())
                std::memset(channelPointers[destChannel] + destStart, 0, sizeof(Type) * size_t(n));
            return;
        }
        setNotClear();
        std::memcpy(channelPointers[destChannel] + destStart,
                    source.channelPointers[sourceChannel] + sourceStart, sizeof(Type) * size_t(n));
    }

    void addFrom(int destChannel, int destStart, const AudioBuffer& source, int sourceChannel,
                 int sourceStart, int n) {
        if (n <= 0 || source.hasBeenCleared()) return;
        Type* d = channelPointers[destChannel] + destStart;
        const Type* s = source.channelPointers[sourceChannel] + sourceStart;
        // Adding to zeros equals copying; samples outside the range are already zero in memory, so
        // dropping the flag is enough.
        if (allZero.load()) {
            setNotClear();
            std::memcpy(d, s, sizeof(Type) * size_t(n));
            return;
        }
        for (int i = 0; i < n; ++i) d[i] += s[i];
    }

private:
    static Type** layoutPointers(void* mem, int c, int n) {
        Type** pointers = static_cast<Type**>(mem);
        // Must round exactly as blockSizeFor does, or the last channel could run past the block.
        const size_t pointerBytes = ((size_t(c) + 1) * sizeof(Type*) + 15) & ~size_t(15);
        const size_t samplesPerChannel = (size_t(n) + 3) & ~size_t(3);
        Type* data = reinterpret_cast<Type*>(static_cast<char*>(mem) + pointerBytes);
        for (int i = 0; i < c; ++i) pointers[i] = data + size_t(i) * samplesPerChannel;
        pointers[c] = nullptr;
        return pointers;
    }

    void allocate(int c, int n, bool zeroed) {
        // Members are reset to the empty state before allocating, so a throw leaves no dangling
        // pointer for the destructor to free.
        std::free(block);
        block = nullptr;
        channelPointers = inlinePointers;
        inlinePointers[0] = nullptr;
        numChannels = 0;
        sampleCount = 0;
        blockBytes = 0;
        const size_t bytes = blockSizeFor(c, n);
        void* mem = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
        HeapBlockHelper::ThrowOnFail<true>::checkPointer(mem);
        block = mem;
        blockBytes = bytes;
        channelPointers = layoutPointers(mem, c, n);
        numChannels = c;
        sampleCount = n;
    }

    int numChannels = 0;
    int sampleCount = 0;
    size_t blockBytes = 0;
    Type** channelPointers = nullptr;
    void* block = nullptr;
    // Stands in for the pointer array until a block exists, so channelPointers itself is not null.
    Type* inlinePointers[32] = {};
    std::atomic<bool> allZero{false};
};

}  // namespace Audio
}  // namespace Quorvane
