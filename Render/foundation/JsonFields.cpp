#include "foundation/JsonFields.h"

#include "foundation/FileManager.h"
#include "foundation/JsonReader.h"

namespace Quorvane {
namespace Core {
namespace Json {

const rapidjson::Value* member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = member(object, key);
    return v && v->IsArray() ? v : nullptr;
}

const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = member(object, key);
    return v && v->IsObject() ? v : nullptr;
}

const rapidjson::Value* lastMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const rapidjson::Value* found = nullptr;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
        if (jsonKeyIs(m->name, key)) found = &m->value;
    return found;
}

bool readInt(const rapidjson::Value& v, int& out) {
    if (!v.IsInt()) return false;
    out = v.GetInt();
    return true;
}

bool readInt64(const rapidjson::Value& v, int64_t& out) {
    if (!v.IsInt64()) return false;
    out = v.GetInt64();
    return true;
}

bool readNumber(const rapidjson::Value& v, double& out) {
    if (!v.IsNumber()) return false;
    out = v.GetDouble();
    return true;
}

bool readBool(const rapidjson::Value& v, bool& out) {
    if (!v.IsBool()) return false;
    out = v.GetBool();
    return true;
}

bool readString(const rapidjson::Value& v, std::string& out) {
    if (!v.IsString()) return false;
    out.assign(v.GetString(), v.GetStringLength());
    return true;
}

bool readFps(const rapidjson::Value& v, float& out) {
    if (v.IsInt64()) {
        out = static_cast<float>(v.GetInt64());
        return true;
    }
    if (v.IsUint64()) {
        out = static_cast<float>(v.GetUint64());
        return true;
    }
    if (v.IsFloat()) {
        out = static_cast<float>(v.GetDouble());
        return true;
    }
    return false;
}

bool readSize(const rapidjson::Value& v, int& width, int& height) {
    if (!v.IsArray() || v.Size() < 2 || !v[0].IsInt() || !v[1].IsInt()) return false;
    width = v[0].GetInt();
    height = v[1].GetInt();
    return true;
}

bool readInt(const rapidjson::Value& object, const char* key, int& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readInt(*v, out);
}

bool readInt64(const rapidjson::Value& object, const char* key, int64_t& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readInt64(*v, out);
}

bool readNumber(const rapidjson::Value& object, const char* key, double& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readNumber(*v, out);
}

bool readBool(const rapidjson::Value& object, const char* key, bool& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readBool(*v, out);
}

bool readString(const rapidjson::Value& object, const char* key, std::string& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readString(*v, out);
}

bool readFps(const rapidjson::Value& object, const char* key, float& out) {
    const rapidjson::Value* v = member(object, key);
    return v && readFps(*v, out);
}

bool readSize(const rapidjson::Value& object, const char* key, int& width, int& height) {
    const rapidjson::Value* v = member(object, key);
    return v && readSize(*v, width, height);
}

std::vector<std::string> namedFiles(const std::string& text) {
    std::vector<std::string> files;
    rapidjson::Document doc;
    // Not JSON: the text itself may name a file.
    JsonParseError error;
    if (!parse(doc, text, "named files", &error)) {
        if (text.find('\0') == std::string::npos && FileManager::isFile(text)) files.push_back(text);
        return files;
    }
    // Walked with an explicit stack: nesting depth costs no call frames.
    std::vector<const rapidjson::Value*> pending{&doc};
    while (!pending.empty()) {
        const rapidjson::Value* v = pending.back();
        pending.pop_back();
        if (v->IsString()) {
            const std::string path(v->GetString(), v->GetStringLength());
            if (path.find('\0') == std::string::npos && FileManager::isFile(path)) files.push_back(path);
        } else if (v->IsArray()) {
            for (const rapidjson::Value& e : v->GetArray()) pending.push_back(&e);
        } else if (v->IsObject()) {
            for (auto m = v->MemberBegin(); m != v->MemberEnd(); ++m) pending.push_back(&m->value);
        }
    }
    return files;
}

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
