// Scale factors of the selected characters: "scale": {"index", "value": [[x, y], ...]}
// in percent, held as factors (100 -> 1). Without values the factor is (0, 0).
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateScale : public BakedAnimation<Vec2> {
public:
    explicit AnimateScale(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
