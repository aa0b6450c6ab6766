// RenderComp: 3-D layers: drawn against a depth buffer, or peeled layer by
// layer where they blend.

#include "renderer/RenderComp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gl/FullScreenRenderPass.h"
#include "gl/GLDepthState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLSampleQuery.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "renderer/AVSource.h"
#include "renderer/CoplanarLayers.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kMaxPeelPasses = 20;

// The far plane of 3-D layers drawn against the depth buffer, unless a layer
// lies farther.
constexpr float kDepthFarPlane = 200000.0f;

constexpr int kMaxQueryPolls = 100;

}  // namespace

void RenderComp::makeDepthBuffer() {
    if (mDepthRenderbuffer >= 0) return;
    mDepthRenderbuffer = static_cast<int>(GLDepthState::makeDepthRenderbuffer(width(true), height(true)));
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

}  // namespace Core
}  // namespace Quorvane
