/*
 * Pulls samples from an input source into a circular buffer and steps through them by the ratio,
 * blending neighbouring samples linearly. The ratio has its own lock, so it can be changed while a
 * block is being rendered; getNextAudioBlock reads it once near its start and rebuilds the filter
 * when it differs from lastRatio. readIndex, available, fraction and filterStates carry over from
 * block to block, so that consecutive blocks join without a seam. mLock guards them while
 * rendering, preparing and flushing.
 */
#include "audio/ResamplingAudioSource.h"

#include <algorithm>
#include <cmath>

#include "audio/SampleRates.h"

namespace Quorvane {
namespace Audio {

ResamplingAudioSource::ResamplingAudioSource(AudioSource* in, bool owns, int channels)
    : ownsInput(owns), input(in), numChannels(std::max(0, channels)) {
    filterStates.assign(size_t(numChannels), FilterState());
    destPointers.assign(size_t(numChannels), nullptr);
    sourcePointers.assign(size_t(numChannels), nullptr);
}

ResamplingAudioSource::~ResamplingAudioSource() {
    if (ownsInput) delete input;
}

// The negated test also turns away NaN, for which both comparisons are false. A refused value
// leaves the old ratio in place. The bounds work out as 1/768 and 768.
void ResamplingAudioSource::setResamplingRatio(double r) {
    // Beyond the ratio of two usable rates one block would pull millions of samples.
    if (!(r >= 1.0 / kHighestResamplingRatio && r <= kHighestResamplingRatio)) return;
    ScopedSpinLock sl(ratioLock);
    ratio = r;
}

double ResamplingAudioSource::getResamplingRatio() const {
    ScopedSpinLock sl(ratioLock);
    return ratio;
}

void ResamplingAudioSource::prepareToPlay(int blockSize, double sampleRate) {
    double r = 1.0;
    {
        ScopedSpinLock sl(ratioLock);
        r = ratio;
    }
    // One copy of the ratio serves the block size, the rate and the filter, so they agree even if
    // it is changed meanwhile. At ratio 2, a block of 512 at 48000 Hz prepares the input for 1024
    // samples at 96000 Hz.
    const int scaled = int(blockSize * r);
    if (input != nullptr) input->prepareToPlay(scaled, sampleRate * r);
    {
        ScopedLock sl(mLock);
        buffer.setSize(numChannels, scaled + 32);
        filterStates.assign(size_t(numChannels), FilterState());
        destPointers.assign(size_t(numChannels), nullptr);
        sourcePointers.assign(size_t(numChannels), nullptr);
        createLowPass(r);
        lastRatio = r;
    }
    flushBuffers();
}

void ResamplingAudioSource::releaseResources() {
    if (input != nullptr) input->releaseResources();
    ScopedLock sl(mLock);
    buffer.setSize(numChannels, 0);
}

void ResamplingAudioSource::flushBuffers() {
    ScopedLock sl(mLock);
    buffer.clear();
    readIndex = 0;
    available = 0;
    fraction = 0.0;
    resetFilters();
}

void ResamplingAudioSource::setFilterCoefficients(double b0, double b1, double b2, double a0, double a1,
                                                  double a2) {
    const double inv = 1.0 / a0;
    coefficients[0] = b0 * inv;
    coefficients[1] = b1 * inv;
    coefficients[2] = b2 * inv;
    coefficients[3] = a0;
    coefficients[4] = a1 * inv;
    coefficients[5] = a2 * inv;
}

// Second-order Butterworth low-pass by the bilinear transform at the lower
// of the two Nyquist frequencies.
void ResamplingAudioSource::createLowPass(double r) {
    // Cutoff as a fraction of the rate the filter runs at: the input's when down-sampling, the
    // output's when up-sampling. Ratios 2 and 0.5 both give 0.25, hence n = 1, c = 0.293 and a1 =
    // 0.
    double p = r > 1.0 ? 0.5 / r : 0.5 * r;
    // Takes effect above a ratio of 500 or below 0.002 and keeps n from growing too large.
    if (p < 0.001) p = 0.001;
    const double n = 1.0 / std::tan(M_PI * p);
    const double nSquared = n * n;
    const double c = 1.0 / (1.0 + std::sqrt(2.0) * n + nSquared);
    setFilterCoefficients(c, 2.0 * c, c, 1.0, 2.0 * c * (1.0 - nSquared), c * (1.0 - std::sqrt(2.0) * n + nSquared));
}

void ResamplingAudioSource::resetFilters() {
    for (FilterState& s : filterStates) s = FilterState();
}

// Filters in place. The last two inputs and outputs stay in s, so the next call for that channel
// continues where this one ended.
void ResamplingAudioSource::applyFilter(float* samples, int n, FilterState& s) {
    const double b0 = coefficients[0], b1 = coefficients[1], b2 = coefficients[2];
    const double a1 = coefficients[4], a2 = coefficients[5];
    for (int i = 0; i < n; ++i) {
        const double x = samples[i];
        const double y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
        samples[i] = float(y);
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
    }
}

void ResamplingAudioSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    ScopedLock sl(mLock);
    if (info.buffer == nullptr || info.numSamples <= 0) return;
    const int n = info.numSamples;

