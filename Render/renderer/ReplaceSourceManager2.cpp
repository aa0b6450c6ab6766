#include "renderer/ReplaceSourceManager2.h"

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

void notApplied(const std::string& json, const char* kind) {
    if (json.empty()) return;
    VELogWarn("Replaceable JSON of a %s template not applied: media and text replacement is not "
              "available (%zu bytes)",
              kind, json.size());
}

}  // namespace

void ReplaceSourceManager2::replace(RenderComp*, std::vector<std::string>, const std::string& json,
                                    Config*, const AssetCallback&) {
    notApplied(json, "normal");
}

void ReplaceSourceManager2::replace(RenderManager*, const std::string& json, const AssetCallback&) {
    notApplied(json, "dynamic");
}

}  // namespace Core
}  // namespace Quorvane
