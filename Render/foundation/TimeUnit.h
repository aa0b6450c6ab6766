// Frame-based time: a frame count at a frame rate, and helpers for times
// held as plain seconds.
#pragma once

#include "common/QVCommon.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace Quorvane {
namespace Core {

class VE_EXPORT TimeUnit {
public:
    // A frame count equal to this means an unbounded length.
    static constexpr long long kMaxFrameCount = 9223372036854775807LL;

    // Frame 0 at 6000 fps.
    TimeUnit();
    TimeUnit(long long frame, float fps);
    TimeUnit(const TimeUnit& other) = default;
    TimeUnit& operator=(const TimeUnit& other) = default;

    // Overwrite one field; the other is kept (the count is not rescaled).
    void setFps(float fps);
    void setFrame(long long frame);
    float fps() const { return mFps; }
    long long frameCount() const { return mFrame; }

    // The count at another rate: floor(frame * fps2 / fps + 0.001).
    long long frame(float fps2) const;
    double seconds() const;
    double milliseconds() const;
    bool isZero() const;

    // Add or subtract another time, kept at this value's rate (truncating).
    TimeUnit& operator+=(const TimeUnit& o);
    TimeUnit& operator-=(const TimeUnit& o);

    // Carries a time base unchanged: num -> frame count, den -> fps.
    TimeUnit& operator=(const AVRational& r);
    AVRational getAVRational() const;

private:
    long long mFrame;
    float mFps;
};

// Times in seconds. Tolerant comparisons ask for a difference strictly below
// 1e-6 (single precision, widened).
bool VeSecondsIsValid(const double& s);
bool VeSecondsIsMax(const double& s);
bool VeSecondsIsMin(const double& s);
int VeSecondsCompare(const double& a, const double& b);
bool VeSecondsIsZero(const double& s, bool tolerant);
bool VeSecondsEqual(const double& a, const double& b, bool tolerant);
bool VeSecondsGreaterThan(const double& a, const double& b, bool tolerant);
bool VeSecondsLessThan(const double& a, const double& b, bool tolerant);
double VeSecondsGetMax(const double& a, const double& b);
double VeSecondsGetMin(const double& a, const double& b);
double VeSecondsClamp(const double& v, const double& lo, const double& hi);
double VeSecondsFromMilli(long ms);
long VeSeconds2Milli(const double& s);
long VeSeconds2Frames(const double& s, float fps);
double VeSecondsFromFrames(long n, float fps);
TimeUnit VeSeconds2TimeUnit(const double& s, float fps);
double VeSecondsFromTimeUnit(const TimeUnit& t);

}  // namespace Core
}  // namespace Quorvane
