/*
 * Turns the one virtual call readSamples into reads of channel arrays, buffer regions and level
 * ranges. Each path ends in the int** overload of read, which deals with negative starts and
 * surplus channels around a single readSamples call. Samples travel as 32-bit patterns in int
 * arrays, and floatSamples decides afterwards whether they still need scaling to float. The
 * functions keep no state between calls and only look at the stream's format fields.
 */
#include "audio/AudioReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Quorvane {
namespace Audio {

namespace {

// 2 to the power of -31, so INT_MIN becomes -1.0 and 1073741824 becomes 0.5.
constexpr float kIntToFloat = 1.0f / 2147483648.0f;

// Works in place: each 32-bit slot is read as an int and written back as a float. Run it once per
// channel, since a second pass would take float bits for integers.
void convertIntToFloat(int* data, int n) {
    float* out = reinterpret_cast<float*>(data);
    for (int i = 0; i < n; ++i) out[i] = float(data[i]) * kIntToFloat;
}

}  // namespace

bool AudioReader::read(int** destChannels, int destChannelCount, int64_t sourceStart, int numSamplesToRead,
                       bool copyToExtraChannels) {
    int offset = 0;
    int remaining = numSamplesToRead;
    // A start of -100 with 512 samples wanted zeroes slots 0 to 99, then reads 412 samples from
    // stream position 0 into slot 100 onwards. All-zero bits mean 0 both as int and as float, so
    // memset suits either format.
    if (sourceStart < 0) {
        const int silence = int(std::min<int64_t>(-sourceStart, numSamplesToRead));
        for (int i = 0; i < destChannelCount; ++i)
            if (destChannels[i] != nullptr) std::memset(destChannels[i], 0, sizeof(int) * size_t(silence));
        offset = silence;
        remaining -= silence;
        sourceStart = 0;
    }
    if (remaining <= 0) return true;

    // The stream is asked for no more channels than it has. When it fails, the surplus channels
    // below stay unwritten.
    if (!readSamples(destChannels, std::min(destChannelCount, numChannels), offset, sourceStart, remaining))
        return false;

    if (destChannelCount > numChannels) {
        if (copyToExtraChannels) {
            int* last = destChannels[0];
            // Looks down from the highest channel read for one the caller supplied, falling back
            // to channel 0. With a stereo stream and four destinations, channels 2 and 3 copy
            // channel 1, or channel 0 if 1 is null.
            for (int i = std::min(numChannels, destChannelCount) - 1; i > 0; --i) {
                if (destChannels[i] != nullptr) {
                    last = destChannels[i];
                    break;
                }
            }
            if (last != nullptr)
                for (int i = numChannels; i < destChannelCount; ++i)
                    if (destChannels[i] != nullptr && destChannels[i] != last)
                        std::memcpy(destChannels[i], last, sizeof(int) * size_t(numSamplesToRead));
        } else {
            for (int i = numChannels; i < destChannelCount; ++i)
                if (destChannels[i] != nullptr)
                    std::memset(destChannels[i], 0, sizeof(int) * size_t(numSamplesToRead));
        }
    }
    return true;
}

bool AudioReader::read(float* const* destChannels, int destChannelCount, int64_t sourceStart, int numSamples) {
    std::vector<int*> chans(size_t(std::max(destChannelCount, 1)), nullptr);
    for (int i = 0; i < destChannelCount; ++i) chans[size_t(i)] = reinterpret_cast<int*>(destChannels[i]);
    // Surplus channels come back as zeros here. A failure returns before the conversion, so the
    // arrays may then hold raw integers.
    if (!read(chans.data(), destChannelCount, sourceStart, numSamples, false)) return false;
    if (!floatSamples)
        for (int i = 0; i < destChannelCount; ++i)
            if (chans[size_t(i)] != nullptr) convertIntToFloat(chans[size_t(i)], numSamples);
    return true;
}

void AudioReader::read(AudioBuffer<float>* buffer, int destStart, int numSamples, int64_t readerStart,
                       bool useLeft, bool useRight) {
    if (buffer == nullptr || numSamples <= 0) return;
    const int targetChannels = buffer->getNumChannels();
    if (targetChannels <= 0) return;

    if (targetChannels <= 2) {
        int* dests[2] = {reinterpret_cast<int*>(buffer->getWritePointer(0, destStart)),
                         targetChannels > 1 ? reinterpret_cast<int*>(buffer->getWritePointer(1, destStart))
                                            : nullptr};
        int* chans[3] = {nullptr, nullptr, nullptr};
        // Equal flags, both set or both clear, read the channels straight through. Right alone
        // puts the first destination in slot 1, so the stream's second channel lands in the
        // buffer's first; a mono stream has no second channel and uses slot 0 instead.
        if (useLeft == useRight) {
            chans[0] = dests[0];
            if (numChannels > 1) chans[1] = dests[1];
        } else if (useLeft || numChannels == 1) {
            chans[0] = dests[0];
        } else {
            chans[1] = dests[0];
        }
        read(chans, 2, readerStart, numSamples, true);
        // A mono stream plays on both channels.
        if (targetChannels > 1 && (chans[0] == nullptr || chans[1] == nullptr))
            std::memcpy(dests[1], dests[0], sizeof(float) * size_t(numSamples));
        // Scaling comes after the copy above, so each destination is converted exactly once.
        if (!floatSamples)
            for (int* d : dests)
                if (d != nullptr) convertIntToFloat(d, numSamples);
        return;
    }

    // With more than two target channels useLeft and useRight play no part.
    std::vector<int*> chans(size_t(targetChannels) + 1, nullptr);
    for (int i = 0; i < targetChannels; ++i)
        chans[size_t(i)] = reinterpret_cast<int*>(buffer->getWritePointer(i, destStart));
    read(chans.data(), targetChannels, readerStart, numSamples, true);
    if (!floatSamples)
        for (int i = 0; i < targetChannels; ++i) convertIntToFloat(chans[size_t(i)], numSamples);
}

void AudioReader::readMaxLevels(int64_t startSample, int64_t numSamples, Range<float>* results,
                                int numChannelsToRead) {
    if (results == nullptr || numChannelsToRead <= 0) return;
    if (numSamples <= 0) {
        for (int i = 0; i < numChannelsToRead; ++i) results[i] = Range<float>();
        return;
    }

    // Long ranges go through in blocks of at most 4096 samples, so memory use does not grow with
    // the range. One allocation holds the channels one after another.
    const int blockSize = int(std::min<int64_t>(numSamples, 4096));
    void* mem = std::malloc(sizeof(int) * size_t(blockSize) * size_t(numChannelsToRead));
    if (mem == nullptr) throw std::bad_alloc();
    int* storage = static_cast<int*>(mem);
    std::vector<int*> chans(static_cast<size_t>(numChannelsToRead));
    for (int i = 0; i < numChannelsToRead; ++i) chans[size_t(i)] = storage + size_t(i) * size_t(blockSize);

    bool first = true;
    while (numSamples > 0) {
        const int n = int(std::min<int64_t>(numSamples, blockSize));
        // A failed read ends the scan and keeps the range gathered so far; if the very first block
        // fails, the results become default ranges below.
        if (!read(chans.data(), numChannelsToRead, startSample, n, false)) break;
        for (int c = 0; c < numChannelsToRead; ++c) {
            float lo = 0.0f, hi = 0.0f;
            if (floatSamples) {
                const float* f = reinterpret_cast<const float*>(chans[size_t(c)]);
                lo = hi = f[0];
                for (int i = 1; i < n; ++i) {
                    lo = std::min(lo, f[i]);
                    hi = std::max(hi, f[i]);
                }
            } else {
                const int* d = chans[size_t(c)];
                int ilo = d[0], ihi = d[0];
                for (int i = 1; i < n; ++i) {
                    ilo = std::min(ilo, d[i]);
                    ihi = std::max(ihi, d[i]);
                }
                lo = float(ilo) * kIntToFloat;
                hi = std::max(lo, float(ihi) * kIntToFloat);
            }
            // The first block sets the range instead of widening it, so whatever the caller left
            // in results has no influence.
            if (first) {
                results[c] = Range<float>(lo, hi);
            } else {
                results[c].start = std::min(results[c].start, lo);
                results[c].end = std::max(results[c].end, hi);
            }
        }
        first = false;
        startSample += n;
        numSamples -= n;
    }
    if (first)
        for (int i = 0; i < numChannelsToRead; ++i) results[i] = Range<float>();
    std::free(mem);
}

}  // namespace Audio
}  // namespace Quorvane
