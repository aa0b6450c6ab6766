/*
 * Reads a template's config.json, from its folder or from text handed in, into the settings,
 * assets, music and overlay records of a Config. Loading first puts a prefix of this Config on the
 * names in the document, then reads the root members, then the main composition, and finally
 * writes the changed document to mConfigContent, from which ConfigUtils works out timelines. A
 * failed step clears mValid and logs the cause. Replacement files and music are set after loading;
 * changing the list of replacement files drops the cached ConfigUtils.
 */
#include "project/Config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/QVCommon.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/SafeFile.h"
#include "foundation/RenderLimits.h"
#include "foundation/Unique.h"
#include "gl/PictureSize.h"
#include "log/corelog.h"
#include "project/ConfigUtils.h"
#include "project/FileCodec.h"
#include "project/RenderSettings.h"
#include "project/TemplateText.h"
#include "project/VersionManager.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kTextAssetType = 6;
constexpr int kCompositionAssetType = 3;
// The kinds whose timeline getConfigUtils builds from the JSON alone, without any replacement
// files.
constexpr uint32_t kTimelineTypes = kNormalTemplate | kFilterTemplate | kCameraTemplate;

// Replaces a string value with prefix + value, copied into the document.
void prefixString(rapidjson::Value& v, const std::string& prefix, rapidjson::Document::AllocatorType& allocator) {
    // The new text is complete before SetString replaces the value it was read from. The value
    // must be a string; callers check that. Appending by length keeps zero bytes inside it.
    std::string text = prefix;
    text.append(v.GetString(), v.GetStringLength());
    v.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Lowers ASCII letters only: "a.MP3" gives "mp3". A path without a dot comes back whole, so a bare
// "mp3" also counts as that extension.
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// What a documented root key holds, for naming a value of another type; null
// for other keys and for those the template's kind does not read.
const char* expectedRootValue(const rapidjson::Value& key, bool dynamic) {
    static const struct {
        const char* key;
        const char* expected;
        bool ordinary;  // read by ordinary templates only
    } kKinds[] = {{"assets", "a list of assets", false},   {"description", "a string", false},
                  {"fps", "a frame rate", false},          {"version", "a string", false},
                  {"ui_version", "a string", false},       {"settings", "an object", false},
                  {"main", "a string", true},              {"comps", "a list of compositions", true},
                  {"sticker", "an object", true},          {"camera", "an object", true}};
    for (const auto& kind : kKinds)
        if (jsonKeyIs(key, kind.key)) return kind.ordinary && dynamic ? nullptr : kind.expected;
    return nullptr;
}

// A rate and size a template can be rendered at; the first unusable field is logged.
bool sizeAndRateAreUsable(float fps, int width, int height) {
    // Written as a negation so that NaN is refused too; fps <= 0 would be false for it.
    if (!(fps > 0.0f)) {
        VELogError("Template invalid: \"fps\" %g is not positive", static_cast<double>(fps));
        return false;
    }
    if (width <= 0 || height <= 0) {
        VELogError("Template invalid: main composition \"size\" %d x %d is not positive", width, height);
        return false;
    }
    // The size is known to be positive here, so only the checks of checkPictureSize remain, and
    // its answer is the result.
    return checkPictureSize("Template invalid: main composition \"size\"", width, height);
}

// Why a template folder (and, when given, the file in it) cannot be used:
// "<path>: <cause>", the path being the folder or the file at fault.
std::string folderFault(const std::string& folder, const std::string& file) {
    // An empty folder has no path to show, so the message gets a placeholder.
    const std::string shown = folder.empty() ? std::string("(no folder named)") : folder;
    struct stat info;
    // stat is skipped for an empty folder, which has a cause of its own, so strerror is used only
    // after a stat that failed.
    if (folder.empty() || stat(folder.c_str(), &info) != 0)
        return shown + ": " + (folder.empty() ? std::string("no template folder given") : strerror(errno));
    if (!S_ISDIR(info.st_mode)) return shown + ": not a folder";
    // The folder exists and no file was asked about, so no closer cause can be given.
    if (file.empty()) return shown + ": not usable";
    const std::string path = FileManager::join(folder, file);
    if (stat(path.c_str(), &info) != 0) return path + ": " + strerror(errno);
    // Both folder and file can be found, yet the caller could not use them.
    return path + ": not usable";
}

// The main composition's "duration" as a frame count; false (logged) when it
// is missing, not positive or longer than the longest render.
bool readMainDuration(const rapidjson::Value& comp, const std::string& name, const std::string& file,
                      uint64_t& duration) {
    const rapidjson::Value* d = Json::member(comp, "duration");
    if (!d) {
        VELogError("Template invalid: %s: main composition %s has no \"duration\" (a positive "
                   "frame count)",
                   file.c_str(), templateName(name).c_str());
        return false;
    }
    // Starts at 0 so that a value readInt leaves unread ends in the "not a positive frame count"
    // message below.
    int frames = 0;
    // Tested before the sign so that an overlong duration gets a message with its number and the
    // limit.
    if (Json::readInt(*d, frames) && frames > kMaxRenderFrames) {
        VELogError("Template invalid: main composition %s \"duration\" %d is longer than "
                   "the longest render, %lld frames",
                   templateName(name).c_str(), frames, kMaxRenderFrames);
        return false;
    }
    if (frames <= 0) {
        VELogError("Template invalid: main composition %s \"duration\" is not a positive "
                   "frame count",
                   templateName(name).c_str());
        return false;
    }
    // Converted only now that the value is known to be positive; a negative one would turn into a
    // huge unsigned count.
    duration = static_cast<uint64_t>(frames);
    return true;
}

// The composition of "comps" named `mainName`; null (logged) when there is none.
const rapidjson::Value* findMainComp(const rapidjson::Value& document, const std::string& mainName,
                                     const std::string& file) {
    // Names here already carry the prefix, as mainName does, so they compare directly. The first
    // match wins, and the pointer returned lies inside the document and lives no longer than it.
    if (const rapidjson::Value* comps = Json::arrayMember(document, "comps")) {
        for (auto c = comps->Begin(); c != comps->End(); ++c) {
            if (!c->IsObject()) continue;
            std::string name;
            if (Json::readString(*c, "name", name) && name == mainName) return &*c;
        }
    }
    // Two different faults: no main composition was named at all, or the name given matches none.
    // The second message shows the name without its prefix.
    if (mainName.empty())
        VELogError("Template invalid: %s: the root has no \"main\" string naming the main composition", file.c_str());
    else
        VELogError("Template invalid: %s: no composition in \"comps\" is named %s, the root's \"main\"", file.c_str(),
                   templateName(mainName).c_str());
    return nullptr;
}

// Whether a template before 2.0.0 with text assets lays them out the old way.
bool takesLegacyTextAssets(const std::string& version, uint32_t type, const std::vector<AssetConfig*>& assets) {
    // compareVersion gives -1 for an older version. A type that already carries the flag needs no
    // second marking, so it gets false as well.
    if (VersionManager::compareVersion(version, "2.0.0", false) != -1 || (type & kLegacyTextAssets)) return false;
    // One text asset is enough; an old template without any keeps its type unchanged.
    for (const AssetConfig* asset : assets)
        if (asset->type == kTextAssetType) return true;
    return false;
}

// "size", "bg" and "expand" of a dynamic template's root.
void readDynamicRootValue(const rapidjson::Value& document, const rapidjson::Value& key, const rapidjson::Value& v,
                          int& width, int& height, Color& background, int& expand) {
    if (jsonKeyIs(key, "size")) {
        Json::readSize(v, width, height);
    } else if (jsonKeyIs(key, "bg")) {
        // A "bg" that is not a string leaves shown at the current colour; readColour then gets
        // both.
        Color shown = background;
        if (v.IsString()) shown = Color(std::string(v.GetString(), v.GetStringLength()));
        Json::readColour(document, "bg", background, shown);
    } else if (jsonKeyIs(key, "expand") && v.IsInt()) {
        expand = v.GetInt();
    }
}

// The assets of the root's "assets", each read under its key's name.
void readAssets(const rapidjson::Value& v, const std::string& file, std::vector<AssetConfig*>& assets) {
    for (auto e = v.Begin(); e != v.End(); ++e) {
        // The name used in messages when an asset has no string key: the third element is "#2".
        std::string assetKey = "#" + std::to_string(e - v.Begin());
        if (const rapidjson::Value* k = Json::member(*e, "key"); k && k->IsString())
            assetKey = templateName(k->GetString());
        Json::ReadPlace asset(file, "Asset " + assetKey);
        // One entry is added per element, even for one that is not an object, which gives an asset
        // with default values. The assets belong to the Config, whose destructor deletes them.
        assets.push_back(new AssetConfig(*e));
    }
}

}  // namespace

