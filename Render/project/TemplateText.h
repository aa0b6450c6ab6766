// Small helpers shared by the readers of template texts.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

#include "foundation/JsonFields.h"
#include "foundation/SafeFile.h"

namespace Quorvane {
namespace Core {

// Deepest nesting of arrays and objects a template text may have. The parser
// itself keeps its stack on the heap, but writing or copying a document walks
// it recursively.
constexpr int kMaxTemplateJsonDepth = 512;

// Parses exactly `length` bytes as UTF-8 JSON with the iterative parser,
// skipping a leading UTF-8 byte-order mark. False on a parse error or when the
// text nests deeper than kMaxTemplateJsonDepth (logged; the document is then
// emptied).
bool parseTemplateJson(rapidjson::Document& document, const char* text, size_t length);

// Reads the template file at `path` (plain or packed) and parses it with
// parseTemplateJson. On failure `why` says in a few words what is wrong with
// the file ("is missing", "is empty", "is not JSON: ..."), to follow its name in
// a warning. A byte-order mark is refused when `allowByteOrderMark` is false.
bool readTemplateJsonFile(const std::string& path, rapidjson::Document& document, std::string& why,
                          bool allowByteOrderMark = true);

// A name from a template that is joined to a template folder: not absolute and
// without a ".." component.
inline bool isSafeTemplateName(const std::string& name) { return SafeFile::isRelativeName(name); }

}  // namespace Core
}  // namespace Quorvane
