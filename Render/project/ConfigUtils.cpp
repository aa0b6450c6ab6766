/*
 * Loads a template's JSON into compositions, layers and assets, then works out at which times of
 * the output a replaceable source is on screen. A bit in the template's type picks the plain or
 * the dynamic reader; the dynamic one also lists the replaceable keys of the entrance, exit and
 * segment compositions. For dynamic templates, setReplaceFile() lays those compositions on a frame
 * timeline to suit a file list, filling mPlacements and mPlacementStarts. The range queries climb
 * from a layer to the layers that show its composition, up to a root, and shift the result by
 * those placements. Loading must therefore come first, placing second and the queries last.
 * Placing counts in frames, while the ranges handed out are in seconds.
 */
#include "project/ConfigUtils.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <limits>

#include "foundation/JsonFields.h"
#include "foundation/Numbers.h"
#include "foundation/RenderLimits.h"
#include "log/corelog.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

// Tested as a mask on a layer's type, so a type of 3 passes as well as 1. Layers without this bit
// never contribute a replaceable key and cannot carry a spread video.
constexpr int64_t kAVLayerBit = 1;
// Tested as a mask on the template's type: when set, load() takes the dynamic reader and
// setReplaceFile() does its work; when clear, setReplaceFile() returns at once.
constexpr int kDynamicBit = 2;
// Compared for equality with an asset's type, unlike the two masks above.
constexpr int kPrecompAssetType = 3;
// Bounds that keep hostile templates from running away.
constexpr size_t kMaxSpreadPlacementsPerFile = 100000;
// Counts the steps from a layer up through its parents. It also ends the climb when compositions
// contain each other, which would otherwise never reach a root.
constexpr int kMaxNestingDepth = 64;
// Steps one display-range walk may take: a composition shown through several
// layers at every level would otherwise take exponential time.
constexpr size_t kMaxRangeVisits = 100000;


// Goes through int locals because the JSON helper fills ints while the members are 64-bit. On
// failure width and height keep their earlier values.
bool readSize(const rapidjson::Value& v, int64_t& width, int64_t& height) {
    int w = 0;
    int h = 0;
    if (!Json::readSize(v, w, h)) return false;
    width = w;
    height = h;
    return true;
}

// A positive frame count under "duration"; any other value there is ignored
// with a warning naming `owner`.
bool readDuration(const rapidjson::Value& object, const std::string& owner, uint64_t& out) {
    // On a missing or rejected value `out` is left alone, so callers keep the default or a
    // duration read earlier.
    const rapidjson::Value* value = Json::member(object, "duration");
    if (!value) return false;
    int frames = 0;
    if (Json::readInt(*value, frames) && frames > 0) {
        out = static_cast<uint64_t>(frames);
        return true;
    }
    VELogWarn("Composition %s: \"duration\" is not a positive frame count; ignored", templateName(owner).c_str());
    return false;
}

}  // namespace

// A composition owns its layers. mLayersBySource holds the same pointers without owning them, so
// it must not be used once the compositions are gone.
ConfigUtils::CompData::~CompData() {
    for (LayerData* layer : layers) delete layer;
}

// Files are placed only after a successful load, since placing needs the segments and their
// replaceable keys.
ConfigUtils::ConfigUtils(const std::string& configText, const std::vector<VeReplaceableAssetInfo>& files,
                         bool spreadVideos)
    : mSpreadVideos(spreadVideos) {
    mLoaded = load(configText);
    if (mLoaded) setReplaceFile(files, spreadVideos);
}

// mAssetList is the owner of the assets; mAssets and mPrecompAssets point into the same objects
// and must not delete them.
ConfigUtils::~ConfigUtils() {
    for (Asset* asset : mAssetList) delete asset;
}

// The raw pointer stays valid while mOwnedComps grows, because the vector moves its smart pointers
// and not the compositions. Maps and lists elsewhere can therefore keep it, but must not delete
// it.
ConfigUtils::CompData* ConfigUtils::newComp() {
    mOwnedComps.emplace_back(new CompData());
    return mOwnedComps.back().get();
}

namespace {

struct OffsetEntry {
    int time = 0;
    DynamicStyle style = 0;
};

}  // namespace

// The steps of load(): a composition with its layers, the assets, the fields
// of a plain template and those of a dynamic one.
struct ConfigUtils::Loader {
    ConfigUtils& c;

    LayerData* readLayer(const rapidjson::Value& e, CompData* comp) {
        LayerData* layer = new LayerData();
        layer->comp = comp;
        int type = 0;
        if (Json::readInt(e, "type", type)) layer->type = type;
        Json::readString(e, "uuid", layer->uuid);
        Json::readString(e, "ui_key", layer->uiKey);
        Json::readString(e, "source", layer->source);
        // Only a literal true enables a layer; a missing member or a number such as 1 leaves it
        // disabled.
        const rapidjson::Value* enabled = Json::member(e, "enabled");
        layer->enabled = enabled && enabled->IsTrue();
        // The three numbers are start, in point and length, not an out point. For [10, 12.4, 30.3]
        // the in point rounds to 12 and the out point is 12 + 30.3 = 42.3, rounded to 42. With
        // fewer than three entries, or one that is not a number, all three fields keep their
        // defaults.
        const rapidjson::Value* range = Json::arrayMember(e, "range");
        if (range && range->Size() >= 3 && (*range)[0].IsNumber() && (*range)[1].IsNumber() &&
            (*range)[2].IsNumber()) {
            layer->start = roundToInt((*range)[0].GetDouble());
            layer->inPoint = roundToInt((*range)[1].GetDouble());
            layer->outPoint = roundToInt(layer->inPoint + (*range)[2].GetDouble());
        }
        return layer;
    }

