#include "effects/EffectRows.h"

#include "project/Config.h"
#include "project/FileCodec.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

const rapidjson::Value* dataMember(const rapidjson::Value& effect) {
    if (!effect.IsObject()) return nullptr;
    auto it = effect.FindMember("data");
    return it == effect.MemberEnd() ? nullptr : &it->value;
}

bool appendArrayRow(const rapidjson::Value& row, size_t length,
                    std::vector<std::vector<double>>& rows) {
    if (!row.IsArray() || row.Size() < length) return false;
    std::vector<double> values(length, 0.0);
    for (rapidjson::SizeType i = 0; i < length; ++i)
        if (row[i].IsNumber()) values[i] = row[i].GetDouble();
    rows.push_back(std::move(values));
    return true;
}

}  // namespace

bool readEffectDataFile(Config* config, const std::string& name, rapidjson::Document& document) {
    // Checked here so that a refused name stays silent.
    if (!config || !isSafeTemplateName(name)) return false;
    const std::string path = config->dataFile(name);
    if (path.empty()) return false;
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (!codec.decodePack(path)) return false;
    const size_t size = codec.mSize <= codec.mData.size() ? codec.mSize : codec.mData.size();
    // Parse(text, length) would skip a byte-order mark, which standard JSON does not allow.
    if (size >= 3 && codec.mData.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    document.Parse(codec.mData.data(), size);
    return !document.HasParseError();
}

std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length) {
    std::vector<std::vector<double>> rows;
    const rapidjson::Value* data = dataMember(effect);
    if (!data) return rows;
    if (data->IsArray()) {
        appendArrayRow(*data, length, rows);
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!readEffectDataFile(config, data->GetString(), file) || !file.IsArray()) return rows;
        for (const rapidjson::Value& row : file.GetArray()) appendArrayRow(row, length, rows);
    }
    return rows;
}

std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config) {
    std::vector<double> rows;
    const rapidjson::Value* data = dataMember(effect);
    if (!data) return rows;
    if (data->IsNumber()) {
        rows.push_back(data->GetDouble());
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!readEffectDataFile(config, data->GetString(), file) || !file.IsArray()) return rows;
        for (const rapidjson::Value& row : file.GetArray())
            if (row.IsNumber()) rows.push_back(row.GetDouble());
    }
    return rows;
}

}  // namespace Core
}  // namespace Quorvane
