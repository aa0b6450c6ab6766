// Inline parameter objects of the indexed-parameter effects.
#pragma once

#include <string>

namespace qvtest {

// One constant parameter of stream type `type` (5 number, 3 point, 6 colour,
// 9 text) holding the JSON text `value`.
inline std::string indexedParam(int index, const std::string& value, int type = 5) {
    return R"({"param_index":)" + std::to_string(index) + R"(,"type":)" + std::to_string(type) +
           R"(,"frames":1,"value":)" + value + "}";
}

}  // namespace qvtest
