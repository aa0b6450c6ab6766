/*
 * Lays filter templates over the main composition and keeps what was loaded for them in three maps
 * keyed by the template's main composition name: the layer with its config, the compositions, and
 * the source keys. addFilter loads the template through loadFilterTemplate, then builds a layer
 * whose source is the filter's main composition; place computes the transform for adding and for
 * later moves. Removal has two steps: ids are queued at any time, and clearRemovedFilter later
 * takes the layer, the compositions and the sources out of the context. While drawing,
 * setCurrentTime wraps the filter's time to its own length.
 */
#include "replace/FilterManager.h"

#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "effects/LookUpImageEffect.h"
#include "foundation/Rect.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/RemovedObjects.h"
#include "renderer/RenderAVLayer.h"
#include "replace/OverlayComps.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

namespace {

// Layer type bits of a filter layer: AV layer, precomposition, collapsed.
constexpr long kFilterLayerType = 0x21001;

// Stretch factor from the filter size to the main size; 1 for a filter of no size.
float stretch(int mainSize, int filterSize) {
    // A main width of 1920 over a filter width of 1280 gives 1.5.
    return filterSize > 0 ? static_cast<float>(mainSize) / static_cast<float>(filterSize) : 1.0f;
}

}  // namespace

FilterManager::FilterManager(RenderContext* context) : mContext(context) {}

RenderAVLayer* FilterManager::filterLayer(const std::string& id) const {
    auto it = mFilters.find(id);
    return it == mFilters.end() ? nullptr : it->second.first;
}

// The anchor is the middle of the filter, so the position says where that middle lands in main
// pixels. Width and height are stretched separately, so the filter's proportions are not kept:
// 1280x720 on 1080x1080 is scaled by 0.84 and 1.5 around (640, 360).
void FilterManager::place(RenderAVLayer* layer, const Config* config, double positionX, double positionY) {
    const int W = mContext->width(false);
    const int H = mContext->height(false);
    const int fw = config->mainCompWidth();
    const int fh = config->mainCompHeight();
    layer->setTransformAtTime(Vec3(static_cast<float>(fw * 0.5), static_cast<float>(fh * 0.5), 0.0f),
                              Vec3(static_cast<float>(positionX), static_cast<float>(positionY), 0.0f),
                              Vec3(0.0f, 0.0f, 0.0f), Vec3(stretch(W, fw), stretch(H, fh), 1.0f), 0);
}

std::string FilterManager::addFilter(Config* config, float x, float y) {
    if (!config || !mContext || !(config->templateType() & kFilterTemplate)) return "";
    const std::string id = config->mainCompName();
    const double centreX = mContext->width(false) * 0.5;
    const double centreY = mContext->height(false) * 0.5;
    auto existing = mFilters.find(id);
    // A known id is not loaded again. The layer is placed with the config stored at the first add,
    // even when the caller passes another config with the same main composition name.
    if (existing != mFilters.end()) {
        RenderAVLayer* layer = existing->second.first;
        place(layer, existing->second.second, centreX + x, centreY + y);
        mContext->addLayer(layer, true, kLayerGroupFilter);
        return id;
    }
    auto* layer = new RenderAVLayer(mContext);
    mFilters[id] = std::make_pair(layer, config);
    loadFilterTemplate(config);
    noteUnusableLookUps(id, config);
    // The id is also the key under which loadFilterTemplate made the composition source, so the
    // template must be loaded by now.
    layer->setSourceID(id, true);
    layer->setLayerType(kFilterLayerType, true);
    place(layer, config, centreX + x, centreY + y);
    const float fps = mContext->frameRate();
    // The layer covers the main composition from frame 0 to its end; a shorter filter fills that
    // span by looping in setCurrentTime.
    layer->setLayerInPoint(TimeUnit(0, fps));
    layer->setLayerDuration(TimeUnit(static_cast<long long>(mContext->duration()), fps));
    mContext->addLayer(layer, false, kLayerGroupFilter);
    layer->contentLoaded();
    return id;
}

