/*
 * Runs a template's main composition and owns the compositions and sources it shows, held in maps
 * by name and key. Sources are made by factories, from template assets or by callers, and can be
 * replaced, copied or dropped while layers go on finding them by key. A frame is either drawn
 * through GL, or, when a plain video fills it, taken from the decoder's picture with insets and
 * still layers laid on it. Compositions must be registered before the assets load, and the source
 * cache is made first and started once the sources exist.
 */
#include "renderer/RenderManager.h"

#include "foundation/Numbers.h"
#include "renderer/RemovedObjects.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "log/corelog.h"
#include "media/PictureColour.h"
#include "media/PictureInset.h"
#include "media/VideoSourceProvider.h"
#include "media/SourceManager.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "project/TemplateText.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RemovedObjects.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/ReplaceSourceManager.h"
#include "renderer/ReplaceSourceManager2.h"

namespace Quorvane {
namespace Core {

namespace {

// Most files an image-sequence asset may name: two hours at 60 frames a second.
constexpr int kMaxSequenceFiles = 2 * 60 * 60 * 60;

// Runs in the constructors' initialiser lists, ahead of the null check in init(), so it has to
// accept a null project itself.
std::string mainName(Config* config) { return config ? config->mainCompName() : std::string(); }

// Returns a copy: the manager keeps the settings as they were at construction, and defaults stand
// in when there is no project or it holds no settings.
RenderSettings settingsOf(Config* config) {
    if (!config) return RenderSettings();
    RenderSettings* settings = config->getSettings();
    return settings ? *settings : RenderSettings();
}

}  // namespace

// ---- construction ----

RenderManager::RenderManager(Config* config, bool flip, unsigned int customOutputTexture,
                             int customOutputFramebuffer)
    : RenderComp(nullptr, mainName(config), flip, customOutputTexture, customOutputFramebuffer),
      mSettings(settingsOf(config)),
      mDrawLock(1),
      mConfig(config),
      mFrameBufferManager(new GLFrameBufferManager()) {
    // Called from the body, once the base and the listed members exist, because init() passes this
    // manager on and calls setters of the base.
    init(config);
}

RenderManager::RenderManager(Config* config, GLContext* glContext, bool flip,
                             unsigned int customOutputTexture, int customOutputFramebuffer)
    : RenderComp(nullptr, mainName(config), flip, customOutputTexture, customOutputFramebuffer),
      mSettings(settingsOf(config)),
      mDrawLock(1),
      mConfig(config),
      mGLContext(glContext),
      mFrameBufferManager(new GLFrameBufferManager()) {
    init(config);
}

void RenderManager::init(Config* config) {
    // Made ahead of the null check, so a manager without a project has one as well.
    mReplaceSourceManager = new ReplaceSourceManager(this);
    if (!config) {
        VELogError("Render manager made without a project");
        return;
    }
    // The gate that the factories, registries and drawing calls below test first. A 1280 by 720
    // project with a frame rate of 0 stays unloaded: its setters still run here, but addComp() and
    // addSource() then ignore what they are given.
    mLoaded = config->mainCompWidth() != 0 && config->mainCompHeight() != 0 &&
              config->frameRate() > 0.0f;
    setCompSize(config->mainCompWidth(), config->mainCompHeight());
    setCompDuration(static_cast<unsigned long>(config->duration()));
    setFrameRate(config->frameRate());
    setBackgroundColor(config->backgroundColor());
    // Comes last, when size, duration, frame rate and background are set; createPreComp() keeps
    // the same order.
    contentLoaded();
}

// Tears down from the users to what they use: the manager's own preparation and layer source, then
// the compositions, then the sources, and the framebuffer, replacement and cache managers after
// them.
RenderManager::~RenderManager() {
    dropOpenedVideo();
    RenderComp::unprepare();
    clearLayerSource();
    std::map<std::string, RenderComp*> comps;
    // Swapped out before deleting, so a destructor that reaches back into the manager finds an
    // empty map and cannot disturb the loop. The sources below are handled alike.
    comps.swap(mComps);
    for (auto& entry : comps) delete entry.second;
    std::map<std::string, AVSource*> sources;
    sources.swap(mSources);
    // The index borrows pointers from the source map, so it is emptied before the sources they
    // point to are deleted.
    mSourcesByComp.clear();
    for (auto& entry : sources) delete entry.second;
    delete mFrameBufferManager;
    mFrameBufferManager = nullptr;
    delete mReplaceSourceManager;
    mReplaceSourceManager = nullptr;
    delete mSourceManager;
    mSourceManager = nullptr;
    dropInsets();
}

// The scaled size is the project's output size, which may differ from the composition's own; the
// drawing code below asks for the scaled one. Without a project both calls give the composition's
// size.
int RenderManager::width(bool scaled) const {
    if (scaled && mConfig) return mConfig->outputWidth();
    return RenderPass::width(false);
}

int RenderManager::height(bool scaled) const {
    if (scaled && mConfig) return mConfig->outputHeight();
    return RenderPass::height(false);
}

// ---- source cache ----

void RenderManager::createSourceManager() {
    // A loaded manager has a project, since init() sets the flag from it, so the project can be
    // read below without a null check. A second call keeps the cache already made.
    if (!mLoaded || mSourceManager || !mSettings.mSourceCacheEnabled) return;
    mSourceManager = new SourceManager(mSettings.mSourceCacheSize);
    // Sources probed while the template loads already need the frame rate.
    mSourceManager->setFrameRate(mConfig->frameRate());
    // Video pictures are converted where they are drawn, as without the
    // cache (converted ahead, each picture's RGBA is written and read again
    // through memory); one shown as the whole frame may go to the writer.
    mSourceManager->keepVideosDecoded(true);
}

// Describes the whole scene to the cache in one go: the times at which sources are shown, the
// frame rate and a record of each registered source. It therefore belongs after the sources are
// made; one added later must be passed to the cache by itself, as addWatermark() does.
void RenderManager::startSourceManager() {
    if (!mSourceManager) return;
    CacheSceneInfo scene;
    scene.manager = this;
    const float frames = static_cast<float>(duration());
    // Frames become seconds, as the cache's ranges are in seconds: 300 frames at 25 a second give
    // 12. A rate of 0 gives an empty range instead of a division by zero.
    const double seconds = frameRate() > 0.0f ? frames / frameRate() : 0.0;
    TimeData whole;
    whole.end = seconds;
    whole.length = seconds;
    sourceTimeRange(scene.ranges, whole);
    scene.frameRate = mConfig->frameRate();
    for (const auto& entry : mSources) scene.sources.push_back(entry.second->cacheInfo());
    mSourceManager->loadFromManager(scene);
}

// ---- registries ----

void RenderManager::addComp(RenderComp* comp) {
    if (!mLoaded || !comp) return;
    // The first composition of a name keeps the entry. The refused one is neither deleted nor
    // owned here, which is why keptCopy() looks up whether its copy got in.
    if (!mComps.emplace(comp->name(), comp).second)
        VELogWarn("Composition %s is registered already; the new one is not reachable by name",
                  comp->writtenName().c_str());
}

void RenderManager::addSource(AVSource* source) {
    if (!mLoaded || !source) return;
    // A key already taken leaves the map and the index as they were, without a message;
    // registered() finds out by looking the key up again and comparing pointers.
    if (mSources.emplace(source->key(), source).second) indexSource(source);
}

// Keeps the reverse index from a composition to the registered sources that show it, so
// sourcesShowing() need not search all sources. Sources of other types stay out, and the search
// before the push keeps a source from being listed twice.
void RenderManager::indexSource(AVSource* source) {
    if (source->sourceType() != kRenderComp) return;
    std::vector<AVSource*>& list = mSourcesByComp[source->sourceComp()];
    if (std::find(list.begin(), list.end(), source) == list.end()) list.push_back(source);
}

// The composition is passed in because the source may already show another one:
// sourceCompChanged() has to take it out of the list of the former.
void RenderManager::unindexSource(AVSource* source, const RenderComp* shown) {
    auto it = mSourcesByComp.find(shown);
    if (it == mSourcesByComp.end()) return;
    std::vector<AVSource*>& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), source), list.end());
    // An emptied list goes away with its key, so the index does not gather entries for
    // compositions that no source shows any more.
    if (list.empty()) mSourcesByComp.erase(it);
}

