/*
 * Fills a table with one source time per output frame and answers lookups from it. Filling goes
 * through beginMode(), which drops the previous curve, parameters and table before the new mode
 * stores its own. If the input is then refused, the new mode stays set with an empty table, and
 * lookups return the time they were given. setDuration() later resizes the table or rebuilds it
 * from the parameters kept for the mode.
 */
#include "foundation/TimeRemapper.h"

#include <cmath>

#include "foundation/Path.h"
#include "foundation/TimeUnit.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// Longest remap table, one entry per frame: 24 hours at 60 frames per second.
constexpr long kMaxTableFrames = 24L * 3600L * 60L;

// Zero and negative counts pass as well, so callers deal with those themselves. The limit comes to
// 5,184,000 entries, about 41 MB of doubles.
bool tableLengthAllowed(long frames) {
    if (frames <= kMaxTableFrames) return true;
    VELogWarn("Time remap of %ld frames refused: longer than %ld frames", frames, kMaxTableFrames);
    return false;
}

}  // namespace

namespace {

// Speed at x, or the last speed read when the curve has no point there.
float readSpeed(Path* curve, float x, float last) {
    float y = 0.0f;
    return curve->getYForX(x, &y) ? y : last;
}

}  // namespace

TimeRemapper::TimeRemapper(float fps)
    : mRemapType(kRemapNone), mFreezeTime(0.0), mCurve(nullptr), mFps(fps), mSourceDuration(0.0) {}

TimeRemapper::~TimeRemapper() { delete mCurve; }

// Frees the curve this object owns. Callers must not hand in references to the members cleared
// here, as they would read zeros afterwards.
void TimeRemapper::beginMode(int type) {
    delete mCurve;
    mCurve = nullptr;
    mFreezeTime = 0.0;
    mSourceDuration = 0.0;
    mTable.clear();
    mRemapType = type;
}

void TimeRemapper::resetRemap() { beginMode(kRemapNone); }

int TimeRemapper::getRemapType() const { return mRemapType; }

float TimeRemapper::getFps() const { return mFps; }

double TimeRemapper::getDuration() const {
    return VeSecondsFromFrames(static_cast<long>(mTable.size()), mFps);
}

double TimeRemapper::map2Seconds(const double& t) const {
    if (mTable.empty() || mRemapType == kRemapNone) return t;
    // An entry holds for its whole frame, without interpolation: at 30 fps, t = 0.05 gives 1.5
    // frames and reads entry 1.
    long i = VeSeconds2Frames(t, mFps);
    if (i < 0) return mTable.front();
    if (static_cast<size_t>(i) >= mTable.size()) return mTable.back();
    return mTable[static_cast<size_t>(i)];
}

long TimeRemapper::map2Frame(const double& t) const {
    return VeSeconds2Frames(map2Seconds(t), mFps);
}

void TimeRemapper::updateAnimationData(const std::vector<double>& data) {
    beginMode(kRemapAnimationData);
    mTable = data;
}

void TimeRemapper::updateAnimationData(const rapidjson::Value& value) {
    beginMode(kRemapAnimationData);
    if (!value.IsArray() || value.Empty()) return;
    mTable.reserve(value.Size());
    for (const rapidjson::Value& v : value.GetArray()) {
        if (v.IsNumber()) mTable.push_back(v.GetDouble());
    }
}

// Fills n entries around frame a, the frame of t. At 10 fps with t = 0.2 and duration 0.5, a is 2
// and n is 5: a held frame gives 0.2 five times, a held beginning 0.2, 0.2, 0.2, 0.3, 0.4, and a
// held end 0, 0.1, 0.2, 0.2, 0.2.
bool TimeRemapper::freeze(int type, double t, double duration) {
    beginMode(type);
    // Stored before the range check, so that after a refusal setDuration() can still build a held
    // beginning or end once the length exceeds t.
    mFreezeTime = t;
    mSourceDuration = duration;
    // A NaN time converts to frame 0, which is why t itself is also tested below.
    long a = VeSeconds2Frames(t, mFps);
    long n = VeSeconds2Frames(duration, mFps);
    // Signed counts: a negative length never turns into a huge table.
    if (!(t >= 0.0) || a < 0 || a >= n || !tableLengthAllowed(n)) return false;
    mTable.resize(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        double source = t;
        if (type == kRemapFreezeBeginning && i > a) source = i / static_cast<double>(mFps);
        if (type == kRemapFreezeEnd && i < a) source = i / static_cast<double>(mFps);
        mTable[static_cast<size_t>(i)] = source;
    }
    return true;
}

