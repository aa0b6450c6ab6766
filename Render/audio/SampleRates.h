// The sample rates real audio uses. A file whose header claims another is
// refused when it is opened: the mix would resample it at any cost.
#pragma once

namespace Quorvane {
namespace Audio {

constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 768000;

inline bool sampleRateUsable(double rate) { return rate >= kLowestSampleRate && rate <= kHighestSampleRate; }

// Input samples per output sample between two usable rates.
constexpr double kHighestResamplingRatio = double(kHighestSampleRate) / kLowestSampleRate;

}  // namespace Audio
}  // namespace Quorvane
