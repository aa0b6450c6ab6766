// The system's fonts through the fontconfig programs: the listing of every
// font file ("fc-list") and the face file that best matches a family and
// style ("fc-match"). Both run without a shell.
#pragma once

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

namespace FontConfig {

// The output lines of "fc-list", line feeds kept; false when it could not run.
bool listLines(std::vector<std::string>& lines);

// The face file fontconfig chooses for the family and style, "" when it has
// no face of that family (letter case aside) or cannot run. An empty family
// gives the system's default face. Answers are remembered per process.
std::string match(const std::string& family, const std::string& style);

}  // namespace FontConfig

}  // namespace Core
}  // namespace Quorvane
