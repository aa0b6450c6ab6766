// Logs the GL error state of the calling thread.
#pragma once

namespace Quorvane {
namespace Core {

// Reads one pending GL error of the calling thread and logs "<tag>--><name>".
void QVGetGlError(const char* tag);

}  // namespace Core
}  // namespace Quorvane
