#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {
namespace Audio {

// h = h * 101 + byte over the string's signed bytes, wrapping in 64 bits.
int64_t hashCode(const std::string& text);

}  // namespace Audio
}  // namespace Quorvane
