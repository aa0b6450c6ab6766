#include "renderer/ReplaceSourceManager2.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>

#include <rapidjson/pointer.h>

#include "foundation/Euler.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/Mat4.h"
#include "foundation/Numbers.h"
#include "foundation/Quaternion.h"
#include "foundation/Unique.h"
#include "foundation/Vec3.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceSourceManager.h"
#include "text/TextBuilder.h"
#include "text/TextDataCommon.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr float kRadiansToDegrees = 57.29578f;
constexpr int kMaxTextImageSide = 4096;
constexpr int kFileAsset = 1;
constexpr int kTextAsset = 6;

// Element i of an array as an integer; 0 when missing or not an integer.
int intElement(const rapidjson::Value& array, rapidjson::SizeType i) {
    int v = 0;
    if (array.IsArray() && i < array.Size()) Json::readInt(array[i], v);
    return v;
}

float numberElement(const rapidjson::Value& array, rapidjson::SizeType i) {
    double v = 0.0;
    if (array.IsArray() && i < array.Size()) Json::readNumber(array[i], v);
    return static_cast<float>(v);
}


}  // namespace

bool ReplaceSourceManager2::readColor(const rapidjson::Value& v, Color& out) {
    if (!v.IsString()) return false;
    const std::string text(v.GetString(), v.GetStringLength());
    if (!text.empty() && text[0] == '#') {
        if (text.size() == 1) return false;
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
    if (v.Size() > 1) out.y = numberElement(v, 1);
    return true;
}

bool parseObject(const std::string& json, rapidjson::Document& document) {
    if (json.empty()) return false;
    return Json::parse(document, json, "layer config JSON") && document.IsObject();
}

void setUiValue(rapidjson::Value& ui, const char* pointer, rapidjson::Value value,
                rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Pointer(pointer).Set(ui, value, allocator);
}

void setUiString(rapidjson::Value& ui, const char* pointer, const std::string& text,
                 rapidjson::Document::AllocatorType& allocator) {
    setUiValue(ui, pointer,
               rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                                allocator),
               allocator);
}

// The layer given, else a copy of every layer that uses the source.
std::vector<RenderAVLayer*> slotLayers(AVSource* source, RenderAVLayer* layer) {
    if (layer) return {layer};
    std::vector<RenderAVLayer*> layers;
    if (source) {
        const std::vector<RenderAVLayer*> users = source->passesUseThisSource();
        layers.assign(users.begin(), users.end());
    }
    return layers;
}

struct ImageRelease {
    void operator()(TextBuilder::ImageDataS* image) const {
        if (!image) return;
        std::free(image->pixels);
        delete image;
    }
};

}  // namespace

// ---- attribute records ----

ReplaceSourceManager2::MediaAttr::MediaAttr(const rapidjson::Value& object) {
    if (!object.IsObject()) return;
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
            if (!v.IsArray() || v.Size() != 6) continue;
            bool numbers = true;
            for (const rapidjson::Value& e : v.GetArray()) numbers = numbers && e.IsNumber();
            if (!numbers) continue;
            // x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
            transform = Affine(numberElement(v, 0), numberElement(v, 3), numberElement(v, 1),
                               numberElement(v, 4), numberElement(v, 2), numberElement(v, 5));
        } else if (jsonKeyIs(m->name, "loop")) {
            Json::readInt(v, loop);
        } else if (jsonKeyIs(m->name, "volume")) {
            double d = 0.0;
            if (Json::readNumber(v, d)) {
                volume = static_cast<float>(d);
                hasVolume = true;
            }
        }
    }
}

ReplaceSourceManager2::TextAttr::TextAttr() {
    fill.setNil();
    stroke.setNil();
}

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

ReplaceSourceManager2::ReplaceSourceManager2(RenderComp* comp, std::vector<std::string> keys,
                                             Config* config, AssetCallback callback)
    : mManager(comp ? comp->manager() : nullptr),
      mRootComp(comp),
      mSourceKeys(std::move(keys)),
      mConfig(config),
      mAssetCallback(std::move(callback)) {}

ReplaceSourceManager2::~ReplaceSourceManager2() = default;

void ReplaceSourceManager2::replace(RenderComp* comp, std::vector<std::string> keys,
                                    const std::string& json, Config* config,
                                    const AssetCallback& callback) {
    ReplaceSourceManager2 manager(comp, std::move(keys), config, callback);
    manager.replace(json);
}

void ReplaceSourceManager2::replace(RenderComp* comp, std::vector<std::string> keys,
                                    const std::string& json, const AssetCallback& callback) {
    ReplaceSourceManager2 manager(comp, std::move(keys), callback);
    manager.replace(json);
}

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
    if (json.empty() || !mManager) return;
    if (mContext && mConfig && (mConfig->templateType() & kDynamicTemplate)) {
        for (const ReplaceableData& entry : getReplacedLayers(json))
            if (entry.found && !entry.layers.empty()) applyDynamicEntry(entry);
        unloadUnusedSources();
        return;
    }
    rapidjson::Document document;
    JsonParseError error;
    if (!Json::parse(document, json, "replaceable JSON", &error) || !document.IsArray())
        VELogError("replace json parse error! %s", error.input.empty() ? "not an array" : error.describe().c_str());
    else
        replaceJsonElements(document);
    unloadUnusedSources();
}

