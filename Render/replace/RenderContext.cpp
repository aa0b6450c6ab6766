/*
 * Extends the render manager with overlays (filters, stickers, camera templates) and with dynamic
 * templates, whose timeline is built from the user's files. Construction creates the overlay
 * managers and then loads the template: a normal one directly, after copying compositions that
 * collapsed layers may not share, a dynamic one as blocks that DynamicConstruction copies and
 * lines up. That step fills mUsedSegmentComps and mConstructResults, which the lookups by file and
 * checkDynamicFiles read afterwards. Before a frame is drawn, prepareOverlays applies queued
 * overlay changes, and setCompTime hands the time of overlay main compositions to their managers.
 */
#include "replace/RenderContext.h"

#include <algorithm>
#include <map>
#include <set>

#include "foundation/JsonFields.h"
#include "foundation/Unique.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLFrameBufferManager.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/Config.h"
#include "project/ConfigUtils.h"
#include "project/TemplateText.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicEntranceComp.h"
#include "renderer/DynamicExitComp.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager.h"
#include "renderer/ReplaceSourceManager2.h"
#include "replace/CameraTemplateManager.h"
#include "replace/FilterManager.h"
#include "replace/StickerManager.h"

namespace Quorvane {
namespace Core {

RenderContext::RenderContext(Config* config, bool flip, unsigned int customOutputTexture,
                             int customOutputFramebuffer)
    : RenderManager(config, flip, customOutputTexture, customOutputFramebuffer) {
    construct(false);
}

RenderContext::RenderContext(Config* config, GLContext* glContext, bool flip,
                             unsigned int customOutputTexture, int customOutputFramebuffer)
    : RenderManager(config, glContext, flip, customOutputTexture, customOutputFramebuffer) {
    construct(true);
}

// Order matters: the overlay managers and empty lists exist before loadTemplate runs, and the
// source manager, if wanted, is created before loading and started after it.
void RenderContext::construct(bool withSourceCache) {
    mFilterManager = new FilterManager(this);
    mStickerManager = new StickerManager(this);
    mCameraTemplateManager = new CameraTemplateManager(this);
    mEntranceComp = nullptr;
    mExitComp = nullptr;
    mForegroundComp = nullptr;
    mBackgroundComp = nullptr;
    mDynamicSourceComps.clear();
    mSegmentComps.clear();
    mUsedSegmentComps.clear();
    mConstructResults.clear();
    if (withSourceCache) createSourceManager();
    loadTemplate();
    if (withSourceCache) startSourceManager();
}

// The overlay managers are deleted here, while the base class is still whole, because their own
// clean-up calls back into this context. The composition lists are just cleared; they are not what
// deletes the compositions.
RenderContext::~RenderContext() {
    delete mFilterManager;
    mFilterManager = nullptr;
    delete mStickerManager;
    mStickerManager = nullptr;
    delete mCameraTemplateManager;
    mCameraTemplateManager = nullptr;
    mConstructResults.clear();
    mDynamicSourceComps.clear();
    mSegmentComps.clear();
    mUsedSegmentComps.clear();
}

// Ownership passes to the caller. The member is null afterwards, so the destructor has nothing
// left to delete.
StickerManager* RenderContext::releaseStickerManager() {
    StickerManager* manager = mStickerManager;
    if (manager) manager->close();
    mStickerManager = nullptr;
    return manager;
}

CameraTemplateManager* RenderContext::releaseCameraTemplateManager() {
    CameraTemplateManager* manager = mCameraTemplateManager;
    if (manager) manager->close();
    mCameraTemplateManager = nullptr;
    return manager;
}

// Makes a composition of type T from a JSON object, passing the extra arguments on to its
// constructor, and loads it. Null when the element is no object, has no string name, or repeats a
// name already registered.
template <class T, class... Args>
T* RenderContext::readComp(const rapidjson::Value& element, Args... args) {
    if (!element.IsObject()) return nullptr;
    auto name = element.FindMember("name");
    if (name == element.MemberEnd() || !name->value.IsString()) return nullptr;
    const std::string compName(name->value.GetString(), name->value.GetStringLength());
    T* made = new T(this, compName, args...);
    // A constructed composition should be found under its name at once; finding another object
    // means the name was taken before.
    if (comp(compName) != made) {
        VELogWarn("Composition %s is given twice; the second is dropped", templateName(compName).c_str());
        delete made;
        return nullptr;
    }
    made->loadFromJson(element, mConfig);
    return made;
}

void RenderContext::loadTemplate() {
    Config* config = mConfig;
    if (config && config->mValid && !config->mFolderPath.empty()) {
        const bool dynamic = (config->templateType() & kDynamicTemplate) != 0;
        if (dynamic)
            loadDynamicTemplate();
        else
            loadNormalTemplate();
        loadTemplateAsset(this, config);
        // The template's own files are opened again when drawn.
        dropOpenedVideo();
        cutCompositionCycles();
        nameUnusableAssetFiles();
        const bool oit = (config->attrSetttings() & 1) != 0;
        // A copy is walked, so a composition registered or removed during contentLoaded cannot
        // invalidate the loop.
        const std::map<std::string, RenderComp*> comps = mComps;
        for (auto& entry : comps) {
            entry.second->setOITBlend(oit);
            entry.second->contentLoaded();
        }
        setOITBlend(oit);
        // The timeline comes last: it duplicates the template's blocks and reads layer durations,
        // so compositions and assets have to be loaded first.
        if (mLoaded && dynamic) constructDynamicCompWithFiles(config->mReplaceableFiles);
    }
    // Runs for an invalid or missing config as well, which simply has no template content.
    contentLoaded();
}

bool RenderContext::parseConfigContent(rapidjson::Document& document) const {
    if (!mConfig) return false;
    const std::string& text = mConfig->configContent();
    return Json::parse(document, text, "config.json") && document.IsObject();
}

namespace {

// A composition asset's key and the composition it shows.
struct CompCopy {
    std::string key;
    std::string name;
};

// The text of a string member, empty when missing or not a string.
std::string textOf(const rapidjson::Value& object, const char* key) {
    auto m = object.FindMember(key);
    return m != object.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString(), m->value.GetStringLength())
                                                          : std::string();
}

// Both bits must be set: a collapse bit on a layer that is not an AV layer does not count, nor
// does a missing or non-integer type.
bool collapses(const rapidjson::Value& layer) {
    auto type = layer.FindMember("type");
    return type != layer.MemberEnd() && type->value.IsInt64() && (type->value.GetInt64() & kCollapseLayer) &&
           (type->value.GetInt64() & kAVLayer);
}

// A collapsed layer draws its composition's layers in its own place and
// time and sizes that composition as its own: a composition shown by a
// collapsed layer and by another layer is copied, each collapsed layer
// showing a copy of its own (the copies added to "comps", the layers'
// "source" changed). Returns the copies' new asset keys and names.
std::vector<CompCopy> unshareCollapsedComps(rapidjson::Document& document, const std::string& file) {
    std::vector<CompCopy> copies;
    auto comps = document.FindMember("comps");
    auto assets = document.FindMember("assets");
    if (comps == document.MemberEnd() || !comps->value.IsArray() || assets == document.MemberEnd() ||
        !assets->value.IsArray())
        return copies;
    // Asset key to composition name, for assets of type 3. When a key occurs twice, emplace keeps
    // the first.
    std::map<std::string, std::string> compOfKey;
    for (const rapidjson::Value& asset : assets->value.GetArray()) {
        if (!asset.IsObject()) continue;
        auto type = asset.FindMember("type");
        if (type != asset.MemberEnd() && type->value.IsInt() && type->value.GetInt() == 3)
            compOfKey.emplace(textOf(asset, "key"), textOf(asset, "name"));
    }
    std::set<std::string> names;
    for (const rapidjson::Value& comp : comps->value.GetArray())
        if (comp.IsObject()) names.insert(textOf(comp, "name"));
    // A composition that shows itself would be copied without end.
    constexpr size_t kMostCopies = 256;
    auto& allocator = document.GetAllocator();
    // Each round settles one shared key and then gathers the users again. That is needed because
    // the added copies bring layers that show compositions themselves, and because growing the
    // array makes the layer pointers stale.
    while (true) {
        std::map<std::string, std::vector<rapidjson::Value*>> users;
        for (rapidjson::Value& comp : comps->value.GetArray()) {
            auto layers = comp.IsObject() ? comp.FindMember("layers") : comp.MemberEnd();
            if (!comp.IsObject() || layers == comp.MemberEnd() || !layers->value.IsArray()) continue;
            for (rapidjson::Value& layer : layers->value.GetArray())
                if (layer.IsObject() && compOfKey.count(textOf(layer, "source")))
                    users[textOf(layer, "source")].push_back(&layer);
        }
        std::string key;
        std::vector<rapidjson::Value*> copied;
        for (const auto& entry : users) {
            const std::vector<rapidjson::Value*>& shown = entry.second;
            const size_t collapsed = static_cast<size_t>(std::count_if(shown.begin(), shown.end(),
                                                                        [](const rapidjson::Value* l) { return collapses(*l); }));
            // One user has nothing to share with, and plain layers can show the same composition
            // together.
            if (shown.size() < 2 || collapsed == 0) continue;
            key = entry.first;
            // Every collapsed layer gets a copy; when all are collapsed, the first keeps the original.
            for (size_t i = collapsed == shown.size() ? 1 : 0; i < shown.size(); ++i)
                if (collapses(*shown[i])) copied.push_back(shown[i]);
            break;
        }
        if (key.empty()) break;
        // Checked before anything is changed, so a key is either unshared completely or left as it
        // was.
        if (copies.size() + copied.size() > kMostCopies) {
            VELogWarn("%s: composition %s is shown by more collapsed layers than %zu copies serve; they share it",
                      file.c_str(), templateName(compOfKey[key]).c_str(), kMostCopies);
            break;
        }
        const std::string name = compOfKey[key];
        const rapidjson::Value* original = nullptr;
        for (const rapidjson::Value& comp : comps->value.GetArray())
            if (comp.IsObject() && textOf(comp, "name") == name) original = &comp;
        if (!original) break;
        std::vector<CompCopy> made;
        for (rapidjson::Value* layer : copied) {
            CompCopy copy{key, name};
            // The plain key is already in compOfKey, so the first candidate is refused and
            // numbering starts at 1: key "a" with name "b" becomes "a~1" and "b~1". If either is
            // taken, both move on to 2.
            for (int n = 1; compOfKey.count(copy.key) || names.count(copy.name); ++n) {
                copy.key = key + "~" + std::to_string(n);
                copy.name = name + "~" + std::to_string(n);
            }
            compOfKey.emplace(copy.key, copy.name);
            names.insert(copy.name);
            (*layer)["source"].SetString(copy.key.c_str(), static_cast<rapidjson::SizeType>(copy.key.size()), allocator);
            made.push_back(copy);
        }
        // Copied after the layers are renamed: the array may move as it grows.
        rapidjson::Value text(*original, allocator);
        for (const CompCopy& copy : made) {
            rapidjson::Value element(text, allocator);
            element["name"].SetString(copy.name.c_str(), static_cast<rapidjson::SizeType>(copy.name.size()), allocator);
            comps->value.PushBack(element, allocator);
            copies.push_back(copy);
        }
    }
    return copies;
}

}  // namespace

void RenderContext::loadNormalTemplate() {
    rapidjson::Document document;
    if (!parseConfigContent(document)) return;
    const std::vector<CompCopy> copies = unshareCollapsedComps(document, mConfig->configFile());
    auto comps = document.FindMember("comps");
    if (comps == document.MemberEnd() || !comps->value.IsArray()) return;
    const std::string& mainName = mConfig->mainCompName();
    for (const rapidjson::Value& element : comps->value.GetArray()) {
        if (!element.IsObject()) continue;
        auto name = element.FindMember("name");
        if (name == element.MemberEnd() || !name->value.IsString()) continue;
        const std::string compName(name->value.GetString(), name->value.GetStringLength());
        // The main composition is this context itself, so its JSON is loaded here instead of into
        // a new object.
        if (compName == mainName)
            loadFromJson(element, mConfig);
        else
            readComp<RenderComp>(element);
    }
    // The copies' keys exist only in the document changed above, not in the config's own text, so
    // their sources are made here, once the compositions are registered.
    for (const CompCopy& copy : copies) createCompSource(comp(copy.name), copy.key, "");
}

// ---- dynamic templates ----

namespace {

// a + b at a's rate. TimeUnit's own sum truncates toward zero, which would
// move a time before frame 0 up by a frame.
TimeUnit plus(const TimeUnit& a, const TimeUnit& b) {
    // The sum is taken in whole frames: 10 frames at 30 fps plus one second held as 25 frames at
    // 25 fps gives 40 frames at 30 fps.
    return TimeUnit(a.frameCount() + b.frame(a.fps()), a.fps());
}

// Moves a new layer's start and in point to `at` (also before frame 0).
void startLayerAt(RenderLayer* layer, const TimeUnit& at) {
    // The layer's own times are kept as an offset: a start of 5 and an in point of 8 moved to 100
    // become 105 and 108. Moving both by the same amount keeps the distance between them.
    layer->setLayerStartTime(plus(layer->layerStartTime(), at));
    layer->setLayerInPoint(plus(layer->layerInPoint(), at));
}

}  // namespace

// Reads the blocks of the template but places none of them; constructDynamicCompWithFiles does
// that later. The offsets are read last because they refer to the other sections' compositions by
// name.
void RenderContext::loadDynamicTemplate() {
    rapidjson::Document document;
    if (!parseConfigContent(document)) return;
    // No main composition is read from a dynamic template, so this context takes its size from the
    // config.
    setCompSize(mConfig->mainCompWidth(), mConfig->mainCompHeight());

    // A section of the wrong shape is named once and left out.
    Json::ReadPlace place(mConfig->configFile(), "Dynamic template",
                          [this](const std::string& notice) { return firstNotice(notice); });
    auto array = [&document](const char* key) -> const rapidjson::Value* {
        auto m = document.FindMember(key);
        if (m == document.MemberEnd()) return nullptr;
        if (m->value.IsArray()) return &m->value;
        Json::unusable(key, m->value, "an array of composition objects");
        return nullptr;
    };
    auto object = [&document](const char* key) -> const rapidjson::Value* {
        auto m = document.FindMember(key);
        if (m == document.MemberEnd()) return nullptr;
        if (m->value.IsObject()) return &m->value;
        Json::unusable(key, m->value, std::string(key) == "offsets" ? "an object" : "one composition object");
        return nullptr;
    };

    if (const rapidjson::Value* sources = array("sources")) {
        for (const rapidjson::Value& element : sources->GetArray()) {
            if (auto* slot = readComp<DynamicSourceComp>(element)) {
                // The config's setting applies to each slot alike.
                slot->setFillType(static_cast<DynamicSourceFillType>(mConfig->expand()));
                mDynamicSourceComps.push_back(slot);
            }
        }
    }
    if (const rapidjson::Value* others = array("others"))
        for (const rapidjson::Value& element : others->GetArray()) readComp<RenderComp>(element);
    if (const rapidjson::Value* entrance = object("entrance"))
        mEntranceComp = readComp<DynamicEntranceComp>(*entrance);
    if (const rapidjson::Value* exit = object("exit"))
        mExitComp = readComp<DynamicExitComp>(*exit);
    if (const rapidjson::Value* foreground = object("foreground"))
        mForegroundComp = readComp<DynamicComp>(*foreground, kDynamicForeground);
    if (const rapidjson::Value* background = object("background"))
        mBackgroundComp = readComp<DynamicComp>(*background, kDynamicBackground);
    if (const rapidjson::Value* segments = array("segments")) {
        for (const rapidjson::Value& element : segments->GetArray())
            if (auto* segment = readComp<DynamicSegmentComp>(element))
                mSegmentComps.push_back(segment);
    }
    if (const rapidjson::Value* offsets = object("offsets")) {
        for (auto m = offsets->MemberBegin(); m != offsets->MemberEnd(); ++m) {
            RenderComp* target = comp(std::string(m->name.GetString(), m->name.GetStringLength()));
            // An unknown name is skipped. The isDynamic test is what makes the static cast below
            // valid.
            if (!target || !target->isDynamic()) continue;
            auto* dynamic = static_cast<DynamicComp*>(target);
            // A plain integer is the entrance duration in frames: "a": -10 means the same as "a":
            // {"time": -10}. The object form can also set the style; other fields and non-integers
            // are passed over.
            if (m->value.IsInt()) {
                dynamic->setEntranceDuration(m->value.GetInt());
            } else if (m->value.IsObject()) {
                for (auto f = m->value.MemberBegin(); f != m->value.MemberEnd(); ++f) {
                    if (!f->value.IsInt()) continue;
                    const std::string field(f->name.GetString(), f->name.GetStringLength());
                    if (field == "time")
                        dynamic->setEntranceDuration(f->value.GetInt());
                    else if (field == "style")
                        dynamic->setDynamicStyle(f->value.GetInt());
                }
            }
        }
    }
}

void RenderContext::addBlockLayer(RenderAVLayer* layer, DynamicStyle style) {
    // Style 1 sets the flag with which addFilter sends a layer to the bottom of its group. The
    // first layer has nothing to go under, so it is added plainly.
    addLayer(layer, style == 1 && numLayers() > 0, kLayerGroupContent);
}

namespace {

// A registered copy of a template block (own compositions, shared sources)
// with its slot list loaded; null when it cannot be made.
DynamicSegmentComp* blockCopy(RenderContext& context, DynamicSegmentComp* block) {
    // duplicateCompWithReusedSource returns the name of the copy, which is looked up and cast. Its
    // slots are loaded anew, so that files set on the copy do not reach the template block, which
    // may be placed many times.
    if (!block) return nullptr;
    std::map<std::string, std::string> keyMap;
    auto* copy =
        dynamic_cast<DynamicSegmentComp*>(context.comp(context.duplicateCompWithReusedSource(block, keyMap)));
    if (copy) copy->loadSourceComps();
    return copy;
}

}  // namespace

// Places a copy of the segment at the running position and moves the position to its end. The
// entrance duration shifts the start, so a negative one overlaps the block before: at 30 fps,
// position 100, entrance -10 and a layer of 60 frames give a start at 90 and an end at 150. On
// failure null is returned and the position is unchanged.
RenderAVLayer* RenderContext::addNewSegmentLayer(TimeUnit& position, DynamicSegmentComp* segment,
                                                 const std::vector<VeReplaceableAssetInfo>& files,
                                                 std::vector<RenderAVLayer*>* usingLayers) {
    DynamicSegmentComp* copy = blockCopy(*this, segment);
    if (!copy) return nullptr;
    copy->setReplaceableFiles(files, usingLayers);
    auto* layer = new RenderAVLayer(this);
    layer->setSourceID(createCompSource(copy, Unique::GenerateID(), ""), true);
    position = plus(position, TimeUnit(copy->entranceDuration(), mConfig->frameRate()));
    startLayerAt(layer, position);
    position = plus(position, layer->layerDuration());
    addBlockLayer(layer, copy->getDynamicStyle());
    // Callers take the copy from the back of this list right after a successful call, so it has to
    // stay the last entry.
    mUsedSegmentComps.push_back(copy);
    return layer;
}

// Takes the first segment in template order with exactly this many slots, so the same count gives
// the same segment. A negative count matches none.
DynamicSegmentComp* RenderContext::getRandomSegmentSupportNumOfSource(int count) {
    for (DynamicSegmentComp* segment : mSegmentComps)
        if (count >= 0 && segment->replaceableSourceCount() == static_cast<unsigned long>(count))
            return segment;
    return nullptr;
}

RenderComp* RenderContext::dynamicSourceComp(const std::string& name) {
    for (DynamicSourceComp* slot : mDynamicSourceComps)
        if (slot->name() == name) return slot;
    return nullptr;
}

// Searches the placed copies in timeline order, not the template's segments; a file shown by
// several blocks yields the earliest.
DynamicSegmentComp* RenderContext::segmentThatUsesFile(const std::string& path) {
    if (path.empty()) return nullptr;
    for (DynamicSegmentComp* segment : mUsedSegmentComps)
        if (segment->getSourceForFile(path)) return segment;
    return nullptr;
}

DynamicSourceComp* RenderContext::sourceCompThatUsesFile(const std::string& path) {
    DynamicSegmentComp* segment = segmentThatUsesFile(path);
    return segment ? segment->getSourceForFile(path) : nullptr;
}

DynamicSegmentComp* RenderContext::segmentThatUsesFileAt(int index) {
    if (!mConfig || index < 0 || static_cast<size_t>(index) >= mConfig->mReplaceableFiles.size())
        return nullptr;
    // Adds up the slots of the placed blocks: with an entrance of 2 slots followed by a segment of
    // 3, indexes 0 and 1 belong to the entrance and 2 to 4 to the segment. It does not consult the
    // construction records.
    unsigned long sum = 0;
    for (DynamicSegmentComp* segment : mUsedSegmentComps) {
        const unsigned long count = segment->replaceableSourceCount();
        if (static_cast<unsigned long>(index) >= sum && static_cast<unsigned long>(index) < sum + count)
            return segment;
        sum += count;
    }
    return nullptr;
}

void RenderContext::segmentsThatUsesFile(const std::string& path,
                                         std::vector<DynamicSegmentComp*>& out) {
    if (path.empty()) return;
    for (DynamicSegmentComp* segment : mUsedSegmentComps) {
        std::vector<DynamicSourceComp*> slots;
        segment->getSourcesForFile(path, slots);
        // The segment is added once for each of its slots that shows the file, so a segment can
        // appear several times. Entries already in out are kept.
        out.insert(out.end(), slots.size(), segment);
    }
}

// Shows one video across several blocks, each continuing where the one before stopped, by cycling
// through the segments with a single slot. A 10 s video with pieces of 3 s and no entrance offset
// starts at 0, 3, 6 and 9 and ends with the fourth. False when nothing was placed, so the caller
// can place the file the usual way. The list of segments must not be empty.
bool RenderContext::spreadVideo(TimeUnit& position, const std::vector<VeReplaceableAssetInfo>& files,
                                size_t pos, size_t turn) {
    const std::string& path = files[pos].path;
    const double length = static_cast<double>(ConfigUtils::videoMilliseconds(path, mGLContext)) / 1000.0;
    const size_t n = mSegmentComps.size();
    // One record covers the whole file and collects its blocks, unlike recordFiles, which writes
    // one per file and block.
    DynamicConstructResult record;
    record.assetInfo = files[pos];
    record.fileIndex = static_cast<long long>(pos);
    double t = 0.0;
    size_t j = turn % n;
    // A round over the segments that places nothing or adds no time ends the spread.
    size_t roundSteps = 0;
    size_t placedInRound = 0;
    double roundStart = t;
    while (true) {
        DynamicSegmentComp* segment = mSegmentComps[j];
        DynamicSourceComp* slot =
            segment->replaceableSourceCount() == 1 ? segment->getSources().front() : nullptr;
        RenderAVLayer* shown = slot ? slot->getReplaceableLayer() : nullptr;
        const float slotRate = slot ? slot->frameRate() : 0.0f;
        if (shown && slotRate > 0.0f) {
            // The piece is the slot layer's length in seconds, counted in the slot's own frames:
            // 45 frames at 30 fps are 1.5 s.
            const double piece = static_cast<double>(shown->layerDuration().frame(slotRate)) / slotRate;
            std::vector<RenderAVLayer*> usingLayers;
            const std::vector<VeReplaceableAssetInfo> one{files[pos]};
            if (addNewSegmentLayer(position, segment, one, &usingLayers)) {
                DynamicSegmentComp* copy = mUsedSegmentComps.back();
                record.segments.push_back(copy);
                record.layers.push_back(usingLayers.empty() ? nullptr : usingLayers.front());
                ++placedInRound;
                std::vector<DynamicSourceComp*> copySlots = copy->getSources();
                RenderAVLayer* copyShown = copySlots.empty() ? nullptr : copySlots.front()->getReplaceableLayer();
                AVSource* media = copyShown ? copyShown->layerSource() : nullptr;
                // Set on the copy's source, so other pieces of the same video keep their own
                // start.
                if (media) media->setSourceStartTime(t);
                // A rest of less than 0.2 s gets no block of its own. The last piece may outlast
                // the video, so its looping is turned off to keep the beginning from showing
                // again.
                if (t + piece > length - 0.2) {
                    if (media) media->setLoop(false);
                    break;
                }
                const float segmentRate = segment->frameRate();
                const double offset =
                    segmentRate > 0.0f ? segment->entranceDuration() / static_cast<double>(segmentRate) : 0.0;
                // The entrance offset belongs to the media time as well, because it shifts the
                // next block on the timeline. A piece of 3 s with an entrance of -15 frames at 30
                // fps goes on from 2.5 s, matching the overlap.
                t = t + piece + offset;
            }
        }
        j = (j + 1) % n;
        // Progress is judged after a full round, since single segments without exactly one usable
        // slot are merely skipped.
        if (++roundSteps < n) continue;
        if (placedInRound == 0 || !(t > roundStart + ConfigUtils::kMinSpreadProgress)) {
            VELogWarn("Video %s: its spread over the segments does not go on; it ends here", path.c_str());
            break;
        }
        roundSteps = 0;
        placedInRound = 0;
        roundStart = t;
    }
    // A file without any block leaves no record behind.
    if (record.segments.empty()) return false;
    mConstructResults.push_back(std::move(record));
    return true;
}

// One construction of a dynamic template's timeline for the caller's files:
// the entrance, the segments showing the files in turn, the exit.
struct RenderContext::DynamicConstruction {
    // Held by reference, like the files below: both must outlive the construction.
    RenderContext& c;
    const std::vector<VeReplaceableAssetInfo>& files;
    const float fps;
    const long long fileCount;
    // The running end of the timeline; each placed block starts from it and moves it on.
    TimeUnit position;
    long long entranceCount = 0;
    long long lastIndex = 0;  // the first file of the exit
    bool adaptVideo = false;
    // For each file of a run of consecutive videos, the last index of the run; -1 otherwise.
    std::vector<long long> runLast;
    std::vector<DynamicSegmentComp*> singles;  // segments of one file

