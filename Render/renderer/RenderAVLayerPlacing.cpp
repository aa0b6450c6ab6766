// RenderAVLayer: where a layer lies each frame, the scale its passes run at
// and its bounding boxes.

#include "renderer/RenderAVLayer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLTexture.h"
#include "renderer/AVLayerBoxes.h"
#include "renderer/AVSource.h"
#include "renderer/CollapsedPlane.h"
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

namespace Quorvane {
namespace Core {

using AVLayerBoxes::boundsOf;
using AVLayerBoxes::inverseOf;
using AVLayerBoxes::within;

namespace {

// The corners (0, 0), (w, 0), (w, h), (0, h) of a layer's quad through `clip`,
// in pixels of a W x H composition, y down.
void projectCorners(const Mat4& clip, float w, float h, float W, float H, Vec2 corners[4]) {
    // Layer space is centred on the composition with y up, so pixel (0, 0) of a 1920 x 1080
    // composition enters the matrix as (-960, 540).
    const float xs[4] = {0.0f, w, w, 0.0f}, ys[4] = {0.0f, 0.0f, h, h};
    for (int i = 0; i < 4; ++i) {
        const Vec3 ndc = clip.multAndProject(Vec3(xs[i] - W / 2.0f, H / 2.0f - ys[i], 0.0f));
        // Normalized coordinates run from -1 to 1 with y up: (-1, 1) becomes pixel (0, 0) and (1,
        // -1) becomes (W, H).
        corners[i] = Vec2((ndc.x + 1.0f) * W / 2.0f, (1.0f - ndc.y) * H / 2.0f);
    }
}

}  // namespace

// Readies the matte first, then the layer's source, then the mask's target, which depends on the
// pass scale the source settles. Text is measured, updated and, if its size changed, measured
// again before that scale is taken.
void RenderAVLayer::prepareForFrame(long long t) {
    DrawingPlace place(drawingPlace());
    RenderLayer* matte = matteLayer();
    // Cleared before any test, so a matte that is now hidden or empty leaves no texture behind
    // from the frame before.
    mMatteTexture = GLTexture();
    mMatteDestination = nullptr;
    if (matte && matte->visibleAtCurrentTime() && matte->layerHasContent()) {
        RenderAVLayer* avMatte = dynamic_cast<RenderAVLayer*>(matte);
        // For a matte that is not a RenderAVLayer the cast gives null, and it counts as having
        // neither mask nor styles.
        const bool matteMask = avMatte && avMatte->hasMask();
        const bool matteStyles = avMatte && avMatte->numberLayerStyle() > 0;
        const long precomp = kPreCompLayer | kAVLayer;
        if (!seenThroughCamera(matte) && !matte->isCollapse() && !matteMask && matte->numValidEffects() == 0 &&
            !matteStyles) {
            // A flat matte without mask, effects or styles needs no compositing of its own, so its
            // output texture is taken directly.
            matte->prepareForFrame(t);
            mMatteTexture = avMatte ? avMatte->outputTexture()
                                    : GLTexture(matte->getOutputTexture(), false);
        } else if ((matte->layerType() & precomp) == precomp && matte->isCollapse() && avMatte &&
                   !avMatte->break3DDepthTest()) {
            if (firstNotice("collapsed track matte of " + layerID()))
                VELogError("Not support collapsed composite as a TrkMat layer (%s)", logPlace().c_str());
        } else if (parentComp() && frameBufferManager()) {
            GLFrameBufferManager* frameBuffers = frameBufferManager();
            // The other mattes are drawn as they appear in the composition. The target stays in
            // mMatteDestination because mMatteTexture refers to its texture and is read later in
            // the frame.
            mMatteDestination = parentComp()->generateDestination();
            frameBuffers->pushDestination(mMatteDestination);
            // Wherever the matte draws nothing, its texture must read as transparent.
            GLDrawState::clearTransparent();
            matte->draw(GLTexture(), t);
            frameBuffers->popDestination(false);
            mMatteTexture = GLTexture(mMatteDestination->grabTextureForRead(false), false);
        }
    }

    RenderLayer::prepareForFrame(t);

    AVSource* source = layerSource();
    // Back to 1 before the source is looked at: only the text branch raises it, and the mask below
    // reads whatever is left here.
    setPassScale(1.0f);
    mFittedThrough = nullptr;
    mVideoDrawnThrough = nullptr;
    if (source) {
        if (source->sourceType() == kRenderComp && isCollapse() && !break3DDepthTest()) {
            source->update(this, parentTimeToLocalTime(t), false);
        } else if (source->sourceType() == kTextSource) {
            // The scale has to reach the source before update(), and the anchor offset and size
            // are read only after it, so that they belong to the updated text.
            float shown = textDisplayScale(t);
            source->setTextDisplayScale(this, shown);
            source->update(this, t, true);
            const Vec2 offset = source->getTextAnchorOffset(false);
            mTransformManager.setAnchorOffset(Vec3(-offset.x, -offset.y, 0.0f));
            DrawableShape* shape =
                hasMask() ? mMaskRender->getDrawableShape() : nullptr;
            if (shape) {
                const Vec2 scaled = source->getTextAnchorOffset(true);
                // The mask's shape takes the offset asked for with true, while the layer's
                // transform above takes the one asked for with false. Both are negated.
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
                    // The projection spans the layer's size, centred on zero, so it must be
                    // rebuilt whenever that size changes.
                    projection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1, 100);
                    shape->setProjection(projection);
                }
                // The shown scale is that of the layer's corners, and whether
                // the mask and effects fit the picture limits at it depends
                // on the size too: at a new one (the first frame's among
                // them) the scale is taken again.
                const float sized = textDisplayScale(t);
                // The text is updated a second time only if the new size really changed the scale.
                if (sized != shown) {
                    shown = sized;
                    source->setTextDisplayScale(this, shown);
                    source->update(this, t, true);
                }
            }
            // Comes after the last update(), since textPassScale() reads the step the provider has
            // drawn at.
            setPassScale(textPassScale(source, shown));
        } else if (!(mFittedThrough = fittedVideoThrough(source, t))) {
            // Reached only when fittedVideoThrough() gave null. Otherwise mFittedThrough is kept
            // and the source is not updated here.
            source->update(this, parentTimeToLocalTime(t), true);
        }
    }

