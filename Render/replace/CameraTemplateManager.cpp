/*
 * Puts a live camera picture into template compositions, swaps templates between frames and maps
 * the main time onto the template's own time. setProvider has to come first, because setTemplate
 * refuses everything until a camera source key exists. setTemplate only stores a copy of the
 * config; checkTemplateChange, under the same lock, tears down the shown template, builds the
 * waiting one and refreshes the key effects. The compositions, sources and camera layers of a
 * template are recorded in maps under its main composition name, which mCurrentConfig supplies for
 * lookups and teardown.
 */
#include "replace/CameraTemplateManager.h"

#include <algorithm>

#include "effects/ChromaKeyEffect.h"
#include "effects/FaceTouchEffect.h"
#include "foundation/CallerValues.h"
#include "foundation/Vec3.h"
#include "log/corelog.h"
#include "media/BaseVideoSourceProvider.h"
#include "project/CameraTemplateData.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/PictureFit.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderAdjustmentLayer.h"
#include "renderer/RenderEffectManager.h"
#include "replace/OverlayComps.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

namespace {

const char kCameraSourceKey[] = "camera_source";
// The live layer lasts as long as any render can.
constexpr long long kLiveLayerFrames = 999999999;

// Limits a value to 1 through 1000: 0 becomes 1 and 1500 becomes 1000. A NaN would pass both
// comparisons unchanged, so the setters call finiteOrRefused first.
float clampParam(float value) { return std::min(std::max(value, 1.0f), 1000.0f); }

void applyKeySettings(ChromaKeyEffect* effect, const Color& color, float similarity, float smoothness,
                      float spill) {
    effect->setKeyColor(color);
    effect->setSimilarity(similarity);
    effect->setSmoothness(smoothness);
    effect->setSpillReduce(spill);
}

}  // namespace

// The semaphore count of 1 lets one holder at a time through the change lock.
CameraTemplateManager::CameraTemplateManager(RenderContext* context)
    : mContext(context), mChangeLock(1), mKeyColor(0.0f, 1.0f, 0.0f, 1.0f) {}

// Calling close() earlier is fine: the second run finds the pointers null and removeTemplate
// returns early.
CameraTemplateManager::~CameraTemplateManager() { close(); }

void CameraTemplateManager::close() {
    SemaphoreLock lock(mChangeLock);
    // Without this flag removeTemplate would return at once when no new template is waiting. It
    // has to run while mContext and mCameraLayer are still valid, since it removes compositions
    // through the one and enables the other.
    mRemoveRequested = true;
    removeTemplate();
    delete mPendingConfig;
    mPendingConfig = nullptr;
    // The scene deletes only the layers still in its lists.
    unlinkFromMain(mCameraLayer);
    delete mCameraLayer;
    mCameraLayer = nullptr;
    unlinkFromMain(mBeautyLayer);
    delete mBeautyLayer;
    mBeautyLayer = nullptr;
    mBeautyFilter = nullptr;
    mContext = nullptr;
}

// Only takes the layer out of the composition that holds it; the caller still has to delete it.
// Null and a layer without a parent are accepted.
void CameraTemplateManager::unlinkFromMain(RenderLayer* layer) {
    if (!layer) return;
    if (RenderComp* owner = layer->parentComp()) owner->removeLayer(layer);
}

