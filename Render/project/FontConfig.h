// The system's fonts through the fontconfig library: every installed font
// file, the face that best matches a family and style, and a face for a
// character another face lacks. No program is run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

struct FallbackFont {
    std::string file;  // empty when no installed font has the character
    long index = 0;
};

namespace FontConfig {

// The files of every installed font, each once; false when
// fontconfig cannot start.
bool systemFontFiles(std::vector<std::string>& files);

// The face file fontconfig chooses for the family and style, "" when it has
// no face of that family (letter case aside) or cannot start. An empty family
// gives the system's default face. Answers are remembered per process.
std::string match(const std::string& family, const std::string& style);

// The best face for the style that holds the character; remembered per process.
FallbackFont fallbackFor(uint32_t codepoint, bool bold, bool italic);

}  // namespace FontConfig

}  // namespace Core
}  // namespace Quorvane
