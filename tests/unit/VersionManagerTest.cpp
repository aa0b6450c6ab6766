/*
 * Checks how VersionManager splits a dotted text into numbers and an extra part, compares such
 * texts, and joins numbers into a text. Parsing keeps the parts read before the first fault, and
 * comparison uses those numbers even when the text is invalid.
 */
#include <gtest/gtest.h>

#include "project/VersionManager.h"

using Quorvane::Core::VersionManager;

namespace {

// Major and minor are required, patch and extra are optional. Reading stops at the first bad part,
// which stays 0 with those after it: "1.2.x" is invalid but keeps 1 and 2. An empty patch is
// accepted ("1.2."), an empty minor is not ("1.").
TEST(VersionManager, ParsesDottedTexts) {
    struct Case {
        const char* text;
        bool valid;
        int major, minor, patch;
        const char* extra;
    } cases[] = {
        {"2.1.1.release", true, 2, 1, 1, "release"},
        {"1.0.0", true, 1, 0, 0, ""},
        {"1.0", true, 1, 0, 0, ""},
        {"3", false, 3, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"1.2.", true, 1, 2, 0, ""},
        {"1.", false, 1, 0, 0, ""},
        {"1..2", false, 1, 0, 0, ""},
        {"1.a", false, 1, 0, 0, ""},
        {"1.2.x", false, 1, 2, 0, ""},
        {"1.2.3.x", true, 1, 2, 3, "x"},
        {"1.2.3.4.5", true, 1, 2, 3, "4"},
        {"01.002", true, 1, 2, 0, ""},
        {"-1.2", false, 0, 0, 0, ""},
        {" 1.2", false, 0, 0, 0, ""},
        // Numbers beyond the int range make the text invalid.
        {"99999999999.1", false, 0, 0, 0, ""},
        {"1.99999999999", false, 1, 0, 0, ""},
        {"1.2.99999999999", false, 1, 2, 0, ""},
        {"2147483647.1", true, 2147483647, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionManager v(c.text);
        EXPECT_EQ(v.isValid(), c.valid);
        EXPECT_EQ(VersionManager::isValid(c.text), c.valid);
        EXPECT_EQ(v.getMajor(), c.major);
        EXPECT_EQ(v.getMinor(), c.minor);
        EXPECT_EQ(v.getPatch(), c.patch);
        EXPECT_EQ(v.getExtra(), c.extra);
        // The text is kept as given: "01.002" retains its zeros although its numbers are 1 and 2.
        EXPECT_EQ(v.getText(), c.text);
    }
}

TEST(VersionManager, DigitStrings) {
    EXPECT_TRUE(VersionManager::isDigitString("0123"));
    EXPECT_FALSE(VersionManager::isDigitString(""));
    EXPECT_FALSE(VersionManager::isDigitString("12a"));
    EXPECT_FALSE(VersionManager::isDigitString("+1"));
}

// Without withPatch the third number is ignored, so 2.0.5 equals 2.0.0. An overflowing major is
// held as 0 and therefore sorts below 2.
TEST(VersionManager, ComparesNumbersNotText) {
    struct Case {
        const char* lhs;
        const char* rhs;
        bool withPatch;
        int expected;
    } cases[] = {
        {"1.9.9", "2.0.0", false, -1},
        {"2.0.5", "2.0.0", false, 0},
        {"2.0.5", "2.0.0", true, 1},
        {"2.0.0", "2.0.5", true, -1},
        {"2.10", "2.9", false, 1},
        {"3.0", "2.99", false, 1},
        {"1.2.3", "1.2.3", true, 0},
        // Invalid texts compare by the numbers they hold.
        {"abc", "0.0", true, 0},
        {"99999999999.1", "2.0.0", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lhs) + " vs " + c.rhs);
        EXPECT_EQ(VersionManager::compareVersion(c.lhs, c.rhs, c.withPatch), c.expected);
    }
}

// The expected results hold for an engine version of 2.1.1, so this table must change along with
// that version.
TEST(VersionManager, ComparesWithTheEngineVersion) {
    struct Case {
        const char* text;
        bool withPatch;
        int expected;
    } cases[] = {
        {"2.1", false, 0},      {"2.1.9", false, 0},    {"2.2", false, 1},   {"3.0", false, 1},
        {"2.0", false, -1},     {"1.9", false, -1},     {"2.1.0", true, -1}, {"2.1.1", true, 0},
        {"2.1.2", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VersionManager(c.text).compareWithCurrentVersion(c.withPatch), c.expected);
    }
}

TEST(VersionManager, CreatesVersionTexts) {
    EXPECT_EQ(VersionManager::createVersion(2, 1, 1, "release"), "2.1.1.release");
    // The dot before the extra part is written even when that part is empty.
    EXPECT_EQ(VersionManager::createVersion(1, 2, 3, ""), "1.2.3.");
    // The numbers are unsigned here, so values beyond the int range are written that the parser
    // would reject.
    EXPECT_EQ(VersionManager::createVersion(4294967295u, 0, 0, "x"), "4294967295.0.0.x");
}

}  // namespace
