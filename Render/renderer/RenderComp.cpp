/*
 * Implements a composition: an ordered set of layers with its own size, frame rate and duration,
 * which is also an AV layer and can be shown inside other compositions through a source.
 * loadFromJson or copyLayersFrom builds the layers, and contentLoaded then passes the news on to
 * them. Searches and time ranges descend through sources into inner compositions, while a content
 * change travels the other way, to the compositions that show this one. The composition owns its
 * layers, passes, default camera and GL objects; unprepare gives up the GL objects and keeps the
 * layers, and the destructor deletes everything.
 */
#include "renderer/RenderComp.h"

#include <algorithm>
#include <set>

#include "foundation/JsonFields.h"
#include "foundation/Unique.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLDepthState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLBoxCopy.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLSampleQuery.h"
#include "gl/PictureSize.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/VersionManager.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAdjustmentLayer.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderManager.h"
#include "renderer/RenderNullLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// Every LayerTypes bit, kAVLayer up to kCollapseLayer.
constexpr long kKnownLayerTypeBits = 0x3FFFF;

RenderComp* shownComp(RenderLayer* layer) { return RenderComp::shownComp(layer); }

bool onPath(const std::vector<RenderComp*>& path, RenderComp* comp) {
    return std::find(path.begin(), path.end(), comp) != path.end();
}

// Each composition's layers are looked at once, however many layers show it.
void digByKey(RenderComp* comp, const std::string& key, bool prefix, std::vector<RenderLayer*>& out,
              std::set<RenderComp*>& seen) {
    if (!seen.insert(comp).second) return;
    for (RenderLayer* layer : comp->layers()) {
        const std::string ui = layer->uiKey();
        // A ui key shorter than the prefix simply fails the compare. An empty prefix would match
        // every layer, which is why the public methods turn empty keys away first.
        if (prefix ? ui.compare(0, key.size(), key) == 0 : ui == key) out.push_back(layer);
        if (RenderComp* inner = shownComp(layer)) digByKey(inner, key, prefix, out, seen);
    }
}

// Layers a range walk may visit in all. A composition shown through two layers
// at every level doubles the walk at each level, so the walk is bounded and
// the rest dropped with one warning.
constexpr size_t kMaxRangeVisits = 100000;

// State shared by one whole recursive walk: the compositions from the starting one down to the
// current one, the visits still allowed, and whether the limit was already reported.
struct RangeWalk {
    std::vector<RenderComp*> path;
    size_t visitsLeft = kMaxRangeVisits;
    bool warned = false;
};