void CameraTemplateManager::setProvider(BaseVideoSourceProvider* provider, bool addLayer) {
    if (!mContext || !provider) {
        VELogError("Camera provider: no provider given");
        return;
    }
    const std::string key = mContext->createCustomVideoProviderSource(provider, kCameraSourceKey, 0.0f);
    if (key.empty()) {
        VELogError("Camera provider not registered: the scene is not loaded");
        return;
    }
    // Kept even without a live layer, because the camera layers of later templates are pointed at
    // this key.
    mCameraSourceKey = key;
    if (!addLayer) return;

    auto* layer = new RenderAVLayer(mContext);
    layer->setSourceID(key, true);
    const float fps = mContext->frameRate();
    layer->setLayerInPoint(TimeUnit(0, fps));
    layer->setLayerDuration(TimeUnit(kLiveLayerFrames, fps));
    const VideoSourceMetadata* metadata = provider->getMetadata();
    const float pictureW = static_cast<float>(metadata->mWidth);
    const float pictureH = static_cast<float>(metadata->mHeight);
    const float slotW = static_cast<float>(mContext->width(false));
    const float slotH = static_cast<float>(mContext->height(false));
    centrePicture(layer, pictureW, pictureH, slotW, slotH);
    const PictureFit fit = fitPicture(kTile, pictureW, pictureH, slotW, slotH);
    if (fit.scaled)
        layer->setScaleAtTime(Vec3(fit.scale, fit.scale, 1.0f), 0);
    else
        VELogError("Camera provider has no picture size; the live layer is not scaled");
    mContext->addLayer(layer, true, kLayerGroupCameraTemplate);
    layer->contentLoaded();
    mCameraLayer = layer;
}

bool CameraTemplateManager::setTemplate(Config* config, std::function<void()> callback) {
    // This check comes before anything is stored, so without a camera source even a request to
    // remove the template has no effect.
    if (mCameraSourceKey.empty()) {
        VELogError("no camera provider");
        return false;
    }
    SemaphoreLock lock(mChangeLock);
    if (!mContext) {
        // exchange returns the previous value, so only the first refused call logs, even with
        // several threads calling.
        if (!mRefusalLogged.exchange(true))
            VELogWarn("CameraTemplateManager::setTemplate refused: the render of this camera manager has ended; "
                      "every later template is refused too");
        return false;
    }
    mTemplateAddedCallback = std::move(callback);
    // A template still waiting is dropped along with its callback, so of several calls between two
    // frames only the last counts.
    delete mPendingConfig;
    mPendingConfig = nullptr;
    // This is a bit test, so a type with further bits set passes too.
    if (config && config->mValid && (config->templateType() & kCameraTemplate)) {
        mPendingConfig = new Config(*config);
        return true;
    }
    // Only a flag is set here; the scene is changed later by removeTemplate. The waiting config is
    // already gone, so addTemplate then finds nothing to add.
    mRemoveRequested = true;
    return false;
}

// Removal has to precede adding: addTemplate does nothing while mTemplateLayer is set, and it
// overwrites mCurrentConfig, whose name removeTemplate needs to find its records.
void CameraTemplateManager::checkTemplateChange() {
    SemaphoreLock lock(mChangeLock);
    removeTemplate();
    addTemplate();
    // A new template's camera layers are keyed too, each with its own setting.
    if (mChromaKeyEnabled) enableChromaKey();
    // Settings created just before start with the defaults of their struct; this puts the
    // manager's values into their effects before the frame is drawn.
    updateParams();
}

// A waiting template counts as a removal request too, since it replaces the shown one. The request
// is cleared even when nothing is shown, so it cannot take down a template added later.
void CameraTemplateManager::removeTemplate() {
    if (!mRemoveRequested && !mPendingConfig) return;
    mRemoveRequested = false;
    if (!mTemplateLayer) return;

    unlinkFromMain(mTemplateLayer);
    delete mTemplateLayer;
    mTemplateLayer = nullptr;

    // Each effect is taken out of its layer before it is deleted. This has to happen before the
    // compositions go, because setting->layer points to a layer inside them.
    for (auto& entry : mColorKeySettings) {
        LayerColorKeySetting* setting = entry.second;
        if (setting->layer && setting->effect) setting->layer->removeEffect(setting->effect, false);
        delete setting->effect;
        delete setting;
    }
    mColorKeySettings.clear();

    const std::string name = mCurrentConfig ? mCurrentConfig->mainCompName() : std::string();
    auto comps = mTemplateComps.find(name);
    if (comps != mTemplateComps.end()) {
        // The pointer comparison leaves a composition alone when its name now belongs to a
        // different one.
        for (RenderComp* comp : comps->second)
            if (mContext->comp(comp->name()) == comp) mContext->removeComp(comp->name(), true);
        mTemplateComps.erase(comps);
    }
    auto sources = mTemplateSources.find(name);
    if (sources != mTemplateSources.end()) {
        for (const std::string& key : sources->second)
            if (mContext->source(key)) mContext->removeSource(key, true);
        mTemplateSources.erase(sources);
    }
    // These pointers refer to layers of the compositions just removed, and currentCameraLayers
    // would go on handing them out.
    mCameraLayers.erase(name);

    if (mCameraLayer) mCameraLayer->setEnabled(true);
    delete mCurrentConfig;
    mCurrentConfig = nullptr;
}

