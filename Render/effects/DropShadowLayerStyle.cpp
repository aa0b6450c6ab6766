#include "effects/DropShadowLayerStyle.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "effects/EffectRows.h"
#include "gl/GLPassState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderLayerStyleRegistrar<DropShadowLayerStyle> gRegistrar("dropShadow/enabled");

// The narrowest blur, in output pixels, whose kept picture may move by a
// fraction of a pixel.
constexpr float kFractionalMoveBlur = 20.0f;

// Drawn in place, the layer's pixels are written with this alpha until the
// rest of the area is drawn: the picture below is opaque there.
const char kMarkedAlpha[] = "(254.0 / 255.0)";

// shadowFinish(layerColor, previousColor): what the style's passes make of a
// pixel, each rounded as its target rounds it: the moved blur in the shadow
// colour blended with the picture below, the layer over that, and the result
// over the picture below at the layer's opacity. Over nothing the blend
// mode has nothing to mix with, so no mode function is named.
std::string finishFunctions(BlendMode mode, bool defineMode, bool overNothing = false) {
    std::string text = defineMode && !overNothing ? BlendModes::GetBlendDefineStr(mode) : std::string();
    const std::string onBelow =
        overNothing ? std::string("   return sourceColor;\n")
                    : "   return vec4((1.0 - previousColor.a) * sourceColor.rgb + previousColor.a * " +
                          BlendModes::GetBlendName(mode) + "(previousColor.rgb, sourceColor.rgb), sourceColor.a);\n";
    // toTargetLevels: to 8-bit levels as a target stores them (halves to even).
    text +=
        "vec4 toTargetLevels(vec4 c) {\n"
        "   vec4 v = clamp(c, 0.0, 1.0) * 255.0;\n"
        "   vec4 r = floor(v + 0.5);\n"
        "   r -= step(0.5, r - v) * step(0.5, mod(r, 2.0));\n"
        "   return r / 255.0;\n"
        "}\n"
        "uniform sampler2D shadowTexture;\n"
        "uniform vec2 shadowOrigin;\n"
        "uniform vec2 shadowExtent;\n"
        "uniform float shadowAlpha;\n"
        "uniform float styleLayerAlpha;\n"
        // The picture's box in the texture (corner, size), and when it is a
        // box of a larger texture its outermost texel centres.
        "uniform vec4 shadowRegion;\n"
        "uniform vec4 shadowClamp;\n"
        "uniform float shadowInRegion;\n"
        // The moved blur in the shadow colour at the pixel.
        "vec4 shadowSample() {\n"
        "   vec2 shadowCoords = (gl_FragCoord.xy - shadowOrigin) / shadowExtent;\n"
        "   vec4 sourceColor = vec4(0.0);\n"
        "   if (all(greaterThanEqual(shadowCoords, vec2(0.0))) && all(lessThanEqual(shadowCoords, vec2(1.0))))\n"
        "   {\n"
        "      vec2 uv = shadowRegion.xy + shadowCoords * shadowRegion.zw;\n"
        "      if (shadowInRegion > 0.5) uv = clamp(uv, shadowClamp.xy, shadowClamp.zw);\n"
        "      sourceColor = texture2D(shadowTexture, uv);\n"
        "   }\n"
        "   sourceColor.a = sourceColor.a * shadowAlpha;\n"
        "   return sourceColor;\n"
        "}\n"
        // A sample with some alpha blended with the picture below; its alpha
        // mixes it with that picture once, when drawn over it.
        "vec4 shadowOnBelow(vec4 sourceColor, vec4 previousColor) {\n" +
        onBelow +
        "}\n"
        // The styled pixel at the layer's opacity over the picture below.
        "vec4 styledOver(vec4 styled, vec4 previousColor) {\n"
        "   float sa = styled.a * styleLayerAlpha;\n"
        "   float outAlpha = sa + previousColor.a * (1.0 - sa);\n"
        "   if (outAlpha <= 0.0) return vec4(0.0);\n"
        "   return vec4((1.0 - sa / outAlpha) * previousColor.rgb + sa / outAlpha * "
        "((1.0 - previousColor.a) * styled.rgb + previousColor.a * styled.rgb), outAlpha);\n"
        "}\n"
        "vec4 shadowFinish(vec4 layerColor, vec4 previousColor) {\n"
        // An opaque layer pixel at full opacity hides its shadow.
        "   if (layerColor.a >= 1.0 && styleLayerAlpha >= 1.0) return vec4(layerColor.rgb, 1.0);\n"
        "   vec4 sourceColor = shadowSample();\n"
        // Neither the layer nor its shadow: the picture below as it is.
        "   if (sourceColor.a == 0.0 && layerColor.a == 0.0)\n"
        "      return previousColor.a > 0.0 ? previousColor : vec4(0.0);\n"
        "   vec4 shadow = sourceColor.a != 0.0 ? shadowOnBelow(sourceColor, previousColor) : sourceColor;\n"
        "   shadow = toTargetLevels(shadow);\n"
        "   float layerAlpha = layerColor.a;\n"
        "   float styledAlpha = layerAlpha + shadow.a * (1.0 - layerAlpha);\n"
        "   vec4 styled = vec4(0.0);\n"
        "   if (styledAlpha > 0.0)\n"
        "      styled = vec4((1.0 - layerAlpha / styledAlpha) * shadow.rgb + layerAlpha / styledAlpha * "
        "((1.0 - shadow.a) * layerColor.rgb + shadow.a * layerColor.rgb), styledAlpha);\n"
        "   return styledOver(toTargetLevels(styled), previousColor);\n"
        "}\n"
        // shadowFinish(vec4(0.0), previousColor) where no layer pixel is: the
        // shadow as its target holds it is already what the layer's pass
        // makes of it (rounding a rounded pixel again keeps it).
        "vec4 shadowOver(vec4 previousColor) {\n"
        "   vec4 sourceColor = shadowSample();\n"
        "   if (sourceColor.a == 0.0) return previousColor.a > 0.0 ? previousColor : vec4(0.0);\n"
        "   return styledOver(toTargetLevels(shadowOnBelow(sourceColor, previousColor)), previousColor);\n"
        "}\n";
    return text;
}

}  // namespace