// Records when each source is on screen, in seconds on the timeline of the composition where the
// walk began. parent says when comp itself is visible there (start to end) and which moment of
// comp plays at start (sourceStart). Each layer's entry becomes the parent of the composition it
// shows.
void rangesOf(RenderComp* comp, std::map<std::string, std::vector<TimeData>>& ranges,
              const TimeData& parent, RangeWalk& walk) {
    std::vector<RenderComp*>& path = walk.path;
    path.push_back(comp);
    RenderManager* manager = comp->manager();
    const float managerRate = manager ? manager->frameRate() : 0.0f;
    auto seconds = [managerRate](const TimeUnit& t) {
        // A time without a rate of its own uses the manager's: 45 frames at 30 fps are 1.5
        // seconds. With no rate at all the result is 0, which avoids a division by zero.
        const float rate = t.fps() != 0.0f ? t.fps() : managerRate;
        return rate != 0.0f ? static_cast<float>(t.frameCount()) / rate : 0.0f;
    };
    for (RenderLayer* layer : comp->layers()) {
        if (!(layer->layerType() & kAVLayer)) continue;
        RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(layer);
        if (!av) continue;
        // Two layers at each of 16 nested levels would already need 131070 visits. The break still
        // reaches pop_back below, so path stays balanced for the callers.
        if (walk.visitsLeft == 0) {
            if (!walk.warned)
                VELogWarn("Composition %s: source ranges stop at %zu layer visits, the rest dropped",
                          path.front()->writtenName().c_str(), kMaxRangeVisits);
            walk.warned = true;
            break;
        }
        --walk.visitsLeft;
        const float s = seconds(layer->layerStartTime());
        const float i = seconds(layer->layerInPoint());
        const float d = seconds(layer->layerDuration());
        // offset turns this composition's own time into outer time. With parent start 10, end 15
        // and sourceStart 2, offset is 8. A layer with start time 1, in point 3 and duration 4 is
        // then visible from max(10, 11) = 11 to min(15, 15) = 15, and for a source starting at 0
        // its sourceStart is 11 - (8 + 1) = 2.
        const double offset = parent.start - parent.sourceStart;
        const double visibleStart = std::max(parent.start, offset + i);
        const double visibleEnd = std::min(parent.end, offset + i + d);
        AVSource* source = av->layerSource();
        // A layer wholly outside the parent's range gives a negative length and is dropped here,
        // as is one visible for a hundredth of a second or less.
        if (!source || visibleEnd - visibleStart <= 0.01) continue;
        TimeData entry;
        entry.start = visibleStart;
        entry.end = visibleEnd;
        entry.sourceStart = visibleStart - (offset + s) + source->getSourceStartTime();
        entry.length = visibleEnd - visibleStart;
        entry.loop = source->loop() ? 1 : 0;
        ranges[source->key()].push_back(entry);
        RenderComp* inner = source->sourceType() == kRenderComp ? source->sourceComp() : nullptr;
        // Only compositions on the current path are refused, which ends a composition shown inside
        // itself. One shown by two separate layers is walked twice, because each showing has its
        // own times.
        if (inner && !onPath(path, inner)) rangesOf(inner, ranges, entry, walk);
    }
    path.pop_back();
}

}  // namespace

// ---- construction ----

void RenderComp::init() { mTextures.assign(2, 0); }

// Adds the composition to its manager, if it has one. The two constructors that set kMainComp do
// not call this.
void RenderComp::register_() {
    if (RenderManager* m = manager()) m->addComp(this);
}

RenderComp::RenderComp(RenderComp* parent, std::string name)
    : RenderAVLayer(parent), LayerManager(), mName(std::move(name)) {
    register_();
    init();
}

RenderComp::RenderComp(RenderComp* parent, int width, int height, unsigned long duration,
                       std::string name)
    : RenderAVLayer(parent), LayerManager(), mName(std::move(name)) {
    register_();
    setCompSize(width, height);
    mDuration = duration;
    init();
}

// Makes a main composition. Its flip pass receives the custom output texture and framebuffer,
// belongs to this object and is deleted in the destructor.
RenderComp::RenderComp(RenderComp* parent, std::string name, bool flip,
                       unsigned int customOutputTexture, int customOutputFramebuffer)
    : RenderAVLayer(parent), LayerManager(), mCompType(kMainComp), mName(std::move(name)) {
    mFlipPass = new FullScreenRenderPass(this, flip, customOutputTexture, customOutputFramebuffer);
    mFlipPass->setSameSizeInput(true);
    init();
}

RenderComp::RenderComp(RenderComp* parent, bool flip, int width, int height, unsigned long duration,
                       std::string name, unsigned int customOutputTexture,
                       int customOutputFramebuffer)
    : RenderAVLayer(parent), LayerManager(), mCompType(kMainComp), mName(std::move(name)) {
    mFlipPass = new FullScreenRenderPass(this, flip, customOutputTexture, customOutputFramebuffer);
    mFlipPass->setSameSizeInput(true);
    setCompSize(width, height);
    mDuration = duration;
    init();
}

