/*
 * Applies a caller's replaceable JSON to the sources of one render manager. A context whose config
 * has the dynamic template flag is handled as a list of found layers; otherwise the JSON must be
 * an array in which an element's position picks the placeholder of the same index in the config.
 * Those elements swap sources first, then their "replaces" lists run, and sources no pass uses are
 * unloaded at the end. Entries that cannot be applied go through missedSlot, which names them by
 * mEntryName, so that member has to be set before an entry is worked on.
 */
#include "renderer/ReplaceSourceManager2.h"

#include <cctype>

#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/Numbers.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceLookups.h"
#include "renderer/ReplaceSourceManager.h"

namespace Quorvane {
namespace Core {

using ReplaceLookups::intElement;
using ReplaceLookups::parseObject;

namespace {

// Compared with the AssetConfig type that replaceableSource hands out. Other values exist for
// neither case, which is why the miss messages also have a "no file" and a "no text" wording.
constexpr int kFileAsset = 1;
constexpr int kTextAsset = 6;

// An index past the end, or a value that is no array, gives 0 instead of touching memory outside
// the array, so callers may ask for an element without checking the size first.
float numberElement(const rapidjson::Value& array, rapidjson::SizeType i) {
    double v = 0.0;
    if (array.IsArray() && i < array.Size()) Json::readNumber(array[i], v);
    return static_cast<float>(v);
}

}  // namespace

// On false the caller's colour stays as it was. After '#' there must be at least one character and
// all must be hex digits, so "#" and "#12G" are refused; how many digits there are is not checked
// here, and text without '#' goes to Color unchecked.
bool ReplaceSourceManager2::readColor(const rapidjson::Value& v, Color& out) {
    if (!v.IsString()) return false;
    const std::string text(v.GetString(), v.GetStringLength());
    if (!text.empty() && text[0] == '#') {
        if (text.size() == 1) return false;
        // The cast matters for bytes above 127: isxdigit is undefined for negative values other
        // than EOF, and a plain char may be signed.
        for (size_t i = 1; i < text.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    out = Color(text);
    return true;
}

namespace {

// A point [x, y]: false for anything but a non-empty array; y is kept when
// the array has one element.
bool readPoint(const rapidjson::Value& v, Vec2& out) {
    if (!v.IsArray() || v.Empty()) return false;
    out.x = numberElement(v, 0);
    // For example [7] read over a point (0, 2) gives (7, 2), while [7, 5] gives (7, 5).
    if (v.Size() > 1) out.y = numberElement(v, 1);
    return true;
}

}  // namespace

// ---- attribute records ----

ReplaceSourceManager2::MediaAttr::MediaAttr(const rapidjson::Value& object) {
    if (!object.IsObject()) return;
    // Members are taken in document order, so a repeated key, or "position" beside "position_ali",
    // ends with the last usable value; an unusable point leaves the earlier one in place.
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "position") || jsonKeyIs(m->name, "position_ali")) {
            if (readPoint(v, position)) hasPosition = true;
        } else if (jsonKeyIs(m->name, "size")) {
            if (v.IsArray() && !v.Empty()) {
                width = intElement(v, 0);
                height = intElement(v, 1);
                hasSize = true;
            }
        } else if (jsonKeyIs(m->name, "adapt_type")) {
            Json::readInt(v, adaptType);
        } else if (jsonKeyIs(m->name, "transform")) {
            // Anything but exactly six numbers leaves the transform as it was, and the loop goes
            // on with the next member.
            if (!v.IsArray() || v.Size() != 6) continue;
            bool numbers = true;
            for (const rapidjson::Value& e : v.GetArray()) numbers = numbers && e.IsNumber();
            // The list comes row by row but is passed on column by column: [2, 0, 10, 0, 3, 20]
            // becomes Affine(2, 0, 0, 3, 10, 20), which scales by 2 and 3 and moves by (10, 20).
            if (!numbers) continue;
            // x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
            transform = Affine(numberElement(v, 0), numberElement(v, 3), numberElement(v, 1),
                               numberElement(v, 4), numberElement(v, 2), numberElement(v, 5));
        } else if (jsonKeyIs(m->name, "loop")) {
            Json::readInt(v, loop);
        } else if (jsonKeyIs(m->name, "volume")) {
            double d = 0.0;
            // The flag keeps a given volume of 0 apart from no volume at all.
            if (Json::readNumber(v, d)) {
                volume = static_cast<float>(d);
                hasVolume = true;
            }
        }
    }
}

// Both colours start as nil, so one that is missing or unreadable in the JSON can be told from one
// the caller gave.
ReplaceSourceManager2::TextAttr::TextAttr() {
    fill.setNil();
    stroke.setNil();
}

// Delegating first makes the colours nil before any member is read, also when the value is no
// object. The has flags tell a given false, zero or empty text from a missing member.
ReplaceSourceManager2::TextAttr::TextAttr(const rapidjson::Value& object) : TextAttr() {
    if (!object.IsObject()) return;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        double d = 0.0;
        if (jsonKeyIs(m->name, "position") || jsonKeyIs(m->name, "position_ali")) {
            if (readPoint(v, position)) hasPosition = true;
        } else if (jsonKeyIs(m->name, "fill")) {
            readColor(v, fill);
        } else if (jsonKeyIs(m->name, "stroke")) {
            readColor(v, stroke);
        } else if (jsonKeyIs(m->name, "size")) {
            if (Json::readNumber(v, d)) size = clampToInt(d);
        } else if (jsonKeyIs(m->name, "stroke_width")) {
            if (Json::readNumber(v, d)) {
                strokeWidth = static_cast<float>(d);
                hasStrokeWidth = true;
            }
        } else if (jsonKeyIs(m->name, "font_family")) {
            Json::readString(v, fontFamily);
        } else if (jsonKeyIs(m->name, "font_file")) {
            Json::readString(v, fontFile);
        } else if (jsonKeyIs(m->name, "text")) {
            if (Json::readString(v, text)) hasText = true;
        } else if (jsonKeyIs(m->name, "adapt")) {
            if (Json::readBool(v, adapt)) hasAdapt = true;
        } else if (jsonKeyIs(m->name, "stroke_over_fill")) {
            if (Json::readBool(v, strokeOverFill)) hasStrokeOverFill = true;
        }
    }
}

