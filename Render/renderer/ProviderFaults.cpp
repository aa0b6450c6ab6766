/*
 * Gathers faults per cause while frames are read, then writes them out as one warning for each
 * cause that occurred.
 */
#include "renderer/ProviderFaults.h"

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

void ProviderFaults::note(Cause cause, long long frame) {
    Fault& f = mFaults[cause];
    // The count is tested before it goes up, so just the first fault of a cause sets the frame.
    if (f.count++ == 0) f.first = frame;
}

const char* ProviderFaults::describe(Cause cause) {
    switch (cause) {
    case kStopped:
        return "the provider stopped (no longer valid)";
    case kNoFrame:
        return "the provider returned no frame";
    case kUploadFailed:
        return "the provider's frame could not be uploaded";
    case kWrongSize:
        return "the provider's frame is not of the size its metadata announces";
    default:
        return "unknown";
    }
}

void ProviderFaults::report(const std::string& source) {
    for (int c = 0; c < kCauseCount; ++c) {
        Fault& f = mFaults[c];
        if (f.count == 0) continue;
        // A frame of the wrong size was still uploaded and shown, unlike with the other causes.
        const char* shown = c == kWrongSize ? "the frame was shown stretched to the announced size"
                                            : "the last good frame was shown instead";
        VELogWarn("Source %s: %s from frame %lld, %lld frame%s; %s", source.c_str(),
                  describe(static_cast<Cause>(c)), f.first, f.count, f.count == 1 ? "" : "s", shown);
        // Clearing the entry keeps a second report silent until a new fault sets a new first
        // frame.
        f = Fault();
    }
}

}  // namespace Core
}  // namespace Quorvane