// Copies the settings but not the layer list or GL objects: the layers are cloned by
// copyLayersFrom, since sharing the pointers would have both destructors delete them. The name is
// a fresh ID because the manager looks compositions up by name.
RenderComp::RenderComp(const RenderComp& other)
    : RenderAVLayer(other),
      LayerManager(),
      mCompType(other.mCompType),
      mFrameRate(other.mFrameRate),
      mName(Unique::GenerateID()),
      mBackgroundColor(other.mBackgroundColor),
      mDuration(other.mDuration),
      mOrthoProjection(other.mOrthoProjection),
      mOITBlend(other.mOITBlend),
      mFitsPicture(other.mFitsPicture) {
    init();
    register_();
    // The size is set before the layers are copied, so an adjustment layer without a source finds
    // the right size when it gets its parent.
    setCompSize(const_cast<RenderComp&>(other).width(false),
                const_cast<RenderComp&>(other).height(false));
    copyLayersFrom(other, nullptr);
    contentLoaded();
}

// Copies a composition together with the sources its AV layers use. keyMap goes from old source
// key to new one and is shared with the nested copies, so a source used by several layers is
// duplicated once. The map must be filled before copyLayersFrom, which reads it to redirect the
// new layers.
RenderComp::RenderComp(RenderComp* other, std::map<std::string, std::string>& keyMap)
    : RenderAVLayer(*other),
      LayerManager(),
      mCompType(other->mCompType),
      mFrameRate(other->mFrameRate),
      mName(Unique::GenerateID()),
      mBackgroundColor(other->mBackgroundColor),
      mDuration(other->mDuration),
      mOrthoProjection(other->mOrthoProjection),
      mOITBlend(other->mOITBlend),
      mFitsPicture(other->mFitsPicture) {
    init();
    register_();
    setCompSize(other->width(false), other->height(false));
    RenderManager* m = manager();
    if (m) {
        for (RenderLayer* layer : other->layers()) {
            if (!(layer->layerType() & kAVLayer)) continue;
            RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(layer);
            if (!av) continue;
            const std::string oldKey = av->sourceID();
            // A key already in the map was handled by an earlier layer or by another composition
            // of the same copy. A key the manager does not know stays out of the map, so its layer
            // is not redirected.
            if (oldKey.empty() || keyMap.count(oldKey)) continue;
            AVSource* source = m->source(oldKey);
            if (!source) continue;
            std::string newKey;
            // A source showing a composition needs two steps: the inner composition is copied with
            // the same map, then a new source is created to show that copy. Other sources are
            // duplicated directly.
            if (source->sourceType() == kRenderComp && source->sourceComp()) {
                const std::string name =
                    m->duplicateCompWithReusedSource(source->sourceComp(), keyMap);
                newKey = m->createCompSource(m->comp(name), Unique::GenerateID(), "");
            } else {
                newKey = m->duplicateSource(oldKey);
            }
            keyMap[oldKey] = newKey;
        }
    }
    copyLayersFrom(*other, &keyMap);
    contentLoaded();
}

// Clones each layer into this composition. A null keyMap leaves out the redirection of source IDs.
void RenderComp::copyLayersFrom(const RenderComp& other,
                                const std::map<std::string, std::string>* keyMap) {
    for (RenderLayer* layer : other.layers()) {
        const long type = layer->layerType();
        RenderLayer* copy = nullptr;
        // Derived kinds are tested before their bases. A camera is also a RenderNullLayer, so the
        // plain null branch would accept it and drop its projection and focal table; an adjustment
        // layer would likewise become a plain AV layer.
        if ((type & kNullLayer) && (type & kCameraLayer)) {
            if (auto* camera = dynamic_cast<RenderCameraLayer*>(layer)) {
                auto* cameraCopy = new RenderCameraLayer(*camera);
                mCameras.push_back(cameraCopy);
                copy = cameraCopy;
            }
        } else if (type & kNullLayer) {
            if (auto* null = dynamic_cast<RenderNullLayer*>(layer)) copy = new RenderNullLayer(*null);
        } else if (type & kAdjustmentLayer) {
            if (auto* adjustment = dynamic_cast<RenderAdjustmentLayer*>(layer))
                copy = new RenderAdjustmentLayer(*adjustment);
        } else if (type & kAVLayer) {
            if (auto* av = dynamic_cast<RenderAVLayer*>(layer)) {
                auto* avCopy = new RenderAVLayer(av);
                if (keyMap) {
                    auto it = keyMap->find(av->sourceID());
                    if (it != keyMap->end()) avCopy->setSourceID(it->second, true);
                }
                copy = avCopy;
            }
        }
        if (!copy) continue;
        copy->setParentComp(this);
        addLayer(copy, false, kLayerGroupContent);
    }
}

