// A source with a read position counted in samples at its own rate.
#pragma once

#include <cstdint>

#include "audio/AudioSource.h"

namespace Quorvane {
namespace Audio {

class PositionableAudioSource : public AudioSource {
public:
    ~PositionableAudioSource() override = default;
    virtual void setNextReadPosition(int64_t newPosition) = 0;
    virtual int64_t getNextReadPosition() const = 0;
    virtual int64_t getTotalLength() const = 0;
    virtual bool isLooping() const = 0;
    virtual void setLooping(bool) {}
};

}  // namespace Audio
}  // namespace Quorvane