// Takes the source out of the map and the index without deleting it. From here on the caller owns
// the returned pointer; null means the key was unknown.
AVSource* RenderManager::eraseSourceEntry(const std::string& key) {
    auto it = mSources.find(key);
    if (it == mSources.end()) return nullptr;
    AVSource* s = it->second;
    mSources.erase(it);
    if (s && s->sourceType() == kRenderComp) unindexSource(s, s->sourceComp());
    return s;
}

const std::vector<AVSource*>& RenderManager::sourcesShowing(const RenderComp* comp) const {
    // A shared empty list lets the method return a reference when nothing shows the composition. A
    // reference into the index lasts only until that composition's list is dropped, so callers
    // should not keep it across changes to the sources.
    static const std::vector<AVSource*> none;
    auto it = mSourcesByComp.find(comp);
    return it == mSourcesByComp.end() ? none : it->second;
}

// To be called after the source has switched, with the composition it showed before: the old entry
// is removed under the former and a new one made under the current.
void RenderManager::sourceCompChanged(AVSource* source, const RenderComp* former) {
    if (!source || source->sourceType() != kRenderComp || source->sourceComp() == former) return;
    auto it = mSources.find(source->key());
    // A source that is not the one held under its key was never indexed, for instance one still
    // under construction or one refused because its key was taken.
    if (it == mSources.end() || it->second != source) return;
    unindexSource(source, former);
    indexSource(source);
}

long long RenderManager::pendingStyleBytes() const {
    long long bytes = 0;
    // The set keeps a composition from being summed twice should the walk meet it again, and it
    // also lets the helper pass over null entries.
    std::set<const RenderComp*> seen;
    auto add = [&bytes, &seen](const RenderComp* comp) {
        if (!comp || !seen.insert(comp).second) return;
        for (RenderLayer* layer : comp->layers())
            if (layer && (layer->layerType() & kAVLayer))
                if (auto* av = dynamic_cast<RenderAVLayer*>(layer)) bytes += av->pendingStyleBytes();
    };
    // The main composition's layers are the manager's own.
    add(this);
    for (const auto& entry : mComps) add(entry.second);
    return bytes;
}

long long RenderManager::pendingPictureBytes() const {
    long long bytes = 0;
    for (const auto& entry : mSources)
        if (entry.second) bytes += entry.second->pendingPictureBytes();
    return bytes;
}

RenderComp* RenderManager::comp(const std::string& name) const {
    auto it = mComps.find(name);
    return it == mComps.end() ? nullptr : it->second;
}

AVSource* RenderManager::source(const std::string& key) const {
    auto it = mSources.find(key);
    return it == mSources.end() ? nullptr : it->second;
}

// Drops the name first and deletes afterwards, so nothing can look the composition up while it is
// being destroyed. With free false the caller takes over the object and needs to have its pointer
// already, as none is returned.
void RenderManager::removeComp(const std::string& name, bool free) {
    if (!mLoaded || name.empty()) return;
    auto it = mComps.find(name);
    if (it == mComps.end()) return;
    RenderComp* c = it->second;
    mComps.erase(it);
    if (free) delete c;
}

void RenderManager::removeSource(const std::string& key, bool free) {
    if (!mLoaded || key.empty()) return;
    // With free false the source lives on without an owner here, so fetch its pointer before the
    // call, as removeWatermark() does. An unknown key gives null, which delete accepts.
    AVSource* s = eraseSourceEntry(key);
    if (free) delete s;
}

void RenderManager::getCompForUIKey(const std::string& uiKey, std::vector<RenderComp*>& out) {
    // Without this test an empty key would match all compositions that have no UI key. Matches are
    // appended, so anything already in the list stays.
    if (uiKey.empty()) return;
    for (auto& entry : mComps)
        if (entry.second->uiKey() == uiKey) out.push_back(entry.second);
}

void RenderManager::unloadSource(AVSource* source) {
    if (source) source->forceUnload(true);
}

// Deletes the sources no pass uses. With compositions included, an unused source takes its
// composition along, and the layers that go with it may have been the last users of further
// sources, so the scan starts again. If an unused source shows B and B alone shows picture C, the
// first scan removes that source and B, and the next can remove C.
void RenderManager::clearUnusedSource(bool withComps) {
    bool restart = true;
    while (restart) {
        restart = false;
        for (auto it = mSources.begin(); it != mSources.end();) {
            AVSource* s = it->second;
            // An empty key cannot be removed.
            if (it->first.empty() || !s->passesUseThisSource().empty()) {
                ++it;
                continue;
            }
            // Copied because the entry that owns the string is erased by the removal, which still
            // needs the key.
            const std::string key = it->first;
            if (withComps && s->sourceType() == kRenderComp && s->sourceComp()) {
                removeComp(s->sourceComp()->name(), true);
                removeSource(key, true);
                restart = true;
                // Deleting a composition may change the source map in other places too, so the
                // iterator is given up and the scan begins anew.
                break;
            }
            // Moves on before the erase: a map's erase invalidates just the iterator to the
            // removed entry.
            ++it;
            removeSource(key, true);
        }
    }
}

// ---- copies ----

namespace {

// A copy registers itself with the manager its parent leads to; a copy that
// no manager holds (of a composition without a parent) is dropped.
std::string keptCopy(RenderComp* copy) {
    RenderManager* owner = copy->manager();
    // Compares the pointer, not just the name: if another composition holds the name, this copy
    // was refused by addComp() and nothing would ever delete it.
    if (owner && owner->comp(copy->name()) == copy) return copy->name();
    VELogWarn("Composition copy %s has no manager to hold it; dropped", templateName(copy->name()).c_str());
    delete copy;
    return "";
}

}  // namespace

std::string RenderManager::duplicateComp(const RenderComp& comp) {
    if (!mLoaded) return "";
    // The result is the name of the copy, or an empty string when it could not be registered; the
    // copy itself belongs to the manager from then on.
    return keptCopy(comp.duplicate());
}

std::string RenderManager::duplicateComp(const std::string& name) {
    if (!mLoaded) return "";
    RenderComp* c = comp(name);
    return c ? duplicateComp(*c) : std::string();
}

std::string RenderManager::duplicateCompWithReusedSource(RenderComp* comp,
                                                         std::map<std::string, std::string>& keyMap) {
    if (!mLoaded || !comp) return "";
    return keptCopy(comp->duplicateWithReusedSources(keyMap));
}

std::string RenderManager::duplicateCompWithReusedSource(const std::string& name,
                                                         std::map<std::string, std::string>& keyMap) {
    if (!mLoaded) return "";
    RenderComp* c = comp(name);
    return c ? duplicateCompWithReusedSource(c, keyMap) : std::string();
}

