#include "renderer/RenderAVLayer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <utility>

#include "foundation/JsonFields.h"
#include "gl/GLDepthState.h"
#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/AVSource.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/CoplanarLayers.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"
#include "renderer/TransformManager.h"
#include "shapes/DrawableShape.h"
#include "shapes/MaskRender.h"
#include "text/TextSourceProvider.h"
#include "gl/StencilBuffer.h"

namespace Quorvane {
namespace Core {

namespace {

Mat4 inverseOf(const Mat4& m) {
    Mat4 out;
    m.getInverse(out);
    return out;
}

// The corners (0, 0), (w, 0), (w, h), (0, h) of a layer's quad through `clip`,
// in pixels of a W x H composition, y down.
void projectCorners(const Mat4& clip, float w, float h, float W, float H, Vec2 corners[4]) {
    const float xs[4] = {0.0f, w, w, 0.0f}, ys[4] = {0.0f, 0.0f, h, h};
    for (int i = 0; i < 4; ++i) {
        const Vec3 ndc = clip.multAndProject(Vec3(xs[i] - W / 2.0f, H / 2.0f - ys[i], 0.0f));
        corners[i] = Vec2((ndc.x + 1.0f) * W / 2.0f, (1.0f - ndc.y) * H / 2.0f);
    }
}

// The box of four corners.
Rect boundsOf(const Vec2 c[4]) {
    float minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, c[i].x);
        maxX = std::max(maxX, c[i].x);
        minY = std::min(minY, c[i].y);
        maxY = std::max(maxY, c[i].y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

// The sizes of a style chain's frame are multiples of this, in pixels.
constexpr int kStyleFrameStep = 64;

// The smallest box holding both.
GLRenderDestination::Box unionOf(const GLRenderDestination::Box& a, const GLRenderDestination::Box& b) {
    return GLRenderDestination::Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                                    std::max(a.y1, b.y1)};
}

// The part of `box` within a width x height target.
GLRenderDestination::Box within(const GLRenderDestination::Box& box, int width, int height) {
    return GLRenderDestination::Box{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, width),
                                    std::min(box.y1, height)};
}

// A layer drawn in `layerBox` and its styles drawn around it, within a
// width x height target; empty for an empty layer box.
GLRenderDestination::Box styledBox(const std::vector<RenderLayerStyle*>& styles,
                                   const GLRenderDestination::Box& layerBox, int width, int height) {
    if (layerBox.empty()) return {};
    GLRenderDestination::Box grown = layerBox;
    for (RenderLayerStyle* style : styles) grown = unionOf(grown, style->drawnBox(layerBox));
    return within(grown, width, height);
}

}  // namespace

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
        const std::string key = m ? m->duplicateSource(other.sourceID()) : std::string();
        setSourceID(key, true);
    }
    if (other.mMaskRender) {
        mMaskRender = new MaskRender(*other.mMaskRender);
        mMaskRender->setParent(this);
    }
}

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
        setAVSource(m ? m->source(key) : nullptr);
    }
}

void RenderAVLayer::setAVSource(AVSource* source) {
    if (parentComp()) parentComp()->markContentDirty(true);
    if (mAVSource) mAVSource->unuseThisSource(this);
    mAVSource = source;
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
        if (layerDuration().frameCount() == 0) setLayerDuration(source->sourceDuration());
    } else {
        mSourceID.clear();
    }
    setLayerType(bits, true);
}

void RenderAVLayer::removeSource() {
    if (mAVSource) mAVSource->unuseThisSource(this);
    mAVSource = nullptr;
    mSourceID.clear();
}

AVSource* RenderAVLayer::layerSource() {
    if (!mAVSource || mAVSource->key() != mSourceID) {
        RenderManager* m = manager();
        mAVSource = m ? m->source(mSourceID) : nullptr;
    }
    return mAVSource;
}

RenderLayer* RenderAVLayer::matteLayer() {
    if (mMatteType == kNoTrackMatte || !parentComp()) return nullptr;
    RenderLayer* next = parentComp()->nextLayer(layerID());
    if (!next) return nullptr;
    if (next->layerType() & (kCameraLayer | kLightLayer)) return nullptr;
    return next;
}

bool RenderAVLayer::hasMask() { return mMaskRender && mMaskRender->isEnable(); }

namespace {

// One WARNING when the mask's outlines were drawn as given.
void noteUnresolvedMask(MaskRender* mask, RenderLayer* layer) {
    if (const size_t n = mask ? mask->takeUnresolvedOutlines() : 0)
        VELogWarn("%s: %zu mask outlines cross where they could not be split apart; they are drawn as given, "
                  "their area whole, their soft edges perhaps inside",
                  layer->logPlace().c_str(), n);
}

}  // namespace

RenderLayer* RenderAVLayer::maskOwner() {
    if (isAdjustmentLayer() && parentComp()) return parentComp();
    return this;
}

void RenderAVLayer::setMaskShapeData(std::vector<Shape*> shapes, bool inverse) {
    if (!mMaskRender && !shapes.empty()) mMaskRender = new MaskRender(maskOwner(), false);
    if (!mMaskRender) return;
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

// A collapsed layer's blend mode and matte apply to the picture of all its
// layers at once, as for the layer not collapsed: that picture is drawn first.
bool RenderAVLayer::blendsOrMattes() const { return mBlendMode != kBlendNormal || mMatteType != kNoTrackMatte; }

bool RenderAVLayer::shouldCollapse() const { return RenderLayer::shouldCollapse() || (isCollapse() && blendsOrMattes()); }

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

bool RenderAVLayer::unchangedBetween(long long t0, long long t1) {
    const bool shown = enabled() && visibleAt(t0);
    if (shown != (enabled() && visibleAt(t1))) return false;
    if (!shown) return true;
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
    return source->pictureUnchangedBetween(this, parentTime ? t0 : parentTimeToLocalTime(t0),
                                           parentTime ? t1 : parentTimeToLocalTime(t1));
}

bool RenderAVLayer::layerHasContent() const {
    if (!RenderLayer::layerHasContent()) return false;
    if (mAVSource && mAVSource->isValid()) return true;
    return (layerType() & kAdjustmentLayer) != 0 && numValidEffects() > 0;
}

void RenderAVLayer::setParentComp(RenderComp* comp) { RenderLayer::setParentComp(comp); }

// ---------------------------------------------------------------- lifetime

void RenderAVLayer::contentLoaded() {
    RenderManager* m = manager();
    AVSource* source = m ? m->source(mSourceID) : nullptr;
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
            setLayerType(layerType() & ~kCollapseLayer, false);
        }
    }
    setAVSource(source);
    mCompositeRenderPass->contentLoaded();
    if (mMaskRender) mMaskRender->contentLoaded();
    RenderLayer::contentLoaded();
}

