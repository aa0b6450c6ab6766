// ReplaceSourceManager2: the replacements of dynamic templates, segment by
// segment.

#include "renderer/ReplaceSourceManager2.h"

#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceLookups.h"
#include "renderer/ReplaceSourceManager.h"

namespace Quorvane {
namespace Core {

using ReplaceLookups::avLayersWithKey;
using ReplaceLookups::parseObject;

// Turns the replaceable JSON of a dynamic template into a list of layer changes, and applies one
// such change to its layers. getReplacedLayers parses the text; handleDynamicTemplate first
// reports elements it cannot use, then collects entries through visitReplacements, which takes the
// layers from segmentTargets or from a key search of the whole scene. Each visited object adds one
// entry, found or not, in the order of the JSON. applyDynamicEntry acts by the entry's type: 1
// shows a file, 2 a drawn picture of the text, 3 changes the text source itself. missedSlot names
// its culprit from mEntryName, so that member is set before each call.
std::vector<ReplaceSourceManager2::ReplaceableData> ReplaceSourceManager2::getReplacedLayers(
    const std::string& json) {
    std::vector<ReplaceableData> out;
    // The emptiness test looks at the project's own replaceable JSON, not at the argument that is
    // parsed below.
    if (!mContext || !mConfig || mConfig->replaceJson().empty()) return out;
    rapidjson::Document document;
    JsonParseError error;
    if (!Json::parse(document, json, "replaceable JSON", &error) || !document.IsArray()) {
        // An empty error input is taken to mean that the text parsed but its root is no array.
        VELogWarn("Replace config parse error! %s", error.input.empty() ? "not an array" : error.describe().c_str());
        return out;
    }
    // The template type is a set of flags, so the dynamic bit is tested and other bits may be set
    // beside it.
    if (mConfig->templateType() & kDynamicTemplate)
        handleDynamicTemplate(document, out);
    else
        VELogWarn("Support dynamic template only");
    return out;
}

// Two counters run here: elementIndex counts all elements, while segment counts those with a main
// file, because the construction results are numbered by file. With files in elements 0 and 2
// only, element 2 is visited with segment 1.
void ReplaceSourceManager2::visitReplacements(RenderManager* context, const rapidjson::Value& root,
                                              const ReplacementVisitor& visit) {
    if (!root.IsArray()) return;
    int segment = -1;
    size_t index = 0;
    for (const rapidjson::Value& element : root.GetArray()) {
        const size_t elementIndex = index++;
        std::string mainFile;
        Json::readString(element, "main_file", mainFile);
        // Counted before the skip below: an element with a file but no "replaces" still takes up a
        // segment number, or the later files would be matched with the wrong segment.
        if (!mainFile.empty()) ++segment;
        const rapidjson::Value* replaces = Json::arrayMember(element, "replaces");
        if (!replaces || replaces->Empty()) continue;
        int position = 0;
        for (const rapidjson::Value& r : replaces->GetArray()) {
            // Positions start at 1 because they become the suffix of the layer key; the visitor
            // gets the index from 0.
            ++position;
            std::vector<RenderAVLayer*> layers;
            std::vector<RenderComp*> comps;
            std::string key;
            if (!mainFile.empty()) {
                // This default serves when the object names no "d_key_prefix".
                std::string prefix = "dtext";
                Json::readString(r, "d_key_prefix", prefix);
                segmentTargets(context, segment, position, prefix, layers, comps);
            } else if (Json::readString(r, "d_key", key) && !key.empty()) {
                for (RenderAVLayer* layer : avLayersWithKey(context, key)) {
                    layers.push_back(layer);
                    // The manager itself stands as the composition of a layer found by a
                    // scene-wide search. One is pushed per layer, which keeps both lists the same
                    // length.
                    comps.push_back(context);
                }
            }
            // Called even when no layer was found, so that the visitor can report the miss. The
            // lists are new for each object and not read afterwards, so the visitor may move them
            // away.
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
            // Also puts the element's name into mEntryName, which missedSlot below relies on.
            if (!elementObject(element, i)) continue;
            std::string mainFile;
            Json::readString(element, "main_file", mainFile);
            // An empty "replaces" array is enough to pass this check.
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
        // The checking pass above left the name of the last element here, so each object sets its
        // own before anything is reported.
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
            // A placeholder entry with found false and no layers keeps the list in step with the
            // visited objects.
            out.emplace_back();
            return;
        }
        // Stays 0 when "type" is missing. A bad type is reported here but the entry is still
        // collected; applyDynamicEntry has no branch for it and changes nothing.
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
        // The type as given decides which attributes are read, even if the entry is turned into a
        // media one further down.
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

// Builds the layer key for each copy of the segment. A using layer keyed "dimg3", with prefix
// "dtext" and position 2, gives "dtext3.2", which is then searched inside that copy only.
void ReplaceSourceManager2::segmentTargets(RenderManager* context, int segment, int position,
                                           const std::string& prefix,
                                           std::vector<RenderAVLayer*>& layers,
                                           std::vector<RenderComp*>& comps) {
    // The segment is tested before the cast, since -1 would turn into a huge unsigned index.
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
        // A bare "dimg" has nothing after the prefix and is left as it is, as is a key that starts
        // differently.
        if (key.size() > 4 && key.compare(0, 4, "dimg") == 0) key = prefix + key.substr(4);
        // layers and segments are parallel by index; a using layer without a copy at its index is
        // passed over.
        RenderComp* copy = k < result->segments.size() ? result->segments[k] : nullptr;
        if (!copy) continue;
        std::vector<RenderLayer*> found;
        copy->digLayersByUIKey(key + "." + std::to_string(position), found);
        // Only the first match counts: if it is no AV layer, the copy yields nothing and further
        // matches are not tried.
        if (found.empty() || !found.front() || !(found.front()->layerType() & kAVLayer)) continue;
        if (auto* av = dynamic_cast<RenderAVLayer*>(found.front())) {
            layers.push_back(av);
            comps.push_back(copy);
        }
    }
}

void ReplaceSourceManager2::applyDynamicEntry(const ReplaceableData& entry) {
    // The first layer's source supplies the text configuration for the whole entry, so a type 2
    // text is drawn once and its picture shared by all the layers.
    AVSource* firstSource = entry.layers.front() ? entry.layers.front()->layerSource() : nullptr;
    if (entry.type == 2) {
        ReplaceSourceManager::countUnloadableFont(mManager, entry.name, entry.textAttr.fontFile);
        const std::string configJson = firstSource ? firstSource->getConfigJson() : std::string();
        rapidjson::Document document;
        const std::string name =
            entry.layers.front() ? "slot of layer " + Json::printable(entry.layers.front()->layerID()) : std::string();
        // The text attributes are written into the "ui" object, so without one there is nothing to
        // draw from.
        if (!parseObject(configJson, document) || !Json::objectMember(document, "ui")) {
            textNotShown(name, "its layer shows no text configuration with a \"ui\" object");
            return;
        }
        AVSource* image = loadTextPicture(drawText(document, entry.textAttr, name), configJson, name);
        // No further report is needed: a failed picture has already been counted, and an empty
        // path means nothing was drawn here.
        if (!image) return;
        for (RenderAVLayer* layer : entry.layers)
            if (layer) layer->setSourceID(image->key(), true);
        mNewSources.push_back(image->key());
    } else if (entry.type == 3) {
        ReplaceSourceManager::countUnloadableFont(mManager, entry.name, entry.textAttr.fontFile);
        bool text = false;
        for (RenderAVLayer* layer : entry.layers) {
            // Unlike a drawn picture, a power text is changed layer by layer. The source noted is
            // the one replacePowerText returns, which may be a new one made for this layer alone.
            AVSource* source = layer ? layer->layerSource() : nullptr;
            if (!source || source->sourceType() != kTextSource) continue;
            mManager->noteCallerText(replacePowerText(source, entry.textAttr, layer), entry.name);
            text = true;
        }
        if (!text) {
            // Entries are collected before they are applied, so mEntryName may hold another
            // entry's name by now.
            mEntryName = entry.name;
            const RenderAVLayer* first = entry.layers.front();
            missedSlot("its layer '" + Json::printable(first ? first->uiKey() : std::string()) +
                       "' shows no text, which a power text needs");
        }
    } else if (entry.type == 1) {
        AVSource* file = createFileSource(entry.file, std::string());
        const RenderAVLayer* first = entry.layers.empty() ? nullptr : entry.layers.front();
        // Called before the null test, so that a file for which no source could be created is
        // passed on too.
        mManager->replacementFileUsable(first ? first->uiKey() : std::string(), entry.file, file);
        if (!file) return;
        if (!file->isValid()) {
            // The unusable source was registered on creation and is taken out again; the layers
            // keep what they showed.
            mManager->removeSource(file->key(), true);
            return;
        }
        mediaIntoLayers(file, entry.layers, entry.mediaAttr);
    }
}

}  // namespace Core
}  // namespace Quorvane