std::string RenderManager::duplicateSource(const std::string& key) {
    if (!mLoaded) return "";
    AVSource* s = source(key);
    if (!s) return "";
    // The copy goes through the same check as a new source, but no JSON is stored on it here,
    // hence the empty text and false.
    return registered(new AVSource(*s), std::string(), false);
}

// ---- factories ----

std::string RenderManager::registered(AVSource* source, const std::string& configJson,
                                      bool storeJson) {
    // Relies on the source having entered itself in the map while it was constructed. The key is
    // read back from the source instead of from the factory's argument, and copied, so it is still
    // valid after the delete below.
    const std::string key = source->key();
    if (this->source(key) != source) {
        VELogWarn("Source key %s is taken; the new source is dropped", templateName(key).c_str());
        delete source;
        // The caller still gets a usable key, that of the source which held it first. A non-empty
        // result therefore does not prove that the new source was kept.
        return key;
    }
    if (storeJson) source->setConfigJson(configJson);
    return key;
}

std::string RenderManager::createTextureSource(GLTexture texture, ColorFormat format, int width,
                                               int height, std::string key) {
    if (!mLoaded) return "";
    // The factories from here on share one pattern: an empty string when the manager is not
    // loaded, otherwise a new source whose ownership registered() settles. The JSON is stored for
    // those that take it, and the flag is false for those that do not.
    return registered(new AVSource(std::move(key), this, texture, format, width, height),
                      std::string(), false);
}

std::string RenderManager::createSolidSource(const Color& color, int width, int height,
                                             std::string key, std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, color, width, height), configJson, true);
}

std::string RenderManager::createAVFileSource(const std::string& path, std::string key, float fps,
                                              std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, path, fps), configJson, true);
}

std::string RenderManager::createTextSource(const std::string& dataFile, bool flag,
                                            std::string key, std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, dataFile, flag), configJson, true);
}

std::string RenderManager::createTextSource(TextSourceProvider* provider, std::string key,
                                            std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, provider), configJson, true);
}

std::string RenderManager::createCustomVideoProviderSource(BaseVideoSourceProvider* provider,
                                                           std::string key, float fps) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, provider, fps), std::string(), false);
}

std::string RenderManager::createImageSourceFromMemory(const char* data, unsigned long size,
                                                       std::string key, std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, data, size), configJson, true);
}

std::string RenderManager::createImageSequenceSource(const std::vector<std::string>& files,
                                                     std::string key, float fps,
                                                     std::string configJson) {
    if (!mLoaded) return "";
    // Refused before any source is made, so no key is taken by a sequence that has nothing to
    // show.
    if (files.empty()) {
        VELogError("Image sequence %s without files", templateName(key).c_str());
        return "";
    }
    return registered(new AVSource(std::move(key), this, files, fps), configJson, true);
}

std::string RenderManager::createCompSource(RenderComp* comp, std::string key,
                                            std::string configJson) {
    if (!mLoaded) return "";
    return registered(new AVSource(std::move(key), this, comp), configJson, true);
}

std::string RenderManager::createPreComp(int width, int height, unsigned long duration, float fps,
                                         std::string name) {
    if (!mLoaded) return "";
    RenderComp* c = new RenderComp(this, width, height, duration, name);
    // The rate has to be set before contentLoaded(), which closes the set-up of the composition.
    c->setFrameRate(fps);
    c->contentLoaded();
    return name;
}

std::string RenderManager::createDynamicSourceComp(int width, int height, unsigned long duration,
                                                   DynamicSourceFillType fill, std::string name) {
    if (!mLoaded) return "";
    auto* c = new DynamicSourceComp(this, width, height, static_cast<int>(duration), name);
    c->setFillType(fill);
    // Unlike createPreComp(), which is told a rate, a dynamic composition runs at the main
    // composition's rate, so its duration is counted in the main composition's frames.
    c->setFrameRate(frameRate());
    c->contentLoaded();
    return name;
}

std::string RenderManager::createDynamicSourceComp(int width, int height, const TimeUnit& duration,
                                                   DynamicSourceFillType fill, std::string name) {
    // Counts the duration in frames at the main frame rate, the same rate the other overload gives
    // the composition.
    return createDynamicSourceComp(width, height,
                                   static_cast<unsigned long>(duration.frame(frameRate())), fill,
                                   std::move(name));
}

// There is room for one opened video. Keeping another destroys the one before it, and keeping null
// empties the place and sets its id to 0, so an id other than 0 means a video is held.
void RenderManager::keepOpenedVideo(unsigned long long source, std::unique_ptr<VideoSourceProvider> video) {
    mOpenedVideo = std::move(video);
    mOpenedVideoSource = mOpenedVideo ? source : 0;
}

// Hands the video over once: the id is cleared first, so asking again for the same source gives
// null. An id of 0 never matches, as it stands for no source.
std::unique_ptr<VideoSourceProvider> RenderManager::takeOpenedVideo(unsigned long long source) {
    if (source == 0 || source != mOpenedVideoSource) return nullptr;
    mOpenedVideoSource = 0;
    return std::move(mOpenedVideo);
}

// An id of 0 drops whatever is held; any other id drops the video only if it was opened for that
// source, leaving one kept for another alone.
void RenderManager::dropOpenedVideo(unsigned long long source) {
    if (source == 0 || source == mOpenedVideoSource) keepOpenedVideo(0, nullptr);
}

bool RenderManager::replacementFileUsable(const std::string& slot, const std::string& path,
                                          AVSource* source, bool keepPixels) {
    // Noted before the checks, so slotOfFile() can name the slot even when the file fails now or a
    // picture in it is refused later, during drawing.
    if (!slot.empty() && !path.empty()) mSlotsByFile[path] = slot;
    const std::string unusable = path.empty() ? "missing" : SafeFile::whyNotAnUpload(path);
    // Points into the string above, which must stay in scope and unchanged until the message is
    // written. An empty string means the file passed.
    const char* cause = unusable.empty() ? nullptr : unusable.c_str();
    std::string readInPart;
    bool firstFrameOnly = false;
    // The file is decoded only after its path has passed, and only if there is a source to try it
    // with. With a null source the verdict rests on the path alone.
    if (!cause && source && (!source->isValid() || !source->checkDecodable(readInPart, firstFrameOnly, keepPixels)))
        cause = "not decodable";
    if (!cause) {
        // A file cut short or an animated WebP still counts as usable: these cases warn, and
        // neither adds to the failed replacements.
        if (!readInPart.empty())
            VELogWarn("Replacement file of slot '%s' is cut short (%s): %s; the picture is shown "
                      "as far as it could be read",
                      Json::printable(slot).c_str(), readInPart.c_str(), Json::printable(path).c_str());
        if (firstFrameOnly)
            VELogWarn("Replacement file of slot '%s' is an animated WebP: %s; only its first frame "
                      "is shown",
                      Json::printable(slot).c_str(), Json::printable(path).c_str());
        return true;
    }
    VELogError("Replacement file of slot '%s' cannot be used (%s): %s", Json::printable(slot).c_str(), cause,
               Json::printable(path).c_str());
    countFailedReplacement("slot '" + Json::printable(slot) + "': " + Json::printable(path));
    return false;
}

// The counter and the list grow together, one name for each failure, so callers must report a
// given failure once.
void RenderManager::countFailedReplacement(const std::string& named) {
    ++mFailedReplacements;
    mFailedReplacementFiles.push_back(named);
}

