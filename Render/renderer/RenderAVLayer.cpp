/*
 * Handles the layer's settings, its source binding, its loading and its teardown. Loading records
 * a source key, contentLoaded() turns the key into a source pointer, and unprepare() drops what
 * drawing built up while the layer stays bound. The key and the pointer belong together:
 * setAVSource() sets both and also derives the layer's size and type from the source. The source
 * itself is not owned; the layer only registers with it and takes itself off again. Blend mode and
 * matte type are held both here and in the composite pass, so they must be changed through their
 * setters.
 */
#include "renderer/RenderAVLayer.h"

#include <map>

#include "foundation/JsonFields.h"
#include "gl/GLTexture.h"
#include "project/Config.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/AVSource.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"
#include "shapes/DrawableShape.h"
#include "shapes/MaskRender.h"

namespace Quorvane {
namespace Core {

RenderAVLayer::RenderAVLayer(RenderComp* comp)
    : RenderLayer(comp, kAVLayer, false),
      mCompositeRenderPass(
          new CompositeRenderPass(this, kBlendNormal, kNoTrackMatte, 0, 0, false)) {}

RenderAVLayer::RenderAVLayer(const RenderAVLayer& other)
    : RenderLayer(other),
      mBlendMode(other.mBlendMode),
      mMatteType(other.mMatteType),
      mCompositeRenderPass(
          new CompositeRenderPass(this, other.mBlendMode, other.mMatteType, 0, 0, false)) {
    if (other.mAVSource) {
        RenderManager* m = manager();
        // The duplicate has its own key, and binding it at once also gives this layer its size and
        // type. Without a manager the layer ends up with no source.
        const std::string key = m ? m->duplicateSource(other.sourceID()) : std::string();
        setSourceID(key, true);
    }
    if (other.mMaskRender) {
        mMaskRender = new MaskRender(*other.mMaskRender);
        mMaskRender->setParent(this);
    }
}

// Just the form of the argument tells the two copies apart: a pointer shares the source under the
// same key, a reference duplicates it. Both get a mask and a composite pass of their own.
RenderAVLayer::RenderAVLayer(RenderAVLayer* other)
    : RenderLayer(*other),
      mBlendMode(other->mBlendMode),
      mMatteType(other->mMatteType),
      mCompositeRenderPass(
          new CompositeRenderPass(this, other->mBlendMode, other->mMatteType, 0, 0, false)) {
    if (other->mAVSource) setSourceID(other->sourceID(), true);
    if (other->mMaskRender) {
        mMaskRender = new MaskRender(*other->mMaskRender);
        mMaskRender->setParent(this);
    }
}

RenderAVLayer::~RenderAVLayer() {
    // The source has to drop this layer before the object goes away, as it was registered there by
    // pointer.
    if (mAVSource) mAVSource->unuseThisSource(this);
    mAVSource = nullptr;
    delete mCompositeRenderPass;
    mCompositeRenderPass = nullptr;
    delete mCollapseCompositePass;
    mCollapseCompositePass = nullptr;
    delete mStyleLayPass;
    mStyleLayPass = nullptr;
    delete mMaskRender;
    mMaskRender = nullptr;
    delete mBlendPass;
    mBlendPass = nullptr;
    delete mBlendPass2;
    mBlendPass2 = nullptr;
    delete mStyleLayerTarget;
    mStyleLayerTarget = nullptr;
    for (RenderLayerStyle* style : mLayerStyles) delete style;
    mLayerStyles.clear();
}

// ---------------------------------------------------------------- settings

void RenderAVLayer::setBlendMode(BlendMode mode) {
    mBlendMode = mode;
    mCompositeRenderPass->setBlendMode(mode);
}

void RenderAVLayer::setMatteType(TrackMatteType type) {
    mMatteType = type;
    mCompositeRenderPass->setMatteType(type);
}

void RenderAVLayer::setSourceID(const std::string& key, bool resolveNow) {
    mSourceID = key;
    if (resolveNow) {
        RenderManager* m = manager();
        // A key that finds no source does not stay: setAVSource() clears it when given null.
        // Without resolveNow the key is kept and looked up later.
        setAVSource(m ? m->source(key) : nullptr);
    }
}

void RenderAVLayer::setAVSource(AVSource* source) {
    if (parentComp()) parentComp()->markContentDirty(true);
    // The old source is released before the new one is taken, so binding the same source again
    // gives one release and one use.
    if (mAVSource) mAVSource->unuseThisSource(this);
    mAVSource = source;
    // With no source, or one of a kind not listed below, the layer stays a plain kAVLayer.
    long bits = kAVLayer;
    if (source) {
        mSourceID = source->key();
        setWidth(source->width(false));
        setHeight(source->height(false));
        mLayerSizeExtendData.baseSize = Vec2i(source->width(false), source->height(false));
        source->useThisSource(this);
        switch (source->sourceType()) {
        case kAVFile:
            if (source->fileType() == kImageFile)
                bits = kAVLayer | kStillLayer;
            else if (source->fileType() == kVideoFile)
                bits = kAVLayer | kVideoLayer;
            else if (source->fileType() == kImageSequence)
                bits = kAVLayer | kImageSequenceLayer;
            break;
        case kCustomVideoProvider:
            bits = kAVLayer | kVideoLayer;
            break;
        case kRenderComp:
            bits = kAVLayer | kPreCompLayer;
            // A collapsed precomposition takes the size of the composition around it, and each of
            // its layers is told through which composition and layer it is shown. This layer's own
            // width and height were read above, before the resize.
            if (isCollapse() && source->sourceComp() && parentComp()) {
                RenderComp* shown = source->sourceComp();
                shown->setCompSize(parentComp()->width(false), parentComp()->height(false));
                for (RenderLayer* layer : shown->layers())
                    layer->setCollapseID(parentComp()->name(), layerID());
            }
            break;
        case kSolidColor:
            bits = kAVLayer | kSolidLayer;
            break;
        case kTextSource:
            bits = kAVLayer | kTextLayer;
            break;
        default:
            break;
        }
        // The source's duration is just a default: a layer that already has a length of its own
        // keeps it.
        if (layerDuration().frameCount() == 0) setLayerDuration(source->sourceDuration());
    } else {
        mSourceID.clear();
    }
    setLayerType(bits, true);
}

// Unlike setAVSource(nullptr), this leaves the layer type alone and does not mark the
// composition's content as changed.
void RenderAVLayer::removeSource() {
    if (mAVSource) mAVSource->unuseThisSource(this);
    mAVSource = nullptr;
    mSourceID.clear();
}

// Compares the bound source's key with mSourceID, so a key set without resolveNow takes effect at
// the next call. The lookup replaces the pointer alone; size and layer type come from
// setAVSource().
AVSource* RenderAVLayer::layerSource() {
    if (!mAVSource || mAVSource->key() != mSourceID) {
        // A layer without a source key shows nothing, not a source kept under
        // the empty key (an asset written without "key").
        RenderManager* m = manager();
        mAVSource = m && !mSourceID.empty() ? m->source(mSourceID) : nullptr;
    }
    return mAVSource;
}

RenderLayer* RenderAVLayer::matteLayer() {
    if (mMatteType == kNoTrackMatte || !parentComp()) return nullptr;
    RenderLayer* next = parentComp()->nextLayer(layerID());
    if (!next) return nullptr;
    // Cameras and lights have no picture to serve as a matte. The search does not go on past them,
    // so the layer is then drawn without one.
    if (next->layerType() & (kCameraLayer | kLightLayer)) return nullptr;
    return next;
}

bool RenderAVLayer::hasMask() { return mMaskRender && mMaskRender->isEnable(); }

RenderLayer* RenderAVLayer::maskOwner() {
    if (isAdjustmentLayer() && parentComp()) return parentComp();
    return this;
}

MaskRender* RenderAVLayer::ensureMask() {
    if (mMaskRender) return mMaskRender;
    mMaskRender = new MaskRender(maskOwner(), false);
    // An adjustment is limited by the mask's stencil alone.
    mMaskRender->setHardEdges(isAdjustmentLayer());
    return mMaskRender;
}

void RenderAVLayer::setMaskShapeData(std::vector<Shape*> shapes, bool inverse) {
    if (!shapes.empty()) ensureMask();
    if (!mMaskRender) return;
    // With an empty list an existing mask is kept but disabled, so the layer's source texture is
    // the bare source picture again.
    mMaskRender->setShapeData(shapes);
    mMaskRender->setShapeInverse(inverse);
    mMaskRender->setEnable(!shapes.empty());
    if (mMaskRender->isLeftOut())
        VELogWarn("%s: mask shapes with a point beyond 10000000 pixels or not a number; the mask is left out",
                  logPlace().c_str());
}

void RenderAVLayer::setMaskShapeInverse(bool inverse) {
    if (mMaskRender) mMaskRender->setShapeInverse(inverse);
}

bool RenderAVLayer::break3DDepthTest() {
    return hasMask() || numValidEffects() > 0 || !mLayerStyles.empty() || blendsOrMattes();
}

unsigned int RenderAVLayer::useOITLastDepthTexture(unsigned int depthTexture) {
    return mCompositeRenderPass->setOITLastDepthTexture(depthTexture);
}

// ---------------------------------------------------------------- textures

GLTexture RenderAVLayer::getPureSourceTexture() {
    if (mAVSource) return mAVSource->glTexture();
    return RenderPass::getSourceTexture();
}

GLTexture RenderAVLayer::getSourceTexture() {
    if (hasMask()) return GLTexture(mMaskRender->getOutputTexture(), false);
    return getPureSourceTexture();
}

GLTexture RenderAVLayer::lastEffectOutput() {
    return GLTexture(RenderLayer::getOutputTexture(), false);
}

// Takes the latest picture along the way from source to mask to effects. With valid effects that
// is the chain's output, but a texture id of 0 means there is none, and the masked or bare source
// picture is used instead.
GLTexture RenderAVLayer::outputTexture() {
    if (numValidEffects() > 0) {
        const unsigned int id = RenderLayer::getOutputTexture();
        if (id != 0) return GLTexture(id, false);
    }
    return getSourceTexture();
}

unsigned int RenderAVLayer::getOutputTexture() { return outputTexture().id; }

bool RenderAVLayer::hasAnimation() {
    if (RenderLayer::hasAnimation()) return true;
    AVSource* source = layerSource();
    return source && source->hasAnimatedSource();
}

// Answers false when in doubt: for a mask, for a missing source, and for videos, frame providers
// and compositions, which fall to the default. An image sequence counts as still when its source
// is not animated.
bool RenderAVLayer::effectInputIsStill() {
    if (hasMask()) return false;
    AVSource* source = layerSource();
    if (!source) return false;
    switch (source->sourceType()) {
    case kSolidColor:
        return true;
    case kAVFile:
        return source->fileType() == kImageFile ||
               (source->fileType() == kImageSequence && !source->hasAnimatedSource());
    case kTextSource:
        return source->textPictureStill();
    default:
        return false;
    }
}

unsigned long long RenderAVLayer::sourcePicturesDrawn() {
    AVSource* source = layerSource();
    return source ? source->picturesDrawn() : 0;
}

// Compares the two frames t0 and t1 step by step: visibility, placement, styles, then the source's
// picture. A layer hidden at both counts as unchanged whatever its other settings are.
bool RenderAVLayer::unchangedBetween(long long t0, long long t1) {
    const bool shown = enabled() && visibleAt(t0);
    if (shown != (enabled() && visibleAt(t1))) return false;
    if (!shown) return true;
    // These layers depend on more than their own placement and picture, such as the camera, the
    // layers below, the matte layer or the mask, which are not compared here, so the answer is
    // false.
    if (is3D() || isCollapse() || isAdjustmentLayer() || hasMask() || mMatteType != kNoTrackMatte ||
        !placeUnchangedBetween(t0, t1))
        return false;
    // Styles draw from the layer's picture: the same picture, placed the
    // same, gives the same styles when their settings stay.
    for (const RenderLayerStyle* style : mLayerStyles)
        if (!style || !style->sameBetween(t0, t1)) return false;
    AVSource* source = layerSource();
    if (!source) return false;
    // The frames the source is updated with (see prepareForFrame).
    const bool parentTime = source->sourceType() == kTextSource;
    // A text source is asked in the parent's time and the others in the layer's local time; with
    // the wrong clock, two frames that are never shown would be compared.
    return source->pictureUnchangedBetween(this, parentTime ? t0 : parentTimeToLocalTime(t0),
                                           parentTime ? t1 : parentTimeToLocalTime(t1));
}

bool RenderAVLayer::layerHasContent() const {
    if (!RenderLayer::layerHasContent()) return false;
    if (mAVSource && mAVSource->isValid()) {
        // A composition shown again inside itself draws nothing there.
        const RenderComp* shown = mAVSource->sourceType() == kRenderComp ? mAVSource->sourceComp() : nullptr;
        // Without the isBeingDrawn() test, a composition that contains itself would go on drawing
        // without end.
        return !shown || !shown->isBeingDrawn();
    }
    // An adjustment layer has no picture of its own, so without a valid effect there is nothing to
    // draw.
    return (layerType() & kAdjustmentLayer) != 0 && numValidEffects() > 0;
}

void RenderAVLayer::setParentComp(RenderComp* comp) { RenderLayer::setParentComp(comp); }

// ---------------------------------------------------------------- lifetime

void RenderAVLayer::contentLoaded() {
    RenderManager* m = manager();
    AVSource* source = m ? m->source(mSourceID) : nullptr;
    // An empty key is no error, and before the manager is loaded the source may still be to come.
    // firstNotice() keeps the warning from being repeated for the same layer and key.
    if (!source && !mSourceID.empty() && m && m->isLoaded() &&
        m->firstNotice("source " + logPlace() + " " + mSourceID))
        VELogWarn("%s: %s: \"source\" %s is not a source of the template; the layer shows nothing",
                  m->config() ? m->config()->configFile().c_str() : "config.json", logPlace().c_str(),
                  templateName(mSourceID).c_str());
    if (isCollapse() && source && source->sourceType() == kRenderComp) {
        const char* why = notDrawnCollapsedBecause(source->sourceComp());
        if (why) {
            if (m && m->firstNotice("not collapsed " + logPlace()))
                VELogInfo("%s: a collapsed precomposition with %s is drawn as not collapsed, cut at its own size",
                          logPlace().c_str(), why);
            // The collapse flag must go before setAVSource() runs, because that call resizes the
            // shown composition and marks its layers as long as isCollapse() holds.
            setLayerType(layerType() & ~kCollapseLayer, false);
        }
    }
    // A null source clears mSourceID here, so the warning that names the key has to come earlier.
    setAVSource(source);
    mCompositeRenderPass->contentLoaded();
    if (mMaskRender) mMaskRender->contentLoaded();
    RenderLayer::contentLoaded();
}

// Undoes preparation, not loading: the source binding, the key, the mask and the styles stay, so
// that the layer can be prepared again. Passes and targets are deleted and set to null, which also
// makes the deletes in the destructor harmless for them.
void RenderAVLayer::unprepare() {
    mFittedThrough = nullptr;
    mVideoDrawnThrough = nullptr;
    if (mAVSource) mAVSource->unload(this);
    mCompositeRenderPass->unprepare();
    if (mMaskRender) mMaskRender->unprepare();
    for (RenderLayerStyle* style : mLayerStyles) style->unprepare();
    delete mCollapseCompositePass;
    mCollapseCompositePass = nullptr;
    mHoldStylePicture = false;
    mStyleSoftEdgesHeld = false;
    // The styled picture goes back to the composition instead of being deleted with the layer's
    // own targets.
    letStylePictureGo();
    delete mStyleLayPass;
    mStyleLayPass = nullptr;
    delete mBlendPass;
    mBlendPass = nullptr;
    delete mBlendPass2;
    mBlendPass2 = nullptr;
    delete mStyleLayerTarget;
    mStyleLayerTarget = nullptr;
    mStylesHeldInPlace = false;
    mMatteTexture = GLTexture();
    mMatteDestination = nullptr;
    RenderLayer::unprepare();
}

void RenderAVLayer::loadFromJson(const rapidjson::Value& json, Config* config) {
    if (!json.IsObject()) return;
    // The base class loads its fields last, so the id is read ahead to have it while the fields
    // here are read and warned about.
    readLayerId(json);
    auto it = json.FindMember("source");
    if (it != json.MemberEnd()) {
        if (it->value.IsString())
            setSourceID(it->value.GetString(), false);
        else
            Json::unusable("source", it->value, "the key of a source");
    }
    it = json.FindMember("blend");
    if (it != json.MemberEnd()) {
        int mode = 0;
        // The number is checked before it is used as a mode, so an unknown one falls back to
        // normal blending and the rest of the layer still loads.
        if (Json::readInt(it->value, mode) && BlendModes::isValid(static_cast<BlendMode>(mode))) {
            setBlendMode(static_cast<BlendMode>(mode));
        } else {
            VELogWarn("%s: \"blend\" is not a blend mode; normal blending used", logPlace().c_str());
            setBlendMode(kBlendNormal);
        }
    }
    it = json.FindMember("matte");
    if (it != json.MemberEnd()) {
        int matte = 0;
        // The test takes kNoTrackMatte as the lowest type and kInverseLumaMatte as the highest; a
        // type added outside that range would be refused here.
        if (Json::readInt(it->value, matte) && matte >= kNoTrackMatte && matte <= kInverseLumaMatte) {
            setMatteType(static_cast<TrackMatteType>(matte));
        } else {
            VELogWarn("%s: \"matte\" is not a track matte type; no matte used", logPlace().c_str());
            setMatteType(kNoTrackMatte);
        }
    }
    it = json.FindMember("mask");
    if (it != json.MemberEnd()) {
        const rapidjson::Value& mask = it->value;
        if (!mask.IsArray() && !mask.IsString()) {
            Json::unusable("mask", mask, (std::string(kMaskShapesExpected) + ", or a data file name").c_str());
        } else if (!mask.IsArray() || !mask.Empty()) {
            // Reached for a file name or a list with entries. An empty list makes no mask, so the
            // layer does without the mask pass.
            ensureMask();
            if (mask.IsString() && config) {
                const std::string path = config->dataFile(mask.GetString());
                Json::ReadPlace file(path);
                std::string why;
                if (!mMaskRender->loadFromFile(path, why))
                    VELogWarn("%s: \"mask\" file %s %s; the mask has no shapes", logPlace().c_str(),
                              path.empty() ? mask.GetString() : path.c_str(), why.c_str());
            } else {
                mMaskRender->loadFromJson(mask, config);
            }
        }
    }
    it = json.FindMember("layerStyles");
    if (it != json.MemberEnd() && !it->value.IsArray()) Json::unusable("layerStyles", it->value, "a list of styles");
    if (it != json.MemberEnd() && it->value.IsArray()) {
        // The map sorts styles by styleId(), so the order in the file does not decide the order in
        // the chain. Of two styles with the same id the first one wins: ids 3, 1, 3 give the list
        // 1, 3, and the last style is deleted.
        std::map<unsigned int, RenderLayerStyle*> byId;
        for (const auto& element : it->value.GetArray()) {
            if (!element.IsObject()) {
                Json::unusable("layerStyles", element, "styles that are objects with a \"name\"");
                continue;
            }
            std::string name;
            Json::readString(element, "name", name);
            RenderLayerStyle* style = RenderLayerStyleManager::createLayerStyle(name, this);
            if (!style) {
                if (firstNotice("layer style " + name))
                    VELogWarn("Can not find layer style named %s (%s)", name.c_str(), logPlace().c_str());
                // An unknown style is skipped and the ones after it are still loaded.
                continue;
            }
            {
                // The inner braces end this ReadPlace once the style is read, before the next one
                // begins.
                Json::ReadPlace part(Json::ReadPlace::Part{"layer style " + name});
                style->loadFromJson(element, config);
            }
            if (byId.count(style->styleId())) {
                delete style;
                continue;
            }
            byId[style->styleId()] = style;
        }
        // From here on the layer owns the styles and deletes them in its destructor.
        for (auto& entry : byId) mLayerStyles.push_back(entry.second);
    }
    RenderLayer::loadFromJson(json, config);
}

}  // namespace Core
}  // namespace Quorvane
