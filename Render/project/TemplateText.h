// Small helpers shared by the readers of template texts.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"

namespace Quorvane {
namespace Core {

// Reads the template file at `path` (plain or packed) and parses it with
// Json::parse. On failure `why` says in a few words what is wrong with the
// file ("is missing", "is empty", "is not JSON: ..."), to follow its name in
// a warning, and `error` (when given) holds the parser's report. A byte-order
// mark is refused when `allowByteOrderMark` is false.
bool readTemplateJsonFile(const std::string& path, rapidjson::Document& document, std::string& why,
                          bool allowByteOrderMark = true, JsonParseError* error = nullptr);

// A name from a template that is joined to a template folder: not absolute and
// without a ".." component.
inline bool isSafeTemplateName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(start, slash - start, "..") == 0) return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
