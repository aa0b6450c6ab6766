/*
 * Stickers are small templates whose main composition is shown by one layer in the scene of a
 * RenderContext, and this code loads, places, animates, edits and removes them. A record per
 * sticker, keyed by the name of its main composition, holds the layer, compositions and source
 * keys that must be released together. Removal has two stages: the sticker is hidden and its id
 * queued, and clearRemovedSticker later frees it. Callers' methods first hold the manager open
 * through Use; where the context's draw lock is needed too, it is taken second.
 * setStickerCurrentTime turns successive frame times into looped local times.
 */
#include "replace/StickerManager.h"

#include "foundation/CallerValues.h"
#include "foundation/Euler.h"
#include "foundation/Quaternion.h"
#include "foundation/Semaphore.h"
#include "foundation/Unique.h"
#include "log/corelog.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "project/StickerData.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager2.h"
#include "replace/OverlayComps.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

namespace {

// The quaternion's angles are in radians, while layer rotations are set in degrees.
constexpr float kDegreesPerRadian = 57.29578f;

// Accepts a null layer and a layer that has no parent composition; both leave everything
// untouched.
void markParentDirty(RenderLayer* layer) {
    if (RenderComp* parent = layer ? layer->parentComp() : nullptr) parent->markContentDirty(true);
}

}  // namespace

StickerManager::StickerManager(RenderContext* context) : mContext(context) {}

// A call of the caller's: holds the manager open while it runs; false once
// the manager is closed.
class StickerManager::Use {
public:
    // The lock lasts as long as the Use object, so close() waits until a running call has
    // returned. The exchange lets just the first refused call write the warning, however many
    // follow.
    Use(const StickerManager* manager, const char* call) : mLock(manager->mUse), mOpen(manager->mContext) {
        if (!mOpen && !manager->mRefusalLogged.exchange(true))
            VELogWarn("StickerManager::%s refused: the render of this sticker manager has ended; every later "
                      "call is refused too",
                      call);
    }
    explicit operator bool() const { return mOpen; }

private:
    // Declared before mOpen because members are initialised in declaration order: the context
    // pointer is read only once the mutex is held. The mutex is recursive because public methods
    // call each other, as setTranslate calls layer(), and each makes its own Use.
    std::unique_lock<std::recursive_mutex> mLock;
    const bool mOpen;
};

// The records are released while mContext is still set, since removeRecord needs it to take
// layers, compositions and sources out of the scene. A second close finds no context and returns
// at once.
void StickerManager::close() {
    std::lock_guard<std::recursive_mutex> lock(mUse);
    if (!mContext) return;
    clearRemovedSticker(true);
    mContext = nullptr;
}

// Takes no lock, so the caller must already hold the manager. The record stays owned by mStickers.
StickerRenderData* StickerManager::record(const std::string& id) const {
    auto it = mStickers.find(id);
    return it == mStickers.end() ? nullptr : it->second;
}

// Anchors 1 to 9 number a 3 by 3 grid row by row from the origin. Anchor 6 gives column 5 % 3 = 2
// and row 5 / 3 = 1, so the point is (w, h / 2). Other values, and a config with no sticker data,
// give the centre; a null config gives the origin.
Vec2 StickerManager::calculateDefaultAnchor(Config* config) {
    if (!config) return Vec2(0.0f, 0.0f);
    const double w = config->mainCompWidth();
    const double h = config->mainCompHeight();
    const int a = config->stickerData() ? config->stickerData()->anchor : 0;
    const double column[] = {0.0, w / 2, w};
    const double row[] = {0.0, h / 2, h};
    if (a < 1 || a > 9) return Vec2(static_cast<float>(w / 2), static_cast<float>(h / 2));
    return Vec2(static_cast<float>(column[(a - 1) % 3]), static_cast<float>(row[(a - 1) / 3]));
}

