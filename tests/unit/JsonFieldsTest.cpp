#include <gtest/gtest.h>

#include <string>

#include "JsonText.h"
#include "foundation/JsonFields.h"

using namespace Quorvane::Core;

namespace {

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
    EXPECT_EQ(n, 7);
    int64_t big = 0;
    EXPECT_TRUE(Json::readInt64(d, "big", big));
    EXPECT_EQ(big, 4294967296LL);
    double x = 0.0;
    EXPECT_TRUE(Json::readNumber(d, "n", x));
    EXPECT_EQ(x, 7.0);
    EXPECT_FALSE(Json::readNumber(d, "s", x));
    std::string s;
    EXPECT_TRUE(Json::readString(d, "s", s));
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
    EXPECT_FALSE(Json::readInt(d["n"], "n", n));
}

}  // namespace