// Drop shadows of several layers whose kept blurs do not hold, redrawn
// together: the layers' pictures in one target, the blurs' passes in one
// target each (PyramidBatch), and each style's blur then upsampled into its
// own target as its own blur would.
class DropShadowBatch : public RenderLayerStyle::AheadBatch {
public:
    struct Member {
        DropShadowLayerStyle* style = nullptr;
        GLRenderDestination::Box frame;
        RenderLayerStyle::DrawLayer drawLayer;
        GaussianKernel kernel;
        // Its blur goes to the batch's shared target: it redraws every frame.
        bool shared = false;
    };
    void add(Member member) { mMembers.push_back(std::move(member)); }
    void draw(long long frame) override;

private:
    // The largest side of the batch's targets (16 MiB each at most).
    static constexpr int kLargest = 2048;
    std::vector<Member> mMembers;
    PyramidBatch mPyramid;
    // Counts the draws of the shared target: a kept blur there holds while
    // the count it was drawn at does.
    std::shared_ptr<unsigned long long> mGeneration = std::make_shared<unsigned long long>(0);
};

void DropShadowBatch::draw(long long frame) {
    std::vector<Member> members;
    members.swap(mMembers);
    if (members.empty()) return;
    RenderLayer* layer = members[0].style->parent();
    GLFrameBufferManager* frameBuffers = layer ? layer->frameBufferManager() : nullptr;
    if (!frameBuffers) return;
    std::vector<Vec2i> sizes;
    for (const Member& m : members) sizes.emplace_back(m.frame.x1 - m.frame.x0, m.frame.y1 - m.frame.y0);
    std::vector<GLRenderDestination::Box> regions;
    int width = 0, height = 0;
    // What does not fit is left out: those styles redraw on their own when
    // their layers draw.
    while (!PyramidBatch::place(sizes, kLargest, regions, width, height)) {
        if (sizes.size() <= 1) return;
        sizes.resize(sizes.size() / 2);
        members.resize(sizes.size());
    }

    GLRenderDestination* pictures = mPyramid.sourceTarget(width, height);
    pictures->setView(GLRenderDestination::View());
    frameBuffers->pushDestination(pictures);
    // Only the regions are read (the blur keeps to them): only they are cleared.
    for (size_t i = 0; i < members.size(); ++i) clearBox(regions[i]);
    std::vector<PyramidBatch::Job> jobs;
    std::vector<DropShadowLayerStyle*> styles;
    std::vector<GLRenderDestination::Box> boxes, opaques;
    for (size_t i = 0; i < members.size(); ++i) {
        const GLRenderDestination::Box& r = regions[i];
        GLRenderDestination::Box drawn, opaque;
        members[i].drawLayer(pictures, r, drawn, opaque);
        // In the picture's own pixels, inside its region.
        const auto local = [&r](const GLRenderDestination::Box& b) {
            const GLRenderDestination::Box in{std::max(b.x0, r.x0) - r.x0, std::max(b.y0, r.y0) - r.y0,
                                              std::min(b.x1, r.x1) - r.x0, std::min(b.y1, r.y1) - r.y0};
            return in.empty() ? GLRenderDestination::Box() : in;
        };
        const GLRenderDestination::Box box = local(drawn);
        if (box.empty()) continue;
        PyramidBatch::Job job;
        job.region = r;
        job.kernel = members[i].kernel;
        job.box = box;
        job.shared = members[i].shared;
        job.write = TapProgram::kWriteFill;
        job.fill = members[i].style->mColor;
        jobs.push_back(job);
        styles.push_back(members[i].style);
        boxes.push_back(box);
        opaques.push_back(local(opaque));
        // The frame the style's blur and kept picture are drawn for.
        members[i].style->setFrame(members[i].frame);
    }
    frameBuffers->popDestination(false);
    bool shared = false;
    for (const PyramidBatch::Job& job : jobs) shared = shared || job.shared;
    // What the shared target held goes.
    if (shared) ++*mGeneration;
    if (jobs.empty() || !mPyramid.draw(frameBuffers, GLTexture(pictures->grabTextureForRead(false), false), width,
                                       height, jobs)) {
        for (DropShadowLayerStyle* style : styles) style->setFrame(GLRenderDestination::Box());
        return;
    }
    const GLTexture picturesTexture(pictures->grabTextureForRead(false), false);
    for (size_t i = 0; i < jobs.size(); ++i) {
        DropShadowLayerStyle* style = styles[i];
        RenderComp* comp = style->parent() ? style->parent()->parentComp() : nullptr;
        if (comp) {
            const Vec2i compSize(comp->width(true), comp->height(true));
            style->setLayerTexture(picturesTexture, GLTexture());
            style->setLayerBox(boxes[i], opaques[i]);
            style->mDrawingAhead = true;
            if (jobs[i].shared) {
                ++style->mBlurDraws;
                style->keepBlur(compSize, frame, mPyramid.sharedOutput().id);
                DropShadowLayerStyle::KeptBlur& k = *style->mKept;
                k.shared = true;
                k.region = jobs[i].region;
                k.textureSize = Vec2i(width, height);
                k.batch = mGeneration;
                k.generation = *mGeneration;
            } else {
                style->mBlur->setPrepared(jobs[i].prepared);
                style->drawBlur(compSize, frame);
            }
            style->mDrawingAhead = false;
        }
        style->setFrame(GLRenderDestination::Box());
        style->setLayerTexture(GLTexture(), GLTexture());
    }
}