// ---- construction and entry points ----

ReplaceSourceManager2::ReplaceSourceManager2(RenderComp* comp, std::vector<std::string> keys,
                                             AssetCallback callback)
    : ReplaceSourceManager2(comp, std::move(keys), nullptr, std::move(callback)) {}

// A null composition leaves mManager null, and replace(json) then returns at once. This form does
// not set mContext, which the dynamic template path requires.
ReplaceSourceManager2::ReplaceSourceManager2(RenderComp* comp, std::vector<std::string> keys,
                                             Config* config, AssetCallback callback)
    : mManager(comp ? comp->manager() : nullptr),
      mRootComp(comp),
      mSourceKeys(std::move(keys)),
      mConfig(config),
      mAssetCallback(std::move(callback)) {}

ReplaceSourceManager2::~ReplaceSourceManager2() = default;

// The manager object lives for this one call, so its entry name and recorded keys do not carry
// over to the next replacement.
void ReplaceSourceManager2::replace(RenderComp* comp, std::vector<std::string> keys,
                                    const std::string& json, Config* config,
                                    const AssetCallback& callback) {
    ReplaceSourceManager2 manager(comp, std::move(keys), config, callback);
    manager.replace(json);
}

// Without a config there are no placeholders to fill by index, so of the JSON elements just their
// "replaces" lists take effect.
void ReplaceSourceManager2::replace(RenderComp* comp, std::vector<std::string> keys,
                                    const std::string& json, const AssetCallback& callback) {
    ReplaceSourceManager2 manager(comp, std::move(keys), callback);
    manager.replace(json);
}

// The context serves as manager and root composition at once and supplies the config. Setting
// mContext is what opens the dynamic template path in replace(json).
ReplaceSourceManager2::ReplaceSourceManager2(RenderManager* context, AssetCallback callback)
    : mContext(context),
      mManager(context),
      mRootComp(context),
      mConfig(context ? context->config() : nullptr),
      mAssetCallback(std::move(callback)) {}

