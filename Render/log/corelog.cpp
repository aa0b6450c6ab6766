/*
 * Formats log calls and writes each as one line to standard output through easylogging++, or
 * straight from the stack when the back end could not take the text whole. A call is tested
 * against the thresholds without a lock, then takes the one mutex, sets the logger up if that is
 * still to do, formats into a fixed buffer and passes the text on. The dispatch callback tells the
 * writer through thread-locals whether the line went out. Times are worked out from a zone offset
 * cached at set-up, which avoids the C library's time zone lock in that step.
 */
#include "log/corelog.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

// The back end is compiled here once: its time conversion goes through the
// engine's lock-free ve_localtime_r instead of the system's localtime_r.
#include <easylogging++.h>
#undef elpptime_r
#define elpptime_r ve_localtime_r
#include <easylogging++.cc>

#include "common/CNumbers.h"

// Defines the library's global storage, so it may stand in only one source file of a program.
INITIALIZE_EASYLOGGINGPP

namespace Quorvane {
namespace Core {
namespace Log {
namespace {
std::atomic<int> LOGGER_LOG_LEVEL{1};
std::atomic<bool> LOGGER_INIT{false};

// One mutex serialises the set-up and every line. The fork handlers keep a
// child from inheriting it locked when another thread was mid-line.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
void beforeFork() { logMutex().lock(); }
void afterFork() { logMutex().unlock(); }
struct ForkGuard {
    ForkGuard() {
        // Builds the static mutex before the handlers that use it are registered.
        logMutex();
        pthread_atfork(beforeFork, afterFork, afterFork);
    }
} kForkGuard;
}  // namespace
}  // namespace Log
}  // namespace Core
}  // namespace Quorvane

using namespace Quorvane::Core;

EngineTime engineTime;

namespace {
const char* kLoggerId = "QuorvaneCore";
// Longer messages are cut: vsnprintf keeps 4095 characters and the terminator.
constexpr size_t kLogBufferSize = 4096;

// Asked for each line, so a forked child shows its own id.
std::string getPid(const el::LogMessage*) { return std::to_string(getpid()); }

// Level 3 and any number not listed count as Info.
el::Level backEndLevel(int level) {
    switch (level) {
        case 1: return el::Level::Trace;
        case 2: return el::Level::Debug;
        case 4: return el::Level::Warning;
        case 5: return el::Level::Error;
        case 6: return el::Level::Fatal;
        default: return el::Level::Info;
    }
}

// The back end takes memory for every line. Without it, it drops the line
// silently and keeps what it had of the text (or a stream that takes no more
// text) for the next line. Its writer is wrapped: a line goes out through
// it only with its text whole; any other line is written from the stack.
thread_local const char* tLineText = nullptr;
thread_local bool tLineWritten = false;
el::Logger* gLogger = nullptr;

class WholeLineDispatch : public el::base::DefaultLogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        // Auto-spacing adds one blank after the text.
        const std::string& message = data->logMessage()->message();
        const size_t length = tLineText ? strlen(tLineText) : 0;
        // The text "abc" must arrive as four characters, the last being the added blank. Returning
        // here leaves tLineWritten false, which sends writeLine to its fallback.
        if (tLineText && (message.size() != length + 1 || message.compare(0, length, tLineText) != 0)) return;
        el::base::DefaultLogDispatchCallback::handle(data);
        tLineWritten = true;
    }
};

// Has the form of a stream manipulator so that << can carry it to the stream behind a
// MessageBuilder. str() drops leftover text and clear() lifts the error bits that would make the
// stream refuse more.
std::ostream& emptied(std::ostream& out) {
    if (auto* text = dynamic_cast<std::stringstream*>(&out)) text->str(std::string());
    out.clear();
    return out;
}

const char* levelName(el::Level level) {
    switch (level) {
        case el::Level::Trace: return "TRACE";
        case el::Level::Debug: return "DEBUG";
        case el::Level::Warning: return "WARNING";
        case el::Level::Error: return "ERROR";
        case el::Level::Fatal: return "FATAL";
        default: return "INFO";
    }
}

size_t formatTime(char* out, size_t size);

// The line in the logger's format, written to standard output (where the
// back end writes) without taking memory.
void writeFromStack(el::Level level, const char* text) {
    char line[kLogBufferSize + 128];
    size_t n = formatTime(line, sizeof(line));
    const int head = snprintf(line + n, sizeof(line) - n, " [%s] [%s] [%d] : ", levelName(level), kLoggerId,
                              static_cast<int>(getpid()));
    n += head > 0 ? static_cast<size_t>(head) : 0;
    // snprintf returns the length it wanted, not what it wrote, so n is capped. The text then
    // stops two bytes short of the end, which leaves room for the blank and the line break.
    n = std::min(n, sizeof(line) - 3);
    const size_t length = std::min(strlen(text), sizeof(line) - 2 - n);
    memcpy(line + n, text, length);
    n += length;
    line[n++] = ' ';
    line[n++] = '\n';
    fwrite(line, 1, n, stdout);
}