DropShadowLayerStyle::DropShadowLayerStyle(RenderAVLayer* layer) : RenderLayerStyle(layer, 8) { makeBlur(); }

bool DropShadowLayerStyle::joinAhead(std::unique_ptr<AheadBatch>& batch, const GLRenderDestination::Box& frame,
                                     DrawLayer drawLayer, long long time) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp || mRows.empty() || !mKeepsBlur || !mPlacement.keepable || frame.empty() || mLayerBox.empty() ||
        holdsForInPlace(time)) {
        mJoinedAheadLast = false;
        return false;
    }
    // The kernel the blur takes for the frame's size.
    const GaussianKernel kernel = GaussianKernel::forSize(std::round(context().scaled(mSize)));
    if (!PyramidBatch::takes(kernel)) return false;
    auto* shadows = dynamic_cast<DropShadowBatch*>(batch.get());
    if (!batch) batch.reset(shadows = new DropShadowBatch());
    if (!shadows) return false;
    shadows->add(DropShadowBatch::Member{this, frame, std::move(drawLayer), kernel, mJoinedAheadLast});
    mJoinedAheadLast = true;
    return true;
}

DropShadowLayerStyle::~DropShadowLayerStyle() = default;

void DropShadowLayerStyle::makeBlur() {
    RenderLayer* layer = parent();
    RenderManager* manager = layer ? layer->manager() : nullptr;
    mBlur.emplace(manager, true);
    for (const LayerStyleRow& row : mRows.values) mBlur->addAnimation(row.values[2]);
    mFinalPass.emplace(layer);
    mShadowPass.emplace(layer);
    // Read one texel per pixel: the layer's chain and the targets below are
    // the composition's size. The moved shadow is resampled.
    mFinalPass->setReadsWholeTexels(true, true);
    mShadowPass->setReadsWholeTexels(false, true);
    // The last blend draws the shadow over the picture below at its alpha.
    mShadowPass->setMixesBelow(false);
}

