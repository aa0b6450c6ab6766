// The one JSON reader: where and why a text fails, which input it was, and the
// depth limit that keeps hostile texts off the stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "foundation/JsonReader.h"

using namespace Quorvane::Core;

namespace {

// Runs body with stdout redirected and returns what was printed meanwhile, so a test can search
// the log lines. Checks inside body still count for the running test.
std::string captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(JsonReader, AFailureNamesOffsetLineColumnMessageAndInput) {
    struct Case {
        std::string text;
        size_t offset;
        int line;
        int column;
        const char* message;
    };
    // Offsets count bytes from 0, lines and columns from 1, and a leading byte order mark counts
    // too. In the third text x is byte 10 and its line starts at byte 8, so the column is 10 - 8 +
    // 1 = 3. In the fourth the mark takes bytes 0 to 2, which puts the stray 2 at byte 7, column
    // 8. The last text opens 513 arrays, and the 513th bracket, at offset 512, is the one refused.
    const Case cases[] = {
        {"", 0, 1, 1, "The document is empty."},
        {"{\"a\": 1,}", 8, 1, 9, "Missing a name for object member."},
        {"[1,\n 2,\n  x]", 10, 3, 3, "Invalid value."},
        {"\xEF\xBB\xBF[1] 2", 7, 1, 8, "The document root must not be followed by other values."},
        {std::string(kMaxJsonDepth + 1, '['), size_t(kMaxJsonDepth), 1, kMaxJsonDepth + 1,
         "nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        rapidjson::Document document;
        // Starts as an object so that the IsNull check below proves a failed parse resets the
        // document.
        document.SetObject();
        JsonParseError error;
        EXPECT_FALSE(Json::parse(document, c.text, "caller text", &error));
        EXPECT_TRUE(document.IsNull());
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, c.column);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.input, "caller text");
        EXPECT_EQ(error.describe(), "caller text: " + std::string(c.message) + " at byte " +
                                        std::to_string(c.offset) + " (line " + std::to_string(c.line) +
                                        ", column " + std::to_string(c.column) + ")");
    }
}

TEST(JsonReader, ReadsValidTextsAndLogsFailuresWhenTheCallerAsksForNoReport) {
    rapidjson::Document document;
    ASSERT_TRUE(Json::parse(document, "\xEF\xBB\xBF{\"a\": [1, 2.5, \"x\"]}", "good"));
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document["a"].Size(), 3u);
    EXPECT_EQ(std::string(document["a"][2].GetString()), "x");

    // The text ends after three bytes, so the error is at offset 3, which is column 4. No error
    // pointer is passed here, which is what sends the report to the log.
    const std::string bad = captured([&] { EXPECT_FALSE(Json::parse(document, "[1,", "advance JSON")); });
    EXPECT_NE(bad.find("[WARNING]"), std::string::npos) << bad;
    EXPECT_NE(bad.find("advance JSON: "), std::string::npos) << bad;
    EXPECT_NE(bad.find("(line 1, column 4)"), std::string::npos) << bad;

    // Too deep is an ERROR even when the caller takes the report.
    JsonParseError error;
    const std::string deep = captured([&] {
        EXPECT_FALSE(Json::parse(document, std::string(200000, '['), "script data", &error));
    });
    EXPECT_NE(deep.find("[ERROR]"), std::string::npos) << deep;
    EXPECT_NE(deep.find("script data: nested deeper than 512 levels at byte 512"), std::string::npos) << deep;
}