// Loads the template from its folder: finds config.json, decodes it, reads it, looks for music,
// then checks rate and size. Failure shows only in mValid, so callers must look at it before using
// the rest.
Config::Config(const std::string& folder) : mStickerData(new StickerData()) {
    mFolderPath = folder;
    // Paths are built by plain appending, so the folder must end in a slash. An empty folder
    // becomes "/".
    if (mFolderPath.empty() || mFolderPath.back() != '/') mFolderPath += '/';
    VELogInfo("Template path:%s", mFolderPath.c_str());
    const std::string configPath = mFolderPath + "config.json";
    if (!FileManager::exist(configPath)) {
        // Gets the folder as the caller gave it, so an empty one is reported as such and not as
        // "/".
        VELogError("Template invalid: %s", folderFault(folder, "config.json").c_str());
        mValid = false;
        return;
    }
    // The codec is made for the version found in the file itself, before the content is decoded.
    FileCodec codec(FileCodec::getFileCodecVersion(configPath));
    codec.decodePack(configPath);
    // Takes the smaller of the stated size and the buffer's size, so the parser never reads past
    // the decoded data.
    const unsigned long size = codec.mSize <= codec.mData.size() ? codec.mSize : codec.mData.size();
    loadFromJson(codec.mData.data(), size);
    findTemplateMusic();
    // The && stops the size check after an earlier failure, which would otherwise add a second,
    // misleading message about a zero size or rate.
    mValid = mValid && sizeAndRateAreUsable(mFrameRate, mWidth, mHeight);
    // Said only once config.json has been read.
    if (mValid) VELogInfo("Template valid");
}

