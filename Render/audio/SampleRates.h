// The sample rates and channel counts the mix takes. A file whose header
// claims another rate is refused when it is opened: the mix would resample it
// at any cost.
#pragma once

namespace Quorvane {
namespace Audio {

constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 768000;

inline bool sampleRateUsable(double rate) { return rate >= kLowestSampleRate && rate <= kHighestSampleRate; }

// The most channels the mix converts (swresample's own limit); the mix reads
// any count up to it with the default layout of that count.
constexpr int kMostChannels = 64;

inline bool channelCountUsable(int channels) { return channels >= 1 && channels <= kMostChannels; }

// Input samples per output sample between two usable rates.
constexpr double kHighestResamplingRatio = double(kHighestSampleRate) / kLowestSampleRate;

}  // namespace Audio
}  // namespace Quorvane
