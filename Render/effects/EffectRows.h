// The per-frame rows of an effect. An effect object carries its animated
// values under "data": an inline row used for every frame, or the name of a
// file in the template's "datas/" folder (plain or packed) whose root array
// holds one row per frame. Array rows are read by position, scalar rows are
// single numbers; elements of the other kind take no frame.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "effects/EffectJson.h"
#include "foundation/BakedTrack.h"
#include "foundation/Color.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

class Config;

// What a warning about a skipped row of a data file says is done: the rows
// after it move one frame earlier.
constexpr char kSkippedRow[] = "skipped, and the rows after it move one frame earlier";

// What a warning about a row holding something other than a number says is
// drawn instead, inline and in a data file.
constexpr char kAbsentInlineRow[] = "treated as absent: drawn as without \"data\"";
constexpr char kAbsentRowBefore[] = "treated as absent: drawn as the row before";
constexpr char kAbsentRowAfter[] = "treated as absent: drawn as the next usable row";

// Array rows of "data": each row keeps its first `length` numbers; rows
// shorter than `length` are skipped (in a file, the rows after them move one
// frame earlier). The `optional` numbers after those are read only from rows
// that hold them all, and are 0 in shorter rows. A row with something other
// than a number among the numbers it is read for is treated as absent: an
// inline one gives no row (the effect draws as without "data"); in a file it
// takes its frame with the row before, or, first in the file, with
// `withoutData` (the effect's values without "data", as many as are read)
// when given, else with the next usable row; one WARNING names it and what is
// drawn instead.
// `check`, when given, sees every row taken while the place of its file is current.
using ArrayRowCheck = std::function<void(const std::vector<double>& row)>;
std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length, size_t optional = 0,
                                                     const ArrayRowCheck& check = nullptr,
                                                     const std::vector<double>* withoutData = nullptr);
// Names the colour `colour` read under `key` at the current place when a
// component lies outside 0..1 (colours are 0 to 1, not 0 to 255); it is drawn
// as it is.
void noteColourOutsideUnit(const char* key, const Color& colour);
// A check of array rows that names, as above under "data", the colours of
// four numbers r, g, b, a starting at each of `starts`.
ArrayRowCheck rowColoursAt(std::vector<size_t> starts);
// `check`, when given, sees every scalar row taken while the place of its file is current.
using ScalarRowCheck = std::function<void(double row)>;
// "the <name> <value>" as a warning names a number of a row ("the size -4").
std::string namedNumber(const char* name, double value);
// Scalar rows of "data".
std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config,
                                         const ScalarRowCheck& check = nullptr);
// Scalar rows of any value: a number, or the name of a data file of numbers.
// A value or row of another kind is named as unusable under `key`; the rows
// of a file that are not numbers are named together in one warning.
std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config, const char* key = "data",
                                   const ScalarRowCheck& check = nullptr);
// Names the data file `data` (a string) under `key` as no file of rows, with
// why it gave none when it exists (the parser's byte, line and column).
void noteNoDataFile(const char* key, const rapidjson::Value& data, const char* expected, const std::string& why);

// A number of a row as a float.
struct RowAsFloat {
    float operator()(double v) const { return static_cast<float>(v); }
};

// Appends the scalar rows of `data` to `track`, each made a value by `shape`.
template <class T, class Shape = RowAsFloat>
void appendScalarRows(const char* key, const rapidjson::Value& data, Config* config, BakedTrack<T>& track,
                      Shape shape = Shape()) {
    for (double v : loadScalarRows(data, config, key)) track.values.push_back(shape(v));
}

// As appendScalarRows, for the effect object's "data".
template <class T, class Shape = RowAsFloat>
void appendEffectScalarRows(const rapidjson::Value& effect, Config* config, BakedTrack<T>& track,
                            Shape shape = Shape(), const ScalarRowCheck& check = nullptr) {
    for (double v : loadEffectScalarRows(effect, config, check)) track.values.push_back(shape(v));
}

// A data file whose root is an array.
struct ArrayDataFile {
    bool operator()(const rapidjson::Document& file) const { return file.IsArray(); }
};