bool ReplaceSourceManager2::elementObject(const rapidjson::Value& element, size_t index) {
    mEntryName = "element " + std::to_string(index);
    if (element.IsObject()) return true;
    missedSlot("it is " + Json::describe(element) + ", not an object");
    return false;
}

bool ReplaceSourceManager2::onlyTypeOrReplaces(const rapidjson::Value& element) {
    for (auto m = element.MemberBegin(); m != element.MemberEnd(); ++m)
        if (!jsonKeyIs(m->name, "replaces") && !jsonKeyIs(m->name, "type")) return false;
    return true;
}

std::string ReplaceSourceManager2::drawText(rapidjson::Document& document, const TextAttr& attr,
                                            const std::string& name) {
    std::string failure;
    const std::string path = drawTextImage(document, attr, mAssetCallback, name, &failure);
    if (!failure.empty()) textNotShown(name, failure);
    return path;
}

void ReplaceSourceManager2::textNotShown(const std::string& name, const std::string& cause) {
    const std::string what = name.empty() ? std::string("a text") : name;
    VELogError("Text of %s not drawn: %s", what.c_str(), cause.c_str());
    mManager->countFailedReplacement(what + ": " + cause);
}

AVSource* ReplaceSourceManager2::loadTextPicture(const std::string& path, const std::string& configJson,
                                                 const std::string& name) {
    // An empty path: nothing drawn here, or already counted.
    if (path.empty()) return nullptr;
    if (!FileManager::exist(path)) {
        textNotShown(name, "its picture '" + Json::printable(path) + "' does not exist");
        return nullptr;
    }
    AVSource* image = createFileSource(path, configJson);
    if (image && !image->isValid()) {
        mManager->removeSource(image->key(), true);
        image = nullptr;
    }
    if (!image) textNotShown(name, "its picture '" + Json::printable(path) + "' does not load");
    return image;
}

void ReplaceSourceManager2::missedSlot(const std::string& why) {
    const std::string what = mEntryName.empty() ? std::string("a \"replaces\" entry") : mEntryName;
    VELogError("Replaceable JSON %s reaches no slot: %s", what.c_str(), why.c_str());
    mManager->countFailedReplacement(what + ": " + why);
}

std::string ReplaceSourceManager2::placeholderBeyond(size_t index) const {
    const size_t count = mConfig ? mConfig->getReplaceableAssets().size() : 0;
    return "its index " + std::to_string(index) + " is beyond the template's " + std::to_string(count) +
           (count == 1 ? " placeholder" : " placeholders");
}

std::string ReplaceSourceManager2::noSlotSource(size_t index) const {
    const std::vector<AssetConfig*> assets = mConfig ? mConfig->getReplaceableAssets() : std::vector<AssetConfig*>();
    if (index >= assets.size() || !assets[index]) return placeholderBeyond(index);
    return placeholderName(index) + " has no source: the template's file '" + Json::printable(assets[index]->name) +
           "' was refused or does not load";
}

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
        if (const rapidjson::Value* list = Json::arrayMember(element, "replaces"))
            precise.emplace_back(list, i);
    }
    for (const auto& list : precise) {
        rapidjson::SizeType n = 0;
        for (const rapidjson::Value& entry : list.first->GetArray()) {
            mEntryName = "element " + std::to_string(list.second) + ", \"replaces\" entry " + std::to_string(n++);
            if (entry.IsObject())
                preciseReplace(entry);
            else
                missedSlot("it is " + Json::describe(entry) + ", not an object");
        }
    }
    mEntryName.clear();
}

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
    mManager->replacementFileUsable(assets[index]->uiKey.empty() ? assets[index]->key : assets[index]->uiKey,
                                    path, file);
    if (!file) return;
    AVSource* shown = replaceMediaFile(file, slot, attr, nullptr);
    if (!shown) return;
    shown->setConfigJson(slot->getConfigJson());
    mManager->replaceAVSource(slot, shown, file);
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
    const rapidjson::Value* ui = parseObject(slot->getConfigJson(), document) ? Json::member(document, "ui") : nullptr;
    const rapidjson::Value* uiType = ui ? Json::member(*ui, "type") : nullptr;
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
    mManager->replaceAVSource(slot, image, nullptr);
}

void ReplaceSourceManager2::unloadUnusedSources() {
    const std::map<std::string, AVSource*> sources = mManager->allSources();
    for (const auto& entry : sources)
        if (entry.second && entry.second->passesUseThisSource().empty())
            mManager->unloadSource(entry.second);
}

// ---- precise replacements ----

void ReplaceSourceManager2::preciseReplace(const rapidjson::Value& entry) {
    const rapidjson::Value* typeValue = Json::lastMember(entry, "type");
    int type = 0;
    if (!typeValue || !Json::readInt(*typeValue, type) || type < 1 || type > 3) {
        missedSlot("its \"type\" is missing or not 1, 2 or 3");
        return;
    }
    switch (type) {
        case 1:
            preciseMediaReplace(entry);
            break;
        case 2:
            preciseTextReplace(entry);
            break;
        case 3:
            precisePowerTextReplace(entry);
            break;
        default:
            break;
    }
}

namespace {

// The members of a "replaces" entry; a later member of a name overwrites.
template <typename Attr>
struct PreciseEntry {
    std::string file;
    std::string key;
    int keyMode = 1;
    Attr attr;

