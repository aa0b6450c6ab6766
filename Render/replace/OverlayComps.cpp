/*
 * Turns the "comps" array of an overlay template into compositions registered with the render
 * manager. Each accepted one is typed, loaded from its JSON object and added to the caller's list,
 * in the order of the array.
 */
#include "replace/OverlayComps.h"

#include <rapidjson/document.h>

#include "log/corelog.h"
#include "project/Config.h"
#include "project/TemplateText.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

bool loadOverlayComps(RenderManager* manager, Config* config, CompType subType, CompType mainType,
                      std::vector<RenderComp*>& comps, RenderComp*& mainComp) {
    // Reset before any check, so the caller sees null after a failure too. The list comps is only
    // appended to.
    mainComp = nullptr;
    if (!manager || !config) return false;
    const std::string& id = config->mainCompName();
    const std::string& text = config->configContent();
    rapidjson::Document document;
    if (!Json::parse(document, text, "config.json") || !document.IsObject()) return false;
    auto list = document.FindMember("comps");
    if (list == document.MemberEnd() || !list->value.IsArray()) return false;
    for (const rapidjson::Value& element : list->value.GetArray()) {
        if (!element.IsObject()) continue;
        auto name = element.FindMember("name");
        if (name == element.MemberEnd() || !name->value.IsString()) continue;
        const std::string compName(name->value.GetString(), name->value.GetStringLength());
        auto* comp = new RenderComp(manager, compName);
        // The new object should be found under its own name right after construction. Finding
        // another one means the name was taken first, so this one is deleted before anything
        // refers to it.
        if (manager->comp(compName) != comp) {
            VELogWarn("Template %s: composition %s exists already; the template's is dropped", id.c_str(),
                      compName.c_str());
            delete comp;
            continue;
        }
        comp->setCompType(subType);
        comp->loadFromJson(element, config);
        comps.push_back(comp);
        if (compName == id) {
            comp->setCompType(mainType);
            mainComp = comp;
        }
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
