// Float-to-int conversions of template and caller values. A value outside
// the target range takes the nearest end of it and NaN gives 0, where a plain
// cast would be undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace Quorvane {
namespace Core {

// Towards zero, like a cast, clamped into the range of `Int`.
template <typename Int = int>
inline Int clampToInt(double v) {
    static_assert(std::numeric_limits<Int>::is_integer, "an integer type");
    if (std::isnan(v)) return 0;
    // The ends as doubles: the maximum of a 64-bit type rounds up to 2^63,
    // which is already out of range, hence >= below.
    const double low = static_cast<double>(std::numeric_limits<Int>::min());
    const double high = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= low) return std::numeric_limits<Int>::min();
    if (v >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Rounded half away from zero, clamped.
template <typename Int = int>
inline Int roundToInt(double v) {
    return clampToInt<Int>(std::round(v));
}

// Rounded down / up, clamped.
template <typename Int = int>
inline Int floorToInt(double v) {
    return clampToInt<Int>(std::floor(v));
}
template <typename Int = int>
inline Int ceilToInt(double v) {
    return clampToInt<Int>(std::ceil(v));
}

// A 64-bit integer narrowed to int, clamped.
inline int narrowToInt(long long v) {
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

}  // namespace Core
}  // namespace Quorvane
