/*
 * Turns a byte range into a RapidJSON document while capping its nesting. parse() runs the reader
 * inside Populate(), and its events pass through DepthLimitedHandler, which counts open arrays and
 * objects on the way to the document. A handler that answers false ends the parse, so the limit
 * acts while the text is being read, not after the tree exists. On failure locate() turns the byte
 * offset into a line and column, and the document is left null.
 */
#include "foundation/JsonReader.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// Passes the parser's events to the document and stops the parse once arrays
// and objects nest deeper than the limit.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : mDocument(document) {}

    bool tooDeep() const { return mTooDeep; }

    bool Null() { return mDocument.Null(); }
    bool Bool(bool b) { return mDocument.Bool(b); }
    bool Int(int i) { return mDocument.Int(i); }
    bool Uint(unsigned u) { return mDocument.Uint(u); }
    bool Int64(int64_t i) { return mDocument.Int64(i); }
    bool Uint64(uint64_t u) { return mDocument.Uint64(u); }
    bool Double(double d) { return mDocument.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return mDocument.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return mDocument.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return mDocument.Key(s, n, copy); }
    bool StartObject() { return enter() && mDocument.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --mDepth;
        return mDocument.EndObject(members);
    }
    bool StartArray() { return enter() && mDocument.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --mDepth;
        return mDocument.EndArray(elements);
    }

private:
    // Counts the container before it is opened: the 512th nested level passes, the 513th sets
    // mTooDeep and returns false, and the && in the callers then keeps that start event from the
    // document.
    bool enter() {
        if (++mDepth <= kMaxJsonDepth) return true;
        mTooDeep = true;
        return false;
    }

    rapidjson::Document& mDocument;
    int mDepth = 0;
    bool mTooDeep = false;
};

void locate(const char* text, size_t length, size_t offset, JsonParseError& error) {
    if (offset > length) offset = length;
    error.offset = offset;
    error.line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++error.line;
            lineStart = i + 1;
        }
    }
    error.column = static_cast<int>(offset - lineStart) + 1;
}

}  // namespace

std::string JsonParseError::describe() const {
    return input + ": " + message + " at byte " + std::to_string(offset) + " (line " + std::to_string(line) +
           ", column " + std::to_string(column) + ")";
}

namespace Json {

bool parse(rapidjson::Document& document, const char* text, size_t length, const std::string& input,
           JsonParseError* error) {
    static const char kEmpty[] = "";
    // A null text is read as an empty one: the length is forced to 0 too, so no byte is touched
    // and the parse fails in the ordinary way.
    if (!text) {
        text = kEmpty;
        length = 0;
    }
    document.SetNull();
    rapidjson::MemoryStream memory(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    DepthLimitedHandler handler(document);
    rapidjson::ParseResult result;
    // Populate() takes the built value into the document only when this returns true. The result
    // is captured by reference because the error is needed after the reader is gone.
    auto generate = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        return !result.IsError();
    };
    document.Populate(generate);
    if (!result.IsError()) return true;

    document.SetNull();
    JsonParseError local;
    JsonParseError& e = error ? *error : local;
    e.input = input;
    e.code = static_cast<int>(result.Code());
    e.message = handler.tooDeep() ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                                  : rapidjson::GetParseError_En(result.Code());
    locate(text, length, result.Offset(), e);
    if (handler.tooDeep())
        VELogError("JSON text refused: %s", e.describe().c_str());
    else if (!error)
        VELogWarn("JSON text not read: %s", e.describe().c_str());
    return false;
}

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
