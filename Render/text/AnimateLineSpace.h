// Offset of a line against the line before it, pixels at the group's text size:
// "line_spacing": {"index", "value": [[x, y], ...]}.
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateLineSpace : public BakedAnimation<Vec2> {
public:
    explicit AnimateLineSpace(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