// Same as loading from a folder, but with the JSON already in memory. The text comes first and the
// folder second; both are strings, so swapping them still compiles.
Config::Config(const std::string& configText, const std::string& folder) : mStickerData(new StickerData()) {
    mFolderPath = folder;
    if (mFolderPath.empty() || mFolderPath.back() != '/') mFolderPath += '/';
    VELogInfo("Template folder path:%s", mFolderPath.c_str());
    // The folder is still required, since assets, data files and music are looked up in it.
    if (!FileManager::exist(mFolderPath)) {
        VELogError("Template invalid: %s", folderFault(folder, "").c_str());
        mValid = false;
        return;
    }
    loadFromJson(configText.data(), configText.size());
    findTemplateMusic();
    mValid = mValid && sizeAndRateAreUsable(mFrameRate, mWidth, mHeight);
    if (mValid) VELogInfo("Template valid");
}

// Makes a Config from plain values without reading JSON, so mConfigContent is not filled and
// getConfigUtils has nothing to build from. The version is the library's own, not a template's.
Config::Config(int width, int height, float fps, unsigned long durationFrames, const std::string& mainCompName,
               TemplateType type)
    : mUIVersion(""),
      mTemplateType(type),
      mVersion(QVVersion()),
      mDuration(durationFrames),
      mFrameRate(fps),
      mWidth(width),
      mHeight(height),
      mMainCompName(mainCompName) {}

// A copy owns its own settings, records and assets. mConfigUtils and the cached layout are left
// out on purpose and are built again when first asked for.
Config::Config(const Config& other)
    : mValid(other.mValid),
      mUIVersion(other.mUIVersion),
      mFolderPath(other.mFolderPath),
      mTemplateType(other.mTemplateType),
      mReplaceableFiles(other.mReplaceableFiles),
      mVersion(other.mVersion),
      mDuration(other.mDuration),
      mFrameRate(other.mFrameRate),
      mWidth(other.mWidth),
      mHeight(other.mHeight),
      mExpand(other.mExpand),
      mBackgroundColor(other.mBackgroundColor),
      mMusicFile(other.mMusicFile),
      mMusicLoop(other.mMusicLoop),
      mMusicVolume(other.mMusicVolume),
      mMusicFadeoutDuration(other.mMusicFadeoutDuration),
      mRefusedMusic(other.mRefusedMusic),
      mRefusedMusicCause(other.mRefusedMusicCause),
      mMusicIsTemplates(other.mMusicIsTemplates),
      mAttrSettings(other.mAttrSettings),
      mPrefix(other.mPrefix),
      mMainCompName(other.mMainCompName),
      mDescription(other.mDescription),
      mConfigContent(other.mConfigContent),
      mRandomSegment(other.mRandomSegment),
      mReplaceJson(other.mReplaceJson),
      mSpreadVideos(other.mSpreadVideos),
      mAudioTracks(other.mAudioTracks) {
    // Cloned and not shared, because each Config deletes its own in the destructor.
    if (other.mSettings) mSettings = new RenderSettings(*other.mSettings);
    if (other.mStickerData) mStickerData = new StickerData(*other.mStickerData);
    if (other.mCameraData) mCameraData = new CameraTemplateData(*other.mCameraData);
    mAssets.reserve(other.mAssets.size());
    for (const AssetConfig* asset : other.mAssets) mAssets.push_back(new AssetConfig(*asset));
}

// Pointers obtained from getConfigUtils, getSettings or getReplaceableAssets end here. Records
// never created are null, which delete accepts.
Config::~Config() {
    for (AssetConfig* asset : mAssets) delete asset;
    delete mStickerData;
    delete mCameraData;
    delete mConfigUtils;
    delete mSettings;
}