// The default camera is not in the layer list, so it is deleted on its own. mCameras only refers
// to layers that the loop at the end deletes, so it is just cleared.
RenderComp::~RenderComp() {
    releaseGL();
    delete mDefaultCamera;
    mDefaultCamera = nullptr;
    delete mCopyPass;
    mCopyPass = nullptr;
    delete mFlipPass;
    mFlipPass = nullptr;
    delete mGLVersion;
    mGLVersion = nullptr;
    mCameras.clear();
    mCurrentCamera = nullptr;
    // The layers go while the composition is still whole, since they may reach
    // back to it when they die.
    std::vector<RenderLayer*> owned = layers();
    // owned keeps the pointers, because the list is emptied before the first layer is deleted.
    clearLayer();
    for (RenderLayer* layer : owned) delete layer;
}

// Runs from both unprepare and the destructor, so each handle is zeroed or its list emptied once
// released, and a second call finds nothing to delete. mTextures keeps its two slots at 0, while
// the OIT lists lose their entries.
void RenderComp::releaseGL() {
    mTexturesInStep = false;
    mUnclearedIndex = -1;
    for (unsigned int& texture : mTextures) {
        if (texture != 0) deleteTextures2D(1, &texture);
        texture = 0;
    }
    delete mCompDestination;
    mCompDestination = nullptr;
    mStyleBatch.reset();
    for (GLRenderDestination* d : mOITDestinations) delete d;
    mOITDestinations.clear();
    for (unsigned int& texture : mOITDepthTextures)
        if (texture != 0) deleteTextures2D(1, &texture);
    mOITDepthTextures.clear();
    for (unsigned int& texture : mOITIndexTextures)
        if (texture != 0) deleteTextures2D(1, &texture);
    mOITIndexTextures.clear();
    for (GLRenderDestination* d : mUsedDestinations) delete d;
    mUsedDestinations.clear();
    for (GLRenderDestination* d : mFreeDestinations) delete d;
    mFreeDestinations.clear();
    GLDepthState::releaseDepthRenderbuffer(mDepthRenderbuffer);
    for (CompositeRenderPass::PeelQuery& query : mPeelQueries) GLSampleQuery::release(query.id);
    mPeelQueries.clear();
    GLBoxCopy::release(mCopyFramebuffer);
}

// ---- JSON ----

namespace {

// Follows each layer's parent chain; a link that leads back into the chain
// being followed is cut with a warning, so evaluation never meets the cycle.
void cutParentCycles(RenderComp& comp, const std::list<RenderLayer*>& layers) {
    std::set<RenderLayer*> checked;
    for (RenderLayer* first : layers) {
        std::vector<RenderLayer*> chain;
        // Stops at a layer that an earlier chain has checked, since everything above it was
        // followed then. Each layer is therefore followed once.
        for (RenderLayer* l = first; l && !checked.count(l);) {
            chain.push_back(l);
            checked.insert(l);
            RenderLayer* next = comp.layer(l->linkedLayerID());
            // The current layer is already in the chain, so a link to itself is caught too. For A
            // to B to C to A, starting at A, the link of C is cut and A to B to C remains.
            if (next && std::find(chain.begin(), chain.end(), next) != chain.end()) {
                VELogWarn("Comp %s: layer %s links to parent %s, which closes a cycle; the link is cut",
                          comp.writtenName().c_str(), l->layerID().c_str(), next->layerID().c_str());
                l->setLinkedLayerID(std::string());
                break;
            }
            l = next;
        }
    }
}

}  // namespace