void CameraTemplateManager::addTemplate() {
    if (mTemplateLayer || !mPendingConfig || !mContext) return;
    // Has to be set before loadCameraTemplate runs: setCameraLayerFitType takes the fill type from
    // mCurrentConfig, not from the config being loaded.
    mCurrentConfig = mPendingConfig;
    mPendingConfig = nullptr;

    auto* layer = new RenderAVLayer(mContext);
    loadCameraTemplate(mCurrentConfig);
    // The main composition becomes a source under this name inside loadCameraTemplate, so the
    // layer is given its source only afterwards.
    layer->setSourceID(mCurrentConfig->mainCompName(), true);
    // The template starts at the frame at which it is added.
    const float fps = mContext->frameRate();
    const long long now = mContext->currentLocalTime();
    layer->setLayerInPoint(TimeUnit(now, fps));
    layer->setLayerStartTime(TimeUnit(now, fps));
    layer->setLayerDuration(TimeUnit(static_cast<long long>(mContext->duration()), fps));
    if (mCameraLayer)
        mContext->insetLayerAbove(layer, mCameraLayer);
    else
        mContext->addLayer(layer, true, kLayerGroupCameraTemplate);
    layer->contentLoaded();
    mTemplateLayer = layer;

    // The template shows the camera itself.
    if (mCameraLayer) mCameraLayer->setEnabled(false);

    if (mTemplateAddedCallback) {
        // Moved out and cleared before the call, so the callback cannot run again for a later
        // template.
        std::function<void()> callback = std::move(mTemplateAddedCallback);
        mTemplateAddedCallback = nullptr;
        callback();
    }
}

// Builds the compositions, registers the main one as a source, loads the assets, then turns every
// layer showing the template's camera key into a live camera layer. Created compositions and keys
// are recorded under the template name for removeTemplate.
void CameraTemplateManager::loadCameraTemplate(Config* config) {
    if (!config || !mContext) return;
    const std::string name = config->mainCompName();
    std::vector<RenderComp*>& comps = mTemplateComps[name];
    RenderComp* mainComp = nullptr;
    if (!loadOverlayComps(mContext, config, kCameraTemplateSubComp, kCameraTemplateMainComp, comps, mainComp))
        VELogError("Camera template %s has no compositions", name.c_str());
    std::vector<std::string>& sources = mTemplateSources[name];
    if (mainComp) {
        const std::string key = mContext->createCompSource(mainComp, name, "");
        sources.clear();
        if (!key.empty()) sources.push_back(key);
    }
    config->clearConfigContent();
    for (const std::string& key : RenderManager::loadTemplateAsset(mContext, config)) sources.push_back(key);

    const CameraTemplateData* record = config->mCameraData;
    std::vector<RenderAVLayer*>& cameraLayers = mCameraLayers[name];
    for (RenderComp* comp : comps) {
        // An empty key would match layers that show no source at all.
        if (record && !record->cameraKey.empty()) {
            for (RenderLayer* candidate : comp->layers()) {
                if (!candidate || !(candidate->layerType() & kAVLayer)) continue;
                auto* layer = dynamic_cast<RenderAVLayer*>(candidate);
                if (!layer || layer->sourceID() != record->cameraKey) continue;
                // The source is switched before the layout, because the fit is computed from the
                // size of the layer's current source.
                layer->setSourceID(mCameraSourceKey, true);
                setCameraLayerFitType(comp, layer);
                // Only layers found by key are recorded. A blurred copy made during layout is not,
                // so chroma keying passes over it.
                cameraLayers.push_back(layer);
            }
        }
        comp->setOITBlend(false);
        comp->contentLoaded();
    }
}

