// The rendered-information JSON handed to Java.
#include <gtest/gtest.h>

#include "tasks/RenderedInfoJson.h"

namespace {

TEST(RenderedInfoJson, MembersInKeyOrderAsCompactStrings) {
    EXPECT_EQ(renderedInfoJson({}), "{}");
    // The entries are listed out of key order; the map sorts them, so duration comes first and
    // totalTime last.
    const std::map<std::string, std::string> info = {{"totalTime", "0.400000"},
                                                     {"duration", "2.000000"},
                                                     {"renderTime", "0.100000"},
                                                     {"encodeTime", "0.200000"}};
    EXPECT_EQ(renderedInfoJson(info),
              "{\"duration\":\"2.000000\",\"encodeTime\":\"0.200000\",\"renderTime\":\"0.100000\","
              "\"totalTime\":\"0.400000\"}");
}

TEST(RenderedInfoJson, EscapesAsJsonRequiresAndNothingMore) {
    const struct {
        std::string value;
        std::string json;
    } cases[] = {
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001F"},
        {"a/b", "a/b"},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
    };
    for (const auto& c : cases) {
        // Each text is tried as a value and then as a key, because both must be escaped alike.
        EXPECT_EQ(renderedInfoJson({{"k", c.value}}), "{\"k\":\"" + c.json + "\"}") << c.json;
        EXPECT_EQ(renderedInfoJson({{c.value, "v"}}), "{\"" + c.json + "\":\"v\"}") << c.json;
    }
}

}  // namespace
