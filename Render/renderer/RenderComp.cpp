#include "renderer/RenderComp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "foundation/JsonFields.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLDepthState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLBoxCopy.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLSampleQuery.h"
#include "gl/GLTexture.h"
#include "gl/PictureSize.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/VersionManager.h"
#include "renderer/AVSource.h"
#include "renderer/CoplanarLayers.h"
#include "renderer/RenderAdjustmentLayer.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderManager.h"
#include "renderer/RenderNullLayer.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kMaxPeelPasses = 20;
// The far plane of 3-D layers drawn against the depth buffer, unless a layer
// lies farther.
constexpr float kDepthFarPlane = 200000.0f;
// Every LayerTypes bit, kAVLayer up to kCollapseLayer.
constexpr long kKnownLayerTypeBits = 0x3FFFF;
constexpr int kMaxQueryPolls = 100;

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
        if (prefix ? ui.compare(0, key.size(), key) == 0 : ui == key) out.push_back(layer);
        if (RenderComp* inner = shownComp(layer)) digByKey(inner, key, prefix, out, seen);
    }
}

// Layers a range walk may visit in all. A composition shown through two layers
// at every level doubles the walk at each level, so the walk is bounded and
// the rest dropped with one warning.
constexpr size_t kMaxRangeVisits = 100000;

struct RangeWalk {
    std::vector<RenderComp*> path;
    size_t visitsLeft = kMaxRangeVisits;
    bool warned = false;
};

void rangesOf(RenderComp* comp, std::map<std::string, std::vector<TimeData>>& ranges,
              const TimeData& parent, RangeWalk& walk) {
    std::vector<RenderComp*>& path = walk.path;
    path.push_back(comp);
    RenderManager* manager = comp->manager();
    const float managerRate = manager ? manager->frameRate() : 0.0f;
    auto seconds = [managerRate](const TimeUnit& t) {
        const float rate = t.fps() != 0.0f ? t.fps() : managerRate;
        return rate != 0.0f ? static_cast<float>(t.frameCount()) / rate : 0.0f;
    };
    for (RenderLayer* layer : comp->layers()) {
        if (!(layer->layerType() & kAVLayer)) continue;
        RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(layer);
        if (!av) continue;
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
        const double offset = parent.start - parent.sourceStart;
        const double visibleStart = std::max(parent.start, offset + i);
        const double visibleEnd = std::min(parent.end, offset + i + d);
        AVSource* source = av->layerSource();
        if (!source || visibleEnd - visibleStart <= 0.01) continue;
        TimeData entry;
        entry.start = visibleStart;
        entry.end = visibleEnd;
        entry.sourceStart = visibleStart - (offset + s) + source->getSourceStartTime();
        entry.length = visibleEnd - visibleStart;
        entry.loop = source->loop() ? 1 : 0;
        ranges[source->key()].push_back(entry);
        RenderComp* inner = source->sourceType() == kRenderComp ? source->sourceComp() : nullptr;
        if (inner && !onPath(path, inner)) rangesOf(inner, ranges, entry, walk);
    }
    path.pop_back();
}

}  // namespace

// ---- construction ----

void RenderComp::init() { mTextures.assign(2, 0); }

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

RenderComp::RenderComp(const RenderComp& other)
    : RenderAVLayer(other),
      LayerManager(),
      mCompType(other.mCompType),
      mFrameRate(other.mFrameRate),
      mName(Unique::GenerateID()),
      mBackgroundColor(other.mBackgroundColor),
      mDuration(other.mDuration),
      mOrthoProjection(other.mOrthoProjection),
      mOITBlend(other.mOITBlend) {
    init();
    register_();
    setCompSize(const_cast<RenderComp&>(other).width(false),
                const_cast<RenderComp&>(other).height(false));
    copyLayersFrom(other, nullptr);
    contentLoaded();
}

RenderComp::RenderComp(RenderComp* other, std::map<std::string, std::string>& keyMap)
    : RenderAVLayer(*other),
      LayerManager(),
      mCompType(other->mCompType),
      mFrameRate(other->mFrameRate),
      mName(Unique::GenerateID()),
      mBackgroundColor(other->mBackgroundColor),
      mDuration(other->mDuration),
      mOrthoProjection(other->mOrthoProjection),
      mOITBlend(other->mOITBlend) {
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
            if (oldKey.empty() || keyMap.count(oldKey)) continue;
            AVSource* source = m->source(oldKey);
            if (!source) continue;
            std::string newKey;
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

void RenderComp::copyLayersFrom(const RenderComp& other,
                                const std::map<std::string, std::string>* keyMap) {
    for (RenderLayer* layer : other.layers()) {
        const long type = layer->layerType();
        RenderLayer* copy = nullptr;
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
    clearLayer();
    for (RenderLayer* layer : owned) delete layer;
}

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
        for (RenderLayer* l = first; l && !checked.count(l);) {
            chain.push_back(l);
            checked.insert(l);
            RenderLayer* next = comp.layer(l->linkedLayerID());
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
            if (checkPictureSize(what.c_str(), w, h)) setCompSize(w, h);
        } else
            VELogWarn("Comp %s: \"size\" is not two integers; ignored", writtenName().c_str());
    } else if (const rapidjson::Value* other = Json::member(value, "size")) {
        Json::unusable("size", *other, "[width, height] integers");
    }
    mCameras.clear();
    auto layersIt = value.FindMember("layers");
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
        if (type & kThreeDLayer) layer->setLayerType(kThreeDLayer, true);
        if (type & kCollapseLayer) layer->setLayerType(kCollapseLayer, true);
        layer->loadFromTemplate(element, config);
        if ((type & kCameraLayer) && oldCameras) {
            for (TransformManager::TransformData* row : layer->transformManager().transforms())
                if (row) row->setScale(Vec3(1.0f, 1.0f, 1.0f));
        }
        addLayer(layer, false, kLayerGroupContent);
    }
    cutParentCycles(*this, mLayers);
}

