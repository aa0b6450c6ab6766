/*
 * Feeds the mosaic program with one frame's parameters. A single static table ties each "data"
 * value to a member and its track; loadFromJson fills them, and prepareForFrame picks the frame's
 * values when they came from a data file. updateRenderParam has to follow either step, because
 * drawSelf fetches its program by mRenderParam and a stale key would draw with the earlier shape,
 * transition or feathering. drawSelf then sends the remaining values as uniforms, with sizes
 * passed through the context's scale.
 */
#include "effects/SuperMosaic.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

void CalculateLineTransitionCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                                   const std::string& cornerName) {
    // fmod keeps the sign of its first operand, so a negative angle needs a full turn added to
    // reach a quadrant: -45 stays -45 and becomes 315, which starts at (0, H).
    float a = std::fmod(angle, 360.0f);
    if (a < 0.0f) a += 360.0f;
    const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
    // Each quadrant has its own start corner, but opposite quadrants share a diagonal: 0 to 90 and
    // 180 to 270 both send (0, 0, W, H), and the start point alone tells the two directions apart.
    if (a >= 0.0f && a < 90.0f) {
        shader->setUniform2f(startName, 0.0f, 0.0f);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 90.0f && a < 180.0f) {
        shader->setUniform2f(startName, W, 0.0f);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 180.0f && a < 270.0f) {
        shader->setUniform2f(startName, W, H);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 270.0f && a < 360.0f) {
        shader->setUniform2f(startName, 0.0f, H);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    }
}

const EffectParams<SuperMosaic>& SuperMosaic::params() {
    static const EffectParams<SuperMosaic> params = [] {
        using S = SuperMosaic;
        // The number after each name is the value's position in the thirteen-element array form,
        // so renumbering an entry changes how existing arrays are read. The table holds member
        // pointers rather than values, which lets one static instance serve all effects of this
        // class.
        EffectParams<S> p(TrackRule::kSigned, 2, true);
        p.keyed("shape_type", 0, &S::mShapeType, &S::mShapeTypeFrames);
        p.track("size", 1, &S::mSize, &S::mSizeTable, kIntegerParam);
        p.track("ratio", 2, &S::mRatio, &S::mRatioTable, kNumberParam);
        p.track("size_random", 3, &S::mSizeRandom, &S::mSizeRandomTable, kNumberParam, 100.0);
        p.track("size_level", 4, &S::mSizeLevel, &S::mSizeLevelTable, kIntegerParam);
        p.track("size_random_seed", 5, &S::mSizeRandomSeed, &S::mSizeRandomSeedTable, kIntegerParam);
        p.track("dissolve", 6, &S::mDissolve, &S::mDissolveTable, kNumberParam, 100.0);
        p.track("dissolve_random_seed", 7, &S::mDissolveRandomSeed, &S::mDissolveRandomSeedTable, kIntegerParam);
        p.keyed("transition_type", 8, &S::mTransitionType, &S::mTransitionTypeFrames);
        p.track("transition_progress", 9, &S::mTransitionProgress, &S::mTransitionProgressTable, kNumberParam, 100.0);
        p.track("feather", 10, &S::mFeather, &S::mFeatherTable, kIntegerParam);
        p.track("direction", 11, &S::mDirection, &S::mDirectionTable, kNumberParam);
        p.keyed("use_alpha", 12, &S::mUseAlpha, &S::mUseAlphaFrames);
        return p;
    }();
    return params;
}

SuperMosaic::SuperMosaic(RenderLayer* layer) : RenderEffect(layer) { params().init(*this); }

SuperMosaic::~SuperMosaic() {
    mShaderManager.purgeAllShaders();
}

// Copies into the program key the values that select a program. Feather enters as a yes or no: 0
// and below are hard, 1 and above feathered, so animating it from 5 to 20 keeps the same program
// and changes just the dissolveFeather uniform.
void SuperMosaic::updateRenderParam() {
    mRenderParam.mShape = mShapeType;
    mRenderParam.mTransition = mTransitionType;
    mRenderParam.mFeathered = mFeather >= 1;
}