    DynamicConstruction(RenderContext& context, const std::vector<VeReplaceableAssetInfo>& f)
        : c(context),
          files(f),
          fps(context.frameRate()),
          fileCount(static_cast<long long>(f.size())),
          position(0, fps),
          runLast(f.size(), -1) {
        adaptVideo = c.mConfig->adaptVideo();
        if (adaptVideo) {
            // Walks backwards so that each video can take over the end of its successor's run.
            // Video, video, image, video gives 1, 1, -1, 3.
            for (long long i = fileCount - 1; i >= 0; --i) {
                if (!ConfigUtils::isVideoFile(files[i].path)) continue;
                runLast[i] = (i + 1 < fileCount && runLast[i + 1] >= 0) ? runLast[i + 1] : i;
            }
        }
        entranceCount = c.mEntranceComp ? static_cast<long long>(c.mEntranceComp->replaceableSourceCount()) : 0;
        // Ten files, an entrance of 1 and an exit of 2 give 8, which leaves files 1 to 7 to the
        // segments. With fewer files than exit slots the value is negative.
        lastIndex = fileCount - (c.mExitComp ? static_cast<long long>(c.mExitComp->replaceableSourceCount()) : 0);
    }

    // Writes one record per file, numbered from first by its place in the whole file list. Where
    // no layer is known a null goes in, so segments and layers stay parallel.
    void recordFiles(long long first, const std::vector<VeReplaceableAssetInfo>& placed, DynamicSegmentComp* copy,
                     const std::vector<RenderAVLayer*>& usingLayers, size_t count) {
        for (size_t i = 0; i < count && i < placed.size(); ++i) {
            DynamicConstructResult record;
            record.assetInfo = placed[i];
            record.fileIndex = first + static_cast<long long>(i);
            record.segments.push_back(copy);
            record.layers.push_back(i < usingLayers.size() ? usingLayers[i] : nullptr);
            c.mConstructResults.push_back(std::move(record));
        }
    }

