// Fallback faces for characters a text's face lacks, chosen by fontconfig
// for the character and the text's style, and cached for the process.
#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {

struct FallbackFont {
    std::string file;  // empty when no installed font has the character
    long index = 0;
};

class FontFallback {
public:
    static FallbackFont fontFor(uint32_t codepoint, bool bold, bool italic);
};

}  // namespace Core
}  // namespace Quorvane