std::string RenderComp::writtenName() const { return templateName(mName); }

void RenderComp::loadFromJson(const rapidjson::Value& value, Config* config) {
    if (!value.IsObject()) return;
    RenderManager* owner = manager();
    Json::ReadPlace place(config ? config->configFile() : std::string("config.json"), "Comp " + writtenName(),
                          [owner](const std::string& notice) { return !owner || owner->firstNotice(notice); });
    // The main composition's background, read with the template.
    if (config && config->mainCompName() == mName) {
        const rapidjson::Value* bg = Json::member(value, "bg");
        Color shown;
        if (bg && bg->IsString()) shown = Color(std::string(bg->GetString(), bg->GetStringLength()));
        Json::readColour(value, "bg", shown, shown);
    }
    float rate = 0.0f;
    // Read ahead of the layers, so setFrameRate's loop does not touch the times of the layers
    // loaded below.
    if (Json::readFps(value, "fps", rate)) setFrameRate(rate);
    if (const rapidjson::Value* duration = Json::member(value, "duration")) {
        int64_t frames = 0;
        if (Json::readInt64(*duration, frames) && frames > 0)
            mDuration = static_cast<unsigned long long>(frames);
        else
            VELogWarn("Comp %s: \"duration\" is not a positive frame count; ignored", writtenName().c_str());
    }
    if (const rapidjson::Value* size = Json::arrayMember(value, "size")) {
        int w = 0;
        int h = 0;
        if (Json::readSize(*size, w, h)) {
            const std::string what = "Comp " + writtenName() + " \"size\"";
            // A size that checkPictureSize refuses leaves the present size in place.
            if (checkPictureSize(what.c_str(), w, h)) setCompSize(w, h);
        } else
            VELogWarn("Comp %s: \"size\" is not two integers; ignored", writtenName().c_str());
    } else if (const rapidjson::Value* other = Json::member(value, "size")) {
        Json::unusable("size", *other, "[width, height] integers");
    }
    mCameras.clear();
    auto layersIt = value.FindMember("layers");
    // A missing list is accepted silently, while one of the wrong type is reported; both end the
    // load here.
    if (layersIt != value.MemberEnd() && !layersIt->value.IsArray())
        Json::unusable("layers", layersIt->value, "a list of layers", "the composition shows no layers");
    if (layersIt == value.MemberEnd() || !layersIt->value.IsArray()) return;

    bool oldCameras = false;
    RenderManager* m = manager();
    if (m && m->config())
        oldCameras = VersionManager::compareVersion(m->config()->version(), "1.4.0", false) == -1;

    for (const rapidjson::Value& element : layersIt->value.GetArray()) {
        if (!element.IsObject()) {
            VELogWarn("Comp %s: a \"layers\" entry that is not an object is skipped", writtenName().c_str());
            continue;
        }
        const rapidjson::Value* uuid = Json::member(element, "uuid");
        const char* id = uuid && uuid->IsString() ? uuid->GetString() : "";
        auto typeIt = element.FindMember("type");
        if (typeIt == element.MemberEnd() || !typeIt->value.IsInt64()) {
            VELogWarn("Comp %s: layer %s without an integer \"type\" is skipped", writtenName().c_str(), id);
            continue;
        }
        const long type = static_cast<long>(typeIt->value.GetInt64());
        // This only warns. The layer is still created if one of the kinds tested below is among
        // its bits.
        if ((type & ~kKnownLayerTypeBits) != 0 || (type & kLightLayer) != 0)
            VELogWarn("Comp %s, layer %s: \"type\" %ld has bits that are not drawn (lights or "
                      "unknown kinds); they are ignored",
                      writtenName().c_str(), id, type);
        RenderLayer* layer = nullptr;
        if (type & kNullLayer) {
            layer = new RenderNullLayer(this);
        } else if (type & kAdjustmentLayer) {
            layer = new RenderAdjustmentLayer(this);
        } else if (type & kCameraLayer) {
            auto* camera = new RenderCameraLayer(this);
            mCameras.push_back(camera);
            layer = camera;
        } else if (type & kAVLayer) {
            layer = new RenderAVLayer(this);
        } else {
            VELogWarn("Comp %s: layer %s of type %ld is not supported and skipped", writtenName().c_str(),
                      id, type);
            continue;
        }
        // These bits are set before loadFromTemplate, so they are already in place while the layer
        // reads its keys.
        if (type & kThreeDLayer) layer->setLayerType(kThreeDLayer, true);
        if (type & kCollapseLayer) layer->setLayerType(kCollapseLayer, true);
        layer->loadFromTemplate(element, config);
        // Templates with a version below 1.4.0 get their camera scales replaced by 1. This has to
        // follow the load, which fills the transform rows.
        if ((type & kCameraLayer) && oldCameras) {
            for (TransformManager::TransformData* row : layer->transformManager().transforms())
                if (row) row->setScale(Vec3(1.0f, 1.0f, 1.0f));
        }
        addLayer(layer, false, kLayerGroupContent);
    }
    // Waits until all layers are added, because a layer may link to a parent that comes later in
    // the list.
    cutParentCycles(*this, mLayers);
}