void ReplaceSourceManager2::replace(RenderManager* context, const std::string& json,
                                    const AssetCallback& callback) {
    ReplaceSourceManager2 manager(context, callback);
    manager.replace(json);
}

// ---- the driver ----

void ReplaceSourceManager2::replace(const std::string& json) {
    // This return comes before the unloading, so empty JSON leaves unused sources registered.
    if (json.empty() || !mManager) return;
    // The template type is tested as a bit flag; other bits may be set along with it.
    if (mContext && mConfig && (mConfig->templateType() & kDynamicTemplate)) {
        for (const ReplaceableData& entry : getReplacedLayers(json))
            if (entry.found && !entry.layers.empty()) applyDynamicEntry(entry);
        // Unloading waits until all entries are applied, because a source loses its last user only
        // when the layers have moved to their new one.
        unloadUnusedSources();
        return;
    }
    // The document owns the values that replaceJsonElements keeps pointers to, so it has to
    // outlive that call.
    rapidjson::Document document;
    JsonParseError error;
    // Both a parse error and a root that is no array end up here; an empty error input marks the
    // second case. Either way the unloading below still runs.
    if (!Json::parse(document, json, "replaceable JSON", &error) || !document.IsArray())
        VELogError("replace json parse error! %s", error.input.empty() ? "not an array" : error.describe().c_str());
    else
        replaceJsonElements(document);
    unloadUnusedSources();
}

// Sets the name under which later misses of this element are reported, so it must run before the
// element is handled. A value that is no object is counted as one miss.
bool ReplaceSourceManager2::elementObject(const rapidjson::Value& element, size_t index) {
    mEntryName = "element " + std::to_string(index);
    if (element.IsObject()) return true;
    missedSlot("it is " + Json::describe(element) + ", not an object");
    return false;
}

// An element without members passes too, since the loop finds nothing to object to.
bool ReplaceSourceManager2::onlyTypeOrReplaces(const rapidjson::Value& element) {
    for (auto m = element.MemberBegin(); m != element.MemberEnd(); ++m)
        if (!jsonKeyIs(m->name, "replaces") && !jsonKeyIs(m->name, "type")) return false;
    return true;
}

// Needs a non-null mManager, which replace(json) has checked. With the entry name "element 2" the
// counted text reads: element 2: it has no "main_file".
void ReplaceSourceManager2::missedSlot(const std::string& why) {
    const std::string what = mEntryName.empty() ? std::string("a \"replaces\" entry") : mEntryName;
    VELogError("Replaceable JSON %s reaches no slot: %s", what.c_str(), why.c_str());
    mManager->countFailedReplacement(what + ": " + why);
}

// Index 3 in a template of two gives "its index 3 is beyond the template's 2 placeholders";
// without a config the count is 0.
std::string ReplaceSourceManager2::placeholderBeyond(size_t index) const {
    const size_t count = mConfig ? mConfig->getReplaceableAssets().size() : 0;
    return "its index " + std::to_string(index) + " is beyond the template's " + std::to_string(count) +
           (count == 1 ? " placeholder" : " placeholders");
}

// Meant for use after replaceableSource returned null: it tells an index without an asset from an
// asset whose source is not registered.
std::string ReplaceSourceManager2::noSlotSource(size_t index) const {
    const std::vector<AssetConfig*> assets = mConfig ? mConfig->getReplaceableAssets() : std::vector<AssetConfig*>();
    if (index >= assets.size() || !assets[index]) return placeholderBeyond(index);
    return placeholderName(index) + " has no source: the template's file '" + Json::printable(assets[index]->name) +
           "' was refused or does not load";
}

// The UI key is preferred and the asset key stands in when it is empty; an index without an asset
// falls back to its number.
std::string ReplaceSourceManager2::slotName(size_t index) const {
    const std::vector<AssetConfig*> assets = mConfig ? mConfig->getReplaceableAssets() : std::vector<AssetConfig*>();
    if (index >= assets.size() || !assets[index]) return "slot " + std::to_string(index);
    const AssetConfig& asset = *assets[index];
    return "slot '" + Json::printable(templateName(asset.uiKey.empty() ? asset.key : asset.uiKey)) + "'";
}

