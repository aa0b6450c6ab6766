/*
 * Keeps a time as a frame count over a rate and converts between counts, rates and plain seconds
 * in double precision. Conversions to whole frames add 0.001 of a frame before rounding, so that a
 * product landing just below a whole number still reaches it. They then pass through
 * toFrameCount(), which keeps the integer cast in range. The helpers for plain seconds share one
 * epsilon for their tolerant comparisons.
 */
#include "foundation/TimeUnit.h"

#include <climits>
#include <cmath>

namespace Quorvane {
namespace Core {

namespace {
const double kSecondsEpsilon = static_cast<double>(1e-6f);
const double kTwoPow63 = 9223372036854775808.0;

// Whole frame count of x (already floored or truncated); false for NaN.
// Values beyond the 64-bit range saturate.
bool toFrameCount(double x, long long& out) {
    if (std::isnan(x)) return false;
    // LLONG_MAX has no exact double, so the upper test uses 2^63 itself with >=. The lower bound,
    // -2^63, is exact and may be cast.
    if (x >= kTwoPow63) {
        out = LLONG_MAX;
    } else if (x < -kTwoPow63) {
        out = LLONG_MIN;
    } else {
        out = static_cast<long long>(x);
    }
    return true;
}

// (a.frame / a.fps + b.frame / b.fps * sign) at a's rate, truncated.
bool sumAtRate(const TimeUnit& a, const TimeUnit& b, double sign, long long& out) {
    // On a zero rate nothing is written to out, and the calling operator leaves its frame count
    // alone.
    if (a.fps() == 0.0f || b.fps() == 0.0f) return false;
    double fa = static_cast<double>(a.fps());
    double fb = static_cast<double>(b.fps());
    double sa = static_cast<double>(a.frameCount()) / fa;
    double sb = static_cast<double>(b.frameCount()) / fb;
    // Adding 12 frames at 24 fps to 10 frames at 30 fps gives (0.5 + 0.333) * 30 + 0.001, which
    // truncates to 25.
    double x = (sign > 0.0 ? sb + sa : sa - sb) * fa + 0.001;
    return toFrameCount(std::trunc(x), out);
}
}  // namespace

TimeUnit::TimeUnit() : mFrame(0), mFps(6000.0f) {}

TimeUnit::TimeUnit(long long frame, float fps) : mFrame(frame), mFps(fps) {}

void TimeUnit::setFps(float fps) { mFps = fps; }

void TimeUnit::setFrame(long long frame) { mFrame = frame; }

long long TimeUnit::frame(float fps2) const {
    // The unbounded marker must survive a change of rate, so it is returned unscaled.
    if (mFrame >= kMaxFrameCount) return mFrame;
    if (mFps == 0.0f) return mFrame;
    // 7 frames at 30 fps become 5.6 at 24 fps and are floored to 5.
    double x = std::floor(static_cast<double>(mFrame) * static_cast<double>(fps2) /
                              static_cast<double>(mFps) +
                          0.001);
    long long result = mFrame;
    if (!toFrameCount(x, result)) return mFrame;
    return result;
}

double TimeUnit::seconds() const {
    return static_cast<double>(mFrame) / static_cast<double>(mFps);
}

double TimeUnit::milliseconds() const {
    return static_cast<double>(mFrame) / static_cast<double>(mFps) * 1000.0;
}

// A time base with denominator 0, once assigned, counts as zero whatever its numerator.
bool TimeUnit::isZero() const { return mFrame == 0 || mFps == 0.0f; }

TimeUnit& TimeUnit::operator+=(const TimeUnit& o) {
    long long result;
    if (sumAtRate(*this, o, 1.0, result)) mFrame = result;
    return *this;
}

TimeUnit& TimeUnit::operator-=(const TimeUnit& o) {
    long long result;
    if (sumAtRate(*this, o, -1.0, result)) mFrame = result;
    return *this;
}

TimeUnit& TimeUnit::operator=(const AVRational& r) {
    // The base 1/25 becomes frame 1 at 25 fps, so seconds() yields the length of one tick, 0.04.
    mFrame = r.num;
    mFps = static_cast<float>(r.den);
    return *this;
}

AVRational TimeUnit::getAVRational() const {
    AVRational r;
    // Only the low 32 bits are kept, so counts outside the int range wrap: 4294967297 becomes 1.
    r.num = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(mFrame) &
                                                       0xffffffffULL));
    // NaN and out-of-range rates are handled apart because casting them to int is undefined. In
    // the plain case the fraction is dropped: 29.97 becomes 29.
    if (std::isnan(mFps)) {
        r.den = 0;
    } else if (mFps >= 2147483648.0f) {
        r.den = INT_MAX;
    } else if (mFps <= -2147483648.0f) {
        r.den = INT_MIN;
    } else {
        r.den = static_cast<int>(mFps);
    }
    return r;
}