// Without a record the fill type is kFit, and without a source the picture counts as 0 x 0. When
// the fit yields no scale, the layer keeps the one it has and no copy is made.
void CameraTemplateManager::setCameraLayerFitType(RenderComp* comp, RenderAVLayer* layer) {
    if (!comp || !layer) return;
    const CameraTemplateData* record = mCurrentConfig ? mCurrentConfig->mCameraData : nullptr;
    const int fillType = record ? record->filling : kFit;
    AVSource* source = layer->layerSource();
    const float pictureW = source ? static_cast<float>(source->width(false)) : 0.0f;
    const float pictureH = source ? static_cast<float>(source->height(false)) : 0.0f;
    const float slotW = static_cast<float>(comp->width(false));
    const float slotH = static_cast<float>(comp->height(false));
    centrePicture(layer, pictureW, pictureH, slotW, slotH);
    const PictureFit fit = fitPicture(fillType, pictureW, pictureH, slotW, slotH);
    if (!fit.scaled) return;
    layer->setScaleAtTime(Vec3(fit.scale, fit.scale, 1.0f), 0);
    if (!fit.withBlur) return;

    // The blurred copy gets the same start, in point and duration as the layer, so both appear and
    // end together; it uses the cover scale where the layer uses the fitted one.
    auto* copy = new RenderAVLayer(comp);
    copy->setLayerStartTime(layer->layerStartTime());
    copy->setLayerInPoint(layer->layerInPoint());
    copy->setLayerDuration(layer->layerDuration());
    copy->setSourceID(mCameraSourceKey, true);
    centrePicture(copy, pictureW, pictureH, slotW, slotH);
    copy->setScaleAtTime(Vec3(fit.cover, fit.cover, 1.0f), 0);
    comp->insertLayerAt(copy, 0, kLayerGroupContent);
    addCoverCopyBlur(copy);
    copy->contentLoaded();
}

// Goes through the layers of every recorded template and lays each out again, as the new source
// may differ in size. mCameraSourceKey stays as it was, so templates loaded later still show the
// registered camera.
void CameraTemplateManager::replaceCameraSourceId(const std::string& key) {
    for (auto& entry : mCameraLayers)
        for (RenderAVLayer* layer : entry.second) {
            layer->setSourceID(key, true);
            setCameraLayerFitType(layer->parentComp(), layer);
        }
}