void FilterManager::noteUnusableLookUps(const std::string& id, const Config* config) {
    for (RenderComp* comp : mFilterComps[id]) {
        for (RenderLayer* layer : comp->layers()) {
            // The effect list has no count here; the first null marks its end.
            for (unsigned long i = 0; RenderEffect* effect = layer->getEffectByIndex(i); ++i) {
                auto* lookUp = dynamic_cast<LookUpImageEffect*>(effect);
                std::string file;
                std::string why;
                if (!lookUp || lookUp->tableUsable(&file, &why)) continue;
                lookUp->isValid();  // its ERROR, once
                const std::string named = config->configFile() + ": look-up table " + file + ": " + why;
                mLeftOutLookUps.push_back(named);
                mContext->countFailedReplacement("filter " + named);
            }
        }
    }
}

RenderComp* FilterManager::loadFilterTemplate(Config* config) {
    if (!config || !mContext) return nullptr;
    const std::string id = config->mainCompName();
    RenderComp* mainComp = nullptr;
    // Both entries are created here even if nothing loads. References into a std::map stay valid
    // when other keys are inserted, and whatever is pushed through them is what
    // removeFilterObjects later takes away.
    std::vector<RenderComp*>& comps = mFilterComps[id];
    std::vector<std::string>& sources = mFilterSources[id];
    loadOverlayComps(mContext, config, kFilterSubComp, kFilterMainComp, comps, mainComp);
    if (mainComp) {
        const std::string key = mContext->createCompSource(mainComp, id, "");
        // An empty key means no source was made, so there is nothing to remove later.
        if (!key.empty()) sources.push_back(key);
    }
    for (const std::string& key : RenderManager::loadTemplateAsset(mContext, config)) sources.push_back(key);
    // This waits until the composition source and the assets are registered, so contentLoaded runs
    // with the whole template in place.
    for (RenderComp* comp : comps) {
        comp->setOITBlend(false);
        comp->contentLoaded();
    }
    return mainComp;
}

// Compares a rectangle of the main size around each enabled filter's centre with a frame one pixel
// smaller on each side. With a width of 1000 the frame spans 1 to 999: a filter moved right by 990
// starts at 990 and still counts, one moved by 1000 starts beyond the frame and does not.
bool FilterManager::hasVisibleFilter() {
    if (!mContext) return false;
    const float W = static_cast<float>(mContext->width(false));
    const float H = static_cast<float>(mContext->height(false));
    Rect frame(0.0f, 0.0f, W - 2.0f, H - 2.0f);
    frame.setCenter(Vec2(W * 0.5f, H * 0.5f));
    for (auto& entry : mFilters) {
        RenderAVLayer* layer = entry.second.first;
        if (!layer->enabled()) continue;
        const Config* config = entry.second.second;
        const Mat4 m = layer->getAETransform(0, true);
        Vec3 position;
        Vec3 scale;
        Quaternion q;
        // The anchor given is the one place sets, the filter's middle. Only the position is used
        // afterwards, since place stretches a filter to the main size.
        m.decompose(Vec3(static_cast<float>(config->mainCompWidth() * 0.5),
                         static_cast<float>(config->mainCompHeight() * 0.5), 0.0f),
                    position, q, scale);
        Rect filter(0.0f, 0.0f, W, H);
        filter.setCenter(Vec2(position.x, position.y));
        if (filter.intersects(frame)) return true;
    }
    return false;
}

void FilterManager::setFilterEnable(const std::string& id, bool enabled) {
    if (RenderAVLayer* layer = filterLayer(id)) layer->setEnabled(enabled);
}

void FilterManager::translateFilter(const std::string& id, float x, float y) {
    auto it = mFilters.find(id);
    if (it == mFilters.end() || !mContext) return;
    place(it->second.first, it->second.second, mContext->width(false) * 0.5 + x, mContext->height(false) * 0.5 + y);
}

// The axis not named returns to the centre, so a horizontal and a vertical move do not combine.
// With a width of 1000, a horizontal value of 0.25 puts the centre at 750. Another direction value
// changes nothing.
void FilterManager::translateFilter(const std::string& id, FilterTranslateDirection direction, float value) {
    auto it = mFilters.find(id);
    if (it == mFilters.end() || !mContext) return;
    const double W = mContext->width(false);
    const double H = mContext->height(false);
    if (direction == kFilterTranslateHorizontal) {
        place(it->second.first, it->second.second, W * (value + 0.5), H * 0.5);
    } else if (direction == kFilterTranslateVertical) {
        place(it->second.first, it->second.second, W * 0.5, H * (value + 0.5));
    }
}