// A name that is already loaded returns the existing composition and reads nothing again, so the
// record stays tied to the config it was first loaded from. That config is kept as a plain pointer
// and is not deleted with the record.
RenderComp* StickerManager::loadStickerTemplate(Config* config) {
    const Use use(this, "loadStickerTemplate");
    if (!use) return nullptr;
    if (!config || !mContext) return nullptr;
    const std::string& id = config->mainCompName();
    if (StickerRenderData* existing = record(id)) return existing->mainComp;

    // The order of this list defines the index callers pass to the replacement methods: the third
    // replaceable asset is index 2.
    std::vector<AssetConfig*> replaceable;
    for (AssetConfig* asset : config->assets())
        if (asset && asset->replaceable) replaceable.push_back(asset);

    std::vector<RenderComp*> comps;
    RenderComp* mainComp = nullptr;
    if (!loadOverlayComps(mContext, config, kStickerSubComp, kStickerMainComp, comps, mainComp)) return nullptr;
    // Without a main composition there will be no record to release the others, so they are taken
    // out of the scene here.
    if (!mainComp) {
        for (RenderComp* comp : comps) mContext->removeComp(comp->name(), true);
        return nullptr;
    }

    auto* r = new StickerRenderData();
    r->mainComp = mainComp;
    r->comps = comps;
    r->config = config;
    mStickers[id] = r;
    // Each key registered from here on goes into sourceKeys, because removeRecord removes exactly
    // the sources listed there. The main composition needs a source of its own so that the layer
    // can show it.
    r->sourceKeys = RenderManager::loadTemplateAsset(mContext, config);
    const std::string key = mContext->createCompSource(mainComp, Unique::GenerateID(), "");
    r->layer = new RenderAVLayer(mContext);
    r->layer->setSourceID(key, true);
    r->sourceKeys.push_back(key);
    const bool oit = (config->attrSetttings() & 1) != 0;
    for (RenderComp* comp : comps) {
        comp->setOITBlend(oit);
        comp->contentLoaded();
    }
    // The map entry is created even when the asset has no source or no layer uses it. The size of
    // replaceLayers is therefore the number of replaceable assets, which getReplaceableAssetCount
    // returns.
    for (size_t i = 0; i < replaceable.size(); ++i) {
        std::vector<RenderAVLayer*>& users = r->replaceLayers[static_cast<int>(i)];
        if (AVSource* source = mContext->source(replaceable[i]->key)) users = source->passesUseThisSource();
    }
    return mainComp;
}

// Adding a loaded sticker again reuses its layer and sets its times, anchor and position anew.
// Null is returned for a config that is not a sticker template or has no sticker data.
RenderLayer* StickerManager::createStickerMainLayer(Config* config, long long startTime) {
    const Use use(this, "createStickerMainLayer");
    if (!use) return nullptr;
    if (!config || !mContext || !(config->templateType() & kStickerTemplate)) return nullptr;
    if (!loadStickerTemplate(config)) return nullptr;
    StickerRenderData* record = this->record(config->mainCompName());
    StickerData* r = config->stickerData();
    if (!record || !r) return nullptr;
    RenderAVLayer* layer = record->layer;

    const Config* main = mContext->config();
    // A relative position is a percentage of the main composition and is converted in place, so
    // the flag must stop a second conversion. On a width of 1280, 50 becomes 640; converting again
    // would give 8192.
    if (!r->absolute && !r->positionInPixels && main) {
        r->position.x = static_cast<float>(main->mainCompWidth() / 100.0 * r->position.x);
        r->position.y = static_cast<float>(main->mainCompHeight() / 100.0 * r->position.y);
        r->positionInPixels = true;
    }
    r->anchorPoint = calculateDefaultAnchor(config);

    const float fps = mContext->frameRate();
    // The layer runs from startTime to the end of the timeline: a duration of 300 and a start of
    // 40 leave 260.
    layer->setLayerStartTime(TimeUnit(startTime, fps));
    layer->setLayerInPoint(TimeUnit(startTime, fps));
    layer->setLayerDuration(TimeUnit(static_cast<long long>(mContext->duration()) - startTime, fps));

    const double w = config->mainCompWidth();
    const double h = config->mainCompHeight();
    // The layer turns and scales about its own centre, and the position is shifted so that the
    // chosen anchor point lands on the sticker's position. For a 200 by 100 sticker with anchor
    // point (0, 0) and position (300, 50), the centre goes to (400, 100), which puts the corner on
    // (300, 50).
    layer->setAnchorAtTime(Vec3(static_cast<float>(w * 0.5), static_cast<float>(h * 0.5), 0.0f), 0);
    layer->setPositionAtTime(Vec3(static_cast<float>(w * 0.5 - r->anchorPoint.x + r->position.x),
                                  static_cast<float>(h * 0.5 - r->anchorPoint.y + r->position.y), 0.0f),
                             0);
    // A new or re-added sticker starts hidden; within this class only setEnable shows it.
    layer->setEnabled(false);
    return layer;
}