    CompData* readComp(const rapidjson::Value& obj) {
        CompData* comp = c.newComp();
        // The template's rate is the fallback for a composition without its own "fps", so it has
        // to be known before the compositions are read.
        comp->fps = c.mFps;
        Json::readString(obj, "name", comp->name);
        readDuration(obj, comp->name, comp->duration);
        // A composition's own rate is rounded to whole frames per second.
        double fps = 0.0;
        if (Json::readNumber(obj, "fps", fps)) comp->fps = std::round(fps);
        if (const rapidjson::Value* layers = Json::arrayMember(obj, "layers")) {
            for (auto e = layers->Begin(); e != layers->End(); ++e) {
                if (!e->IsObject()) continue;
                LayerData* layer = readLayer(*e, comp);
                comp->layers.push_back(layer);
                // Indexes the layer under the key it shows, which lets the range walk go upwards
                // from a source to its users. The composition remains the owner.
                c.mLayersBySource[layer->source].push_back(layer);
            }
        }
        return comp;
    }

    void readAssets(const rapidjson::Value& array) {
        for (auto e = array.Begin(); e != array.End(); ++e) {
            if (!e->IsObject()) continue;
            Asset* asset = new Asset();
            Json::readString(*e, "key", asset->key);
            Json::readString(*e, "name", asset->name);
            asset->ui = Json::objectMember(*e, "ui") != nullptr;
            // Every asset object goes into the owning list first, so it is freed whatever the
            // lookup maps do with its key. The list also keeps document order, which sets the
            // order of results for plain templates.
            c.mAssetList.push_back(asset);
            c.mAssets.emplace(asset->key, asset);
            int type = 0;
            if (Json::readInt(*e, "type", type) && type == kPrecompAssetType) c.mPrecompAssets.emplace(asset->key, asset);
        }
    }

    // Reads the template-wide fields before the compositions, because readComp() copies mFps as a
    // default. The composition named by "main" becomes the root, and its size and duration replace
    // the template-wide ones when they are valid.
    void loadPlain(const rapidjson::Value& doc) {
        std::string mainName;
        const bool hasMain = Json::readString(doc, "main", mainName);
        Json::readString(doc, "description", c.mDescription);
        Json::readFps(doc, "fps", c.mFps);
        readDuration(doc, "config.json", c.mDuration);
        Json::readString(doc, "version", c.mVersion);
        Json::readString(doc, "ui_version", c.mUIVersion);
        if (const rapidjson::Value* comps = Json::arrayMember(doc, "comps")) {
            for (auto e = comps->Begin(); e != comps->End(); ++e) {
                if (!e->IsObject()) continue;
                CompData* comp = readComp(*e);
                c.mComps.emplace(comp->name, comp);
                std::string name;
                // Compares the name given in the JSON rather than comp->name, so a composition
                // without a name is not taken for the main one.
                if (!hasMain || !Json::readString(*e, "name", name) || name != mainName) continue;
                comp->root = true;
                if (const rapidjson::Value* size = Json::member(*e, "size")) readSize(*size, c.mWidth, c.mHeight);
                readDuration(*e, comp->name, c.mDuration);
            }
        }
        if (const rapidjson::Value* assets = Json::arrayMember(doc, "assets")) readAssets(*assets);
    }

    // "offsets": composition name -> its time offset and style.
    static std::map<std::string, OffsetEntry> readOffsets(const rapidjson::Value& doc) {
        std::map<std::string, OffsetEntry> offsets;
        const rapidjson::Value* offsetsMember = Json::objectMember(doc, "offsets");
        if (!offsetsMember) return offsets;
        for (auto o = offsetsMember->MemberBegin(); o != offsetsMember->MemberEnd(); ++o) {
            OffsetEntry entry;
            // An entry is either a bare integer, as in "a": -10, which sets only the time, or an
            // object with "time" and "style". Anything else is skipped, and its composition keeps
            // its default offset.
            if (o->value.IsInt()) {
                entry.time = o->value.GetInt();
            } else if (o->value.IsObject()) {
                Json::readInt(o->value, "time", entry.time);
                int style = 0;
                if (Json::readInt(o->value, "style", style)) entry.style = style;
            } else {
                continue;
            }
            // emplace keeps the first entry if a name occurs twice.
            offsets.emplace(o->name.GetString(), entry);
        }
        return offsets;
    }

