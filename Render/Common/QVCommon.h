// Process-level helpers of the foundation: version, time labels, print and
// the GL error logger.
#pragma once

#include <string>

#define VE_EXPORT __attribute__((visibility("default")))

namespace Quorvane {
namespace Core {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 1;
constexpr int kVersionPatch = 1;

std::string GetTimeLabel();
void QVPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QVAbort();
std::string QVVersion();
// Reads one pending GL error of the calling thread and logs "<tag>--><name>".
void QVGetGlError(const char* tag);

}  // namespace Core
}  // namespace Quorvane