// ---- time ----

float RenderComp::frameRate() {
    if (mFrameRate != 0.0f) return mFrameRate;
    RenderManager* m = manager();
    if (!m || static_cast<RenderComp*>(m) == this) return mFrameRate;
    return m->frameRate();
}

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
    if (!(rate > 0.0f)) {
        RenderManager* m = manager();
        rate = m ? m->frameRate() : 0.0f;
    }
    mDuration = static_cast<unsigned long long>(duration.frame(rate));
}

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
    if (time != 0 && static_cast<unsigned long long>(time) >= mDuration) return false;
    mCurrentTime = time;
    return true;
}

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
    mOrthoProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1, 100);
}

void RenderComp::setBackgroundColor(const Color& color) {
    mBackgroundColor = color;
    if (mCompType == kMainComp && mFlipPass) mFlipPass->setBackgroundColor(color);
}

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
                showing->mContentDirty = true;
                pending.push_back(showing);
            }
        }
    }
}

// ---- notifications ----

void RenderComp::layerAdded(RenderLayer* layer) {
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

bool RenderComp::contentUnchangedBetween(long long t0, long long t1) {
    // Overlay clocks and dynamic segments keep times of their own.
    if (timeFromManager() || isDynamic()) return false;
    for (RenderLayer* layer : layers())
        if (!layer || !layer->unchangedBetween(t0, t1)) return false;
    return true;
}

// ---- queries ----

RenderLayer* RenderComp::getLayerByUIKey(const std::string& key) {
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

RenderCameraLayer* RenderComp::getDefaultCamera() {
    if (mDefaultCamera) return mDefaultCamera;
    auto* camera = new RenderCameraLayer(this);
    const float w = static_cast<float>(width(false));
    const float h = static_cast<float>(height(false));
    camera->setFilmWidth(w);
    camera->setFilmHeight(h, false);
    const float focal = w * 0.5f / 0.36002216f;
    camera->setFocalLength(focal, true);
    camera->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), Vec3(w * 0.5f, h * 0.5f, -focal),
                               Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), 0);
    mDefaultCamera = camera;
    return mDefaultCamera;
}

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

void RenderComp::sourceTimeRange(std::map<std::string, std::vector<TimeData>>& ranges,
                                 TimeData parent) {
    RangeWalk walk;
    rangesOf(this, ranges, parent, walk);
}

// ---- drawing ----

GLTexture RenderComp::readTexture() { return GLTexture(mTextures[mReadIndex], false); }

GLTexture RenderComp::writeTexture() { return GLTexture(mTextures[1 - mReadIndex], false); }

void RenderComp::setDistTextures(unsigned int read, unsigned int write) {
    mTexturesInStep = false;
    mUnclearedIndex = -1;
    const GLRenderDestination::Box whole{0, 0, width(true), height(true)};
    mWritten = {whole, whole};
    mTextures[mReadIndex] = read;
    mTextures[1 - mReadIndex] = write;
}

GLRenderDestination* RenderComp::getDestination() { return mCompDestination; }

GLRenderDestination* RenderComp::generateDestination() { return generateDestination(width(true), height(true)); }

GLRenderDestination* RenderComp::generateDestination(int w, int h) {
    GLRenderDestination* d = nullptr;
    for (auto it = mFreeDestinations.begin(); it != mFreeDestinations.end(); ++it) {
        if ((*it)->width() == w && (*it)->height() == h) {
            d = *it;
            mFreeDestinations.erase(it);
            break;
        }
    }
    if (!d) d = new GLRenderDestination(w, h, -1, true, -1);
    mUsedDestinations.push_back(d);
    return d;
}

void RenderComp::restoreDestination(GLRenderDestination* destination) {
    auto it = std::find(mUsedDestinations.begin(), mUsedDestinations.end(), destination);
    if (it == mUsedDestinations.end()) return;
    mUsedDestinations.erase(it);
    mFreeDestinations.push_back(destination);
    const int w = width(true), h = height(true);
    const auto sized = [w, h](const GLRenderDestination* d) { return d->width() != w || d->height() != h; };
    long long bytes = 0;
    for (const GLRenderDestination* d : mFreeDestinations)
        if (sized(d)) bytes += 4LL * d->width() * d->height();
    const long long cap = 2 * 4LL * w * h;
    for (auto free = mFreeDestinations.begin(); bytes > cap && free != mFreeDestinations.end();) {
        if (!sized(*free) || *free == destination) {
            ++free;
            continue;
        }
        bytes -= 4LL * (*free)->width() * (*free)->height();
        delete *free;
        free = mFreeDestinations.erase(free);
    }
}