    // The compositions of one array member; `root` ones take their offsets.
    void readCompList(const rapidjson::Value& v, const std::map<std::string, OffsetEntry>& offsets, bool root,
                      const std::function<void(CompData*)>& keep) {
        for (auto e = v.Begin(); e != v.End(); ++e) {
            if (!e->IsObject()) continue;
            CompData* comp = readComp(*e);
            if (root) {
                comp->root = true;
                applyOffset(offsets, comp);
            }
            keep(comp);
        }
    }

    // A composition without an entry keeps the defaults it was created with. The offset is in
    // frames and may be negative, which makes a block overlap the one before it.
    static void applyOffset(const std::map<std::string, OffsetEntry>& offsets, CompData* comp) {
        auto o = offsets.find(comp->name);
        if (o == offsets.end()) return;
        comp->timeOffset = o->second.time;
        comp->style = o->second.style;
    }

    void loadDynamic(const rapidjson::Value& doc) {
        // Read ahead of the loop because the members are visited in document order, and a segment
        // may stand before "offsets" in the text.
        const std::map<std::string, OffsetEntry> offsets = readOffsets(doc);
        for (auto r = doc.MemberBegin(); r != doc.MemberEnd(); ++r) {
            const rapidjson::Value& v = r->value;
            if (jsonKeyIs(r->name, "size") && v.IsArray()) {
                readSize(v, c.mWidth, c.mHeight);
            } else if (jsonKeyIs(r->name, "description") && v.IsString()) {
                Json::readString(v, c.mDescription);
            } else if (jsonKeyIs(r->name, "fps")) {
                Json::readFps(v, c.mFps);
            } else if (jsonKeyIs(r->name, "version") && v.IsString()) {
                c.mVersion = v.GetString();
            } else if (jsonKeyIs(r->name, "ui_version") && v.IsString()) {
                c.mUIVersion = v.GetString();
            } else if ((jsonKeyIs(r->name, "entrance") || jsonKeyIs(r->name, "exit")) && v.IsObject()) {
                CompData* comp = readComp(v);
                comp->root = true;
                applyOffset(offsets, comp);
                (jsonKeyIs(r->name, "entrance") ? c.mEntrance : c.mExit) = comp;
            } else if (jsonKeyIs(r->name, "sources") && v.IsArray()) {
                // Source compositions are kept apart from the others: a key that leads to one of
                // them is a replaceable slot, while a key that leads to one in mComps is searched
                // further.
                readCompList(v, offsets, false, [this](CompData* comp) { c.mSourceComps.emplace(comp->name, comp); });
            } else if (jsonKeyIs(r->name, "others") && v.IsArray()) {
                readCompList(v, offsets, false, [this](CompData* comp) { c.mComps.emplace(comp->name, comp); });
            } else if (jsonKeyIs(r->name, "segments") && v.IsArray()) {
                readCompList(v, offsets, true, [this](CompData* comp) { c.mSegments.push_back(comp); });
            } else if (jsonKeyIs(r->name, "assets") && v.IsArray()) {
                readAssets(v);
            }
        }
        // Has to wait until the whole document is read: collecting keys looks up assets, source
        // compositions and nested compositions, which may come after the segments.
        if (c.mEntrance) c.computeReplaceNum(c.mEntrance, c.mEntrance->replaceableKeys);
        if (c.mExit) c.computeReplaceNum(c.mExit, c.mExit->replaceableKeys);
        for (CompData* segment : c.mSegments) c.computeReplaceNum(segment, segment->replaceableKeys);
    }
};

// Returns false only when the text does not parse or is not an object. Missing or malformed fields
// keep their defaults and still count as loaded.
bool ConfigUtils::load(const std::string& configText) {
    rapidjson::Document doc;
    if (!Json::parse(doc, configText, "config.json") || !doc.IsObject()) return false;
    Json::readInt(doc, "type", mType);
    Json::readString(doc, "uuid", mUuid);
    Json::readInt(doc, "mod_type", mModType);
    Loader loader{*this};
    if (!(mType & kDynamicBit))
        loader.loadPlain(doc);
    else
        loader.loadDynamic(doc);
    return true;
}

// Appends to `keys` without clearing it and skips keys already there. The memo `done` must outlive
// the loop, since the returned reference may point into it.
void ConfigUtils::computeReplaceNum(CompData* comp, std::vector<std::string>& keys) {
    std::map<const CompData*, std::vector<std::string>> done;
    std::set<const CompData*> path;
    for (const std::string& key : collectReplaceKeys(comp, done, path)) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
}