// ---- time ----

float RenderComp::frameRate() {
    if (mFrameRate != 0.0f) return mFrameRate;
    RenderManager* m = manager();
    // The manager is itself a RenderComp, so when it is this object, asking it for a rate could
    // lead straight back here.
    if (!m || static_cast<RenderComp*>(m) == this) return mFrameRate;
    return m->frameRate();
}

// Keeps the layers' frame counts and changes only their rate, so their times in seconds move:
// frame 60 is at 2 seconds at 30 fps and at 2.4 seconds at 25 fps.
void RenderComp::setFrameRate(float fps) {
    mFrameRate = fps;
    for (RenderLayer* l : mLayers) {
        l->setLayerStartTime(TimeUnit(l->layerStartTime().frameCount(), fps));
        l->setLayerInPoint(TimeUnit(l->layerInPoint().frameCount(), fps));
        l->setLayerDuration(TimeUnit(l->layerDuration().frameCount(), fps));
    }
}

void RenderComp::setCompDuration(const TimeUnit& duration) {
    float rate = frameRate();
    // Written as a negated test so that NaN also falls back to the manager's rate, as 0 and
    // negative rates do.
    if (!(rate > 0.0f)) {
        RenderManager* m = manager();
        rate = m ? m->frameRate() : 0.0f;
    }
    mDuration = static_cast<unsigned long long>(duration.frame(rate));
}

// For these types the manager keeps the clock: setCurrentCompTime hands the time over, shownTime
// returns it unclamped, and contentUnchangedBetween makes no promise.
bool RenderComp::timeFromManager() const {
    const int type = static_cast<int>(mCompType);
    return type == kFilterMainComp || type == kStickerMainComp || type == kCameraTemplateMainComp || type == 9;
}

bool RenderComp::setCurrentCompTime(long long time) {
    if (time < 0) return false;
    if (timeFromManager()) {
        RenderManager* m = manager();
        return m ? m->setCompTime(this, time) : false;
    }
    // With a duration of 100, frame 99 is the last accepted; frame 100 returns false and leaves
    // the current time alone. Frame 0 is accepted even when the duration is 0.
    if (time != 0 && static_cast<unsigned long long>(time) >= mDuration) return false;
    mCurrentTime = time;
    return true;
}

// Clamps where setCurrentCompTime refuses: for 100 frames, 150 becomes 99 and -5 becomes 0. An
// empty composition gives 0.
long long RenderComp::shownTime(long long time) {
    if (timeFromManager()) return time;
    if (time <= 0) return 0;
    const unsigned long long frames = duration();
    if (static_cast<unsigned long long>(time) < frames) return time;
    return frames > 0 ? static_cast<long long>(frames - 1) : 0;
}