unsigned int RenderComp::getOutputTexture() {
    if (mFlipPass && mFlipPass->useCustomOutputDestination()) return mFlipPass->getOutputTexture();
    if (mCompDestination) return readTexture().id;
    VELogWarn("Comp %s cannot get the output texture! Do not reuse collapsed comp!", writtenName().c_str());
    return 0;
}

void RenderComp::draw(GLTexture texture, long long) { RenderPass::draw(texture, currentLocalTime()); }

void RenderComp::prepareForFrame(long long time) {
    for (auto it = mCameras.rbegin(); it != mCameras.rend(); ++it) {
        RenderCameraLayer* camera = *it;
        if (camera && camera->enabled() && camera->visibleAt(time)) {
            mCurrentCamera = camera;
            break;
        }
    }
    for (RenderLayer* layer : layers()) {
        if (!layer->visibleAt(time))
            layer->unprepare();
        else if (!layer->layerHasContent())
            layer->prepareForFrame(time);
    }
    const int w = width(true);
    const int h = height(true);
    for (size_t i = 0; i < mTextures.size(); ++i) {
        if (mTextures[i] != 0) continue;
        mTextures[i] = createTexture2D(w, h, nullptr);
        mWritten[i] = GLRenderDestination::Box{0, 0, w, h};
    }
    if (!mCompDestination)
        mCompDestination =
            new GLRenderDestination(w, h, static_cast<int>(readTexture().id), false, -1);
}

void RenderComp::makeDepthBuffer() {
    if (mDepthRenderbuffer >= 0) return;
    mDepthRenderbuffer = static_cast<int>(GLDepthState::makeDepthRenderbuffer(width(true), height(true)));
}

void RenderComp::drawSelf(GLTexture, long long time) {
    if (!mGLVersion) mGLVersion = new int(GLBase::getOpenGLVersion());
    if (mOITBlend && *mGLVersion <= 2) mOITBlend = false;
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!frameBuffers || !mCompDestination) {
        VELogError("Comp %s has no render target to draw into", writtenName().c_str());
        return;
    }
    frameBuffers->pushDestination(mCompDestination);
    drawStylesAhead(time);
    swapReadAndWrite(true);
    bool first = true;
    LayerBatch batch;
    mPictureOpaque = false;
    layersReserve(this, batch, first, time);
    drawLayers(batch, nullptr, first, time);
    flipReadAndWrite();
    if (mLayersRead) {
        const int w = width(true), h = height(true);
        mLayersRead->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        if (!readTexture2D(readTexture().id, w, h, mLayersRead->data(), nullptr)) mLayersRead->clear();
    }
    if (mFlipPass) {
        mFlipPass->setJustCopy(false);
        // A picture opaque over the whole target stays as it is over the
        // background.
        RenderManager* m = manager();
        mFlipPass->setOpaqueInput(mPictureOpaque && !mStyleBatch && m && m->settings().plainCopies());
        if (mFlipPass->useCustomOutputDestination()) {
            frameBuffers->popDestination(false);
            mFlipPass->draw(readTexture(), currentLocalTime());
            return;
        }
        mFlipPass->draw(readTexture(), currentLocalTime());
        flipReadAndWrite();
    }
    settleDamage();
    mCompDestination->setTexture(readTexture().id, false, true);
    frameBuffers->popDestination(false);
}

void RenderComp::swapReadAndWrite(bool clearBoth) {
    mReadIndex = 1 - mReadIndex;
    if (!mCompDestination) return;
    settleDamage();
    if (clearBoth) {
        mCompDestination->forgetPicture();
        // Only what earlier frames drew is cleared: the rest is still
        // transparent. The read texture waits until it is drawn into.
        mUnclearedIndex = mReadIndex;
        mCompDestination->setTexture(writeTexture().id, false, true);
        clearWritten(1 - mReadIndex);
    } else {
        // The write texture differs from the read one only where the last
        // draws went: it catches up there and then holds the picture so far,
        // which the next layer draws over.
        const int W = width(true), H = height(true);
        GLRenderDestination::Box changed = mCompDestination->damage();
        if (!mTexturesInStep) changed = GLRenderDestination::Box{0, 0, W, H};
        mCompDestination->setTexture(writeTexture().id, false, true);
        if (mUnclearedIndex == 1 - mReadIndex &&
            !(changed.x0 <= 0 && changed.y0 <= 0 && changed.x1 >= W && changed.y1 >= H))
            clearWritten(mUnclearedIndex);
        mUnclearedIndex = -1;
        copyReadInto(changed);
        unite(mWritten[1 - mReadIndex], changed);
    }
    mCompDestination->resetDamage();
    // An uncleared read texture is no copy of anything.
    mCompDestination->setHoldsCopyOf(mUnclearedIndex == mReadIndex ? 0 : readTexture().id);
    mTexturesInStep = true;
}