    explicit PreciseEntry(const rapidjson::Value& entry) {
        for (auto m = entry.MemberBegin(); m != entry.MemberEnd(); ++m) {
            const rapidjson::Value& v = m->value;
            if (jsonKeyIs(m->name, "file"))
                Json::readString(v, file);
            else if (jsonKeyIs(m->name, "d_key"))
                Json::readString(v, key);
            else if (jsonKeyIs(m->name, "key_mode"))
                Json::readInt(v, keyMode);
            else if (jsonKeyIs(m->name, "attr") && v.IsObject())
                attr = Attr(v);
        }
    }
};

// The AV layers of `root` and its nested compositions with the UI key.
std::vector<RenderAVLayer*> avLayersWithKey(RenderComp* root, const std::string& key) {
    std::vector<RenderAVLayer*> out;
    if (!root || key.empty()) return out;
    std::vector<RenderLayer*> found;
    root->digLayersByUIKey(key, found);
    for (RenderLayer* layer : found) {
        if (!layer || !(layer->layerType() & kAVLayer)) continue;
        if (auto* av = dynamic_cast<RenderAVLayer*>(layer)) out.push_back(av);
    }
    return out;
}

}  // namespace

std::vector<AVSource*> ReplaceSourceManager2::sourcesWithAssetKey(const std::string& key,
                                                                  bool textOnly) const {
    std::vector<AVSource*> out;
    if (key.empty()) return out;
    for (const std::string& k : mSourceKeys) {
        AVSource* s = mManager->source(k);
        if (!s || (textOnly && s->sourceType() != kTextSource)) continue;
        rapidjson::Document document;
        if (!parseObject(s->getConfigJson(), document)) continue;
        if (AssetConfig(document).uiKey == key) out.push_back(s);
    }
    return out;
}

std::string ReplaceSourceManager2::noLayer(const std::string& key) {
    return "Can't find replaceable layer with key '" + Json::printable(key) + "'! (no layer has this \"ui_key\")";
}

std::string ReplaceSourceManager2::noSource(const std::string& key) {
    return "Can't find source with key '" + Json::printable(key) + "'! (no placeholder has this \"ui_key\")";
}

std::string ReplaceSourceManager2::noTextSource(const std::string& key) const {
    if (!sourcesWithAssetKey(key, false).empty())
        return "the placeholder '" + Json::printable(key) + "' takes a picture or video, not a text";
    return noSource(key);
}

AVSource* ReplaceSourceManager2::createFileSource(const std::string& path,
                                                  const std::string& configJson) {
    const std::string key =
        mManager->createAVFileSource(path, Unique::GenerateID(), 0.0f, configJson);
    return key.empty() ? nullptr : mManager->source(key);
}

void ReplaceSourceManager2::cacheLikeOldSource(AVSource* fileSource, AVSource* oldSource) {
    SourceManager* cache = mManager->sourceManager();
    if (!cache || !fileSource || !oldSource) return;
    std::vector<TimeData> ranges = cache->getTimeRangeWithFilePath(oldSource->mainFile(), oldSource->key());
    cache->addSource(fileSource->cacheInfo(), ranges, Edit::kVeAssetCacheModeDefault,
                     Edit::kVeAssetReadModeForward, nullptr);
}

void ReplaceSourceManager2::preciseMediaReplace(const rapidjson::Value& entry) {
    PreciseEntry<MediaAttr> e(entry);
    if (!FileManager::exist(e.file)) {
        VELogWarn("file:%s is not exist!", e.file.c_str());
        mManager->replacementFileUsable(e.key, e.file, nullptr);
        return;
    }
    if (e.keyMode != 1) {
        const std::vector<RenderAVLayer*> layers = avLayersWithKey(mManager, e.key);
        if (layers.empty()) {
            missedSlot(noLayer(e.key));
            return;
        }
        AVSource* file = createFileSource(e.file, std::string());
        mManager->replacementFileUsable(e.key, e.file, file);
        if (file) mediaIntoLayers(file, layers, e.attr);
        return;
    }

    // Source selection places nothing.
    e.attr.hasPosition = false;
    const std::vector<AVSource*> candidates = sourcesWithAssetKey(e.key, false);
    if (candidates.empty()) {
        missedSlot(noSource(e.key));
        return;
    }
    // The file is checked (and counted) once; every slot then takes it or not.
    bool checked = false;
    bool usable = true;
    for (AVSource* slot : candidates) {
        AVSource* file = createFileSource(e.file, std::string());
        if (!checked) {
            checked = true;
            usable = mManager->replacementFileUsable(e.key, e.file, file);
        }
        if (!file) continue;
        if (!usable || !file->isValid()) {
            mManager->removeSource(file->key(), true);
            continue;
        }
        AVSource* shown = replaceMediaFile(file, slot, e.attr, nullptr);
        if (!shown) {
            mManager->removeSource(file->key(), true);
            continue;
        }
        shown->setConfigJson(slot->getConfigJson());
        mManager->replaceAVSource(slot, shown, file);
        mNewSources.push_back(file->key());
    }
}

void ReplaceSourceManager2::mediaIntoLayers(AVSource* file, const std::vector<RenderAVLayer*>& layers,
                                            const MediaAttr& attr) {
    for (RenderAVLayer* layer : layers) {
        if (!file->isValid()) break;
        AVSource* old = layer ? layer->layerSource() : nullptr;
        if (!old) continue;
        AVSource* shown = replaceMediaFile(file, old, attr, layer);
        if (!shown) continue;
        layer->setSourceID(shown->key(), true);
        if (shown != file) mNewSources.push_back(shown->key());
        cacheLikeOldSource(file, old);
    }
    mNewSources.push_back(file->key());
}

