/*
 * Checks that JSON values reach typed variables only when their type and range fit, and that a
 * refused read returns false and leaves the variable as it was. The tests parse a short literal,
 * call a reader, then look at both the result and the target. The later ones cover the warnings: a
 * ReadPlace on the stack says where reading is going on, nested places refine it, and a misfit
 * value is logged against the innermost one. Places have to end in reverse order, which block
 * scopes ensure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonText.h"
#include "TextFixtures.h"
#include "foundation/JsonFields.h"

using namespace Quorvane::Core;

namespace {

// Integers past 32 and even 63 bits are accepted because the target is a float, while 3.5e38 lies
// above the largest float, about 3.4028e38. Negative rates are read too, so a true result doesn't
// promise a positive rate.
TEST(JsonFields, FrameRateIsAnIntegerOrAFractionInFloatRange) {
    struct Case {
        const char* json;
        bool read;
        float want;
    } cases[] = {
        {"25", true, 25.0f},
        {"29.97", true, 29.97f},
        {"-3", true, -3.0f},
        {"4294967296", true, 4294967296.0f},
        {"18446744073709551615", true, 18446744073709551615.0f},
        {"3.4e38", true, 3.4e38f},
        {"3.5e38", false, 0.0f},
        {"\"25\"", false, 0.0f},
        {"null", false, 0.0f},
        {"[25]", false, 0.0f},
    };
    for (const Case& c : cases) {
        rapidjson::Document d = qvtest::parseJson(c.json);
        // No row expects -1, so this start value shows both a refused read that wrote something
        // and a successful one that didn't.
        float fps = -1.0f;
        EXPECT_EQ(Json::readFps(d, fps), c.read) << c.json;
        EXPECT_FLOAT_EQ(fps, c.read ? c.want : -1.0f) << c.json;
    }
}

TEST(JsonFields, SizeTakesTheFirstTwoIntegers) {
    struct Case {
        const char* json;
        bool read;
        int w, h;
    } cases[] = {
        {"[640, 360]", true, 640, 360},
        {"[640, 360, 7]", true, 640, 360},
        {"[640]", false, 0, 0},
        {"[640.5, 360]", false, 0, 0},
        {"[640, 4294967296]", false, 0, 0},
        {"{\"w\": 640}", false, 0, 0},
    };
    for (const Case& c : cases) {
        rapidjson::Document d = qvtest::parseJson(c.json);
        int w = -1;
        int h = -1;
        EXPECT_EQ(Json::readSize(d, w, h), c.read) << c.json;
        // Both numbers must be checked before either is stored: in [640, 4294967296] the first is
        // fine, yet w has to stay -1.
        EXPECT_EQ(w, c.read ? c.w : -1) << c.json;
        EXPECT_EQ(h, c.read ? c.h : -1) << c.json;
    }
}

TEST(JsonFields, MembersAreReadOnlyWithTheirType) {
    rapidjson::Document d = qvtest::parseJson(
        R"({"n": 7, "big": 4294967296, "x": 1.5, "s": "a\u0000b", "b": true, "arr": [1], "obj": {}})");
    int n = 0;
    EXPECT_TRUE(Json::readInt(d, "n", n));
    EXPECT_EQ(n, 7);
    EXPECT_FALSE(Json::readInt(d, "big", n)) << "outside the 32-bit range";
    EXPECT_FALSE(Json::readInt(d, "x", n));
    EXPECT_FALSE(Json::readInt(d, "missing", n));
    // Still the value from the first read, after three refused ones.
    EXPECT_EQ(n, 7);
    int64_t big = 0;
    EXPECT_TRUE(Json::readInt64(d, "big", big));
    EXPECT_EQ(big, 4294967296LL);
    double x = 0.0;
    // An integer counts as a number here, though readInt refuses the fraction 1.5.
    EXPECT_TRUE(Json::readNumber(d, "n", x));
    EXPECT_EQ(x, 7.0);
    EXPECT_FALSE(Json::readNumber(d, "s", x));
    std::string s;
    EXPECT_TRUE(Json::readString(d, "s", s));
    // The explicit length keeps the zero byte in the expected text; a copy that stopped at it
    // would yield just "a".
    EXPECT_EQ(s, std::string("a\0b", 3));
    EXPECT_FALSE(Json::readString(d, "n", s));
    bool b = false;
    EXPECT_TRUE(Json::readBool(d, "b", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(Json::readBool(d, "n", b));

    EXPECT_NE(Json::arrayMember(d, "arr"), nullptr);
    EXPECT_EQ(Json::arrayMember(d, "obj"), nullptr);
    EXPECT_NE(Json::objectMember(d, "obj"), nullptr);
    EXPECT_EQ(Json::objectMember(d, "arr"), nullptr);
    // Looking into something that is not an object finds nothing.
    EXPECT_EQ(Json::member(d["arr"], "n"), nullptr);
    // RapidJSON asserts when a member is looked up in a non-object, so the readers need to check
    // the parent's type first.
    EXPECT_FALSE(Json::readInt(d["n"], "n", n));
}

}  // namespace

namespace {

// Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// A value of another type is named only at a place, once per key, with the
// file of the innermost place; a place that ends gives the outer one back.
TEST(JsonFields, UnusableValuesAreNamedAtTheCurrentPlaceOncePerKey) {
    const rapidjson::Document d = qvtest::parseJson(R"({"size": "48", "name": 7, "on": true})");
    int size = 0;
    std::string name;
    // With no place open the read still fails, but no warning is logged.
    const std::string outside = qvtest::captureLog([&] { EXPECT_FALSE(Json::readInt(d, "size", size)); });
    EXPECT_EQ(outside.find("WARNING"), std::string::npos) << outside;

    std::vector<std::string> notices;
    const std::string log = qvtest::captureLog([&] {
        Json::ReadPlace place("/t/config.json", "Comp main, layer a", [&](const std::string& notice) {
            notices.push_back(notice);
            return true;
        });
        // Three failed reads of the same key stand for three frames and must leave one warning.
        for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(Json::readInt(d, "size", size));
        {
            // This place changes the file but keeps the outer description, and the part adds to
            // it: "Comp main, layer a, effect blur".
            Json::ReadPlace file("/t/datas/a.json");
            Json::ReadPlace part(Json::ReadPlace::Part{"effect blur"});
            EXPECT_FALSE(Json::readString(d, "name", name));
        }
        bool on = false;
        EXPECT_TRUE(Json::readBool(d, "on", on));
        // The same key was already named inside the block, but at another place, so it is reported
        // again. The absent key below is no misfit and stays silent.
        EXPECT_FALSE(Json::readBool(d, "name", on));
        EXPECT_FALSE(Json::readBool(d, "missing", on));
    });
    EXPECT_EQ(count(log, "/t/config.json: Comp main, layer a: \"size\" is the string \"48\", expected an integer; "
                         "ignored"),
              1u)
        << log;
    EXPECT_EQ(count(log, "/t/datas/a.json: Comp main, layer a, effect blur: \"name\" is the number 7, expected a "
                         "string; ignored"),
              1u)
        << log;
    EXPECT_EQ(count(log, "/t/config.json: Comp main, layer a: \"name\" is the number 7, expected true or false"), 1u)
        << log;
    // One for "size", and two for "name", inside and outside the block.
    EXPECT_EQ(count(log, "[WARNING]"), 3u) << log;
    // The callback was given to the outer place only, yet it also receives the notice raised in
    // the inner ones.
    EXPECT_EQ(notices.size(), 3u);
    EXPECT_EQ(Json::ReadPlace::current(), nullptr);
}

// What a warning says a value is.
TEST(JsonFields, DescribesAValueInAFewWords) {
    // Long strings are cut after 40 characters: the second row loses "tail" and gains three dots.
    const struct {
        const char* json;
        const char* said;
    } cases[] = {
        {R"("160,90")", "the string \"160,90\""},
        {R"("0123456789012345678901234567890123456789tail")", "the string \"0123456789012345678901234567890123456789...\""},
        {"48", "the number 48"},
        {"2.5", "the number 2.5"},
        {"true", "true"},
        {"null", "null"},
        {"[]", "an empty array"},
        {"[[1], [2]]", "an array of 2 elements"},
        {"[1]", "an array of 1 element"},
        {"{}", "an empty object"},
        {R"({"a": 1})", "an object"},
    };
    for (const auto& c : cases) {
        const rapidjson::Document d = qvtest::parseJson(c.json);
        EXPECT_EQ(Json::describe(d), c.said) << c.json;
    }
}