// Used by both loading constructors. The order matters: "type" decides which names get a prefix,
// the prefix must be in place before any name is copied out, and the text is stored only after the
// last change.
void Config::loadFromJson(const char* text, unsigned long length) {
    rapidjson::Document document;
    JsonParseError error;
    const bool parsed = Json::parse(document, text, length, mFolderPath + "config.json", &error);
    if (!parsed || !document.IsObject()) {
        // Valid JSON that is not an object has no parse error to describe, so it gets its own
        // wording.
        VELogError("%s", parsed ? (mFolderPath + "config.json: not a JSON object").c_str()
                                : error.describe().c_str());
        VELogError("Template config.json parse error");
        mValid = false;
        return;
    }
    Json::readInt(document, "mod_type", mModuleType);

    int type = 0;
    // Without an integer "type" neither the names to rewrite nor the keys to read are known, so
    // the template is refused and its members are skipped.
    if (Json::readInt(document, "type", type)) {
        mTemplateType = static_cast<uint32_t>(type);
        // Must run before the members are read, as mMainCompName and the asset keys are copied
        // from the document with their prefix.
        resolveConflict(document, type);
        // Taken from mTemplateType once; the whole read below keeps to this one answer.
        const bool dynamic = (mTemplateType & kDynamicTemplate) != 0;
        {
            // Values of another type than the docs give are named once per key.
            Json::ReadPlace root(configFile(), "Root object");
            for (auto r = document.MemberBegin(); r != document.MemberEnd(); ++r) {
                rapidjson::Value& v = r->value;
                const rapidjson::Value& key = r->name;
                if (jsonKeyIs(key, "assets") && v.IsArray()) {
                    readAssets(v, configFile(), mAssets);
                } else if (jsonKeyIs(key, "description") && v.IsString()) {
                    Json::readString(v, mDescription);
                } else if ((jsonKeyIs(key, "fps") && Json::readFps(v, mFrameRate)) ||
                           (jsonKeyIs(key, "comps") && v.IsArray() && !dynamic)) {
                    // Read; the main composition is read below.
                } else if (jsonKeyIs(key, "version") && v.IsString()) {
                    mVersion = v.GetString();
                } else if (jsonKeyIs(key, "ui_version") && v.IsString()) {
                    mUIVersion = v.GetString();
                } else if (jsonKeyIs(key, "settings") && v.IsObject()) {
                    // Only "attr" is taken from the template's "settings"; the RenderSettings
                    // object comes from getSettings.
                    Json::readInt(v, "attr", mAttrSettings);
                } else if (dynamic) {
                    // A dynamic template's remaining keys all end here, so "main", "sticker" and
                    // "camera" are not read for it.
                    readDynamicRootValue(document, key, v, mWidth, mHeight, mBackgroundColor, mExpand);
                } else if (jsonKeyIs(key, "main") && v.IsString()) {
                    mMainCompName = v.GetString();
                } else if (jsonKeyIs(key, "sticker") && v.IsObject()) {
                    if (mStickerData) loadStickerData(v);
                } else if (jsonKeyIs(key, "camera") && v.IsObject()) {
                    // A repeated "camera" key would otherwise leak the earlier record. The new one
                    // starts from the defaults, so the last object counts alone.
                    delete mCameraData;
                    mCameraData = new CameraTemplateData();
                    loadCameraTemplateData(v);
                } else if (const char* expected = expectedRootValue(key, dynamic)) {
                    // Reached only in ordinary templates by keys no branch above took; unknown
                    // ones yield null and stay silent. The empty branch for "comps" exists so that
                    // a proper list is not reported here.
                    Json::unusable(key.GetString(), v, expected);
                }
            }
        }
        // An ordinary template takes size, background and length from its main composition. A
        // dynamic one has its size in the root and its length computed by duration().
        if (!dynamic) {
            // Looked up after the loop because "main" and "comps" may come in either order.
            const rapidjson::Value* main = findMainComp(document, mMainCompName, configFile());
            if (main) {
                Json::readSize(*main, "size", mWidth, mHeight);
                std::string background;
                if (Json::readString(*main, "bg", background)) mBackgroundColor = Color(background);
            }
            // Without a main composition readMainDuration is not called; findMainComp has already
            // logged the cause.
            if (!main || !readMainDuration(*main, mMainCompName, configFile(), mDuration)) mValid = false;
        }
    } else {
        VELogError("Template invalid: %s: the root has no integer \"type\"", configFile().c_str());
        mValid = false;
    }

    // Templates before 2.0.0 lay out their text assets the old way.
    if (takesLegacyTextAssets(mVersion, mTemplateType, mAssets)) {
        // The flag goes into both the member and the document, so that a ConfigUtils built from
        // the stored text sees the same type.
        mTemplateType |= kLegacyTextAssets;
        rapidjson::Pointer("/type").Set(document, static_cast<int>(mTemplateType));
    }

    // The stored text is not the file as it was: it has the prefixes, the generated layer ids, the
    // parents given as ids and possibly the changed type.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    mConfigContent.assign(buffer.GetString(), buffer.GetSize());
}

std::string templateName(const std::string& name) {
    // Strips one prefix for messages: "12&logo" is shown as "logo", and "7&12&x" as "12&x". Names
    // without digits before the "&", or without an "&" right after the digits, stay whole.
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    return Json::printable(digits > 0 && digits < name.size() && name[digits] == '&' ? name.substr(digits + 1) : name);
}