// The common path of add, insertAt, insertBelow and insertAbove. It returns the sticker's id,
// which is its main composition's name, or an empty string when nothing was placed.
std::string StickerManager::insert(Config* config, long long startTime, Placement placement, unsigned long index,
                                   const std::string& referenceId) {
    const Use use(this, "add");
    if (!use) return "";
    StickerRenderData* reference = nullptr;
    // The reference is looked up before loading, so an unknown id fails without adding anything to
    // the scene.
    if (placement == Placement::kBelow || placement == Placement::kAbove) {
        reference = record(referenceId);
        if (!reference) return "";
    }
    // Loading adds compositions and sources to the scene the frame loop draws.
    SemaphoreLock lock(mContext->drawLock());
    RenderLayer* layer = createStickerMainLayer(config, startTime);
    if (!layer) return "";
    {
        if (reference && reference->layer == layer) {
            // Placed relative to itself: it stays where it is.
        } else {
            // A layer is listed at most once.
            mContext->removeLayer(layer);
            switch (placement) {
                case Placement::kAtStart:
                case Placement::kAtEnd:
                    mContext->addLayer(layer, placement == Placement::kAtStart, kLayerGroupSticker);
                    break;
                case Placement::kAtIndex:
                    mContext->insertLayerAt(layer, index, kLayerGroupSticker);
                    break;
                case Placement::kBelow:
                    mContext->insetLayerBelow(layer, reference->layer);
                    break;
                case Placement::kAbove:
                    mContext->insetLayerAbove(layer, reference->layer);
                    break;
            }
        }
        layer->contentLoaded();
    }
    return config->mainCompName();
}

std::string StickerManager::add(Config* config, long long startTime, bool atGroupStart) {
    return insert(config, startTime, atGroupStart ? Placement::kAtStart : Placement::kAtEnd, 0, "");
}

std::string StickerManager::insertAt(Config* config, long long startTime, unsigned long index) {
    return insert(config, startTime, Placement::kAtIndex, index, "");
}

std::string StickerManager::insertBelow(Config* config, long long startTime, const std::string& referenceId) {
    return insert(config, startTime, Placement::kBelow, 0, referenceId);
}

std::string StickerManager::insertAbove(Config* config, long long startTime, const std::string& referenceId) {
    return insert(config, startTime, Placement::kAbove, 0, referenceId);
}

// Hides and queues only. The records stay in the map until clearRemovedSticker(false) works
// through the queue, so the map does not change under this loop.
void StickerManager::removeAll() {
    const Use use(this, "removeAll");
    if (!use) return;
    SemaphoreLock lock(mContext->drawLock());
    for (auto& entry : mStickers) {
        if (entry.second->layer) entry.second->layer->setEnabled(false);
        mRemovedStickers.push_back(entry.first);
    }
}

// lastTime is left as it is, so the counter starts to move with the next frame time that differs
// from the last one seen.
void StickerManager::restart(const std::string& id) {
    const Use use(this, "restart");
    if (!use) return;
    StickerRenderData* r = record(id);
    StickerData* s = r && r->config ? r->config->stickerData() : nullptr;
    if (!s) return;
    s->frameCounter = 0;
    s->lastLoop = false;
    s->paused = false;
    s->loopsLeft = s->loopNum;
}

