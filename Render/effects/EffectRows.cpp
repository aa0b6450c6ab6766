#include "effects/EffectRows.h"

#include "effects/EffectJson.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

namespace {

const char* kDataFileOfRows = "an inline row or the name of a data file holding an array of rows";

bool appendArrayRow(const rapidjson::Value& row, size_t length, size_t optional,
                    std::vector<std::vector<double>>& rows) {
    if (!row.IsArray() || row.Size() < length) return false;
    std::vector<double> values(length + optional, 0.0);
    const size_t read = row.Size() >= length + optional ? length + optional : length;
    bool numbers = true;
    for (rapidjson::SizeType i = 0; i < read; ++i) {
        if (row[i].IsNumber())
            values[i] = row[i].GetDouble();
        else
            numbers = false;
    }
    rows.push_back(std::move(values));
    return numbers;
}

// What a row of `length` numbers is called in a warning.
std::string rowOf(size_t length) { return "a row of " + std::to_string(length) + " numbers"; }

// The data file named by the string `data` under `key`, when its root is an array.
bool loadDataRows(const char* key, const rapidjson::Value& data, Config* config, rapidjson::Document& file) {
    if (EffectJson::loadDataDocument(config, data.GetString(), file) && file.IsArray()) return true;
    Json::unusable(key, data, kDataFileOfRows);
    return false;
}

}  // namespace

std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length, size_t optional) {
    std::vector<std::vector<double>> rows;
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    if (!data) return rows;
    if (data->IsArray()) {
        // Rows whose elements are not numbers draw with 0 in their place, as
        // they always have; they are named all the same.
        if (!appendArrayRow(*data, length, optional, rows)) Json::unusable("data", *data, rowOf(length).c_str());
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!loadDataRows("data", *data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
        for (const rapidjson::Value& row : file.GetArray())
            if (!appendArrayRow(row, length, optional, rows)) Json::unusable("data", row, rowOf(length).c_str());
    } else {
        Json::unusable("data", *data, kDataFileOfRows);
    }
    return rows;
}

std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config) {
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    return data ? loadScalarRows(*data, config) : std::vector<double>();
}

std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config, const char* key) {
    std::vector<double> rows;
    if (data.IsNumber()) {
        rows.push_back(data.GetDouble());
    } else if (data.IsString()) {
        rapidjson::Document file;
        if (!loadDataRows(key, data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data.GetString()));
        for (const rapidjson::Value& row : file.GetArray()) {
            if (row.IsNumber())
                rows.push_back(row.GetDouble());
            else
                Json::unusable(key, row, "a number per frame");
        }
    } else {
        Json::unusable(key, data, "a number or the name of a data file of numbers");
    }
    return rows;
}

}  // namespace Core
}  // namespace Quorvane