void RenderManager::noteCallerText(AVSource* source, const std::string& slot) {
    if (!source || source->sourceType() != kTextSource) return;
    // Holds the key, not the pointer: the source may be replaced or deleted before
    // countUndrawableTexts() looks it up again.
    const std::pair<std::string, std::string> entry(slot, source->key());
    if (std::find(mCallerTexts.begin(), mCallerTexts.end(), entry) == mCallerTexts.end()) mCallerTexts.push_back(entry);
}

// Counts one failure for a slot however many of its texts fail: a slot with three texts, two of
// which do not fit their atlas, adds one, with the cause of the first found.
void RenderManager::countUndrawableTexts() {
    std::set<std::string> counted;
    for (const auto& entry : mCallerTexts) {
        AVSource* text = source(entry.second);
        std::string cause;
        // A text whose source is gone by now is passed over, and a slot already counted is not
        // measured again.
        if (!text || counted.count(entry.first) || text->textAtlasFits(&cause)) continue;
        counted.insert(entry.first);
        VELogError("Replacement text of %s cannot be drawn: %s", entry.first.c_str(), cause.c_str());
        countFailedReplacement("text of " + entry.first + ": not drawn, " + cause);
    }
    // Emptied so that a second call does not report the same texts again; texts noted afterwards
    // are still checked.
    mCallerTexts.clear();
}

// An empty result means that the path was not recorded as a replacement, and
// countRefusedPictures() then treats the file as one of the template's own.
std::string RenderManager::slotOfFile(const std::string& path) const {
    auto it = mSlotsByFile.find(path);
    return it == mSlotsByFile.end() ? std::string() : it->second;
}

// ---- template assets ----

namespace {

// A solid asset whose "name" is no colour text is named, with the colour drawn.
void nameUnreadColour(RenderManager* manager, Config* config, const AssetConfig& asset) {
    if (Json::isColourText(asset.name)) return;
    // Names the file and asset for the message below and must stay in scope until it is written.
    // Passing notices through firstNotice() keeps a repeated one from being written again.
    Json::ReadPlace place(config->configFile(), "Asset " + templateName(asset.key),
                          [manager](const std::string& notice) { return manager->firstNotice(notice); });
    // StringRef does not copy the text; that works because the asset outlives this call.
    Json::unusable("name", rapidjson::Value(rapidjson::StringRef(asset.name.c_str(), asset.name.size())),
                   Json::kColourTextExpected, Json::drawnAs(Color(asset.name)).c_str());
}

// The source of a picture or video asset of one file; "" when none is made.
std::string singleFileSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    // A preset takes precedence over the asset's name, and its first entry alone is used here.
    if (!asset->preset.empty()) {
        const std::string path = config->templateFile(asset->preset[0]);
        if (path.empty()) return "";
        return manager->createAVFileSource(path, asset->key, asset->fps, asset->json);
    }
    // A replaced asset holds the caller's path in its name, used as it stands; otherwise the name
    // is looked up among the template's asset files.
    const std::string path = asset->replaced ? asset->name : config->assetFile(asset->name);
    if (path.empty()) return "";
    const std::string key = manager->createAVFileSource(path, asset->key, asset->fps, asset->json);
    if (!asset->key.empty())
        if (AVSource* s = manager->source(asset->key)) s->setSourceInfo(asset->replaceInfo);
    // The slot is named by the UI key, or by the asset's key if it has none. The verdict is
    // reported and counted inside the call and does not change the result: the source stays
    // registered.
    if (asset->replaced)
        manager->replacementFileUsable(asset->uiKey.empty() ? asset->key : asset->uiKey, path,
                                       key.empty() ? nullptr : manager->source(key));
    return key;
}

// The source of an image sequence asset ("num" files); "" when none is made.
std::string sequenceSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    std::vector<std::string> files;
    if (asset->preset.empty()) {
        // Splits at the last dot so the number can go in front of the extension: "walk.png" with
        // num 3 gives walk_0.png, walk_1.png and walk_2.png.
        const size_t dot = asset->name.rfind('.');
        if (dot == std::string::npos) {
            VELogError("Image sequence %s: name %s has no extension", templateName(asset->key).c_str(),
                       asset->name.c_str());
            return "";
        }
        // Checked before the names are built, so a huge count in a template costs no memory. The
        // limit comes to 432000 files; that many are accepted, one more is not.
        if (asset->num > kMaxSequenceFiles) {
            VELogWarn("Image sequence %s: \"num\" %d is more than %d files; refused",
                      templateName(asset->key).c_str(), asset->num, kMaxSequenceFiles);
            return "";
        }
        const std::string stem = asset->name.substr(0, dot);
        const std::string ext = asset->name.substr(dot);
        for (int i = 0; i < asset->num; ++i) files.push_back(config->assetFile(stem + "_" + std::to_string(i) + ext));
    } else {
        // The listed names are used as they are, and their number, not num, sets the length of the
        // sequence.
        for (const std::string& name : asset->preset) files.push_back(config->templateFile(name));
    }
    // A file that leads out of the template refuses the whole sequence.
    if (std::find(files.begin(), files.end(), std::string()) != files.end()) return "";
    return manager->createImageSequenceSource(files, asset->key, asset->fps, asset->json);
}

// The asset's own JSON names a file that its record no longer holds.
bool nameWasRefused(const AssetConfig& asset) {
    // Reads the asset's JSON again and compares it with the record: the caller has found the
    // record's name empty, so a name in the JSON means it was rejected, and reported, at loading.
    rapidjson::Document document;
    JsonParseError error;
    std::string written;
    return Json::parse(document, asset.json, "asset " + asset.key, &error) && document.IsObject() &&
           Json::readString(document, "name", written) && !written.empty();
}

// Type 1: a picture, a video or an image sequence.
std::string fileSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    // A name refused (and named) when the template was read: nothing more to say.
    if (!asset->replaced && asset->preset.empty() && asset->name.empty() && nameWasRefused(*asset)) return "";
    // Tests a name that comes from the template itself. A replacement carries a path instead of
    // such a name, and presets are resolved through templateFile(), so both skip this test.
    if (!asset->replaced && asset->preset.empty() && !isSafeTemplateName(asset->name)) {
        VELogError("Asset %s: file name %s refused", templateName(asset->key).c_str(), asset->name.c_str());
        return "";
    }
    // A num of 0 or 1 means a single file, also when a preset lists several; from 2 on the asset
    // is a sequence.
    return asset->num < 2 ? singleFileSource(manager, config, asset) : sequenceSource(manager, config, asset);
}

// Type 3: a composition of the template; a missing one shows nothing.
std::string compSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    // Looks the composition up by name, so the template's compositions have to be registered
    // before the assets are loaded; otherwise a composition that exists is replaced by the
    // transparent picture too.
    if (!manager->comp(asset->name)) {
        // Nothing to show: a transparent picture of the asset's size.
        VELogWarn("%s: Asset %s: composition %s is not in the template; the source shows "
                  "nothing",
                  config->configFile().c_str(), templateName(asset->key).c_str(), templateName(asset->name).c_str());
        return manager->createSolidSource(Color(0.0f, 0.0f, 0.0f, 0.0f), asset->width, asset->height, asset->key,
                                          asset->json);
    }
    return manager->createCompSource(manager->comp(asset->name), asset->key, asset->json);
}

// Type 6: a text from its data file.
std::string textSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    if (asset->textAnim.empty()) {
        VELogWarn("%s: Asset %s: a text asset without a usable \"text_anim\" (the name of its data file under "
                  "datas/); no source made",
                  config->configFile().c_str(), templateName(asset->key).c_str());
        // The empty key makes loadTemplateAsset() leave the asset out, and the others still load.
        return "";
    }
    return manager->createTextSource(config->dataFile(asset->textAnim),
                                     (config->templateType() & kLegacyTextAssets) != 0, asset->key, asset->json);
}