void writeLine(el::Level level, const char* text) {
    tLineText = text;
    tLineWritten = false;
    // A failed allocation in the back end surfaces as an exception; it ends here, so logging never
    // throws it at the caller, and tLineWritten decides what follows.
    try {
        el::base::Writer(level, __FILE__, __LINE__, ELPP_FUNC, el::base::DispatchAction::NormalLog)
                .construct(1, kLoggerId)
            << text;
    } catch (...) {
    }
    tLineText = nullptr;
    if (tLineWritten || !gLogger) return;
    // The builder writes into the logger's own stream, so emptying it removes what the failed line
    // left before the next line is added.
    el::base::MessageBuilder stream;
    stream.initialize(gLogger);
    stream << emptied;
    writeFromStack(level, text);
}

// Caller holds the log mutex.
void initLoggerLocked(bool announce = true) {
    if (Log::LOGGER_INIT.load()) return;
    // Threads that see the flag before the set-up is done still wait at the mutex before they
    // write a line.
    Log::LOGGER_INIT.store(true);
    el::Configurations conf;
    conf.setToDefault();
    el::Loggers::addFlag(el::LoggingFlag::AutoSpacing);
    // By default the library ends the process after a fatal line; with this flag VELogFatal only
    // logs.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    // Has to precede the first line, whose time is computed from the cached zone.
    updateEngineTime();
    el::Helpers::installCustomFormatSpecifier(el::CustomFormatSpecifier("%pid", getPid));
    conf.set(el::Level::Global, el::ConfigurationType::Format,
             "%datetime [%level] [%logger] [%pid] : %msg");
    // The back end's default settings also write a log file; this discards that copy.
    conf.set(el::Level::Global, el::ConfigurationType::Filename, "/dev/null");
    // With both callbacks installed each line would go out twice.
    el::Helpers::uninstallLogDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
    el::Helpers::installLogDispatchCallback<WholeLineDispatch>("WholeLineDispatch");
    gLogger = el::Loggers::reconfigureLogger(kLoggerId, conf);
    // The quiet level keeps even this line out.
    if (announce && Log::LOGGER_LOG_LEVEL.load() < 6) writeLine(el::Level::Info, "Logger init");
}

void formatAndWrite(el::Level level, const char* format, va_list args) {
    char buffer[kLogBufferSize];
    // Lines read the same on every host: "0.500", never "0,500".
    const Quorvane::Core::CNumericScope cNumbers;
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    // After a formatting error the buffer's content cannot be relied on, so an empty line goes
    // out.
    if (n < 0) buffer[0] = '\0';
    writeLine(level, buffer);
}
}  // namespace

void setLoggerLevel(int level) {
    // Clamped first because the level indexes the table below: 4 reads entry 3, AV_LOG_WARNING.
    if (level > 6) level = 6;
    if (level < 1) level = 1;
    Log::LOGGER_LOG_LEVEL.store(level);
    // FFmpeg's own lines (encoder banners, stream notes) follow the engine's
    // threshold above info; below it they keep FFmpeg's default.
    static const int kFFmpegLevels[] = {AV_LOG_INFO, AV_LOG_INFO, AV_LOG_INFO, AV_LOG_WARNING, AV_LOG_ERROR,
                                        AV_LOG_FATAL};
    av_log_set_level(kFFmpegLevels[level - 1]);
}

int getLoggerLevel() { return Log::LOGGER_LOG_LEVEL.load(); }

bool isLoggerInitialised() { return Log::LOGGER_INIT.load(); }

void initLogger() {
    // A cheap test without the lock; initLoggerLocked repeats it under the lock, so threads
    // arriving together set up once.
    if (Log::LOGGER_INIT.load()) return;
    std::lock_guard<std::mutex> lock(Log::logMutex());
    initLoggerLocked();
}

// Does the same set-up as initLogger but writes no "Logger init" line.
void initLoggerAsInherited() {
    if (Log::LOGGER_INIT.load()) return;
    std::lock_guard<std::mutex> lock(Log::logMutex());
    initLoggerLocked(false);
}

namespace {
// Zero is below every level, so a thread has no floor of its own by default.
thread_local int tThreadFloor = 0;
}

// Floors nest: the innermost one counts, even when lower than the one around it, and the
// destructor brings the outer one back.
ThreadLogFloor::ThreadLogFloor(int level) : mPrevious(tThreadFloor) { tThreadFloor = level; }