const char* RenderAVLayer::notDrawnCollapsedBecause(RenderComp* shown, std::vector<RenderComp*>* outer) {
    if (hasMask()) return "a mask";
    if (!mLayerStyles.empty()) return "a layer style";
    for (unsigned long i = 0; RenderEffect* effect = getEffectByIndex(i); ++i)
        if (effect->warpsLayerBox()) return "a warp effect";
    RenderManager* m = manager();
    if (!shown || !m) return nullptr;
    // An inner one counts when it is itself drawn collapsed, whether or not
    // its own decision has been taken yet.
    const char* const inside = "a collapsed precomposition inside";
    std::vector<RenderComp*> path;
    if (!outer) outer = &path;
    if (std::find(outer->begin(), outer->end(), shown) != outer->end()) return inside;
    outer->push_back(shown);
    const char* why = nullptr;
    for (RenderLayer* layer : shown->layers()) {
        RenderAVLayer* av = layer->isCollapse() ? dynamic_cast<RenderAVLayer*>(layer) : nullptr;
        AVSource* inner = av ? m->source(av->sourceID()) : nullptr;
        if (inner && inner->sourceType() == kRenderComp && !av->notDrawnCollapsedBecause(inner->sourceComp(), outer)) {
            why = inside;
            break;
        }
    }
    outer->pop_back();
    return why;
}

void RenderAVLayer::unprepare() {
    if (mAVSource) mAVSource->unload(this);
    mCompositeRenderPass->unprepare();
    if (mMaskRender) mMaskRender->unprepare();
    for (RenderLayerStyle* style : mLayerStyles) style->unprepare();
    delete mCollapseCompositePass;
    mCollapseCompositePass = nullptr;
    mHoldStylePicture = false;
    mStyleSoftEdgesHeld = false;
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
            if (!mMaskRender) mMaskRender = new MaskRender(maskOwner(), false);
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
                continue;
            }
            {
                Json::ReadPlace part(Json::ReadPlace::Part{"layer style " + name});
                style->loadFromJson(element, config);
            }
            if (byId.count(style->styleId())) {
                delete style;
                continue;
            }
            byId[style->styleId()] = style;
        }
        for (auto& entry : byId) mLayerStyles.push_back(entry.second);
    }
    RenderLayer::loadFromJson(json, config);
}

// ---------------------------------------------------------------- per frame

void RenderAVLayer::prepareForFrame(long long t) {
    DrawingPlace place(drawingPlace());
    RenderLayer* matte = matteLayer();
    mMatteTexture = GLTexture();
    mMatteDestination = nullptr;
    if (matte && matte->visibleAtCurrentTime() && matte->layerHasContent()) {
        RenderAVLayer* avMatte = dynamic_cast<RenderAVLayer*>(matte);
        const bool matteMask = avMatte && avMatte->hasMask();
        const bool matteStyles = avMatte && avMatte->numberLayerStyle() > 0;
        const long precomp = kPreCompLayer | kAVLayer;
        if (!seenThroughCamera(matte) && !matte->isCollapse() && !matteMask && matte->numValidEffects() == 0 &&
            !matteStyles) {
            matte->prepareForFrame(t);
            mMatteTexture = avMatte ? avMatte->outputTexture()
                                    : GLTexture(matte->getOutputTexture(), false);
        } else if ((matte->layerType() & precomp) == precomp && matte->isCollapse() && avMatte &&
                   !avMatte->break3DDepthTest()) {
            if (firstNotice("collapsed track matte of " + layerID()))
                VELogError("Not support collapsed composite as a TrkMat layer (%s)", logPlace().c_str());
        } else if (parentComp() && frameBufferManager()) {
            GLFrameBufferManager* frameBuffers = frameBufferManager();
            mMatteDestination = parentComp()->generateDestination();
            frameBuffers->pushDestination(mMatteDestination);
            GLDrawState::clearTransparent();
            matte->draw(GLTexture(), t);
            frameBuffers->popDestination(false);
            mMatteTexture = GLTexture(mMatteDestination->grabTextureForRead(false), false);
        }
    }

    RenderLayer::prepareForFrame(t);

    AVSource* source = layerSource();
    setPassScale(1.0f);
    if (source) {
        if (source->sourceType() == kRenderComp && isCollapse() && !break3DDepthTest()) {
            source->update(this, parentTimeToLocalTime(t), false);
        } else if (source->sourceType() == kTextSource) {
            float shown = textDisplayScale(t);
            source->setTextDisplayScale(this, shown);
            source->update(this, t, true);
            const Vec2 offset = source->getTextAnchorOffset(false);
            mTransformManager.setAnchorOffset(Vec3(-offset.x, -offset.y, 0.0f));
            DrawableShape* shape =
                hasMask() ? mMaskRender->getDrawableShape() : nullptr;
            if (shape) {
                const Vec2 scaled = source->getTextAnchorOffset(true);
                shape->setOffset(Vec2(-scaled.x, -scaled.y));
            }
            if (width(false) != source->width(false) || height(false) != source->height(false)) {
                setWidth(source->width(false));
                setHeight(source->height(false));
                mLayerSizeExtendData.baseSize = Vec2i(source->width(false), source->height(false));
                if (shape) {
                    const float w = static_cast<float>(width(true));
                    const float h = static_cast<float>(height(true));
                    Mat4 projection;
                    projection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1, 100);
                    shape->setProjection(projection);
                }
                // The shown scale is that of the layer's corners, and whether
                // the mask and effects fit the picture limits at it depends
                // on the size too: at a new one (the first frame's among
                // them) the scale is taken again.
                const float sized = textDisplayScale(t);
                if (sized != shown) {
                    shown = sized;
                    source->setTextDisplayScale(this, shown);
                    source->update(this, t, true);
                }
            }
            setPassScale(textPassScale(source, shown));
        } else {
            source->update(this, parentTimeToLocalTime(t), true);
        }
    }

    if (mMaskRender) {
        // At a pass scale the mask's target holds the picture pixel for pixel.
        EffectContext context;
        context.settings = manager() ? &manager()->settings() : nullptr;
        context.passScale = passScale();
        const Vec2i target = passScale() != 1.0f ? context.scaled(mLayerSizeExtendData.baseSize) : Vec2i();
        mMaskRender->setTargetSize(target.x, target.y);
    }

    if (!mLayerStyles.empty()) {
        makeStyleBlendPasses();
    }
}

void RenderAVLayer::placeLayer(CompositeRenderPass* pass, bool withLayerTransform) {
    RenderComp* comp = parentComp();
    Mat4 identity;
    const Mat4 transform = withLayerTransform ? getCurrentWorldTransform(true) : identity;
    if (is3D() && comp) {
        RenderCameraLayer* camera = comp->cameraLayer();
        pass->setCamera(camera ? inverseOf(camera->getCurrentWorldTransform(true)) : identity);
        pass->setTransform(transform);
        pass->setProjection(camera ? *camera->getProjectionMatrix() : identity);
    } else if (comp && liesInCollapsed3DPlane(this)) {
        // A 2-D pass: the camera goes into its transform.
        RenderCameraLayer* camera = comp->cameraLayer();
        pass->setTransform(camera ? inverseOf(camera->getCurrentWorldTransform(true)) * transform : transform);
        pass->setProjection(camera ? *camera->getProjectionMatrix() : identity);
    } else {
        pass->setTransform(transform);
        pass->setProjection(comp ? comp->compOrthoProjectionMatrix() : identity);
    }
}