void ReplaceSourceManager2::preciseTextReplace(const rapidjson::Value& entry) {
    const PreciseEntry<TextAttr> e(entry);
    ReplaceSourceManager::countUnloadableFont(mManager, "key " + e.key, e.attr.fontFile);
    // The text-image document of a source, or false.
    auto textDocument = [&e](AVSource* s, rapidjson::Document& document, bool needImageType) {
        if (!parseObject(s->getConfigJson(), document)) return false;
        const AssetConfig asset(document);
        const rapidjson::Value* ui = Json::objectMember(document, "ui");
        if (asset.uiKey != e.key || !asset.replaceable || !ui) return false;
        if (!needImageType) return true;
        int type = 0;
        return Json::readInt(*ui, "type", type) && type == 2;
    };

    if (e.keyMode != 1) {
        const std::vector<RenderAVLayer*> layers = avLayersWithKey(mManager, e.key);
        if (layers.empty()) {
            missedSlot(noLayer(e.key));
            return;
        }
        for (RenderAVLayer* layer : layers) {
            AVSource* slot = layer->layerSource();
            if (!slot) continue;
            rapidjson::Document document;
            const std::string name = "slot '" + Json::printable(e.key) + "'";
            if (!textDocument(slot, document, true)) {
                missedSlot("layer " + Json::printable(layer->layerID()) + " keyed " + Json::printable(e.key) +
                           " shows no text drawn into a picture");
                continue;
            }
            AVSource* image = loadTextPicture(drawText(document, e.attr, name), slot->getConfigJson(), name);
            if (!image) continue;
            mManager->replaceAVSource(slot, image, nullptr);
            if (e.attr.hasPosition) placeLayer(layer, e.attr.position);
        }
        return;
    }

    // Draw every matching placeholder first, then put the images in.
    std::vector<std::pair<AVSource*, std::string>> drawn;
    if (!e.key.empty()) {
        for (const std::string& k : mSourceKeys) {
            AVSource* s = mManager->source(k);
            rapidjson::Document document;
            if (!s || !textDocument(s, document, false)) continue;
            drawn.emplace_back(s, drawText(document, e.attr, "slot '" + Json::printable(e.key) + "'"));
        }
    }
    if (drawn.empty()) {
        missedSlot(noTextSource(e.key));
        return;
    }
    for (const auto& item : drawn) {
        AVSource* slot = item.first;
        const std::vector<RenderAVLayer*> layers = slot->passesUseThisSource();
        AVSource* image =
            loadTextPicture(item.second, slot->getConfigJson(), "slot '" + Json::printable(e.key) + "'");
        if (!image) continue;
        mManager->replaceAVSource(slot, image, nullptr);
        if (e.attr.hasPosition)
            for (RenderAVLayer* layer : layers) placeLayer(layer, e.attr.position);
    }
}

void ReplaceSourceManager2::precisePowerTextReplace(const rapidjson::Value& entry) {
    PreciseEntry<TextAttr> e(entry);
    const std::string name = "key " + e.key;
    ReplaceSourceManager::countUnloadableFont(mManager, name, e.attr.fontFile);
    if (e.keyMode != 1) {
        const std::vector<RenderAVLayer*> layers = avLayersWithKey(mRootComp, e.key);
        if (layers.empty()) {
            missedSlot(noLayer(e.key));
            return;
        }
        for (RenderAVLayer* layer : layers) {
            AVSource* s = layer->layerSource();
            if (!s || s->sourceType() != kTextSource) continue;
            mManager->noteCallerText(replacePowerText(s, e.attr, layer), name);
        }
        return;
    }
    e.attr.hasPosition = false;
    const std::vector<AVSource*> candidates = sourcesWithAssetKey(e.key, true);
    if (candidates.empty()) {
        missedSlot(noTextSource(e.key));
        return;
    }
    for (AVSource* s : candidates) {
        replacePowerText(s, e.attr, nullptr);
        mManager->noteCallerText(s, name);
    }
}

// ---- media ----

RenderComp* ReplaceSourceManager2::createCompToCrop(RenderManager* manager, int W, int H,
                                                    AVSource* source, MediaAdaptType type) {
    MediaAttr attr;
    attr.adaptType = type;
    return createCompToCrop(manager, W, H, source, attr);
}

