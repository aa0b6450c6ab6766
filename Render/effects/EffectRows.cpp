#include "effects/EffectRows.h"

#include <cstdio>

#include "effects/EffectJson.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

namespace {

const char* kDataFileOfRows = "an inline row or the name of a data file holding an array of rows";

// How appendArrayRow took a row.
enum class RowRead { Taken, NotNumbers, Skipped, TooLong };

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
    if (!numbers) return RowRead::NotNumbers;
    return row.Size() > length + optional ? RowRead::TooLong : RowRead::Taken;
}

// What a row of `length` numbers (or, with `optional` ones, of either count) is called in a warning.
std::string rowOf(size_t length, size_t optional = 0) {
    if (optional == 0) return "a row of " + std::to_string(length) + " numbers";
    return "a row of " + std::to_string(length) + " or " + std::to_string(length + optional) + " numbers";
}

// Names a row appendArrayRow did not take as written.
void noteRow(const rapidjson::Value& row, RowRead read, size_t length, size_t optional) {
    if (read == RowRead::Taken) return;
    const char* outcome = read == RowRead::Skipped ? kSkippedRow
                          : read == RowRead::TooLong ? "the numbers past them are ignored"
                                                     : nullptr;
    Json::unusable("data", row, rowOf(length, optional).c_str(), outcome);
}

// The data file named by the string `data` under `key`, when its root is an array.
bool loadDataRows(const char* key, const rapidjson::Value& data, Config* config, rapidjson::Document& file) {
    std::string why;
    if (EffectJson::loadDataDocument(config, data.GetString(), file, &why) && file.IsArray()) return true;
    noteNoDataFile(key, data, kDataFileOfRows, why);
    return false;
}

// Most rows one warning lists by number.
constexpr size_t kListedRows = 5;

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
        const RowRead read = appendArrayRow(*data, length, optional, rows, check);
        noteRow(*data, read == RowRead::Skipped ? RowRead::NotNumbers : read, length, optional);
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!loadDataRows("data", *data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
        for (const rapidjson::Value& row : file.GetArray()) {
            noteRow(row, appendArrayRow(row, length, optional, rows, check), length, optional);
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

std::string namedNumber(const char* name, double value) {
    char text[64];
    snprintf(text, sizeof text, "the %s %g", name, value);
    return text;
}

void noteNoDataFile(const char* key, const rapidjson::Value& data, const char* expected, const std::string& why) {
    Json::unusable(key, why.empty() ? Json::describe(data) : Json::describe(data) + " (" + why + ")", expected,
                   nullptr);
}

std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config,
                                         const ScalarRowCheck& check) {
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    return data ? loadScalarRows(*data, config, "data", check) : std::vector<double>();
}

std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config, const char* key,
                                   const ScalarRowCheck& check) {
    std::vector<double> rows;
    if (data.IsNumber()) {
        rows.push_back(data.GetDouble());
        if (check) check(rows.back());
    } else if (data.IsString()) {
        rapidjson::Document file;
        if (!loadDataRows(key, data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data.GetString()));
        // Every row that is no number, named together: "row 1 is ..., row 3 is ...".
        std::string skipped;
        size_t skippedCount = 0;
        for (rapidjson::SizeType i = 0; i < file.Size(); ++i) {
            const rapidjson::Value& row = file[i];
            if (row.IsNumber()) {
                rows.push_back(row.GetDouble());
                if (check) check(rows.back());
                continue;
            }
            if (++skippedCount <= kListedRows)
                skipped += (skipped.empty() ? "" : ", ") + Json::describe(row) + " (row " + std::to_string(i) + ")";
        }
        if (skippedCount > kListedRows) skipped += " and " + std::to_string(skippedCount - kListedRows) + " more rows";
        if (skippedCount > 0)
            Json::unusable(key, skipped, "a number per frame",
                           skippedCount == 1 ? kSkippedRow : "skipped, and the rows after each move one frame earlier");
    } else {
        Json::unusable(key, data, "a number or the name of a data file of numbers");
    }
    return rows;
}

}  // namespace Core
}  // namespace Quorvane