float RenderAVLayer::textDisplayScale(long long t) {
    RenderComp* comp = parentComp();
    RenderManager* renderManager = manager();
    if (!comp || !renderManager || isAdjustmentLayer() || resampleMode() != kDefaultResampleMode) return 1.0f;
    Mat4 identity;
    Mat4 clip = comp->compOrthoProjectionMatrix();
    if (seenThroughCamera(this)) {
        RenderCameraLayer* camera = comp->cameraLayer();
        clip = camera ? *camera->getProjectionMatrix() * inverseOf(camera->getCurrentWorldTransform(true)) : identity;
    }
    clip = clip * getCurrentWorldTransform(true);
    // The quad as the composite pass draws it, in composition pixels.
    const float w = static_cast<float>(std::max(width(false), 1));
    const float h = static_cast<float>(std::max(height(false), 1));
    const float ws = renderManager->settings().convertByResolutionRatio(w);
    const float hs = renderManager->settings().convertByResolutionRatio(h);
    Vec2 c[4];
    projectCorners(clip, ws, hs, static_cast<float>(comp->width(true)), static_cast<float>(comp->height(true)), c);
    const float across = std::max(c[0].distance(c[1]), c[3].distance(c[2])) / w;
    const float down = std::max(c[0].distance(c[3]), c[1].distance(c[2])) / h;
    const float scale = std::max(across, down);
    if (!std::isfinite(scale)) return 1.0f;
    // Through a mask or effects the text is drawn at the shown scale only
    // where their targets at that scale stay within the picture limits.
    if ((hasMask() || numValidEffects() > 0) && !passesFitAtStep(t, TextSourceProvider::displayStepFor(scale)))
        return 1.0f;
    return scale;
}

bool RenderAVLayer::passesFitAtStep(long long t, float step) {
    if (step <= 1.0f) return true;
    // The chain's growth in layer pixels, as it is at a pass scale of 1.
    const float pass = passScale();
    setPassScale(1.0f);
    Mat4 unused;
    const LayerSizeExtendData grown = calculateFinalSize(t, unused);
    setPassScale(pass);
    const Vec2i& base = mLayerSizeExtendData.baseSize;
    // No size yet (before the text's first picture): taken again once it has one.
    if (base.x <= 0 || base.y <= 0) return true;
    const double w = std::max(base.x, grown.size.x), h = std::max(base.y, grown.size.y);
    const double limit = static_cast<double>(LLONG_MAX) / 4.0;
    if (!(w * step < limit) || !(h * step < limit)) return false;
    return pictureSizeAllowed(static_cast<long long>(std::ceil(w * step)), static_cast<long long>(std::ceil(h * step)));
}

float RenderAVLayer::textPassScale(AVSource* source, float shown) {
    RenderManager* renderManager = manager();
    if (!renderManager || (!hasMask() && numValidEffects() == 0)) return 1.0f;
    const float ratio = static_cast<float>(renderManager->settings().mResolutionRatio) / 100.0f;
    // Shown at the layer's own size or smaller: the passes keep that size.
    if (!(ratio > 0.0f) || !(shown > ratio * 1.01f)) return 1.0f;
    TextSourceProvider* provider = source->getTextProvider();
    const float drawn = provider ? static_cast<float>(provider->drawnStep()) : 1.0f;
    // The text's picture holds `drawn` pixels per layout pixel: the passes
    // take it pixel for pixel.
    const float scale = drawn / ratio;
    return scale > 1.0f ? scale : 1.0f;
}

void RenderAVLayer::applyTrackMatte(RenderLayer* matte) {
    if (mMatteType == kNoTrackMatte) return;
    CompositeRenderPass* pass = mCompositeRenderPass;
    if (!matte) {
        pass->setMatteType(kNoTrackMatte);
        return;
    }
    pass->setMatteType(mMatteType);
    if (mMatteDestination) {
        RenderComp* comp = parentComp();
        pass->setMatteTexture(mMatteTexture);
        pass->setMatteTransform(Mat4());
        pass->setMatteSize(Vec2(static_cast<float>(comp->width(true)),
                                static_cast<float>(comp->height(true))));
    } else {
        pass->setMatteAlpha(matte->getCurrentAlpha());
        pass->setMatteTexture(mMatteTexture);
        pass->setMatteTransform(matte->getCurrentWorldAETransform(true));
        pass->setMatteSize(Vec2(static_cast<float>(matte->width(true)),
                                static_cast<float>(matte->height(true))));
    }
}

void RenderAVLayer::startOrFinal(long long t, GLRenderDestination*& styleTarget, GLTexture previous, bool framed) {
    styleTarget = nullptr;
    if (mLayerStyles.empty())
        mCompositeRenderPass->setDrawAsFinal(true);
    else
        styleTarget = startToDrawStyle(t, previous, framed);
}

void RenderAVLayer::drawSelf(GLTexture previous, long long t) {
    if (mStylePicture) {
        layStylePicture(previous, t);
        returnMatteDestination();
        return;
    }
    RenderLayer* matte = matteLayer();
    const bool adjustment = isAdjustmentLayer();
    mCompositeRenderPass->setSourceOpaque(false);
    mStylePictureKeepable = !matte && !adjustment && !shouldCollapse() && !hasMask() && !seenThroughCamera(this);

    if (hasMask() && !adjustment) {
        mMaskRender->draw(getPureSourceTexture(), t);
        noteUnresolvedMask(mMaskRender, this);
    }
    if (!shouldCollapse() && !adjustment) RenderLayer::drawSelf(getPureSourceTexture(), t);

    if (shouldCollapse() && parentComp() && frameBufferManager())
        drawCollapsed(previous, t, matte);
    else if (adjustment)
        drawAdjustment(previous, t, matte);
    else if (laysStylesAtPlane())
        drawStylesAtPlane(matte, previous, t);
    else
        drawPicture(previous, t, matte);
    // Soft edges laid later are cut by the same matte picture.
    if (!mCompositeRenderPass->holdsEdgeBand()) returnMatteDestination();
}

void RenderAVLayer::drawCollapsedSource(RenderComp* comp, long long t) {
    if (!mCollapseCompositePass)
        mCollapseCompositePass = new CompositeRenderPass(this, kBlendNormal, kNoTrackMatte, 0, 0, false);
    CompositeRenderPass* collapse = mCollapseCompositePass;
    if (layerType() & kPreCompLayer) {
        // The shown composition's layers are drawn through this
        // composition's camera already: their picture is copied as it is.
        const Mat4 identity;
        collapse->setAlpha(1.0f);
        collapse->setCamera(identity);
        collapse->setTransform(identity);
        collapse->setProjection(comp->compOrthoProjectionMatrix());
        collapse->setSourceSize(comp->width(true), comp->height(true));
    } else {
        collapse->setAlpha(getCurrentAlpha());
        placeLayer(collapse, true);
        collapse->setSourceSize(width(true), height(true));
    }
    collapse->setSourceTexture(getSourceTexture());
    collapse->setMatteType(kNoTrackMatte);
    collapse->setResampleMode(kDefaultResampleMode);
    collapse->setDrawEdge(true);
    collapse->draw(GLTexture(), t);
}