    // The range is half open and must lie within the file list, from not above to.
    std::vector<VeReplaceableAssetInfo> slice(long long from, long long to) const {
        return std::vector<VeReplaceableAssetInfo>(files.begin() + from, files.begin() + to);
    }

    // A copy of the segment showing the files, with one record per file.
    void place(DynamicSegmentComp* segment, long long from, long long to) {
        const std::vector<VeReplaceableAssetInfo> placed = slice(from, to);
        std::vector<RenderAVLayer*> usingLayers;
        if (!c.addNewSegmentLayer(position, segment, placed, &usingLayers)) return;
        recordFiles(from, placed, c.mUsedSegmentComps.back(), usingLayers, placed.size());
    }

    // The entrance and the exit are placed as copies, as segments are: a slot
    // composition they share with a segment shows each block's own file.
    static void takeCopy(RenderContext& context, DynamicSegmentComp*& block) {
        if (DynamicSegmentComp* copy = blockCopy(context, block)) block = copy;
    }

    void placeEntrance() {
        takeCopy(c, c.mEntranceComp);
        DynamicSegmentComp* entrance = c.mEntranceComp;
        // A negative lastIndex means there are fewer files than the exit has slots. The entrance
        // then takes no files, but its layer is still placed below.
        if (entranceCount > 0 && lastIndex >= 0) {
            std::vector<RenderAVLayer*> usingLayers;
            entrance->setReplaceableFiles(files, &usingLayers);
            c.mUsedSegmentComps.push_back(entrance);
            // The entrance receives the whole list, but its files are recorded only when there are
            // enough to fill its slots.
            if (fileCount >= entranceCount)
                recordFiles(0, files, entrance, usingLayers, static_cast<size_t>(entranceCount));
        }
        auto* layer = new RenderAVLayer(&c);
        layer->setSourceID(c.createCompSource(entrance, Unique::GenerateID(), ""), true);
        // The entrance stays at its own start and uses no entrance duration; the next block
        // follows its end.
        position = plus(position, layer->layerDuration());
        c.addLayer(layer, false, kLayerGroupContent);
    }

