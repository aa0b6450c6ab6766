// A job that a TimeSliceThread calls repeatedly.
#pragma once

#include <cstdint>

namespace Quorvane {
namespace Audio {

class TimeSliceThread;

class TimeSliceClient {
public:
    virtual ~TimeSliceClient() = default;
    // Milliseconds until the client wants to be called again; negative
    // removes it from the thread.
    virtual int useTimeSlice() = 0;

private:
    friend class TimeSliceThread;
    // Wall clock, milliseconds since the epoch; guarded by the thread's list lock.
    int64_t nextCallTime = 0;
};

}  // namespace Audio
}  // namespace Quorvane