void RenderAVLayer::drawCollapsed(GLTexture previous, long long t, RenderLayer* matte) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    GLRenderDestination* styleTarget = nullptr;
    GLRenderDestination* scratch = comp->generateDestination();
    frameBuffers->pushDestination(scratch);
    GLDrawState::clearTransparent();
    drawCollapsedSource(comp, t);
    frameBuffers->popDestination(false);
    const GLTexture scratchTexture(scratch->grabTextureForRead(false), false);
    RenderLayer::drawSelf(scratchTexture, t);

    startOrFinal(t, styleTarget);
    Mat4 identity;
    pass->setAlpha(1.0f);
    pass->setCamera(identity);
    pass->setTransform(identity);
    pass->setProjection(comp->compOrthoProjectionMatrix());
    pass->setSourceTexture(numValidEffects() > 0 ? lastEffectOutput() : scratchTexture);
    pass->setSourceSize(comp->width(true), comp->height(true));
    applyTrackMatte(matte);
    pass->setResampleMode(resampleMode());
    pass->setDrawEdge(false);
    pass->draw(previous, t);
    comp->restoreDestination(scratch);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

void RenderAVLayer::maskAdjustment(long long t, GLRenderDestination* compTarget) {
    RenderComp* comp = parentComp();
    if (!mMaskRender->getDrawableShape()) mMaskRender->prepareForFrame(t);
    DrawableShape* shape = mMaskRender->getDrawableShape();
    if (shape && comp) {
        RenderCameraLayer* camera = seenThroughCamera(this) ? comp->cameraLayer() : nullptr;
        if (camera) {
            shape->setProjection(*camera->getProjectionMatrix());
            shape->setWorldTransform(inverseOf(camera->getCurrentWorldTransform(true)) *
                                     getCurrentWorldTransform(true));
        } else {
            shape->setProjection(comp->compOrthoProjectionMatrix());
            shape->setWorldTransform(getCurrentWorldTransform(true));
        }
    }
    mMaskRender->draw(lastEffectOutput(), t);
    noteUnresolvedMask(mMaskRender, this);
    if (compTarget) compTarget->bindDestination();
    StencilBuffer* stencil = mMaskRender->getStencilBuffer();
    if (compTarget && stencil) compTarget->setAttachment(GL_STENCIL_ATTACHMENT, stencil->id(), false);
    mCompositeRenderPass->setEnableStencil(true);
}

void RenderAVLayer::drawAdjustment(GLTexture previous, long long t, RenderLayer* matte) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    GLRenderDestination* styleTarget = nullptr;
    RenderLayer::drawSelf(previous, t);
    const bool masked = hasMask();
    GLRenderDestination* compTarget = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (masked) maskAdjustment(t, compTarget);
    startOrFinal(t, styleTarget);
    pass->setAlpha(getCurrentAlpha());
    placeLayer(pass, true);
    pass->setSourceTexture(lastEffectOutput());
    applyTrackMatte(matte);
    pass->setDrawEdge(false);
    pass->setResampleMode(resampleMode());
    pass->draw(previous, t);
    if (masked && frameBuffers && frameBuffers->currentDestination())
        frameBuffers->currentDestination()->removeAttachment(GL_STENCIL_ATTACHMENT);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

void RenderAVLayer::drawPicture(GLTexture previous, long long t, RenderLayer* matte) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    placePicture(matte);
    if (!mLayerStyles.empty() && stylesUnseen(t)) {
        // Styles drawn only where nothing shows cost their check alone.
        mStylesFellBack = false;
        pass->draw(previous, t);
        return;
    }
    const bool inPlace = !mLayerStyles.empty() && drawStylesInPlace(previous, t);
    mStylesFellBack = !mLayerStyles.empty() && !inPlace;
    if (inPlace) return;
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    // The styles read the picture below: the target moves it aside.
    if (!mLayerStyles.empty() && target && previous.id != 0 && target->holdsPictureBelow() &&
        previous.id == target->grabTextureForRead(false))
        previous = target->takePictureBelow();
    GLRenderDestination* styleTarget = nullptr;
    startOrFinal(t, styleTarget, previous, true);
    pass->draw(previous, t);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

void RenderAVLayer::returnMatteDestination() {
    if (!mMatteDestination) return;
    if (RenderComp* comp = parentComp()) comp->restoreDestination(mMatteDestination);
    mMatteDestination = nullptr;
}

bool RenderAVLayer::laysStylesAtPlane() {
    return is3D() && !mLayerStyles.empty() && !isAdjustmentLayer() && !shouldCollapse() && parentComp() &&
           GLLimits::fragDepth();
}

void RenderAVLayer::drawStylesAtPlane(RenderLayer* matte, GLTexture previous, long long t) {
    CompositeRenderPass* pass = mCompositeRenderPass;
    placePicture(matte);
    // The picture for the styles is the layer's whole, whatever the peel or
    // the plane it shares.
    const unsigned int depthTexture = pass->setOITLastDepthTexture(0);
    const unsigned int indexTexture = pass->lastIndexTexture();
    const int peelIndex = pass->peelIndex();
    pass->setOITLastIndexTexture(0, 0);
    Vec4 plane;
    const bool shared = pass->depthPlane(plane);
    pass->setDepthPlane(nullptr);
    pass->setHoldEdgeBand(false);
    CompositeRenderPass::PeelQuery* query = pass->peelQuery();
    pass->setPeelQuery(nullptr);
    GLRenderDestination* picture = nullptr;
    if (GLRenderDestination* layerTarget = startToDrawStyle(t, previous, false)) {
        pass->draw(previous, t);
        endOfDrawStyle(layerTarget, previous, t, &picture);
    }
    pass->setPeelQuery(query);
    pass->setOITLastDepthTexture(depthTexture);
    pass->setOITLastIndexTexture(indexTexture, peelIndex);
    pass->setDepthPlane(shared ? &plane : nullptr);
    mStylePicture = picture;
    mStyleSoftEdgesHeld = mStylePicture && mHoldSoftEdges && depthTexture == 0;
    layStylePicture(previous, t,
                    mStyleSoftEdgesHeld ? CompositeRenderPass::SourcePart::kOpaque : CompositeRenderPass::SourcePart::kAll);
    if (!mHoldStylePicture && !mStyleSoftEdgesHeld) letStylePictureGo();
}

void RenderAVLayer::holdSoftEdges(bool hold) {
    mHoldSoftEdges = hold;
    mCompositeRenderPass->setHoldEdgeBand(hold);
}

bool RenderAVLayer::holdsSoftEdges() const { return mStyleSoftEdgesHeld || mCompositeRenderPass->holdsEdgeBand(); }

void RenderAVLayer::drawHeldSoftEdges(GLTexture previous, long long t) {
    if (!mStyleSoftEdgesHeld) {
        mCompositeRenderPass->drawHeldEdgeBand(previous, t);
        returnMatteDestination();
        return;
    }
    layStylePicture(previous, t, CompositeRenderPass::SourcePart::kSoft);
    mStyleSoftEdgesHeld = false;
    if (!mHoldStylePicture) letStylePictureGo();
}