// ---- size and appearance ----

void RenderComp::setCompSize(int width, int height) {
    setWidth(width);
    setHeight(height);
    const float w = static_cast<float>(this->width(true));
    const float h = static_cast<float>(this->height(true));
    // The origin lies in the middle of the picture: 1920 by 1080 spans -960 to 960 across and 540
    // to -540 in height.
    mOrthoProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1, 100);
}

void RenderComp::setBackgroundColor(const Color& color) {
    mBackgroundColor = color;
    // The flip pass holds its own copy of the colour and has to be told of a change.
    if (mCompType == kMainComp && mFlipPass) mFlipPass->setBackgroundColor(color);
}

// Clearing the flag affects this composition alone. Setting it climbs from the composition to the
// sources that show it, to the layers using those sources, and to the compositions holding those
// layers.
void RenderComp::markContentDirty(bool dirty) {
    mContentDirty = dirty;
    if (!dirty) return;
    RenderManager* m = manager();
    if (!m) return;
    // Every composition that shows this one, directly or through others, is
    // marked once however many layers show it (and a composition shown inside
    // itself ends the walk).
    std::vector<RenderComp*> pending{this};
    std::set<RenderComp*> marked{this};
    while (!pending.empty()) {
        RenderComp* shown = pending.back();
        pending.pop_back();
        // Compared by address: a source may outlive the composition it showed.
        for (AVSource* source : m->sourcesShowing(shown)) {
            for (RenderAVLayer* user : source->passesUseThisSource()) {
                RenderComp* showing = user ? user->parentComp() : nullptr;
                if (!showing || !marked.insert(showing).second) continue;
                // The flag is set directly, since calling markContentDirty here would start
                // another walk for each composition.
                showing->mContentDirty = true;
                pending.push_back(showing);
            }
        }
    }
}

// ---- notifications ----

void RenderComp::layerAdded(RenderLayer* layer) {
    // Getting its parent is also what gives an adjustment layer without a source its size.
    layer->setParentComp(this);
    markContentDirty(true);
}

void RenderComp::layerRemoved(RenderLayer*) { markContentDirty(true); }

void RenderComp::contentLoaded() {
    for (RenderLayer* l : layers()) l->contentLoaded();
}

bool RenderComp::hasAnimation() {
    for (RenderLayer* l : mLayers)
        if (l->hasAnimation()) return true;
    return false;
}

// True only if every layer reports itself unchanged between the two times; a null layer counts as
// a change.
bool RenderComp::contentUnchangedBetween(long long t0, long long t1) {
    // Overlay clocks and dynamic segments keep times of their own.
    if (timeFromManager() || isDynamic()) return false;
    for (RenderLayer* layer : layers())
        if (!layer || !layer->unchangedBetween(t0, t1)) return false;
    return true;
}

// ---- queries ----

RenderLayer* RenderComp::getLayerByUIKey(const std::string& key) {
    // An empty key would match a layer whose ui key is empty. If several layers share a key, the
    // first in list order is returned; inner compositions are not searched.
    if (key.empty()) return nullptr;
    for (RenderLayer* l : mLayers)
        if (l->uiKey() == key) return l;
    return nullptr;
}

void RenderComp::getLayersWithUIKeyStartWith(const std::string& prefix,
                                             std::vector<RenderLayer*>& out) {
    if (prefix.empty()) return;
    for (RenderLayer* l : mLayers)
        if (l->uiKey().compare(0, prefix.size(), prefix) == 0) out.push_back(l);
}

void RenderComp::digLayersByUIKey(const std::string& key, std::vector<RenderLayer*>& out) {
    if (key.empty()) return;
    std::set<RenderComp*> seen;
    digByKey(this, key, false, out, seen);
}

void RenderComp::digLayersWithUIKeyStartWith(const std::string& prefix,
                                             std::vector<RenderLayer*>& out) {
    if (prefix.empty()) return;
    std::set<RenderComp*> seen;
    digByKey(this, prefix, true, out, seen);
}

