// Text descriptions and their per-character animators: the bytes are read as
// one JSON text, then as an animator group (evaluated at a few frames, the
// last far past any end) and as the description a text builder applies.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "foundation/JsonReader.h"
#include "text/TextAnimatorGroup.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    rapidjson::Document document;
    if (!Json::parse(document, reinterpret_cast<const char*>(data), size, "text")) return 0;
    TextAnimatorGroup group(document);
    if (group.isValid()) {
        for (long long frame : {0LL, 1LL, 7LL, 1000000LL}) group.prepareForFrame(frame);
        group.generateAnimationTypes();
        group.changed();
    }
    TextBuilder builder(TextBuilder::kLoadEachTime);
    builder.loadFromJson(document);
    return 0;
}
