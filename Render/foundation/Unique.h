// Identifiers: random string ids, a process-wide counter for unique names and
// the cyclic message counter (1..255) that numbers render processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {

class Unique {
public:
    static std::atomic<uint64_t> kUniqueCounter;
    static std::atomic<uint64_t> kMsgCounter;

    // 15 random characters, the time in seconds and the counter before it is
    // advanced: "%s-%ld-%zu". The characters come from a generator of its own,
    // seeded with the time and the process id; rand() is not touched.
    static std::string GenerateID();
    // Advances the counter by one and returns the new value as decimal text.
    static std::string getUniqueCounter();
    // 1, 2, ..., 255, 1, 2, ...; never hands out the same step twice.
    static unsigned long getMsgCounter();
    // length - 1 random characters followed by a terminating zero byte.
    static void genRandom(char* buffer, int length);
};

}  // namespace Core
}  // namespace Quorvane
