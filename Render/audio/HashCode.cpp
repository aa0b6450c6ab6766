/*
 * Hashes a string as a base-101 polynomial: "ab" gives 97 * 101 + 98 = 9895.
 */
#include "audio/HashCode.h"

namespace Quorvane {
namespace Audio {

int64_t hashCode(const std::string& text) {
    uint64_t h = 0;
    // Unsigned arithmetic wraps on overflow, and the signed cast gives the same result whether or
    // not plain char is signed.
    for (char c : text) h = h * 101u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
    return static_cast<int64_t>(h);
}

}  // namespace Audio
}  // namespace Quorvane