void RenderAVLayer::layStylePicture(GLTexture previous, long long t, CompositeRenderPass::SourcePart part) {
    RenderComp* comp = parentComp();
    RenderCameraLayer* camera = comp ? comp->cameraLayer() : nullptr;
    if (!mStylePicture || !camera) return;
    Vec4 plane;
    if (!mCompositeRenderPass->depthPlane(plane)) {
        const std::optional<Vec4> own =
            CoplanarLayers::planeOf(inverseOf(camera->getCurrentWorldTransform(true)) * getCurrentWorldTransform(true));
        // A layer without a plane (a zero scale) shows nothing.
        if (!own) return;
        plane = *own;
    }
    // The box the layer and its styles drew in (rows bottom first); the rest
    // of the picture is transparent.
    const int W = comp->width(true), H = comp->height(true);
    const GLRenderDestination::Box box = mStyleLayerDrawn.empty()
                                             ? GLRenderDestination::Box{0, 0, W, H}
                                             : styledBox(mLayerStyles, mStyleLayerDrawn, W, H);
    if (box.empty()) return;
    if (!mStyleLayPass) mStyleLayPass = new CompositeRenderPass(this, kBlendNormal, kNoTrackMatte, 0, 0, true);
    CompositeRenderPass* lay = mStyleLayPass;
    // A quad over that box, each pixel at the plane's depth there.
    const Mat4 identity;
    Mat4 place;
    place.setTranslate(static_cast<float>(box.x0), static_cast<float>(box.y1 - H), 0.0f);
    lay->setCamera(identity);
    lay->setTransform(place);
    lay->setProjection(comp->compOrthoProjectionMatrix());
    lay->setPlaneProjection(camera->getProjectionMatrix());
    lay->setDepthPlane(&plane);
    lay->setSourceTexture(GLTexture(mStylePicture->grabTextureForRead(false), false));
    lay->setSourceSize(box.x1 - box.x0, box.y1 - box.y0);
    lay->setAlpha(getCurrentAlpha());
    lay->setDrawEdge(false);
    lay->setDrawAsFinal(true);
    lay->setOITLastDepthTexture(mCompositeRenderPass->lastDepthTexture());
    lay->setOITLastIndexTexture(mCompositeRenderPass->lastIndexTexture(), mCompositeRenderPass->peelIndex());
    lay->setSourcePart(part);
    lay->setPeelQuery(mCompositeRenderPass->peelQuery());
    lay->draw(previous, t);
}

void RenderAVLayer::holdStylePicture(bool hold) {
    mHoldStylePicture = hold;
    if (!hold) letStylePictureGo();
}

void RenderAVLayer::letStylePictureGo() {
    if (!mStylePicture) return;
    if (RenderComp* comp = parentComp()) comp->restoreDestination(mStylePicture);
    mStylePicture = nullptr;
}

void RenderAVLayer::placePicture(RenderLayer* matte) {
    CompositeRenderPass* pass = mCompositeRenderPass;
    pass->setAlpha(getCurrentAlpha());
    placeLayer(pass, true);
    const bool effects = numValidEffects() > 0;
    pass->setSourceTexture(effects ? lastEffectOutput() : getSourceTexture());
    pass->setSourceOpaque(!effects && !hasMask() && mAVSource &&
                          (mAVSource->isOpaque() || mAVSource->opaqueVideoPicture()));
    applyTrackMatte(matte);
    pass->setResampleMode(resampleMode());
    pass->setFinish(nullptr);
}

// ---------------------------------------------------------------- layer styles

EffectContext RenderAVLayer::styleContext() {
    EffectContext context;
    if (RenderComp* comp = parentComp()) context.ownSize = Vec2i(comp->width(false), comp->height(false));
    context.settings = manager() ? &manager()->settings() : nullptr;
    context.frameBuffers = frameBufferManager();
    return context;
}

void RenderAVLayer::makeStyleBlendPasses() {
    if (!mBlendPass) {
        mBlendPass = new AEBlendPass(this);
        // The chain's last target and the picture below are the target's size.
        mBlendPass->setReadsWholeTexels(true, true);
    }
    if (!mBlendPass2) mBlendPass2 = new AEBlendPass2(this);
}

long long RenderAVLayer::pendingStyleBytes() {
    RenderComp* comp = parentComp();
    if (mLayerStyles.empty() || mStyleLayerTarget || mStylesHeldInPlace || !comp) return 0;
    // Targets of the frame's size: the layer's own, and per style what it keeps.
    int targets = 1;
    for (const RenderLayerStyle* style : mLayerStyles) targets += style->keptTargets();
    const int W = comp->width(true), H = comp->height(true);
    int w = W, h = H;
    if (!is3D()) {
        Vec2 c[4];
        getLayerTightBoundingBox(layerInPoint().frameCount(), c[0], c[1], c[2], c[3], true);
        const Rect bounds = boundsOf(c);
        // The styles' reach is not known before the frame's rows: a step each way.
        const auto side = [](float extent, int whole) {
            const float size = extent + 2.0f * kStyleFrameStep;
            if (!std::isfinite(size)) return whole;
            const int stepped = (static_cast<int>(std::ceil(size)) + kStyleFrameStep - 1) / kStyleFrameStep;
            return std::min(stepped * kStyleFrameStep, whole);
        };
        w = side(bounds.getSize().x, W);
        h = side(bounds.getSize().y, H);
    }
    return 4LL * targets * w * h;
}

GLRenderDestination::Box RenderAVLayer::styleFrame(GLTexture previous, bool finalBlend) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!comp || !frameBuffers || seenThroughCamera(this) || mMatteType != kNoTrackMatte || previous.flipped) return {};
    // The final blend keeps to the frame where the target holds the picture
    // below, or nothing (the composition's first layer).
    GLRenderDestination* compTarget = frameBuffers->currentDestination();
    if (!compTarget || (finalBlend && previous.id != 0 && compTarget->holdsCopyOf() != previous.id)) return {};
    const int W = comp->width(true), H = comp->height(true);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer) || layer.empty()) return {};
    // Two pixels more each way: drawn at another origin, the box may round
    // a pixel differently.
    layer = GLRenderDestination::Box{layer.x0 - 2, layer.y0 - 2, layer.x1 + 2, layer.y1 + 2};
    GLRenderDestination::Box frame = layer;
    for (RenderLayerStyle* style : mLayerStyles) frame = unionOf(frame, style->readBox(layer));
    frame = within(frame, W, H);
    if (frame.empty()) return {};
    // On a grid of steps: frames of similar layers, and of one layer from
    // frame to frame, share their sizes and so their targets, and a blur's
    // downsampled levels fall on the same texels as in a whole-composition
    // target. Only at the composition's far edges is a frame cut short.
    const auto stepped = [](int from, int to, int whole) {
        const int start = from / kStyleFrameStep * kStyleFrameStep;
        const int size = (to - start + kStyleFrameStep - 1) / kStyleFrameStep * kStyleFrameStep;
        return std::make_pair(start, std::min(start + size, whole));
    };
    const auto xs = stepped(frame.x0, frame.x1, W), ys = stepped(frame.y0, frame.y1, H);
    frame = GLRenderDestination::Box{xs.first, ys.first, xs.second, ys.second};
    if (frame.x0 == 0 && frame.y0 == 0 && frame.x1 == W && frame.y1 == H) return {};
    return frame;
}

bool RenderAVLayer::picturesOpaque() {
    return mAVSource && numValidEffects() == 0 && !hasMask() &&
           (mAVSource->isOpaque() || mAVSource->opaqueVideoPicture());
}

