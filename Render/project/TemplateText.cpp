/*
 * Reads a template's JSON file into a document, passing it through path checks, FileCodec and the
 * parser in turn. The first step that fails ends the call with a phrase in why that reads on from
 * the file's name, such as "is missing".
 */
#include "project/TemplateText.h"

#include <algorithm>

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "project/FileCodec.h"

namespace Quorvane {
namespace Core {

bool readTemplateJsonFile(const std::string& path, rapidjson::Document& document, std::string& why,
                          bool allowByteOrderMark, JsonParseError* error) {
    // Clears an earlier result, so the returns before parsing leave a null document.
    document.SetNull();
    if (path.empty()) {
        why = "has no usable name";
        return false;
    }
    if (!FileManager::exist(path)) {
        why = "is missing";
        return false;
    }
    // A directory or a pipe is never opened: a pipe would block the render.
    if (!FileManager::isFile(path)) {
        why = "is not a regular file";
        return false;
    }
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (!codec.decodePack(path)) {
        why = "cannot be read";
        return false;
    }
    // The smaller of the reported size and the bytes really held, so the parser never reads past
    // the buffer.
    const size_t size = std::min<size_t>(codec.mSize, codec.mData.size());
    if (size == 0) {
        why = "is empty";
        return false;
    }
    if (!allowByteOrderMark && size >= 3 && codec.mData.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        why = "starts with a byte-order mark";
        return false;
    }
    JsonParseError local;
    // The parser always gets an error object, as the message below needs its position even when
    // the caller passed none.
    JsonParseError& e = error ? *error : local;
    if (!Json::parse(document, codec.mData.data(), size, path, &e)) {
        why = "is not JSON: " + e.message + " at byte " + std::to_string(e.offset) + " (line " +
              std::to_string(e.line) + ", column " + std::to_string(e.column) + ")";
        return false;
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