// The source of one asset by its type; "" when none is made.
std::string assetSource(RenderManager* manager, Config* config, AssetConfig* asset) {
    switch (asset->type) {
        case 1:
            return fileSource(manager, config, asset);
        case 3:
            return compSource(manager, config, asset);
        case 4:
            nameUnreadColour(manager, config, *asset);
            // An unreadable colour was named just above, but the solid is made all the same, with
            // whatever colour the text yields.
            return manager->createSolidSource(Color(asset->name), asset->width, asset->height, asset->key,
                                              asset->json);
        case 6:
            return textSource(manager, config, asset);
        default:
            VELogWarn("Asset %s: \"type\" %d is not a kind of source; no source made",
                      templateName(asset->key).c_str(), asset->type);
            return "";
    }
}

}  // namespace

// Makes the sources in the order of the project's assets and returns their keys. One that cannot
// be made is left out and does not stop the rest.
std::vector<std::string> RenderManager::loadTemplateAsset(RenderManager* manager, Config* config) {
    std::vector<std::string> keys;
    if (!manager || !config) return keys;
    for (AssetConfig* asset : config->assets()) {
        if (!asset) continue;
        const std::string key = assetSource(manager, config, asset);
        if (key.empty()) continue;
        keys.push_back(key);
        AVSource* s = manager->source(key);
        // A source that knows no size of its own, such as one whose file could not be read, takes
        // the size the template declares. If either side is 0, both are replaced.
        if (s && (s->width(false) == 0 || s->height(false) == 0)) s->setSize(asset->width, asset->height);
    }
    return keys;
}

// ---- watermarks ----

std::string RenderManager::addWatermark(const std::vector<std::string>& files, Vec2 position,
                                        Vec2 timeRange, Vec2 scale) {
    if (files.empty()) return "";
    // A generated key keeps the watermark apart from the template's sources, and it is the handle
    // removeWatermark() needs later. A single file becomes a file source, several become a
    // sequence.
    const std::string key =
        files.size() == 1 ? createAVFileSource(files[0], Unique::GenerateID(), 0.0f, std::string())
                          : createImageSequenceSource(files, Unique::GenerateID(), 0.0f,
                                                      std::string());
    auto* layer = new RenderAVLayer(this);
    layer->setSourceID(key, true);
    const float rate = frameRate();
    long long inPoint = 0;
    long long frames = static_cast<long long>(duration());
    // The range is a start and a length in seconds, not a start and an end. A length of 0.001 or
    // less means the whole composition, and the start is then ignored too.
    if (timeRange.y > 0.001f) {
        const float start = timeRange.x < 0.0f ? 0.0f : timeRange.x;
        // Both values round up to whole frames. A start of 1.5 and a length of 2 at 25 frames a
        // second give frame 38 (from 37.5) and 50 frames.
        inPoint = ceilToInt<long long>(start * rate);
        frames = ceilToInt<long long>(rate * timeRange.y);
    }
    layer->setLayerInPoint(TimeUnit(inPoint, rate));
    layer->setLayerDuration(TimeUnit(frames, rate));
    auto* row = new TransformManager::TransformData();
    row->setScale(Vec3(scale.x, scale.y, 1.0f));
    row->setPosition(Vec3(position.x, position.y, 0.0f));
    layer->transformManager().transforms().push_back(row);
    // The layer's source, times and transform are set before it joins the composition, and
    // contentLoaded() follows once it has.
    addLayer(layer, false, kLayerGroupWatermark);
    layer->contentLoaded();
    AVSource* added = source(key);
    // The cache learnt its sources when it was started, so a watermark brings its own time range.
    // Frame 38 with 50 frames at 25 a second gives 1.52 to 3.52 seconds, taken from the rounded
    // frames so that it matches what the layer shows.
    if (mSourceManager && added && rate > 0.0f) {
        TimeData range;
        range.start = static_cast<double>(inPoint) / rate;
        range.end = static_cast<double>(inPoint + frames) / rate;
        range.length = range.end - range.start;
        std::vector<TimeData> ranges{range};
        mSourceManager->addSource(added->cacheInfo(), ranges, Edit::kVeAssetCacheModeDefault,
                                  Edit::kVeAssetReadModeForward, nullptr);
    }
    return key;
}

std::string RenderManager::addWatermark(const std::string& file, Vec2 position, Vec2 timeRange,
                                        Vec2 scale) {
    return addWatermark(std::vector<std::string>{file}, position, timeRange, scale);
}

void RenderManager::removeWatermark(const std::string& key, RemovedObjects* removed) {
    for (RenderLayer* layer : layers()) {
        if (!(layer->layerType() & kAVLayer)) continue;
        auto* av = dynamic_cast<RenderAVLayer*>(layer);
        if (!av || av->sourceID() != key) continue;
        // If the layer cannot be taken out, nothing is deleted, since the composition still holds
        // it. After a removal the loop has to end, because the list it walks has changed; so just
        // the first layer with this key goes.
        if (!removeLayer(layer)) return;
        if (!removed) {
            // The layer goes before its source, so it never points to a deleted one.
            delete layer;
            if (mLoaded && !key.empty()) removeSource(key, true);
            return;
        }
        // Given a collector, nothing is deleted here: the layer and the source pass to it, and it
        // becomes responsible for both.
        removed->layers.push_back(layer);
        if (AVSource* s = mLoaded && !key.empty() ? source(key) : nullptr) {
            // The pointer was fetched in the condition above, because after this call the key no
            // longer leads to the source.
            removeSource(key, false);
            removed->sources.push_back(s);
        }
        return;
    }
}

// ---- replacing a source ----

void RenderManager::replaceAVSource(AVSource* oldSource, AVSource* newSource,
                                    AVSource* fileSource) {
    if (!oldSource || !newSource || oldSource == newSource) {
        VELogError("replaceAVSource needs two different sources");
        return;
    }
    // Copied now, because the new source is given another key below and the old one is deleted,
    // yet both former keys are still needed for the cache.
    const std::string oldKey = oldSource->key();
    const std::string newFormerKey = newSource->key();
    const bool fileFileSource = fileSource && fileSource->sourceType() == kAVFile;

    // The cache ranges of the old source carry over to the file now shown.
    std::vector<TimeData> carried;
    // Has to run before the registry changes, while the sources still have the paths and keys
    // under which the cache knows their ranges.
    if (mSourceManager) {
        auto rangesOf = [this](AVSource* s, const std::string& key) {
            return mSourceManager->getTimeRangeWithFilePath(s->getFullFilePath(0), key);
        };
        if (newSource->sourceType() == kAVFile) {
            carried = rangesOf(oldSource, oldKey);
        } else {
            // The new source is not a file itself, so the cache will hold the file given along
            // with it, if there is one. That file needs the old source's times as well as those it
            // already had.
            if (oldSource->sourceType() == kAVFile) carried = rangesOf(oldSource, oldKey);
            if (fileFileSource) {
                const std::vector<TimeData> more = rangesOf(fileSource, fileSource->key());
                carried.insert(carried.end(), more.begin(), more.end());
            }
        }
    }

    if (mLoaded) {
        // Both entries must go before the new source is added: addSource() does not overwrite, so
        // with the old entry in place the new source would be left out. Its own former entry would
        // otherwise lead to it under a stale key.
        if (!oldKey.empty()) eraseSourceEntry(oldKey);
        if (!newFormerKey.empty()) eraseSourceEntry(newFormerKey);
    }
    newSource->setKey(oldKey);
    addSource(newSource);
    // The key the layers hold does not change, but it has to be set again now that it leads to the
    // new source. This must happen before the old source, which they still use until then, is
    // deleted.
    for (RenderAVLayer* layer : oldSource->passesUseThisSource()) layer->setSourceID(oldKey, true);
    delete oldSource;

    if (mSourceManager) {
        // Forgets the record under the key the new source had before; the one added below is built
        // after the change of key.
        mSourceManager->deleteSource(newFormerKey);
        if (newSource->sourceType() == kAVFile)
            mSourceManager->addSource(newSource->cacheInfo(), carried, Edit::kVeAssetCacheModeDefault,
                                      Edit::kVeAssetReadModeForward, nullptr);
        else if (fileFileSource)
            mSourceManager->addSource(fileSource->cacheInfo(), carried, Edit::kVeAssetCacheModeDefault,
                                      Edit::kVeAssetReadModeForward, nullptr);
    }
}