void DropShadowLayerStyle::setParent(PassHost* parent) {
    RenderLayerStyle::setParent(parent);
    makeBlur();
}

void DropShadowLayerStyle::loadFromJson(const rapidjson::Value& json, Config* config) {
    std::vector<LayerStyleRow> rows = loadLayerStyleRows(json, config, 8, matchName());
    for (const LayerStyleRow& row : rows) {
        mRows.values.push_back(row);
        mBlur->addAnimation(row.values[2]);
    }
}

void DropShadowLayerStyle::prepareForFrame(long long frame) {
    if (mRows.empty()) return;
    LayerStyleRow row;
    mRows.take(frame, row);
    const bool moved = row.values[0] != mAngle || row.values[1] != mDistance;
    mMode = row.mode;
    mColor = row.color;
    mAngle = row.values[0];
    mDistance = row.values[1];
    mSize = row.values[2];
    if (!moved) return;
    const float d = context().scaled(mDistance);
    // The shadow falls away from the light.
    const float a = (180.0f + mAngle) * 0.017453292f;
    mShift = Vec2(d * std::cos(a), d * std::sin(a));
    mOffset.setTranslate(mShift.x, mShift.y);
}

GLRenderDestination::Box DropShadowLayerStyle::compFrame(const Vec2i& compSize) const {
    return mFrame.empty() ? GLRenderDestination::Box{0, 0, compSize.x, compSize.y} : mFrame;
}

bool DropShadowLayerStyle::keptBlurHolds(const Vec2i& compSize, Vec2& move) {
    const KeptBlur& k = *mKept;
    const LayerPlacement& now = mPlacement;
    if (!mKeepsBlur || !k.valid || !now.keepable || now.stamp != k.placement.stamp || now.size != k.placement.size ||
        now.alpha != k.placement.alpha || !mColor.equal(k.color) || mSize != k.size ||
        compSize != k.compSize || !keptOutputHolds(k) || mLayerBox.empty())
        return false;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 13 && now.transform.m[i] != k.placement.transform.m[i]) return false;
    // Both boxes, grown by the blur, lie inside their frames: nothing of the
    // blurred picture was cut at its edges.
    const GLRenderDestination::Box frame = compFrame(compSize);
    const GLRenderDestination::Box box{mLayerBox.x0 + frame.x0, mLayerBox.y0 + frame.y0, mLayerBox.x1 + frame.x0,
                                       mLayerBox.y1 + frame.y0};
    move = Vec2(now.transform.m[12] - k.placement.transform.m[12], now.transform.m[13] - k.placement.transform.m[13]);
    // Where a box grown by the blur reaches past its frame, the blurred
    // picture was cut there: it still holds when the layer has not moved
    // across that edge and both were cut at the same place.
    const int reach = static_cast<int>(std::ceil(mBlur->kernel().reach)) + 2;
    const auto sideHolds = [reach](int keptEdge, int keptFrame, int edge, int frameEdge, int outward, float along) {
        const bool cutKept = (keptEdge + outward * reach - keptFrame) * outward > 0;
        const bool cut = (edge + outward * reach - frameEdge) * outward > 0;
        return (!cutKept && !cut) || (along == 0.0f && keptFrame == frameEdge);
    };
    if (!sideHolds(k.box.x0, k.frame.x0, box.x0, frame.x0, -1, move.x) ||
        !sideHolds(k.box.x1, k.frame.x1, box.x1, frame.x1, 1, move.x) ||
        !sideHolds(k.box.y0, k.frame.y0, box.y0, frame.y0, -1, move.y) ||
        !sideHolds(k.box.y1, k.frame.y1, box.y1, frame.y1, 1, move.y))
        return false;
    // Moved by a fraction of a pixel, the kept picture is resampled once more:
    // within a level of blurring anew only where the blur is wide enough to
    // leave no sharp bend (measured on hard edges: 2-4 levels below 16 pixels).
    const bool whole = std::fabs(move.x - std::round(move.x)) < 1e-3f && std::fabs(move.y - std::round(move.y)) < 1e-3f;
    return whole || mBlur->blurPixels() >= kFractionalMoveBlur;
}

