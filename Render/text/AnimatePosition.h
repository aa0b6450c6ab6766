// Position offset of the selected characters, pixels at the group's text size:
// "position": {"index", "value": [[x, y], ...]}.
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimatePosition : public BakedAnimation<Vec2> {
public:
    explicit AnimatePosition(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
