/*
 * Converts text by way of wide strings: UTF-8 goes through std::wstring_convert, the locale's
 * multibyte encoding through the C library, and the two UTF-8/ANSI functions chain one of each. If
 * the first step of such a chain fails, its empty result passes through the second and comes out
 * empty. Multibyte results depend on the C locale in force at the time of the call.
 */
#include "foundation/StringUtil.h"

#include <cctype>
#include <codecvt>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <locale>
#include <stdexcept>
#include <vector>

// std::wstring_convert is deprecated but is the converter these functions use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {
using Utf8Converter = std::wstring_convert<std::codecvt_utf8<wchar_t>, wchar_t>;

void replaceAll(std::string& text, const std::string& from) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), "\n");
        // Resuming behind the inserted "\n" keeps the scan moving forward over text not yet
        // examined.
        pos += 1;
    }
}
}  // namespace

std::string StringUtil::formatNewLine(const std::string& text) {
    std::string result = text;
    // The pair must go first: with the order swapped, "a\r\nb" would become "a\n\nb", a doubled
    // line break.
    replaceAll(result, "\r\n");
    replaceAll(result, "\r");
    return result;
}

std::string StringUtil::strToLower(const std::string& text) {
    std::string result = text;
    // tolower() is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the detour through unsigned char.
    for (char& c : result) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string StringUtil::strToUpper(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string StringUtil::UnicodeToUTF8(const std::wstring& text) {
    try {
        Utf8Converter converter;
        return converter.to_bytes(text);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return "";
    }
}

std::wstring StringUtil::UTF8ToUnicode(const std::string& text) {
    try {
        Utf8Converter converter;
        std::wstring wide = converter.from_bytes(text);
        // The converter returns a sequence cut off at the end without throwing.
        if (converter.converted() != text.size()) {
            std::cerr << "wstring_convert::from_bytes" << std::endl;
            return L"";
        }
        return wide;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return L"";
    }
}

std::string StringUtil::UnicodeToANSI(const std::wstring& text) {
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    const wchar_t* source = text.c_str();
    // With a null destination the call only measures: it returns the byte count without the
    // terminator, or -1 for a character the locale cannot express.
    const size_t length = wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return "";
    std::vector<char> buffer(length + 1, '\0');
    // The second pass must start from the initial shift state and the start of the text, just as
    // the measuring pass did.
    memset(&state, 0, sizeof(state));
    source = text.c_str();
    const size_t written = wcsrtombs(buffer.data(), &source, length + 1, &state);
    if (written == static_cast<size_t>(-1)) return "";
    // Conversion ends at the first null character, so text behind an embedded null is not carried
    // over.
    return std::string(buffer.data(), written);
}

std::wstring StringUtil::ANSIToUnicode(const std::string& text) {
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    const char* source = text.c_str();
    // The length counts wide characters, not bytes: a two-byte character gives 1, and the buffer
    // gets 2 entries with the terminator.
    const size_t length = mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return L"";
    std::vector<wchar_t> buffer(length + 1, L'\0');
    memset(&state, 0, sizeof(state));
    source = text.c_str();
    const size_t written = mbsrtowcs(buffer.data(), &source, length + 1, &state);
    if (written == static_cast<size_t>(-1)) return L"";
    return std::wstring(buffer.data(), written);
}

std::string StringUtil::UTF8ToANSI(const std::string& text) {
    return UnicodeToANSI(UTF8ToUnicode(text));
}

std::string StringUtil::ANSIToUTF8(const std::string& text) {
    return UnicodeToUTF8(ANSIToUnicode(text));
}