bool TimeRemapper::freezeFrame(const double& t, const double& duration) {
    return freeze(kRemapFreezeFrame, t, duration);
}

bool TimeRemapper::freezeBeginning(const double& t, const double& duration) {
    return freeze(kRemapFreezeBeginning, t, duration);
}

bool TimeRemapper::freezeEnd(const double& t, const double& duration) {
    return freeze(kRemapFreezeEnd, t, duration);
}

void TimeRemapper::updateTimeStretchCurve(Path& curve, const double& sourceDuration) {
    if (curve.getSegments().empty()) return;
    beginMode(kRemapSpeedCurve);
    mSourceDuration = sourceDuration;
    // The caller keeps its curve; this private copy lets setDuration() rebuild the table later.
    mCurve = curve.duplicate();

    // The output length is measured first, then the curve's width is divided evenly among the
    // output frames. A constant speed of 2 over 4 s of source at 10 fps gives 2 s, so 20 entries
    // running 0, 0.2, 0.4 up to 3.8.
    double length = MapDurationWithStretchCurve(&curve, sourceDuration, mFps);
    long n = VeSeconds2Frames(length, mFps);
    if (n <= 0 || !tableLengthAllowed(n)) return;
    Rect box = curve.getBbox();
    float left = box.getLeft();
    float dx = box.getSize().x / static_cast<float>(n);
    double frameTime = 1.0 / mFps;
    float y = 1.0f;
    double s = 0.0;
    mTable.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        // The time is stored before this frame's speed is added, so the first entry is 0. The
        // speed is used as read, without the kMinStretchSpeed floor: a speed of 0 holds the source
        // time.
        mTable.push_back(s);
        y = readSpeed(&curve, left + static_cast<float>(i) * dx, y);
        s += y * frameTime;
    }
}

double TimeRemapper::MapDurationWithStretchCurve(Path* curve, const double& sourceDuration,
                                                 double fps) {
    if (curve == nullptr) return 0.0;
    double m = fps * sourceDuration;
    // Written as a negated comparison so that NaN is turned away along with lengths below one
    // source frame.
    if (!(m >= 1.0)) return 0.0;
    // The cap keeps the conversion to int defined for huge lengths.
    int k = m < 2147483647.0 ? static_cast<int>(m) : 2147483647;
    Rect box = curve->getBbox();
    float left = box.getLeft();
    double step = box.getSize().x / m;
    float y = 1.0f;
    double sum = 0.0;
    for (int j = 0; j < k; ++j) {
        y = readSpeed(curve, static_cast<float>(left + j * step), y);
        float speed = y;
        // The sign is kept, so a slow reverse speed subtracts from the sum. A speed of 0 counts as
        // 0.01, which makes one source frame last about 100 output frames.
        if (std::fabs(speed) < kMinStretchSpeed) {
            speed = std::signbit(speed) ? -kMinStretchSpeed : kMinStretchSpeed;
        }
        // Each source frame lasts 1 / (fps * speed) seconds of output.
        sum += 1.0 / speed;
    }
    return sum / fps;
}

void TimeRemapper::setDuration(const double& duration) {
    switch (mRemapType) {
        case kRemapSpeedCurve: {
            if (mCurve == nullptr || mCurve->getSegments().empty()) return;
            // Both values are copied because updateTimeStretchCurve() calls beginMode(), which
            // deletes mCurve and zeroes mSourceDuration before the arguments are read again.
            Path* copy = mCurve->duplicate();
            double source = mSourceDuration;
            updateTimeStretchCurve(*copy, source);
            delete copy;
            return;
        }
        case kRemapAnimationData:
        case kRemapFreezeFrame: {
            long n = VeSeconds2Frames(duration, mFps);
            size_t count = n > 0 ? static_cast<size_t>(n) : 0;
            // An empty table has no last entry to repeat and stays empty.
            if (mTable.empty() || !tableLengthAllowed(n)) return;
            // Growing repeats the last source time and shrinking cuts the tail. A count of 0
            // empties the table, which a later setDuration() cannot refill in these modes.
            mTable.resize(count, mTable.back());
            return;
        }
        case kRemapFreezeBeginning: {
            double t = mFreezeTime;
            freezeBeginning(t, duration);
            return;
        }
        case kRemapFreezeEnd: {
            double t = mFreezeTime;
            freezeEnd(t, duration);
            return;
        }
        default:
            return;
    }
}

}  // namespace Core
}  // namespace Quorvane
