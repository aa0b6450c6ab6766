// Numbers written and read alike whatever the host's locale: a JVM on a
// de_DE host sets LC_NUMERIC, which printf and strtod follow ("1,000000").
// What a caller or a program parses (the rendered information, progress,
// log lines, filter graphs and command lines) goes through these.
#pragma once

#include <locale.h>

#include <string>

namespace Quorvane {
namespace Core {

// `value` as "%.*f" writes it in the "C" locale: "1.000000".
std::string fixedText(double value, int decimals = 6);
// strtod in the "C" locale: "1.5" is 1.5, "1,5" stops at the comma.
double parseNumber(const char* text, char** end = nullptr);

// From now on the calling thread formats and reads numbers in the "C" locale.
void useCNumbers();

// While alive, the calling thread formats and reads numbers in the "C" locale
// (its own setting only: other threads and the process keep theirs).
class CNumericScope {
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t mPrevious = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