void DropShadowLayerStyle::drawBlur(const Vec2i& compSize, long long frame) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp) return;
    mBlur->setWidth(comp->width(false));
    mBlur->setHeight(comp->height(false));
    mBlur->setTargetSize(targetSize());
    mBlur->setColor(mColor);
    // The blur's passes draw only the layer's box grown by the blur; its own
    // target is cleared whole, since the offset shadow may read anywhere.
    mBlur->setDrawBox(mLayerBox);
    {
        ScopedScissor whole{BlurBox()};
        mBlur->draw(mLayerTexture, frame);
    }
    ++mBlurDraws;
    keepBlur(compSize, frame, mBlur->getOutputTexture());
}

void DropShadowLayerStyle::keepBlur(const Vec2i& compSize, long long frame, unsigned output) {
    const GLRenderDestination::Box target = compFrame(compSize);
    KeptBlur& k = *mKept;
    k.valid = mPlacement.keepable && !mLayerBox.empty();
    k.placement = mPlacement;
    k.box = GLRenderDestination::Box{mLayerBox.x0 + target.x0, mLayerBox.y0 + target.y0, mLayerBox.x1 + target.x0,
                                     mLayerBox.y1 + target.y0};
    k.frame = target;
    k.color = mColor;
    k.size = mSize;
    k.compSize = compSize;
    k.output = output;
    k.frameDrawn = frame;
    k.ahead = mDrawingAhead;
    k.shared = false;
    k.batch.reset();
}

bool DropShadowLayerStyle::keptOutputHolds(const KeptBlur& k) {
    if (!k.shared) return k.output == mBlur->getOutputTexture();
    const std::shared_ptr<const unsigned long long> generation = k.batch.lock();
    return generation && *generation == k.generation;
}

void DropShadowLayerStyle::drawSelf(GLTexture input, long long frame) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    GLFrameBufferManager* frameBuffers = parent() ? parent()->frameBufferManager() : nullptr;
    if (!comp || !frameBuffers) return;
    const Vec2i compSize(comp->width(true), comp->height(true));
    const Vec2i size = targetSize();
    const GLRenderDestination::Box target = compFrame(compSize);
    // The blurred picture's centre from the target's, and its size.
    Vec2 shift = mShift;
    Vec2i pictureSize = size;
    Vec2 move;
    if (!mKept->ahead && keptBlurHolds(compSize, move)) {
        const GLRenderDestination::Box& kept = mKept->frame;
        shift = Vec2(shift.x + move.x + 0.5f * static_cast<float>(kept.x0 + kept.x1 - target.x0 - target.x1),
                     shift.y + move.y + 0.5f * static_cast<float>(kept.y0 + kept.y1 - target.y0 - target.y1));
        pictureSize = Vec2i(kept.x1 - kept.x0, kept.y1 - kept.y0);
    } else {
        drawBlur(compSize, frame);
    }
    Affine offset = mOffset;
    // The shadow pass draws in the composition's pixels, reading the picture
    // below where it lies: its target shows the frame through a viewport.
    const Vec2 toFrame(0.5f * static_cast<float>(target.x0 + target.x1 - compSize.x),
                       0.5f * static_cast<float>(target.y0 + target.y1 - compSize.y));
    offset.setTranslate(shift.x + toFrame.x, shift.y + toFrame.y);
    GLRenderDestination* shadow = comp->generateDestination(size.x, size.y);
    if (!mFrame.empty())
        shadow->setView(GLRenderDestination::View{-target.x0, -target.y0, compSize.x, compSize.y});

    frameBuffers->pushDestination(shadow);
    const GLRenderDestination::Box area = drawnArea(size);
    // The shadow pass writes every pixel the moved picture covers; only where
    // the drawn area reaches past that is a clear needed.
    const Vec2 centre(0.5f * static_cast<float>(size.x) + shift.x, 0.5f * static_cast<float>(size.y) + shift.y);
    const Vec2 half(0.5f * static_cast<float>(pictureSize.x), 0.5f * static_cast<float>(pictureSize.y));
    if (!withinMovedFrame(Vec2(centre.x - half.x, centre.y - half.y), Vec2(centre.x + half.x, centre.y + half.y),
                          area)) {
        GLPassScope clear(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f)));
    }
    mShadowPass->setAlpha(mColor.a(), true);
    mShadowPass->setSourceTextureSize(
        Vec2(static_cast<float>(pictureSize.x), static_cast<float>(pictureSize.y)));
    mShadowPass->setTransForm(offset);
    mShadowPass->setProjection(comp->compOrthoProjectionMatrix());
    mShadowPass->setPreviousTexture(mPreviousTexture);
    mShadowPass->setBlendMode(mMode);
    const GLTexture blurred(mBlur->getOutputTexture());
    if (input.id == mLayerTexture.id && !mLayerOpaque.empty()) {
        // Where the layer's own picture is opaque, the last pass gives that
        // picture whatever the shadow target holds: the shadow is drawn only
        // around it.
        for (const GLRenderDestination::Box& part : GLRenderDestination::outside(area, mLayerOpaque)) {
            ScopedScissor scissor(part);
            mShadowPass->draw(blurred, frame);
        }
    } else {
        mShadowPass->draw(blurred, frame);
    }
    frameBuffers->popDestination(false);
    shadow->setView(GLRenderDestination::View());

    mFinalPass->setBlendMode(kBlendNormal);
    mFinalPass->setPreviousTexture(GLTexture(shadow->grabTextureForRead(false)));
    mFinalPass->draw(input, frame);
    comp->restoreDestination(shadow);
}