void RenderComp::flipReadAndWrite() {
    mReadIndex = 1 - mReadIndex;
    mTexturesInStep = false;
    // Drawn into whole next (the output pass), or cleared by the next frame.
    mUnclearedIndex = -1;
    if (!mCompDestination) return;
    settleDamage();
    mCompDestination->resetDamage();
    mCompDestination->forgetPicture();
    mCompDestination->setTexture(writeTexture().id, false, true);
}

void RenderComp::unite(GLRenderDestination::Box& into, const GLRenderDestination::Box& box) {
    if (box.empty()) return;
    if (into.empty()) {
        into = box;
        return;
    }
    into.x0 = std::min(into.x0, box.x0);
    into.y0 = std::min(into.y0, box.y0);
    into.x1 = std::max(into.x1, box.x1);
    into.y1 = std::max(into.y1, box.y1);
}

void RenderComp::settleDamage() {
    if (!mCompDestination) return;
    const unsigned int attached = mCompDestination->grabTextureForRead(false);
    for (size_t i = 0; i < mTextures.size(); ++i)
        if (mTextures[i] != 0 && mTextures[i] == attached)
            unite(mWritten[i], mCompDestination->damage());
}

void RenderComp::clearWritten(int index) {
    GLRenderDestination::Box& box = mWritten[index];
    if (box.empty()) return;
    const bool whole = box.x0 <= 0 && box.y0 <= 0 && box.x1 >= width(true) && box.y1 >= height(true);
    {
        // An empty scissor box clears the whole target.
        GLPassState state = GLPassState::scissorTo(whole ? GLRenderDestination::Box() : box);
        state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
        GLPassScope clear(state);
    }
    box = GLRenderDestination::Box();
}

void RenderComp::copyReadInto(const GLRenderDestination::Box& box) {
    if (box.empty() || !mCompDestination) return;
    GLBoxCopy::copy(mCopyFramebuffer, readTexture().id, box, static_cast<unsigned int>(mCompDestination->fbo()));
}

namespace {

// Whether drawLayersOver leaves `layer` of `comp` out: the layer left out and
// those under it, which it covers.
bool leftOutOf(RenderComp* comp, RenderLayer* leftOut, RenderLayer* layer) {
    if (!leftOut) return false;
    for (RenderLayer* below : comp->layers()) {
        if (below == layer) return true;
        if (below == leftOut) return false;
    }
    return false;
}

}  // namespace

RenderAVLayer* RenderComp::asAVLayer(RenderLayer* layer) {
    return (layer && (layer->layerType() & kAVLayer)) ? dynamic_cast<RenderAVLayer*>(layer)
                                                      : nullptr;
}

bool RenderComp::skipAdjustment(RenderLayer* layer) {
    return layer->isAdjustmentLayer() && layer->numValidEffects() == 0;
}

void RenderComp::layersReserve(RenderComp* comp, LayerBatch& batch, bool& first, long long time) {
    for (RenderLayer* layer : comp->layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime() || (comp == this && leftOutOf(this, mLeftOut, layer))) continue;
        layer->preparePropertyForFrame(time);
        if (!layer->layerHasContent()) continue;
        const long type = layer->layerType();
        if ((type & kPreCompLayer) && (type & kAVLayer) && layer->isCollapse()) {
            RenderAVLayer* av = asAVLayer(layer);
            if (av && !av->break3DDepthTest()) {
                AVSource* source = av->layerSource();
                RenderComp* shown = source ? source->sourceComp() : nullptr;
                if (shown && shown != comp && shown != this) {
                    source->update(av, av->parentTimeToLocalTime(time), false);
                    layersReserve(shown, batch, first, shown->currentLocalTime());
                }
                continue;
            }
        }
        if (!layer->is3D() || (type & kAdjustmentLayer)) {
            drawLayers(batch, layer, first, time);
            batch.clear();
        } else {
            batch.emplace_back(layer, time);
        }
    }
}

void RenderComp::drawLayers(const LayerBatch& batch, RenderLayer* layer, bool& first,
                            long long time) {
    if (batch.size() >= 2 && mOITBlend)
        drawPeeledBatch(batch, first);
    else if (!batch.empty())
        drawDepthBatch(batch, first);
    // What is opaque after 3-D layers is not followed.
    if (!batch.empty() && mCompDestination) mCompDestination->forgetPicture();
    if (!batch.empty()) mPictureOpaque = false;

    if (layer && !skipAdjustment(layer)) {
        GLDepthState::setTest(false);
        RenderAVLayer* av = asAVLayer(layer);
        if (!first && mayBlendInPlace(av)) {
            // The bound texture holds the picture so far: the layer's composite
            // pass blends onto it, or moves it aside first when it must read it.
            if (av) av->useOITLastDepthTexture(0);
            mCompDestination->setHoldsCopyOf(0);
            mCompDestination->setPictureBelow([this]() {
                swapReadAndWrite(false);
                return readTexture();
            });
            layer->draw(writeTexture(), time);
            mCompDestination->setPictureBelow(nullptr);
        } else {
            swapReadAndWrite(false);
            if (av) av->useOITLastDepthTexture(0);
            // Both textures were cleared for the frame: the first layer goes over nothing.
            mCompDestination->setClearBelow(first);
            layer->draw(first ? GLTexture() : readTexture(), time);
            mCompDestination->setClearBelow(false);
        }
        // An adjustment layer's effects may leave pixels below it translucent.
        if (layer->isAdjustmentLayer()) mCompDestination->forgetPicture();
        mPictureOpaque = first ? coversWithOpaquePicture(av) : mPictureOpaque && keepsPictureOpaque(layer);
        first = false;
    }
}