// Only a flag: while it is set, setStickerCurrentTime neither counts frames nor moves the
// composition, and resume continues from the same frame.
void StickerManager::pause(const std::string& id) {
    const Use use(this, "pause");
    if (!use) return;
    StickerRenderData* r = record(id);
    if (r && r->config && r->config->stickerData()) r->config->stickerData()->paused = true;
}

void StickerManager::resume(const std::string& id) {
    const Use use(this, "resume");
    if (!use) return;
    StickerRenderData* r = record(id);
    if (r && r->config && r->config->stickerData()) r->config->stickerData()->paused = false;
}

bool StickerManager::paused(const std::string& id) const {
    const Use use(this, "paused");
    if (!use) return false;
    StickerRenderData* r = record(id);
    return r && r->config && r->config->stickerData() && r->config->stickerData()->paused;
}

void StickerManager::setEnable(const std::string& id, bool enabled) {
    const Use use(this, "setEnable");
    if (!use) return;
    if (StickerRenderData* r = record(id))
        if (r->layer) r->layer->setEnabled(enabled);
}

// The layer remains the manager's: removeRecord deletes it, so the pointer must not be used after
// the sticker has been cleared.
RenderLayer* StickerManager::layer(const std::string& id) const {
    const Use use(this, "layer");
    if (!use) return nullptr;
    StickerRenderData* r = record(id);
    return r ? r->layer : nullptr;
}

// Changes the layer but not the position in the sticker data, which is why resetTransform can
// bring the earlier placement back. Values that are not finite are refused before the manager is
// locked.
void StickerManager::setTranslate(const std::string& id, float x, float y) {
    if (!finiteOrRefused("Sticker " + id, "position", {x, y})) return;
    const Use use(this, "setTranslate");
    if (!use) return;
    if (RenderLayer* l = layer(id)) l->setPositionAtTime(Vec3(x, y, 0.0f), 0);
}

void StickerManager::setAnchor(const std::string& id, float x, float y) {
    if (!finiteOrRefused("Sticker " + id, "anchor", {x, y})) return;
    const Use use(this, "setAnchor");
    if (!use) return;
    if (RenderLayer* l = layer(id)) l->setAnchorAtTime(Vec3(x, y, 0.0f), 0);
}

void StickerManager::setScale(const std::string& id, float x, float y) {
    if (!finiteOrRefused("Sticker " + id, "scale", {x, y})) return;
    const Use use(this, "setScale");
    if (!use) return;
    if (RenderLayer* l = layer(id)) l->setScaleAtTime(Vec3(x, y, 0.0f), 0);
}

void StickerManager::setRotation(const std::string& id, float degrees) {
    if (!finiteOrRefused("Sticker " + id, "rotation", {degrees})) return;
    const Use use(this, "setRotation");
    if (!use) return;
    if (RenderLayer* l = layer(id)) l->setRotationAtTime(Vec3(0.0f, 0.0f, degrees), 0);
}

Vec3 StickerManager::position(const std::string& id) const {
    const Use use(this, "position");
    if (!use) return Vec3();
    RenderLayer* l = layer(id);
    return l ? l->getPosition(0) : Vec3(0.0f, 0.0f, 0.0f);
}

Vec3 StickerManager::anchor(const std::string& id) const {
    const Use use(this, "anchor");
    if (!use) return Vec3();
    RenderLayer* l = layer(id);
    return l ? l->getAnchor(0) : Vec3(0.0f, 0.0f, 0.0f);
}

// An unknown id gives a scale of zero, not one.
Vec3 StickerManager::scale(const std::string& id) const {
    const Use use(this, "scale");
    if (!use) return Vec3();
    RenderLayer* l = layer(id);
    return l ? l->getScale(0) : Vec3(0.0f, 0.0f, 0.0f);
}

