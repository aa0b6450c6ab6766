// Text helpers: line-break normalisation, byte-wise case conversion, and
// conversion between UTF-8, wide strings and the locale's multibyte encoding.
// Failed conversions return an empty string.
#pragma once

#include <string>

class StringUtil {
public:
    // "\r\n" and then every remaining "\r" become "\n".
    static std::string formatNewLine(const std::string& text);
    static std::string strToLower(const std::string& text);
    static std::string strToUpper(const std::string& text);
    static std::string UnicodeToUTF8(const std::wstring& text);
    static std::wstring UTF8ToUnicode(const std::string& text);
    static std::string UnicodeToANSI(const std::wstring& text);
    static std::wstring ANSIToUnicode(const std::string& text);
    static std::string UTF8ToANSI(const std::string& text);
    static std::string ANSIToUTF8(const std::string& text);
};