bool RenderComp::coversWithOpaquePicture(RenderAVLayer* layer) {
    if (!layer || !mCompDestination || layer->is3D() || layer->isAdjustmentLayer() || dynamic_cast<RenderComp*>(layer) ||
        layer->numberLayerStyle() > 0 || layer->numValidEffects() > 0 || layer->hasMask() ||
        layer->matteType() != kNoTrackMatte || layer->blendMode() != kBlendNormal || !layer->layerSource() ||
        !(layer->layerSource()->isOpaque() || layer->layerSource()->opaqueVideoPicture()))
        return false;
    CompositeRenderPass* pass = layer->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte &&
           pass->coveredWholeTarget(*mCompDestination);
}

bool RenderComp::keepsPictureOpaque(RenderLayer* layer) {
    RenderAVLayer* av = asAVLayer(layer);
    if (!av || av->is3D() || av->isAdjustmentLayer() || av->blendMode() != kBlendNormal) return false;
    CompositeRenderPass* pass = av->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal;
}

bool RenderComp::drawLayersOver(RenderLayer* leftOut, long long time, std::vector<unsigned char>& rows) {
    rows.clear();
    // The layers under it are covered by it.
    mLeftOut = leftOut;
    mLayersRead = &rows;
    draw(GLTexture(0, false), time);
    mLeftOut = nullptr;
    mLayersRead = nullptr;
    return !rows.empty();
}

bool RenderComp::laysPictureOver(RenderLayer* layer) {
    RenderAVLayer* av = asAVLayer(layer);
    if (!av || av->is3D() || av->isAdjustmentLayer() || av->isCollapse() || av->numberLayerStyle() > 0 ||
        av->matteType() != kNoTrackMatte || av->blendMode() != kBlendNormal)
        return false;
    CompositeRenderPass* pass = av->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte;
}

RenderAVLayer* RenderComp::straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays) {
    if (overlays) overlays->clear();
    if (!isMainComp() || !mFlipPass || !mFlipPass->flips() || mFlipPass->useCustomOutputDestination() ||
        numValidEffects() > 0 || hasMask())
        return nullptr;
    const int w = width(true), h = height(true);
    // An output scale resamples the picture.
    if (w != width(false) || h != height(false)) return nullptr;
    for (RenderLayer* layer : layers())
        if (!layer->visibleAt(time)) layer->unprepare();
    // A plain video at the composition's size placed one to one, its picture
    // what drawing gives (not yet known to be opaque).
    auto coversFrameAsDecoded = [w, h](RenderAVLayer* shown) {
        if (!shown || shown->isCollapse() || dynamic_cast<RenderComp*>(shown) || shown->numberLayerStyle() > 0 ||
            shown->numValidEffects() > 0 || shown->hasMask() || shown->matteType() != kNoTrackMatte ||
            shown->blendMode() != kBlendNormal || shown->resampleMode() != kDefaultResampleMode ||
            shown->getCurrentAlpha() != 1.0f || shown->width(true) != w || shown->height(true) != h)
            return false;
        AVSource* source = shown->layerSource();
        // A picture whose container states no pixel aspect (0) is drawn square.
        const float aspect = source ? source->pixelAspectRatio() : 0.0f;
        if (!source || source->sourceType() != kAVFile || source->fileType() != kVideoFile ||
            (aspect != 1.0f && aspect != 0.0f) || source->width(true) != w || source->height(true) != h)
            return false;
        // One to one: layer pixels are composition pixels.
        return shown->getCurrentWorldAETransform(true) == Mat4();
    };
    // The last layer that may be such a video covers every layer below it
    // (a backdrop); every layer over it must lay its picture over it.
    RenderAVLayer* shown = nullptr;
    bool hidden = false;  // a layer shown that the video does not cover
    std::vector<RenderLayer*> over;
    for (RenderLayer* layer : layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime()) continue;
        if (layer->isAdjustmentLayer() || layer->is3D()) {
            hidden = true;
            continue;
        }
        layer->preparePropertyForFrame(time);
        if (!layer->layerHasContent()) continue;
        RenderAVLayer* av = asAVLayer(layer);
        if (coversFrameAsDecoded(av)) {
            shown = av;
            hidden = false;
            over.clear();
        } else if (!shown || !overlays || !laysPictureOver(layer)) {
            hidden = true;
        } else {
            over.push_back(layer);
        }
    }
    if (!shown || hidden) return nullptr;
    AVSource* source = shown->layerSource();
    // Uploaded only if the frame is drawn after all.
    source->setUploadDeferred(true);
    shown->prepareForFrame(time);
    source->setUploadDeferred(false);
    if (!source->opaqueVideoPicture() || shown->width(true) != w || shown->height(true) != h) return nullptr;
    if (overlays) *overlays = std::move(over);
    return shown;
}

