/*
 * Checks a setter's numbers as a group, so one bad component refuses them all.
 */
#include "foundation/CallerValues.h"

#include <cmath>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

bool finiteOrRefused(const std::string& place, const char* name, std::initializer_list<float> values) {
    bool finite = true;
    std::string text;
    // The loop carries on past a bad value so that the warning can list the whole group.
    for (float v : values) {
        finite = finite && std::isfinite(v);
        char number[32];
        snprintf(number, sizeof(number), "%s%g", text.empty() ? "" : ", ", static_cast<double>(v));
        text += number;
    }
    if (finite) return true;
    VELogWarn("%s: %s %s refused: not a finite number; the value set before is kept", place.c_str(), name,
              text.c_str());
    return false;
}

}  // namespace Core
}  // namespace Quorvane
