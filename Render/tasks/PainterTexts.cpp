/*
 * Turns caller texts into pictures through an external painter program, and puts those pictures
 * and the caller's sub-images into layers of the scene. Texts gather as JSON objects in mTextJson,
 * which is kept from one painter run to the next: buildTextJson() appends to it, drawTexts()
 * writes the whole list to a file and runs the painter on it, and the new pictures are put to use
 * only when that run succeeds. Lua texts end as paths inside the Lua data, while dynamic sub-texts
 * end as records in mSubAssets. drawSubTexts() has to run before replaceDynamicSubImgs(), which
 * places those records ahead of the sub-images.
 */
#include "tasks/PainterTexts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/FileManager.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/Unique.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

namespace {

// Caller text that becomes part of a file name keeps only [A-Za-z0-9._-], so
// it can neither leave the asset folder nor reach another file.
std::string namePart(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The ranges are spelled out, so the locale has no say. Each byte of a multi-byte UTF-8
        // character is replaced by itself: "a/é" becomes "a___", one underscore for the slash and
        // two for the letter.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return out;
}

// One entry of the sub-text, sub-image or script-data JSON. A key of another
// type counts as missing, a repeated key wins last, repeated arrays join.
struct SubEntry {
    std::string imgPath;
    std::string keyPrefix;
    std::string replaceKey;
    std::vector<std::string> strings;
    // Picks one of several segments that use imgPath, counted from 0; see segmentOf().
    int index = 0;
};

// Reads all three JSON forms; arrayKey names the one array that differs, "d_texts" or
// "d_img_paths". A value that is no object gives an empty entry, which the callers then turn down
// by their own checks for missing fields, so a bad element does not stop the rest of the list.
SubEntry readSubEntry(const rapidjson::Value& value, const char* arrayKey) {
    SubEntry e;
    if (!value.IsObject()) return e;
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "img_path") && v.IsString()) {
            e.imgPath = v.GetString();
        } else if (jsonKeyIs(m->name, "d_key_prefix") && v.IsString()) {
            e.keyPrefix = v.GetString();
        } else if (jsonKeyIs(m->name, "replace_key") && v.IsString()) {
            e.replaceKey = v.GetString();
        } else if (jsonKeyIs(m->name, "index") && v.IsInt()) {
            e.index = v.GetInt();
        } else if (jsonKeyIs(m->name, arrayKey) && v.IsArray()) {
            // Elements that are not strings are dropped and the later ones move up. ["a", 5, "b"]
            // gives two strings, and "b" then counts as the second one when layer keys ending in
            // ".1", ".2" are matched.
            for (const rapidjson::Value& s : v.GetArray())
                if (s.IsString()) e.strings.emplace_back(s.GetString(), s.GetStringLength());
        }
    }
    return e;
}

// Null for a null layer and for one without the kAVLayer bit, so callers need just one test before
// they use the source. The static_cast is valid only because the bit is tested first.
RenderAVLayer* asAVLayer(RenderLayer* layer) {
    return layer && (layer->layerType() & kAVLayer) ? static_cast<RenderAVLayer*>(layer) : nullptr;
}

// A missing layer or source gives an empty string, which buildTextJson() reports as a source
// without a configuration.
std::string configOf(RenderAVLayer* layer) {
    AVSource* source = layer ? layer->layerSource() : nullptr;
    return source ? source->getConfigJson() : std::string();
}

// A caption of the dynamic sub-text or sub-image JSON that reaches no layer:
// named in one ERROR line and counted as a failed replacement.
void missedCaption(RenderContext* context, const char* json, size_t index, const std::string& why) {
    const std::string what = std::string(json) + " entry " + std::to_string(index);
    VELogError("Dynamic %s reaches no slot: %s", what.c_str(), why.c_str());
    // The log line above is written even without a context; only the count needs one.
    if (context) context->countFailedReplacement(what + ": " + why);
}

// A text of the Lua data's "ve_sub_texts" that is not drawn: named by its
// placeholder in one ERROR line and counted as a failed replacement.
void missedLuaText(RenderContext* context, size_t index, const std::string& key, const std::string& why) {
    const std::string what = "Lua data text '" + Json::printable(key) + "' (\"ve_sub_texts\" entry " +
                             std::to_string(index) + ")";
    VELogError("%s is not drawn: %s", what.c_str(), why.c_str());
    if (context) context->countFailedReplacement(what + ": " + why);
}

