// Track ids of the audio engine: "%s-%ld-%zu" from 15 random letters and
// digits, the Unix time and a process-wide counter (separate from the
// foundation's ids).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace Quorvane {
namespace Audio {

class Unique {
public:
    static std::string GenerateID();
    static std::atomic<size_t> kUniqueCounter;
};

}  // namespace Audio
}  // namespace Quorvane