// Puts this Config's prefix on composition names, asset keys and the references to them, so equal
// names in two templates stay apart. A name and its references must be rewritten together, or the
// lookup between them breaks.
void Config::resolveConflict(rapidjson::Document& document, int type) {
    // The rewritten strings are stored in the document's own memory and live as long as it does.
    rapidjson::Document::AllocatorType& allocator = document.GetAllocator();
    // For a counter of 12 the prefix is "12&". It is kept in the object because
    // loadCameraTemplateData adds it to the camera key later.
    mPrefix = Unique::getUniqueCounter() + "&";
    if (!document.IsObject()) return;
    const bool dynamic = (type & kDynamicTemplate) != 0;

    // Every root member is looked at, so a repeated key is rewritten each time.
    for (auto r = document.MemberBegin(); r != document.MemberEnd(); ++r) {
        rapidjson::Value& v = r->value;
        const rapidjson::Value& key = r->name;
        if (jsonKeyIs(key, "main")) {
            // Values of another type are left alone here; the read that follows reports them.
            if (v.IsString()) prefixString(v, mPrefix, allocator);
        } else if (dynamic && (jsonKeyIs(key, "sources") || jsonKeyIs(key, "others") || jsonKeyIs(key, "segments"))) {
            if (v.IsArray()) {
                // A dynamic template has compositions in several lists and, below, as single
                // objects; each goes through the same rewriting as an entry of "comps".
                for (auto e = v.Begin(); e != v.End(); ++e) resolveCompConflict(*e, allocator);
            }
        } else if (dynamic && (jsonKeyIs(key, "entrance") || jsonKeyIs(key, "exit") ||
                               jsonKeyIs(key, "foreground") || jsonKeyIs(key, "background"))) {
            resolveCompConflict(v, allocator);
        } else if (!dynamic && jsonKeyIs(key, "comps")) {
            if (v.IsArray()) {
                for (auto e = v.Begin(); e != v.End(); ++e) resolveCompConflict(*e, allocator);
            }
        }
    }
    if (dynamic) {
        for (auto r = document.MemberBegin(); r != document.MemberEnd(); ++r) {
            if (!jsonKeyIs(r->name, "offsets") || !r->value.IsObject()) continue;
            // In "offsets" the prefix goes on the member names; the values stay as they are.
            for (auto o = r->value.MemberBegin(); o != r->value.MemberEnd(); ++o) prefixString(o->name, mPrefix, allocator);
        }
    }
    for (auto r = document.MemberBegin(); r != document.MemberEnd(); ++r) {
        if (!jsonKeyIs(r->name, "assets") || !r->value.IsArray()) continue;
        for (auto e = r->value.Begin(); e != r->value.End(); ++e) {
            if (!e->IsObject()) continue;
            auto k = e->FindMember("key");
            // Every asset key gets the prefix, matching the layers' "source" rewritten in
            // resolveCompConflict.
            if (k != e->MemberEnd() && k->value.IsString()) prefixString(k->value, mPrefix, allocator);
            auto t = e->FindMember("type");
            auto n = e->FindMember("name");
            // Only a composition asset's name refers to something prefixed. Other assets name
            // files, and a prefix there would point to a file that does not exist.
            if (t != e->MemberEnd() && t->value.IsInt() && t->value.GetInt() == kCompositionAssetType &&
                n != e->MemberEnd() && n->value.IsString())
                prefixString(n->value, mPrefix, allocator);
        }
    }
}

// Rewrites one composition: its name, the sources of its layers and their parents. Parents given
// as positions in "layers" become layer ids, which takes two passes.
void Config::resolveCompConflict(rapidjson::Value& comp, rapidjson::Document::AllocatorType& allocator) {
    if (!comp.IsObject()) return;
    auto name = comp.FindMember("name");
    if (name != comp.MemberEnd() && name->value.IsString()) prefixString(name->value, mPrefix, allocator);
    auto layersMember = comp.FindMember("layers");
    if (layersMember == comp.MemberEnd() || !layersMember->value.IsArray() || layersMember->value.Empty()) return;
    rapidjson::Value& layers = layersMember->value;

    // First pass: sources and ids. All ids must exist before any parent is resolved, since a layer
    // may name a parent further down the list.
    bool hasParent = false;
    for (auto l = layers.Begin(); l != layers.End(); ++l) {
        if (!l->IsObject()) continue;
        auto source = l->FindMember("source");
        // An empty source stays empty; with a prefix it would look like a reference to an asset.
        if (source != l->MemberEnd() && source->value.IsString() && source->value.GetStringLength() > 0)
            prefixString(source->value, mPrefix, allocator);
        auto uuid = l->FindMember("uuid");
        if (uuid == l->MemberEnd() || !uuid->value.IsString()) {
            // Layers without an id get a generated one, such as "layer_12", so that a parent
            // position can point to them.
            const std::string id = "layer_" + Unique::getUniqueCounter();
            rapidjson::Value idValue(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator);
            l->AddMember("uuid", idValue, allocator);
        }
        // Looked up only after AddMember, which may move the object's members and make older
        // iterators unusable.
        auto parent = l->FindMember("parent");
        if (parent != l->MemberEnd() && parent->value.IsInt()) hasParent = true;
    }
    // Parents that are already strings need no second pass.
    if (!hasParent) return;

    // Signed and 64 bits wide, so a negative position can be compared with it directly.
    const int64_t count = layers.Size();
    for (auto l = layers.Begin(); l != layers.End(); ++l) {
        if (!l->IsObject()) continue;
        auto parent = l->FindMember("parent");
        if (parent == l->MemberEnd() || !parent->value.IsInt()) continue;
        // Read before the next line replaces the number with a string.
        const int64_t n = parent->value.GetInt();
        // Cleared first, so a position outside the list or one that is not an object leaves an
        // empty parent and not a leftover number. With 3 layers, parent 3 ends as "", while parent
        // 2 becomes the id of the last layer.
        parent->value.SetString("", 0, allocator);
        if (n < 0 || n >= count || !layers[static_cast<rapidjson::SizeType>(n)].IsObject()) continue;
        const rapidjson::Value& target = layers[static_cast<rapidjson::SizeType>(n)];
        auto uuid = target.FindMember("uuid");
        if (uuid == target.MemberEnd() || !uuid->value.IsString()) continue;
        const std::string id(uuid->value.GetString(), uuid->value.GetStringLength());
        parent->value.SetString(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator);
    }
}