RenderComp* ReplaceSourceManager2::createCompToCrop(RenderManager* manager, int W, int H,
                                                    AVSource* source, const MediaAttr& attr) {
    if (!manager || !source || attr.adaptType == kAdaptNone) return nullptr;
    const int w = source->width(false);
    const int h = source->height(false);
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0) {
        VELogWarn("No crop composition of %dx%d for a %dx%d picture", W, H, w, h);
        return nullptr;
    }

    // A still lasts one frame at a rate so low that the frame covers any
    // render; anything else runs far beyond any render at its own rate.
    unsigned long frames = 1;
    float fps = 1e-10f;
    if (source->fileType() != kImageFile) {
        frames = 1000000000UL;
        fps = source->sourceDuration().fps();
        if (!(fps > 0.0f)) fps = manager->frameRate();
    }
    const std::string name = manager->createPreComp(W, H, frames, fps, Unique::GenerateID());
    RenderComp* comp = manager->comp(name);
    if (!comp) return nullptr;

    auto* layer = new RenderAVLayer(comp);
    layer->setSourceID(source->key(), true);
    const float sx = static_cast<float>(W) / static_cast<float>(w);
    const float sy = static_cast<float>(H) / static_cast<float>(h);
    if (attr.adaptType == kAdaptTransform) {
        Mat4 m;
        m.setWithAffine(attr.transform);
        Vec3 translation, scale;
        Quaternion q;
        m.decompose(translation, q, scale);
        Euler euler;
        euler.setWithQuaternion(q, Euler::kRotationOrderNone);
        layer->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), translation,
                                  Vec3(0.0f, 0.0f, euler.z * kRadiansToDegrees), scale, 0);
    } else {
        Vec3 scale(sx, sy, 1.0f);
        if (attr.adaptType == kAdaptFit) {
            const float s = std::min(sy, sx);
            scale = Vec3(s, s, 1.0f);
        } else if (attr.adaptType != kAdaptStretch) {
            const float s = std::max(sy, sx);
            scale = Vec3(s, s, 1.0f);
        }
        layer->setScaleAtTime(scale, 0);
        layer->setAnchorAtTime(Vec3(w * 0.5f, h * 0.5f, 0.0f), 0);
        layer->setPositionAtTime(Vec3(W * 0.5f, H * 0.5f, 0.0f), 0);
    }
    layer->setLayerDuration(TimeUnit(static_cast<long long>(frames), fps));
    comp->addLayer(layer, false, kLayerGroupContent);
    comp->contentLoaded();
    return comp;
}

AVSource* ReplaceSourceManager2::replaceMediaFile(AVSource* newSource, AVSource* oldSource,
                                                  const MediaAttr& attr, RenderAVLayer* layer) {
    const std::vector<RenderAVLayer*> layers = slotLayers(oldSource, layer);

    // The slot size: the attributes', else the asset's "size", else the old source's.
    int W = oldSource ? oldSource->width(false) : 0;
    int H = oldSource ? oldSource->height(false) : 0;
    if (attr.hasSize) {
        W = attr.width;
        H = attr.height;
    } else if (oldSource) {
        rapidjson::Document document;
        if (parseObject(oldSource->getConfigJson(), document)) {
            const rapidjson::Value* size = rapidjson::Pointer("/size").Get(document);
            if (size && size->IsArray() && size->Size() > 1 && (*size)[0].IsInt() &&
                (*size)[1].IsInt()) {
                W = (*size)[0].GetInt();
                H = (*size)[1].GetInt();
            }
        }
    }

    if (!newSource) return nullptr;
    if (!newSource->isValid()) return newSource;

    AVSource* result = newSource;
    const bool sameSize = newSource->width(false) == W && newSource->height(false) == H;
    if (attr.adaptType != kAdaptNone && (attr.adaptType == kAdaptTransform || !sameSize)) {
        RenderManager* manager = mManager;
        if (W <= 0 || H <= 0) {
            VELogWarn("Slot of %dx%d: the file %s fills it as it is", W, H,
                      newSource->mainFile().c_str());
        } else if (!pictureSizeAllowed(W, H)) {
            // No picture of that size could be drawn: the slot keeps the template's.
            const std::string what = mEntryName.empty() ? std::string("a media element") : mEntryName;
            const std::string slot = oldSource ? " (slot '" + oldSource->key() + "')" : std::string();
            VELogError("Replaceable JSON %s%s: its slot size %d x %d is %s; %s is not used", what.c_str(),
                       slot.c_str(), W, H, pictureLimitsText().c_str(), newSource->mainFile().c_str());
            mManager->countFailedReplacement(what + slot + ": slot size " + std::to_string(W) + " x " +
                                             std::to_string(H) + " past the picture limits");
            return nullptr;
        } else if (RenderComp* comp = createCompToCrop(manager, W, H, newSource, attr)) {
            const std::string key =
                manager->createCompSource(comp, Unique::GenerateID(), std::string());
            if (AVSource* wrapped = key.empty() ? nullptr : manager->source(key)) {
                result = wrapped;
                mNewComps.push_back(comp->name());
            }
        }
    }

    if (attr.hasVolume) newSource->setVolume(attr.volume);
    if (attr.loop > 0) newSource->setLoop(attr.loop == 1);
    if (attr.hasPosition)
        for (RenderAVLayer* l : layers) placeLayer(l, attr.position);
    return result;
}

void ReplaceSourceManager2::placeLayer(RenderLayer* layer, const Vec2& point) {
    if (!layer) return;
    const long long t = layer->layerInPoint().frameCount();
    RenderLayer* reference = layer->linkedLayer();
    long long referenceTime = t;
    if (!reference) {
        reference = layer->collapseCompLayer();
        if (reference) referenceTime = reference->localTimeToParentTime(t);
    }
    Mat4 world;
    if (reference && reference != layer) {
        world = reference->is3D() && !layer->is3D()
                    ? reference->getWorldAETransform2d(referenceTime, false)
                    : reference->getWorldAETransform(referenceTime, false, false);
    }
    Mat4 inverse;
    world.getInverse(inverse);
    Mat4 translation;
    translation.setTranslate(point.x, point.y, 0.0f);
    const Mat4 m = inverse * translation;

    Vec3 position, scale;
    Quaternion q;
    m.decompose(position, q, scale);
    Euler euler;
    euler.setWithQuaternion(q, Euler::kRotationOrderNone);
    layer->transformManager().clear();
    layer->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), position,
                              Vec3(euler.x, euler.y, euler.z) * kRadiansToDegrees, scale, 0);
}