bool RenderComp::mayBlendInPlace(RenderAVLayer* layer) {
    // Only the composite pass reads the picture below for such a layer (or
    // styles that may draw in place): no adjustment, collapsing or matte.
    RenderManager* m = manager();
    if (!layer || !m || !m->settings().inPlaceBlending() || !mCompDestination ||
        mCompDestination->opaqueBox().empty())
        return false;
    if (dynamic_cast<RenderComp*>(layer) || layer->isAdjustmentLayer() || layer->is3D() ||
        (layer->numberLayerStyle() > 0 && !layer->stylesMayDrawInPlace()) || layer->shouldCollapse() ||
        layer->matteType() != kNoTrackMatte || layer->blendMode() != kBlendNormal)
        return false;
    CompositeRenderPass* pass = layer->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte;
}

void RenderComp::drawStylesAhead(long long time) {
    RenderManager* m = manager();
    if (!mDrawsStylesAhead || !m || !m->settings().inPlaceBlending() || !GLLimits::framebufferFetch()) return;
    bool first = true;
    for (RenderLayer* layer : layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime() || !layer->layerHasContent() ||
            leftOutOf(this, mLeftOut, layer))
            continue;
        // The first layer drawn has nothing below it to draw in place over.
        if (first) {
            first = false;
            continue;
        }
        RenderAVLayer* av = asAVLayer(layer);
        if (!av || av->is3D() || (layer->layerType() & kPreCompLayer) || layer->isAdjustmentLayer() ||
            av->numberLayerStyle() != 1)
            continue;
        av->joinStylesAhead(time, mStyleBatch);
    }
    if (mStyleBatch) mStyleBatch->draw(time);
}

bool RenderComp::shareDepthPlanes(const LayerBatch& batch) {
    std::vector<Mat4> eyeFromLayer;
    eyeFromLayer.reserve(batch.size());
    for (const auto& entry : batch) {
        RenderAVLayer* av = asAVLayer(entry.first);
        RenderComp* comp = av ? av->parentComp() : nullptr;
        RenderCameraLayer* camera = comp ? comp->cameraLayer() : nullptr;
        Mat4 view;
        if (camera) camera->getCurrentWorldTransform(true).getInverse(view);
        eyeFromLayer.push_back(av && av->compositeRenderPass() ? view * av->getCurrentWorldTransform(true)
                                                                : Mat4(false));
    }
    const std::vector<std::optional<Vec4>> planes = CoplanarLayers::sharedPlanes(eyeFromLayer);
    bool any = false;
    for (size_t i = 0; i < batch.size(); ++i) {
        RenderAVLayer* av = asAVLayer(batch[i].first);
        CompositeRenderPass* pass = av ? av->compositeRenderPass() : nullptr;
        if (!pass) continue;
        pass->setDepthPlane(planes[i] && GLLimits::fragDepth() ? &*planes[i] : nullptr);
        any = any || planes[i].has_value();
    }
    return any;
}

void RenderComp::drawDepthBatch(const LayerBatch& batch, bool& first) {
    // The far plane reaches the farthest layer, as peeling's does.
    float farthest = 0.0f;
    float nearest = FLT_MAX;
    // How far each layer lies, near and far corner together.
    std::vector<float> distance(batch.size(), 0.0f);
    for (size_t i = 0; i < batch.size(); ++i)
        if (RenderAVLayer* av = asAVLayer(batch[i].first)) {
            const Vec2 limits = av->getLimitDistanceToCamera(batch[i].second, false);
            farthest = std::max(farthest, limits.y);
            // The quad the layer draws may take its grown size this frame.
            nearest = std::min({nearest, limits.x, av->getLimitDistanceToCamera(batch[i].second, true).x});
            distance[i] = limits.x + limits.y;
        }
    const float farPlane =
        std::isfinite(farthest) && farthest * 1.1f + 1.0f > kDepthFarPlane ? farthest * 1.1f + 1.0f : kDepthFarPlane;
    // The near plane a tenth before the nearest corner: the depth buffer's
    // steps grow with the distance over the near plane's. A layer reaching
    // to the eye or behind it keeps it at 1 pixel.
    const float nearPlane = std::isfinite(nearest) && nearest * 0.9f > 1.0f ? nearest * 0.9f : 1.0f;
    if (RenderCameraLayer* camera = cameraLayer()) camera->setNearFar(nearPlane, farPlane, true);
    shareDepthPlanes(batch);
    // Made at the first 3-D batch: compositions of 2-D layers never hold one.
    makeDepthBuffer();
    mCompDestination->setAttachment(GL_DEPTH_ATTACHMENT, mDepthRenderbuffer, false);
    bool started = false;
    // A layer's soft edges mix with what lies behind them: where a farther
    // layer is listed after it, they wait until every interior of the group
    // is in, and are laid farthest first.
    std::vector<std::pair<float, const LayerBatch::value_type*>> edges;
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto& entry = batch[i];
        RenderLayer* layer = entry.first;
        if (skipAdjustment(layer)) continue;
        swapReadAndWrite(false);
        if (!started) {
            GLDepthState::set(true, true, GL_LESS);
            GLDepthState::clearDepth(1.0f);
            started = true;
        }
        RenderAVLayer* av = asAVLayer(layer);
        // A matted layer keeps its matte's picture until its edges are laid.
        const bool fartherAfter =
            std::any_of(distance.begin() + i + 1, distance.end(), [&](float d) { return d > distance[i]; });
        const bool hold = av && fartherAfter;
        if (av) av->useOITLastDepthTexture(0);
        if (hold) av->holdSoftEdges(true);
        layer->draw(first ? GLTexture() : readTexture(), entry.second);
        if (hold) av->holdSoftEdges(false);
        if (hold && av->holdsSoftEdges()) edges.emplace_back(distance[i], &entry);
        first = false;
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& edge : edges) {
        swapReadAndWrite(false);
        asAVLayer(edge.second->first)->drawHeldSoftEdges(readTexture(), edge.second->second);
    }
    mCompDestination->removeAttachment(GL_DEPTH_ATTACHMENT);
    GLDepthState::setWrite(false);
    GLDepthState::setTest(false);
}