bool DropShadowLayerStyle::redrawForInPlace(long long frame) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp || mRows.empty() || mLayerTexture.id == 0) return false;
    drawBlur(Vec2i(comp->width(true), comp->height(true)), frame);
    return mKept->valid;
}

bool DropShadowLayerStyle::keptForInPlace(long long frame, Vec2& move) {
    RenderLayer* layer = parent();
    RenderComp* comp = layer ? layer->parentComp() : nullptr;
    if (!comp || mRows.empty() || !mFrame.empty()) return false;
    const Vec2i compSize(comp->width(true), comp->height(true));
    const KeptBlur& k = *mKept;
    // A blur drawn for this frame holds as it is, even where the composition's
    // edge cut it.
    const LayerPlacement& now = mPlacement;
    bool drawnNow = k.valid && k.frameDrawn == frame && keptOutputHolds(k) &&
                    k.compSize == compSize && mColor.equal(k.color) && mSize == k.size && now.keepable &&
                    now.stamp == k.placement.stamp && now.size == k.placement.size && now.alpha == k.placement.alpha;
    for (int i = 0; drawnNow && i < 16; ++i) drawnNow = now.transform.m[i] == k.placement.transform.m[i];
    move = Vec2();
    return drawnNow || keptBlurHolds(compSize, move);
}

bool DropShadowLayerStyle::holdsForInPlace(long long frame) {
    Vec2 move;
    return keptForInPlace(frame, move);
}

