// Runs one job at a time on a thread of its own, so that work such as decoding
// the next picture goes on beside the caller. The thread is made by the first
// job; when it cannot be made, jobs run on the caller's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Quorvane {
namespace Core {

class BackgroundJob {
public:
    BackgroundJob() = default;
    // Waits for the running job.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Starts `job` once the one before has finished.
    void start(std::function<void()> job);
    // Returns once no job runs; what the job wrote is then visible.
    void wait();

private:
    void run();

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::function<void()> mJob;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace Core
}  // namespace Quorvane
