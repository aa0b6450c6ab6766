// Process-level helpers below everything else: export macro, version and
// time labels. Printing lives in log/corelog.h, the GL error logger in
// gl/GLError.h.
#pragma once

#include <string>

#define VE_EXPORT __attribute__((visibility("default")))

namespace Quorvane {
namespace Core {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 1;
constexpr int kVersionPatch = 1;

std::string GetTimeLabel();
void QVAbort();
VE_EXPORT std::string QVVersion();

}  // namespace Core
}  // namespace Quorvane