bool CameraTemplateManager::setCurrentTime(RenderComp* comp, long long t) {
    if (!comp || !mContext) return true;
    const long long d = static_cast<long long>(comp->duration());
    const CameraTemplateData* r = mCurrentConfig ? mCurrentConfig->mCameraData : nullptr;
    // Lengths that are not positive have no mapping: the template stays on frame 0.
    long long time = 0;
    if (d <= 0) {
        time = 0;
    } else if (!r) {
        // The second modulo keeps negative times in range: with d = 100, t = 250 gives 50 and t =
        // -10 gives 90.
        time = ((t % d) + d) % d;
    } else if (r->loopType == 1) {
        // Plays once, then rests on frame d itself for the interval.
        const long long c = d + r->interval;
        // With d = 100 and an interval of 20 the cycle is 120 frames: t = 110 rests on 100 and t =
        // 130 gives 10.
        time = c > 0 ? std::min(d, ((t % c) + c) % c) : 0;
    } else {
        const long long s = r->startTime;
        const long long e = r->endTime;
        const long long span = (e - s) + r->interval;
        // Times up to s pass unchanged; later ones repeat the section from s to e and rest on e
        // for the interval. With s = 20, e = 60 and interval 10, span is 50: 65 gives 60 and 75
        // gives 25. It divides by span, so it may be called only after the check below that span
        // is positive.
        auto loopSection = [&](long long v) -> long long {
            if (v <= s) return v;
            const long long o = ((v - s) % span + span) % span;
            return o > e - s ? e : s + o;
        };
        if (span <= 0) {
            time = 0;
        } else if (r->loop) {
            time = loopSection(t);
        } else {
            // Intro, loop count passes of the loop section, outro; then again.
            const long long g = static_cast<long long>(r->loopNum) * span + d;
            // g is one full play plus loopNum extra spans. With s = 20, e = 60, interval 10, d =
            // 100 and loopNum = 2, g is 200: frames up to 20 are the intro, up to 160 the section
            // repeats, and from there 100 is subtracted, so 161 continues at 61. At t = 200
            // everything starts over.
            if (g > 0) {
                const long long v = ((t % g) + g) % g;
                if (v <= s)
                    time = v;
                else if (v <= e + (g - d))
                    time = loopSection(v);
                else
                    time = v - (g - d);
            }
        }
    }
    // The qualified name calls RenderManager's own setCompTime, bypassing any override in a
    // derived class.
    mContext->RenderManager::setCompTime(comp, time);
    return true;
}

// Null when no template is shown or none is recorded under its name. The pointer leads into
// mCameraLayers and is invalid once removeTemplate erases the entry.
const std::vector<RenderAVLayer*>* CameraTemplateManager::currentCameraLayers() const {
    if (!mCurrentConfig) return nullptr;
    auto it = mCameraLayers.find(mCurrentConfig->mainCompName());
    return it == mCameraLayers.end() ? nullptr : &it->second;
}

LayerColorKeySetting* CameraTemplateManager::settingOf(RenderLayer* layer) const {
    if (!layer) return nullptr;
    auto it = mColorKeySettings.find(layer->layerID());
    return it == mColorKeySettings.end() ? nullptr : it->second;
}

void CameraTemplateManager::enableChromaKey() {
    // Set even when no template is shown, so that checkTemplateChange keys the layers of one added
    // later.
    mChromaKeyEnabled = true;
    const std::vector<RenderAVLayer*>* layers = currentCameraLayers();
    if (!layers) return;
    for (RenderAVLayer* layer : *layers) {
        LayerColorKeySetting* setting = settingOf(layer);
        if (!setting) {
            setting = new LayerColorKeySetting();
            setting->layer = layer;
            RenderEffect* made = RenderEffectManager::createEffect("VE_Chroma_Key", layer);
            setting->effect = dynamic_cast<ChromaKeyEffect*>(made);
            if (!setting->effect) {
                delete made;
                VELogError("Camera layer %s is not keyed: no chroma key effect", layer->layerID().c_str());
            }
            // Stored even when the effect could not be made, so later calls find the setting and
            // neither retry nor log again.
            mColorKeySettings[layer->layerID()] = setting;
            if (setting->effect) {
                layer->insertEffectAt(setting->effect, 0);
                applyKeySettings(setting->effect, setting->keyColor, setting->similarity, setting->smoothness,
                                 setting->spillReduce);
            }
        } else if (setting->layer && setting->effect) {
            setting->layer->insertEffectAt(setting->effect, 0);
        }
    }
}

// The effects leave the layers but stay in their settings, ready for enableChromaKey to insert
// again.
void CameraTemplateManager::disableChromaKey() {
    mChromaKeyEnabled = false;
    const std::vector<RenderAVLayer*>* layers = currentCameraLayers();
    if (!layers) return;
    for (RenderAVLayer* layer : *layers) {
        LayerColorKeySetting* setting = settingOf(layer);
        if (setting && setting->layer && setting->effect) setting->layer->removeEffect(setting->effect, false);
    }
}

