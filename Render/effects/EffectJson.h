// Checked readers of effect JSON. No RapidJSON getter is called before the
// value's kind (and, for arrays, its size) has been tested.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {

class Config;

class EffectJson {
public:
    // The member `key` of an object; null for a missing key or a non-object.
    static const rapidjson::Value* member(const rapidjson::Value& object, const char* key);
    // Any JSON number as a double; every other kind reads 0.
    static double number(const rapidjson::Value& value);
    // Element `index` of an array as a double: 0 past the end or for a non-number.
    static double numberAt(const rapidjson::Value& array, rapidjson::SizeType index);
    // A JSON integer (any width) as its low 32 bits; null, another kind or a
    // fractional number reads 0.
    static int32_t int32(const rapidjson::Value* value);
    static uint32_t uint32(const rapidjson::Value* value);
    // A JSON integer (any width) as its low 32 bits into `out`; false, leaving
    // `out` alone, for null, another kind or a fractional number.
    static bool readInt32(const rapidjson::Value* value, int32_t& out);
    // Reads the template's data file `name` (plain or packed) and parses it as
    // standard JSON (no comments, no trailing commas, no byte-order mark).
    // False, silently, when there is no template, the name leaves the "datas/"
    // folder, the file cannot be read or the text does not parse.
    static bool loadDataDocument(Config* config, const std::string& name, rapidjson::Document& out);
    // As above; `why`, when given, gets why a file that exists gives no
    // document (the parser's message with byte, line and column).
    static bool loadDataDocument(Config* config, const std::string& name, rapidjson::Document& out, std::string* why);
    // The path of the data file `name` as messages name it (the name itself
    // when there is no template or the name is refused).
    static std::string dataFilePath(Config* config, const std::string& name);
};

}  // namespace Core
}  // namespace Quorvane