Vec3 StickerManager::rotation(const std::string& id) const {
    const Use use(this, "rotation");
    if (!use) return Vec3();
    RenderLayer* l = layer(id);
    return l ? l->getRotation(0) : Vec3(0.0f, 0.0f, 0.0f);
}

// Repeats the placement formula of createStickerMainLayer from the stored sticker data, with no
// rotation and a scale of one, so edits made through the setters are dropped.
void StickerManager::resetTransform(const std::string& id) {
    const Use use(this, "resetTransform");
    if (!use) return;
    StickerRenderData* r = record(id);
    StickerData* s = r && r->config ? r->config->stickerData() : nullptr;
    if (!s || !r->layer) return;
    s->anchorPoint = calculateDefaultAnchor(r->config);
    const double w = r->config->mainCompWidth();
    const double h = r->config->mainCompHeight();
    r->layer->setTransformAtTime(
        Vec3(static_cast<float>(w * 0.5), static_cast<float>(h * 0.5), 0.0f),
        Vec3(static_cast<float>(w * 0.5 - s->anchorPoint.x + s->position.x),
             static_cast<float>(h * 0.5 - s->anchorPoint.y + s->position.y), 0.0f),
        Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), 0);
}

// The layer's anchor goes to the middle of the main composition. That centres the sticker as long
// as setAnchor has not moved the anchor away from the layer's own centre.
void StickerManager::moveToCenter(const std::string& id) {
    const Use use(this, "moveToCenter");
    if (!use) return;
    RenderLayer* l = layer(id);
    const Config* main = mContext ? mContext->config() : nullptr;
    if (!l || !main) return;
    l->setPositionAtTime(Vec3(static_cast<float>(main->mainCompWidth() * 0.5),
                              static_cast<float>(main->mainCompHeight() * 0.5), 0.0f),
                         0);
}

void StickerManager::swap(const std::string& id1, const std::string& id2) {
    const Use use(this, "swap");
    if (!use) return;
    SemaphoreLock lock(mContext->drawLock());
    StickerRenderData* a = record(id1);
    StickerRenderData* b = record(id2);
    if (a && b) mContext->swapLayer(b->layer, a->layer);
}

// The group range is half open and is searched from its end, so where stickers overlap the one
// latest in the layer list wins. A layer that is hit but belongs to no record is passed over.
std::string StickerManager::getStickerAtPoint(float x, float y) {
    const Use use(this, "getStickerAtPoint");
    if (!use) return "";
    SemaphoreLock lock(mContext->drawLock());
    const std::vector<int> range = mContext->groupRange(kLayerGroupSticker);
    const std::vector<RenderLayer*> layers = mContext->layers();
    for (int i = range[1] - 1; i >= range[0]; --i) {
        auto* candidate = dynamic_cast<RenderAVLayer*>(layers[static_cast<size_t>(i)]);
        if (!candidate || !candidate->isPointInLayerTightBoundingBox(Vec2(x, y), false)) continue;
        for (auto& entry : mStickers)
            if (entry.second->layer && entry.second->layer->layerID() == candidate->layerID()) return entry.first;
    }
    return "";
}

int StickerManager::getReplaceableAssetCount(const std::string& id) {
    const Use use(this, "getReplaceableAssetCount");
    if (!use) return 0;
    SemaphoreLock lock(mContext->drawLock());
    StickerRenderData* r = record(id);
    return r ? static_cast<int>(r->replaceLayers.size()) : 0;
}

// Opens the file as a new source and hands back, through old, the source that the first layer of
// this slot shows now. A file source that turns out invalid is removed again, so a null result
// leaves nothing registered.
AVSource* StickerManager::createReplacementFile(StickerRenderData* r, int index, const std::string& path,
                                                std::string& fileKey, AVSource*& old) {
    if (!r) return nullptr;
    auto entry = r->replaceLayers.find(index);
    if (entry == r->replaceLayers.end() || entry->second.empty() || !entry->second.front()) return nullptr;
    old = entry->second.front()->layerSource();
    if (!old) return nullptr;
    fileKey = mContext->createAVFileSource(path, Unique::GenerateID(), 0, "");
    AVSource* file = fileKey.empty() ? nullptr : mContext->source(fileKey);
    if (file && file->isValid()) return file;
    if (!fileKey.empty()) mContext->removeSource(fileKey, true);
    return nullptr;
}