// Why an entry for a user file finds no segment or no image slot.
std::string noSlotFor(const std::string& file, int index, bool segmentFound) {
    // The index is named only when it is not 0, as in " (use 2)", because then the file may well
    // be shown by some segments, just not by that many.
    if (!segmentFound)
        return "no segment shows " + Json::printable(file) + (index == 0 ? "" : " (use " + std::to_string(index) + ")");
    return "no free image slot (a layer keyed \"dimg...\") shows " + Json::printable(file) + " in its segment";
}

// An empty path counts as missing and never reaches access().
bool folderExists(const std::string& dir) {
    return !dir.empty() && access(dir.c_str(), F_OK) == 0;
}

// Image slots of a user file in a segment, handed out in bytewise order of
// slot name (UI key + source key); each slot serves one record per queue.
class ImageSlotQueue {
public:
    struct Slot {
        std::string key;
        std::string name;
        RenderAVLayer* layer = nullptr;
    };

    // Identifies one queue. Slots of the same file in differently named segments are handed out
    // separately.
    static std::string keyOf(DynamicSegmentComp* segment, const std::string& file) {
        return segment->name() + file;
    }

    // Hands out the first free slot and removes it, so the next entry for the same segment and
    // file gets the following one. When it returns false, slot.key is set but slot.name and
    // slot.layer are not.
    bool take(DynamicSegmentComp* segment, const std::string& file, Slot& slot) {
        slot.key = keyOf(segment, file);
        std::vector<std::string>& names = listFor(segment, file, slot.key);
        if (names.empty()) return false;
        slot.name = names.front();
        names.erase(names.begin());
        slot.layer = mLayers[slot.name];
        return true;
    }

    // Takes out the slot a drawn record already used.
    void remove(DynamicSegmentComp* segment, const std::string& file, const std::string& name) {
        std::vector<std::string>& names = listFor(segment, file, keyOf(segment, file));
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) names.erase(it);
    }

private:
    // Builds the queue on first use and returns the stored one afterwards. An emptied list stays
    // in the map and is found again, so used slots do not come back. The returned reference stays
    // valid while other queues are added, since std::map does not move its elements.
    std::vector<std::string>& listFor(DynamicSegmentComp* segment, const std::string& file,
                                      const std::string& key) {
        auto found = mNames.find(key);
        if (found != mNames.end()) return found->second;
        std::vector<std::string>& names = mNames[key];
        std::vector<RenderAVLayer*> layers;
        segment->getLayerForFile(file, layers);
        for (RenderAVLayer* layer : layers) {
            const std::string uiKey = layer->uiKey();
            // Only keys that start with "dimg" become slots. Callers rely on this when they cut
            // off four characters with substr(4). A shorter key simply compares as different.
            if (uiKey.compare(0, 4, "dimg") != 0) continue;
            const std::string name = uiKey + layer->sourceID();
            names.push_back(name);
            mLayers[name] = layer;
        }
        // The order is by bytes, not by number: a slot keyed "dimg10" is handed out before one
        // keyed "dimg2", because '1' sorts before '2'.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Free slot names by queue key; take() and remove() shorten these lists.
    std::map<std::string, std::vector<std::string>> mNames;
    // Layer of each slot name. Entries stay after the slot is taken. The pointers are borrowed
    // from the segment, so a queue object must not outlive the scene it was filled from.
    std::map<std::string, RenderAVLayer*> mLayers;
};

// Picks the index-th segment among those that use the file: with two such segments, 0 and 1 are
// valid and 2 gives null. The negative test comes first because the cast to size_t would turn -1
// into a huge number.
DynamicSegmentComp* segmentOf(RenderContext* context, const std::string& file, int index) {
    std::vector<DynamicSegmentComp*> segments;
    context->segmentsThatUsesFile(file, segments);
    if (index < 0 || size_t(index) >= segments.size()) return nullptr;
    return segments[size_t(index)];
}

