// The per-frame rows of an effect. An effect object carries its animated
// values under "data": an inline row used for every frame, or the name of a
// file in the template's "datas/" folder (plain or packed) whose root array
// holds one row per frame. Array rows are read by position, scalar rows are
// single numbers; elements of the other kind take no frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class Config;

// Reads the data file `name` as standard JSON (no comments, no trailing
// commas, no byte-order mark). False, silently, for a name that leaves the
// "datas/" folder, a missing or unreadable file and a parse error.
bool readEffectDataFile(Config* config, const std::string& name, rapidjson::Document& document);

// Array rows of "data": each row keeps its first `length` numbers (an element
// that is not a number reads 0); rows shorter than `length` are skipped.
std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length);
// Scalar rows of "data".
std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config);

// Row i serves frame i; past the end, or for a negative frame, the last row.
// An empty list leaves `current` as it is.
template <class T>
void pickEffectRow(const std::vector<T>& rows, long long frame, T& current) {
    if (rows.empty()) return;
    const unsigned long long index = static_cast<unsigned long long>(frame);
    current = index < rows.size() ? rows[index] : rows.back();
}

}  // namespace Core
}  // namespace Quorvane
