#include "effects/EffectRows.h"

#include "effects/EffectJson.h"

namespace Quorvane {
namespace Core {

namespace {

bool appendArrayRow(const rapidjson::Value& row, size_t length, size_t optional,
                    std::vector<std::vector<double>>& rows) {
    if (!row.IsArray() || row.Size() < length) return false;
    std::vector<double> values(length + optional, 0.0);
    const size_t read = row.Size() >= length + optional ? length + optional : length;
    for (rapidjson::SizeType i = 0; i < read; ++i)
        if (row[i].IsNumber()) values[i] = row[i].GetDouble();
    rows.push_back(std::move(values));
    return true;
}

}  // namespace

std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length, size_t optional) {
    std::vector<std::vector<double>> rows;
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    if (!data) return rows;
    if (data->IsArray()) {
        appendArrayRow(*data, length, optional, rows);
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!EffectJson::loadDataDocument(config, data->GetString(), file) || !file.IsArray()) return rows;
        for (const rapidjson::Value& row : file.GetArray()) appendArrayRow(row, length, optional, rows);
    }
    return rows;
}

std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config) {
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    return data ? loadScalarRows(*data, config) : std::vector<double>();
}

std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config) {
    std::vector<double> rows;
    if (data.IsNumber()) {
        rows.push_back(data.GetDouble());
    } else if (data.IsString()) {
        rapidjson::Document file;
        if (!EffectJson::loadDataDocument(config, data.GetString(), file) || !file.IsArray()) return rows;
        for (const rapidjson::Value& row : file.GetArray())
            if (row.IsNumber()) rows.push_back(row.GetDouble());
    }
    return rows;
}

}  // namespace Core
}  // namespace Quorvane
