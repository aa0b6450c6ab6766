// The one set of readers for JSON fields of templates and caller texts. Each
// reader sets `out` and answers true only when the value has the expected
// type; otherwise `out` is left untouched. The member forms look `key` up in
// an object first (false when the value is not an object or lacks the key),
// and name a value of another type at the current ReadPlace (below).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/Color.h"

namespace Quorvane {
namespace Core {

// The member name is exactly `key`.
inline bool jsonKeyIs(const rapidjson::Value& name, const char* key) {
    const size_t length = strlen(key);
    return name.IsString() && name.GetStringLength() == length &&
           memcmp(name.GetString(), key, length) == 0;
}

namespace Json {

// The member `key` of an object, or null.
const rapidjson::Value* member(const rapidjson::Value& object, const char* key);
// The member `key` when it is an array / an object, or null.
const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* key);
const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* key);
// The last member `key` of an object (a repeated key: its final occurrence), or null.
const rapidjson::Value* lastMember(const rapidjson::Value& object, const char* key);

// An integer within the 32-bit range.
bool readInt(const rapidjson::Value& v, int& out);
// An integer within the 64-bit signed range.
bool readInt64(const rapidjson::Value& v, int64_t& out);
// Any number.
bool readNumber(const rapidjson::Value& v, double& out);
bool readBool(const rapidjson::Value& v, bool& out);
// A string, embedded zero bytes included.
bool readString(const rapidjson::Value& v, std::string& out);
// A frame rate: an integer, or a number with a fraction within plus or minus
// 3.4028234e38, narrowed to float.
bool readFps(const rapidjson::Value& v, float& out);
// A size: an array whose first two elements are 32-bit integers.
bool readSize(const rapidjson::Value& v, int& width, int& height);

bool readInt(const rapidjson::Value& object, const char* key, int& out);
bool readInt64(const rapidjson::Value& object, const char* key, int64_t& out);
bool readNumber(const rapidjson::Value& object, const char* key, double& out);
bool readBool(const rapidjson::Value& object, const char* key, bool& out);
bool readString(const rapidjson::Value& object, const char* key, std::string& out);
bool readFps(const rapidjson::Value& object, const char* key, float& out);
bool readSize(const rapidjson::Value& object, const char* key, int& width, int& height);

// "#" and 3, 4, 6 or 8 hexadecimal digits: the colour texts templates write.
bool isColourText(const std::string& text);
// What a colour text is expected to be, as the warnings say it.
extern const char* const kColourTextExpected;
// "drawn white", or "drawn as the colour r, g, b, a": what a warning says is
// drawn in place of an unusable colour.
std::string drawnAs(const Color& colour);
// The colour text under `key`, read as Color reads it. Any other value
// present there sets `out` to `instead`, the colour drawn in its place, and is
// named saying so; false then, and when the key is missing.
bool readColour(const rapidjson::Value& object, const char* key, Color& out, const Color& instead);

// Where template values are read: the file and the layer (or source) that
// owns them. While a ReadPlace lives, its thread reads at it, and a value
// present under a documented key but unusable (of another JSON type, or of the
// wrong shape) is named in one WARNING:
//   <file>: <owner>: "<key>" is <the value>, expected <what>; ignored
// (or what is done instead of "ignored") once per file, owner, key and
// expectation: within the place, and across places through
// `firstNotice` when given (the render's list of notices). The member readers
// above report a value of another type themselves; readers of shapes call
// `unusable`. Without a place nothing is reported.
class ReadPlace {
public:
    using FirstNotice = std::function<bool(const std::string& notice)>;
    ReadPlace(const std::string& file, const std::string& owner, FirstNotice firstNotice = nullptr);
    // The current place reading another file (a data file of the same owner);
    // no place when there is none.
    explicit ReadPlace(const std::string& file);
    // The current place reading a part of its owner (an effect, a layer
    // style), which the owner's name is followed by: "<owner>, <what>".
    struct Part {
        std::string what;
    };
    explicit ReadPlace(const Part& part);
    ReadPlace(const ReadPlace&) = delete;
    ReadPlace& operator=(const ReadPlace&) = delete;
    ~ReadPlace();

    // The innermost live place of this thread, or null.
    static ReadPlace* current();
    // `outcome` says what is done instead ("ignored" when not given).
    void unusable(const char* key, const std::string& found, const char* expected,
                  const char* outcome = nullptr);

private:
    bool mActive = false;
    std::string mFile;
    std::string mOwner;
    FirstNotice mFirstNotice;
    std::set<std::string> mReported;
    ReadPlace* mOuter = nullptr;
};

// "the string \"48\"", "the number 3.5", "an array of 2 elements", ...
std::string describe(const rapidjson::Value& v);
// `text` with every control character (a line break among them) made "?", so
// that a name taken from a template or a caller stays on its log line.
std::string printable(std::string text);
// Names `value` under `key` as unusable at the current place; `outcome` as above.
void unusable(const char* key, const rapidjson::Value& value, const char* expected, const char* outcome = nullptr);
// Names a value described as `found` under `key` at the current place.
void unusable(const char* key, const std::string& found, const char* expected, const char* outcome);

// Every string of a JSON text (member values and array elements at any
// depth) that names an existing regular file, except beneath the members
// named in `skipped`; for a text that is no JSON, the text itself when it
// names one.
std::vector<std::string> namedFiles(const std::string& text, const std::set<std::string>& skipped = {});
// The strings held by members named in `keys` (a string value, or the
// strings of an array value), at any depth of a JSON text, that name an
// existing regular file; none for a text that is no JSON.
std::vector<std::string> filesUnderKeys(const std::string& text, const std::set<std::string>& keys);

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
