/*
 * Turns one element of the "assets" array into an AssetConfig. A single pass over the members
 * takes each value whose name and type fit and reports known keys holding something else. Only
 * then are the file names and the size checked, and those refused are emptied or set to zero, so
 * the asset itself stays in the list. Last, the whole object is written back to text in json.
 */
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

// What a documented key of an asset holds, for naming a value of another type.
const char* expectedAssetValue(const rapidjson::Value& name) {
    static const struct {
        const char* key;
        const char* expected;
    } kKinds[] = {{"key", "a string"},        {"ui_key", "a string"},   {"ui_extra", "a string"},
                  {"name", "a string"},       {"text_anim", "a string"}, {"fps", "a frame rate"},
                  {"type", "an integer"},     {"num", "an integer"},     {"size", "[width, height] integers"},
                  {"ui", "an object"},        {"preset", "a list of file names"}};
    // A linear search is enough for a handful of keys; null means the key is not a known one.
    for (const auto& kind : kKinds)
        if (jsonKeyIs(name, kind.key)) return kind.expected;
    return nullptr;
}
}  // namespace

AssetConfig::AssetConfig(const rapidjson::Value& asset) {
    if (!asset.IsObject()) return;
    // Members may come in any order. Of a repeated string key the last one stays, while repeated
    // "preset" lists add up.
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
        } else if (jsonKeyIs(m->name, "fps") && Json::readFps(v, fps)) {
        } else if (jsonKeyIs(m->name, "type") && v.IsInt()) {
            type = v.GetInt();
        } else if (jsonKeyIs(m->name, "num") && v.IsInt()) {
            num = v.GetInt();
        } else if (jsonKeyIs(m->name, "size") && Json::readSize(v, width, height)) {
        } else if (jsonKeyIs(m->name, "ui") && v.IsObject()) {
            replaceable = true;
        } else if (jsonKeyIs(m->name, "preset") && v.IsArray()) {
            for (auto e = v.Begin(); e != v.End(); ++e) {
                if (e->IsString()) preset.emplace_back(e->GetString());
            }
        } else if (const char* expected = expectedAssetValue(m->name)) {
            // Reached by a known key whose value no branch could take. Unknown keys get null and
            // pass without a message.
            Json::unusable(m->name.GetString(), v, expected);
        }
    }
    // Names joined to the template folder must stay inside it.
    if (type != kCompositionAsset && !isSafeTemplateName(name)) {
        // Checked after the loop because "type" may follow "name" in the object, and composition
        // names are exempt.
        VELogError("Asset %s: file name %s refused: it leads out of the template's folder", templateName(key).c_str(),
                   name.c_str());
        name.clear();
    }
    for (auto file = preset.begin(); file != preset.end();) {
        if (isSafeTemplateName(*file)) {
            ++file;
            continue;
        }
        VELogWarn("Asset %s: file name %s refused", templateName(key).c_str(), file->c_str());
        // erase returns the entry after the removed one, so the iterator advances by itself only
        // for names that are kept.
        file = preset.erase(file);
    }
    // 0 x 0 means no size was given and is not checked; a single zero is.
    if ((width != 0 || height != 0) && !checkPictureSize(("Asset " + templateName(key) + " \"size\"").c_str(), width, height)) {
        width = 0;
        height = 0;
    }
    if (!isSafeTemplateName(textAnim)) {
        VELogWarn("Asset %s: data file name %s refused", templateName(key).c_str(), textAnim.c_str());
        textAnim.clear();
    }
    // Written from the untouched input, so json still shows names and sizes refused above.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    asset.Accept(writer);
    json.assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace Core
}  // namespace Quorvane
