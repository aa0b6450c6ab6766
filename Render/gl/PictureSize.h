// The check of a size read from a template or a caller before anything of
// that size is allocated.
#pragma once

namespace Quorvane {
namespace Core {

// pictureSizeAllowed (gl/GLTexture.h); a refusal is logged as an ERROR naming
// `what` and the size.
bool checkPictureSize(const char* what, long long width, long long height);

}  // namespace Core
}  // namespace Quorvane
