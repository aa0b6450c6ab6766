// config.json and the project model: the bytes are the template's config.json.
// A template that loads is asked for everything the project model answers
// without media: its length (a dynamic one laid out for three pictures), its
// output size, its assets, and when each replaceable file is on screen.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "project/Config.h"
#include "project/ConfigUtils.h"

using namespace Quorvane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Config config(text, qvfuzz::scratchTemplate());
    if (!config.mValid) return 0;
    config.duration();
    config.outputWidth();
    config.outputHeight();
    config.getRepalceableFileTimeRange();
    for (const AssetConfig* asset : config.getReplaceableAssets()) {
        config.getAssetJsonForUIKey(asset->uiKey);
        config.assetFile(asset->name);
    }
    config.setReplaceableFilePaths({"a.png", "b.jpg", "c.png"}, false);
    config.duration();
    config.getRepalceableFileTimeRange();
    if (ConfigUtils* utils = config.getConfigUtils()) {
        // A few keys: each range query may walk up to the model's visit bound.
        int queries = 0;
        for (const auto& asset : utils->assets()) {
            if (++queries > 4) break;
            utils->getSourceDisplayRange(asset.first, false);
        }
        utils->getDuration();
    }
    Config copy(config);
    copy.duration();
    return 0;
}
