/*
 * Turns the "data" of an effect into rows of doubles, one per frame, from an inline value or from
 * the array at the root of a data file. Each array row is first classified, and that result
 * decides both what is stored and what is warned about, so the two must be changed together. The
 * index of a stored row is its frame, which is why a row with a bad number still fills a slot
 * while a row of the wrong shape fills none. Scalar rows take a simpler path in which every
 * element that is no number is dropped and named in one closing warning.
 */
#include "effects/EffectRows.h"

#include <algorithm>
#include <cstdio>

#include "effects/EffectJson.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

namespace {

const char* kDataFileOfRows = "an inline row or the name of a data file holding an array of rows";

// How appendArrayRow took a row.
enum class RowRead { Taken, NotNumbers, Skipped, TooLong };

// Reads a row into `values`; a row with a non-number among the numbers read
// is NotNumbers and leaves `values` alone.
RowRead readArrayRow(const rapidjson::Value& row, size_t length, size_t optional, std::vector<double>& values) {
    // With length 4 and optional 2, a row of 3 is skipped, rows of 4 or 5 give their first 4
    // numbers, a row of 6 gives all, and a row of 7 gives 6 and counts as TooLong.
    if (!row.IsArray() || row.Size() < length) return RowRead::Skipped;
    const size_t read = row.Size() >= length + optional ? length + optional : length;
    if (!numbersUpTo(row, read)) return RowRead::NotNumbers;
    // The caller reuses one buffer for all rows, so it is refilled with zeros here; otherwise
    // optional numbers of an earlier row would show up in a shorter one.
    values.assign(length + optional, 0.0);
    for (rapidjson::SizeType i = 0; i < read; ++i) values[i] = row[i].GetDouble();
    return row.Size() > length + optional ? RowRead::TooLong : RowRead::Taken;
}

// What a row of `length` numbers (or, with `optional` ones, of either count) is called in a warning.
std::string rowOf(size_t length, size_t optional = 0) {
    if (optional == 0) return "a row of " + std::to_string(length) + " numbers";
    return "a row of " + std::to_string(length) + " or " + std::to_string(length + optional) + " numbers";
}

// Names a row not taken as written; `absent` says what is drawn for a row
// with a non-number.
void noteRow(const rapidjson::Value& row, RowRead read, size_t length, size_t optional, const char* absent) {
    if (read == RowRead::Taken) return;
    const char* outcome = read == RowRead::Skipped ? kSkippedRow
                          : read == RowRead::TooLong ? "the numbers past them are ignored"
                                                     : absent;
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

bool numbersUpTo(const rapidjson::Value& row, size_t count) {
    // The size is tested before any element is touched, since indexing a rapidjson array past its
    // end is not allowed.
    if (!row.IsArray() || row.Size() < count) return false;
    for (rapidjson::SizeType i = 0; i < count; ++i)
        if (!row[i].IsNumber()) return false;
    return true;
}

std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length, size_t optional,
                                                     const ArrayRowCheck& check,
                                                     const std::vector<double>* withoutData) {
    std::vector<std::vector<double>> rows;
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    if (!data) return rows;
    std::vector<double> values;
    if (data->IsArray()) {
        // An inline row that is too short is reported below as NotNumbers with no outcome text,
        // because the text for skipped rows speaks of later rows in a file.
        const RowRead read = readArrayRow(*data, length, optional, values);
        if (read == RowRead::Taken || read == RowRead::TooLong) {
            // The check sees the padded row, always length + optional numbers long, so it cannot
            // tell an optional number left out from a written 0.
            if (check) check(values);
            rows.push_back(values);
        }
        // An inline row too short is ignored: there are no rows.
        noteRow(*data, read == RowRead::Skipped ? RowRead::NotNumbers : read, length, optional,
                read == RowRead::Skipped ? nullptr : kAbsentInlineRow);
    } else if (data->IsString()) {
        rapidjson::Document file;
        if (!loadDataRows("data", *data, config, file)) return rows;
        // Must outlive the loop, so that warnings from the checks and from noteRow are tied to
        // this file.
        Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
        size_t leading = 0;  // absent rows before the first usable one
        for (const rapidjson::Value& row : file.GetArray()) {
            const RowRead read = readArrayRow(row, length, optional, values);
            if (read == RowRead::Taken || read == RowRead::TooLong) {
                if (check) check(values);
                // Absent rows at the start are filled in once a usable row turns up: absent,
                // absent, A becomes A, A, A, and A keeps frame 2. If no usable row follows, they
                // add nothing.
                rows.insert(rows.end(), leading, values);
                leading = 0;
                rows.push_back(values);
                noteRow(row, read, length, optional, nullptr);
            } else if (read == RowRead::Skipped) {
                noteRow(row, read, length, optional, nullptr);
            } else if (!rows.empty()) {
                rows.push_back(rows.back());
                noteRow(row, read, length, optional, kAbsentRowBefore);
            } else if (withoutData) {
                // The defaults are cut or padded with zeros to the common row length. Once pushed,
                // they make the list non-empty, so a further absent row repeats them through the
                // branch above, and `leading` stays 0 whenever defaults are given.
                std::vector<double> defaults(length + optional, 0.0);
                std::copy_n(withoutData->begin(), std::min(withoutData->size(), defaults.size()), defaults.begin());
                rows.push_back(defaults);
                noteRow(row, read, length, optional, kAbsentInlineRow);
            } else {
                ++leading;
                noteRow(row, read, length, optional, kAbsentRowAfter);
            }
        }
    } else {
        Json::unusable("data", *data, kDataFileOfRows);
    }
    return rows;
}

void noteColourOutsideUnit(const char* key, const Color& colour) {
    const float c[4] = {colour.r(), colour.g(), colour.b(), colour.a()};
    bool outside = false;
    // Written as a negated range test so that NaN, for which both comparisons are false, counts as
    // outside.
    for (float v : c) outside |= !(v >= 0.0f && v <= 1.0f);
    if (!outside) return;
    char found[128];
    snprintf(found, sizeof found, "the colour %g, %g, %g, %g", c[0], c[1], c[2], c[3]);
    Json::unusable(key, std::string(found), "r, g, b, a from 0 to 1 (not 0 to 255)",
                   "drawn as written");
}

ArrayRowCheck rowColoursAt(std::vector<size_t> starts) {
    // The starts are captured by value because the returned function outlives this call.
    return [starts](const std::vector<double>& row) {
        // A colour is checked only if its four numbers all lie in the row: a start of 4 needs at
        // least 8 numbers, and is passed over in a row of 7.
        for (size_t s : starts)
            if (s + 3 < row.size())
                noteColourOutsideUnit("data", Color(static_cast<float>(row[s]), static_cast<float>(row[s + 1]),
                                                    static_cast<float>(row[s + 2]), static_cast<float>(row[s + 3])));
    };
}

std::string namedNumber(const char* name, double value) {
    char text[64];
    // Prints up to six significant digits, and cuts the text at 63 characters if the name is long.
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
    // An effect without "data" gives no rows and no warning, unlike "data" of the wrong kind.
    return data ? loadScalarRows(*data, config, "data", check) : std::vector<double>();
}

std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config, const char* key,
                                   const ScalarRowCheck& check) {
    std::vector<double> rows;
    if (data.IsNumber()) {
        // An inline number becomes a single row.
        rows.push_back(data.GetDouble());
        if (check) check(rows.back());
    } else if (data.IsString()) {
        rapidjson::Document file;
        if (!loadDataRows(key, data, config, file)) return rows;
        Json::ReadPlace place(EffectJson::dataFilePath(config, data.GetString()));
        // Every row that is no number, named together: "row 1 is ..., row 3 is ...".
        std::string skipped;
        size_t skippedCount = 0;
        // Skipped rows are named by their index in the file, counted from 0, which differs from
        // their index in `rows` once one has been dropped.
        for (rapidjson::SizeType i = 0; i < file.Size(); ++i) {
            const rapidjson::Value& row = file[i];
            if (row.IsNumber()) {
                rows.push_back(row.GetDouble());
                if (check) check(rows.back());
                continue;
            }
            // The count goes on past the limit while the text stops growing: with 7 bad rows, 5
            // are listed and the line after the loop adds "and 2 more rows".
            if (++skippedCount <= kListedRows)
                skipped += (skipped.empty() ? "" : ", ") + Json::describe(row) + " (row " + std::to_string(i) + ")";
        }
        if (skippedCount > kListedRows) skipped += " and " + std::to_string(skippedCount - kListedRows) + " more rows";
        // Reported after the loop but before `place` goes out of scope, so the warning still
        // belongs to the file.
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