// Length in frames. An ordinary template returns the value it was loaded or made with; a dynamic
// one depends on the replacement files, so it is worked out from the layout.
uint64_t Config::duration() {
    if (mTemplateType & kDynamicTemplate) {
        std::vector<std::string> files;
        files.reserve(mReplaceableFiles.size());
        for (const VeReplaceableAssetInfo& info : mReplaceableFiles) files.push_back(info.path);
        // The layout is computed again only when the list of paths or the spread setting differs
        // from the one used last. Comparing here spares the setters from having to reset this
        // cache.
        if (!mLayoutCached || files != mLayoutFiles || mSpreadVideos != mLayoutSpread) {
            // A temporary object, separate from mConfigUtils, so asking for the length leaves the
            // pointer handed out by getConfigUtils valid.
            ConfigUtils layout(mConfigContent, mReplaceableFiles, mSpreadVideos);
            mLayoutDuration = layout.duration();
            mLayoutFiles = std::move(files);
            mLayoutSpread = mSpreadVideos;
            mLayoutCached = true;
        }
        mDuration = mLayoutDuration;
    }
    return mDuration;
}

std::string Config::assetFolder() const {
    return mFolderPath + "assets/";
}

std::string Config::assetFile(const std::string& name) const {
    // The name alone is checked first, then the path made from it is resolved inside the template
    // folder. Callers get an empty string for a refused name and must test for it.
    if (!isSafeTemplateName(name)) {
        VELogWarn("Asset file name %s refused", name.c_str());
        return std::string();
    }
    return SafeFile::resolveInside(mFolderPath, "assets/" + name, "Asset file name");
}

std::string Config::dataFile(const std::string& name) const {
    if (!isSafeTemplateName(name)) {
        VELogWarn("Data file name %s refused", name.c_str());
        return std::string();
    }
    // Same rule as for assets, under "datas/".
    return SafeFile::resolveInside(mFolderPath, "datas/" + name, "Data file name");
}

// Looks for music.aac before music.mp3 and stops at the first that exists, so the aac file wins
// when both are there.
void Config::findTemplateMusic() {
    for (const char* name : {"music.aac", "music.mp3"}) {
        if (!FileManager::exist(mFolderPath + name)) continue;
        mMusicFile = templateFile(name);
        // The music counts as the template's own only if its path could be resolved inside the
        // folder.
        mMusicIsTemplates = !mMusicFile.empty();
        return;
    }
}

std::string Config::templateFile(const std::string& name) const {
    return SafeFile::resolveInside(mFolderPath, name, "Template file name");
}

// Returns null for a refused name or a missing file. Otherwise the caller owns the codec and must
// delete it.
FileCodec* Config::loadDataFile(const std::string& name) const {
    const std::string path = dataFile(name);
    if (path.empty() || !FileManager::exist(path)) return nullptr;
    FileCodec* codec = new FileCodec(FileCodec::getFileCodecVersion(path));
    codec->decodePack(path);
    return codec;
}

// Created on first use and owned by the Config, so callers never get null and must not delete it.
RenderSettings* Config::getSettings() {
    if (!mSettings) mSettings = new RenderSettings();
    return mSettings;
}

// The template's width after the resolution ratio of the settings; mWidth itself keeps the size
// from the JSON.
int Config::outputWidth() {
    return getSettings()->convertByResolutionRatio(mWidth);
}

int Config::outputHeight() {
    return getSettings()->convertByResolutionRatio(mHeight);
}

// Builds the timeline helper on first use and keeps it. The result is null without JSON text, or
// for a dynamic template that has no files yet; since null is not remembered as an answer, a later
// call tries again.
ConfigUtils* Config::getConfigUtils() {
    if (mConfigUtils) return mConfigUtils;
    if (mConfigContent.empty()) return nullptr;
    if (mTemplateType & kTimelineTypes) {
        // These kinds get an empty file list, so their timeline does not depend on what the user
        // has put in.
        mConfigUtils = new ConfigUtils(mConfigContent, std::vector<VeReplaceableAssetInfo>(), false);
    } else if ((mTemplateType & kDynamicTemplate) && !mReplaceableFiles.empty()) {
        mConfigUtils = new ConfigUtils(mConfigContent, mReplaceableFiles, mSpreadVideos);
    }
    return mConfigUtils;
}

std::vector<std::vector<TimeData>> Config::getRepalceableFileTimeRange() {
    ConfigUtils* utils = getConfigUtils();
    // No timeline can be built yet, which callers see as an empty list.
    if (!utils) return std::vector<std::vector<TimeData>>();
    return utils->getRepalceableFileTimeRange(true);
}

// Needed after every change to mReplaceableFiles or mSpreadVideos, since the helper was built from
// the old values. A pointer taken from getConfigUtils earlier is dangling after this.
void Config::dropTimelineCache() {
    delete mConfigUtils;
    mConfigUtils = nullptr;
}

// ---- assets and replacement inputs ----