// ---- texts ----

std::string ReplaceSourceManager2::drawTextImage(rapidjson::Document& document,
                                                 const TextAttr& attr,
                                                 const AssetCallback& callback,
                                                 const std::string& name, std::string* failure) {
    auto fail = [failure](const std::string& cause) {
        if (failure) *failure = cause;
        return std::string();
    };
    if (!document.IsObject()) return fail("its text configuration is no JSON object");
    auto uiMember = document.FindMember("ui");
    if (uiMember == document.MemberEnd() || !uiMember->value.IsObject())
        return fail("its text configuration has no \"ui\" object");
    rapidjson::Value& ui = uiMember->value;
    auto& allocator = document.GetAllocator();

    // The text box decides whether there is anything to draw.
    int boxWidth = 0, boxHeight = 0;
    if (const rapidjson::Value* edit = Json::member(ui, "editSize")) {
        boxWidth = intElement(*edit, 0);
        boxHeight = intElement(*edit, 1);
    } else {
        bool badArea = true;
        const rapidjson::Value* area = Json::arrayMember(ui, "area");
        if (area && area->Size() >= 4) {
            boxWidth = intElement(*area, 2);
            boxHeight = intElement(*area, 3);
            badArea = boxWidth == 0 || boxHeight == 0;
        }
        const rapidjson::Value* size = Json::arrayMember(document, "size");
        if (size && size->Size() >= 2) {
            const int canvasWidth = intElement(*size, 0);
            const int canvasHeight = intElement(*size, 1);
            setUiValue(ui, "/canvas/0", rapidjson::Value(canvasWidth), allocator);
            setUiValue(ui, "/canvas/1", rapidjson::Value(canvasHeight), allocator);
            if (badArea) {
                setUiValue(ui, "/area/2", rapidjson::Value(canvasWidth), allocator);
                setUiValue(ui, "/area/3", rapidjson::Value(canvasHeight), allocator);
                boxWidth = canvasWidth;
                boxHeight = canvasHeight;
            }
        }
    }
    if (boxWidth <= 0 || boxHeight <= 0 || boxWidth > kMaxTextImageSide ||
        boxHeight > kMaxTextImageSide)
        return fail("its text box " + std::to_string(boxWidth) + " x " + std::to_string(boxHeight) +
                    " is empty or larger than " + std::to_string(kMaxTextImageSide) + " pixels a side");

    if (!attr.fontFamily.empty()) setUiString(ui, "/font_family", attr.fontFamily, allocator);
    if (!attr.fontFile.empty()) setUiString(ui, "/font_file", attr.fontFile, allocator);
    if (attr.size > 0) setUiValue(ui, "/size", rapidjson::Value(attr.size), allocator);
    if (attr.hasAdapt) setUiValue(ui, "/adapt", rapidjson::Value(attr.adapt), allocator);
    if (attr.hasText) setUiString(ui, "/default", attr.text, allocator);
    if (!attr.fill.isNil()) setUiString(ui, "/fill", attr.fill.toHexString(false), allocator);
    if (!attr.stroke.isNil()) setUiString(ui, "/stroke", attr.stroke.toHexString(false), allocator);
    if (attr.hasStrokeWidth)
        setUiValue(ui, "/width", rapidjson::Value(static_cast<double>(attr.strokeWidth)), allocator);
    if (attr.hasStrokeOverFill)
        setUiValue(ui, "/strokeOverFill", rapidjson::Value(attr.strokeOverFill), allocator);

    if (!callback) return fail("no painter draws it");
    const std::pair<std::string, bool> target = callback(document);
    // Drawn elsewhere (the external painter), or to be used as it is.
    if (target.second) return target.first;
    if (target.first.empty()) return fail("no path for its picture");

    std::unique_ptr<TextBuilder::ImageDataS, ImageRelease> image(
        TextDrawing::drawImage(ui, attr.fontFile, nullptr, false, name));
    if (!image || !image->valid)
        return fail("its picture '" + Json::printable(target.first) + "' could not be drawn");
    std::string cause;
    if (!TextDrawing::saveImage(*image, target.first, false, &cause))
        return fail("its picture '" + Json::printable(target.first) + "' could not be written: " + cause);
    return target.first;
}

namespace {

// The layer's own text source: when layers of other keys show the same one
// (two caption layers of one text asset), the layer is given a copy.
AVSource* ownTextSource(AVSource* source, RenderAVLayer* layer) {
    if (!layer) return source;
    const std::string key = layer->uiKey();
    bool shared = false;
    for (RenderAVLayer* user : source->passesUseThisSource())
        shared = shared || (user && user != layer && user->uiKey() != key);
    RenderManager* manager = layer->manager();
    if (!shared || !manager) return source;
    AVSource* own = manager->source(manager->duplicateSource(source->key()));
    if (!own) return source;
    layer->setAVSource(own);
    return own;
}

}  // namespace