// Depth-first search for the slots below a composition. `done` stores finished lists, so a
// composition used in many places is searched once; `path` holds those still being searched, so
// meeting one again means a cycle.
const std::vector<std::string>& ConfigUtils::collectReplaceKeys(
    CompData* comp, std::map<const CompData*, std::vector<std::string>>& done, std::set<const CompData*>& path) {
    static const std::vector<std::string> kNone;
    if (!comp) return kNone;
    auto known = done.find(comp);
    if (known != done.end()) return known->second;
    if (!path.insert(comp).second) {
        VELogWarn("Composition %s contains itself, not followed", templateName(comp->name).c_str());
        return kNone;
    }
    // Keys in the order of first appearance; a nested composition adds its own
    // list, which was computed once.
    std::vector<std::string> keys;
    auto add = [&keys](const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    for (LayerData* layer : comp->layers) {
        if (!(layer->type & kAVLayerBit)) continue;
        auto asset = mPrecompAssets.find(layer->source);
        if (asset == mPrecompAssets.end()) continue;
        const std::string& name = asset->second->name;
        // With a layer whose source key is "k1" and whose asset is named "photo", "k1" becomes a
        // slot if "photo" is a source composition. If "photo" is an ordinary composition, its own
        // slots are added instead. If it is neither, the layer adds nothing.
        if (mSourceComps.count(name)) {
            add(layer->source);
        } else {
            auto nested = mComps.find(name);
            if (nested != mComps.end()) {
                for (const std::string& key : collectReplaceKeys(nested->second, done, path)) add(key);
            }
        }
    }
    // Leaves the path before returning, so that a sibling may contain the same composition without
    // being reported as a cycle.
    path.erase(comp);
    // References to std::map elements survive later insertions, so callers may go on reading this
    // list while the recursion adds others.
    return done.emplace(comp, std::move(keys)).first->second;
}

// Judges by the extension alone, without opening the file. Case is folded for ASCII letters, so
// "CLIP.MOV" matches; a path without a dot is compared as a whole.
bool ConfigUtils::isVideoFile(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == "mp4" || ext == "mov" || ext == "m4a" || ext == "avi" || ext == "mkv";
}

// Returns 0 when there is no metadata. If the stored duration is 0, it is derived from the frame
// count: 300 frames at 25 fps give 300 / 25 * 1000 = 12000 ms.
int64_t ConfigUtils::videoMilliseconds(const std::string& path, GLContext* context) {
    VideoSourceProvider provider(path, context);
    VideoSourceMetadata* meta = provider.getMetadata();
    if (!meta) return 0;
    if (meta->mDuration == 0 && meta->mFps != 0.0)
        meta->mDuration = lround(static_cast<double>(meta->mFrameCount) / meta->mFps * 1000.0);
    return meta->mDuration;
}

// In seconds. For a dynamic template mDuration is the length of the placed timeline, so the result
// changes with each setReplaceFile().
float ConfigUtils::getDuration() const {
    return static_cast<float>(mDuration) / mFps;
}

// Puts one block at the running frame and moves that frame to the block's end. With frame 100, an
// offset of -10 and a duration of 50, the block starts at 90 and the next one is laid from 140.
// Both records are updated: the starts by name for looking up a source, and the ordered list for
// results per file.
void ConfigUtils::placeComp(CompData* comp, int64_t& frame, int fileIndex, double videoStart) {
    // A start before frame 0 is kept as it is: the block's first frames are cut.
    const int64_t start = frame + comp->timeOffset;
    // emplace does nothing if the name is already there, so repeated placements of a composition
    // add their starts to one entry.
    auto entry = mPlacementStarts.emplace(comp->name, std::make_pair(comp, std::vector<int64_t>()));
    entry.first->second.second.push_back(start);
    OrderedComp placement;
    placement.comp = comp;
    placement.start = static_cast<double>(start);
    placement.fileIndex = fileIndex;
    placement.videoStart = videoStart;
    mPlacements.push_back(placement);
    frame = start + static_cast<int64_t>(comp->duration);
}

// Shows one video across consecutive segments, each picking up the file further on. `used` is the
// position in the file, in seconds. Take a 10 s video, source layers ending at frame 90 of 30 fps
// and segment offsets of -15 frames: blocks start at 0, 2.5, 5 and 7.5 s of the file. The fourth
// reaches 10.5 s, past 9.8, and ends the spread. Returns false, with nothing placed, if no segment
// can show the video.
bool ConfigUtils::spreadVideo(const std::string& path, int fileIndex, size_t firstSegment, int64_t& frame) {
    const size_t count = mSegments.size();
    const int64_t ms = videoMilliseconds(path, nullptr);
    const float V = static_cast<float>(ms) / 1000.0f;
    float used = 0.0f;
    size_t index = firstSegment % count;
    size_t placed = 0;
    size_t lastPlacement = 0;
    size_t idleSteps = 0;   // steps since the last placement
    size_t roundSteps = 0;  // steps in the current round through the segments
    float usedAtRoundStart = 0.0f;

    // Gives the last placement what remains of the file, in frames: (10 - 7.5) * 30 = 75 in the
    // example above. It relies on lastPlacement, so at least one placement must exist before it is
    // called.
    auto finish = [&]() {
        mPlacements[lastPlacement].videoLength = (V - used) * mFps;
        return true;
    };

    while (true) {
        CompData* segment = mSegments[index];
        index = (index + 1) % count;
        ++roundSteps;

        CompData* source = nullptr;
        LayerData* layer = nullptr;
        // Only segments with exactly one slot qualify, since a single file is being spread. The
        // slot's key leads through its asset's name to the source composition.
        if (segment->replaceableKeys.size() == 1) {
            auto asset = mPrecompAssets.find(segment->replaceableKeys[0]);
            if (asset != mPrecompAssets.end()) {
                auto sc = mSourceComps.find(asset->second->name);
                if (sc != mSourceComps.end()) source = sc->second;
            }
        }
        if (source) {
            for (LayerData* l : source->layers) {
                if (l->uiKey == "_source_img_" || l->uiKey == "_dynamic_img_") {
                    layer = l;
                    break;
                }
            }
            // Without a layer carrying one of the two keys, the first layer stands in. Either way
            // it must have the AV bit, or the segment is passed over.
            if (!layer && !source->layers.empty()) layer = source->layers.front();
            if (layer && !(layer->type & kAVLayerBit)) layer = nullptr;
        }

        if (!layer) {
            ++idleSteps;
            // A full round without a usable segment. Neither `frame` nor the placement lists have
            // been touched, so the caller can go on and place the file in the ordinary way.
            if (placed == 0 && idleSteps >= count) return false;  // no segment can show it
        } else {
            idleSteps = 0;
            placeComp(segment, frame, fileIndex, static_cast<double>(used * mFps));
            lastPlacement = mPlacements.size() - 1;
            ++placed;
            // The point in the file that this block reaches. The rate is tested after the division
            // because a zero rate gives infinity or NaN here, not a trap; the block is already
            // placed by then, so the spread is finished and not refused.
            const float t = static_cast<float>(layer->outPoint / source->fps) + used;
            if (!(source->fps > 0.0) || !std::isfinite(t)) {
                VELogWarn("Video %s: source composition %s has no usable frame rate, spread ended",
                          path.c_str(), templateName(source->name).c_str());
                return finish();
            }
            // A remainder of less than 0.2 s does not get another block.
            if (t > V - 0.2f) return finish();
            // A negative offset makes blocks overlap, so the file position steps back by the same
            // time and the video runs on without a jump.
            const float next = static_cast<float>(segment->timeOffset / segment->fps + t);
            if (!(segment->fps > 0.0) || !std::isfinite(next)) {
                VELogWarn("Video %s: segment %s has no usable frame rate, spread ended", path.c_str(),
                          templateName(segment->name).c_str());
                return finish();
            }
            used = next;
            if (placed >= kMaxSpreadPlacementsPerFile) {
                VELogWarn("Video %s: spread over %zu placements, ended", path.c_str(), placed);
                return finish();
            }
        }

        // Progress is judged over a whole round, as a single segment may add little. If offsets
        // cancel the source lengths, say 1 s shown and -1 s offset, `used` stands still and the
        // loop would otherwise run on to the placement limit.
        if (roundSteps == count) {
            if (placed > 0 && !(used > usedAtRoundStart + kMinSpreadProgress)) {
                VELogWarn("Video %s: spread does not advance, ended", path.c_str());
                return finish();
            }
            usedAtRoundStart = used;
            roundSteps = 0;
        }
    }
}

void ConfigUtils::setReplaceFile(const std::vector<VeReplaceableAssetInfo>& files, bool spreadVideos) {
    if (!mLoaded || !(mType & kDynamicBit)) return;
    mSpreadVideos = spreadVideos;
    // Both records are rebuilt from scratch, so the method can be called again with other files.
    // The keys and compositions from load() are reused unchanged.
    mPlacementStarts.clear();
    mPlacements.clear();

    const int64_t M = static_cast<int64_t>(files.size());
    // For each file in a run of consecutive videos, the last index of the run; -1 otherwise.
    std::vector<int64_t> runLast(files.size(), -1);
    if (spreadVideos) {
        // Runs backwards so that each video can copy the end of the run from its right neighbour.
        // For video, video, image the result is 1, 1, -1.
        for (int64_t i = M - 1; i >= 0; --i) {
            if (!isVideoFile(files[i].path)) continue;
            runLast[i] = (i + 1 < M && runLast[i + 1] >= 0) ? runLast[i + 1] : i;
        }
    }

    // The first files belong to the entrance and the last to the exit; the segments share those
    // from w up to, but not including, N. With 8 files and one slot at each end, w is 1 and N is
    // 7. If the files do not suffice for both ends, the loop below does not run.
    int64_t w = mEntrance ? static_cast<int64_t>(mEntrance->replaceableKeys.size()) : 0;
    const int64_t N = M - (mExit ? static_cast<int64_t>(mExit->replaceableKeys.size()) : 0);
    int64_t f = 0;

    if (mEntrance) {
        auto entry = mPlacementStarts.emplace(mEntrance->name, std::make_pair(mEntrance, std::vector<int64_t>()));
        entry.first->second.second.push_back(0);
        OrderedComp placement;
        placement.comp = mEntrance;
        mPlacements.push_back(placement);
        // The entrance starts at frame 0 whatever its offset, and the first segment is laid from
        // its end.
        f = static_cast<int64_t>(mEntrance->duration);
    }

    std::vector<CompData*> singles;
    size_t totalKeys = 0;
    for (CompData* segment : mSegments) {
        totalKeys += segment->replaceableKeys.size();
        if (segment->replaceableKeys.size() == 1) singles.push_back(segment);
    }
    // Segments without a slot take no file: only the entrance and the exit are placed.
    const size_t count = mSegments.size();
    // Requiring a key in some segment ensures that count is not 0 for the modulo, and that w
    // advances within each round, so the loop ends.
    for (size_t k = 0; totalKeys > 0 && w < N; ++k) {
        const int64_t R = N - w;
        CompData* q = mSegments[k % count];
        const int64_t n = static_cast<int64_t>(q->replaceableKeys.size());
        // A video is spread only if all n files this segment would take lie in the same run of
        // videos. When spreadVideo() returns false, the segment is placed normally below.
        if (spreadVideos && !singles.empty() && runLast[w] >= 0 && runLast[w] >= w + n - 1 &&
            spreadVideo(files[w].path, static_cast<int>(w), k % count, f)) {
            // On by one file: the other videos of the window are spread in their turn.
            ++w;
            continue;
        }
        // A segment with no slot passes here too: it is placed and adds to the length but takes no
        // file.
        if (n <= R) {
            placeComp(q, f, -1, 0.0);
            w += n;
            continue;
        }
        // Fewer files are left than this segment has slots. A segment with exactly R slots is
        // preferred; failing that, single-slot segments take one file each in turn; failing both,
        // the remaining files are not shown. With segments of 2 and 3 slots and 6 files, 2 + 3 are
        // used and the last one is left out. Each way brings w to N.
        CompData* exact = nullptr;
        for (CompData* segment : mSegments) {
            if (static_cast<int64_t>(segment->replaceableKeys.size()) == R) {
                exact = segment;
                break;
            }
        }
        if (exact) {
            placeComp(exact, f, -1, 0.0);
            w += R;
        } else if (!singles.empty()) {
            for (size_t i = 0; w < N; ++i, ++w) placeComp(singles[i % singles.size()], f, -1, 0.0);
        } else {
            w += R;
        }
    }

    if (mExit) placeComp(mExit, f, -1, 0.0);
    // Negative offsets can pull the end below 0, which must not be converted to an unsigned value.
    mDuration = f < 0 ? 0 : static_cast<uint64_t>(f);
    // Only reported here: mDuration keeps the full length. Naming the longest composition points
    // to the likeliest wrong "duration" in the template.
    if (f > kMaxRenderFrames) {
        const OrderedComp* longest = nullptr;
        for (const OrderedComp& p : mPlacements)
            if (!longest || p.comp->duration > longest->comp->duration) longest = &p;
        VELogError("Dynamic template of %zu files lasts %lld frames, longer than the longest render, %lld "
                   "frames (longest composition %s, \"duration\" %llu)",
                   files.size(), static_cast<long long>(f), kMaxRenderFrames,
                   longest ? templateName(longest->comp->name).c_str() : "",
                   longest ? static_cast<unsigned long long>(longest->comp->duration) : 0ULL);
    }
}

// ---- display ranges ----

void ConfigUtils::computeLayerRange(LayerData* layer, double start, double end, std::vector<RangeData>& out,
                                    bool enabledOnly) {
    WalkBudget budget{kMaxRangeVisits};
    walkLayerRange(layer, start, end, out, enabledOnly, 0, budget);
}

// Carries a range up one level at a time until it reaches a root or a composition that no layer
// uses, and stores it there in that composition's time. A source shown along several paths yields
// a range for each.
void ConfigUtils::walkLayerRange(LayerData* layer, double start, double end, std::vector<RangeData>& out,
                                 bool enabledOnly, int depth, WalkBudget& budget) {
    if (!layer || !layer->comp) return;
    // The budget is shared by the whole walk, so what is already in `out` stays and only further
    // ranges are dropped. `warned` keeps this to one log line.
    if (budget.visitsLeft == 0) {
        if (!budget.warned)
            VELogWarn("Composition %s: display ranges need more than %zu steps, the rest dropped",
                      templateName(layer->comp->name).c_str(), kMaxRangeVisits);
        budget.warned = true;
        return;
    }
    --budget.visitsLeft;
    if (enabledOnly && !layer->enabled) return;
    CompData* comp = layer->comp;
    if (!comp->root) {
        const Asset* named = nullptr;
        // The link upwards goes by name and then by key: the asset named like the composition
        // gives the key under which the parent layers are indexed.
        for (const auto& a : mPrecompAssets) {
            if (a.second->name == comp->name) {
                named = a.second;
                break;
            }
        }
        auto users = named ? mLayersBySource.find(named->key) : mLayersBySource.end();
        if (users != mLayersBySource.end()) {
            if (depth >= kMaxNestingDepth) {
                if (!budget.warned)
                    VELogWarn("Composition %s nested too deeply, ranges dropped",
                              templateName(comp->name).c_str());
                budget.warned = true;
                return;
            }
            for (LayerData* parent : users->second) {
                // Ranges of 0.01 s or less are dropped. Written as a negated comparison so that
                // NaN, which a zero frame rate can produce, is dropped too.
                if (!(end - start > 0.01)) continue;
                const double p = parent->comp->fps;
                const double s = parent->start / p;
                const double in = parent->inPoint / p;
                const double outPoint = parent->outPoint / p;
                // Shifts the range by the parent's start, then clips it to the parent's in and out
                // points. At 30 fps with start 60, in 75 and out 150, a range of 0 to 4 s becomes
                // 2 to 6 s and is cut to 2.5 to 5 s.
                const double newStart = in > s + start ? in : s + start;
                const double newEnd = outPoint < s + end ? outPoint : s + end;
                walkLayerRange(parent, newStart, newEnd, out, enabledOnly, depth + 1, budget);
            }
            return;
        }
    }
    if (end - start > 0.01) out.push_back(RangeData{start, end, comp});
}

// Limits only the upper end. Negative times pass through, which is why shownRange() removes them
// first.
double ConfigUtils::clipToDuration(double x) const {
    const double D = static_cast<double>(static_cast<float>(mDuration) / mFps);
    return D < x ? D : x;
}

TimeData ConfigUtils::clippedRange(double start, double end) const {
    TimeData t;
    t.start = clipToDuration(start);
    t.end = clipToDuration(end);
    t.length = t.end - t.start;
    return t;
}

// Cuts off what lies before time 0 and records the amount as the offset into the source. A range
// from -0.5 to 2 s becomes 0 to 2 s with sourceStart 0.5. A range wholly before 0 comes out with
// its end below its start.
TimeData ConfigUtils::shownRange(double start, double end) const {
    const double cut = start < 0.0 ? -start : 0.0;
    TimeData t = clippedRange(start + cut, end);
    t.sourceStart = cut;
    return t;
}

std::vector<ConfigUtils::RangeData> ConfigUtils::sourceRanges(const std::string& key, bool enabledOnly) {
    std::vector<RangeData> ranges;
    auto users = mLayersBySource.find(key);
    if (users == mLayersBySource.end()) return ranges;
    // One budget for all users of the key, so the step limit holds for the query and not for each
    // layer.
    WalkBudget budget{kMaxRangeVisits};
    for (LayerData* layer : users->second) {
        const double q = layer->comp->fps;
        walkLayerRange(layer, layer->inPoint / q, layer->outPoint / q, ranges, enabledOnly, 0, budget);
    }
    return ranges;
}

// Has two routes for a dynamic template. If the key's own composition was placed on the timeline,
// its ranges come straight from those placements; otherwise they are found by climbing from its
// layers. An unknown or unused key gives an empty list.
std::vector<TimeData> ConfigUtils::getSourceDisplayRange(const std::string& key, bool enabledOnly) {
    std::vector<TimeData> result;
    if (!mLoaded) return result;
    auto users = mLayersBySource.find(key);
    if (users == mLayersBySource.end() || users->second.empty()) return result;

    const bool dynamic = (mType & kDynamicBit) != 0;
    std::vector<RangeData> ranges;
    bool placed = false;
    if (dynamic) {
        auto asset = mPrecompAssets.find(key);
        if (asset != mPrecompAssets.end()) {
            auto starts = mPlacementStarts.find(asset->second->name);
            if (starts != mPlacementStarts.end()) {
                placed = true;
                const int64_t length = static_cast<int64_t>(starts->second.first->duration);
                for (int64_t c : starts->second.second) {
                    RangeData r;
                    r.start = static_cast<float>(c) / mFps;
                    r.end = static_cast<float>(c + length) / mFps;
                    r.comp = users->second.front()->comp;
                    ranges.push_back(r);
                }
            }
        }
    }
    if (!placed) ranges = sourceRanges(key, enabledOnly);

    for (const RangeData& r : ranges) {
        auto starts = dynamic ? mPlacementStarts.find(r.comp->name) : mPlacementStarts.end();
        if (starts == mPlacementStarts.end()) {
            result.push_back(dynamic ? shownRange(r.start, r.end) : clippedRange(r.start, r.end));
            continue;
        }
        // A composition placed several times shows the source each time. With starts at frames 0
        // and 90 and 30 fps, a range of 1 to 2 s gives 1 to 2 s and 4 to 5 s.
        for (int64_t c : starts->second.second) {
            const double o = static_cast<float>(c) / mFps;
            result.push_back(shownRange(o + r.start, o + r.end));
        }
    }
    return result;
}

std::vector<TimeData> ConfigUtils::dynamicTimeRangeWithoutConstruct(CompData* comp, const std::string& key,
                                                                    bool enabledOnly) {
    (void)comp;
    std::vector<TimeData> result;
    // Times are still relative to the composition, without its place on the timeline; the caller
    // adds that offset.
    for (const RangeData& r : sourceRanges(key, enabledOnly)) result.push_back(clippedRange(r.start, r.end));
    return result;
}

std::vector<std::vector<TimeData>> ConfigUtils::getRepalceableFileTimeRange(bool enabledOnly) {
    std::vector<std::vector<TimeData>> result;
    // A plain template has one list for each asset marked "ui", in the order of the asset array. A
    // dynamic one has a list for each slot of each placement, with the placements of a spread
    // video joined into one, so that the lists follow the order of the files.
    if (!(mType & kDynamicBit)) {
        for (Asset* asset : mAssetList) {
            if (asset->ui) result.push_back(getSourceDisplayRange(asset->key, enabledOnly));
        }
        return result;
    }
    for (size_t i = 0; i < mPlacements.size(); ++i) {
        const OrderedComp& q = mPlacements[i];
        const double offset = q.start / mFps;
        for (const std::string& key : q.comp->replaceableKeys) {
            std::vector<TimeData> list;
            if (offset < 0.0) {
                // A block placed before frame 0 is seen from frame 0 on, its first frames cut.
                for (const RangeData& r : sourceRanges(key, enabledOnly)) {
                    const TimeData t = shownRange(offset + r.start, offset + r.end);
                    // Drops ranges that lie wholly before frame 0, whose end is below their start
                    // after the cut.
                    if (t.end - t.start > 0.01) list.push_back(t);
                }
            } else {
                list = dynamicTimeRangeWithoutConstruct(q.comp, key, enabledOnly);
                for (TimeData& t : list) {
                    t.start += offset;
                    t.end += offset;
                }
            }
            for (TimeData& t : list) {
                if (q.fileIndex >= 0) {
                    // Placements of a spread video show the part of the file they start at.
                    const double cut = t.sourceStart;
                    // spreadVideo() sets videoLength on the last placement of a file. With
                    // videoStart 225 and videoLength 75 at 30 fps and a cut of 0.5 s, the source
                    // starts at 7.5 + 0.5 = 8 s and 2.5 - 0.5 = 2 s remain. Where no length is
                    // left, 0 is stored.
                    const double left = q.videoLength / mFps;
                    t.sourceStart = q.videoStart / mFps + cut;
                    t.length = left > 0.0 ? std::max(0.0, left - cut) : 0.0;
                }
            }
            // Looking at the previous placement is enough, because spreadVideo() adds the
            // placements of one file without a gap. Negative indexes mark ordinary placements and
            // are never joined.
            const bool sameVideo = !result.empty() && i > 0 && mPlacements[i - 1].fileIndex >= 0 &&
                                   mPlacements[i - 1].fileIndex == q.fileIndex;
            if (sameVideo) {
                result.back().insert(result.back().end(), list.begin(), list.end());
            } else {
                result.push_back(std::move(list));
            }
        }
    }
    return result;
}

// Unites the ranges of all lists into sorted, separate ones. Working in whole frames makes
// neighbours meet exactly: at 30 fps, 0 to 1, 1 to 2 and 3 to 4 s become frames 0-30, 30-60 and
// 90-120, and the result is 0 to 2 and 3 to 4 s.
std::vector<TimeData> ConfigUtils::mergeTimeRanges(const std::vector<std::vector<TimeData>>& lists) {
    std::vector<TimeData> result;
    const double fps = static_cast<double>(mFps);
    if (!(fps > 0.0)) {
        VELogError("mergeTimeRanges: frame rate %f is not positive", fps);
        return result;
    }
    // Greatest end frame per start frame.
    std::map<uint64_t, uint64_t> ends;
    for (const std::vector<TimeData>& list : lists) {
        for (const TimeData& t : list) {
            const double a = std::round(fps * t.start);
            const double b = std::round(fps * t.end);
            // Converting a negative, non-finite or too large double to an unsigned integer is
            // undefined, so this test must come before the casts. The limit rounds up to 2^64 as a
            // double, hence >= and not >.
            if (!std::isfinite(a) || !std::isfinite(b) || a < 0.0 || b < a ||
                b >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
                continue;  // reversed or unrepresentable ranges are left out
            const uint64_t start = static_cast<uint64_t>(a);
            const uint64_t end = static_cast<uint64_t>(b);
            auto it = ends.find(start);
            if (it == ends.end()) {
                ends.emplace(start, end);
            } else if (end > it->second) {
                it->second = end;
            }
        }
    }
    bool open = false;
    uint64_t runStart = 0;
    uint64_t runEnd = 0;
    auto close = [&]() {
        TimeData t;
        t.start = static_cast<float>(runStart) / mFps;
        t.end = static_cast<float>(runEnd) / mFps;
        t.length = t.end - t.start;
        result.push_back(t);
    };
    // The map yields starts in rising order, so one pass is enough. A range that starts at or
    // before the current end extends the run.
    for (const auto& range : ends) {
        if (open && range.first <= runEnd) {
            // The maximum matters for a contained range: 20-30 after 10-100 must not shorten the
            // run to 30.
            runEnd = std::max(runEnd, range.second);
            continue;
        }
        if (open) close();
        open = true;
        runStart = range.first;
        runEnd = range.second;
    }
    // The last run has no successor to close it. With no valid range `open` is still false and the
    // result stays empty.
    if (open) close();
    return result;
}

}  // namespace Core
}  // namespace Quorvane
