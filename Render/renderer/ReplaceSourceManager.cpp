/*
 * Swaps the media and text of a built render tree for what a caller's JSON asks, along two routes.
 * replace_s takes an array of entries that name their targets by key, reads each into a small
 * struct, then points layers at new sources or rewrites text. getReplacedLayers resolves the
 * configured replaceable JSON instead: a dynamic template yields records in the form that replace
 * takes, while any other has its text applied directly and yields none. Layers refer to sources by
 * key through the RenderManager, so a swap registers the new source first, then moves the layers.
 * On the replace_s route the sources left without users are removed last.
 */
#include "renderer/ReplaceSourceManager.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/Color.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/Unique.h"
#include "foundation/Vec2.h"
#include "gl/PictureSize.h"
#include "log/corelog.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceSourceManager2.h"
#include "text/TextBuilder.h"
#include "text/TextDataCommon.h"

namespace Quorvane {
namespace Core {

namespace {

// Only assets of this type take "power_text" settings in handleNormalTemplate.
constexpr int kTextAsset = 6;

// Entries read a repeated key by its last occurrence.
struct AdvanceEntry {
    std::string key;
    int keyMode = 0;

    // Reads "ui_key" and "ui_key_mode"; true for them.
    bool readKey(const rapidjson::Value& name, const rapidjson::Value& v) {
        // The comma operator makes the result true even when the value has the wrong type, so a
        // key of this struct is used up and the caller's loop moves on.
        if (jsonKeyIs(name, "ui_key")) return Json::readString(v, key), true;
        if (jsonKeyIs(name, "ui_key_mode")) return Json::readInt(v, keyMode), true;
        return false;
    }
};

// A media entry read in one pass. hasPosition and hasSize tell an absent attribute from one given
// as zero, since zero is also the default of the values.
struct MediaEntry : AdvanceEntry {
    std::string file;
    Vec2 position{0.0f, 0.0f};
    int width = 0;
    int height = 0;
    int adaptType = 0;
    bool hasPosition = false;
    bool hasSize = false;

    // The entry must be an object, which replace_s checks beforehand: rapidjson asserts when
    // members of another type are walked.
    explicit MediaEntry(const rapidjson::Value& entry) {
        for (auto m = entry.MemberBegin(); m != entry.MemberEnd(); ++m) {
            if (readKey(m->name, m->value)) continue;
            if (jsonKeyIs(m->name, "main_file"))
                Json::readString(m->value, file);
            else if (jsonKeyIs(m->name, "attr") && m->value.IsObject())
                readAttr(m->value);
        }
    }

    // A later "attr" object replaces all of an earlier one.
    void readAttr(const rapidjson::Value& attr) {
        // Cleared first so that nothing of an earlier object survives: an "attr" with a size
        // followed by one with only a position ends with hasSize false.
        position = Vec2(0.0f, 0.0f);
        width = height = adaptType = 0;
        hasPosition = hasSize = false;
        for (auto m = attr.MemberBegin(); m != attr.MemberEnd(); ++m) {
            const rapidjson::Value& v = m->value;
            // One number is enough: [40] gives (40, 0). An empty array counts as no position at
            // all.
            if (jsonKeyIs(m->name, "position_ali") && v.IsArray() && !v.Empty()) {
                double x = 0.0, y = 0.0;
                Json::readNumber(v[0], x);
                if (v.Size() > 1) Json::readNumber(v[1], y);
                position = Vec2(static_cast<float>(x), static_cast<float>(y));
                hasPosition = true;
            } else if (jsonKeyIs(m->name, "size") && v.IsArray() && !v.Empty()) {
                // Zeroed so that a repeated "size" with fewer numbers does not keep the old
                // height: [640, 360] and then [200] ends as 200 and 0.
                width = height = 0;
                Json::readInt(v[0], width);
                if (v.Size() > 1) Json::readInt(v[1], height);
                hasSize = true;
            } else if (jsonKeyIs(m->name, "adapt_type")) {
                Json::readInt(v, adaptType);
            }
        }
    }
};

// A text entry. TextAttr does the reading of the attributes, from a filtered copy of the
// "power_text" object.
struct TextEntry : AdvanceEntry {
    ReplaceSourceManager2::TextAttr attr;

