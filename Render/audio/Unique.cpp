#include "audio/Unique.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace Quorvane {
namespace Audio {

std::atomic<size_t> Unique::kUniqueCounter{1};

std::string Unique::GenerateID() {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const time_t now = time(nullptr);
    // A private generator seeded with the time for every id; the process's
    // rand() state is left alone.
    std::minstd_rand generator(static_cast<unsigned>(now));
    char letters[16];
    for (int i = 0; i < 15; ++i) letters[i] = kAlphabet[generator() % 62];
    letters[15] = '\0';
    const size_t counter = kUniqueCounter.fetch_add(1);
    char id[256];
    snprintf(id, sizeof(id), "%s-%ld-%zu", letters, static_cast<long>(now), counter);
    return id;
}

}  // namespace Audio
}  // namespace Quorvane