RenderLayerStyle::LayerPlacement RenderAVLayer::stylePlacement() {
    RenderLayerStyle::LayerPlacement placement;
    placement.keepable = mStylePictureKeepable;
    // What the styles read of an opaque picture stays from frame to frame.
    placement.stamp = picturesOpaque() ? RenderLayerStyle::kOpaquePictureStamp : pictureStamp();
    placement.transform = getCurrentWorldTransform(true);
    placement.alpha = getCurrentAlpha();
    placement.size = Vec2i(width(true), height(true));
    return placement;
}

bool RenderAVLayer::stylesUnseen(long long t) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (mLayerStyles.empty() || !comp || !target || seenThroughCamera(this) || matteLayer() || mMatteType != kNoTrackMatte ||
        mBlendMode != kBlendNormal || mCompositeRenderPass->blendMode() != kBlendNormal)
        return false;
    const EffectContext context = styleContext();
    for (RenderLayerStyle* style : mLayerStyles) {
        style->setContext(context);
        style->prepareForFrame(t);
        if (!style->unseenOverOpaque()) return false;
    }
    mCompositeRenderPass->setDrawAsFinal(true);
    return mCompositeRenderPass->predictCoversOpaquely(*target);
}

bool RenderAVLayer::stylesMayDrawInPlace() {
    RenderManager* m = manager();
    return mLayerStyles.size() == 1 && mLayerStyles[0]->mayDrawInPlace() && m && m->settings().inPlaceBlending() &&
           !hasMask() && !isAdjustmentLayer() && !shouldCollapse() && !seenThroughCamera(this) && !matteLayer() &&
           mMatteType == kNoTrackMatte && GLLimits::framebufferFetch();
}

bool RenderAVLayer::drawStylesInPlace(GLTexture previous, long long t) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (!comp || !target || !mStylePictureKeepable || !stylesMayDrawInPlace()) return false;
    const int W = comp->width(true), H = comp->height(true);
    // Over nothing, an unturned opaque picture: the style's pixels are
    // written as they are, those of its own targets byte for byte. Over a
    // picture, only where it is opaque (below).
    GLRenderDestination::Box covered;
    const bool overNothing = previous.id == 0 && target->overNothing() && picturesOpaque() &&
                             mCompositeRenderPass->predictCoveredBox(W, H, covered) && !covered.empty();
    if (!overNothing && (previous.id == 0 || previous.flipped || !target->holdsPictureBelow() ||
                         previous.id != target->grabTextureForRead(false)))
        return false;
    RenderLayerStyle* style = mLayerStyles[0];
    style->setContext(styleContext());
    style->prepareForFrame(t);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer)) return false;
    // Out of sight, the layer and the styles drawn from its picture leave
    // every pixel as it is.
    if (layer.empty()) return true;
    const GLRenderDestination::Box drawn = style->drawnBox(layer);
    const GLRenderDestination::Box area{
        std::max(std::min(layer.x0, drawn.x0), 0), std::max(std::min(layer.y0, drawn.y0), 0),
        std::min(std::max(layer.x1, drawn.x1), W), std::min(std::max(layer.y1, drawn.y1), H)};
    // The marks and the finish need an opaque picture below wherever they go.
    const GLRenderDestination::Box& opaque = target->opaqueBox();
    if (area.empty() || (!overNothing && (opaque.empty() || area.x0 < opaque.x0 || area.y0 < opaque.y0 ||
                                          area.x1 > opaque.x1 || area.y1 > opaque.y1)))
        return false;
    style->setLayerPlacement(stylePlacement());
    style->setFrame(GLRenderDestination::Box());
    style->setLayerTexture(GLTexture(), GLTexture());
    style->setLayerBox(layer);
    CompositeRenderPass* pass = mCompositeRenderPass;
    const CompositeRenderPass::Finish* finish = style->startInPlace(t, overNothing);
    if (!finish) {
        // The style redoes what it keeps from the layer's own picture, drawn
        // in the part of the composition it needs.
        GLRenderDestination* layerTarget = startToDrawStyle(t, previous, true, false);
        if (!layerTarget) return false;
        pass->draw(GLTexture(), t);
        frameBuffers->popDestination(false);
        mStyleLayerDrawn = layerTarget->damage();
        style->setFrame(mStyleFrame);
        style->setLayerTexture(GLTexture(layerTarget->grabTextureForRead(false), false), GLTexture());
        style->setLayerBox(mStyleLayerDrawn, layerTarget->opaqueBox());
        const bool redrawn = style->redrawForInPlace(t);
        style->setFrame(GLRenderDestination::Box());
        style->setLayerTexture(GLTexture(), GLTexture());
        style->setLayerBox(layer);
        finish = redrawn ? style->startInPlace(t, overNothing) : nullptr;
        // Drawn for nothing, rarely: the usual targets follow.
        if (!finish) return false;
    }
    pass->setDrawAsFinal(false);
    if (overNothing) {
        layStyleOverNothing(*finish, area, covered, t);
    } else {
        pass->setFinish(finish);
        pass->draw(GLTexture(), t);
        pass->setFinish(nullptr);
        style->finishInPlace(area, t);
    }
    target->addDamage(area.x0, area.y0, area.x1, area.y1);
    ++mStylesDrawnInPlace;
    mStylesHeldInPlace = true;
    return true;
}

void RenderAVLayer::layStyleOverNothing(const CompositeRenderPass::Finish& finish, const GLRenderDestination::Box& area,
                                        const GLRenderDestination::Box& covered, long long t) {
    GLRenderDestination* target = frameBufferManager()->currentDestination();
    CompositeRenderPass* pass = mCompositeRenderPass;
    // The style first, where the layer's pass may leave it: that pass then
    // writes the layer's pixels over it.
    mLayerStyles[0]->drawAroundInPlace(area, covered, t);
    // At full opacity the opaque picture hides what the style draws below it:
    // there the pixels are the layer's own.
    const GLRenderDestination::Box hidden = getCurrentAlpha() >= 1.0f ? covered : GLRenderDestination::Box();
    if (!hidden.empty()) {
        GLPassScope scissor(GLPassState::scissorTo(hidden));
        pass->draw(GLTexture(), t);
    }
    pass->setFinish(&finish);
    for (const GLRenderDestination::Box& part : GLRenderDestination::outside(area, hidden)) {
        GLPassScope scissor(GLPassState::scissorTo(part));
        pass->draw(GLTexture(), t);
    }
    pass->setFinish(nullptr);
    // Drawn for the style, the pass takes the picture as opaque whatever the
    // layer's opacity.
    if (hidden.empty()) target->forgetPicture();
}