    // The files the segments take in all; notes the segments of one file.
    unsigned long segmentSources() {
        unsigned long total = 0;
        for (DynamicSegmentComp* segment : c.mSegmentComps) {
            total += segment->replaceableSourceCount();
            if (segment->replaceableSourceCount() == 1) singles.push_back(segment);
        }
        return total;
    }

    // Segments in turn from file `pos` up to the exit's files; returns how
    // many were placed and leaves `pos` after the last file placed.
    size_t placeSegments(long long& pos) {
        const size_t n = c.mSegmentComps.size();
        size_t placedSegments = 0;
        for (size_t k = 0; pos < lastIndex; ++k) {
            const long long remaining = lastIndex - pos;
            DynamicSegmentComp* segment = c.mSegmentComps[k % n];
            const long long need = static_cast<long long>(segment->replaceableSourceCount());
            // Spreading needs a segment with one slot and a run of videos that fills this
            // segment's whole window: at file 2 with 3 slots the run must reach file 4. If the
            // spread places nothing, the normal path below goes on with the same file.
            if (adaptVideo && !singles.empty() && runLast[pos] >= 0 && runLast[pos] >= pos + need - 1 &&
                c.spreadVideo(position, files, static_cast<size_t>(pos), k)) {
                // On by one file: the other videos of the window are spread in their turn.
                ++pos;
                ++placedSegments;
                continue;
            }
            if (remaining >= need) {
                place(segment, pos, pos + need);
                pos += need;
                ++placedSegments;
                continue;
            }
            // Too few files remain for the segment in turn: a segment of exactly the remaining
            // size is preferred, otherwise the files go one by one to the single-slot segments in
            // turn.
            if (DynamicSegmentComp* exact = c.getRandomSegmentSupportNumOfSource(static_cast<int>(remaining))) {
                place(exact, pos, lastIndex);
                ++placedSegments;
            } else if (!singles.empty()) {
                for (size_t s = 0; pos < lastIndex; ++s, ++pos) {
                    place(singles[s % singles.size()], pos, pos + 1);
                    ++placedSegments;
                }
            }
            // Ends the loop whether or not the remaining files found a place.
            pos = lastIndex;
        }
        return placedSegments;
    }