AVSource* ReplaceSourceManager2::replacePowerText(AVSource* source, const TextAttr& attr,
                                                  RenderAVLayer* layer) {
    if (!source || source->sourceType() != kTextSource) return source;
    source = ownTextSource(source, layer);
    UserTextData* data = source->getUserTextData();
    if (!data) return source;
    if (attr.hasText) data->setContent(attr.text);
    if (!attr.fontFile.empty()) {
        data->setFontFile(attr.fontFile);
    } else if (!attr.fontFamily.empty()) {
        std::string font = RenderSettings::findFontByFontName(attr.fontFamily, "", attr.fontFamily);
        if (font.empty()) font = RenderSettings::getDefaultFont();
        data->setFontFile(font);
    }
    if (!attr.fill.isNil()) data->setFillColor(attr.fill);
    if (!attr.stroke.isNil()) data->setStrokeColor(attr.stroke);
    if (attr.hasStrokeWidth) data->setStrokeWidth(attr.strokeWidth);
    if (attr.hasStrokeOverFill) data->setStrokeOverFill(attr.strokeOverFill);
    if (attr.size >= 0) data->setFontSize(attr.size);

    TextSourceProvider* provider =
        attr.hasAdapt || attr.hasPosition ? source->getTextProvider() : nullptr;
    TextBuilder* builder = provider ? provider->getTextBuilder() : nullptr;
    if (attr.hasAdapt && builder) builder->setAdaptive(attr.adapt, false);
    if (!attr.hasPosition) return source;

    // The top-left corner of the text box lands on the position.
    Vec2 point = attr.position;
    if (builder) point = point - Vec2(static_cast<float>(builder->geometry().boxX()), static_cast<float>(builder->geometry().boxY()));
    for (RenderAVLayer* l : slotLayers(source, layer)) placeLayer(l, point);
    return source;
}

// ---- dynamic templates ----

std::vector<ReplaceSourceManager2::ReplaceableData> ReplaceSourceManager2::getReplacedLayers(
    const std::string& json) {
    std::vector<ReplaceableData> out;
    if (!mContext || !mConfig || mConfig->replaceJson().empty()) return out;
    rapidjson::Document document;
    JsonParseError error;
    if (!Json::parse(document, json, "replaceable JSON", &error) || !document.IsArray()) {
        VELogWarn("Replace config parse error! %s", error.input.empty() ? "not an array" : error.describe().c_str());
        return out;
    }
    if (mConfig->templateType() & kDynamicTemplate)
        handleDynamicTemplate(document, out);
    else
        VELogWarn("Support dynamic template only");
    return out;
}

void ReplaceSourceManager2::visitReplacements(RenderManager* context, const rapidjson::Value& root,
                                              const ReplacementVisitor& visit) {
    if (!root.IsArray()) return;
    int segment = -1;
    size_t index = 0;
    for (const rapidjson::Value& element : root.GetArray()) {
        const size_t elementIndex = index++;
        std::string mainFile;
        Json::readString(element, "main_file", mainFile);
        if (!mainFile.empty()) ++segment;
        const rapidjson::Value* replaces = Json::arrayMember(element, "replaces");
        if (!replaces || replaces->Empty()) continue;
        int position = 0;
        for (const rapidjson::Value& r : replaces->GetArray()) {
            ++position;
            std::vector<RenderAVLayer*> layers;
            std::vector<RenderComp*> comps;
            std::string key;
            if (!mainFile.empty()) {
                std::string prefix = "dtext";
                Json::readString(r, "d_key_prefix", prefix);
                segmentTargets(context, segment, position, prefix, layers, comps);
            } else if (Json::readString(r, "d_key", key) && !key.empty()) {
                for (RenderAVLayer* layer : avLayersWithKey(context, key)) {
                    layers.push_back(layer);
                    comps.push_back(context);
                }
            }
            visit(mainFile, r, layers, comps, elementIndex, static_cast<size_t>(position - 1));
        }
    }
}

void ReplaceSourceManager2::handleDynamicTemplate(const rapidjson::Value& root,
                                                  std::vector<ReplaceableData>& out) {
    // Elements a dynamic template reads nothing of, and attributes it does not apply.
    if (root.IsArray()) {
        for (rapidjson::SizeType i = 0; i < root.Size(); ++i) {
            const rapidjson::Value& element = root[i];
            if (!elementObject(element, i)) continue;
            std::string mainFile;
            Json::readString(element, "main_file", mainFile);
            const bool replaces = Json::arrayMember(element, "replaces") != nullptr;
            if (mainFile.empty() && !replaces && !onlyTypeOrReplaces(element))
                missedSlot("a dynamic template's element takes a file by \"main_file\" and texts by "
                           "\"replaces\"; it has neither");
            const rapidjson::Value* attr = Json::objectMember(element, "attr");
            if (!mainFile.empty() && attr && Json::member(*attr, "adapt_type") &&
                mManager->firstNotice("dynamic file adapt_type"))
                VELogWarn("Replaceable JSON element %u: \"attr\" \"adapt_type\" is not read for a dynamic "
                          "template's file; the template's \"expand\" fits every file",
                          static_cast<unsigned>(i));
        }
    }
    visitReplacements(mContext, root, [this, &out](const std::string& mainFile, const rapidjson::Value& r,
                                                   std::vector<RenderAVLayer*>& layers,
                                                   std::vector<RenderComp*>& comps, size_t element,
                                                   size_t position) {
        mEntryName = "element " + std::to_string(element) + ", \"replaces\" entry " + std::to_string(position);
        if (layers.empty() || comps.empty()) {
            if (!mainFile.empty()) {
                missedSlot("Can't find replaceable layer on " + Json::printable(mainFile) +
                           "! (no layer of its segment has the key its slot gives for this entry)");
            } else {
                std::string key;
                Json::readString(r, "d_key", key);
                missedSlot("Can't find d_key:" + Json::printable(key) + " (no layer has it)");
            }
            out.emplace_back();
            return;
        }
        int given = 0;
        if (!Json::readInt(r, "type", given) || given < 1 || given > 3)
            missedSlot("its \"type\" is missing or not 1, 2 or 3");
        ReplaceableData entry;
        entry.found = true;
        entry.layers = std::move(layers);
        entry.comps = std::move(comps);
        entry.mainFile = mainFile;
        entry.name = mEntryName;
        Json::readString(r, "file", entry.file);
        Json::readInt(r, "type", entry.type);
        const int type = entry.type;
        if (const rapidjson::Value* attr = Json::objectMember(r, "attr")) {
            if (type == 1)
                entry.mediaAttr = MediaAttr(*attr);
            else if (type == 2 || type == 3)
                entry.textAttr = TextAttr(*attr);
        }
        // A "text" inside "attr" wins over the object's own.
        std::string ownText;
        if ((type == 2 || type == 3) && !entry.textAttr.hasText &&
            Json::readString(r, "text", ownText)) {
            entry.textAttr.text = ownText;
            entry.textAttr.hasText = true;
        }
        // A text replacement that brings a file is applied as a media one.
        if (!entry.file.empty() && type == 2) entry.type = 1;
        out.push_back(std::move(entry));
    });
}

