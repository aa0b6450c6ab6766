// A locale that writes numbers with a decimal comma, as a JVM on a de_DE host
// sets it.
#pragma once

#include <string>

#include "TempFolder.h"

namespace qvtest {

// Sets LC_NUMERIC to a comma locale, generated into `folder` with localedef
// (LOCPATH names it) when the system has none; "" on success, else why not.
std::string useCommaLocale(TempFolder& folder);

}  // namespace qvtest