// Parses the data file `name` into the document; false gives no rows.
using DataFileLoader = bool (*)(Config* config, const std::string& name, rapidjson::Document& file,
                                std::string* why);

// How a reader of rows took a row: a row it cannot read is skipped (in a
// file, the rows after it move one frame earlier); a row of the right shape
// with something other than a number where a number is read is absent.
enum class RowTaken { kTaken, kSkipped, kAbsent };
inline RowTaken rowTaken(bool taken) { return taken ? RowTaken::kTaken : RowTaken::kSkipped; }
inline RowTaken rowTaken(RowTaken taken) { return taken; }
// An array whose first `count` elements are there and are numbers.
bool numbersUpTo(const rapidjson::Value& row, size_t count);

// Appends the rows of `data`, the value under `key` (none when null): the
// inline array it is, or each element of the root array of the data file it
// names, loaded by `load`, when `accept` takes that file.
// `read(row, inlineRow, value)` makes a value of a row and answers a bool
// (false: skipped) or a RowTaken. A skipped row is named as unusable, as is a
// value of another kind or a file not taken. An absent row is named too: an
// inline one gives no row; in a file it takes its frame with the row before,
// or, first of the rows, with the next usable row, so the rows after it keep
// their frames. `row` says what a row is ("a row of 8 numbers").
template <class T, class Read, class Accept = ArrayDataFile>
void appendRows(const char* key, const rapidjson::Value* data, Config* config, BakedTrack<T>& track, Read read,
                const char* row, Accept accept = Accept(), DataFileLoader load = EffectJson::loadDataDocument) {
    if (!data) return;
    T value{};
    if (data->IsArray()) {
        const RowTaken taken = rowTaken(read(*data, true, value));
        if (taken == RowTaken::kTaken)
            track.values.push_back(value);
        else
            Json::unusable(key, *data, row, taken == RowTaken::kAbsent ? kAbsentInlineRow : nullptr);
        return;
    }
    if (!data->IsString()) {
        Json::unusable(key, *data, "an inline row or the name of a data file of rows");
        return;
    }
    rapidjson::Document file;
    std::string why;
    if (!load(config, data->GetString(), file, &why) || !accept(file)) {
        noteNoDataFile(key, *data, "the name of a data file of rows", why);
        return;
    }
    Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
    const size_t before = track.values.size();
    size_t leading = 0;  // absent rows of this file before its first usable one
    for (const rapidjson::Value& element : file.GetArray()) {
        const RowTaken taken = rowTaken(read(element, false, value));
        if (taken == RowTaken::kTaken) {
            if (leading > 0) track.values.insert(track.values.end(), leading, value);
            leading = 0;
            track.values.push_back(value);
        } else if (taken == RowTaken::kSkipped) {
            Json::unusable(key, element, row, kSkippedRow);
        } else if (track.values.size() > before) {
            track.values.push_back(track.values.back());
            Json::unusable(key, element, row, kAbsentRowBefore);
        } else {
            ++leading;
            Json::unusable(key, element, row, kAbsentRowAfter);
        }
    }
}

// As appendRows, for the effect object's "data".
template <class T, class Read, class Accept = ArrayDataFile>
void appendEffectRows(const rapidjson::Value& effect, Config* config, BakedTrack<T>& track, Read read,
                      const char* row, Accept accept = Accept()) {
    appendRows("data", EffectJson::member(effect, "data"), config, track, read, row, accept);
}

// Appends the array rows of the effect object's "data" (as loadEffectArrayRows)
// to `track`, each made a value by `shape`.
template <class T, class Shape>
void appendEffectArrayRows(const rapidjson::Value& effect, Config* config, size_t length, size_t optional,
                           BakedTrack<T>& track, Shape shape, const ArrayRowCheck& check = nullptr,
                           const std::vector<double>* withoutData = nullptr) {
    for (const std::vector<double>& row : loadEffectArrayRows(effect, config, length, optional, check, withoutData))
        track.values.push_back(shape(row));
}

}  // namespace Core
}  // namespace Quorvane
