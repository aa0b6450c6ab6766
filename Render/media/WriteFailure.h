// The first failed write of a file a writer makes: one ERROR naming the file
// and the system's cause, and a flag other threads read to stop the render.
// Writers of one render share the ERROR: only the first failure of all is logged.
#pragma once

#include <atomic>
#include <memory>
#include <string>

struct AVFormatContext;

namespace Quorvane {
namespace Core {

class WriteFailure {
public:
    // Records a failed write of `path`; `cause` is the system's text. Only
    // the first one is logged.
    void note(const std::string& path, const std::string& cause);
    // Records the failure when the output's I/O context holds an error.
    void check(const AVFormatContext* format, const std::string& path);
    bool failed() const { return mFailed.load(); }
    // From now on a failure is logged only when neither this nor `other`
    // (nor any other sharing with them) has logged one. Call it before the
    // writers' threads start.
    void shareReport(const WriteFailure& other) { mReported = other.mReported; }

private:
    std::atomic<bool> mFailed{false};
    std::shared_ptr<std::atomic<bool>> mReported = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace Core
}  // namespace Quorvane
