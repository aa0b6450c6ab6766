/*
 * Records what a render task reports to its delegate and measures levels in mono sample buffers.
 * Delegate callbacks append to lists guarded by one mutex, and readers get copies taken under the
 * same mutex. A logged render runs a task against such a delegate, then derives its frame count
 * from the recorded progress.
 */
#include "RenderTaskSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "tasks/RenderTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvtest {

void RecordingDelegate::add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mLock);
    mEvents.push_back(event);
}

void RecordingDelegate::renderStarted() { add("started"); }

void RecordingDelegate::renderUpdate(float progress) {
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        char text[32];
        snprintf(text, sizeof(text), "update %.2f", double(progress));
        mEvents.push_back(text);
        mUpdates.push_back(progress);
        count = int(mUpdates.size());
    }
    // Called after the lock is released, so the hook may itself call events() or updates() without
    // deadlocking on the mutex.
    if (onUpdate) onUpdate(count);
}

void RecordingDelegate::renderEnd(bool success) { add(success ? "end 1" : "end 0"); }
void RecordingDelegate::renderCancelled() { add("cancelled"); }
void RecordingDelegate::renderInfo() { add("info"); }
void RecordingDelegate::renderError(int code) { add("error " + std::to_string(code)); }

std::vector<std::string> RecordingDelegate::events() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mEvents;
}

std::vector<float> RecordingDelegate::updates() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mUpdates;
}

double rmsOf(const std::vector<float>& samples, int rate, double from, double to) {
    // Seconds become a half-open index range clamped to the buffer: at rate 48000, 0.5 to 1.0
    // covers samples 24000 to 47999. An empty range yields 0.
    size_t a = size_t(std::max(0.0, from * rate));
    size_t b = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
    if (b <= a) return 0.0;
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(b - a));
}

double quietestWindow(const std::vector<float>& samples, int rate, double from, double to) {
    // Also the result when no 5 ms window fits in the range, so a too short range does not read as
    // silence.
    double quietest = 1.0;
    for (double at = from; at + 0.005 <= to; at += 0.001)
        quietest = std::min(quietest, rmsOf(samples, rate, at, at + 0.005));
    return quietest;
}

double toneAmplitude(const std::vector<float>& samples, int rate, double frequency, double from,
                     double to) {
    size_t a = size_t(std::max(0.0, from * rate));
    size_t b = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
    if (b <= a) return 0.0;
    const double w = 2.0 * M_PI * frequency / rate;
    double re = 0.0, im = 0.0;
    for (size_t i = a; i < b; ++i) {
        re += samples[i] * std::cos(w * double(i));
        im -= samples[i] * std::sin(w * double(i));
    }
    // Over whole periods a sine of amplitude 0.5 sums to a magnitude of 0.5 * N / 2, so the factor
    // 2 / N gives back 0.5.
    return 2.0 * std::sqrt(re * re + im * im) / double(b - a);
}

RenderOutcome renderLogged(
    const std::function<Quorvane::Core::RenderTask*(Quorvane::Core::RenderDelegate*)>& make) {
    RecordingDelegate delegate;
    RenderOutcome outcome;
    {
        // The inner scope deletes the task while the delegate it was given still exists.
        std::unique_ptr<Quorvane::Core::RenderTask> task(make(&delegate));
        testing::internal::CaptureStdout();
        outcome.ok = task->start();
        // Pushes buffered text out before the capture ends, so that it lands in this log.
        std::cout.flush();
        outcome.log = testing::internal::GetCapturedStdout();
        outcome.error = task->error();
    }
    for (float p : delegate.updates())
        if (p < 1.0f) ++outcome.frameUpdates;
    return outcome;
}

std::string workFolderPrefix() {
    std::string base = "/tmp";
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/qv-render-";
}

}  // namespace qvtest