bool VeSecondsIsValid(const double& s) { return !std::isnan(s); }

bool VeSecondsIsMax(const double& s) { return s == 1.7976931348623157e308; }

// Matches one exact value, the smallest positive normal double; 0 and negative times do not match.
bool VeSecondsIsMin(const double& s) { return s == 2.2250738585072014e-308; }

// Equality here does not chain: 0, 0.0000008 and 0.0000016 each equal their neighbour, yet the
// first is less than the last. Sorting with it therefore lacks a consistent order.
int VeSecondsCompare(const double& a, const double& b) {
    double d = a - b;
    if (std::fabs(d) < kSecondsEpsilon) return 0;
    return d > 0.0 ? 1 : -1;
}

bool VeSecondsIsZero(const double& s, bool tolerant) {
    if (tolerant) return std::fabs(s) < kSecondsEpsilon;
    return s == 0.0;
}

bool VeSecondsEqual(const double& a, const double& b, bool tolerant) {
    if (tolerant) return std::fabs(a - b) < kSecondsEpsilon;
    return a == b;
}

bool VeSecondsGreaterThan(const double& a, const double& b, bool tolerant) {
    if (tolerant) {
        double d = a - b;
        if (std::fabs(d) < kSecondsEpsilon) return false;
        return d > 0.0;
    }
    return a > b;
}

bool VeSecondsLessThan(const double& a, const double& b, bool tolerant) {
    if (tolerant) {
        double d = a - b;
        if (std::fabs(d) < kSecondsEpsilon) return false;
        return d < 0.0;
    }
    return a < b;
}

double VeSecondsGetMax(const double& a, const double& b) { return a > b ? a : b; }

double VeSecondsGetMin(const double& a, const double& b) { return a < b ? a : b; }

double VeSecondsClamp(const double& v, const double& lo, const double& hi) {
    // The upper bound is applied last, so hi wins if lo exceeds it. A NaN v is replaced by lo,
    // since its comparison is false.
    double m = VeSecondsGetMax(v, lo);
    return hi < m ? hi : m;
}

double VeSecondsFromMilli(long ms) { return ms / 1000.0; }

// Rounds to the nearest millisecond, halves away from zero, unlike the frame conversion below,
// which floors.
long VeSeconds2Milli(const double& s) { return std::lround(s * 1000.0); }

long VeSeconds2Frames(const double& s, float fps) {
    // 0.29 s at 100 fps multiplies to just under 29; the added 0.001 makes it frame 29 instead of
    // 28.
    double x = std::floor(static_cast<double>(fps) * s + 0.001);
    // The preset 0 is the result for NaN, where toFrameCount() writes nothing.
    long long frames = 0;
    toFrameCount(x, frames);
    return static_cast<long>(frames);
}

double VeSecondsFromFrames(long n, float fps) { return n / static_cast<double>(fps); }

TimeUnit VeSeconds2TimeUnit(const double& s, float fps) {
    return TimeUnit(VeSeconds2Frames(s, fps), fps);
}

double VeSecondsFromTimeUnit(const TimeUnit& t) { return t.seconds(); }

}  // namespace Core
}  // namespace Quorvane