    if (mMaskRender) {
        // At a pass scale the mask's target holds the picture pixel for pixel.
        EffectContext context;
        context.settings = manager() ? &manager()->settings() : nullptr;
        context.passScale = passScale();
        // At a pass scale of 1 a zero size is handed over, which replaces a scaled size set for an
        // earlier frame.
        const Vec2i target = passScale() != 1.0f ? context.scaled(mLayerSizeExtendData.baseSize) : Vec2i();
        mMaskRender->setTargetSize(target.x, target.y);
    }

    if (!mLayerStyles.empty()) {
        makeStyleBlendPasses();
    }
}

// Gives the pass its matrices in one of three ways: a 3-D layer gets camera, transform and
// projection apart, a 2-D layer in a collapsed 3-D plane gets the camera folded into its
// transform, and the rest use the composition's orthographic projection. Without
// withLayerTransform the layer's own transform is left out.
void RenderAVLayer::placeLayer(CompositeRenderPass* pass, bool withLayerTransform) {
    RenderComp* comp = parentComp();
    Mat4 identity;
    const Mat4 transform = withLayerTransform ? getCurrentWorldTransform(true) : identity;
    if (is3D() && comp) {
        RenderCameraLayer* camera = comp->cameraLayer();
        // The view is the inverse of the camera's place in the world. With no camera both view and
        // projection are identity.
        pass->setCamera(camera ? inverseOf(camera->getCurrentWorldTransform(true)) : identity);
        pass->setTransform(transform);
        pass->setProjection(camera ? *camera->getProjectionMatrix() : identity);
    } else if (comp && liesInCollapsed3DPlane(this)) {
        // A 2-D pass: the camera goes into its transform.
        RenderCameraLayer* camera = comp->cameraLayer();
        // Applied right to left: the layer is placed in the world first, then brought into the
        // camera's space.
        pass->setTransform(camera ? inverseOf(camera->getCurrentWorldTransform(true)) * transform : transform);
        pass->setProjection(camera ? *camera->getProjectionMatrix() : identity);
    } else {
        pass->setTransform(transform);
        pass->setProjection(comp ? comp->compOrthoProjectionMatrix() : identity);
    }
}

// Measures how many composition pixels one unscaled layer pixel covers, by projecting the quad and
// comparing edge lengths. A 200 pixel wide layer enlarged three times at full resolution has a 600
// pixel top edge, giving 3. Cases that cannot be measured give 1.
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
    // Under perspective opposite edges differ in length, so the longer one decides and the nearer
    // side keeps its detail.
    const float across = std::max(c[0].distance(c[1]), c[3].distance(c[2])) / w;
    const float down = std::max(c[0].distance(c[3]), c[1].distance(c[2])) / h;
    const float scale = std::max(across, down);
    // A corner in the camera's own plane can make the projection divide by zero, so a scale that
    // is infinite or not a number becomes 1.
    if (!std::isfinite(scale)) return 1.0f;
    // Through a mask or effects the text is drawn at the shown scale only
    // where their targets at that scale stay within the picture limits.
    if ((hasMask() || numValidEffects() > 0) && !passesFitAtStep(t, TextSourceProvider::displayStepFor(scale)))
        return 1.0f;
    return scale;
}

