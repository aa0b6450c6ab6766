/*
 * Reads loosely typed effect JSON without failing on a wrong kind, and loads the data files that
 * effects name. The value readers fall back to 0, except readInt32, which reports whether it found
 * an integer. The file loader checks the name, resolves it to a path, decodes it and then parses
 * it, stopping at the first step that fails.
 */
#include "effects/EffectJson.h"

#include "foundation/JsonFields.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

const rapidjson::Value* EffectJson::member(const rapidjson::Value& object, const char* key) {
    return Json::member(object, key);
}

double EffectJson::number(const rapidjson::Value& value) {
    return value.IsNumber() ? value.GetDouble() : 0.0;
}

double EffectJson::numberAt(const rapidjson::Value& array, rapidjson::SizeType index) {
    if (!array.IsArray() || index >= array.Size()) return 0.0;
    return number(array[index]);
}

// Unsigned is tested first, so the signed branch is left with the negative numbers. The casts wrap
// modulo 2^32: 4294967297 reads 1 and -1 reads 4294967295, which int32 turns back into -1.
uint32_t EffectJson::uint32(const rapidjson::Value* value) {
    if (!value) return 0;
    if (value->IsUint64()) return static_cast<uint32_t>(value->GetUint64());
    if (value->IsInt64()) return static_cast<uint32_t>(value->GetInt64());
    return 0;
}

int32_t EffectJson::int32(const rapidjson::Value* value) {
    return static_cast<int32_t>(uint32(value));
}

bool EffectJson::readInt32(const rapidjson::Value* value, int32_t& out) {
    if (!value || (!value->IsInt64() && !value->IsUint64())) return false;
    out = int32(value);
    return true;
}

bool EffectJson::loadDataDocument(Config* config, const std::string& name, rapidjson::Document& out) {
    return loadDataDocument(config, name, out, nullptr);
}

// `why` is written only for a byte-order mark or a parse error; the earlier failures leave it as
// the caller set it.
bool EffectJson::loadDataDocument(Config* config, const std::string& name, rapidjson::Document& out,
                                  std::string* why) {
    // Checked here so that a refused name stays silent.
    if (!config || !isSafeTemplateName(name)) return false;
    const std::string path = config->dataFile(name);
    if (path.empty()) return false;
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (!codec.decodePack(path)) return false;
    // The smaller size keeps the parser within the bytes that mData holds.
    const size_t size = codec.mSize <= codec.mData.size() ? codec.mSize : codec.mData.size();
    // Parse(text, length) would skip a byte-order mark, which standard JSON does not allow.
    if (size >= 3 && codec.mData.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        if (why) *why = path + " starts with a byte-order mark";
        return false;
    }
    // The caller names the failure; the effect goes on without the file.
    JsonParseError error;
    if (Json::parse(out, codec.mData.data(), size, path, &error)) return true;
    if (why) *why = error.describe();
    return false;
}

std::string EffectJson::dataFilePath(Config* config, const std::string& name) {
    if (!config || !isSafeTemplateName(name)) return name;
    const std::string path = config->dataFile(name);
    return path.empty() ? name : path;
}

}  // namespace Core
}  // namespace Quorvane
