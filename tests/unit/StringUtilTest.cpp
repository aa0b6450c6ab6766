/*
 * Checks the string helpers against literal inputs: line-ending normalisation, ASCII case change,
 * and conversion between UTF-8, wide strings and the narrow encoding of the C locale. A failed
 * conversion shows in its empty result and in what is captured from standard error: between UTF-8
 * and wide strings it writes one line there, while the locale conversions stay silent. The locale
 * tests depend on process-wide state, so they set the locale they need before converting.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "foundation/StringUtil.h"

namespace {

struct TextCase {
    std::string in;
    std::string out;
};

TEST(StringUtil, FormatNewLine) {
    // CR LF, a lone CR and a lone LF each become one LF. In \r\r\n the first CR stands alone and
    // the second pairs with the LF, giving two; \n\r is no pair and also gives two.
    const TextCase cases[] = {
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"\r\r\n", "\n\n"},
        {"\n\r", "\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"plain\ntext", "plain\ntext"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtil::formatNewLine(c.in), c.out) << c.in;
}

TEST(StringUtil, CaseConversionIsBytewiseAscii) {
    EXPECT_EQ(StringUtil::strToLower("MP4"), "mp4");
    EXPECT_EQ(StringUtil::strToLower("Clip.MoV"), "clip.mov");
    EXPECT_EQ(StringUtil::strToUpper("webm"), "WEBM");
    // UTF-8 capital A with diaeresis and small a with diaeresis stay as they are.
    EXPECT_EQ(StringUtil::strToLower("\xC3\x84"), "\xC3\x84");
    EXPECT_EQ(StringUtil::strToUpper("\xC3\xA4"), "\xC3\xA4");
    // The explicit length keeps the embedded NUL, so this fails if the conversion stops at the
    // first zero byte.
    EXPECT_EQ(StringUtil::strToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

struct Utf8Case {
    std::string utf8;
    std::wstring wide;
};

TEST(StringUtil, Utf8WideRoundTrip) {
    // The cases hold one wchar_t per code point, 0x1F600 included, so they rely on a wchar_t wider
    // than 16 bits.
    const Utf8Case cases[] = {
        {"", L""},
        {"hello", L"hello"},
        {"\xC3\x84", std::wstring(1, wchar_t(0xC4))},
        {"\xE4\xB8\xAD\xE6\x96\x87", std::wstring{wchar_t(0x4E2D), wchar_t(0x6587)}},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF))},
        {"a\xC3\x84z", std::wstring{L'a', wchar_t(0xC4), L'z'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::UTF8ToUnicode(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(StringUtil::UnicodeToUTF8(c.wide), c.utf8) << c.utf8;
        EXPECT_EQ(StringUtil::UnicodeToUTF8(StringUtil::UTF8ToUnicode(c.utf8)), c.utf8);
    }
}

size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += (c == '\n');
    return n;
}

TEST(StringUtil, InvalidUtf8GivesEmptyAndOneErrorLine) {
    // The valid prefix ab is lost with the bad bytes after it: a failure gives no partial text.
    const std::string inputs[] = {"\xFF", "ab\xFF", "\x80", "\xE4\xB8", "ab\xF0\x9F\x98"};
    for (const auto& in : inputs) {
        testing::internal::CaptureStderr();
        const std::wstring out = StringUtil::UTF8ToUnicode(in);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.empty()) << in;
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_NE(err.find("from_bytes"), std::string::npos) << err;
    }
}

TEST(StringUtil, WideAboveUnicodeRangeGivesEmptyAndOneErrorLine) {
    testing::internal::CaptureStderr();
    // 0x110000 is one past the last code point, 0x10FFFF, which the round trip accepts.
    const std::string out = StringUtil::UnicodeToUTF8(std::wstring{L'a', wchar_t(0x110000)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lineCount(err), 1u) << err;
    EXPECT_NE(err.find("to_bytes"), std::string::npos) << err;
}

TEST(StringUtil, LocaleConversionsUnderPosixLocale) {
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(StringUtil::UTF8ToANSI("abc"), "abc");
    EXPECT_EQ(StringUtil::ANSIToUTF8("abc"), "abc");
    EXPECT_EQ(StringUtil::ANSIToUnicode("abc"), L"abc");
    EXPECT_EQ(StringUtil::UnicodeToANSI(L""), "");

    // Non-ASCII cannot be represented: empty, and nothing on standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(StringUtil::UTF8ToANSI("\xC3\x84"), "");
    EXPECT_EQ(StringUtil::ANSIToUnicode("\xC3\x84"), L"");
    EXPECT_EQ(StringUtil::UnicodeToANSI(std::wstring(1, wchar_t(0xC4))), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StringUtil, LocaleConversionsFollowHostLocale) {
    // setlocale returns null and changes nothing when the host lacks the locale, so skipping needs
    // no reset.
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    const std::string text = "a\xC3\x84\xE4\xB8\xAD";
    EXPECT_EQ(StringUtil::UTF8ToANSI(text), text);
    EXPECT_EQ(StringUtil::ANSIToUTF8(text), text);
    EXPECT_EQ(StringUtil::ANSIToUnicode(text),
              (std::wstring{L'a', wchar_t(0xC4), wchar_t(0x4E2D)}));
    // An invalid multibyte sequence fails without a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(StringUtil::ANSIToUnicode("a\xFF"), L"");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The locale outlasts the test and would otherwise carry over to later tests in this process.
    setlocale(LC_CTYPE, "C");
}

}  // namespace
