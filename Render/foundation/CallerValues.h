// Numbers a caller hands to a setter: one that is not finite (NaN, an
// infinity) is refused with a WARNING, and the setter keeps what it had.
#pragma once

#include <initializer_list>
#include <string>

namespace Quorvane {
namespace Core {

// True when every value is a finite number; otherwise one WARNING
// "<place>: <name> <values> refused: not a finite number; the value set
// before is kept" and false.
// A point a caller gives in pixels (face landmarks) lies within this far of
// the picture's origin; one farther off is refused like a value that is not
// finite.
constexpr float kMaxCallerPixels = 1.0e6f;

bool finiteOrRefused(const std::string& place, const char* name, std::initializer_list<float> values);

}  // namespace Core
}  // namespace Quorvane