// Every layer that used the slot is switched, not just the first. The old source is queued by key,
// not by pointer, because it may have been removed by the time clearRemovedSticker unloads it.
void StickerManager::bindReplacement(StickerRenderData* r, int index, const std::string& key, AVSource* old,
                                     const std::string& path) {
    r->replacedPaths[index] = path;
    for (RenderAVLayer* user : r->replaceLayers[index]) {
        user->setSourceID(key, true);
        markParentDirty(user);
    }
    mSourcesToUnload.push_back(old->key());
}

// The file is wrapped in a crop composition with the size of the source it replaces, so the layers
// of the slot keep their geometry whatever the file's own size is.
bool StickerManager::replaceSource(const std::string& id, const std::string& path, int index) {
    const Use use(this, "replaceSource");
    if (!use) return false;
    SemaphoreLock lock(mContext->drawLock());
    StickerRenderData* r = record(id);
    std::string fileKey;
    AVSource* old = nullptr;
    AVSource* file = createReplacementFile(r, index, path, fileKey, old);
    if (!file) return false;
    RenderComp* crop = ReplaceSourceManager2::createCompToCrop(mContext, old->width(false), old->height(false), file,
                                                               ReplaceSourceManager2::kAdaptCover);
    const std::string compKey = crop ? mContext->createCompSource(crop, Unique::GenerateID(), "") : std::string();
    RenderAVLayer* cropLayer = nullptr;
    if (crop && crop->numLayers() > 0) cropLayer = dynamic_cast<RenderAVLayer*>(crop->layers().front());
    // Undoes the steps made so far. The record takes over the new source keys and the composition
    // only after this point, so on failure nothing else would release them.
    if (compKey.empty() || !cropLayer) {
        if (!compKey.empty()) mContext->removeSource(compKey, true);
        mContext->removeSource(fileKey, true);
        if (crop) mContext->removeComp(crop->name(), true);
        return false;
    }
    r->sourceKeys.push_back(fileKey);
    r->sourceKeys.push_back(compKey);
    r->comps.push_back(crop);
    r->cropLayers[index] = cropLayer;
    bindReplacement(r, index, compKey, old, path);
    return true;
}

// The layers show the file directly, at its own size, with no crop composition in between.
bool StickerManager::replaceSourceWithNoCrop(const std::string& id, const std::string& path, int index) {
    const Use use(this, "replaceSourceWithNoCrop");
    if (!use) return false;
    SemaphoreLock lock(mContext->drawLock());
    StickerRenderData* r = record(id);
    std::string fileKey;
    AVSource* old = nullptr;
    if (!createReplacementFile(r, index, path, fileKey, old)) return false;
    r->sourceKeys.push_back(fileKey);
    bindReplacement(r, index, fileKey, old, path);
    return true;
}

// Holds only the slots that were replaced; replacing a slot again overwrites its path.
std::map<int, std::string> StickerManager::getReplacedSourcePaths(const std::string& id) const {
    const Use use(this, "getReplacedSourcePaths");
    if (!use) return {};
    StickerRenderData* r = record(id);
    return r ? r->replacedPaths : std::map<int, std::string>();
}

// Null until replaceSource has succeeded for this index.
RenderAVLayer* StickerManager::getCropLayer(const std::string& id, int index) const {
    const Use use(this, "getCropLayer");
    if (!use) return nullptr;
    StickerRenderData* r = record(id);
    if (!r) return nullptr;
    auto it = r->cropLayers.find(index);
    return it == r->cropLayers.end() ? nullptr : it->second;
}