    void placeExit(long long pos) {
        takeCopy(c, c.mExitComp);
        DynamicSegmentComp* exit = c.mExitComp;
        auto* layer = new RenderAVLayer(&c);
        // The exit takes the files from pos to the end. Without slots or files it gets no files
        // and is not listed among the used blocks, but its layer is placed all the same.
        if (exit->replaceableSourceCount() > 0 && pos < fileCount) {
            const std::vector<VeReplaceableAssetInfo> placed = slice(pos, fileCount);
            std::vector<RenderAVLayer*> usingLayers;
            exit->setReplaceableFiles(placed, &usingLayers);
            c.mUsedSegmentComps.push_back(exit);
            recordFiles(pos, placed, exit, usingLayers, placed.size());
        }
        layer->setSourceID(c.createCompSource(exit, Unique::GenerateID(), ""), true);
        // As with segments, the entrance duration shifts the start, so a negative one lets the
        // exit overlap the block before it.
        position = plus(position, TimeUnit(exit->entranceDuration(), c.mConfig->frameRate()));
        startLayerAt(layer, position);
        position = plus(position, layer->layerDuration());
        c.addBlockLayer(layer, exit->getDynamicStyle());
    }

    void finishDuration() {
        // Negative entrance durations can pull the end before frame 0, and the unsigned cast would
        // turn that into a huge length.
        const long long frames = position.frame(fps);
        c.setCompDuration(static_cast<unsigned long>(frames < 0 ? 0 : frames));
    }
};

// Builds the timeline in order: entrance, segments, exit, and then the background and foreground
// over its full length. True when a segment was placed or the template has an entrance or exit.
bool RenderContext::constructDynamicCompWithFiles(const std::vector<VeReplaceableAssetInfo>& files) {
    if (!mConfig || !(mConfig->templateType() & kDynamicTemplate)) return false;
    if (mSegmentComps.empty() && !mEntranceComp && !mExitComp) return false;
    mUsedSegmentComps.clear();
    mConstructResults.clear();
    // The slot lists are loaded first, because the constructor of DynamicConstruction already
    // counts the slots of the entrance and the exit.
    if (mEntranceComp) mEntranceComp->loadSourceComps();
    if (mExitComp) mExitComp->loadSourceComps();
    for (DynamicSegmentComp* segment : mSegmentComps) segment->loadSourceComps();
    DynamicConstruction build(*this, files);

    if (mEntranceComp) build.placeEntrance();
    long long pos = build.entranceCount;
    // Segments without a slot take no file and are not repeated; the entrance
    // and the exit are placed all the same.
    const bool segmentsTakeFiles = build.segmentSources() > 0;
    const size_t placedSegments =
        segmentsTakeFiles && build.entranceCount < build.lastIndex ? build.placeSegments(pos) : 0;
    // The segments may stop short of the exit's files or not run at all, hence the larger of the
    // two. Two files with an entrance of 1 and an exit of 2 give lastIndex 0 and pos 1, so the
    // exit gets file 1 and not the one the entrance has. The result is not negative, as pos starts
    // at a slot count.
    if (mExitComp) build.placeExit(std::max(pos, build.lastIndex));

    // Must come before the tiling, which reads the duration set here.
    build.finishDuration();
    if (mBackgroundComp) tileOverTimeline(mBackgroundComp, true);
    if (mForegroundComp) tileOverTimeline(mForegroundComp, false);
    return placedSegments > 0 || mEntranceComp != nullptr || mExitComp != nullptr;
}

namespace {

// The source of the slot's layers that shows `path`; null when none does.
AVSource* sourceShowing(RenderComp* slot, const std::string& path) {
    // Layers that are not AV layers or have no source are passed over; the first source whose main
    // file equals the path wins.
    for (RenderLayer* layer : slot->layers()) {
        if (!layer || !(layer->layerType() & kAVLayer)) continue;
        auto* av = dynamic_cast<RenderAVLayer*>(layer);
        AVSource* source = av ? av->layerSource() : nullptr;
        if (source && source->mainFile() == path) return source;
    }
    return nullptr;
}

}  // namespace

// Goes through the user's files in order and follows the construction records from each to the
// slot that shows it. A file without a slot, or a slot without a source for it, is logged and
// counted as a failed replacement; the others go on to replacementFileUsable.
void RenderContext::checkDynamicFiles() {
    if (!mConfig || !(mConfig->templateType() & kDynamicTemplate)) return;
    const std::vector<VeReplaceableAssetInfo>& files = mConfig->mReplaceableFiles;
    // Decoded stills are kept for the first frame up to one budget in all.
    long long keptBytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        DynamicSourceComp* slot = nullptr;
        for (const DynamicConstructResult& record : mConstructResults) {
            if (record.fileIndex != static_cast<long long>(i)) continue;
            // A segment counts only if a layer was recorded for it; a null layer means that no
            // layer was reported for the file.
            for (size_t k = 0; k < record.segments.size() && !slot; ++k)
                if (k < record.layers.size() && record.layers[k] && record.segments[k])
                    slot = record.segments[k]->getSourceForFile(path);
            if (slot) break;
        }
        if (!slot) {
            VELogError("User file %zu of the list is not placed, no slot takes it: %s", i + 1,
                       Json::printable(path).c_str());
            countFailedReplacement("file " + std::to_string(i + 1) + ", placed in no slot: " +
                                   Json::printable(path));
            continue;
        }
        AVSource* source = sourceShowing(slot, path);
        if (!source) {
            VELogError("Replacement file of slot '%s' cannot be used (no layer of the slot shows a file): %s",
                       Json::printable(slot->slotName()).c_str(), Json::printable(path).c_str());
            countFailedReplacement("slot '" + Json::printable(slot->slotName()) + "': " + Json::printable(path));
            continue;
        }
        bool keep = true;
        if (source && source->fileType() == kImageFile) {
            // Four bytes per pixel: a still of 4000x3000 takes 48,000,000 bytes. One that would
            // exceed the budget is not kept and adds nothing, so a smaller one later may still
            // fit.
            const long long bytes = static_cast<long long>(source->width(false)) * source->height(false) * 4;
            keep = keptBytes + bytes <= SourceManager::kMinimumBudget;
            if (keep) keptBytes += bytes;
        }
        replacementFileUsable(slot->slotName(), path, source, keep);
    }
}

