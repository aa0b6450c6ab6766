// Rotation of the selected characters in degrees: "rotate": {"index", "value": [deg, ...]}.
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateRotation : public BakedAnimation<float> {
public:
    explicit AnimateRotation(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
