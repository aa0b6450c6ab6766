// Opacity of the selected characters: "opacity": {"index", "value": [percent, ...]},
// held as 0..1; 1 without values.
#pragma once

#include "text/BakedAnimation.h"

namespace Quorvane {
namespace Core {

class AnimateOpacity : public BakedAnimation<float> {
public:
    explicit AnimateOpacity(const rapidjson::Value& json);

private:
    void parse(const rapidjson::Value& json);
};

}  // namespace Core
}  // namespace Quorvane
