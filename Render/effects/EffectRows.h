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

// Array rows of "data": each row keeps its first `length` numbers (an element
// that is not a number reads 0); rows shorter than `length` are skipped. The
// `optional` numbers after those are read only from rows that hold them all,
// and are 0 in shorter rows.
std::vector<std::vector<double>> loadEffectArrayRows(const rapidjson::Value& effect, Config* config,
                                                     size_t length, size_t optional = 0);
// Scalar rows of "data".
std::vector<double> loadEffectScalarRows(const rapidjson::Value& effect, Config* config);
// Scalar rows of any value: a number, or the name of a data file of numbers.
std::vector<double> loadScalarRows(const rapidjson::Value& data, Config* config);

}  // namespace Core
}  // namespace Quorvane
