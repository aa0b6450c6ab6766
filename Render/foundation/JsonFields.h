// The one set of readers for JSON fields of templates and caller texts. Each
// reader sets `out` and answers true only when the value has the expected
// type; otherwise `out` is left untouched. The member forms look `key` up in
// an object first (false when the value is not an object or lacks the key).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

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

// Every string of a JSON text (member values and array elements at any
// depth) that names an existing regular file; for a text that is no JSON,
// the text itself when it names one.
std::vector<std::string> namedFiles(const std::string& text);

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
