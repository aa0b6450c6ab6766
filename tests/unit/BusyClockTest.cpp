// The busy clock counts the wall time during which any span was open: spans
// that overlap, on one thread or several, count once, and the time between
// spans not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/BusyClock.h"

using Quorvane::Core::BusyClock;
using namespace std::chrono_literals;

namespace {

double secondsSince(BusyClock::Clock::time_point start) {
    return std::chrono::duration<double>(BusyClock::Clock::now() - start).count();
}

TEST(BusyClock, OverlappingSpansCountOnceAndIdleTimeNotAtAll) {
    BusyClock busy;
    const auto start = BusyClock::Clock::now();
    busy.begin();
    std::thread other([&busy]() {
        BusyClock::Span span(&busy);
        std::this_thread::sleep_for(30ms);
    });
    {
        BusyClock::Span nested(&busy);
        std::this_thread::sleep_for(30ms);
    }
    other.join();
    busy.end();
    const double first = busy.seconds();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(busy.seconds(), first);
    {
        BusyClock::Span span(&busy);
        std::this_thread::sleep_for(10ms);
    }
    const double wall = secondsSince(start);
    EXPECT_GE(first, 0.030);
    EXPECT_GE(busy.seconds(), first + 0.010);
    // At most the wall time less the idle 20 ms: the three spans of the first
    // stretch overlap.
    EXPECT_LE(busy.seconds(), wall - 0.020);
}

TEST(BusyClock, AnOpenSpanCountsUpToNowAndAStrayEndIsIgnored) {
    BusyClock busy;
    busy.end();
    EXPECT_EQ(busy.seconds(), 0.0);
    busy.begin();
    std::this_thread::sleep_for(10ms);
    EXPECT_GE(busy.seconds(), 0.010);
    busy.end();
    const double closed = busy.seconds();
    busy.end();
    EXPECT_EQ(busy.seconds(), closed);
    BusyClock::Span nothing(nullptr);
}

}  // namespace