void SuperMosaic::loadFromJson(const rapidjson::Value& json, Config* config) {
    const auto form = params().load(json, config, *this, *this);
    // Only the file form counts as animated. Values from an inline array are final after loading,
    // so prepareForFrame leaves them alone.
    mHasAnimation = form == EffectParams<SuperMosaic>::Form::kFile;
    if (form != EffectParams<SuperMosaic>::Form::kNone) updateRenderParam();
}

void SuperMosaic::prepareForFrame(long long t) {
    if (mHasAnimation) {
        params().pick(t, *this, *this);
        updateRenderParam();
    }
    RenderEffect::prepareForFrame(t);
}

// Draws nothing without an input texture or a parent layer. The picture's size (lastSize) and the
// layer's size (size) are kept apart: texSize describes the first, while the transition geometry
// is measured on the second.
void SuperMosaic::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    GLShader* program = mShaderManager.getShader(mRenderParam);
    const LayerSizeExtendData& record = *context().layer;
    const Vec2i source = context().scaled(record.lastSize);
    const Vec2i extended = context().scaled(record.size);
    const float s = static_cast<float>(context().scaled(mSize));
    const float p = static_cast<float>(context().scaled(mFeather));
    // The level sets the per-fragment loop and powers of ten in the program.
    const int level = std::min(std::max(mSizeLevel, 0), kMaxSizeLevel);
    // Each size level doubles the largest block. With size 10, ratio 1.5 and level 3, e is 8, so
    // before scaling the normal block is 15 by 10 and the largest 120 by 80.
    const float e = powf(2.0f, static_cast<float>(level));
    const float halfW = static_cast<float>(extended.x) * 0.5f, halfH = static_cast<float>(extended.y) * 0.5f;

    // Earlier passes may leave blending on; the mosaic replaces the cleared target.
    GLPassScope pass(GLPassState{program});
    program->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    program->setUniformTexture("videoTexture", GL_TEXTURE_2D, texture.id, 0);
    // A dissolve within 1e-6 of zero is sent as -0.1, so that "none" lies clearly below zero
    // instead of on the boundary.
    program->setUniform1f("fadePercent", std::fabs(mDissolve) > 1e-6f ? mDissolve : -0.1f);
    program->setUniform1f("sizeRandomSeed", static_cast<float>(mSizeRandomSeed));
    program->setUniform1f("dissolveRandomSeed", static_cast<float>(mDissolveRandomSeed));
    program->setUniform1f("dissolveTransitionPercent", mTransitionProgress);
    // The direction is negated here and in the corner call below; both must use the same sign, or
    // the start corner would belong to another quadrant than the angle. The factor turns degrees
    // into radians.
    program->setUniform1f("linearTransitionAngle", -mDirection * 0.017453292f);
    CalculateLineTransitionCorner(program, -mDirection, extended, "linearTransitionStartPoint",
                                  "linearTransitionCorner");
    // Half the diagonal, the distance from the centre to a corner: an 800 by 600 target gives
    // sqrt(400² + 300²) = 500.
    program->setUniform1f("maxSideLength", std::sqrt(halfW * halfW + halfH * halfH));
    program->setUniform1f("sizeLevel", static_cast<float>(level));
    program->setUniform1f("sizeRandomLimit", mSizeRandom);
    program->setUniform1f("dissolveFeather", p);
    program->setUniform1f("useAlpha", mUseAlpha != 0 ? 1.0f : 0.0f);
    program->setUniform2f("normalBlockSize", s * mRatio, s);
    program->setUniform2f("maxBlockSize", s * mRatio * e, s * e);
    program->setUniform2f("texSize", static_cast<float>(source.x), static_cast<float>(source.y));
    setTexelsUniform(*program, "texels", texture.id);
    EffectQuad::draw(mQuad, *program);
}

}  // namespace Core
}  // namespace Quorvane