bool Config::setFileForAsset(const std::string& uiKey, const std::string& path) {
    // Without this test an empty key would be searched for among assets that have none.
    if (uiKey.empty()) return false;
    for (AssetConfig* asset : mAssets) {
        if (asset->uiKey.empty() || asset->uiKey != uiKey) continue;
        // The name now holds the caller's path in place of the name read from the JSON, and
        // replaced marks the difference. Only the first asset with this key is changed.
        asset->name = path;
        asset->num = 1;
        asset->replaced = true;
        return true;
    }
    return false;
}

std::string Config::getAssetJsonForUIKey(const std::string& uiKey) const {
    if (uiKey.empty()) return std::string();
    for (const AssetConfig* asset : mAssets) {
        // This is the text kept at loading; setFileForAsset does not update it.
        if (!asset->uiKey.empty() && asset->uiKey == uiKey) return asset->json;
    }
    return std::string();
}

std::string Config::getExtraDataForUIKey(const std::string& uiKey) const {
    if (uiKey.empty()) return std::string();
    for (const AssetConfig* asset : mAssets) {
        if (!asset->uiKey.empty() && asset->uiKey == uiKey) return asset->uiExtra;
    }
    return std::string();
}

// The pointers still belong to the Config. Their order is that of "assets", the same in which
// setReplaceableFilePaths hands out its paths.
std::vector<AssetConfig*> Config::getReplaceableAssets() const {
    std::vector<AssetConfig*> result;
    for (AssetConfig* asset : mAssets) {
        if (asset->replaceable) result.push_back(asset);
    }
    return result;
}

void Config::setReplaceableFilePaths(const std::vector<std::string>& paths, bool spreadVideos) {
    mReplaceableFiles.clear();
    const bool dynamic = (mTemplateType & kDynamicTemplate) != 0;
    for (const std::string& path : paths) {
        // In a dynamic template an empty path stands for nothing and is dropped. In an ordinary
        // one it is kept, because the position of an entry decides which asset it belongs to.
        if (dynamic && path.empty()) continue;
        VeReplaceableAssetInfo info;
        info.path = path;
        mReplaceableFiles.push_back(info);
    }
    if (dynamic) {
        mSpreadVideos = spreadVideos;
    } else {
        // Each replaceable asset takes the next entry; text assets and empty
        // paths use up their entry without taking a file.
        size_t j = 0;
        // j counts replaceable assets while i walks all of them. With assets picture, text,
        // picture and paths a, b, c, the first picture takes a, the text uses up b, and the second
        // picture takes c. Paths left over change no asset.
        for (size_t i = 0; i < mAssets.size() && j < paths.size(); ++i) {
            AssetConfig* asset = mAssets[i];
            if (!asset->replaceable) continue;
            const std::string& path = paths[j];
            if (asset->type != kTextAssetType && !path.empty()) {
                asset->name = path;
                asset->num = 1;
                asset->replaced = true;
            }
            ++j;
        }
    }
    // The helper may have been built from the previous files.
    dropTimelineCache();
}

bool Config::setReplaceableConfig(const std::string& json, bool spreadVideos) {
    rapidjson::Document document;
    // Nothing has been changed up to this point, so a text that does not parse, or is not an
    // array, leaves the Config as it was.
    if (!Json::parse(document, json, "replaceable JSON")) return false;
    if (!document.IsArray()) {
        VELogWarn("The replaceable JSON is %s, expected an array of elements; it is ignored",
                  Json::describe(document).c_str());
        return false;
    }
    mReplaceJson = json;
    const bool dynamic = (mTemplateType & kDynamicTemplate) != 0;
    for (auto e = document.Begin(); e != document.End(); ++e) {
        VeReplaceableAssetInfo info;
        // Get returns null when the element has no such member or is not an object, and the
        // default of info then stays.
        const rapidjson::Value* v = rapidjson::Pointer("/volume").Get(*e);
        if (v && v->IsNumber()) info.volume = static_cast<float>(v->GetDouble());
        v = rapidjson::Pointer("/loop").Get(*e);
        if (v && v->IsInt()) info.loop = v->GetInt();
        // Read after the members of the element itself, so a volume or loop inside "attr" takes
        // precedence over one outside it.
        v = rapidjson::Pointer("/attr").Get(*e);
        if (v && v->IsObject()) {
            for (auto a = v->MemberBegin(); a != v->MemberEnd(); ++a) {
                if (jsonKeyIs(a->name, "volume") && a->value.IsNumber()) {
                    info.volume = static_cast<float>(a->value.GetDouble());
                } else if (jsonKeyIs(a->name, "loop") && a->value.IsInt()) {
                    info.loop = a->value.GetInt();
                }
            }
        }
        v = rapidjson::Pointer("/main_file").Get(*e);
        if (v && v->IsString()) info.path.assign(v->GetString(), v->GetStringLength());
        // As in setReplaceableFilePaths, an element without a file is dropped for dynamic
        // templates and keeps its place for others.
        if (!dynamic || !info.path.empty()) mReplaceableFiles.push_back(info);
    }
    if (dynamic) mSpreadVideos = spreadVideos;
    dropTimelineCache();
    return true;
}

// ---- music ----

void Config::setMusicFile(const std::string& path) {
    // mp3 and aac are taken by extension alone, without looking at the file; anything else is
    // examined by MediaUtils. An empty path is accepted and means no music.
    const std::string ext = lowerExtension(path);
    if (path.empty() || ext == "mp3" || ext == "aac")
        takeMusic(path, nullptr);
    else
        takeMusic(path, MediaUtils::audioFileProblem(path));
}