bool StickerManager::getCropLayerTransform(const std::string& id, int index, Mat4& cropTransform,
                                           Mat4& mainTransform) {
    const Use use(this, "getCropLayerTransform");
    if (!use) return false;
    SemaphoreLock lock(mContext->drawLock());
    RenderAVLayer* cropLayer = getCropLayer(id, index);
    StickerRenderData* r = record(id);
    // The record needs no null test of its own: a crop layer can only have been found through it.
    if (!cropLayer || !r->layer) return false;
    const Mat4 crop = cropLayer->getAETransform(0, true);
    const Mat4 sticker = r->layer->getAETransform(0, true);
    auto entry = r->replaceLayers.find(index);
    Mat4 reference;
    if (entry != r->replaceLayers.end() && !entry->second.empty() && entry->second.front())
        reference = entry->second.front()->getWorldAETransform(0, true, false);
    cropTransform = crop;
    // Chains the placement of the file in its crop composition, of the replaced layer in the
    // sticker, and of the sticker in the scene.
    mainTransform = sticker * reference * crop;
    return true;
}

// The matrix is split around the layer's present anchor, which stays unchanged. Only the rotation
// about z is kept, so a tilt about x or y is lost.
bool StickerManager::setCropLayerTransform(const std::string& id, int index, const Mat4& transform) {
    const Use use(this, "setCropLayerTransform");
    if (!use) return false;
    SemaphoreLock lock(mContext->drawLock());
    RenderAVLayer* cropLayer = getCropLayer(id, index);
    if (!cropLayer) return false;
    Vec3 position;
    Vec3 scale;
    Quaternion q;
    transform.decompose(cropLayer->getAnchor(0), position, q, scale);
    Euler angles(0.0f, 0.0f, 0.0f);
    angles.setWithQuaternion(q, Euler::kRotationOrderNone);
    cropLayer->setPositionAtTime(position, 0);
    cropLayer->setScaleAtTime(scale, 0);
    cropLayer->setRotationAtTime(Vec3(0.0f, 0.0f, angles.z * kDegreesPerRadian), 0);
    markParentDirty(cropLayer);
    return true;
}

// After close() the map is already empty. Without it, the records are released here, and the
// context must still exist.
StickerManager::~StickerManager() { clearRemovedSticker(true); }

void StickerManager::remove(const std::string& id) {
    const Use use(this, "remove");
    if (!use) return;
    SemaphoreLock lock(mContext->drawLock());
    queueRemoval(id);
}

// Takes no lock, since remove calls it with both held and setStickerCurrentTime calls it while a
// composition's time is being set. Freeing the record at that moment would destroy the composition
// still in use, so the id is only queued.
void StickerManager::queueRemoval(const std::string& id) {
    auto it = mStickers.find(id);
    if (it == mStickers.end()) return;
    if (it->second->layer) it->second->layer->setEnabled(false);
    mRemovedStickers.push_back(id);
}

// The layer is detached and deleted before the compositions and sources it shows. The caller must
// drop the map entry itself, as the record is deleted here.
void StickerManager::removeRecord(StickerRenderData* record) {
    if (mContext) {
        // A script may have moved the layer into another composition.
        if (record->layer && record->layer->parentComp()) record->layer->parentComp()->removeLayer(record->layer);
        if (record->layer) mContext->removeLayer(record->layer);
        delete record->layer;
        for (RenderComp* comp : record->comps) mContext->removeComp(comp->name(), true);
        for (const std::string& key : record->sourceKeys) mContext->removeSource(key, true);
    }
    delete record;
}

void StickerManager::clearRemovedSticker(bool all) {
    if (all) {
        for (auto& entry : mStickers) removeRecord(entry.second);
        mStickers.clear();
        mRemovedStickers.clear();
    } else {
        // An id may be queued more than once, for instance by two calls of remove; the second
        // finds no record and is skipped.
        while (!mRemovedStickers.empty()) {
            const std::string id = mRemovedStickers.front();
            mRemovedStickers.pop_front();
            auto it = mStickers.find(id);
            if (it == mStickers.end()) continue;
            StickerRenderData* record = it->second;
            mStickers.erase(it);
            removeRecord(record);
        }
    }
    // Runs after the records are released, so the source of a sticker that has just gone is no
    // longer found and is passed over.
    if (mContext)
        for (const std::string& key : mSourcesToUnload)
            if (AVSource* source = mContext->source(key)) mContext->unloadSource(source);
    mSourcesToUnload.clear();
}

