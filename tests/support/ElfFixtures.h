// Small 64-bit ELF headers for the program reader's tests: an executable
// header with program headers and the bytes after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct ElfSegment {
    uint32_t type;  // PT_INTERP, PT_LOAD, ...
    uint64_t offset;
    uint64_t size;
};

// The ELF header (64 bytes) for this machine, the program headers right after
// it (`entrySize` bytes each, at `tableOffset` as the header says), then `tail`.
std::string elfProgram(const std::vector<ElfSegment>& segments, const std::string& tail,
                       uint64_t tableOffset = 64, uint16_t entrySize = 56);

// The offset at which `tail` starts in elfProgram(segments, tail).
inline uint64_t elfTailOffset(size_t segments) { return 64 + 56 * segments; }

}  // namespace qvtest