void Config::setMusicPath(const std::string& path) {
    // Differs from setMusicFile in one point: an mp3 or aac file must exist, or it is refused as
    // "missing".
    const std::string ext = lowerExtension(path);
    if (path.empty())
        takeMusic(path, nullptr);
    else if (ext == "mp3" || ext == "aac")
        takeMusic(path, FileManager::exist(path) ? nullptr : "missing");
    else
        takeMusic(path, MediaUtils::audioFileProblem(path));
}

// A null problem means the file is accepted. A refused file leaves the current music in place and
// is only remembered together with the cause.
void Config::takeMusic(const std::string& path, const char* problem) {
    if (problem) {
        mRefusedMusic = path;
        mRefusedMusicCause = problem;
        VELogInfo("Music %s not taken: %s", path.c_str(), problem);
        return;
    }
    mMusicFile = path;
    mMusicIsTemplates = false;
    // Accepting a file clears an earlier refusal, so the two fields speak only of the latest
    // attempt.
    mRefusedMusic.clear();
    mRefusedMusicCause.clear();
}

// ---- overlay records ----

void Config::loadStickerData(rapidjson::Value& sticker) {
    // Members that are absent or of another type keep the value the record already had.
    if (!mStickerData || !sticker.IsObject()) return;
    StickerData& s = *mStickerData;
    for (auto m = sticker.MemberBegin(); m != sticker.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "absolute") && v.IsBool()) {
            s.absolute = v.GetBool();
        } else if (jsonKeyIs(m->name, "anchor") && v.IsInt()) {
            s.anchor = v.GetInt();
        } else if (jsonKeyIs(m->name, "position") && v.IsArray()) {
            // Only numbers written with a fraction or exponent are taken.
            if (v.Size() == 2 && v[0].IsFloat() && v[1].IsFloat())
                s.position = Vec2(static_cast<float>(v[0].GetDouble()), static_cast<float>(v[1].GetDouble()));
        } else if (jsonKeyIs(m->name, "start_time") && v.IsInt()) {
            s.startTime = v.GetInt();
        } else if (jsonKeyIs(m->name, "end_time") && v.IsInt()) {
            s.endTime = v.GetInt();
        } else if (jsonKeyIs(m->name, "loop_num") && v.IsInt()) {
            s.loopNum = v.GetInt();
            // The remaining count starts out equal to the full number of loops.
            s.loopsLeft = v.GetInt();
        } else if (jsonKeyIs(m->name, "loop") && v.IsBool()) {
            s.loop = v.GetBool();
        } else if (jsonKeyIs(m->name, "interval") && v.IsInt()) {
            s.interval = v.GetInt();
        } else if (jsonKeyIs(m->name, "loop_type") && v.IsInt()) {
            s.loopType = v.GetInt();
        }
    }
}

// Works like loadStickerData, on the record just created by loadFromJson.
void Config::loadCameraTemplateData(rapidjson::Value& camera) {
    if (!mCameraData || !camera.IsObject()) return;
    CameraTemplateData& c = *mCameraData;
    for (auto m = camera.MemberBegin(); m != camera.MemberEnd(); ++m) {
        const rapidjson::Value& v = m->value;
        if (jsonKeyIs(m->name, "loop_type") && v.IsInt()) {
            c.loopType = v.GetInt();
        } else if (jsonKeyIs(m->name, "start_time") && v.IsInt()) {
            c.startTime = v.GetInt();
        } else if (jsonKeyIs(m->name, "end_time") && v.IsInt()) {
            c.endTime = v.GetInt();
        } else if (jsonKeyIs(m->name, "loop_num") && v.IsInt()) {
            c.loopNum = v.GetInt();
        } else if (jsonKeyIs(m->name, "loop") && v.IsBool()) {
            c.loop = v.GetBool();
        } else if (jsonKeyIs(m->name, "interval") && v.IsInt()) {
            c.interval = v.GetInt();
        } else if (jsonKeyIs(m->name, "filling") && v.IsInt()) {
            c.filling = v.GetInt();
        } else if (jsonKeyIs(m->name, "camera_Key") && v.IsString()) {
            // The key is spelled with a capital K. resolveConflict does not rewrite the "camera"
            // object, so the prefix is added here; without it the key could not match the prefixed
            // asset keys.
            c.cameraKey = mPrefix + std::string(v.GetString(), v.GetStringLength());
        }
    }
}

// Gathers the music settings and timing as copies, so later changes to the Config do not reach
// them.
MuxInputs Config::muxInputs() {
    MuxInputs inputs;
    inputs.musicFile = mMusicFile;
    inputs.musicLoop = mMusicLoop;
    inputs.musicVolume = mMusicVolume;
    inputs.musicFadeoutDuration = mMusicFadeoutDuration;
    // Goes through duration() and not mDuration, which for a dynamic template is only right once
    // the layout has been worked out for the current files.
    inputs.duration = duration();
    inputs.frameRate = mFrameRate;
    return inputs;
}

}  // namespace Core
}  // namespace Quorvane
