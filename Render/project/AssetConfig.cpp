#include "project/AssetConfig.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/JsonFields.h"
#include "gl/PictureSize.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {
// Composition assets name a composition, not a file.
constexpr int kCompositionAsset = 3;
}  // namespace

AssetConfig::AssetConfig(const rapidjson::Value& asset) {
    if (!asset.IsObject()) return;
    for (auto m = asset.MemberBegin(); m != asset.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "key") && v.IsString()) {
            key = v.GetString();
        } else if (jsonKeyIs(m->name, "ui_key") && v.IsString()) {
            uiKey = v.GetString();
        } else if (jsonKeyIs(m->name, "ui_extra") && v.IsString()) {
            uiExtra = v.GetString();
        } else if (jsonKeyIs(m->name, "name") && v.IsString()) {
            name = v.GetString();
        } else if (jsonKeyIs(m->name, "text_anim") && v.IsString()) {
            textAnim = v.GetString();
        } else if (jsonKeyIs(m->name, "fps")) {
            Json::readFps(v, fps);
        } else if (jsonKeyIs(m->name, "type") && v.IsInt()) {
            type = v.GetInt();
        } else if (jsonKeyIs(m->name, "num") && v.IsInt()) {
            num = v.GetInt();
        } else if (jsonKeyIs(m->name, "size")) {
            Json::readSize(v, width, height);
        } else if (jsonKeyIs(m->name, "ui") && v.IsObject()) {
            replaceable = true;
        } else if (jsonKeyIs(m->name, "preset") && v.IsArray()) {
            for (auto e = v.Begin(); e != v.End(); ++e) {
                if (e->IsString()) preset.emplace_back(e->GetString());
            }
        }
    }
    // Names joined to the template folder must stay inside it.
    if (type != kCompositionAsset && !isSafeTemplateName(name)) {
        VELogWarn("Asset %s: file name %s refused", templateName(key).c_str(), name.c_str());
        name.clear();
    }
    for (auto file = preset.begin(); file != preset.end();) {
        if (isSafeTemplateName(*file)) {
            ++file;
            continue;
        }
        VELogWarn("Asset %s: file name %s refused", templateName(key).c_str(), file->c_str());
        file = preset.erase(file);
    }
    if ((width != 0 || height != 0) && !checkPictureSize(("Asset " + templateName(key) + " \"size\"").c_str(), width, height)) {
        width = 0;
        height = 0;
    }
    if (!isSafeTemplateName(textAnim)) {
        VELogWarn("Asset %s: data file name %s refused", templateName(key).c_str(), textAnim.c_str());
        textAnim.clear();
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    asset.Accept(writer);
    json.assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace Core
}  // namespace Quorvane