// Tells whether the masks' and effects' targets would stay within the picture limits if enlarged
// by `step`. Steps of 1 or less are accepted without measuring.
bool RenderAVLayer::passesFitAtStep(long long t, float step) {
    if (step <= 1.0f) return true;
    // The chain's growth in layer pixels, as it is at a pass scale of 1.
    const float pass = passScale();
    // The pass scale is changed only for this measurement and must be put back, as the rest of the
    // frame still relies on it.
    setPassScale(1.0f);
    Mat4 unused;
    const LayerSizeExtendData grown = calculateFinalSize(t, unused);
    setPassScale(pass);
    const Vec2i& base = mLayerSizeExtendData.baseSize;
    // No size yet (before the text's first picture): taken again once it has one.
    if (base.x <= 0 || base.y <= 0) return true;
    // Effects may leave the result smaller than the source, so the larger of both sizes is tested.
    const double w = std::max(base.x, grown.size.x), h = std::max(base.y, grown.size.y);
    const double limit = static_cast<double>(LLONG_MAX) / 4.0;
    // Tested before the casts, because converting a double beyond the range of long long is
    // undefined. Written as !(a < b), it also rejects a value that is not a number.
    if (!(w * step < limit) || !(h * step < limit)) return false;
    // Rounded up so that a partial pixel counts: 1001 pixels at a step of 1.5 are 1501.5, tested
    // as 1502.
    return pictureSizeAllowed(static_cast<long long>(std::ceil(w * step)), static_cast<long long>(std::ceil(h * step)));
}

// Finds the scale for a text layer's mask and effect passes. Without either there are no such
// passes, and the scale stays 1.
float RenderAVLayer::textPassScale(AVSource* source, float shown) {
    RenderManager* renderManager = manager();
    if (!renderManager || (!hasMask() && numValidEffects() == 0)) return 1.0f;
    // The ratio is a percentage, so 50 becomes 0.5. The one percent margin below keeps rounding in
    // the measured scale from enlarging the passes: at 0.5, a shown scale of 0.503 still gives 1.
    const float ratio = static_cast<float>(renderManager->settings().mResolutionRatio) / 100.0f;
    // Shown at the layer's own size or smaller: the passes keep that size.
    if (!(ratio > 0.0f) || !(shown > ratio * 1.01f)) return 1.0f;
    TextSourceProvider* provider = source->getTextProvider();
    const float drawn = provider ? static_cast<float>(provider->drawnStep()) : 1.0f;
    // The text's picture holds `drawn` pixels per layout pixel: the passes
    // take it pixel for pixel.
    const float scale = drawn / ratio;
    // Three drawn pixels per layout pixel at a ratio of 0.5 give 6. The passes are never run below
    // the layer's own size.
    return scale > 1.0f ? scale : 1.0f;
}

// Returns the nearest distance in x and the farthest in y. A 2-D layer gets the reversed pair
// FLT_MAX, -FLT_MAX, which changes nothing when merged with other ranges by min and max.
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
        // The world transform is wanted for the grown box, so both forms of the local transform
        // are swapped for the call and then restored. Leaving between these steps would keep the
        // layer displaced.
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
            // The four corners are enough: distance changes linearly across a flat quad, so its
            // extremes lie at corners.
            const Vec3 p = m.mult(Vec3(x - W / 2.0f, H / 2.0f - y, 0.0f));
            // The camera looks along negative z, so negating makes distances in front of it
            // positive.
            const float distance = -p.z;
            nearest = std::min(nearest, distance);
            farthest = std::max(farthest, distance);
        }
    }
    return Vec2(nearest, farthest);
}

// Projects the layer's quad at time t, which need not be the current frame, into composition
// pixels with y down. The corners follow the layer's rotation and perspective, so they need not
// form an upright rectangle.
void RenderAVLayer::getLayerTightBoundingBox(long long t, Vec2& topLeft, Vec2& topRight,
                                             Vec2& bottomRight, Vec2& bottomLeft, bool scaled) {
    RenderComp* comp = parentComp();
    // Without a composition W and H are 0, which brings finite corners out at (0, 0).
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
    // The composition's current time is used, or 0 for a layer outside one.
    const long long t = parentComp() ? parentComp()->currentLocalTime() : 0;
    getLayerTightBoundingBox(t, topLeft, topRight, bottomRight, bottomLeft, scaled);
}

// Counts the quad's edges that lie to the right of the point, and an odd count means inside. For a
// square from 0 to 10, the point (5, 5) has one such edge, while (-5, 5) has two and (15, 5) none.
bool RenderAVLayer::isPointInLayerTightBoundingBox(long long t, const Vec2& point, bool scaled) {
    Vec2 c[4];
    getLayerTightBoundingBox(t, c[0], c[1], c[2], c[3], scaled);
    bool inside = false;
    // j trails i by one corner and starts at 3, so the closing edge from the last corner to the
    // first is tested too.
    for (int i = 0, j = 3; i < 4; j = i++) {
        // Only an edge whose ends lie on different sides of the point's row goes on to the
        // division, so c[j].y - c[i].y cannot be zero there.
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

// The upright rectangle around the tight quad at the current time. For a rotated layer it also
// takes in points that isPointInLayerTightBoundingBox() rejects.
Rect RenderAVLayer::getLayerBoundingBox(bool scaled) {
    Vec2 c[4];
    getLayerTightBoundingBox(c[0], c[1], c[2], c[3], scaled);
    return boundsOf(c);
}

}  // namespace Core
}  // namespace Quorvane