void RenderAVLayer::joinStylesAhead(long long t, std::unique_ptr<RenderLayerStyle::AheadBatch>& batch) {
    DrawingPlace place(drawingPlace());
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    // A layer whose styles could not draw in place last frame redraws on its own.
    if (!comp || !frameBuffers || !frameBuffers->currentDestination() || mStylesFellBack || !stylesMayDrawInPlace() ||
        numValidEffects() > 0 || matteLayer() || !effectInputIsStill() || blendMode() != kBlendNormal)
        return;
    // As drawSelf() sets up the layer's own picture; the composition's draw
    // does the same again, and a still picture keeps its stamp.
    prepareForFrame(t);
    mStylePictureKeepable = true;
    RenderLayer::drawSelf(getPureSourceTexture(), t);
    placePicture(nullptr);
    RenderLayerStyle* style = mLayerStyles[0];
    style->setContext(styleContext());
    style->prepareForFrame(t);
    const int W = comp->width(true), H = comp->height(true);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer) || layer.empty()) return;
    style->setLayerPlacement(stylePlacement());
    style->setFrame(GLRenderDestination::Box());
    style->setLayerTexture(GLTexture(), GLTexture());
    style->setLayerBox(layer);
    const GLRenderDestination::Box frame = styleFrame(GLTexture(), false);
    if (frame.empty()) return;
    CompositeRenderPass* pass = mCompositeRenderPass;
    const auto drawLayer = [pass, frame, W, H, t](GLRenderDestination* target, const GLRenderDestination::Box& region,
                                                   GLRenderDestination::Box& drawn, GLRenderDestination::Box& opaque) {
        // The frame's part of the composition lands on the region.
        target->setView(GLRenderDestination::View{region.x0 - frame.x0, region.y0 - frame.y0, W, H});
        target->bindDestination();
        target->resetDamage();
        target->forgetPicture();
        {
            GLPassScope scissor(GLPassState::scissorTo(region));
            pass->setDrawAsFinal(false);
            pass->draw(GLTexture(), t);
        }
        drawn = target->damage();
        opaque = target->opaqueBox();
        target->setView(GLRenderDestination::View());
        target->bindDestination();
    };
    if (style->joinAhead(batch, frame, drawLayer, t)) ++mStylesJoinedAhead;
}

GLRenderDestination* RenderAVLayer::startToDrawStyle(long long t, GLTexture previous, bool framed, bool finalBlend) {
    mCompositeRenderPass->setDrawAsFinal(false);
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!comp || !frameBuffers) return nullptr;
    // The styles take the frame's values first: what they reach decides the frame.
    const EffectContext context = styleContext();
    for (RenderLayerStyle* style : mLayerStyles) {
        style->setContext(context);
        style->prepareForFrame(t);
    }
    mStyleFrame = framed ? styleFrame(previous, finalBlend) : GLRenderDestination::Box();
    const GLRenderDestination::Box& f = mStyleFrame;
    const int W = comp->width(true), H = comp->height(true);
    const int w = f.empty() ? W : f.x1 - f.x0, h = f.empty() ? H : f.y1 - f.y0;
    GLRenderDestination*& target = mStyleLayerTarget;
    const bool fresh = !target || target->width() != w || target->height() != h;
    if (fresh) {
        delete target;
        target = new GLRenderDestination(w, h, -1, true, -1);
    }
    // Drawn into, the target shows the frame's part of the composition.
    target->setView(f.empty() ? GLRenderDestination::View() : GLRenderDestination::View{-f.x0, -f.y0, W, H});
    frameBuffers->pushDestination(target);
    if (fresh) {
        GLDrawState::clearTransparent();
    } else if (!mStyleLayerDrawn.empty()) {
        GLPassState state = GLPassState::scissorTo(mStyleLayerDrawn);
        state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
        GLPassScope clear(state);
    }
    mStyleLayerDrawn = GLRenderDestination::Box();
    // Its damage then tells the style chain where the layer drew, and its
    // opaque box where the picture is opaque.
    target->resetDamage();
    target->forgetPicture();
    return target;
}

void RenderAVLayer::endOfDrawStyle(GLRenderDestination* layerTarget, GLTexture previous, long long t,
                                   GLRenderDestination** kept) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!layerTarget || !comp || !frameBuffers) return;
    frameBuffers->popDestination(false);
    makeStyleBlendPasses();
    // The chain's targets hold the frame's part of the composition; every
    // box below is in their pixels.
    const GLRenderDestination::Box frame = mStyleFrame;
    const bool framed = !frame.empty();
    const int w = framed ? frame.x1 - frame.x0 : comp->width(true);
    const int h = framed ? frame.y1 - frame.y0 : comp->height(true);
    GLRenderDestination* a = comp->generateDestination(w, h);
    GLRenderDestination* b = comp->generateDestination(w, h);
    GLDepthState::setTest(false);

    // Every pass of the chain draws only the layer's box grown by the styles'
    // reach; outside it the chain leaves what lies under the layer as it is.
    const GLRenderDestination::Box layerBox = layerTarget->damage();
    if (layerTarget == mStyleLayerTarget) mStyleLayerDrawn = layerBox;
    const GLRenderDestination::Box box = styledBox(mLayerStyles, layerBox, w, h);
    const bool boxed = !box.empty();
    if (boxed) GLDrawState::scissorTo(box);

    // The final blend keeps to the box only where the target already holds
    // the picture below (or, for a framed chain, nothing); elsewhere it writes
    // that picture over the whole target, reading the chain's last target
    // outside the box too.
    GLRenderDestination* compTarget = frameBuffers->currentDestination();
    const bool holdsPrevious =
        compTarget && (framed || (previous.id != 0 && compTarget->holdsCopyOf() == previous.id));
    // A kept result is read whole as well.
    const bool wholeBlend = boxed && (kept || !holdsPrevious);

    GLRenderDestination* last =
        runStyleChain(layerTarget, a, b, boxed ? layerBox : GLRenderDestination::Box(), wholeBlend, previous, t);
    if (wholeBlend) GLDrawState::scissorTest(false);
    if (kept) {
        *kept = last != layerTarget ? last : nullptr;
        if (last != a) comp->restoreDestination(a);
        if (last != b) comp->restoreDestination(b);
    } else {
        if (!framed || boxed) blendStyleChain(last, box, compTarget, holdsPrevious, w, h, previous, t);
        comp->restoreDestination(a);
        comp->restoreDestination(b);
    }
    if (layerTarget != mStyleLayerTarget) comp->restoreDestination(layerTarget);
}

GLRenderDestination* RenderAVLayer::runStyleChain(GLRenderDestination* layerTarget, GLRenderDestination* a,
                                                  GLRenderDestination* b, const GLRenderDestination::Box& layerBox,
                                                  bool wholeBlend, GLTexture previous, long long t) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    const bool boxed = !layerBox.empty();
    // The first style reads the layer's own target; the chain then alternates
    // between a and b and never writes into that target.
    const GLTexture layerTexture(layerTarget->grabTextureForRead(false), false);
    const RenderLayerStyle::LayerPlacement placement = stylePlacement();
    GLRenderDestination* last = layerTarget;
    for (size_t i = 0; i < mLayerStyles.size(); ++i) {
        mLayerStyles[i]->setLayerPlacement(placement);
        mLayerStyles[i]->setFrame(mStyleFrame);
        GLRenderDestination* target = (i % 2 == 0) ? b : a;
        frameBuffers->pushDestination(target);
        mLayerStyles[i]->setLayerTexture(layerTexture, previous);
        mLayerStyles[i]->setLayerBox(layerBox, boxed ? layerTarget->opaqueBox() : GLRenderDestination::Box());
        if (wholeBlend && i + 1 == mLayerStyles.size()) {
            // Read whole by the final blend: transparent outside the box.
            GLDrawState::scissorTest(false);
            GLDrawState::clearTransparent();
            GLDrawState::scissorTest(true);
        } else if (!mLayerStyles[i]->fillsTarget()) {
            // A style that writes its whole target needs no clear first.
            GLDrawState::clearTransparent();
        }
        mLayerStyles[i]->draw(GLTexture(last->grabTextureForRead(false), false), t);
        frameBuffers->popDestination(false);
        last = target;
    }
    return last;
}

