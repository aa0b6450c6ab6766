// The stroke colour of the selected characters, animated by the "text_stroke" member
// of an animator (see AnimateColor).
#pragma once

#include "text/AnimateColor.h"

namespace Quorvane {
namespace Core {

class AnimateStrokeColor : public AnimateColor {
public:
    explicit AnimateStrokeColor(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