// True means that the composition belongs to a sticker and its time has been dealt with, even if
// it did not move; false leaves the time to the caller.
bool StickerManager::setStickerCurrentTime(RenderComp* comp, long long time) {
    if (!comp || !mContext) return false;
    auto it = mStickers.find(comp->name());
    if (it == mStickers.end()) return false;
    StickerRenderData* record = it->second;
    StickerData* r = record->config ? record->config->stickerData() : nullptr;
    if (!r) return true;
    // The counter advances once for each change of time, not by the distance: drawing the same
    // frame again does not advance the sticker, and a jump of ten frames advances it by one.
    if (time == r->lastTime || r->paused) return true;
    r->lastTime = time;
    r->frameCounter += 1;
    const int n = r->frameCounter;
    long long local = comp->currentLocalTime();
    // The whole composition repeats, with the interval as a gap. A duration of 30 and an interval
    // of 10 give a period of 40, so count 35 is local time 35, past the end, and count 40 starts
    // again at 0.
    if (r->loopType == 1) {
        const unsigned long long period =
            comp->duration() + static_cast<unsigned long long>(r->interval < 0 ? 0 : r->interval);
        // A sticker of no length stays on its frame 0.
        const int wrapped =
            period == 0 ? 0 : static_cast<int>(static_cast<unsigned long long>(n) % period);
        // Zero is tested before the decrement, so removal is queued on the frame after the last
        // wrap. With two loops and a period of 40, counts 40 and 80 bring loopsLeft to 0 and count
        // 81 queues the sticker.
        if (!r->loop) {
            if (r->loopsLeft == 0) queueRemoval(it->first);
            if (period > 0 && n > 0 && wrapped == 0) r->loopsLeft -= 1;
        }
        local = wrapped;
    } else {
        // The sticker plays up to s once, repeats s to e with a gap of interval, then plays from e
        // to its end and stays there. With s = 10, e = 20 and interval = 5 the span is 15.
        const int s = r->startTime;
        const int e = r->endTime;
        const int interval = r->interval;
        const int span = e - s + interval;
        // This test also keeps the modulo further down from dividing by zero.
        if (span <= 0) {
            // A segment of no length: the sticker stays on its frame 0.
            local = 0;
        } else if (n <= s) {
            local = n;
        } else if (r->lastLoop) {
            // The count at which the last pass ends, with no gap after it. With the numbers above
            // and two loops, d = 10 + 30 - 5 = 35, so count 35 gives local time 20; for a duration
            // of 30, count 45 reaches the end.
            const int d = s + span * r->loopNum - interval;
            const long long dc = static_cast<long long>(record->config->duration());
            if (n >= d && n <= d + dc - e)
                local = n - d + e;
            else
                local = dc;
        } else {
            // Position within the current repetition, from 0 to span - 1. Count 25 gives k = 0 and
            // d = 10, the start of the second pass.
            const int k = ((n - s) % span + span) % span;
            const int d = s + k;
            if (!r->loop) {
                if (k == 0) r->loopsLeft -= 1;
                // Set on the last frame of the final pass, so the next count takes the closing
                // branch. With two loops that is count 34, where d is 19.
                if (r->loopsLeft == 1 && d >= e - 1) r->lastLoop = true;
            }
            // During the gap d is at or past e, and the local time read at the top is kept, so the
            // picture holds.
            if (d < e) local = d;
        }
    }
    // The qualified call bypasses the override in RenderContext, which routes sticker compositions
    // to this manager and would lead back here.
    mContext->RenderManager::setCompTime(comp, local);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
