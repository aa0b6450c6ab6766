// Maps a playback time to a source time through a table holding the source
// time in seconds shown at every output frame. The table comes from a speed
// curve, given values, or a freeze (held frame, held beginning, held end).
#pragma once

#include "common/QVCommon.h"

#include <vector>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class Path;

class VE_EXPORT TimeRemapper {
public:
    enum RemapType : int {
        kRemapNone = 0,
        kRemapSpeedCurve = 1,
        kRemapAnimationData = 2,
        kRemapFreezeFrame = 3,
        kRemapFreezeBeginning = 4,
        kRemapFreezeEnd = 5,
    };

    explicit TimeRemapper(float fps);
    virtual ~TimeRemapper();
    TimeRemapper(const TimeRemapper&) = delete;
    TimeRemapper& operator=(const TimeRemapper&) = delete;

    // Back to no mapping; the fps is kept.
    void resetRemap();
    int getRemapType() const;
    float getFps() const;
    // The table length in seconds.
    double getDuration() const;

    // Identity without a table; times outside the table take its first or
    // last entry.
    double map2Seconds(const double& t) const;
    long map2Frame(const double& t) const;

    void updateAnimationData(const std::vector<double>& data);
    // A non-empty JSON array of numbers; other elements are skipped.
    void updateAnimationData(const rapidjson::Value& value);

    // Each returns whether the table was filled: t must lie in [0, duration).
    bool freezeFrame(const double& t, const double& duration);
    bool freezeBeginning(const double& t, const double& duration);
    bool freezeEnd(const double& t, const double& duration);

    // x of the curve spans the source across its bounding box, y is the
    // playback speed. A curve without segments changes nothing.
    void updateTimeStretchCurve(Path& curve, const double& sourceDuration);
    // Output length in seconds that the curve gives to sourceDuration seconds
    // of source.
    static double MapDurationWithStretchCurve(Path* curve, const double& sourceDuration,
                                              double fps);

    // Adapts the table to a new output length.
    void setDuration(const double& duration);

    // Speeds closer to 0 than this count as this speed when the output
    // length is measured, so a standing curve neither divides by zero nor
    // asks for an unbounded table.
    static constexpr float kMinStretchSpeed = 0.01f;

private:
    void beginMode(int type);
    bool freeze(int type, double t, double duration);

    int mRemapType;
    double mFreezeTime;
    Path* mCurve;
    float mFps;
    double mSourceDuration;
    std::vector<double> mTable;
};

}  // namespace Core
}  // namespace Quorvane
