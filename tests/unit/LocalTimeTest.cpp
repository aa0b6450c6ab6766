/*
 * Checks nolocks_localtime, which splits a time into calendar fields from a zone offset and a
 * daylight flag given by the caller. With both at zero it must agree with gmtime_r on random
 * times. Fixed cases then cover the epoch, the end of February and zone shifts in both directions.
 */
#include <gtest/gtest.h>

#include <random>

#include "log/corelog.h"

namespace {

// Each check prints t, so a failure names the time that can be used to repeat it.
void expectSameFields(const struct tm& a, const struct tm& b, time_t t) {
    EXPECT_EQ(a.tm_year, b.tm_year) << t;
    EXPECT_EQ(a.tm_mon, b.tm_mon) << t;
    EXPECT_EQ(a.tm_mday, b.tm_mday) << t;
    EXPECT_EQ(a.tm_hour, b.tm_hour) << t;
    EXPECT_EQ(a.tm_min, b.tm_min) << t;
    EXPECT_EQ(a.tm_sec, b.tm_sec) << t;
    EXPECT_EQ(a.tm_wday, b.tm_wday) << t;
    EXPECT_EQ(a.tm_yday, b.tm_yday) << t;
}

// The fixed seed gives the same times on every run.
TEST(LocalTime, MatchesGmtimeForZoneZero) {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<long long> dist(0, 8000000000LL);  // up to year 2223
    for (int i = 0; i < 20000; ++i) {
        time_t t = static_cast<time_t>(dist(rng));
        struct tm mine {}, ref {};
        nolocks_localtime(&mine, t, 0, 0);
        gmtime_r(&t, &ref);
        expectSameFields(mine, ref, t);
        // Stops at the first differing time instead of printing thousands of failures.
        if (HasFailure()) return;
    }
}

TEST(LocalTime, EdgeCases) {
    struct tm out {};
    nolocks_localtime(&out, 0, 0, 0);
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_mon, 0);
    EXPECT_EQ(out.tm_mday, 1);
    EXPECT_EQ(out.tm_hour, 0);
    EXPECT_EQ(out.tm_wday, 4);
    EXPECT_EQ(out.tm_yday, 0);

    struct Case {
        int year;
        bool hasLeapDay;
    } cases[] = {{2000, true}, {2024, true}, {2100, false}, {2023, false}};
    for (const Case& c : cases) {
        struct tm march1 {};
        march1.tm_year = c.year - 1900;
        march1.tm_mon = 2;
        march1.tm_mday = 1;
        // Stepping back one day from 1 March gives 29 February only in a leap year; 2100 is
        // divisible by 100 but not by 400, so it has none.
        time_t t = timegm(&march1) - 86400;  // the day before 1 March
        nolocks_localtime(&out, t, 0, 0);
        EXPECT_EQ(out.tm_mon, 1) << c.year;
        EXPECT_EQ(out.tm_mday, c.hasLeapDay ? 29 : 28) << c.year;
    }

    // One hour east of UTC plus daylight saving: two hours ahead.
    nolocks_localtime(&out, 0, -3600, 1);
    EXPECT_EQ(out.tm_hour, 2);
    EXPECT_EQ(out.tm_isdst, 1);
    // Zone west of UTC pulls the date back.
    nolocks_localtime(&out, 86400, 5 * 3600, 0);
    EXPECT_EQ(out.tm_mday, 1);
    EXPECT_EQ(out.tm_hour, 19);
}

}  // namespace
