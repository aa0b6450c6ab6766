// The fill colour of the selected characters, animated by the "text_fill" member
// of an animator (see AnimateColor).
#pragma once

#include "text/AnimateColor.h"

namespace Quorvane {
namespace Core {

class AnimateFillColor : public AnimateColor {
public:
    explicit AnimateFillColor(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
