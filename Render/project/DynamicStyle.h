// Stacking style of a dynamic-template composition, from "offsets".
#pragma once

#include <cstdint>

namespace Quorvane {
namespace Core {

typedef int32_t DynamicStyle;

}  // namespace Core
}  // namespace Quorvane