std::string ReplaceSourceManager2::placeholderName(size_t index) const {
    const std::vector<AssetConfig*> assets = mConfig ? mConfig->getReplaceableAssets() : std::vector<AssetConfig*>();
    if (index >= assets.size() || !assets[index]) return "placeholder " + std::to_string(index);
    const AssetConfig& asset = *assets[index];
    return "placeholder " + std::to_string(index) + " ('" +
           Json::printable(templateName(asset.uiKey.empty() ? asset.key : asset.uiKey)) + "')";
}

// Works in two passes: elements fill placeholders by index while their "replaces" lists are
// collected, then the lists run on the result. The collected pointers lead into root, which must
// not change in between.
void ReplaceSourceManager2::replaceJsonElements(const rapidjson::Value& root) {
    // Elements read a repeated key by its first occurrence.
    std::vector<std::pair<const rapidjson::Value*, rapidjson::SizeType>> precise;
    for (rapidjson::SizeType i = 0; i < root.Size(); ++i) {
        const rapidjson::Value& element = root[i];
        if (!elementObject(element, i)) continue;
        if (mConfig) {
            int type = 1;
            Json::readInt(element, "type", type);
            const rapidjson::Value* attr = Json::objectMember(element, "power_text");
            // "power_text" wins over both "type" and "attr": an element with type 1 and a
            // "power_text" object is handled as type 3.
            if (attr)
                type = 3;
            else
                attr = Json::objectMember(element, "attr");
            if (type == 1)
                replaceMediaElement(element, i, attr);
            else if (type == 2 || type == 3)
                replaceTextElement(i, type, attr);
            else
                missedSlot("its \"type\" " + std::to_string(type) + " is not 1, 2 or 3");
        }
        // Collected whatever became of the element itself, so its list still runs when its
        // placeholder was missed or there is no config.
        if (const rapidjson::Value* list = Json::arrayMember(element, "replaces"))
            precise.emplace_back(list, i);
    }
    for (const auto& list : precise) {
        rapidjson::SizeType n = 0;
        for (const rapidjson::Value& entry : list.first->GetArray()) {
            // Entries count from 0 and a value that is no object takes a number too, so the
            // reported number matches the position in the caller's list.
            mEntryName = "element " + std::to_string(list.second) + ", \"replaces\" entry " + std::to_string(n++);
            if (entry.IsObject())
                preciseReplace(entry);
            else
                missedSlot("it is " + Json::describe(entry) + ", not an object");
        }
    }
    // Keeps a later miss from being reported under the last entry's name.
    mEntryName.clear();
}

// The type is written before the source is looked up, so it can be set although null is returned;
// without an asset at the index it keeps the caller's value.
AVSource* ReplaceSourceManager2::replaceableSource(size_t index, int& assetType) const {
    if (!mConfig) return nullptr;
    const std::vector<AssetConfig*> assets = mConfig->getReplaceableAssets();
    if (index >= assets.size() || !assets[index]) return nullptr;
    assetType = assets[index]->type;
    return mManager->source(assets[index]->key);
}

