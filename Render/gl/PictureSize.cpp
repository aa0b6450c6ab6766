/*
 * Turns the yes or no of pictureSizeAllowed into a logged refusal, so a caller need only stop on
 * false before it allocates.
 */
#include "gl/PictureSize.h"

#include "gl/DrawingPlace.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

bool checkPictureSize(const char* what, long long width, long long height) {
    if (pictureSizeAllowed(width, height)) return true;
    VELogError("%s of %lld x %lld refused: not positive, or %s%s", what, width, height, pictureLimitsText().c_str(),
               DrawingPlace::suffix().c_str());
    return false;
}

}  // namespace Core
}  // namespace Quorvane