// ---- time and drawing ----

bool RenderManager::setCompTime(RenderComp* comp, long long time) {
    if (!comp) return false;
    // Sets the time and nothing else: the composition is not prepared or drawn here.
    comp->mCurrentTime = time;
    return true;
}

// The picture of a frame follows from the scene at its time alone, for every
// kind of layer and source that answers: t0 and t1 need not be next to each other.
bool RenderManager::frameUnchangedBetween(long long t0, long long t1) {
    // The source cache is told each drawn frame's successor.
    if (!mLoaded || mSourceManager || t0 < 0 || t1 < 0) return false;
    // False stands for "may differ" as well as "differs", so the caller draws the frame in doubt.
    // With a source cache the answer is false for that reason, as a skipped draw would not
    // announce the next frame to it.
    return contentUnchangedBetween(t0, t1);
}

// Moves the time by one frame without testing for the end; a loop over the frames asks
// isComeToEnd() for that.
bool RenderManager::stepForward() {
    if (!mLoaded) return false;
    return setCurrentCompTime(currentLocalTime() + 1);
}

bool RenderManager::stepBackward() {
    if (!mLoaded) return false;
    return setCurrentCompTime(currentLocalTime() - 1);
}

bool RenderManager::isComeToEnd() {
    // An unloaded manager is at its end at once, so a loop over its frames stops instead of
    // waiting for a step that cannot succeed.
    if (!mLoaded) return true;
    // True on the last frame, not after it: with a duration of 10 it turns true at frame 9, since
    // 9 + 1 reaches 10.
    return static_cast<unsigned long long>(currentLocalTime() + 1) >= duration();
}

void RenderManager::draw(GLTexture texture, long long time) {
    mCurrentTime = time;
    // Culling is switched off before the layers draw, so faces turned away from the viewer are
    // drawn too.
    GLDrawState::faceCulling(false);
    RenderComp::draw(texture, time);
}

void RenderManager::draw(GLTexture texture) {
    // Ends the validity of an earlier straight frame: with the key empty, readStraightFrame() and
    // straightPicture() refuse, and their caller must use what is drawn here.
    mStraightKey.clear();
    dropInsets();
    if (!mLoaded) return;
    draw(texture, currentLocalTime());
    // Loading for the next frame starts while this one is read back.
    if (mSourceManager && static_cast<unsigned long long>(currentLocalTime() + 1) < duration())
        mSourceManager->setFrameIndex(currentLocalTime() + 1);
}

// Tries to get the frame without drawing the video: finds a video that can stand for it, takes the
// opaque videos above as insets, and has the remaining layers drawn once as an overlay. True means
// that readStraightFrame() or straightPicture() may then be asked for the frame; after false the
// caller draws it normally.
bool RenderManager::drawStraight() {
    // The state of the last frame is cleared before any test, so an early return leaves nothing
    // that could pass for this frame.
    mStraightKey.clear();
    mStraightOverlaid = false;
    mStraightScaled = false;
    mStillsLaid = false;
    dropInsets();
    if (!mLoaded || !mSettings.straightFootage()) return false;
    const long long time = currentLocalTime();
    mCurrentTime = time;
    std::vector<RenderLayer*> overlays;
    bool scaled = false;
    RenderLayer* placed = nullptr;
    // Without mLaysStillLayers the two results are passed as null, which leaves no way to report
    // layers above the video or a scaled video.
    RenderAVLayer* layer = straightVideoLayer(time, mLaysStillLayers ? &overlays : nullptr,
                                              mLaysStillLayers ? &scaled : nullptr, &placed);
    if (!layer) return false;
    AVSource* shown = layer->layerSource();
    if (scaled) {
        // Scaled onto the frame: the bottom inset of a picture of its own.
        Inset fill;
        fill.width = width(true);
        fill.height = height(true);
        // The video has to fit as an inset that covers the whole frame from (0, 0). If it does
        // not, or its picture cannot be converted, the picture stays null and the frame is drawn
        // instead.
        if (PictureInset::fits(0, 0, fill.width, fill.height, fill.width, fill.height))
            fill.picture = insetPicture(shown->decodedVideoPicture(shown->width(false), shown->height(false)));
        if (!fill.picture) return false;
        mInsets.push_back(fill);
    } else {
        // An inset showing the video's own source moves it to the inset's
        // time: the video's picture is taken first.
        for (RenderLayer* over : overlays) {
            auto* av = (over->layerType() & kAVLayer) ? dynamic_cast<RenderAVLayer*>(over) : nullptr;
            if (av && av->layerSource() == shown) {
                // Kept as a frame of our own, so straightPicture() later gives the video at its
                // own time and not at the time of the inset.
                mStraightPicture = shown->decodedVideoPicture(width(true), height(true));
                if (!mStraightPicture) return false;
                break;
            }
        }
    }
    mStraightScaled = scaled;
    // Removes the layers it takes from the list, so what remains goes to the overlay, and returns
    // the topmost one taken. The overlay then starts above that layer, or above the one
    // straightVideoLayer() reported if none was taken.
    RenderLayer* top = takeInsets(overlays, time);
    if (!overlays.empty() && !takeOverlay(layer, top ? top : placed, overlays, time)) {
        // Frees the insets already taken, as the frame will be drawn in full. The key is still
        // empty, so nothing can be read as a straight frame.
        dropInsets();
        return false;
    }
    mStillsLaid = !overlays.empty();
    mStraightOverlaid = mStillsLaid || !mInsets.empty();
    // Set once nothing can fail any more: a key that is not empty is what tells the readers that a
    // straight frame is ready, and the time beside it says for which frame.
    mStraightKey = layer->layerSource()->key();
    mStraightTime = time;
    if (mSourceManager && static_cast<unsigned long long>(time + 1) < duration())
        mSourceManager->setFrameIndex(time + 1);
    return true;
}

