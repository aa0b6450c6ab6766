/*
 * Turns direct reports and FFmpeg's stored I/O errors into one latched failure, logged once.
 */
#include "media/WriteFailure.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

void WriteFailure::note(const std::string& path, const std::string& cause) {
    // The own flag is set before the shared one, so failed() holds even when another writer logged
    // first.
    if (mFailed.exchange(true) || mReported->exchange(true)) return;
    VELogError("Writing '%s' failed: %s", path.c_str(), cause.c_str());
}

void WriteFailure::check(const AVFormatContext* format, const std::string& path) {
    if (format && format->pb && format->pb->error < 0) note(path, FFEncodeUtil::errorText(format->pb->error));
}

}  // namespace Core
}  // namespace Quorvane