// Repeats a background or foreground until it reaches the end of the timeline. The tiles share one
// composition source. With 250 frames and a tile of 100, layers start at 0, 100 and 200, the last
// running past the end.
void RenderContext::tileOverTimeline(DynamicComp* tiled, bool under) {
    const float fps = frameRate();
    const std::string key = createCompSource(tiled, Unique::GenerateID(), "");
    const long long end = static_cast<long long>(duration());
    TimeUnit u(0, fps);
    // The body runs before the test, so even an empty timeline gets one layer.
    do {
        auto* layer = new RenderAVLayer(this);
        layer->setSourceID(key, true);
        startLayerAt(layer, u);
        const long long before = u.frame(fps);
        u = plus(u, layer->layerDuration());
        // Index 0 puts the background below the blocks already placed; the foreground is added
        // after them.
        if (under)
            insertLayerAt(layer, 0, kLayerGroupContent);
        else
            addLayer(layer, false, kLayerGroupContent);
        // Without progress the end would never be reached, so the loop stops after this layer.
        if (u.frame(fps) <= before) {
            VELogWarn("Composition %s adds no time; it is placed once", tiled->writtenName().c_str());
            break;
        }
    } while (u.frame(fps) < end);
}

// The pointer leads into the vector and is valid until the next construction clears it. Null for
// an index past the end.
const DynamicConstructResult* RenderContext::dynamicConstructResult(unsigned long index) {
    return index < mConstructResults.size() ? &mConstructResults[index] : nullptr;
}

