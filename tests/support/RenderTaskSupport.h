// Helpers of the render-task tests: a delegate that records every callback,
// and audio level probes of rendered files.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/RenderDelegate.h"

namespace Quorvane {
namespace Core {
class RenderTask;
}
}  // namespace Quorvane

namespace qvtest {

// Where a render makes its own work folder: "$TMPDIR/qv-render-" when TMPDIR
// names a folder by its full path, else "/tmp/qv-render-".
std::string workFolderPrefix();

// Records the delegate calls as text: "started", "update <p>", "end 1",
// "cancelled", "info", "error <code>". Progress values are also kept as floats.
class RecordingDelegate : public Quorvane::Core::RenderDelegate {
public:
    void renderStarted() override;
    void renderUpdate(float progress) override;
    void renderEnd(bool success) override;
    void renderCancelled() override;
    void renderInfo() override;
    void renderError(int code) override;

    std::vector<std::string> events() const;
    std::vector<float> updates() const;
    // Hook run after each update is recorded (e.g. to cancel).
    std::function<void(int updateCount)> onUpdate;

private:
    void add(const std::string& event);
    mutable std::mutex mLock;
    std::vector<std::string> mEvents;
    std::vector<float> mUpdates;
};

// What a render told: its result and error code, the log of its start and
// the frames it reported drawing (progress reports below 1.0).
struct RenderOutcome {
    bool ok = false;
    int error = 0;
    std::string log;
    int frameUpdates = 0;
};
// Makes a task with a recording delegate (`make` is given the delegate),
// starts it with the log captured and deletes it.
RenderOutcome renderLogged(
    const std::function<Quorvane::Core::RenderTask*(Quorvane::Core::RenderDelegate*)>& make);

// Root mean square of samples [from, to) seconds of a mono signal at `rate`.
double rmsOf(const std::vector<float>& samples, int rate, double from, double to);
// The quietest 5 ms window (RMS, 1 ms apart) of a mono signal in [from, to)
// seconds: a gap in a sound shows as a window near 0.
double quietestWindow(const std::vector<float>& samples, int rate, double from, double to);
// Amplitude of the `frequency` component in [from, to) seconds (Goertzel).
double toneAmplitude(const std::vector<float>& samples, int rate, double frequency, double from,
                     double to);

}  // namespace qvtest
