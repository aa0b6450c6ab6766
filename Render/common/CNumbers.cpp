#include "common/CNumbers.h"

#include <stdlib.h>

#include <charconv>

namespace Quorvane {
namespace Core {

namespace {

// The "C" locale object; glibc hands out its built-in one, nothing allocated.
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Made while the library loads. A thread that made it first later, while
// another thread forks, would leave the child its guard taken for good: the
// child's first useCNumbers would then wait forever.
const locale_t gCLocaleAtLoad = cLocale();

}  // namespace

std::string fixedText(double value, int decimals) {
    char text[400];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (r.ec != std::errc()) return "nan";
    return std::string(text, r.ptr);
}

double parseNumber(const char* text, char** end) {
    const locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) return strtod(text, end);
    return strtod_l(text, end, c);
}

void useCNumbers() {
    const locale_t c = cLocale();
    if (c != static_cast<locale_t>(nullptr)) uselocale(c);
}

CNumericScope::CNumericScope() {
    const locale_t c = cLocale();
    if (c != static_cast<locale_t>(nullptr)) mPrevious = uselocale(c);
}

CNumericScope::~CNumericScope() {
    if (mPrevious != static_cast<locale_t>(nullptr)) uselocale(mPrevious);
}

}  // namespace Core
}  // namespace Quorvane
