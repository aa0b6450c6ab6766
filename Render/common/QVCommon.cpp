/*
 * Builds a local-time label with milliseconds and a dotted version string.
 */
#include "common/QVCommon.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace Quorvane {
namespace Core {

std::string GetTimeLabel() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char buf[64];
    size_t n = strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
    // Appends after the n characters strftime wrote; the division truncates, so 45678 microseconds
    // become .045, padded to three digits.
    snprintf(buf + n, sizeof(buf) - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

void QVAbort() {}

std::string QVVersion() {
    return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionPatch) + ".release";
}

}  // namespace Core
}  // namespace Quorvane
