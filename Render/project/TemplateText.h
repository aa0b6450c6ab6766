// Small helpers shared by the readers of template texts.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

// Parses exactly `length` bytes as UTF-8 JSON with the default flags, skipping
// a leading UTF-8 byte-order mark. False on a parse error.
inline bool parseTemplateJson(rapidjson::Document& document, const char* text, size_t length) {
    static const char kEmpty[] = "";
    if (!text) {
        text = kEmpty;
        length = 0;
    }
    rapidjson::MemoryStream memory(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    document.ParseStream(stream);
    return !document.HasParseError();
}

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