void RenderComp::drawPeeledBatch(const LayerBatch& batch, bool& first) {
    fitPeelPlanes(batch);
    const bool ties = startPeeling(batch);
    bool anyLeft = false;
    // One pass more than the peels only asks whether anything is left.
    for (int pass = 0; pass <= kMaxPeelPasses; ++pass) {
        const bool check = pass == kMaxPeelPasses;
        if (check && !anyLeft) break;
        GLTexture background;
        if (pass == 0) {
            background = first ? GLTexture() : readTexture();
            first = false;
        } else {
            background = GLTexture(mOITDestinations[mOITReadIndex]->grabTextureForRead(false), false);
        }
        const bool withQuery = !GLSampleQuery::anyCounting();
        if (!withQuery) VELogError("OIT Error");
        const bool laid = peelOnce(batch, background, ties, check, withQuery);
        // A pass without a query keeps what the one before found.
        if (withQuery) anyLeft = laid;
        if (check) {
            RenderManager* m = manager();
            if (withQuery && anyLeft && (!m || m->firstNotice("depth peeling limit")))
                VELogWarn("Comp %s: more than %d 3-D layers lie over one another at a pixel; depth "
                          "peeling draws the %d farthest there and leaves out the nearer ones",
                          writtenName().c_str(), kMaxPeelPasses, kMaxPeelPasses);
            break;
        }
        if (!anyLeft) break;
    }
    endPeeling(batch);
}

void RenderComp::fitPeelPlanes(const LayerBatch& batch) {
    float nearMin = 3.4028235e38f;
    float farMax = 0.0f;
    for (const auto& entry : batch) {
        RenderAVLayer* av = asAVLayer(entry.first);
        if (!av) continue;
        const Vec2 limits = av->getLimitDistanceToCamera(entry.second, true);
        nearMin = std::min(nearMin, limits.x);
        farMax = std::max(farMax, limits.y);
    }
    const float range = nearMin < 0.0f ? farMax : farMax - nearMin;
    float margin = 1.0f;
    float farBase = 11.0f;
    if (!(range < 10.0f)) {
        margin = 0.1f * range;
        farBase = 1.1f * range;
    }
    float nearPlane = nearMin - margin;
    if (nearPlane < 1.0f) nearPlane = 1.0f;
    const float farPlane = farBase + nearPlane + 1.0f;
    if (RenderCameraLayer* camera = cameraLayer()) camera->setNearFar(nearPlane, farPlane, true);
}

bool RenderComp::startPeeling(const LayerBatch& batch) {
    swapReadAndWrite(false);
    for (const auto& entry : batch) {
        RenderAVLayer* av = asAVLayer(entry.first);
        AVSource* source = av ? av->layerSource() : nullptr;
        if (source && source->sourceComp()) {
            source->setCacheCompTextureForOIT(true);
            av->prepareForFrame(entry.second);
        }
        // Styles are drawn in the first peel and laid again in the others.
        if (av) av->holdStylePicture(true);
    }
    swapOITReadAndWrite(true);
    for (size_t i = mPeelQueries.size(); i < batch.size(); ++i) {
        CompositeRenderPass::PeelQuery query;
        query.id = GLSampleQuery::make();
        mPeelQueries.push_back(query);
    }
    // Layers in one plane have equal depths: each peel also keeps which layer
    // it took, and the next takes the one listed above it at that depth.
    const bool ties = shareDepthPlanes(batch) && GLLimits::drawBuffers();
    if (ties) makeOITIndexTextures();
    return ties;
}