void ReplaceSourceManager2::segmentTargets(RenderManager* context, int segment, int position,
                                           const std::string& prefix,
                                           std::vector<RenderAVLayer*>& layers,
                                           std::vector<RenderComp*>& comps) {
    const DynamicConstructResult* result =
        context && segment >= 0
            ? context->dynamicConstructResult(static_cast<unsigned long>(segment))
            : nullptr;
    if (!result) return;
    for (size_t k = 0; k < result->layers.size(); ++k) {
        RenderAVLayer* using_ = result->layers[k];
        if (!using_) continue;
        // A using layer without a key borrows the first key among its source's users.
        std::string key = using_->uiKey();
        if (key.empty()) {
            if (AVSource* source = using_->layerSource()) {
                for (RenderAVLayer* user : source->passesUseThisSource()) {
                    if (user && !user->uiKey().empty()) {
                        key = user->uiKey();
                        break;
                    }
                }
            }
        }
        if (key.size() > 4 && key.compare(0, 4, "dimg") == 0) key = prefix + key.substr(4);
        RenderComp* copy = k < result->segments.size() ? result->segments[k] : nullptr;
        if (!copy) continue;
        std::vector<RenderLayer*> found;
        copy->digLayersByUIKey(key + "." + std::to_string(position), found);
        if (found.empty() || !found.front() || !(found.front()->layerType() & kAVLayer)) continue;
        if (auto* av = dynamic_cast<RenderAVLayer*>(found.front())) {
            layers.push_back(av);
            comps.push_back(copy);
        }
    }
}

void ReplaceSourceManager2::applyDynamicEntry(const ReplaceableData& entry) {
    AVSource* firstSource = entry.layers.front() ? entry.layers.front()->layerSource() : nullptr;
    if (entry.type == 2) {
        ReplaceSourceManager::countUnloadableFont(mManager, entry.name, entry.textAttr.fontFile);
        const std::string configJson = firstSource ? firstSource->getConfigJson() : std::string();
        rapidjson::Document document;
        const std::string name =
            entry.layers.front() ? "slot of layer " + Json::printable(entry.layers.front()->layerID()) : std::string();
        if (!parseObject(configJson, document) || !Json::objectMember(document, "ui")) {
            textNotShown(name, "its layer shows no text configuration with a \"ui\" object");
            return;
        }
        AVSource* image = loadTextPicture(drawText(document, entry.textAttr, name), configJson, name);
        if (!image) return;
        for (RenderAVLayer* layer : entry.layers)
            if (layer) layer->setSourceID(image->key(), true);
        mNewSources.push_back(image->key());
    } else if (entry.type == 3) {
        ReplaceSourceManager::countUnloadableFont(mManager, entry.name, entry.textAttr.fontFile);
        bool text = false;
        for (RenderAVLayer* layer : entry.layers) {
            AVSource* source = layer ? layer->layerSource() : nullptr;
            if (!source || source->sourceType() != kTextSource) continue;
            mManager->noteCallerText(replacePowerText(source, entry.textAttr, layer), entry.name);
            text = true;
        }
        if (!text) {
            mEntryName = entry.name;
            const RenderAVLayer* first = entry.layers.front();
            missedSlot("its layer '" + Json::printable(first ? first->uiKey() : std::string()) +
                       "' shows no text, which a power text needs");
        }
    } else if (entry.type == 1) {
        AVSource* file = createFileSource(entry.file, std::string());
        const RenderAVLayer* first = entry.layers.empty() ? nullptr : entry.layers.front();
        mManager->replacementFileUsable(first ? first->uiKey() : std::string(), entry.file, file);
        if (!file) return;
        if (!file->isValid()) {
            mManager->removeSource(file->key(), true);
            return;
        }
        mediaIntoLayers(file, entry.layers, entry.mediaAttr);
    }
}

}  // namespace Core
}  // namespace Quorvane
