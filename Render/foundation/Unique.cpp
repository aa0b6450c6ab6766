/*
 * Produces identifiers from a private random generator and two process-wide atomic counters.
 * GenerateID() joins random characters, the Unix time in seconds and a counter value. It shares
 * that counter with getUniqueCounter(), so calls to either move the other's numbers on.
 */
#include "foundation/Unique.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <unistd.h>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The terminating null is left out, so that it is never drawn as a character.
constexpr int kAlphabetSize = sizeof(kAlphabet) - 1;
constexpr int kIdRandomLength = 15;
constexpr unsigned long kMsgCounterMax = 255;
}  // namespace

// GenerateID() uses the value before its increment, getUniqueCounter() the one after: a first call
// gives 1 or 2 respectively.
std::atomic<uint64_t> Unique::kUniqueCounter{1};
std::atomic<uint64_t> Unique::kMsgCounter{0};

namespace {
// The id generator is private, so rand() stays the caller's. It is seeded
// again in every process, so children forked in one second differ.
std::mutex gIdLock;
std::mt19937_64 gIdGenerator;
pid_t gIdSeededPid = -1;
}  // namespace

std::string Unique::GenerateID() {
    const time_t now = time(nullptr);
    char random[kIdRandomLength + 1];
    {
        // The lock spans the seed check and the drawing, as the generator is not thread-safe.
        std::lock_guard<std::mutex> lock(gIdLock);
        const pid_t pid = getpid();
        if (pid != gIdSeededPid) {
            std::seed_seq seed{static_cast<uint64_t>(now), static_cast<uint64_t>(pid),
                               static_cast<uint64_t>(clock())};
            gIdGenerator.seed(seed);
            gIdSeededPid = pid;
        }
        for (int i = 0; i < kIdRandomLength; ++i)
            random[i] = kAlphabet[gIdGenerator() % kAlphabetSize];
        random[kIdRandomLength] = '\0';
    }
    const uint64_t counter = kUniqueCounter.fetch_add(1);
    char buffer[256];
    snprintf(buffer, sizeof(buffer), "%s-%ld-%zu", random, static_cast<long>(now),
             static_cast<size_t>(counter));
    return buffer;
}

std::string Unique::getUniqueCounter() {
    // The value is taken from the increment itself, so concurrent callers
    // never see the same number.
    const uint64_t value = kUniqueCounter.fetch_add(1) + 1;
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%" PRIu64, value);
    return buffer;
}

unsigned long Unique::getMsgCounter() {
    uint64_t current = kMsgCounter.load();
    uint64_t next;
    do {
        // After 255 comes 1, so 0 is never returned. A failed exchange reloads current, and next
        // is worked out again.
        next = (current >= kMsgCounterMax) ? 1 : current + 1;
    } while (!kMsgCounter.compare_exchange_weak(current, next));
    return static_cast<unsigned long>(next);
}

void Unique::genRandom(char* buffer, int length) {
    if (!buffer || length < 1) {
        VELogError("Unique::genRandom: invalid buffer or length %d ", length);
        return;
    }
    // The length includes the terminator: 16 gives 15 characters, 1 an empty string. The sequence
    // follows the caller's srand().
    for (int i = 0; i < length - 1; ++i) buffer[i] = kAlphabet[rand() % kAlphabetSize];
    buffer[length - 1] = '\0';
}

}  // namespace Core
}  // namespace Quorvane