// Searches in list order after the layer whose ID matches reference. The result is null when
// reference is not in this composition or nothing after it can be drawn now.
RenderLayer* RenderComp::nextDrawingLayer(RenderLayer* reference, unsigned int) {
    if (!reference) return nullptr;
    bool found = false;
    for (RenderLayer* l : mLayers) {
        if (!found) {
            found = l->layerID() == reference->layerID();
            continue;
        }
        if (l->enabled() && l->layerHasContent() && l->visibleAtCurrentTime()) return l;
    }
    return nullptr;
}

// A composition shown by a collapsed layer is seen through the camera of the composition holding
// that layer. If C is collapsed in B and B is collapsed in A, the camera comes from A; if B is not
// collapsed, the climb stops at B.
RenderCameraLayer* RenderComp::cameraLayer() {
    RenderComp* comp = this;
    // Bounded: a chain of collapsed owners cannot be longer than the compositions.
    for (int depth = 0; depth < 1024; ++depth) {
        RenderAVLayer* owner = comp->mCurrentOwner;
        if (!owner || !owner->isCollapse() || !owner->parentComp()) break;
        comp = owner->parentComp();
    }
    return comp->mCurrentCamera ? comp->mCurrentCamera : comp->getDefaultCamera();
}

// Built on first use and kept until unprepare or the destructor deletes it.
RenderCameraLayer* RenderComp::getDefaultCamera() {
    if (mDefaultCamera) return mDefaultCamera;
    auto* camera = new RenderCameraLayer(this);
    const float w = static_cast<float>(width(false));
    const float h = static_cast<float>(height(false));
    camera->setFilmWidth(w);
    camera->setFilmHeight(h, false);
    // The focal length grows with the width, which keeps the horizontal angle the same for all
    // sizes; 1920 gives about 2666.5 pixels. Standing that far in front of the centre, the camera
    // sees the plane z = 0 at exactly the composition's size.
    const float focal = w * 0.5f / 0.36002216f;
    camera->setFocalLength(focal, true);
    camera->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), Vec3(w * 0.5f, h * 0.5f, -focal),
                               Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), 0);
    mDefaultCamera = camera;
    return mDefaultCamera;
}

// Null for a layer that is not an AV layer, has no source, or has a source of another type.
RenderComp* RenderComp::shownComp(RenderLayer* layer) {
    if (!layer || !(layer->layerType() & kAVLayer)) return nullptr;
    RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(layer);
    if (!av) return nullptr;
    AVSource* source = av->layerSource();
    if (!source || source->sourceType() != kRenderComp) return nullptr;
    return source->sourceComp();
}

RenderComp* RenderComp::duplicate() const { return new RenderComp(*this); }

RenderComp* RenderComp::duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) {
    return new RenderComp(this, keyMap);
}

// Ranges are appended under each source's key, so entries already in the map stay. parent is the
// stretch during which this composition plays.
void RenderComp::sourceTimeRange(std::map<std::string, std::vector<TimeData>>& ranges,
                                 TimeData parent) {
    RangeWalk walk;
    rangesOf(this, ranges, parent, walk);
}

// ---- lifetime ----

void RenderComp::unprepare() {
    // A layer's unprepare may lead back to this composition; the flag makes that inner call return
    // at once.
    if (mUnpreparing) return;
    mUnpreparing = true;
    GLDepthState::releaseDepthRenderbuffer(mDepthRenderbuffer);
    for (RenderLayer* layer : layers()) layer->unprepare();
    releaseGL();
    delete mDefaultCamera;
    mDefaultCamera = nullptr;
    if (mCopyPass) mCopyPass->unprepare();
    if (mFlipPass) mFlipPass->unprepare();
    mCurrentOwner = nullptr;
    // The rendered textures are gone, so the content has to count as changed.
    mContentDirty = true;
    RenderAVLayer::unprepare();
    mUnpreparing = false;
}

}  // namespace Core
}  // namespace Quorvane
