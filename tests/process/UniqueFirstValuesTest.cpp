// First values of the process-wide counters, each checked in a freshly
// executed child so that no other test can have touched them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Unique.h"

using Quorvane::Core::Unique;

namespace {

// Checks the first values of Unique's counters. The void functions below run in a child process,
// print a mismatch to stderr and leave with exit code 0 or 1, which EXPECT_EXIT compares. endsWith
// tests the size first because the subtraction would wrap around for a string shorter than the
// tail.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void firstIdThenCounter() {
    const std::string id = Unique::GenerateID();
    const std::string counter = Unique::getUniqueCounter();
    const std::string id2 = Unique::GenerateID();
    // From 1, GenerateID uses the value before its step and getUniqueCounter the value after: 1,
    // leaving 2; then 3; then 3 again.
    bool ok = endsWith(id, "-1") && counter == "3" && endsWith(id2, "-3");
    if (!ok) fprintf(stderr, "got %s, %s, %s\n", id.c_str(), counter.c_str(), id2.c_str());
    exit(ok ? 0 : 1);
}

void firstCounter() {
    const std::string first = Unique::getUniqueCounter();
    const std::string second = Unique::getUniqueCounter();
    bool ok = first == "2" && second == "3";
    if (!ok) fprintf(stderr, "got %s, %s\n", first.c_str(), second.c_str());
    exit(ok ? 0 : 1);
}

void msgCounterFromStart() {
    for (unsigned long expected = 1; expected <= 255; ++expected) {
        const unsigned long got = Unique::getMsgCounter();
        if (got != expected) {
            fprintf(stderr, "call %lu gave %lu\n", expected, got);
            exit(1);
        }
    }
    // The range is 1 to 255, and call 256 goes back to 1, skipping 0.
    const unsigned long wrapped = Unique::getMsgCounter();
    if (wrapped != 1) fprintf(stderr, "call 256 gave %lu\n", wrapped);
    exit(wrapped == 1 ? 0 : 1);
}

class UniqueFirstValues : public testing::Test {
protected:
    // The threadsafe style runs the test program again for the child instead of only forking, so
    // the counters start from their initial values whatever ran before.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UniqueFirstValues, GenerateIdEndsInOneThenCounterThree) {
    EXPECT_EXIT(firstIdThenCounter(), testing::ExitedWithCode(0), "");
}

TEST_F(UniqueFirstValues, FirstUniqueCounterIsTwo) {
    EXPECT_EXIT(firstCounter(), testing::ExitedWithCode(0), "");
}

TEST_F(UniqueFirstValues, MsgCounterRunsOneTo255ThenOne) {
    EXPECT_EXIT(msgCounterFromStart(), testing::ExitedWithCode(0), "");
}

}  // namespace