// The id is not checked; an unknown or repeated one finds nothing in removeFilterObjects and has
// no effect.
void FilterManager::removeFilter(const std::string& id) { mRemovedFilters.push_back(id); }

void FilterManager::removeAll() {
    for (auto& entry : mFilters) mRemovedFilters.push_back(entry.first);
}

// The filters go before the configs, because the entries of mFilters still point at them.
FilterManager::~FilterManager() {
    clearRemovedFilter(true);
    for (Config* config : mOwnedConfigs) delete config;
}

// A config kept twice is listed once, so the destructor deletes it once.
void FilterManager::keepConfig(Config* config) {
    if (!config) return;
    for (Config* owned : mOwnedConfigs)
        if (owned == config) return;
    mOwnedConfigs.push_back(config);
}

// After unlinking, the layer belongs to the list if one is given and is deleted otherwise; the
// caller must drop its own pointer either way.
void FilterManager::unlinkLayer(RenderAVLayer* layer, RemovedObjects* removed) {
    if (RenderComp* owner = layer->parentComp()) owner->removeLayer(layer);
    if (mContext) mContext->removeLayer(layer);
    if (removed)
        removed->layers.push_back(layer);
    else
        delete layer;
}

// The layer goes first, then the compositions it showed, then the sources. Without a list the
// context is told to delete what it removes; with one, the objects stay alive and pass to the
// list.
void FilterManager::removeFilterObjects(const std::string& id, RemovedObjects* removed) {
    auto layer = mFilters.find(id);
    if (layer != mFilters.end()) {
        unlinkLayer(layer->second.first, removed);
        mFilters.erase(layer);
    }
    auto comps = mFilterComps.find(id);
    if (comps != mFilterComps.end()) {
        if (mContext)
            for (RenderComp* comp : comps->second) {
                // The name may by now belong to another composition; only the very object loaded
                // for this filter is removed.
                if (mContext->comp(comp->name()) != comp) continue;
                mContext->removeComp(comp->name(), !removed);
                if (removed) removed->comps.push_back(comp);
            }
        mFilterComps.erase(comps);
    }
    auto sources = mFilterSources.find(id);
    if (sources != mFilterSources.end()) {
        if (mContext)
            for (const std::string& key : sources->second) {
                // Looked up before the removal, as the key no longer leads to the source
                // afterwards.
                AVSource* source = mContext->source(key);
                if (!source) continue;
                mContext->removeSource(key, !removed);
                if (removed) removed->sources.push_back(source);
            }
        mFilterSources.erase(sources);
    }
}

void FilterManager::clearRemovedFilter(bool all, RemovedObjects* removed) {
    if (!all) {
        while (!mRemovedFilters.empty()) {
            // Copied, because pop_front would destroy the string a reference points to.
            const std::string id = mRemovedFilters.front();
            mRemovedFilters.pop_front();
            removeFilterObjects(id, removed);
        }
        return;
    }
    // The ids are gathered first, since removeFilterObjects erases from the maps walked here. An
    // id can appear up to three times; the repeats find nothing.
    std::vector<std::string> ids;
    for (auto& entry : mFilters) ids.push_back(entry.first);
    for (auto& entry : mFilterComps) ids.push_back(entry.first);
    for (auto& entry : mFilterSources) ids.push_back(entry.first);
    for (const std::string& id : ids) removeFilterObjects(id, removed);
    mRemovedFilters.clear();
}

void FilterManager::setCurrentTime(RenderComp* comp, long long time) {
    if (!comp || !mContext) return;
    const unsigned long long d = comp->duration();
    // A filter of no length stays on its frame 0.
    const unsigned long long t = static_cast<unsigned long long>(time);
    // With a duration of 100, time 250 becomes frame 50. Times must not be negative, as the
    // unsigned conversion would wrap them; RenderContext::setCompTime turns those away beforehand.
    const long long local = d == 0 ? 0 : static_cast<long long>(((t % d) + d) % d);
    // The base version is named on purpose: RenderContext::setCompTime would send a filter main
    // composition straight back here without end.
    mContext->RenderManager::setCompTime(comp, local);
}

}  // namespace Core
}  // namespace Quorvane
