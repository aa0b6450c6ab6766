/*
 * Binds the shared colour animation to the stroke colour type.
 */
#include "text/AnimateStrokeColor.h"

namespace Quorvane {
namespace Core {

AnimateStrokeColor::AnimateStrokeColor(const rapidjson::Value& json) : AnimateColor(kStrokeColorAnimation, json) {}

}  // namespace Core
}  // namespace Quorvane