    double r = 1.0;
    {
        ScopedSpinLock spin(ratioLock);
        r = ratio;
    }
    if (r != lastRatio) {
        createLowPass(r);
        lastRatio = r;
    }

    // The 3 extra samples cover the truncation, the fraction left from the last block and the
    // right-hand neighbour of the last position. For 512 samples at ratio 1.5 this is 771.
    int needed = int(n * r) + 3;
    int size = buffer.getNumSamples();
    if (needed + 7 >= size) {
        // After releaseResources or before the first prepare the size is 0, and the modulo would
        // divide by zero.
        if (size > 0) readIndex %= size;
        buffer.setSizeKeepingContent(numChannels, needed + 32);
        size = buffer.getNumSamples();
    }
    readIndex %= size;
    int end = readIndex + available;
    const int channels = std::min(numChannels, info.buffer->getNumChannels());

    while (needed > available) {
        end %= size;
        // A pull must be contiguous, so one that crosses the buffer's end is split. With size 803,
        // end 700 and 200 samples missing, it takes 103 and then 97.
        const int k = std::min(needed - available, size - end);
        AudioSourceChannelInfo pull(&buffer, end, k);
        if (input != nullptr)
            input->getNextAudioBlock(pull);
        else
            pull.clearActiveBufferRegion();
        // Down-sampling filters before interpolating, and just the k new samples, so that none is
        // filtered twice. Ratios within 0.0001 of 1 use neither this filter nor the one on the
        // output.
        if (r > 1.0001)
            for (int c = 0; c < channels; ++c) applyFilter(buffer.getWritePointer(c, end), k, filterStates[size_t(c)]);
        available += k;
        end += k;
    }

    for (int c = 0; c < channels; ++c) {
        destPointers[size_t(c)] = info.buffer->getWritePointer(c, info.startSample);
        sourcePointers[size_t(c)] = buffer.getReadPointer(c);
    }

    int nextIndex = (readIndex + 1) % size;
    for (int i = 0; i < n; ++i) {
        const float alpha = float(fraction);
        for (int c = 0; c < channels; ++c) {
            const float* src = sourcePointers[size_t(c)];
            destPointers[size_t(c)][i] = src[readIndex] + alpha * (src[nextIndex] - src[readIndex]);
        }
        // At ratio 1.5 the first output sits on sample 0. The fraction then becomes 1.5, so the
        // index moves by 1 and 0.5 remains: the second output lies halfway between samples 1 and
        // 2.
        fraction += r;
        if (fraction >= 1.0) {
            while (fraction >= 1.0) {
                if (++readIndex >= size) readIndex = 0;
                --available;
                fraction -= 1.0;
            }
            nextIndex = (readIndex + 1) % size;
        }
    }

    if (r < 0.9999) {
        for (int c = 0; c < channels; ++c) applyFilter(destPointers[size_t(c)], n, filterStates[size_t(c)]);
    } else if (r <= 1.0001 && n > 0) {
        // Bypassed: the filter state still follows the signal.
        for (int c = 0; c < channels; ++c) {
            // With no filtering, output equals input, so both histories get the same values. A
            // later ratio change then starts the filter from the current signal and not from stale
            // samples. A block of one sample shifts the older history back one place.
            FilterState& s = filterStates[size_t(c)];
            const double last = destPointers[size_t(c)][n - 1];
            if (n > 1) {
                const double previous = destPointers[size_t(c)][n - 2];
                s.x2 = previous;
                s.y2 = previous;
            } else {
                s.x2 = s.x1;
                s.y2 = s.y1;
            }
            s.x1 = last;
            s.y1 = last;
        }
    }
}

}  // namespace Audio
}  // namespace Quorvane