const CompositeRenderPass::Finish* DropShadowLayerStyle::startInPlace(long long frame, bool overNothing) {
    RenderLayer* layer = parent();
    RenderComp* comp = layer ? layer->parentComp() : nullptr;
    Vec2 move;
    if (!comp || !keptForInPlace(frame, move)) return nullptr;
    const Vec2i compSize(comp->width(true), comp->height(true));
    // Placed as drawSelf() places the kept picture in a whole-composition target.
    const GLRenderDestination::Box& kept = mKept->frame;
    const Vec2 shift(mShift.x + move.x + 0.5f * static_cast<float>(kept.x0 + kept.x1 - compSize.x),
                     mShift.y + move.y + 0.5f * static_cast<float>(kept.y0 + kept.y1 - compSize.y));
    const Vec2 half(0.5f * static_cast<float>(kept.x1 - kept.x0), 0.5f * static_cast<float>(kept.y1 - kept.y0));
    const Mat4& projection = comp->compOrthoProjectionMatrix();
    const auto toPixels = [&](float x, float y) {
        const Vec3 ndc = projection.multAndProject(Vec3(x, y, 0.0f));
        return Vec2((ndc.x + 1.0f) * 0.5f * static_cast<float>(compSize.x),
                    (ndc.y + 1.0f) * 0.5f * static_cast<float>(compSize.y));
    };
    InPlace& p = *mInPlace;
    p.origin = toPixels(shift.x - half.x, shift.y - half.y);
    const Vec2 far = toPixels(shift.x + half.x, shift.y + half.y);
    p.extent = Vec2(far.x - p.origin.x, far.y - p.origin.y);
    if (p.extent.x == 0.0f || p.extent.y == 0.0f) return nullptr;
    p.texture = mKept->output;
    p.inRegion = mKept->shared;
    if (p.inRegion) {
        const GLRenderDestination::Box& r = mKept->region;
        const float w = static_cast<float>(mKept->textureSize.x), h = static_cast<float>(mKept->textureSize.y);
        p.region = Vec4(r.x0 / w, r.y0 / h, (r.x1 - r.x0) / w, (r.y1 - r.y0) / h);
        p.clampBox = Vec4((r.x0 + 0.5f) / w, (r.y0 + 0.5f) / h, (r.x1 - 0.5f) / w, (r.y1 - 0.5f) / h);
    } else {
        p.region = Vec4(0.0f, 0.0f, 1.0f, 1.0f);
    }
    p.layerAlpha = layer->getCurrentAlpha();
    // The layer's composite pass defines its own mode's function; over a
    // picture the finish adds the shadow's, which must not meet the pass's
    // helpers of another mode.
    RenderAVLayer* av = dynamic_cast<RenderAVLayer*>(layer);
    const BlendMode passMode = av ? av->compositeRenderPass()->blendMode() : kBlendNormal;
    if (!overNothing && passMode != kBlendNormal && passMode != mMode) return nullptr;
    if (!p.built || p.mode != mMode || p.overNothing != overNothing || p.passMode != passMode) {
        p.finish.declarations = finishFunctions(mMode, mMode != passMode, overNothing);
        p.finish.body = overNothing ? std::string("gl_FragColor = shadowFinish(toTargetLevels(layerColor), vec4(0.0));\n")
                                    : std::string("vec4 finished = shadowFinish(toTargetLevels(layerColor), previousColor);\n") +
                                          "gl_FragColor = vec4(finished.rgb, " + kMarkedAlpha + ");\n";
        p.finish.setUniforms = [this](GLShader& shader, int unit) { setInPlaceUniforms(shader, unit); };
        if (p.mode != mMode) {
            p.shader.reset();
            p.aroundShader.reset();
        }
        p.mode = mMode;
        p.passMode = passMode;
        p.overNothing = overNothing;
        p.built = true;
    }
    return &p.finish;
}

void DropShadowLayerStyle::setInPlaceUniforms(GLShader& shader, int unit) const {
    const InPlace& p = *mInPlace;
    shader.setUniformTexture("shadowTexture", GL_TEXTURE_2D, p.texture, unit);
    shader.setUniform2f("shadowOrigin", p.origin);
    shader.setUniform2f("shadowExtent", p.extent);
    shader.setUniform1f("shadowAlpha", mColor.a());
    shader.setUniform1f("styleLayerAlpha", p.layerAlpha);
    shader.setUniform4f("shadowRegion", p.region);
    shader.setUniform4f("shadowClamp", p.clampBox);
    shader.setUniform1f("shadowInRegion", p.inRegion ? 1.0f : 0.0f);
}

