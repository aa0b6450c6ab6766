// Java's UTF-16 texts and the engine's UTF-8, both ways.
#include <gtest/gtest.h>

#include <string>

#include "tasks/JniStrings.h"

namespace {

TEST(JniStrings, Utf16BecomesStandardUtf8) {
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"plain/path.png", "plain/path.png"},
        {u"caf\u00e9", "caf\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        // A surrogate pair is one four-byte character, never two halves.
        {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
        {u"\U0001D400\U0001D401\U0001D402", "\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x82"},
        // Unpaired halves are replaced.
        {std::u16string(1, char16_t(0xD835)) + u"x", "\xEF\xBF\xBDx"},
        {u"x" + std::u16string(1, char16_t(0xDC00)), "x\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD835)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0)), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JniStrings::utf8FromUtf16(c.in.data(), c.in.size()), c.out) << c.out;
    }
}

TEST(JniStrings, Utf8BecomesUtf16WithBrokenBytesReplaced) {
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\xF0\x9F\x98\x80", u"a\U0001F600"},
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"\xFFx", u"\uFFFDx"},
        {"\xC3", u"\uFFFD"},
        // Encoded surrogate halves and over-long forms are no UTF-8.
        {"\xED\xA0\xBD", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(JniStrings::utf16FromUtf8(c.in), c.out) << c.in;
}

}  // namespace