bool RenderComp::peelOnce(const LayerBatch& batch, GLTexture background, bool ties, bool check, bool withQuery) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    frameBuffers->pushDestination(mOITDestinations[1 - mOITReadIndex]);
    if (check) {
        GLDepthState::setColourWrite(false);
    } else if (background.id != 0) {
        GLDepthState::setWrite(false);
        GLDepthState::setTest(false);
        mCopyPass->draw(background, 0);
    }
    if (ties) GLDepthState::drawToColourAttachments(2);
    GLDepthState::setWrite(true);
    GLDepthState::setTest(true);
    GLDepthState::clearDepth(0.0f);

    for (size_t i = 0; i < batch.size(); ++i) {
        const auto& entry = batch[i];
        RenderAVLayer* av = asAVLayer(entry.first);
        CompositeRenderPass* pass = av ? av->compositeRenderPass() : nullptr;
        mPeelQueries[i].ran = false;
        if (av) av->useOITLastDepthTexture(mOITDepthTextures[mOITReadIndex]);
        if (pass) {
            pass->setOITLastIndexTexture(ties ? mOITIndexTextures[mOITReadIndex] : 0, static_cast<int>(i) + 1);
            pass->setPeelQuery(withQuery ? &mPeelQueries[i] : nullptr);
        }
        entry.first->draw(background, entry.second);
    }
    if (ties) GLDepthState::drawToColourAttachments(1);

    // Each layer's query, waited for about 100 ms at most in all.
    bool laid = false;
    int pollsLeft = kMaxQueryPolls;
    for (size_t i = 0; withQuery && i < batch.size(); ++i)
        if (mPeelQueries[i].ran && GLSampleQuery::anyPassed(mPeelQueries[i].id, pollsLeft)) laid = true;
    frameBuffers->popDestination(false);
    if (check)
        GLDepthState::setColourWrite(true);
    else
        swapOITReadAndWrite(false);
    return laid;
}

void RenderComp::endPeeling(const LayerBatch& batch) {
    for (const auto& entry : batch) {
        RenderAVLayer* av = asAVLayer(entry.first);
        AVSource* source = av ? av->layerSource() : nullptr;
        if (source && source->sourceComp()) source->setCacheCompTextureForOIT(false);
        if (av) av->holdStylePicture(false);
        if (CompositeRenderPass* pass = av ? av->compositeRenderPass() : nullptr) {
            pass->setOITLastIndexTexture(0, 0);
            pass->setPeelQuery(nullptr);
        }
    }
    GLDepthState::setTest(false);
    mCopyPass->draw(GLTexture(mOITDestinations[mOITReadIndex]->grabTextureForRead(false), false), 0);
}

void RenderComp::makeOITIndexTextures() {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    const bool made = !mOITIndexTextures.empty();
    for (size_t i = 0; i < mOITDestinations.size(); ++i) {
        frameBuffers->pushDestination(mOITDestinations[i]);
        if (!made) {
            mOITIndexTextures.push_back(createTexture2D(width(true), height(true), nullptr));
            mOITDestinations[i]->setAttachment(GL_COLOR_ATTACHMENT1, static_cast<int>(mOITIndexTextures.back()), true);
        }
        // Index 0: no layer taken yet.
        GLDepthState::drawToColourAttachments(2);
        {
            GLPassScope clear(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f)));
        }
        GLDepthState::drawToColourAttachments(1);
        frameBuffers->popDestination(false);
    }
}

void RenderComp::swapOITReadAndWrite(bool clear) {
    const int w = width(true);
    const int h = height(true);
    if (mOITDestinations.empty()) {
        GLFrameBufferManager* frameBuffers = frameBufferManager();
        for (int i = 0; i < 2; ++i) {
            const unsigned int depth = GLDepthState::makeDepthTexture(w, h);
            auto* target = new GLRenderDestination(w, h, -1, true, -1);
            frameBuffers->pushDestination(target);
            target->setAttachment(GL_DEPTH_ATTACHMENT, static_cast<int>(depth), true);
            frameBuffers->popDestination(false);
            mOITDestinations.push_back(target);
            mOITDepthTextures.push_back(depth);
        }
    }
    if (!mCopyPass) {
        mCopyPass = new FullScreenRenderPass(this, false, 0, -1);
        mCopyPass->setJustCopy(true);
        mCopyPass->setSameSizeInput(true);
    }
    mOITReadIndex = 1 - mOITReadIndex;
    if (!clear) return;
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    for (GLRenderDestination* target : mOITDestinations) {
        frameBuffers->pushDestination(target);
        GLDepthState::setWrite(true);
        GLDepthState::setTest(true);
        GLDepthState::clearColourAndDepth(2.0f);
        frameBuffers->popDestination(false);
    }
}

// ---- lifetime ----

void RenderComp::unprepare() {
    GLDepthState::releaseDepthRenderbuffer(mDepthRenderbuffer);
    for (RenderLayer* layer : layers()) layer->unprepare();
    releaseGL();
    delete mDefaultCamera;
    mDefaultCamera = nullptr;
    if (mCopyPass) mCopyPass->unprepare();
    if (mFlipPass) mFlipPass->unprepare();
    mCurrentOwner = nullptr;
    mContentDirty = true;
    RenderAVLayer::unprepare();
}

}  // namespace Core
}  // namespace Quorvane
