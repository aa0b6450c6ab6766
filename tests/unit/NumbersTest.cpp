// Float-to-int conversions of template and caller values: in range they act as
// the plain cast or rounding would, outside it they clamp, NaN gives 0.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "foundation/Numbers.h"

using namespace Quorvane::Core;

TEST(Numbers, ConversionsClampOutOfRangeValuesAndMapNaNToZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        int truncated, rounded, floored, ceiled;
    };
    const Case cases[] = {
        {2.5, 2, 3, 2, 3},
        {-2.5, -2, -3, -3, -2},
        {-0.4, 0, 0, -1, 0},
        {2147483646.6, 2147483646, 2147483647, 2147483646, 2147483647},
        {2147483647.0, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {4294967296.0, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {1e38, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {inf, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {-2147483648.0, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {-2147483649.5, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {-1e38, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {-inf, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {nan, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(clampToInt(c.v), c.truncated);
        EXPECT_EQ(roundToInt(c.v), c.rounded);
        EXPECT_EQ(floorToInt(c.v), c.floored);
        EXPECT_EQ(ceilToInt(c.v), c.ceiled);
    }
    // Wider targets clamp at their own ends; 2^63 itself is already out of range.
    EXPECT_EQ(clampToInt<long long>(9223372036854775808.0), LLONG_MAX);
    EXPECT_EQ(clampToInt<long long>(-1e300), LLONG_MIN);
    EXPECT_EQ(clampToInt<long long>(4294967296.5), 4294967296LL);
    EXPECT_EQ(roundToInt<long long>(nan), 0);
    EXPECT_EQ(narrowToInt(4294967296LL), INT_MAX);
    EXPECT_EQ(narrowToInt(-4294967296LL), INT_MIN);
    EXPECT_EQ(narrowToInt(-7LL), -7);
}