void putFile(RenderContext* context, RenderLayer* layer, const std::string& file) {
    RenderAVLayer* av = asAVLayer(layer);
    if (!av) return;
    ReplaceSourceManager::showFile(context, {av}, file, 0.0f, std::string());
}

}  // namespace


// Notes a file for removal with the task. A path already noted is ignored, which matters for the
// text list: its name is the same for every run in a process, so a second drawTexts() brings the
// same path again.
void PainterTexts::keepTextPicture(std::vector<std::string>& pictures, const std::string& path) {
    if (std::find(pictures.begin(), pictures.end(), path) != pictures.end()) return;
    pictures.push_back(path);
    // The second registration covers a render ended by a signal, when the ordinary removal does
    // not get to run. If it fails, the path is still in pictures and only the warning tells of it.
    if (LeftoverFiles::enabled() && !LeftoverFiles::add(path))
        VELogWarn("Text picture %s would stay if this render were ended by a signal", path.c_str());
}

std::string PainterTexts::textListFileName() {
    return "text_list-" + std::to_string(static_cast<long>(getpid())) + ".json";
}

// Works on a parsed copy of the layer's configuration and touches `list` only after the last
// check, so a rejected text leaves the list as it was. `why` is written only on rejection.
bool PainterTexts::buildTextJson(std::string& list, const std::string& configJson,
                               const std::string& path, const std::string& text, std::string* why) {
    rapidjson::Document doc;
    if (!Json::parse(doc, configJson, "text config JSON")) {
        if (why) *why = configJson.empty() ? "its source has no configuration" : "its configuration does not parse";
        return false;
    }
    if (!doc.IsObject() || !Json::objectMember(doc, "ui")) {
        VELogWarn("Invalid text config json, skip %s", configJson.c_str());
        if (why) *why = "its configuration has no \"ui\" object";
        return false;
    }
    auto& alloc = doc.GetAllocator();
    doc.AddMember("output", rapidjson::Value(path.c_str(), alloc), alloc);
    // Looked up after AddMember() on purpose: adding a member can make rapidjson move the
    // document's members, which would leave an earlier pointer to "ui" dangling.
    rapidjson::Value& ui = *const_cast<rapidjson::Value*>(Json::objectMember(doc, "ui"));
    for (auto m = ui.MemberBegin(); m != ui.MemberEnd(); ++m)
        if (jsonKeyIs(m->name, "default"))
            m->value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
    if (!ui.HasMember("font")) {
        VELogWarn("Invalid text config json, skip %s", configJson.c_str());
        if (why) *why = "its configuration's \"ui\" names no \"font\"";
        return false;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    // The list holds bare objects joined by commas, such as {..},{..}, and drawTexts() adds the
    // brackets. An empty string therefore means that no text was accepted so far.
    if (!list.empty()) list += ",";
    list.append(buffer.GetString(), buffer.GetSize());
    // Noted before the painter creates the picture, so that one left by a run that fails halfway
    // is removed too.
    keepTextPicture(*mTextPictures, path);
    return true;
}

// Runs the painter on the whole list, texts of earlier runs included, so every run gets those
// again with their old output paths. An empty list returns false without a log line and without
// counting anything. Callers must not use the new pictures unless this returns true.
bool PainterTexts::drawTexts(int timeoutMs) {
    if (mTextJson.empty()) return false;
    const std::string content = "[" + mTextJson + "]";
    // The texts this run adds: the list keeps those of earlier runs.
    rapidjson::Document texts;
    // If the list does not parse, count falls back to mTextsRun and this run adds nothing to the
    // failure count. Example: after a run on 3 texts, 2 more are appended; count is 5, added is 2
    // and firstAdded is 3, so a failure names entries 3 and 4.
    const int count = Json::parse(texts, content, "text list") && texts.IsArray() ? int(texts.Size()) : mTextsRun;
    const int added = std::max(0, count - mTextsRun);
    const int firstAdded = mTextsRun;
    // Moved forward before anything can fail, so each text is charged to the first run that
    // includes it. A later failing run does not count it a second time.
    mTextsRun = std::max(mTextsRun, count);
    // The texts of this run are undrawn: counted, each listed by its picture.
    auto undrawn = [&](const std::string& cause) {
        mUndrawnTexts += added;
        for (int i = firstAdded; i < count && texts.IsArray(); ++i) {
            std::string output;
            Json::readString(texts[rapidjson::SizeType(i)], "output", output);
            mUndrawnTextNames.push_back("text picture '" + Json::printable(output) + "': " + cause);
        }
    };

    const std::string program = FileManager::join(mVuzoVorudivDir, "VuzoVorudiv");
    // Never the working folder of the process.
    if (mAssetDir.empty()) {
        VELogError("Text painter %s not run: no folder for its files (the render's work folder could not be made)",
                   program.c_str());
        undrawn("no folder for the painter's files");
        return false;
    }
    const std::string listPath = FileManager::join(mAssetDir, textListFileName());
    // Noted before writing, so that a list file left incomplete by a failed write is also removed.
    keepTextPicture(*mTextPictures, listPath);
    std::string cause;
    if (!FileManager::writeWhole(listPath, content.data(), content.size(), &cause)) {
        VELogError("Text painter %s not run: its text list %s cannot be written (%s)", program.c_str(),
                   listPath.c_str(), cause.c_str());
        undrawn("the painter's text list could not be written: " + cause);
        return false;
    }

    // A fault set beforehand stops the run only here, after the list has been written, so the list
    // file exists even when the painter does not start.
    if (!mPainterFault.empty()) {
        VELogError("Text painter %s not run: %s", program.c_str(), mPainterFault.c_str());
        undrawn("the painter was not run: " + mPainterFault);
        return false;
    }
    const std::vector<std::string> argv = {program, FileManager::join(mVuzoVorudivDir, "font_list.json"), listPath};
    bool timedOut = false;
    // Could not start, could not be waited for, or killed after its time
    // limit: the run logs the cause itself.
    const int status = MediaUtils::runProgramWithin(argv, timeoutMs, &timedOut);
    // status is a raw wait status, not an exit code, so WEXITSTATUS() may be read only after
    // WIFEXITED() holds. The test for -1 comes first because that value reports a failed run and
    // is no wait status.
    const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::string line = argv[0] + " " + argv[1] + " " + argv[2];
    VELogInfo("Run vuzovorudiv : %s : ret : %s", line.c_str(), ok ? "success" : "fail");
    if (ok) return true;
    // This general wording stays when status is -1; the cases below replace it with an exit code
    // or a signal number.
    std::string failed = "the painter failed";
    if (status != -1 && WIFEXITED(status)) {
        failed = "the painter ended with exit code " + std::to_string(WEXITSTATUS(status));
        VELogError("Text painter %s failed: it ended with exit code %d", program.c_str(), WEXITSTATUS(status));
    } else if (status != -1 && WIFSIGNALED(status)) {
        failed = "the painter was ended by signal " + std::to_string(WTERMSIG(status));
        VELogError("Text painter %s failed: it was ended by signal %d", program.c_str(), WTERMSIG(status));
    }
    undrawn(failed);
    return false;
}

// Appends the Lua data's texts to mTextJson and records in keyMap which picture belongs to which
// placeholder. Nothing is drawn and the Lua data is not changed here: drawSubTexts() does both
// afterwards.
void PainterTexts::buildScriptDataSubTexts(std::map<std::string, std::string>* keyMap) {
    rapidjson::Document doc;
    JsonParseError error;
    const bool parsed = Json::parse(doc, mLuaData, "script data", &error);
    const bool listsSubTexts = parsed && doc.IsObject() && doc.HasMember("ve_sub_texts");
    // Without a painter folder no sub-texts are drawn: only Lua data that
    // lists some says so.
    if (mVuzoVorudivDir.empty() && !listsSubTexts) return;
    if (!parsed) {
        VELogWarn("ScriptData : Empty or invalid sub text json of script data,  parsed with ret %d, "
                  "will skip draw and set sub text files (%s)",
                  error.code, error.describe().c_str());
        return;
    }
    // Stays null when "ve_sub_texts" is there but is not an array. missAll() and the loop below
    // both cope with that, so such data draws nothing.
    const rapidjson::Value* list = listsSubTexts ? Json::arrayMember(doc, "ve_sub_texts") : nullptr;
    // Every listed text is not drawn when the painter cannot run.
    auto missAll = [&](const std::string& why) {
        if (!list) return;
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
            missedLuaText(mContext, i, readSubEntry((*list)[i], "d_texts").replaceKey, why);
    };
    if (!folderExists(mAssetDir) || !folderExists(mVuzoVorudivDir)) {
        VELogWarn("ScriptData : Invalid asset dir %s, or invalid vuzovorudiv dir %s, check path exist!",
                  mAssetDir.c_str(), mVuzoVorudivDir.c_str());
        // The painter folder is checked before the asset folder, so when both are missing the
        // reason given is the painter folder.
        if (mVuzoVorudivDir.empty())
            missAll("no text painter folder is set");
        else if (!folderExists(mVuzoVorudivDir))
            missAll("the text painter folder " + Json::printable(mVuzoVorudivDir) + " does not exist");
        else
            missAll("the asset folder " + Json::printable(mAssetDir) + " does not exist");
        return;
    }
    if (!listsSubTexts) {
        VELogWarn("ScriptData: No sub text in script data, will skip");
        return;
    }
    if (!list || list->Empty() || !keyMap || !mContext) return;
    size_t index = 0;
    for (const rapidjson::Value& element : list->GetArray()) {
        const size_t n = index++;
        const SubEntry e = readSubEntry(element, "d_texts");
        // Enters the placeholder with an empty path before any check. If the entry is then
        // rejected but the painter run succeeds for others, the placeholder is replaced by nothing
        // instead of staying in the Lua data as raw text. emplace() does not overwrite, so a
        // repeated placeholder keeps a path it already has.
        keyMap->emplace(e.replaceKey, std::string());
        if (e.keyPrefix.empty() || e.strings.empty()) {
            missedLuaText(mContext, n, e.replaceKey, "it has no \"d_key_prefix\" or no text in \"d_texts\"");
            continue;
        }
        std::vector<RenderLayer*> layers;
        mContext->digLayersByUIKey(e.keyPrefix, layers);
        RenderAVLayer* layer = nullptr;
        for (RenderLayer* l : layers)
            if ((layer = asAVLayer(l))) break;
        const std::string keyed = "the layer keyed \"" + Json::printable(e.keyPrefix) + "\"";
        if (!layer) {
            missedLuaText(mContext, n, e.replaceKey, "no layer with a source is keyed \"" +
                                                         Json::printable(e.keyPrefix) + "\"");
            continue;
        }
        // The generated ID keeps pictures apart even when two entries share a key prefix, which is
        // the only caller text in the name and goes through namePart().
        const std::string path = FileManager::join(mAssetDir, Unique::GenerateID()) + "-" + namePart(e.keyPrefix) + ".png";
        std::string why;
        // Only the first string of "d_texts" is drawn for a Lua entry; further ones are ignored.
        if (buildTextJson(mTextJson, configOf(layer), path, e.strings.front(), &why))
            (*keyMap)[e.replaceKey] = path;
        else
            missedLuaText(mContext, n, e.replaceKey, keyed + " cannot take a painter text: " + why);
    }
}

// Appends texts to mTextJson and gives back records that pair each picture with its target layer.
// The records hold paths of files that do not exist yet, so they may be used only after
// drawTexts() has succeeded.
void PainterTexts::buildDynamicSubTexts(std::vector<SubAssetInfo>* out) {
    rapidjson::Document doc;
    JsonParseError error;
    const bool parsed = Json::parse(doc, mDynamicSubTextJson, "advance replaceable text JSON", &error);
    if (!folderExists(mAssetDir) || !folderExists(mVuzoVorudivDir)) {
        VELogWarn("Invalid asset dir : %s, or invalid vuzovorudiv dir : %s, check path exist!",
                  mAssetDir.c_str(), mVuzoVorudivDir.c_str());
        return;
    }
    if (!parsed || !doc.IsArray()) {
        VELogWarn("Advance replaceable text json empty or invalid, parsed with ret %d, will skip draw "
                  "and set sub text files %s",
                  error.code, parsed ? "" : error.describe().c_str());
        return;
    }
    if (!out || !mContext) return;
    // Lives only for this call. replaceDynamicSubImgs() starts with a fresh queue and learns which
    // slots were used here from the slot names kept in the records.
    ImageSlotQueue queue;
    size_t entry = 0;
    for (const rapidjson::Value& element : doc.GetArray()) {
        // Counted up before any `continue`, so messages give the entry's place in the JSON,
        // starting at 0, whatever was skipped before it.
        const size_t n = entry++;
        const SubEntry e = readSubEntry(element, "d_texts");
        auto missed = [&](const std::string& why) { missedCaption(mContext, "sub-text", n, why); };
        SubAssetInfo record;
        record.mImgPath = e.imgPath;
        record.mKeyPrefix = e.keyPrefix;
        record.mIndex = e.index;
        // Tells replaceDynamicSubImgs() that targets are already chosen, so it must not search for
        // layers again.
        record.mDrawn = true;
        const std::string prefixName = namePart(e.keyPrefix);
        // Files and targets are pushed together, so mFiles[i] belongs to mTargets[i]; the placing
        // code relies on the equal index.
        auto add = [&](RenderLayer* layer, const std::string& path, bool always, const std::string& text) {
            if (buildTextJson(mTextJson, configOf(asAVLayer(layer)), path, text) || always) {
                record.mFiles.push_back(path);
                record.mTargets.push_back(layer);
            }
        };
        if (e.keyPrefix.empty() || e.strings.empty()) {
            missed("it has no \"d_key_prefix\" or no text in \"d_texts\"");
            continue;
        }
        if (!e.imgPath.empty()) {
            DynamicSegmentComp* segment = segmentOf(mContext, e.imgPath, e.index);
            ImageSlotQueue::Slot slot;
            if (!segment || !queue.take(segment, e.imgPath, slot)) {
                missed(noSlotFor(e.imgPath, e.index, segment != nullptr));
                continue;
            }
            // Kept so that the same slot can later be struck from the sub-image queue. Otherwise a
            // sub-image for the same picture could be given the slot this text stands with.
            record.mSlotQueueKey = slot.key;
            record.mSlotName = slot.name;
            const std::string slotKey = slot.layer->uiKey();
            // Ties text layers to the image slot. With slot key "dimg2" the suffix is "2"; for
            // prefix "dtext" and two strings, the first goes to layers keyed "dtext2.1" and the
            // second to "dtext2.2".
            const std::string suffix = slotKey.substr(4);
            std::vector<RenderLayer*> layers;
            segment->digLayersWithUIKeyStartWith(e.keyPrefix, layers);
            bool done = false;
            for (size_t k = 1; k <= e.strings.size() && !done; ++k) {
                const std::string target = e.keyPrefix + suffix + "." + std::to_string(k);
                for (RenderLayer* layer : layers) {
                    if (!asAVLayer(layer)) continue;
                    const std::string uiKey = layer->uiKey();
                    // A layer keyed exactly with the prefix ends the search. The layer list is the
                    // same for each k, so such a layer is met while k is 1: it is given the first
                    // string, and the later strings are not drawn.
                    if (uiKey == e.keyPrefix) {
                        add(layer, FileManager::join(mAssetDir, Unique::GenerateID()) + "-" + prefixName + ".png", true,
                            e.strings[k - 1]);
                        done = true;
                        break;
                    }
                    if (uiKey == target)
                        add(layer,
                            FileManager::join(mAssetDir, Unique::GenerateID()) + "-" + namePart(slotKey) + "_" +
                                namePart(target) + ".png",
                            false, e.strings[k - 1]);
                }
            }
        } else {
            std::vector<RenderLayer*> layers;
            mContext->digLayersByUIKey(e.keyPrefix, layers);
            // In the main composition only the first layer found is considered; if it is not an AV
            // layer, the entry counts as missed.
            if (!layers.empty() && asAVLayer(layers.front()))
                add(layers.front(), FileManager::join(mAssetDir, Unique::GenerateID()) + "-" + prefixName + ".png", false,
                    e.strings.front());
        }
        if (!record.mFiles.empty())
            out->push_back(record);
        else
            missed("no layer takes its texts (keyed \"" + Json::printable(e.keyPrefix) + "\"" +
                   (e.imgPath.empty() ? " in the main composition)" : " plus the slot's suffix and \".1\", ...)"));
    }
}

// Only appends to mSubAssets and does not look for layers. False means that nothing was set or the
// JSON is no array; true does not promise that a record was added, since every entry may have been
// skipped.
bool PainterTexts::parseSubImgJson() {
    // Nothing set, nothing to say.
    if (mDynamicSubImgJson.empty()) return false;
    rapidjson::Document doc;
    JsonParseError error;
    const bool parsed = Json::parse(doc, mDynamicSubImgJson, "advance replaceable image JSON", &error);
    if (!parsed || !doc.IsArray()) {
        VELogWarn("Advance replaceable img json parse error with %d, will skip parse sub img files %s",
                  error.code, parsed ? "" : error.describe().c_str());
        return false;
    }
    size_t entry = 0;
    for (const rapidjson::Value& element : doc.GetArray()) {
        const size_t n = entry++;
        const SubEntry e = readSubEntry(element, "d_img_paths");
        // An entry with an image path is kept even without files. It places nothing, but it still
        // takes a slot from the queue, so the next entry for the same image and index gets the
        // following slot.
        if (e.imgPath.empty() && (e.keyPrefix.empty() || e.strings.empty())) {
            if (!mPipelineCopy)
                missedCaption(mContext, "sub-image", n, "no \"img_path\", and no \"d_key_prefix\" or no file");
            continue;
        }
        SubAssetInfo record;
        record.mEntry = static_cast<int>(n);
        record.mImgPath = e.imgPath;
        record.mKeyPrefix = e.keyPrefix;
        record.mFiles = e.strings;
        record.mIndex = e.index;
        mSubAssets.push_back(record);
    }
    return true;
}

// Calls parseSubImgJson() itself, so a caller must not have done that before, or the sub-image
// records would be in mSubAssets twice. Drawn texts must already be at the front of mSubAssets, as
// drawSubTexts() leaves them, so that their slots are struck out before the first sub-image takes
// one.
void PainterTexts::replaceDynamicSubImgs() {
    parseSubImgJson();
    if (!mContext) return;
    ImageSlotQueue queue;
    for (const SubAssetInfo& record : mSubAssets) {
        if (record.mDrawn) {
            // Drawn texts go where they were drawn; their slot is spent.
            if (!record.mSlotName.empty()) {
                // The same file and index lead to the same segment as when the text was built,
                // provided the scene's segments have not changed in between.
                DynamicSegmentComp* segment = segmentOf(mContext, record.mImgPath, record.mIndex);
                if (segment) queue.remove(segment, record.mImgPath, record.mSlotName);
            }
            for (size_t i = 0; i < record.mFiles.size() && i < record.mTargets.size(); ++i)
                putFile(mContext, record.mTargets[i], record.mFiles[i]);
            continue;
        }
        const size_t n = record.mFiles.size();
        auto missed = [&](const std::string& why) {
            if (!mPipelineCopy) missedCaption(mContext, "sub-image", static_cast<size_t>(record.mEntry), why);
        };
        size_t put = 0;
        if (!record.mImgPath.empty()) {
            DynamicSegmentComp* segment = segmentOf(mContext, record.mImgPath, record.mIndex);
            ImageSlotQueue::Slot slot;
            if (!segment || !queue.take(segment, record.mImgPath, slot)) {
                missed(noSlotFor(record.mImgPath, record.mIndex, segment != nullptr));
                continue;
            }
            // Same matching as for sub-texts: slot "dimg3" and prefix "dsub" send the first file
            // to "dsub3.1" and the second to "dsub3.2", while a layer keyed just "dsub" takes the
            // first file and ends the search.
            const std::string suffix = slot.layer->uiKey().substr(4);
            std::vector<RenderLayer*> layers;
            segment->digLayersWithUIKeyStartWith(record.mKeyPrefix, layers);
            bool done = false;
            for (size_t k = 1; k <= n && !done; ++k) {
                const std::string target = record.mKeyPrefix + suffix + "." + std::to_string(k);
                for (RenderLayer* layer : layers) {
                    if (!asAVLayer(layer)) continue;
                    const std::string uiKey = layer->uiKey();
                    if (uiKey == record.mKeyPrefix) {
                        putFile(mContext, layer, record.mFiles[k - 1]);
                        ++put;
                        done = true;
                        break;
                    }
                    if (uiKey == target) {
                        putFile(mContext, layer, record.mFiles[k - 1]);
                        ++put;
                    }
                }
            }
        } else {
            std::vector<RenderLayer*> layers;
            mContext->digLayersByUIKey(record.mKeyPrefix, layers);
            if (!layers.empty() && n > 0 && asAVLayer(layers.front())) {
                putFile(mContext, layers.front(), record.mFiles.front());
                ++put;
            }
        }
        // A record without files is not reported, since it had nothing to place.
        if (put == 0 && n > 0)
            missed("no layer takes its files (keyed \"" + Json::printable(record.mKeyPrefix) + "\"" +
                   (record.mImgPath.empty() ? " in the main composition)" : " plus the slot's suffix and \".1\", ...)"));
    }
}

// Draws the template's text slots and fills the layers in two passes, with one painter run between
// them for all slots. The result says only whether there were slots: it is true even when the
// painter failed.
bool PainterTexts::processAssetsReplace(int timeoutMs) {
    ReplaceSourceManager* replacer = mContext ? mContext->replaceSourceManager() : nullptr;
    std::vector<ReplaceSourceManager::ReplaceableData> slots;
    if (replacer) slots = replacer->getReplacedLayers();
    if (slots.empty()) {
        VELogInfo("Empty replaceable data, skip");
        return false;
    }
    // Each layer of a text slot is drawn in its own style; a rejected text
    // keeps an empty file so that file i stays with layer i.
    for (ReplaceSourceManager::ReplaceableData& slot : slots) {
        // Type 2 marks a slot whose text is to be drawn; the other types add nothing to the list
        // and keep the files they came with.
        if (!slot.found || slot.layers.empty() || slot.assetData.type != 2) continue;
        for (RenderAVLayer* layer : slot.layers) {
            const std::string path = FileManager::join(mAssetDir, Unique::GenerateID()) + "-" + namePart(slot.assetData.dKeyPrefix) +
                                     namePart(slot.assetData.dKey) + ".png";
            const bool accepted = layer && layer->layerSource() &&
                                  buildTextJson(mTextJson, configOf(layer), path, slot.assetData.text);
            slot.files.push_back(accepted ? path : std::string());
        }
    }
    const bool drawn = drawTexts(timeoutMs);
    for (ReplaceSourceManager::ReplaceableData& slot : slots) {
        const int type = slot.assetData.type;
        // A failed painter run holds back only the text slots. Slots that are neither of type 2
        // nor of the skipped types 1 and 3 still get their files.
        if (!slot.found || slot.layers.empty() || type == 1 || type == 3 || (type == 2 && !drawn)) continue;
        for (size_t i = 0; i < slot.layers.size() && i < slot.files.size(); ++i)
            if (!slot.files[i].empty()) putFile(mContext, slot.layers[i], slot.files[i]);
    }
    return true;
}

// Builds both kinds of text first, so that one painter run covers them. If that run fails, neither
// mLuaData nor mSubAssets is changed.
void PainterTexts::drawSubTexts(int timeoutMs) {
    std::map<std::string, std::string> keyMap;
    std::vector<SubAssetInfo> subTexts;
    if (!mLuaData.empty()) buildScriptDataSubTexts(&keyMap);
    if (!mDynamicSubTextJson.empty() && (mConfig->templateType() & kDynamicTemplate))
        buildDynamicSubTexts(&subTexts);
    if (keyMap.empty() && subTexts.empty()) return;
    if (!drawTexts(timeoutMs)) return;
    // Done only after the run succeeded, because replaceDynamicSubImgs() puts the files of these
    // records into layers without checking that they were drawn.
    mSubAssets.insert(mSubAssets.end(), subTexts.begin(), subTexts.end());
    for (const auto& entry : keyMap) {
        // For the name "title" the text "<%title%>" in the Lua data becomes the picture's path.
        // mLuaData is a reference, so the task that holds this object sees the change.
        const std::string placeholder = "<%" + entry.first + "%>";
        const size_t at = mLuaData.find(placeholder);
        if (at != std::string::npos) mLuaData.replace(at, placeholder.size(), entry.second);
    }
}

}  // namespace Core
}  // namespace Quorvane