void RenderAVLayer::blendStyleChain(GLRenderDestination* last, const GLRenderDestination::Box& box,
                                    GLRenderDestination* compTarget, bool holdsPrevious, int w, int h,
                                    GLTexture previous, long long t) {
    RenderComp* comp = parentComp();
    const GLRenderDestination::Box frame = mStyleFrame;
    const bool framed = !frame.empty();
    const bool boxed = !box.empty();
    // Framed, the blend writes the frame's part of the composition's target,
    // and only the box in it.
    const GLRenderDestination::Box written =
        boxed ? GLRenderDestination::Box{box.x0 + frame.x0, box.y0 + frame.y0, box.x1 + frame.x0, box.y1 + frame.y0}
              : GLRenderDestination::Box();
    const GLRenderDestination::Box before = compTarget ? compTarget->damage() : GLRenderDestination::Box();
    // Framed, the chain's last target is placed on the frame (y down) and
    // the picture below is read where it lies.
    if (framed) {
        GLDrawState::scissorBox(written);
        Affine place;
        place.setTranslate(static_cast<float>(frame.x0), static_cast<float>(comp->height(true) - frame.y1));
        mBlendPass->setViewSize(comp->width(true), comp->height(true));
        mBlendPass->setSourceTextureSize(w, h);
        mBlendPass->setTransForm(place);
    } else {
        mBlendPass->setViewSize(1, 1);
        mBlendPass->setSourceTextureSize(1, 1);
        mBlendPass->setTransForm(Affine());
    }
    mBlendPass->setAlpha(getCurrentAlpha());
    mBlendPass->setBlendMode(kBlendNormal);
    mBlendPass->setPreviousTexture(previous);
    mBlendPass->draw(GLTexture(last->grabTextureForRead(false), false), t);
    if (boxed && holdsPrevious) {
        GLDrawState::scissorTest(false);
        if (compTarget) {
            compTarget->resetDamage();
            if (!before.empty()) compTarget->addDamage(before.x0, before.y0, before.x1, before.y1);
            compTarget->addDamage(written.x0, written.y0, written.x1, written.y1);
        }
    }
}

// ---------------------------------------------------------------- geometry

Vec2 RenderAVLayer::getLimitDistanceToCamera(long long t, bool useFinalSize) {
    if (!is3D()) return Vec2(FLT_MAX, -FLT_MAX);
    RenderComp* comp = parentComp();
    RenderCameraLayer* camera = comp ? comp->cameraLayer() : nullptr;
    const Mat4 view = camera ? inverseOf(camera->getCurrentWorldTransform(true)) : Mat4();
    float w = static_cast<float>(width(true));
    float h = static_cast<float>(height(true));
    const float W = comp ? static_cast<float>(comp->width(true)) : 0.0f;
    const float H = comp ? static_cast<float>(comp->height(true)) : 0.0f;
    Mat4 world;
    if (useFinalSize) {
        Mat4 local;
        const LayerSizeExtendData finalSize = calculateFinalSize(t, local);
        RenderManager* m = manager();
        const Vec2i size = m ? m->settings().convertByResolutionRatio(finalSize.size) : finalSize.size;
        w = static_cast<float>(size.x);
        h = static_cast<float>(size.y);
        const Mat4 savedAE = mLayerLocalAETransform;
        const Mat4 savedGL = mLayerLocalTransform;
        mLayerLocalAETransform = local;
        mLayerLocalTransform = TransformManager::ConvertCoordinateFrom2DTo3D(local, 0.0f, 0.0f);
        world = getCurrentWorldTransform(true);
        mLayerLocalAETransform = savedAE;
        mLayerLocalTransform = savedGL;
    } else {
        world = getCurrentWorldTransform(true);
    }
    const Mat4 m = view * world;
    float nearest = FLT_MAX;
    float farthest = -FLT_MAX;
    const float xs[2] = {0.0f, w};
    const float ys[2] = {0.0f, h};
    for (float x : xs) {
        for (float y : ys) {
            const Vec3 p = m.mult(Vec3(x - W / 2.0f, H / 2.0f - y, 0.0f));
            const float distance = -p.z;
            nearest = std::min(nearest, distance);
            farthest = std::max(farthest, distance);
        }
    }
    return Vec2(nearest, farthest);
}

void RenderAVLayer::getLayerTightBoundingBox(long long t, Vec2& topLeft, Vec2& topRight,
                                             Vec2& bottomRight, Vec2& bottomLeft, bool scaled) {
    RenderComp* comp = parentComp();
    const float W = comp ? static_cast<float>(comp->width(scaled)) : 0.0f;
    const float H = comp ? static_cast<float>(comp->height(scaled)) : 0.0f;
    const Mat4 world = getWorldTransform(t, scaled, false);
    Mat4 m;
    if (seenThroughCamera(this) && comp) {
        RenderCameraLayer* camera = comp->cameraLayer();
        if (camera)
            m = *camera->getProjectionMatrix() *
                inverseOf(camera->getWorldTransform(t, scaled, false)) * world;
        else
            m = world;
    } else if (comp) {
        m = comp->compOrthoProjectionMatrix() * world;
    } else {
        m = world;
    }
    Vec2 c[4];
    projectCorners(m, static_cast<float>(width(scaled)), static_cast<float>(height(scaled)), W, H, c);
    topLeft = c[0];
    topRight = c[1];
    bottomRight = c[2];
    bottomLeft = c[3];
}

void RenderAVLayer::getLayerTightBoundingBox(Vec2& topLeft, Vec2& topRight, Vec2& bottomRight,
                                             Vec2& bottomLeft, bool scaled) {
    const long long t = parentComp() ? parentComp()->currentLocalTime() : 0;
    getLayerTightBoundingBox(t, topLeft, topRight, bottomRight, bottomLeft, scaled);
}

bool RenderAVLayer::isPointInLayerTightBoundingBox(long long t, const Vec2& point, bool scaled) {
    Vec2 c[4];
    getLayerTightBoundingBox(t, c[0], c[1], c[2], c[3], scaled);
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++) {
        if ((c[i].y > point.y) != (c[j].y > point.y) &&
            point.x < (c[j].x - c[i].x) * (point.y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
            inside = !inside;
    }
    return inside;
}

bool RenderAVLayer::isPointInLayerTightBoundingBox(const Vec2& point, bool scaled) {
    const long long t = parentComp() ? parentComp()->currentLocalTime() : 0;
    return isPointInLayerTightBoundingBox(t, point, scaled);
}

Rect RenderAVLayer::getLayerBoundingBox(bool scaled) {
    Vec2 c[4];
    getLayerTightBoundingBox(c[0], c[1], c[2], c[3], scaled);
    return boundsOf(c);
}

}  // namespace Core
}  // namespace Quorvane