bool RenderManager::takeOverlay(RenderAVLayer* video, RenderLayer* below, const std::vector<RenderLayer*>& layers,
                                long long time) {
    // Overlay clocks and dynamic segments keep times of their own.
    if (timeFromManager() || isDynamic()) return false;
    auto same = [&layers](long long t0, long long t1) {
        for (RenderLayer* layer : layers)
            if (!layer->unchangedBetween(t0, t1)) return false;
        return true;
    };
    // The overlay in hand is reused if the same layers, in the same order, look as they did when
    // it was drawn. Drawn at frame 10 and asked for at frame 40, it compares 10 with 40, not 39
    // with 40.
    if (mOverlayTime >= 0 && layers == mOverlayLayers && same(mOverlayTime, time)) return true;
    // Drawn once for the frames it stays the same over; layers that change
    // from frame to frame are drawn with the video, as are layers not drawn
    // before (their pictures cannot tell yet).
    if (!same(time, time + 1)) return false;
    AVSource* source = video->layerSource();
    // Decoded just to learn whether its layout can be converted, and released at once. A picture
    // that cannot be converted cannot have the overlay blended onto its planes, so drawing the
    // layers would be wasted.
    AVFrame* picture = source->decodedVideoPicture(source->width(false), source->height(false));
    const bool planes = PictureColour::convertible(picture);
    av_frame_free(&picture);
    // Marks the old overlay as invalid before drawing, so a failure below cannot leave it to be
    // reused; the time becomes valid again together with the new picture and layer list.
    mOverlayTime = -1;
    std::vector<unsigned char> rows;
    if (!planes || !drawLayersOver(below, time, rows)) return false;
    mOverlay.take(rows.data(), width(true), height(true), true);
    mOverlayLayers = layers;
    mOverlayTime = time;
    return true;
}

// Takes over the frame passed in, whatever the outcome: it is returned, replaced by a converted
// one, or freed. Callers can pass a decoder result directly, null included, and own what comes
// back.
AVFrame* RenderManager::insetPicture(AVFrame* picture) {
    // Pictures of odd sides go to RGBA through swscale's general path,
    // which spreads chroma between samples.
    if (!picture || picture->width % 2 != 0 || picture->height % 2 != 0 || !PictureColour::convertible(picture)) {
        av_frame_free(&picture);
        return nullptr;
    }
    // Other layouts, depths, matrices and ranges are brought to the writer's first.
    if (!PictureColour::needsConversion(picture)) return picture;
    AVFrame* converted = PictureColour::converted(picture);
    // The conversion is a frame of its own, so the source frame is released here.
    av_frame_free(&picture);
    return converted;
}

RenderLayer* RenderManager::takeInsets(std::vector<RenderLayer*>& over, long long time) {
    const int frameWidth = width(true), frameHeight = height(true);
    size_t taken = 0;
    // Works upwards from the lowest layer and stops at the first that cannot be an inset. One
    // above that cannot be taken either: insets are laid before the overlay, so it would end up
    // under a layer it should cover.
    for (; taken < over.size(); ++taken) {
        RenderLayer* layer = over[taken];
        auto* av = (layer->layerType() & kAVLayer) ? dynamic_cast<RenderAVLayer*>(layer) : nullptr;
        AVSource* source = av ? av->layerSource() : nullptr;
        // An opaque video drawn as its picture: what the straight video asks
        // of itself but its place, which may be any rectangle of whole blocks.
        const float aspect = source ? source->pixelAspectRatio() : 0.0f;
        // Effects, a mask, another resample mode or an alpha below 1 would change the pixels, so a
        // plain copy of the decoded picture would not match. A pixel aspect ratio of 0 is accepted
        // like 1.
        if (!source || dynamic_cast<RenderComp*>(layer) || av->numValidEffects() > 0 || av->hasMask() ||
            av->resampleMode() != kDefaultResampleMode || av->getCurrentAlpha() != 1.0f ||
            source->sourceType() != kAVFile || source->fileType() != kVideoFile || (aspect != 1.0f && aspect != 0.0f))
            break;
        // Set around this one call: the layer is brought to its time for its placement and decoded
        // picture, while the texture upload is held back. It is switched off before the tests
        // below, which can leave the loop.
        source->setUploadDeferred(true);
        av->prepareForFrame(time);
        source->setUploadDeferred(false);
        Inset inset;
        const int w = av->width(true), h = av->height(true);
        // Asked after the layer is prepared, since the picture and the transform belong to this
        // frame. The transform must put the picture on a rectangle of whole pixels, which is
        // written into the inset and then tested against the frame.
        if (!source->opaqueVideoPicture() ||
            !wholePixelRectangle(av->getCurrentWorldAETransform(true), w, h, inset.x, inset.y, inset.width,
                                 inset.height) ||
            !PictureInset::fits(inset.x, inset.y, inset.width, inset.height, frameWidth, frameHeight))
            break;
        inset.picture = insetPicture(source->decodedVideoPicture(w, h));
        if (!inset.picture) break;
        // The list holds a bare frame pointer and owns it from here on; dropInsets() is what frees
        // it.
        mInsets.push_back(inset);
    }
    // Null tells drawStraight() that the list is untouched and the overlay starts above the
    // video's own layer.
    if (taken == 0) return nullptr;
    RenderLayer* top = over[taken - 1];
    over.erase(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(taken));
    return top;
}

// Frees the frames kept for the last straight frame. av_frame_free() accepts null and resets the
// pointer, so calling this again, as the destructor may, does nothing more.
void RenderManager::dropInsets() {
    for (Inset& inset : mInsets) av_frame_free(&inset.picture);
    mInsets.clear();
    av_frame_free(&mStraightPicture);
}

bool RenderManager::readStraightFrame(unsigned char* rows) {
    // The time may have moved since drawStraight(), in which case the picture belongs to another
    // frame. False means that the caller has to draw and read back.
    if (mStraightKey.empty() || mStraightTime != currentLocalTime()) return false;
    AVSource* shown = source(mStraightKey);
    // The read-back of a drawn frame gives the top row first.
    // With layers over the video the rows are drawn: they are then the drawn
    // frame byte for byte.
    return shown && !mStraightOverlaid && shown->copyVideoPicture(rows, width(true), height(true), false);
}

// The frames count as opaque when the background is, as it lies under whatever the layers draw; an
// alpha of 0.5 already gives false.
bool RenderManager::framesOpaque() { return flipVerticalPass() && backgroundColor().a() >= 1.0f; }

// Builds the frame for the writer from the parts drawStraight() gathered: the video, then the
// insets from the lowest up, then the overlay. Null means there is no straight frame for the
// current time, or that building it failed.
AVFrame* RenderManager::straightPicture() {
    if (mStraightKey.empty() || mStraightTime != currentLocalTime()) return nullptr;
    // A video scaled onto the frame is the first inset of a picture of its own.
    if (mStraightScaled) {
        // The first inset serves as the model for a new frame of the output size. The loop
        // includes it, so it fills the frame first and the others land on top.
        AVFrame* laid = mInsets.empty() ? nullptr : mOverlay.sized(mInsets.front().picture, width(true), height(true));
        for (const Inset& inset : mInsets)
            if (laid)
                PictureInset::scaleInto(inset.picture, inset.x, inset.y, inset.width, inset.height, laid->data,
                                        laid->linesize, laid->width, laid->height);
        if (laid && mStillsLaid) mOverlay.blendYuv420(laid->data, laid->linesize);
        return laid;
    }
    AVSource* shown = source(mStraightKey);
    // The clone is a new reference to the same planes: it can be released below while the kept
    // frame stays with the manager until dropInsets().
    AVFrame* picture = mStraightPicture ? av_frame_clone(mStraightPicture)
                       : shown          ? shown->decodedVideoPicture(width(true), height(true))
                                        : nullptr;
    if (!picture) return nullptr;
    // The decoder's planes are shared: the layers, and the writer's colours,
    // go on a copy.
    AVFrame* laid = nullptr;
    if (!mInsets.empty()) {
        // Insets first, the still layers over them.
        laid = mOverlay.copied(picture);
        for (const Inset& inset : mInsets)
            if (laid)
                PictureInset::scaleInto(inset.picture, inset.x, inset.y, inset.width, inset.height, laid->data,
                                        laid->linesize, laid->width, laid->height);
        if (laid && mStillsLaid) mOverlay.blendYuv420(laid->data, laid->linesize);
    } else if (mStraightOverlaid && !mOverlay.empty())
        laid = mOverlay.laidOn(picture);
    else if (PictureColour::convertible(picture) && PictureColour::needsConversion(picture))
        laid = PictureColour::converted(picture);
    else
        return picture;
    // The result in hand is separate from the source picture, whose reference is given up here.
    // The branch above that returns the picture itself leaves before this, so its reference passes
    // to the caller.
    av_frame_free(&picture);
    return laid;
}

