/*
 * Pins down the text ids, random strings and counters that Unique hands out. The tests work on
 * process-wide state: the rand() sequence, which they seed before relying on it, and static
 * counters that keep their values from one test to the next. Expectations are therefore relative
 * to a value just read, or follow a direct store into the counter. The threaded tests collect
 * results per thread and examine them after joining.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Unique.h"

using Quorvane::Core::Unique;

namespace {

const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(Unique, GenerateIdFormatGeneratorAndCounter) {
    const std::regex form("^([0-9A-Za-z]{15})-([0-9]+)-([0-9]+)$");
    // The ids draw from their own generator: rand() goes on undisturbed.
    srand(7);
    const int firstDraw = rand();
    // Seeding again rewinds the sequence, so a draw consumed or a reseed done inside GenerateID
    // would make the next rand() differ from firstDraw.
    srand(7);
    const std::string id1 = Unique::GenerateID();
    EXPECT_EQ(rand(), firstDraw);
    const std::string counter = Unique::getUniqueCounter();
    const std::string id2 = Unique::GenerateID();

    std::smatch m1, m2;
    // ASSERT stops the test here on a mismatch; std::stoul below would throw on an empty capture.
    ASSERT_TRUE(std::regex_match(id1, m1, form)) << id1;
    ASSERT_TRUE(std::regex_match(id2, m2, form)) << id2;
    EXPECT_NE(m1[1].str(), m2[1].str());

    // One shared counter: id1 takes n, getUniqueCounter returns n + 2, id2 takes n + 2.
    const unsigned long n = std::stoul(m1[3].str());
    EXPECT_EQ(counter, std::to_string(n + 2));
    EXPECT_EQ(std::stoul(m2[3].str()), n + 2);
}

TEST(Unique, GenRandom) {
    for (int length : {1, 2, 16, 64}) {
        // The extra byte is a guard: length includes the terminator, so length 1 yields just '\0'
        // and the '#' after it must survive.
        std::vector<char> buffer(length + 1, '#');
        Unique::genRandom(buffer.data(), length);
        for (int i = 0; i < length - 1; ++i) {
            EXPECT_NE(kAlphabet.find(buffer[i]), std::string::npos) << length << " at " << i;
        }
        EXPECT_EQ(buffer[length - 1], '\0') << length;
        EXPECT_EQ(buffer[length], '#') << length;
    }

    // Draws from the process generator without seeding it.
    srand(42);
    std::string expected;
    // A length of 10 gives 9 characters, one rand() each, so the order of kAlphabet matters here.
    for (int i = 0; i < 9; ++i) expected += kAlphabet[rand() % 62];
    srand(42);
    char buffer[10];
    Unique::genRandom(buffer, 10);
    EXPECT_EQ(std::string(buffer), expected);
}

TEST(Unique, GenRandomRejectsBadArguments) {
    char buffer[2] = {'#', '#'};
    // A length below 1 must write nothing, not even a terminator.
    Unique::genRandom(buffer, 0);
    Unique::genRandom(buffer, -3);
    Unique::genRandom(nullptr, 8);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[1], '#');
}

TEST(Unique, MsgCounterWrapsFromAnyState) {
    struct Case {
        uint64_t start;
        std::vector<unsigned long> next;
    };
    // Zero is skipped on wrapping: 255 is followed by 1, and so is an out-of-range 1000.
    const Case cases[] = {
        {0, {1, 2, 3}},
        {253, {254, 255, 1, 2}},
        {255, {1, 2}},
        {1000, {1, 2}},
    };
    for (const auto& c : cases) {
        Unique::kMsgCounter.store(c.start);
        for (unsigned long expected : c.next) {
            EXPECT_EQ(Unique::getMsgCounter(), expected) << "from " << c.start;
        }
    }
}

TEST(Unique, MsgCounterNeverRepeatsAcrossThreads) {
    // 20 full cycles from several threads: every value 1..255 exactly 20 times.
    constexpr int kThreads = 4;
    constexpr int kCycles = 20;
    // 255 * 20 / 4 = 1275 calls per thread. Whole cycles make the counts even whatever value the
    // counter starts from.
    constexpr int kPerThread = 255 * kCycles / kThreads;
    static_assert(255 * kCycles % kThreads == 0, "whole cycles");
    std::vector<std::vector<unsigned long>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends to its own got[t], and the outer vector is already full size, so no
        // lock is needed.
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kPerThread; ++i) got[t].push_back(Unique::getMsgCounter());
        });
    }
    for (auto& th : threads) th.join();
    std::map<unsigned long, int> counts;
    for (const auto& values : got) {
        for (unsigned long v : values) ++counts[v];
    }
    ASSERT_EQ(counts.size(), 255u);
    EXPECT_EQ(counts.begin()->first, 1u);
    EXPECT_EQ(counts.rbegin()->first, 255u);
    for (const auto& kv : counts) EXPECT_EQ(kv.second, kCycles) << "value " << kv.first;
}

TEST(Unique, UniqueCounterDistinctAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kPerThread; ++i) got[t].push_back(Unique::getUniqueCounter());
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    // The set drops duplicates, so a size of 8 * 2000 = 16000 means no value came twice.
    for (const auto& values : got) all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
