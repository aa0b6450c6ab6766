// Template packs: the bytes are a file that the readers open as config.json or
// a data file, decoded in every form (plain, version 1, version 2) and parsed
// as template JSON, plus the keyed segment copy restored under a fixed key.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "project/FileAES.h"
#include "project/FileCodec.h"
#include "project/TemplateText.h"

using namespace Quorvane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string path = qvfuzz::writeScratch("pack.json", data, size);

    // As every reader opens a template file: by the version the file claims.
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (codec.decodePack(path)) {
        rapidjson::Document document;
        Json::parse(document, codec.mData.data(), codec.mSize, path);
    }
    for (FileCodecVersion version : {kFileCodecPackV1, kFileCodecPackV2}) {
        FileCodec forced(version);
        if (forced.decodePack(path) && forced.mSize > forced.mData.size()) __builtin_trap();
    }
    FileAES::decodePack(path, qvfuzz::scratchTemplate() + "pack.out", "0123456789abcdef0123");
    return 0;
}