const DynamicConstructResult* RenderManager::dynamicConstructResult(unsigned long) {
    return nullptr;
}

void RenderManager::handleConfigReplaceJson(TextPainter vuzoVorudiv) {
    std::vector<std::string> keys;
    keys.reserve(mSources.size());
    // The keys are copied first because replacing sources erases and adds entries in the map,
    // which a walk over the map itself would not survive.
    for (const auto& entry : mSources) keys.push_back(entry.first);
    ReplaceSourceManager2::replace(this, keys, mConfig ? mConfig->replaceJson() : std::string(),
                                   mConfig, vuzoVorudiv);
}

bool RenderManager::firstNotice(const std::string& notice) {
    // True the first time a text is seen and false from then on, so a caller can test it and log
    // in one step.
    return mNotices.insert(notice).second;
}

// ---- unusable asset files ----

std::map<std::string, std::string> RenderManager::layersShowingSources() {
    // The first layer (in composition order) that shows each source.
    std::map<std::string, std::string> shownBy;
    // The main composition comes first, then the others by name. Since emplace() keeps the first
    // entry, a source shown in both is reported with its place in the main one.
    std::vector<RenderComp*> comps{this};
    for (auto& entry : mComps) comps.push_back(entry.second);
    for (RenderComp* comp : comps) {
        for (RenderLayer* layer : comp->layers()) {
            auto* av = (layer->layerType() & kAVLayer) ? dynamic_cast<RenderAVLayer*>(layer) : nullptr;
            if (av && !av->sourceID().empty()) shownBy.emplace(av->sourceID(), av->logPlace());
        }
    }
    return shownBy;
}

void RenderManager::notePictureRefused(const std::string& path) {
    if (std::find(mRefusedPictureFiles.begin(), mRefusedPictureFiles.end(), path) == mRefusedPictureFiles.end())
        mRefusedPictureFiles.push_back(path);
}

void RenderManager::countRefusedPictures() {
    // Works on a copy, so the files refused by the cache join those noted here without changing
    // the noted list.
    std::vector<std::string> files = mRefusedPictureFiles;
    if (mSourceManager)
        for (const std::string& path : mSourceManager->refusedPictureFiles())
            if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    std::map<std::string, std::string> shownBy;
    for (const std::string& path : files) {
        // Remembers the files handled in earlier calls, so this can run repeatedly without
        // counting one twice.
        if (!mRefusedPicturesCounted.insert(path).second) continue;
        const std::string slot = slotOfFile(path);
        if (!slot.empty()) {
            VELogError("Replacement file of slot '%s' cannot be used (a picture past the picture limits): %s",
                       Json::printable(slot).c_str(), Json::printable(path).c_str());
            // Counts as a failed replacement because the file came from a slot. A template's own
            // video, below, is logged but not counted.
            countFailedReplacement("slot '" + Json::printable(slot) + "': " + Json::printable(path));
            continue;
        }
        // Built when the first such file turns up, as it walks the layers of all compositions and
        // is not needed for replacement files.
        if (shownBy.empty()) shownBy = layersShowingSources();
        for (const auto& entry : mSources) {
            const AVSource* s = entry.second;
            if (!s || s->sourceType() != kAVFile || s->mainFile() != path) continue;
            auto layer = shownBy.find(entry.first);
            VELogError("Asset %s (%s): its video %s has a picture past the picture limits; no later "
                       "picture of it is shown",
                       templateName(entry.first).c_str(),
                       layer == shownBy.end() ? "shown by no layer" : ("shown by " + layer->second).c_str(),
                       path.c_str());
            // One message per file is enough, even if several sources show it.
            break;
        }
    }
}

void RenderManager::nameUnusableAssetFiles() {
    const std::map<std::string, std::string> shownBy = layersShowingSources();
    const std::string file = mConfig ? mConfig->configFile() : std::string("config.json");
    for (const auto& entry : mSources) {
        const AVSource* s = entry.second;
        // The order of the tests matters: firstNotice() records what it is asked, so it comes last
        // and marks just those sources that are unusable files.
        if (!s || s->sourceType() != kAVFile || s->isValid() || !firstNotice("asset file " + entry.first)) continue;
        auto layer = shownBy.find(entry.first);
        const std::string where = layer == shownBy.end() ? "shown by no layer" : "shown by " + layer->second;
        const char* cause = !FileManager::exist(s->mainFile()) ? "is missing" : "cannot be read";
        VELogError("%s: Asset %s (%s): its file %s, the layer shows nothing: %s", file.c_str(),
                   templateName(entry.first).c_str(), where.c_str(), cause, s->mainFile().c_str());
    }
}

// ---- composition cycles ----

void RenderManager::cutCompositionCycles() {
    // Walks depth first from each composition to those its layers show, and cuts the layer that
    // would close a circle, which drawing could not get out of. Layers are followed through their
    // source keys, so the sources have to be registered before this runs.
    std::vector<RenderComp*> comps;
    comps.push_back(this);
    for (auto& entry : mComps) comps.push_back(entry.second);
    // 0 unvisited, 1 on the walk, 2 done.
    std::map<RenderComp*, int> state;
    // A std::function, so that the lambda can call itself by name.
    std::function<void(RenderComp*)> visit = [&](RenderComp* comp) {
        state[comp] = 1;
        for (RenderLayer* layer : comp->layers()) {
            if (!(layer->layerType() & kAVLayer)) continue;
            auto* av = dynamic_cast<RenderAVLayer*>(layer);
            if (!av) continue;
            AVSource* s = source(av->sourceID());
            RenderComp* shown = (s && s->sourceType() == kRenderComp) ? s->sourceComp() : nullptr;
            if (!shown) continue;
            const int st = state[shown];
            // Meeting a composition still on the walk means it contains itself. If A shows B and a
            // layer of B shows A, the walk from A marks both 1, finds A again inside B and takes
            // the source from B's layer; A keeps showing B.
            if (st == 1) {
                VELogError("Composition %s would show itself through layer %s of %s; the layer "
                           "loses its source",
                           shown->writtenName().c_str(), av->layerID().c_str(), comp->writtenName().c_str());
                av->removeSource();
            } else if (st == 0) {
                // One already done (2) is skipped without a cut: showing the same composition
                // through two layers is no circle.
                visit(shown);
            }
        }
        // Set after all layers have been followed; marked earlier, a circle through this
        // composition would look finished and stay uncut.
        state[comp] = 2;
    };
    // The main composition is walked first, so circles reachable from it are cut as seen from
    // there. The rest of the loop reaches compositions that it does not show.
    for (RenderComp* comp : comps)
        if (state[comp] == 0) visit(comp);
}

}  // namespace Core
}  // namespace Quorvane
