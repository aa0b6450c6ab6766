// The first failed write of a file a writer makes: one ERROR naming the file
// and the system's cause, and a flag other threads read to stop the render.
#pragma once

#include <atomic>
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

private:
    std::atomic<bool> mFailed{false};
};

}  // namespace Core
}  // namespace Quorvane