void RenderContext::draw(GLTexture texture) {
    prepareOverlays();
    RenderManager::draw(texture);
}

bool RenderContext::drawStraight() {
    prepareOverlays();
    return RenderManager::drawStraight();
}

// Both ways of drawing run this first, so queued removals take effect between frames and not while
// layers are being drawn. No list is passed, so the removed filter objects are deleted here.
void RenderContext::prepareOverlays() {
    if (!mLoaded) return;
    mFilterManager->clearRemovedFilter(false);
    mStickerManager->clearRemovedSticker(false);
    mCameraTemplateManager->checkTemplateChange();
}

// True means the time was taken over by an overlay manager. False covers other composition types,
// a null composition and a negative time, which the managers' modulo could not handle.
bool RenderContext::setCompTime(RenderComp* comp, long long time) {
    if (!comp || time < 0) return false;
    switch (comp->compType()) {
        case kFilterMainComp:
            mFilterManager->setCurrentTime(comp, time);
            return true;
        case kStickerMainComp:
            mStickerManager->setStickerCurrentTime(comp, time);
            return true;
        case kCameraTemplateMainComp:
            mCameraTemplateManager->setCurrentTime(comp, time);
            return true;
        default:
            return false;
    }
}

void RenderContext::handleConfigReplaceJson(TextPainter drawText) {
    if (mConfig && (mConfig->templateType() & kDynamicTemplate))
        ReplaceSourceManager2::replace(this, mConfig->replaceJson(), drawText);
    else
        RenderManager::handleConfigReplaceJson(drawText);
    // Runs after either kind of replacement, so the user's settings are applied on top of the
    // replaced sources.
    ReplaceSourceManager::applyUserFileSettings(this);
}

// The finished frame is in the flip pass's destination when that pass draws to a custom output,
// and in the context's own destination otherwise.
GLRenderDestination* RenderContext::outputDestination() {
    FullScreenRenderPass* pass = flipVerticalPass();
    if (pass && pass->useCustomOutputDestination()) return pass->getDestination();
    return getDestination();
}

// Makes the finished frame the current destination for reading. Pair it with endReadContent, which
// takes it off again.
void RenderContext::beginReadContent() {
    if (!mLoaded) return;
    GLRenderDestination* destination = outputDestination();
    if (!destination) {
        VELogError("No frame to read: the render context has not drawn yet");
        return;
    }
    mFrameBufferManager->pushDestination(destination);
}

void RenderContext::endReadContent() {
    if (!mLoaded) return;
    GLRenderDestination* destination = outputDestination();
    // Pops only what beginReadContent pushed: if that call found no destination, or another one is
    // current now, the stack is left as it is.
    if (destination && mFrameBufferManager->currentDestination() == destination)
        mFrameBufferManager->popDestination(false);
}

}  // namespace Core
}  // namespace Quorvane
