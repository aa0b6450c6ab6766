#include "effects/EffectJson.h"

#include "project/Config.h"
#include "project/FileCodec.h"

namespace Quorvane {
namespace Core {

const rapidjson::Value* EffectJson::member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

double EffectJson::number(const rapidjson::Value& value) {
    return value.IsNumber() ? value.GetDouble() : 0.0;
}

double EffectJson::numberAt(const rapidjson::Value& array, rapidjson::SizeType index) {
    if (!array.IsArray() || index >= array.Size()) return 0.0;
    return number(array[index]);
}

uint32_t EffectJson::uint32(const rapidjson::Value* value) {
    if (!value) return 0;
    if (value->IsUint64()) return static_cast<uint32_t>(value->GetUint64());
    if (value->IsInt64()) return static_cast<uint32_t>(value->GetInt64());
    return 0;
}

int32_t EffectJson::int32(const rapidjson::Value* value) {
    return static_cast<int32_t>(uint32(value));
}

bool EffectJson::loadDataDocument(Config* config, const std::string& name, rapidjson::Document& out) {
    if (!config) return false;
    const std::string path = config->dataFile(name);
    if (path.empty()) return false;
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (!codec.decodePack(path)) return false;
    out.Parse(codec.mData.data(), codec.mSize);
    return !out.HasParseError();
}

}  // namespace Core
}  // namespace Quorvane
