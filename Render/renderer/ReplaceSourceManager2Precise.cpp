// ReplaceSourceManager2: precise replacements, the "replaces" entries that
// name a layer key.

#include "renderer/ReplaceSourceManager2.h"

#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/Unique.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/AssetConfig.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceLookups.h"
#include "renderer/ReplaceSourceManager.h"

namespace Quorvane {
namespace Core {

using ReplaceLookups::avLayersWithKey;
using ReplaceLookups::parseObject;

namespace {

// The members of a "replaces" entry; a later member of a name overwrites.
template <typename Attr>
struct PreciseEntry {
    // Both strings stay empty when the entry has no such member. An empty key later matches no
    // source in sourcesWithAssetKey(), so it ends as a missed slot.
    std::string file;
    std::string key;
    // 1, the default, picks sources by their asset's key. Any other value picks layers by their
    // own key.
    int keyMode = 1;
    Attr attr;

    // The entry must be a JSON object, since its members are walked without a test. Unknown names
    // are passed over. A second "attr" object replaces the first as a whole; the two are not
    // merged.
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

}  // namespace

// Sends one entry to the method for its type. An unusable type is counted as a missed slot and
// nothing else of the entry is looked at.
void ReplaceSourceManager2::preciseReplace(const rapidjson::Value& entry) {
    const rapidjson::Value* typeValue = Json::lastMember(entry, "type");
    int type = 0;
    // A type that is no integer is treated like a missing one. The range test comes before the
    // switch, so 0 or 4 gets the message instead of passing silently through the default case.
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

// Finds the sources by parsing the config JSON of each key in mSourceKeys, so the result follows
// the order of that list and each call repeats the parsing. With textOnly, other kinds are dropped
// before their JSON is parsed.
std::vector<AVSource*> ReplaceSourceManager2::sourcesWithAssetKey(const std::string& key,
                                                                  bool textOnly) const {
    std::vector<AVSource*> out;
    // Without this exit an empty key would match every source whose config yields an empty uiKey.
    if (key.empty()) return out;
    for (const std::string& k : mSourceKeys) {
        // A listed key may have no source behind it; such keys are skipped.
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

// Chooses the message after a text search found nothing. The search is repeated without the text
// filter: if a picture slot is keyed "photo" and the entry wants a text there, the second search
// finds it and the message says that the kind is wrong, not the key.
std::string ReplaceSourceManager2::noTextSource(const std::string& key) const {
    if (!sourcesWithAssetKey(key, false).empty())
        return "the placeholder '" + Json::printable(key) + "' takes a picture or video, not a text";
    return noSource(key);
}

// Loads a file as a new source held by the manager and gives nullptr when the manager returns no
// key. A non-null result can still be invalid, so callers test isValid() and give up a bad source
// with removeSource().
AVSource* ReplaceSourceManager2::createFileSource(const std::string& path,
                                                  const std::string& configJson) {
    const std::string key =
        mManager->createAVFileSource(path, Unique::GenerateID(), 0.0f, configJson);
    return key.empty() ? nullptr : mManager->source(key);
}

// Looks up the time ranges that the cache holds for the old source's file and key, then registers
// the new file for the same ranges. Does nothing if the cache or either source is null.
void ReplaceSourceManager2::cacheLikeOldSource(AVSource* fileSource, AVSource* oldSource) {
    SourceManager* cache = mManager->sourceManager();
    if (!cache || !fileSource || !oldSource) return;
    std::vector<TimeData> ranges = cache->getTimeRangeWithFilePath(oldSource->mainFile(), oldSource->key());
    cache->addSource(fileSource->cacheInfo(), ranges, Edit::kVeAssetCacheModeDefault,
                     Edit::kVeAssetReadModeForward, nullptr);
}

// Puts a picture or video file into the slots of a key. In layer mode one new source is shared by
// all the layers; in source mode every matching slot gets a file source of its own.
void ReplaceSourceManager2::preciseMediaReplace(const rapidjson::Value& entry) {
    PreciseEntry<MediaAttr> e(entry);
    // A missing file is reported with a null source before any slot is searched, so a wrong key is
    // not mentioned in that case.
    if (!FileManager::exist(e.file)) {
        VELogWarn("file:%s is not exist!", e.file.c_str());
        mManager->replacementFileUsable(e.key, e.file, nullptr);
        return;
    }
    if (e.keyMode != 1) {
        // The layers are looked up before the file is loaded, so an unknown key leaves no unused
        // source in the manager.
        const std::vector<RenderAVLayer*> layers = avLayersWithKey(mManager, e.key);
        if (layers.empty()) {
            missedSlot(noLayer(e.key));
            return;
        }
        AVSource* file = createFileSource(e.file, std::string());
        // Called for a null source too, so a file that does not load is reported as well.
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
        // Three matching slots give three sources from the same path, while
        // replacementFileUsable() runs for the first one and its answer holds for all three.
        AVSource* file = createFileSource(e.file, std::string());
        if (!checked) {
            checked = true;
            usable = mManager->replacementFileUsable(e.key, e.file, file);
        }
        if (!file) continue;
        // From here on, a file source that does not end up in a slot has to be removed, or it
        // would stay in the manager unused.
        if (!usable || !file->isValid()) {
            mManager->removeSource(file->key(), true);
            continue;
        }
        // The source to show may be another one than the file's, so both are passed on below. Null
        // means that this slot does not take the file; the next slots are still tried.
        AVSource* shown = replaceMediaFile(file, slot, e.attr, nullptr);
        if (!shown) {
            mManager->removeSource(file->key(), true);
            continue;
        }
        // The file source was created with an empty config. It takes over the slot's, which
        // carries the key that sourcesWithAssetKey() compares.
        shown->setConfigJson(slot->getConfigJson());
        mManager->replaceAVSource(slot, shown, file);
        mNewSources.push_back(file->key());
    }
}

// Shows one file source in several layers; `file` must not be null. A layer that is null, has no
// source or does not take the file is skipped.
void ReplaceSourceManager2::mediaIntoLayers(AVSource* file, const std::vector<RenderAVLayer*>& layers,
                                            const MediaAttr& attr) {
    for (RenderAVLayer* layer : layers) {
        // Tested again before each layer, so the loop ends as soon as the file is no longer valid.
        if (!file->isValid()) break;
        AVSource* old = layer ? layer->layerSource() : nullptr;
        if (!old) continue;
        AVSource* shown = replaceMediaFile(file, old, attr, layer);
        if (!shown) continue;
        layer->setSourceID(shown->key(), true);
        // The file itself is recorded once after the loop, so only a different source is recorded
        // here. If the first layer shows the file and the second another source, the list gains
        // that other source and then the file.
        if (shown != file) mNewSources.push_back(shown->key());
        cacheLikeOldSource(file, old);
    }
    mNewSources.push_back(file->key());
}

void ReplaceSourceManager2::preciseTextReplace(const rapidjson::Value& entry) {
    const PreciseEntry<TextAttr> e(entry);
    // Checked once per entry, so an unloadable font is not counted again for each slot.
    ReplaceSourceManager::countUnloadableFont(mManager, "key " + e.key, e.attr.fontFile);
    // The text-image document of a source, or false.
    auto textDocument = [&e](AVSource* s, rapidjson::Document& document, bool needImageType) {
        // The key must match, the asset must be replaceable and a "ui" object must exist. Layer
        // mode also demands type 2 there; source mode accepts any type.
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
            // A fresh document for each layer, because drawText() writes the caller's values into
            // it.
            rapidjson::Document document;
            const std::string name = "slot '" + Json::printable(e.key) + "'";
            // A layer that does not fit is counted as missed, and the remaining layers are still
            // served.
            if (!textDocument(slot, document, true)) {
                missedSlot("layer " + Json::printable(layer->layerID()) + " keyed " + Json::printable(e.key) +
                           " shows no text drawn into a picture");
                continue;
            }
            // The picture gets the slot's config as stored, not the document that drawText()
            // changed.
            AVSource* image = loadTextPicture(drawText(document, e.attr, name), slot->getConfigJson(), name);
            if (!image) continue;
            mManager->replaceAVSource(slot, image, nullptr);
            // Only the layer found by the key is moved here. Source mode moves all layers that
            // showed the slot.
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
            // The pair is kept even when drawing failed and the path is empty. An empty list
            // therefore means that no placeholder matched, not that no picture was made.
            drawn.emplace_back(s, drawText(document, e.attr, "slot '" + Json::printable(e.key) + "'"));
        }
    }
    if (drawn.empty()) {
        missedSlot(noTextSource(e.key));
        return;
    }
    for (const auto& item : drawn) {
        AVSource* slot = item.first;
        // The layers are listed before the replacement, since afterwards the slot cannot be relied
        // on to name them.
        const std::vector<RenderAVLayer*> layers = slot->passesUseThisSource();
        AVSource* image =
            loadTextPicture(item.second, slot->getConfigJson(), "slot '" + Json::printable(e.key) + "'");
        if (!image) continue;
        mManager->replaceAVSource(slot, image, nullptr);
        if (e.attr.hasPosition)
            for (RenderAVLayer* layer : layers) placeLayer(layer, e.attr.position);
    }
}

// Changes the text of text sources directly; no picture is made. Layer mode searches from
// mRootComp and may move the layers, while source mode changes the sources alone.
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
            // replacePowerText() may have given the layer a copy, so the returned source is noted
            // and not `s`.
            mManager->noteCallerText(replacePowerText(s, e.attr, layer), name);
        }
        return;
    }
    // Source selection places nothing, so a position in the entry is dropped.
    e.attr.hasPosition = false;
    const std::vector<AVSource*> candidates = sourcesWithAssetKey(e.key, true);
    if (candidates.empty()) {
        missedSlot(noTextSource(e.key));
        return;
    }
    for (AVSource* s : candidates) {
        // With no layer given no copy is made, so `s` is still the source that holds the text.
        replacePowerText(s, e.attr, nullptr);
        mManager->noteCallerText(s, name);
    }
}

}  // namespace Core
}  // namespace Quorvane
