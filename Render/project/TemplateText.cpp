#include "project/TemplateText.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "project/FileCodec.h"

namespace Quorvane {
namespace Core {

namespace {

// Nesting depth of `root`, walked with a stack of its own; stops counting once
// `limit` is passed.
int nestingDepth(const rapidjson::Value& root, int limit) {
    std::vector<std::pair<const rapidjson::Value*, int>> pending{{&root, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        const rapidjson::Value* value = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (!value->IsArray() && !value->IsObject()) continue;
        if (depth > deepest) deepest = depth;
        if (deepest > limit) break;
        if (value->IsArray()) {
            for (const rapidjson::Value& element : value->GetArray()) pending.emplace_back(&element, depth + 1);
        } else {
            for (auto m = value->MemberBegin(); m != value->MemberEnd(); ++m)
                pending.emplace_back(&m->value, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

bool parseTemplateJson(rapidjson::Document& document, const char* text, size_t length) {
    static const char kEmpty[] = "";
    if (!text) {
        text = kEmpty;
        length = 0;
    }
    rapidjson::MemoryStream memory(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    if (document.HasParseError()) return false;
    if (nestingDepth(document, kMaxTemplateJsonDepth) > kMaxTemplateJsonDepth) {
        VELogError("JSON text nested deeper than %d levels refused", kMaxTemplateJsonDepth);
        document.SetNull();
        return false;
    }
    return true;
}

bool readTemplateJsonFile(const std::string& path, rapidjson::Document& document, std::string& why,
                          bool allowByteOrderMark) {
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
    const size_t size = std::min<size_t>(codec.mSize, codec.mData.size());
    if (size == 0) {
        why = "is empty";
        return false;
    }
    if (!allowByteOrderMark && size >= 3 && codec.mData.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        why = "starts with a byte-order mark";
        return false;
    }
    if (!parseTemplateJson(document, codec.mData.data(), size)) {
        if (document.HasParseError())
            why = std::string("is not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                  " at byte " + std::to_string(document.GetErrorOffset());
        else
            why = "is nested too deeply";
        return false;
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