    explicit TextEntry(const rapidjson::Value& entry) {
        for (auto m = entry.MemberBegin(); m != entry.MemberEnd(); ++m) {
            if (readKey(m->name, m->value)) continue;
            if (jsonKeyIs(m->name, "power_text") && m->value.IsObject()) readText(m->value);
        }
    }

    // The keys of a "power_text" object; a later object replaces all of an earlier one.
    void readText(const rapidjson::Value& text) {
        // Only the six keys listed below reach TextAttr. AddMember takes over its arguments, hence
        // the copies made with the allocator of this document. A repeated key is added again, not
        // merged, so TextAttr meets the occurrences in their order.
        rapidjson::Document known;
        known.SetObject();
        auto& allocator = known.GetAllocator();
        for (auto m = text.MemberBegin(); m != text.MemberEnd(); ++m) {
            for (const char* name : {"text", "font_family", "fill", "size", "adapt", "position_ali"}) {
                if (!jsonKeyIs(m->name, name)) continue;
                known.AddMember(rapidjson::Value(m->name, allocator), rapidjson::Value(m->value, allocator),
                                allocator);
            }
        }
        attr = ReplaceSourceManager2::TextAttr(known);
    }
};

// The AV layers of the composition and its nested ones with the UI key.
std::vector<RenderAVLayer*> avLayersWithKey(RenderComp* root, const std::string& key) {
    std::vector<RenderAVLayer*> out;
    std::vector<RenderLayer*> found;
    // An empty key finds nothing, so an entry without "ui_key" changes no layer.
    if (root && !key.empty()) root->digLayersByUIKey(key, found);
    for (RenderLayer* layer : found) {
        // The type is tested as a bit set, and the cast then confirms the class, so both must
        // agree before a layer is returned.
        if (!layer || !(layer->layerType() & kAVLayer)) continue;
        if (auto* av = dynamic_cast<RenderAVLayer*>(layer)) out.push_back(av);
    }
    return out;
}

// Registered sources, in key order, whose asset "ui_key" is `key`.
std::vector<AVSource*> sourcesWithAssetKey(RenderManager* manager, const std::string& key,
                                           bool textOnly) {
    // The list is complete before callers register new sources. Those can be given the config JSON
    // of the source they replace, and with it the same key, so a walk of the live registry could
    // meet them again.
    std::vector<AVSource*> out;
    if (key.empty()) return out;
    for (const auto& entry : manager->allSources()) {
        AVSource* s = entry.second;
        if (!s || (textOnly && s->sourceType() != kTextSource)) continue;
        // The key is read out of the config JSON, parsed anew on each call, so the cost grows with
        // the number of registered sources. Sources with an empty or malformed config are passed
        // over.
        const std::string& json = s->getConfigJson();
        rapidjson::Document document;
        if (json.empty() || !Json::parse(document, json, "layer config JSON") || !document.IsObject())
            continue;
        if (AssetConfig(document).uiKey == key) out.push_back(s);
    }
    return out;
}

// Creation reports failure by an empty key, which becomes null here. Callers must test the result,
// as fileUsable does.
AVSource* newFileSource(RenderManager* manager, const std::string& path) {
    const std::string key = manager->createAVFileSource(path, Unique::GenerateID(), 0.0f, std::string());
    return key.empty() ? nullptr : manager->source(key);
}

// Deletes the replaced sources that no layer uses any more, with the
// compositions they alone show.
void deleteUnusedSources(RenderManager* manager, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        AVSource* s = manager->source(key);
        // A key can be listed twice, as two layers may have shared one old source. The null test
        // covers a source that an earlier turn has removed.
        if (!s || !s->passesUseThisSource().empty()) continue;
        // Fetched before the removal, because s must not be used once its source is removed.
        RenderComp* shown = s->sourceType() == kRenderComp ? s->sourceComp() : nullptr;
        manager->removeSource(key, true);
        if (!shown) continue;
        // Searched after the removal, so the source just removed does not count. If A and B both
        // show composition C and only A is unused, A goes and C stays for B.
        bool stillShown = false;
        for (const auto& entry : manager->allSources())
            stillShown = stillShown || (entry.second && entry.second->sourceComp() == shown);
        if (!stillShown) manager->removeComp(shown->name(), true);
    }
}

// What a replacement's text members are handed to.
struct TextSetters {
    // All four must be set: applyTextMembers calls them without a test, and calling an empty
    // std::function throws.
    std::function<void(const std::string&)> text;
    std::function<void(const Color&)> fill;
    std::function<void(const Color&)> stroke;
    std::function<void(const std::string&)> fontFile;
};

// Hands "text", "fill", "stroke" and "font_file" over in their order;
// values of another type, and texts that are no colour, are passed over.
void applyTextMembers(const rapidjson::Value& settings, const TextSetters& set) {
    if (!settings.IsObject()) return;
    // A repeated key calls its setter once for each readable value, so with setters that
    // overwrite, the last one wins.
    for (auto m = settings.MemberBegin(); m != settings.MemberEnd(); ++m) {
        std::string text;
        Color color;
        if (jsonKeyIs(m->name, "text")) {
            if (Json::readString(m->value, text)) set.text(text);
        } else if (jsonKeyIs(m->name, "fill")) {
            if (ReplaceSourceManager2::readColor(m->value, color)) set.fill(color);
        } else if (jsonKeyIs(m->name, "stroke")) {
            if (ReplaceSourceManager2::readColor(m->value, color)) set.stroke(color);
        } else if (jsonKeyIs(m->name, "font_file")) {
            if (Json::readString(m->value, text)) set.fontFile(text);
        }
    }
}

}  // namespace

ReplaceSourceManager::ReplaceSourceManager(RenderManager* manager) : mManager(manager) {}

ReplaceSourceManager::~ReplaceSourceManager() = default;

void ReplaceSourceManager::replace_s(const std::string& json) {
    rapidjson::Document document;
    if (!Json::parse(document, json, "advance replaceable JSON") || !document.IsArray()) return;
    replace_s(static_cast<const rapidjson::Value&>(document));
}

void ReplaceSourceManager::replace_s(const rapidjson::Value& json) {
    if (!mManager || !json.IsArray()) return;
    for (const rapidjson::Value& entry : json.GetArray()) {
        if (!entry.IsObject()) continue;
        // Types 0 and 1 are media and 2 is text. An entry with another type, or without a readable
        // one, is skipped and the entries after it still run.
        const rapidjson::Value* typeValue = Json::lastMember(entry, "source_type");
        int type = -1;
        if (!typeValue || !Json::readInt(*typeValue, type)) continue;
        if (type == 0 || type == 1)
            processMediaFile_s(entry);
        else if (type == 2)
            processText_s(entry);
    }
}

RenderComp* ReplaceSourceManager::createCompToCrop(int width, int height, AVSource* source,
                                                   MediaAdaptType type) {
    // Cover is the fallback: a type that is neither fit nor stretch, such as an unknown
    // "adapt_type" number in an entry, covers the slot.
    ReplaceSourceManager2::MediaAdaptType adapt = ReplaceSourceManager2::kAdaptCover;
    if (type == kMediaAdaptFit)
        adapt = ReplaceSourceManager2::kAdaptFit;
    else if (type == kMediaAdaptStretch)
        adapt = ReplaceSourceManager2::kAdaptStretch;
    return ReplaceSourceManager2::createCompToCrop(mManager, width, height, source, adapt);
}

// Key mode 1 selects sources by the key in their config and moves every layer that uses them. Any
// other mode selects layers by UI key and also honours size, position and adapt type.
void ReplaceSourceManager::processMediaFile_s(const rapidjson::Value& entry) {
    const MediaEntry e(entry);
    // A file that cannot be used is named once and counted; the entry is skipped.
    if (!FileManager::exist(e.file)) {
        mManager->replacementFileUsable(e.key, e.file, nullptr);
        return;
    }
    bool checked = false;
    bool usable = true;
    // The manager is asked about the file once per entry and its answer is kept, while each source
    // is still tested for validity. Three sources with the key thus mean three checks of isValid
    // but a single report.
    auto fileUsable = [&](AVSource* file) {
        if (!checked) usable = mManager->replacementFileUsable(e.key, e.file, file);
        checked = true;
        return usable && file && file->isValid();
    };
    // The source that shows the new file in a slot of W x H.
    auto slotSource = [&](AVSource* file, int W, int H, MediaAdaptType adapt,
                          const std::string& configJson) {
        // A file of the slot's exact size is used as it is. A 1920 x 1080 file in a 1080 x 1080
        // slot is put into a composition of 1080 x 1080 instead, whose source is handed the slot's
        // config JSON.
        if (file->width(false) == W && file->height(false) == H) return file;
        RenderComp* comp = createCompToCrop(W, H, file, adapt);
        // Here and below, a wrapper that cannot be made falls back to the bare file, so the result
        // is not null as long as the file passed in is not.
        if (!comp) return file;
        const std::string key = mManager->createCompSource(comp, Unique::GenerateID(), configJson);
        AVSource* wrapped = key.empty() ? nullptr : mManager->source(key);
        return wrapped ? wrapped : file;
    };
    // Replaced sources go once every layer has its new one.
    std::vector<std::string> replaced;

    if (e.keyMode == 1) {
        for (AVSource* old : sourcesWithAssetKey(mManager, e.key, false)) {
            // A copy, because setSourceID below changes which layers use the old source while this
            // list is walked.
            const std::vector<RenderAVLayer*> users = old->passesUseThisSource();
            // Each replaced source gets a file source of its own here, whereas the layer branch
            // below shares one among all its layers.
            AVSource* file = newFileSource(mManager, e.file);
            if (!fileUsable(file)) continue;
            // The slot attributes belong to layer selection: a source is covered.
            AVSource* shown = slotSource(file, old->width(false), old->height(false),
                                         kMediaAdaptCover, old->getConfigJson());
            for (RenderAVLayer* layer : users) layer->setSourceID(shown->key(), true);
            replaced.push_back(old->key());
        }
        deleteUnusedSources(mManager, replaced);
        return;
    }

    // Checked before any source is registered, so a refused size drops the entry and leaves the
    // render as it was.
    if (e.hasSize && e.width > 0 && e.height > 0 &&
        !checkPictureSize(("Advance replaceable JSON: \"size\" of " + e.key).c_str(), e.width, e.height))
        return;
    // The manager is itself a RenderComp and serves as the root of the search.
    const std::vector<RenderAVLayer*> layers = avLayersWithKey(mManager, e.key);
    // Leaving here means that no file source is registered for an entry without a target.
    if (layers.empty()) return;
    AVSource* file = newFileSource(mManager, e.file);
    if (!fileUsable(file)) return;
    for (RenderAVLayer* layer : layers) {
        // Without "size" each layer keeps its own dimensions, so one file can need a different
        // wrapper for each layer. With [300, 200] a layer of 500 x 500 gets a slot of 300 x 200.
        const int W = e.hasSize ? e.width : layer->width(false);
        const int H = e.hasSize ? e.height : layer->height(false);
        AVSource* old = layer->layerSource();
        // Taken before setSourceID gives the layer its new key. It is queued below for removal
        // unless it was empty or the layer already had the new source.
        const std::string oldKey = layer->sourceID();
        AVSource* shown = slotSource(file, W, H, static_cast<MediaAdaptType>(e.adaptType),
                                     old ? old->getConfigJson() : std::string());
        layer->setSourceID(shown->key(), true);
        if (!oldKey.empty() && oldKey != shown->key()) replaced.push_back(oldKey);
        if (e.hasPosition) ReplaceSourceManager2::placeLayer(layer, e.position);
    }
    deleteUnusedSources(mManager, replaced);
}

// Key mode 1 hands over the source with a null layer, while layer selection names the layer as
// well. Both reach text sources only: the first by the textOnly argument, the second by the test
// in the loop.
void ReplaceSourceManager::processText_s(const rapidjson::Value& entry) {
    const TextEntry e(entry);
    if (e.keyMode == 1) {
        for (AVSource* s : sourcesWithAssetKey(mManager, e.key, true))
            ReplaceSourceManager2::replacePowerText(s, e.attr, nullptr);
        return;
    }
    for (RenderAVLayer* layer : avLayersWithKey(mManager, e.key)) {
        AVSource* s = layer->layerSource();
        if (s && s->sourceType() == kTextSource) ReplaceSourceManager2::replacePowerText(s, e.attr, layer);
    }
}

// ---- slot lists applied by native callers ----

std::string ReplaceSourceManager::showFile(RenderManager* manager, const std::vector<RenderAVLayer*>& layers,
                                           const std::string& file, float fps, const std::string& configJson) {
    if (!manager) return std::string();
    // The file is registered once and all the layers share that source. An empty key tells the
    // caller that no layer was changed.
    const std::string key = manager->createAVFileSource(file, Unique::GenerateID(), fps, configJson);
    if (key.empty()) return key;
    for (RenderAVLayer* layer : layers)
        if (layer) layer->setSourceID(key, true);
    return key;
}

// Works from the general to the specific: the box from the asset config, then the look in its "ui"
// object, then the caller's replacement. The replacement must stay last, or the config would
// override it. Without "ui" the builder is left untouched.
void ReplaceSourceManager::setupSlotText(TextBuilder& builder, const rapidjson::Value& assetConfig,
                                         const rapidjson::Value& replacement) {
    const rapidjson::Value* ui = Json::objectMember(assetConfig, "ui");
    if (!ui) return;
    // A missing array element counts as 0.
    auto element = [](const rapidjson::Value* array, rapidjson::SizeType i) {
        int v = 0;
        if (array && i < array->Size()) Json::readInt((*array)[i], v);
        return v;
    };
    const rapidjson::Value* size = Json::arrayMember(assetConfig, "size");
    const int W = element(size, 0), H = element(size, 1);
    // "editSize" wins over "area": the box then starts at the origin, and no canvas size is set
    // here. With neither, the geometry is left to loadFromJson.
    if (const rapidjson::Value* edit = Json::arrayMember(*ui, "editSize")) {
        builder.geometry().setTextBox(0, 0, static_cast<uint32_t>(element(edit, 0)), static_cast<uint32_t>(element(edit, 1)));
    } else if (const rapidjson::Value* area = Json::arrayMember(*ui, "area")) {
        builder.geometry().setCanvasSize(static_cast<uint32_t>(W), static_cast<uint32_t>(H));
        // A zero extent takes that of the asset. With "size" [400, 300] and "area" [10, 20, 0,
        // 50], the box sits at (10, 20) and is 400 wide and 50 high.
        const int w = element(area, 2), h = element(area, 3);
        builder.geometry().setTextBox(element(area, 0), element(area, 1), static_cast<uint32_t>(w ? w : W),
                           static_cast<uint32_t>(h ? h : H));
    }
    builder.loadFromJson(*ui);
    // Set after loadFromJson, so the text ends up as box text whatever type the JSON gave.
    builder.geometry().setTextType(TextBuilder::kBoxText);

    // The packing function takes alpha first; changing the order of the arguments would swap
    // channels without an error.
    auto packed = [](const Color& c) { return TextLook::convertColor(c.a(), c.r(), c.g(), c.b()); };
    bool fontSet = false;
    TextSetters set;
    set.text = [&](const std::string& text) { builder.setContent(text); };
    set.fill = [&](const Color& c) {
        // A nil colour leaves the one from the config in place.
        if (!c.isNil()) builder.look().setFontColor(packed(c));
    };
    set.stroke = [&](const Color& c) {
        if (!c.isNil()) builder.look().setStrokeColor(packed(c));
    };
    set.fontFile = [&](const std::string& file) {
        builder.font().setFontFromFile(file, "", "");
        fontSet = true;
    };
    applyTextMembers(replacement, set);
    // The registered font is used only when the replacement named no font file. This must follow
    // applyTextMembers, whose setter raises fontSet.
    if (!fontSet) builder.font().setFontFromFile(builder.font().registeredFont(), "", "");
}

// Type 1 shows a file, type 3 writes text into the user data of the layers' sources, and type 2
// draws text to a PNG and shows that. Records without found layers, which handleDynamicTemplate
// also returns, are skipped.
void ReplaceSourceManager::replace(const std::vector<ReplaceableData>& slots) {
    if (!mManager) return;
    // Keys of the slot objects that nothing here reads, named once per call.
    static const std::set<std::string> kRead = {"type", "file", "text", "fill", "stroke", "font_file"};
    std::set<std::string> unread;
    // Logging from the destructor covers every way out of the function, an exception included. It
    // holds a reference to unread, which therefore has to be declared before it.
    struct UnreadReport {
        const std::set<std::string>& keys;
        ~UnreadReport() {
            if (keys.empty()) return;
            std::string names;
            // The separator goes only between names: keys a and b give "a", "b".
            for (const std::string& k : keys) names += (names.empty() ? "\"" : ", \"") + k + "\"";
            VELogWarn("Slot replacement: keys not read: %s (read: \"type\", \"file\", \"text\", \"fill\", "
                      "\"stroke\", \"font_file\")",
                      names.c_str());
        }
    } report{unread};
    for (const ReplaceableData& slot : slots) {
        if (!slot.found || slot.layers.empty()) continue;
        rapidjson::Document replacement;
        if (!Json::parse(replacement, slot.json, "replaceable slot JSON") || !replacement.IsObject())
            continue;
        for (auto m = replacement.MemberBegin(); m != replacement.MemberEnd(); ++m) {
            const std::string key(m->name.GetString(), m->name.GetStringLength());
            if (!kRead.count(key)) unread.insert(key);
        }
        int type = 0;
        if (!Json::readInt(replacement, "type", type)) continue;
        // The first layer stands for the whole slot: for types 1 and 2 its source supplies the
        // frame rate and config JSON of the one new source that all the layers then share.
        RenderAVLayer* first = slot.layers.front();
        AVSource* current = first ? first->layerSource() : nullptr;

        if (type == 1) {
            std::string file;
            if (!Json::readString(replacement, "file", file) || !current) continue;
            showFile(mManager, slot.layers, file, static_cast<float>(current->frameRate()),
                     current->getConfigJson());
        } else if (type == 3) {
            const std::string name = "layer " + (first ? first->layerID() : std::string("-"));
            // Called ahead of the loop, so a font that cannot be loaded counts once for the slot
            // and not once for each layer.
            countUnloadableFont(mManager, name, replacement);
            for (RenderAVLayer* layer : slot.layers) {
                // Looked up for each layer, as the layers of a slot may have different sources.
                // Those without user text data are left alone.
                AVSource* source = layer ? layer->layerSource() : nullptr;
                UserTextData* data = source ? source->getUserTextData() : nullptr;
                if (data) applyTextSettings(*data, replacement);
                if (data) mManager->noteCallerText(source, name);
            }
        } else if (type == 2) {
            if (!current) continue;
            const std::string& configJson = current->getConfigJson();
            rapidjson::Document assetConfig;
            // Without "ui" setupSlotText would return at once and leave an empty builder, so the
            // slot keeps its present picture.
            if (!Json::parse(assetConfig, configJson, "layer config JSON") ||
                !Json::objectMember(assetConfig, "ui"))
                continue;
            Config* config = mManager->config();
            if (!config) continue;
            // Renders forked from one parent share composition names: a fresh
            // id keeps their images apart.
            RenderComp* comp = first->parentComp();
            // The first layer needs no null test, as current was taken from it and tested above.
            // For layer L3 in composition main the name is main_L3temp- followed by the id and
            // .png.
            const std::string path = config->assetFile((comp ? comp->name() : std::string()) + "_" +
                                                       first->layerID() + "temp-" + Unique::GenerateID() + ".png");
            if (path.empty()) continue;
            TextBuilder builder(TextBuilder::kKeepLoaded);
            builder.setName("slot of layer " + first->layerID());
            countUnloadableFont(mManager, "layer " + first->layerID(), replacement);
            setupSlotText(builder, assetConfig, replacement);
            // A PNG holds straight alpha.
            if (!builder.drawToFile(path, nullptr, false)) continue;
            // Reached only after drawToFile reports success, so a failed drawing leaves the layers
            // with their old source.
            showFile(mManager, slot.layers, path, static_cast<float>(current->frameRate()), configJson);
        }
    }
}

// ---- replaceable slots of the caller's replaceable JSON ----

std::vector<ReplaceSourceManager::ReplaceableData> ReplaceSourceManager::getReplacedLayers() {
    std::vector<ReplaceableData> out;
    Config* config = mManager ? mManager->config() : nullptr;
    const std::string json = config ? config->replaceJson() : std::string();
    if (json.empty()) {
        VELogInfo("Replace config is empty!");
        return out;
    }
    rapidjson::Document document;
    JsonParseError error;
    // The top level must be an array, as both handlers below go through its elements.
    if (!Json::parse(document, json, "replaceable JSON", &error) || !document.IsArray()) {
        // An empty error input is taken to mean that the JSON was valid but of the wrong type.
        VELogWarn("Replace config parse error! %s", error.input.empty() ? "not an array" : error.describe().c_str());
        return out;
    }
    // The template type is tested as a bit set. Only the dynamic handler adds to the result; the
    // normal one applies its settings itself.
    if (config->templateType() & kDynamicTemplate)
        handleDynamicTemplate(document, out);
    else
        handleNormalTemplate(document, out);
    return out;
}

// Matches by position: element i belongs to replaceable asset i, so an element that changes
// nothing still holds its place. In [{}, {"power_text": {}}] the first is skipped and the second
// goes to asset 1.
void ReplaceSourceManager::handleNormalTemplate(rapidjson::Value& root,
                                                std::vector<ReplaceableData>&) {
    Config* config = mManager ? mManager->config() : nullptr;
    if (!config || !root.IsArray()) return;
    const std::vector<AssetConfig*> assets = config->getReplaceableAssets();
    for (rapidjson::SizeType i = 0; i < root.Size(); ++i) {
        const rapidjson::Value* settings = Json::member(root[i], "power_text");
        if (!settings || !settings->IsObject()) continue;
        // The index is tested first, so elements beyond the last asset are ignored before the list
        // is read.
        if (i >= assets.size() || !assets[i] || assets[i]->type != kTextAsset) continue;
        AVSource* source = mManager->source(assets[i]->key);
        // Marks that the caller supplied settings for the asset, before it is known whether its
        // source holds text data.
        assets[i]->replaced = true;
        UserTextData* data = source ? source->getUserTextData() : nullptr;
        countUnloadableFont(mManager, "asset " + assets[i]->key, *settings);
        if (data) applyTextSettings(*data, *settings);
        if (data) mManager->noteCallerText(source, "asset " + assets[i]->key);
    }
}

// Settings that are no object, or that name no font file, count nothing.
void ReplaceSourceManager::countUnloadableFont(RenderManager* manager, const std::string& slot,
                                               const rapidjson::Value& settings) {
    std::string file;
    if (manager && settings.IsObject() && Json::readString(settings, "font_file", file))
        countUnloadableFont(manager, slot, file);
}

void ReplaceSourceManager::countUnloadableFont(RenderManager* manager, const std::string& slot,
                                               const std::string& file) {
    if (!manager || file.empty()) return;
    // A trial load: the face is released when this function returns, and its only use is to learn
    // whether the file gives a font. The replacement itself goes on either way.
    std::unique_ptr<FontFace> face(TextFont::loadFontFaceFromFile(file, "", "", ""));
    if (!face) manager->countFailedReplacement("font of the text of " + slot + ": " + Json::printable(file));
}

void ReplaceSourceManager::applyTextSettings(UserTextData& data, const rapidjson::Value& settings) {
    // Comes before the setters, since a reset after them would undo what they stored.
    data.reset();
    TextSetters set;
    set.text = [&](const std::string& text) { data.setContent(text); };
    // Unlike in setupSlotText, a nil colour is handed on here, and likewise for the stroke.
    set.fill = [&](const Color& c) { data.setFillColor(c); };
    set.stroke = [&](const Color& c) { data.setStrokeColor(c); };
    set.fontFile = [&](const std::string& file) { data.setFontFile(file); };
    applyTextMembers(settings, set);
}

void ReplaceSourceManager::handleDynamicTemplate(rapidjson::Value& root,
                                                 std::vector<ReplaceableData>& out) {
    // Each call of the visitor adds exactly one record, found or not, so the result also shows
    // which replacements missed their target.
    ReplaceSourceManager2::visitReplacements(
        mManager, root,
        [this, &out](const std::string& mainFile, const rapidjson::Value& r,
                     std::vector<RenderAVLayer*>& layers, std::vector<RenderComp*>& comps, size_t, size_t) {
            ReplaceableData record;
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            // Written out as text because the records outlive the parsed document, which is local
            // to getReplacedLayers. replace parses it again.
            r.Accept(writer);
            const std::string json(buffer.GetString(), buffer.GetSize());
            parseReplaceAssetJson(r, record.assetData);
            if (layers.empty() || comps.empty()) {
                // A miss keeps what helps to identify it: the JSON when there is no main file,
                // otherwise the name of the main file.
                if (mainFile.empty()) {
                    VELogWarn("Can not find [d_key] or [d_key] is empty!");
                    record.json = json;
                } else {
                    VELogWarn("Can not find replaceable layer on %s!", mainFile.c_str());
                    record.mainFile = mainFile;
                }
                out.push_back(std::move(record));
                return;
            }
            record.found = true;
            // Empties the visitor's own lists, so nothing later in the callback may read them.
            record.layers = std::move(layers);
            record.comps = std::move(comps);
            record.json = json;
            record.mainFile = mainFile;
            out.push_back(std::move(record));
        });
    applyUserFileSettings(mManager);
}

// Members that are absent leave their field as it was. Colours stay plain strings here, while
// applyTextMembers reads them through readColor.
void ReplaceSourceManager::parseReplaceAssetJson(const rapidjson::Value& object,
                                                 ReplaceAssetData& data) {
    if (!object.IsObject()) return;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "d_key"))
            Json::readString(v, data.dKey);
        else if (jsonKeyIs(m->name, "d_key_prefix"))
            Json::readString(v, data.dKeyPrefix);
        else if (jsonKeyIs(m->name, "type"))
            Json::readInt(v, data.type);
        else if (jsonKeyIs(m->name, "text"))
            Json::readString(v, data.text);
        else if (jsonKeyIs(m->name, "fill"))
            Json::readString(v, data.fill);
        else if (jsonKeyIs(m->name, "stroke"))
            Json::readString(v, data.stroke);
        else if (jsonKeyIs(m->name, "font_file"))
            Json::readString(v, data.fontFile);
        else if (jsonKeyIs(m->name, "file"))
            Json::readString(v, data.file);
    }
}

void ReplaceSourceManager::applyUserFileSettings(RenderManager* context) {
    if (!context) return;
    // The first null ends the walk, so the results have to be numbered from 0 without gaps.
    for (unsigned long i = 0;; ++i) {
        const DynamicConstructResult* record = context->dynamicConstructResult(i);
        if (!record) break;
        for (RenderAVLayer* layer : record->layers) {
            // Follows the chain from the layer to its source, the composition shown there, the
            // slot of that composition, its replaceable layer and finally that layer's source. A
            // missing link skips the layer.
            AVSource* source = layer ? layer->layerSource() : nullptr;
            RenderComp* shown = source ? source->sourceComp() : nullptr;
            DynamicSourceComp* slot = shown ? shown->dynamicSourceSlot() : nullptr;
            RenderAVLayer* replaceable = slot ? slot->getReplaceableLayer() : nullptr;
            AVSource* media = replaceable ? replaceable->layerSource() : nullptr;
            // The asset info goes to the innermost media source, not to the source of the recorded
            // layer.
            if (media) media->setSourceInfo(record->assetInfo);
        }
    }
}

}  // namespace Core
}  // namespace Quorvane
