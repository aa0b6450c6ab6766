#include "effects/EffectRows.h"

#include <cstdio>

#include "effects/EffectJson.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

namespace {

const char* kDataFileOfRows = "an inline row or the name of a data file holding an array of rows";

// How appendArrayRow took a row.
enum class RowRead { Taken, NotNumbers, Skipped };

RowRead appendArrayRow(const rapidjson::Value& row, size_t length, size_t optional,
                       std::vector<std::vector<double>>& rows, const ArrayRowCheck& check) {
    if (!row.IsArray() || row.Size() < length) return RowRead::Skipped;
    std::vector<double> values(length + optional, 0.0);
    const size_t read = row.Size() >= length + optional ? length + optional : length;
    bool numbers = true;
    for (rapidjson::SizeType i = 0; i < read; ++i) {
        if (row[i].IsNumber())
            values[i] = row[i].GetDouble();
        else
            numbers = false;
    }
    if (check) check(values);
    rows.push_back(std::move(values));
    return numbers ? RowRead::Taken : RowRead::NotNumbers;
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
                                                     size_t length, size_t optional,
                                                     const ArrayRowCheck& check) {
    std::vector<std::vector<double>> rows;
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    if (!data) return rows;
    if (data->IsArray()) {
        // Rows whose elements are not numbers draw with 0 in their place, as
        // they always have; they are named all the same.
        if (appendArrayRow(*data, length, optional, rows, check) != RowRead::Taken)
            Json::unusable("data", *data, rowOf(length).c_str());
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!loadDataRows("data", *data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
        for (const rapidjson::Value& row : file.GetArray()) {
            const RowRead read = appendArrayRow(row, length, optional, rows, check);
            if (read != RowRead::Taken)
                Json::unusable("data", row, rowOf(length).c_str(), read == RowRead::Skipped ? kSkippedRow : nullptr);
        }
    } else {
        Json::unusable("data", *data, kDataFileOfRows);
    }
    return rows;
}

void noteColourOutsideUnit(const char* key, const Color& colour) {
    const float c[4] = {colour.r(), colour.g(), colour.b(), colour.a()};
    bool outside = false;
    for (float v : c) outside |= !(v >= 0.0f && v <= 1.0f);
    if (!outside) return;
    char found[128];
    snprintf(found, sizeof found, "the colour %g, %g, %g, %g", c[0], c[1], c[2], c[3]);
    Json::unusable(key, std::string(found), "r, g, b, a from 0 to 1 (not 0 to 255)",
                   "drawn as written");
}

ArrayRowCheck rowColoursAt(std::vector<size_t> starts) {
    return [starts](const std::vector<double>& row) {
        for (size_t s : starts)
            if (s + 3 < row.size())
                noteColourOutsideUnit("data", Color(static_cast<float>(row[s]), static_cast<float>(row[s + 1]),
                                                    static_cast<float>(row[s + 2]), static_cast<float>(row[s + 3])));
    };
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
                Json::unusable(key, row, "a number per frame", kSkippedRow);
        }
    } else {
        Json::unusable(key, data, "a number or the name of a data file of numbers");
    }
    return rows;
}

}  // namespace Core
}  // namespace Quorvane