// Writes to the effects, not to the fields of the settings. Effects detached by disableChromaKey
// are updated as well, so they come back with current values.
void CameraTemplateManager::updateParams() {
    const std::vector<RenderAVLayer*>* layers = currentCameraLayers();
    if (!layers) return;
    for (RenderAVLayer* layer : *layers) {
        LayerColorKeySetting* setting = settingOf(layer);
        if (setting && setting->effect)
            applyKeySettings(setting->effect, mKeyColor, mSimilarity, mSmoothness, mSpillReduce);
    }
}

void CameraTemplateManager::setKeyColor(const Color& color) {
    mKeyColor = color;
    updateParams();
}

// A refused value leaves the stored one and the effects untouched.
void CameraTemplateManager::setSimilarity(float value) {
    if (!finiteOrRefused("Camera chroma key", "similarity", {value})) return;
    mSimilarity = clampParam(value);
    updateParams();
}

void CameraTemplateManager::setSmoothness(float value) {
    if (!finiteOrRefused("Camera chroma key", "smoothness", {value})) return;
    mSmoothness = clampParam(value);
    updateParams();
}

void CameraTemplateManager::setSpillReduce(float value) {
    if (!finiteOrRefused("Camera chroma key", "spill reduce", {value})) return;
    mSpillReduce = clampParam(value);
    updateParams();
}

// The index follows the order in which loadCameraTemplate found the layers. The result is also
// null for a layer that was never keyed, while after disableChromaKey the detached effect is still
// returned.
ChromaKeyEffect* CameraTemplateManager::getChromaKeyEffect(int index) {
    const std::vector<RenderAVLayer*>* layers = currentCameraLayers();
    if (index < 0 || !layers || static_cast<size_t>(index) >= layers->size()) return nullptr;
    LayerColorKeySetting* setting = settingOf((*layers)[static_cast<size_t>(index)]);
    return setting ? setting->effect : nullptr;
}

void CameraTemplateManager::enableBeauty() {
    if (mBeautyLayer) {
        mBeautyLayer->setEnabled(true);
        return;
    }
    if (!mContext) return;
    // Taken only when the layer is first built; the early return above toggles an existing layer
    // without it.
    SemaphoreLock lock(mContext->drawLock());
    auto* layer = new RenderAdjustmentLayer(mContext);
    const float fps = mContext->frameRate();
    layer->setLayerInPoint(TimeUnit(0, fps));
    layer->setLayerDuration(TimeUnit(static_cast<long long>(mContext->duration()), fps));
    mContext->addLayer(layer, false, kLayerGroupCameraTemplate);
    RenderEffect* made = RenderEffectManager::createEffect("VE_Face_Touch", layer);
    auto* beauty = dynamic_cast<FaceTouch*>(made);
    if (beauty) {
        beauty->setWidth(mContext->width(false));
        beauty->setHeight(mContext->height(false));
        beauty->setBlurAmount(5.0f);
        beauty->setWhiten(30.0f);
        beauty->setRedden(40.0f);
        beauty->setPinking(40.0f);
        beauty->setSkinColorRange(10.0f);
        layer->addEffect(beauty);
    } else {
        // The layer is added and kept even without its effect, so later calls only enable it and
        // getBeautyFilter stays null.
        delete made;
        VELogError("Beauty layer without effect: no face touch effect");
    }
    layer->contentLoaded();
    mBeautyLayer = layer;
    mBeautyFilter = beauty;
}

// Layer and filter are kept, so values set on the filter are still there when beauty is enabled
// again.
void CameraTemplateManager::disableBeauty() {
    if (mBeautyLayer) mBeautyLayer->setEnabled(false);
}

}  // namespace Core
}  // namespace Quorvane
