/*
 * Tries the installed comma locales in turn and, when setlocale accepts none, has localedef build
 * one in the given folder, which LOCPATH must name before the last attempt.
 */
#include "Locales.h"

#include <locale.h>
#include <stdlib.h>

#include "MediaFixtures.h"

namespace qvtest {

// LC_NUMERIC and LOCPATH are process-wide and stay changed after the return.
std::string useCommaLocale(TempFolder& folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (setlocale(LC_NUMERIC, name)) return "";
    const std::string made = folder.file("locales");
    if (!runProgram({"mkdir", "-p", made}) ||
        !runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", made + "/de_DE.UTF-8"}))
        return "no comma locale is installed and localedef could not make de_DE.UTF-8 (package locales)";
    setenv("LOCPATH", made.c_str(), 1);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) return "the generated de_DE.UTF-8 could not be set";
    return "";
}

}  // namespace qvtest
