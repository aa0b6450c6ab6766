// Filter and sticker templates: the bytes are the config.json of a template
// laid over a fixed main template, loaded into its render context without GL:
// as a filter when its type says so, as a sticker when its type says so.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "project/Config.h"
#include "replace/FilterManager.h"
#include "replace/RenderContext.h"
#include "replace/StickerManager.h"

using namespace Quorvane::Core;

namespace {

constexpr char kMain[] = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 20, "fps": 25, "layers": [
    {"uuid": "s", "type": 1, "source": "s", "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "s", "type": 4, "name": "#0000FF", "size": [64, 48]}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    Config main(kMain, qvfuzz::scratchTemplate());
    if (!main.mValid) return 0;
    std::unique_ptr<Config> overlay(
        new Config(std::string(reinterpret_cast<const char*>(data), size), qvfuzz::scratchTemplate()));
    if (!overlay->mValid) return 0;
    RenderContext context(&main, nullptr, false, 0, -1);
    if (overlay->templateType() & kFilterTemplate) {
        FilterManager* filters = context.filterManager();
        const std::string id = filters->addFilter(overlay.get(), 3.0f, -2.0f);
        filters->hasVisibleFilter();
        filters->translateFilter(id, kFilterTranslateVertical, 0.5f);
        filters->removeFilter(id);
        filters->clearRemovedFilter(true);
    }
    if (overlay->templateType() & kStickerTemplate) {
        StickerManager* stickers = context.stickerManager();
        const std::string id = stickers->add(overlay.get(), 5, false);
        stickers->insertBelow(overlay.get(), 0, id);
        stickers->removeAll();
        stickers->clearRemovedSticker(true);
    }
    return 0;
}