void ReplaceSourceManager2::replaceMediaElement(const rapidjson::Value& element, size_t index,
                                                const rapidjson::Value* attrObject) {
    std::string path;
    // An element holding just "type" and "replaces" is passed over silently, whereas one with an
    // empty "main_file" counts as a miss.
    if (!Json::readString(element, "main_file", path) || path.empty()) {
        // An element of "replaces" alone (or nothing) fills no placeholder by intent.
        if (!onlyTypeOrReplaces(element)) missedSlot("it has no \"main_file\"");
        return;
    }
    int assetType = 0;
    AVSource* slot = replaceableSource(index, assetType);
    if (!slot) {
        missedSlot(noSlotSource(index));
        return;
    }
    if (assetType != kFileAsset) {
        missedSlot(placeholderName(index) + " takes " + (assetType == kTextAsset ? "a text" : "no file") +
                   ", not a picture or video");
        return;
    }

    // An attribute object replaces all of the element's own settings.
    MediaAttr attr;
    if (attrObject) {
        attr = MediaAttr(*attrObject);
    } else {
        double volume = 0.0;
        if (Json::readNumber(element, "volume", volume)) {
            attr.volume = static_cast<float>(volume);
            attr.hasVolume = true;
        }
        Json::readInt(element, "loop", attr.loop);
    }

    AVSource* file = createFileSource(path, std::string());
    const std::vector<AssetConfig*> assets = mConfig->getReplaceableAssets();
    // Called before the null check so that the manager also hears of a file that gave no source.
    // The index is valid here because replaceableSource found a source for it.
    mManager->replacementFileUsable(assets[index]->uiKey.empty() ? assets[index]->key : assets[index]->uiKey,
                                    path, file);
    if (!file) return;
    AVSource* shown = replaceMediaFile(file, slot, attr, nullptr);
    if (!shown) return;
    // The new source takes over the slot's config JSON before the swap, so whoever reads the
    // settings from the source finds the same ones as before.
    shown->setConfigJson(slot->getConfigJson());
    mManager->replaceAVSource(slot, shown, file);
    // replaceMediaFile may return the file source itself or another one that shows it; in the
    // second case the file's own key is recorded separately.
    if (shown != file) mNewSources.push_back(file->key());
}

void ReplaceSourceManager2::replaceTextElement(size_t index, int type,
                                               const rapidjson::Value* attrObject) {
    int assetType = 0;
    AVSource* slot = replaceableSource(index, assetType);
    if (!slot) {
        missedSlot(noSlotSource(index));
        return;
    }
    const std::string notText = placeholderName(index) + " takes " +
                                (assetType == kFileAsset ? "a picture or video" : "no text") + ", not a text";
    // The asset type is checked for type 3 alone; type 2 is checked further down by the slot's own
    // config JSON.
    if (type == 3 && assetType != kTextAsset) {
        missedSlot(notText);
        return;
    }
    const TextAttr attr = attrObject ? TextAttr(*attrObject) : TextAttr();
    if (type == 3) {
        ReplaceSourceManager::countUnloadableFont(mManager, placeholderName(index), attr.fontFile);
        replacePowerText(slot, attr, nullptr);
        mManager->noteCallerText(slot, placeholderName(index));
        return;
    }

    rapidjson::Document document;
    // ui points into document, which therefore has to stay alive until the text is drawn.
    const rapidjson::Value* ui = parseObject(slot->getConfigJson(), document) ? Json::member(document, "ui") : nullptr;
    const rapidjson::Value* uiType = ui ? Json::member(*ui, "type") : nullptr;
    // The order matters: a non-null ui proves that the config parsed as an object, which HasMember
    // needs. A "ui" "type" of 2.0 does not pass, as IsInt is false for it.
    if (!ui || !document.HasMember("type") || !uiType || !uiType->IsInt() || uiType->GetInt() != 2) {
        missedSlot("asset type not match: " + placeholderName(index) + " is no text drawn into a picture (its "
                   "\"ui\" \"type\" is not 2)");
        return;
    }
    // A caller's font counts in every slot kind.
    ReplaceSourceManager::countUnloadableFont(mManager, placeholderName(index), attr.fontFile);
    const std::string name = slotName(index);
    const std::string path = drawText(document, attr, name);
    // The slot keeps its picture unless the drawn image really loads.
    AVSource* image = loadTextPicture(path, slot->getConfigJson(), name);
    if (!image) return;
    // The null stands where a media element passes the caller's file source; this picture was
    // drawn from text, so there is none.
    mManager->replaceAVSource(slot, image, nullptr);
}

// Covers every source of the manager, not just those this replacement touched, so a source
// registered but not yet used by any pass goes as well.
void ReplaceSourceManager2::unloadUnusedSources() {
    // A copy of the map, so the loop stays valid even if unloading removes entries from the
    // manager's own.
    const std::map<std::string, AVSource*> sources = mManager->allSources();
    for (const auto& entry : sources)
        if (entry.second && entry.second->passesUseThisSource().empty())
            mManager->unloadSource(entry.second);
}

}  // namespace Core
}  // namespace Quorvane
