// The second-generation replacement: puts the caller's media and texts, given
// as the replaceable JSON, into a template's replaceable layers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class Config;
class RenderComp;
class RenderManager;

class ReplaceSourceManager2 {
public:
    // Draws one text description into an image: its path and whether it worked.
    using AssetCallback = std::function<std::pair<std::string, bool>(const rapidjson::Value&)>;

    // Normal templates: `keys` names the registered sources.
    static void replace(RenderComp* comp, std::vector<std::string> keys, const std::string& json,
                        Config* config, const AssetCallback& callback);
    // Dynamic templates: the render manager's dynamic construction results.
    static void replace(RenderManager* manager, const std::string& json,
                        const AssetCallback& callback);
};

}  // namespace Core
}  // namespace Quorvane
