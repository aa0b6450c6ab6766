// Anchor point offset of the selected characters, pixels at the group's text size:
// "anchor": {"index", "value": [[x, y], ...]}.
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateAnchor : public BakedAnimation<Vec2> {
public:
    explicit AnimateAnchor(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