ThreadLogFloor::~ThreadLogFloor() { tThreadFloor = mPrevious; }

void VEPrintLog(int level, const char* format, va_list args) {
    // The stricter threshold wins: with a global level of 3 and a thread floor of 5, a warning (4)
    // is dropped and an error (5) passes.
    if (Log::LOGGER_LOG_LEVEL.load(std::memory_order_relaxed) > level || tThreadFloor > level) return;
    std::lock_guard<std::mutex> lock(Log::logMutex());
    initLoggerLocked();
    formatAndWrite(backEndLevel(level), format, args);
}

#define QV_DEFINE_LOG_FUNCTION(name, level) \
    void name(const char* format, ...) {    \
        va_list args;                       \
        va_start(args, format);             \
        VEPrintLog(level, format, args);    \
        va_end(args);                       \
    }
QV_DEFINE_LOG_FUNCTION(VELogTrace, 1)
QV_DEFINE_LOG_FUNCTION(VELogDebug, 2)
QV_DEFINE_LOG_FUNCTION(VELogInfo, 3)
QV_DEFINE_LOG_FUNCTION(VELogWarn, 4)
QV_DEFINE_LOG_FUNCTION(VELogError, 5)
QV_DEFINE_LOG_FUNCTION(VELogFatal, 6)
#undef QV_DEFINE_LOG_FUNCTION

void updateEngineTime() {
    // tzset() fills `timezone`, the seconds west of UTC, so it must run before the read; UTC+8
    // gives -28800.
    tzset();
    engineTime.zoneSecondsWest = timezone;
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    engineTime.dst = local.tm_isdst;
}

// Plain arithmetic on its arguments, for shifted times from 1970 on. With t = 0, zone -28800 and
// no dst, s is 28800, which gives 08:00:00 on the first day of 1970.
void nolocks_localtime(struct tm* out, time_t t, time_t zoneSecondsWest, int dst) {
    const time_t secsPerDay = 86400;
    time_t s = t - zoneSecondsWest + 3600 * dst;
    time_t days = s / secsPerDay;
    time_t r = s % secsPerDay;
    out->tm_isdst = dst;
    out->tm_hour = static_cast<int>(r / 3600);
    out->tm_min = static_cast<int>((r % 3600) / 60);
    out->tm_sec = static_cast<int>((r % 3600) % 60);
    // Day 0 was a Thursday, which is 4 when Sunday is 0.
    out->tm_wday = static_cast<int>((days + 4) % 7);

    auto isLeap = [](long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    // Takes off whole years, then whole months: day 400 leaves 35 in 1971, January takes 31, and
    // the remaining 4 mean 5 February.
    long year = 1970;
    while (true) {
        time_t len = isLeap(year) ? 366 : 365;
        if (days < len) break;
        days -= len;
        ++year;
    }
    // Stored before the month loop uses `days` up.
    out->tm_yday = static_cast<int>(days);
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (month < 12) {
        int len = kMonthDays[month] + (month == 1 && isLeap(year) ? 1 : 0);
        if (days < len) break;
        days -= len;
        ++month;
    }
    out->tm_mon = month;
    out->tm_mday = static_cast<int>(days + 1);
    out->tm_year = static_cast<int>(year - 1900);
}

// Takes the same arguments as localtime_r, so the back end's macro can name it instead.
struct tm* ve_localtime_r(const time_t* t, struct tm* out) {
    nolocks_localtime(out, *t, static_cast<time_t>(engineTime.zoneSecondsWest), engineTime.dst);
    return out;
}

long getTimeZone() { return timezone; }

namespace {
size_t formatTime(char* out, size_t size) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    ve_localtime_r(&tv.tv_sec, &local);
    const size_t n = strftime(out, size, "%Y-%m-%d %H:%M:%S,", &local);
    // Microseconds become three padded digits: 7250 gives "007".
    const int ms = snprintf(out + n, size - n, "%03d", static_cast<int>(tv.tv_usec / 1000));
    // Counts only the characters that fit in front of the terminator.
    return n + (ms > 0 ? std::min(static_cast<size_t>(ms), size - n - 1) : 0);
}
}  // namespace

std::string getTime() {
    char buf[64];
    formatTime(buf, sizeof(buf));
    return buf;
}

namespace Quorvane {
namespace Core {

// Skips the global level and the thread floor, so its line is written at Info even when logging is
// quiet.
void QVPrint(const char* format, ...) {
    std::lock_guard<std::mutex> lock(Log::logMutex());
    initLoggerLocked();
    va_list args;
    va_start(args, format);
    formatAndWrite(el::Level::Info, format, args);
    va_end(args);
}

}  // namespace Core
}  // namespace Quorvane