namespace {

// A program of the in-place finish's functions over the whole target: `main`
// writes gl_FragColor.
std::unique_ptr<GLShader> inPlaceProgram(BlendMode mode, bool fetch, const std::string& main) {
    const std::string vs =
        "attribute vec2 position;\n"
        "attribute vec2 inCoords;\n"
        "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
    const std::string fs = std::string(fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n" : "") +
                           "#ifdef GL_ES\n"
                           "precision highp float;\n"
                           "precision highp sampler2D;\n"
                           "#endif\n" +
                           finishFunctions(mode, true) + "void main() {\n" + main + "}\n";
    std::unique_ptr<GLShader> shader(new GLShader(vs, fs));
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

void DropShadowLayerStyle::drawInPlaceProgram(GLShader& shader, const std::vector<GLRenderDestination::Box>& boxes) {
    InPlace& p = *mInPlace;
    if (!p.quad.ready()) p.quad.upload(kFullTargetQuad);
    for (const GLRenderDestination::Box& box : boxes) {
        GLPassState state{&shader};
        state.noDepth = true;
        state.scissor = box;
        GLPassScope pass(state);
        setInPlaceUniforms(shader, 0);
        p.quad.draw(shader, GL_TRIANGLE_FAN);
        shader.unuseProgram();
    }
    GLPassScope::unbindTexture(0);
}

void DropShadowLayerStyle::finishInPlace(const GLRenderDestination::Box& area, long long) {
    InPlace& p = *mInPlace;
    if (!p.built || area.empty()) return;
    if (!p.shader)
        p.shader = inPlaceProgram(p.mode, true,
                                  "   vec4 below = gl_LastFragData[0];\n"
                                  // Only a marked pixel turns opaque: any other
                                  // takes the shadow over it as it is.
                                  "   if (abs(below.a * 255.0 - 254.0) < 0.5) gl_FragColor = vec4(below.rgb, 1.0);\n"
                                  "   else gl_FragColor = shadowOver(below);\n");
    drawInPlaceProgram(*p.shader, {area});
}

void DropShadowLayerStyle::drawAroundInPlace(const GLRenderDestination::Box& area,
                                             const GLRenderDestination::Box& covered, long long) {
    InPlace& p = *mInPlace;
    if (!p.built || area.empty()) return;
    if (!p.aroundShader) p.aroundShader = inPlaceProgram(p.mode, false, "   gl_FragColor = shadowOver(vec4(0.0));\n");
    drawInPlaceProgram(*p.aroundShader, GLRenderDestination::outside(area, covered));
}

bool DropShadowLayerStyle::fillsTarget() const {
    RenderLayer* layer = parent();
    return layer && layer->parentComp() && layer->frameBufferManager();
}

GLRenderDestination::Box DropShadowLayerStyle::drawnArea(const Vec2i& targetSize) {
    const std::optional<GLRenderDestination::Box> scissor = GLPassScope::currentScissor();
    return scissor ? *scissor : GLRenderDestination::Box{0, 0, targetSize.x, targetSize.y};
}

bool DropShadowLayerStyle::withinMovedFrame(const Vec2& low, const Vec2& high, const GLRenderDestination::Box& area) {
    // A pixel is covered when its centre lies inside; one pixel more for the
    // rasteriser's rounding.
    return low.x <= static_cast<float>(area.x0 - 1) && low.y <= static_cast<float>(area.y0 - 1) &&
           high.x >= static_cast<float>(area.x1 + 1) && high.y >= static_cast<float>(area.y1 + 1);
}

float DropShadowLayerStyle::blurReach() const {
    const float size = context().scaled(mSize);
    return mRows.empty() ? mBlur->kernel().reach : GaussianKernel::forSize(std::round(size)).reach;
}

GLRenderDestination::Box DropShadowLayerStyle::readBox(const GLRenderDestination::Box& layerBox) const {
    const GLRenderDestination::Box drawn = drawnBox(layerBox);
    const int blur = static_cast<int>(std::ceil(blurReach())) + 2;
    return {std::min(drawn.x0, layerBox.x0 - blur), std::min(drawn.y0, layerBox.y0 - blur),
            std::max(drawn.x1, layerBox.x1 + blur), std::max(drawn.y1, layerBox.y1 + blur)};
}

int DropShadowLayerStyle::reach() const {
    const float d = context().scaled(mDistance);
    return static_cast<int>(std::ceil(std::fabs(d) + blurReach())) + 3;
}

GLRenderDestination::Box DropShadowLayerStyle::drawnBox(const GLRenderDestination::Box& layerBox) const {
    // The shadow reaches as far as reach() says, on the side it falls to.
    const float blur = blurReach();
    const auto side = [blur](float shift) { return std::max(static_cast<int>(std::ceil(blur + shift)) + 3, 0); };
    return {layerBox.x0 - side(-mShift.x), layerBox.y0 - side(-mShift.y), layerBox.x1 + side(mShift.x),
            layerBox.y1 + side(mShift.y)};
}

void DropShadowLayerStyle::unprepare() {
    RenderPass::unprepare();
    mKept->valid = false;
    mInPlace->shader.reset();
    mInPlace->aroundShader.reset();
    mInPlace->quad.release();
    mBlur->unprepare();
    mFinalPass->unprepare();
    mShadowPass->unprepare();
}

}  // namespace Core
}  // namespace Quorvane
