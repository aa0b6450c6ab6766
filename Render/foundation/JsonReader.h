// The one reader of JSON texts: template files, the caller's JSON of every
// kind, Lua data, sticker, camera and filter descriptions, painter lists. It
// parses without recursion and refuses texts nested deeper than kMaxJsonDepth,
// so a hostile text can neither overflow the stack nor make a later walk of
// the document do so.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

// Deepest nesting of arrays and objects a JSON text may have.
constexpr int kMaxJsonDepth = 512;

// Why a text was not read: where (byte offset from the start, 1-based line
// and column counted in bytes), what the parser said, and which input it was.
struct JsonParseError {
    size_t offset = 0;
    int line = 0;
    int column = 0;
    // RapidJSON's error code; kParseErrorTermination when nested too deeply.
    int code = 0;
    std::string message;
    std::string input;

    // "<input>: <message> at byte <offset> (line <line>, column <column>)".
    std::string describe() const;
};

namespace Json {

// Parses exactly `length` bytes as UTF-8 JSON (a leading byte-order mark is
// skipped). `input` names the text in messages. On failure the document is
// null and, when `error` is given, it says why; without `error` the reader
// logs the reason itself. A text nested too deeply is always logged as an
// ERROR ("... nested deeper than 512 levels ...").
bool parse(rapidjson::Document& document, const char* text, size_t length, const std::string& input,
           JsonParseError* error = nullptr);

inline bool parse(rapidjson::Document& document, const std::string& text, const std::string& input,
                  JsonParseError* error = nullptr) {
    return parse(document, text.data(), text.size(), input, error);
}

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
