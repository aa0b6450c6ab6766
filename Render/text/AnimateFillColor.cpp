/*
 * Binds the shared colour animation to the fill colour type.
 */
#include "text/AnimateFillColor.h"

namespace Quorvane {
namespace Core {

AnimateFillColor::AnimateFillColor(const rapidjson::Value& json) : AnimateColor(kFillColorAnimation, json) {}

}  // namespace Core
}  // namespace Quorvane
