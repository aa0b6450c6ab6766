// What went wrong with a caller's frame provider (a live camera) during a
// render, kept per cause: the first frame it happened at and how often. The
// source keeps showing its last good frame; the log gets one WARNING per cause
// when the record is reported, not a line per frame.
#pragma once

#include <array>
#include <string>

namespace Quorvane {
namespace Core {

class ProviderFaults {
public:
    enum Cause {
        kStopped = 0,   // isValid() turned false
        kNoFrame,       // readNextFrame() gave no frame
        kUploadFailed,  // updateTextureWithCurrentFrameData() failed
        kWrongSize,     // the uploaded frame is not of the announced size
        kCauseCount
    };

    void note(Cause cause, long long frame);
    long long count(Cause cause) const { return mFaults[cause].count; }
    long long firstFrame(Cause cause) const { return mFaults[cause].first; }
    // One WARNING per cause seen, naming the source; then the record is empty.
    void report(const std::string& source);

    // The words of a cause in the log.
    static const char* describe(Cause cause);

private:
    struct Fault {
        long long first = -1;
        long long count = 0;
    };
    std::array<Fault, kCauseCount> mFaults{};
};

}  // namespace Core
}  // namespace Quorvane
