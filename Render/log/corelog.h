// The engine's logging: six printf-style level functions writing through one
// easylogging++ logger "QuorvaneCore" in the format
//   "%datetime [%level] [%logger] [%pid] : %msg"
// Levels 1..6 (trace..fatal); a process-wide threshold drops lower levels.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

#include "common/QVCommon.h"

#define VE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

void VELogTrace(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VELogDebug(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VELogInfo(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VELogWarn(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VELogError(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VELogFatal(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
void VEPrintLog(int level, const char* format, va_list args);

// Threshold, clamped to 1..6.
VE_EXPORT void setLoggerLevel(int level);
VE_EXPORT int getLoggerLevel();
// Configures the back end once per process.
VE_EXPORT void initLogger();
bool isLoggerInitialised();
// initLogger() in a program that takes over a logger its caller initialised:
// without the logger's first line, which the caller wrote.
void initLoggerAsInherited();
// Lines below `level` written by the calling thread are dropped while the
// scope lives (the process-wide threshold still applies).
class ThreadLogFloor {
public:
    explicit ThreadLogFloor(int level);
    ~ThreadLogFloor();
    ThreadLogFloor(const ThreadLogFloor&) = delete;
    ThreadLogFloor& operator=(const ThreadLogFloor&) = delete;

private:
    int mPrevious;
};

struct EngineTime {
    long long zoneSecondsWest = 0;
    int dst = 0;
};
extern EngineTime engineTime;

void updateEngineTime();
void nolocks_localtime(struct tm* out, time_t t, time_t zoneSecondsWest, int dst);
struct tm* ve_localtime_r(const time_t* t, struct tm* out);
long getTimeZone();
std::string getTime();

namespace Quorvane {
namespace Core {
// Writes one info line whatever the threshold.
void QVPrint(const char* format, ...) VE_PRINTF_FORMAT(1, 2);
}  // namespace Core
}  // namespace Quorvane
