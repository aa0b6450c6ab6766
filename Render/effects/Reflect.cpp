/*
 * Mirrors a layer across a slanted floor line, then draws the mirrored quad, an optional blur of
 * it and the layer itself. The frame's values are picked first; computeVertex turns them into two
 * four-corner quads and a box around layer and reflection, which is offered to the layer as its
 * new size. drawSelf reads those cached results, so willExtendLayerSize or prepareForFrame has to
 * run before it. With blur on, the reflection passes through one or two off-screen targets before
 * it reaches the effect's own destination.
 */
#include "effects/Reflect.h"

#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/GLPassState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Used for the geometry only; the shaders receive the angle in degrees and call radians()
// themselves.
constexpr float kDegToRad = 0.017453292f;

// Layer-space quads of the reflection and the layer (pixels, y down).
const char kQuadVertex[] = R"(
attribute vec2 position;
attribute vec2 input_uv;
uniform vec4 box;
uniform vec2 sourceSize;
uniform mat4 projection;
uniform lowp float flip;
varying vec2 uv;
varying vec2 pos;
void main() {
    uv = vec2(input_uv.x, input_uv.y * sign(flip) + step(flip, 0.0));
    pos = position / sourceSize;
    vec2 vertex = vec2(position.x - box.x - box.z * 0.5, box.w * 0.5 - (position.y - box.y));
    gl_Position = projection * vec4(vertex, 0.0, 1.0);
}
)";

// Tinted, fading with the distance from the floor line; a falloff of 0 or 1
// cuts hard instead of dividing by zero.
const char kReflectionFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 floor;
uniform vec2 sourceSize;
uniform float opacity;
uniform float distance;
uniform float max_dist;
uniform float falloff;
uniform float angle;
uniform vec4 tintColor;
uniform sampler2D texture;
varying vec2 uv;
varying vec2 pos;
void main() {
    vec2 dir = vec2(cos(radians(angle + 90.0)), sin(radians(angle + 90.0)));
    float d = dot(sourceSize * pos - floor, dir);
    if (d < -0.1) discard;
    float m = max_dist * distance;
    if (d > m) discard;
    float o = abs(falloff - 0.5) / 0.5 * m;
    float a = 1.0 - (d - o * step(0.5, falloff)) / max(m - o, 1e-6);
    vec4 c = sampleStraight(texture, uv, texels);
    gl_FragColor = vec4(c.rgb * tintColor.rgb, c.a * opacity * clamp(a, 0.0, 1.0));
}
)";

// The direction is opposite to the one in kReflectionFragment, so each program keeps its own side
// of the floor line. Both accept distances down to -0.1, which makes them overlap slightly instead
// of leaving a gap along the line. With full set to 1 nothing is cut.
const char kLayerFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 floor;
uniform vec2 sourceSize;
uniform float angle;
uniform int full;
uniform sampler2D texture;
varying vec2 uv;
varying vec2 pos;
void main() {
    vec2 dir = vec2(cos(radians(angle - 90.0)), sin(radians(angle - 90.0)));
    float d = dot(sourceSize * pos - floor, dir);
    if (full == 0 && d < -0.1) discard;
    gl_FragColor = sampleStraight(texture, uv, texels);
}
)";

// The quad's positions are already clip coordinates. They are handed on as pos, which the fragment
// program multiplies by half of viewSize to get pixels from the centre of the box.
const char kBlurVertex[] = R"(
attribute vec2 position;
attribute vec2 input_uv;
varying vec2 uv;
varying vec2 pos;
void main() {
    uv = input_uv;
    pos = position;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Blur that grows with the distance from the floor line. Straight colour is
// averaged weighted by alpha, so the clear (1, 1, 1, 0) around the reflection
// does not wash it toward white; where no sample has alpha the result is clear.
const char kBlurFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 floor_pos;
uniform vec2 viewSize;
uniform float max_dist;
uniform float angle;
uniform float amount;
uniform float offset;
uniform float falloff;
uniform int style;
uniform sampler2D texture;
varying vec2 uv;
varying vec2 pos;
vec4 add(vec4 sum, vec2 at) {
    vec4 s = texture2D(texture, at);
    return sum + vec4(s.rgb * s.a, s.a);
}
void main() {
    vec2 dir = vec2(cos(radians(angle + 90.0)), -sin(radians(angle + 90.0)));
    vec2 p = viewSize * pos * 0.5;
    float d = dot(p - floor_pos, dir);
    if (d < -0.1) discard;
    float o = abs(falloff - 0.5) / 0.5 * max_dist;
    float r = (d - o * step(0.5, falloff)) / max(max_dist - o, 1e-6) + offset;
    float k = falloff > 0.5 ? 1.0 : 2.5;
    r = amount * step(0.0, r) * k * r;
    float len = floor(r * max_dist);
    float n = min(len, 40.0);
    if (n <= 0.0) {
        gl_FragColor = texture2D(texture, uv);
        return;
    }
    vec4 sum = vec4(0.0);
    float count = n;
    if (style == 1) {
        for (int i = 0; i < 40; ++i) {
            if (float(i) >= n) break;
            sum = add(sum, uv + dir * float(i) * len / n / viewSize);
        }
    } else {
        vec2 along = vec2(cos(radians(angle)), sin(radians(angle)));
        for (int i = 0; i < 40; ++i) {
            if (float(i) >= n) break;
            sum = add(sum, uv + along * float(i) * len / n / viewSize);
            sum = add(sum, uv - along * float(i) * len / n / viewSize);
        }
        count = 2.0 * n;
    }
    gl_FragColor = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a / count) : vec4(1.0, 1.0, 1.0, 0.0);
}
)";

// The caller takes ownership of the new shader. Slots 0 and 1 have to match the ones drawQuad
// feeds, since the attributes are addressed by number there and not by name.
GLShader* program(const char* vertex, const std::string& fragment) {
    GLShader* shader = new GLShader(vertex, fragment);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("input_uv", 1);
    return shader;
}

// Expects a vector of length 1 in along, because the result is not divided by its length: (3, 4)
// onto (1, 0) gives (3, 0).
Vec2 projectOnto(const Vec2& q, const Vec2& along) {
    const float k = q.x * along.x + q.y * along.y;
    return Vec2(along.x * k, along.y * k);
}

float length(const Vec2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace

// The table is built on the first call and shared by all Reflect objects; the values and tracks
// themselves stay in each object.
const EffectParams<Reflect::Values, Reflect::Tracks>& Reflect::params() {
    static const EffectParams<Values, Tracks> params = [] {
        using V = Values;
        using T = Tracks;
        EffectParams<V, T> p(TrackRule::kUnsignedStart, 1, false);
        // The number after each name is the position in the inline array. A point takes two places
        // and a colour four, so angle follows at 2 and alpha at 10; a parameter put in between
        // would shift all later positions.
        p.trackFrom("floor_pos", 0, &V::floorPosition, &T::floorPosition, kPointParam, Vec2(0, 0));
        p.trackFrom("angle", 2, &V::angle, &T::angle, kNumberParam, 0.0f);
        p.trackFrom("distance", 3, &V::distance, &T::distance, kNumberParam, 100.0f);
        p.trackFrom("falloff", 4, &V::falloff, &T::falloff, kNumberParam, 0.5f);
        p.trackFrom("skew", 5, &V::skew, &T::skew, kNumberParam, 0.0f);
        p.trackFrom("color", 6, &V::tint, &T::tint, kColorParam, Color(1, 1, 1, 1));
        p.trackFrom("alpha", 10, &V::alpha, &T::alpha, kNumberParam, 100.0f);
        p.trackFrom("blur_type", 11, &V::blurType, &T::blurType, kIntegerParam, int(kBlurOnePass));
        p.trackFrom("blur_amount", 12, &V::blurAmount, &T::blurAmount, kNumberParam, 0.0f);
        p.trackFrom("blur_offset", 13, &V::blurOffset, &T::blurOffset, kNumberParam, 0.0f);
        p.trackFrom("blur_falloff", 14, &V::blurFalloff, &T::blurFalloff, kNumberParam, 0.5f);
        p.trackFrom("blend_style", 15, &V::blendStyle, &T::blendStyle, kIntegerParam, int(kBlendClipped));
        return p;
    }();
    return params;
}

// The two quad programs call sampleStraight on the input texture and need its wrapper. The blur
// program reads the effect's own targets with plain texture2D and weights by alpha itself.
Reflect::Reflect(RenderLayer* layer)
    : RenderEffect(layer),
      mReflectionShader(program(kQuadVertex, withStraightSampling(kReflectionFragment))),
      mBlurShader(program(kBlurVertex, kBlurFragment)),
      mLayerShader(program(kQuadVertex, withStraightSampling(kLayerFragment))) {
    params().init(mTracks);
}

// Either target may still be null if no blur was drawn. A copied effect starts without targets, so
// each object deletes only those its own pushBlurTarget made.
Reflect::~Reflect() {
    delete *mFirstBlur;
    delete *mSecondBlur;
}

std::string Reflect::matchName() const { return "VIDEOCOPILOT VCReflect"; }

bool Reflect::hasAnimation() { return mAnimated; }

// Inline values are final here and only need new geometry. For a data file the values depend on
// the time, so updateValues picks them later and marks the geometry itself.
void Reflect::loadFromJson(const rapidjson::Value& json, Config* config) {
    const auto form = params().load(json, config, mValues, mTracks);
    mAnimated = form == EffectParams<Values, Tracks>::Form::kFile;
    if (form == EffectParams<Values, Tracks>::Form::kInline) mGeometryStale = true;
}

void Reflect::updateValues(long long t) {
    if (!mAnimated) return;
    if (params().pick(t, mValues, mTracks, true)) mGeometryStale = true;
}

bool Reflect::blurActive() const {
    return static_cast<double>(mValues.blurAmount) > 0.01 && static_cast<double>(mValues.blurFalloff) < 0.99;
}

// Works in unscaled pixels of the layer's own box, y down. At angle 0 the floor line is
// horizontal, along is (1, 0) and up is (0, -1), the side whose mirror image is shown. The results
// are reused while the input rectangle and base size stay the same and no value has marked them
// stale.
void Reflect::computeVertex(const LayerSizeExtendData& data) {
    const Rect input(data.offset, Vec2(static_cast<float>(data.size.x), static_cast<float>(data.size.y)));
    if (!mGeometryStale && input == mLastInput && data.baseSize == mOwnSize) return;
    ++mGeometryBuilds;
    const Values& v = mValues;
    const float angle = v.angle * kDegToRad;
    const Vec2 up(std::cos(angle - 90.0f * kDegToRad), std::sin(angle - 90.0f * kDegToRad));
    const Vec2 along(std::cos(angle), std::sin(angle));
    mOwnSize = data.baseSize;
    const float W = static_cast<float>(mOwnSize.x), H = static_cast<float>(mOwnSize.y);
    const Vec2 corners[4] = {Vec2(0, 0), Vec2(0, H), Vec2(W, H), Vec2(W, 0)};

    // The farthest corner on the up side sets the length of the fade and blur ramps. For a 100 x
    // 100 layer with the floor at (50, 80) and angle 0, the top corners lie 80 away and the bottom
    // ones are skipped, giving 80.
    mMaxDistance = 0.0f;
    for (const Vec2& c : corners) {
        const Vec2 q = c - v.floorPosition;
        if (q.x * up.x + q.y * up.y > 0.0f) mMaxDistance = std::max(mMaxDistance, length(projectOnto(q, along) - q));
    }

    // Starting from the layer's own box keeps the layer inside the result even where the
    // reflection does not cover it.
    Vec2 lo(0, 0), hi(W, H);
    const Vec2 o = data.offset;
    const float ew = static_cast<float>(data.size.x), eh = static_cast<float>(data.size.y);
    mLayerQuad.clear();
    mReflectionQuad.clear();
    const float shiftPerDistance = std::tan(v.skew * kDegToRad);
    for (const Vec2& c : corners) {
        // Earlier growth may have put the own box at an offset inside a larger texture, so the
        // coordinates address only that part. With offset 10, width 100 and texture width 120, u
        // runs from 10/120 to 110/120.
        const float u = (c.x + o.x) / ew, t = 1.0f - (c.y + o.y) / eh;
        const Vec2 s = context().scaled(c);
        mLayerQuad.insert(mLayerQuad.end(), {s.x, s.y, u, t});

        const Vec2 q = c - v.floorPosition;
        // Going twice the way to the line lands on the mirror point. With the floor at y = 80,
        // corner (0, 0) moves to (0, 160) and (0, 100) to (0, 60), so the box becomes 100 x 160.
        Vec2 r = c + (projectOnto(q, along) - q) * 2.0f;
        const Vec2 w = r - v.floorPosition;
        const float d = length(w - projectOnto(w, along));
        // Points mirrored to the other side of the line shift the opposite way, which makes the
        // skew one straight shear with the line fixed. At skew 45 a point 80 below the line moves
        // 80 along it, and one 20 above moves 20 back.
        const float sign = w.x * up.x + w.y * up.y > 0.0f ? -1.0f : 1.0f;
        r = r + along * (shiftPerDistance * d * sign);
        lo.set(std::min(lo.x, r.x), std::min(lo.y, r.y));
        hi.set(std::max(hi.x, r.x), std::max(hi.y, r.y));
        const Vec2 rs = context().scaled(r);
        mReflectionQuad.insert(mReflectionQuad.end(), {rs.x, rs.y, u, t});
    }

    const float width = hi.x - lo.x, height = hi.y - lo.y;
    const float cx = (lo.x + hi.x) * 0.5f, cy = (lo.y + hi.y) * 0.5f;
    mEnlargedRect = Rect(std::round(cx - width * 0.5f), std::round(cy - height * 0.5f), std::round(width),
                         std::round(height));
    if (blurActive()) {
        // Room for the blur on every side: amount 10 and a largest distance of 80 give 16 pixels.
        const float margin = 2.0f * v.blurAmount * mMaxDistance / 100.0f;
        mEnlargedRect = Rect(mEnlargedRect.getLeft() - margin, mEnlargedRect.getTop() - margin,
                             mEnlargedRect.getSize().x + 2.0f * margin, mEnlargedRect.getSize().y + 2.0f * margin);
    }
    // Extreme values can overflow to infinity or NaN; the flag then stops both the growth of the
    // layer and the drawing.
    mGeometryFinite = std::isfinite(mEnlargedRect.getLeft()) && std::isfinite(mEnlargedRect.getTop()) &&
                      std::isfinite(mEnlargedRect.getSize().x) && std::isfinite(mEnlargedRect.getSize().y) &&
                      std::isfinite(mMaxDistance);
    mGeometryStale = false;
    mLastInput = input;
}

bool Reflect::willExtendLayerSize(LayerSizeExtendData& data, long long t) {
    updateValues(t);
    computeVertex(data);
    // Tested only after the geometry is computed, because drawSelf still needs the quads for a
    // layer that may not grow.
    if (!mGeometryFinite || !LayerSizeExtender::layerMayGrow(parent())) return false;
    // Its geometry is drawn for the whole box: it is never cut.
    return mExtender.extend(data, mEnlargedRect.getLeft(), mEnlargedRect.getTop(), mEnlargedRect.getSize().x,
                            mEnlargedRect.getSize().y, *this, t, false);
}

// Repeats the step with the frame's own layer record, so the values and quads fit what drawSelf
// reads. With an unchanged layout the cached geometry is reused.
void Reflect::prepareForFrame(long long t) {
    if (context().layer) willExtendLayerSize(*context().layer, t);
    RenderEffect::prepareForFrame(t);
}

// Returns null before pushing anything, so the caller pops only after a non-null result. The
// pointer is taken by reference because a change of size replaces the target held in the member.
// Pushing comes before clearing, so the clear reaches the new target.
GLRenderDestination* Reflect::pushBlurTarget(GLRenderDestination*& target) {
    GLRenderDestination* own = getDestination();
    GLFrameBufferManager* stack =
        parent()->parentComp() ? parent()->parentComp()->frameBufferManager() : parent()->frameBufferManager();
    if (!own || !stack) return nullptr;
    if (!target || target->width() != own->width() || target->height() != own->height()) {
        delete target;
        target = new GLRenderDestination(own->width(), own->height(), -1, true, -1);
    }
    stack->pushDestination(target);
    GLPassScope clear(GLPassState::clearTo(Color(1.0f, 1.0f, 1.0f, 0.0f)));
    return target;
}

// Each vertex is x, y, u, v, so the stride is 16 bytes and u starts at byte 8; the pointers are
// offsets into the uploaded buffer. The fan needs the corners in order around the outline, as
// computeVertex appends them.
void Reflect::drawQuad(GLShader* shader, const std::vector<float>& quad) {
    mDynamicBuffer.upload(quad.data(), quad.size() * sizeof(float), GL_DYNAMIC_DRAW);
    shader->setAttribute2fv(0, reinterpret_cast<const float*>(0), 4 * sizeof(float));
    shader->setAttribute2fv(1, reinterpret_cast<const float*>(2 * sizeof(float)), 4 * sizeof(float));
    GLPassScope::drawArrays(GL_TRIANGLE_FAN, 0, static_cast<int>(quad.size() / 4));
    shader->disableVertexAttributeArray(0);
    shader->disableVertexAttributeArray(1);
}

void Reflect::drawSelf(GLTexture texture, long long) {
    if (!parent() || texture.id == 0 || LayerSizeExtender::layerLeftOut(*this)) return;
    const LayerSizeExtendData& record = *context().layer;
    const Vec2i S = context().scaled(record.size);
    Rect area = mEnlargedRect;
    // A layer that may not grow keeps its recorded size, so the quads are placed against that box
    // and not the enlarged one.
    if (!LayerSizeExtender::layerMayGrow(parent()))
        area = Rect(0, 0, static_cast<float>(record.size.x), static_cast<float>(record.size.y));
    if (S != mProjectionSize) {
        const float w = static_cast<float>(S.x), h = static_cast<float>(S.y);
        mProjection.setOrtho(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, -1.0f, 100.0f);
        mProjectionSize = S;
    }
    if (mLayerQuad.empty() || !mGeometryFinite) return;
    GLPassScope pass(GLPassState{nullptr, GLBlend::off()});

    const Vec2 boxPoint = context().scaled(area.getPoint());
    const Vec2 boxSize = context().scaled(area.getSize());
    const Vec2 floorS = context().scaled(mValues.floorPosition);
    const Vec2i source = context().scaled(mOwnSize);
    const float maxS = context().scaled(mMaxDistance);
    const float flip = texture.flipped ? -1.0f : 1.0f;
    // Both quad programs share kQuadVertex and this set of uniforms. Floor, source size and box
    // are scaled like the quad corners; mixing in unscaled values would move the cut line.
    auto quadUniforms = [&](GLShader* shader) {
        shader->setUniform1f("flip", flip);
        shader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
        setTexelsUniform(*shader, "texels", texture.id);
        shader->setUniform4f("box", boxPoint.x, boxPoint.y, boxSize.x, boxSize.y);
        shader->setUniformMatrix4f("projection", mProjection);
        shader->setUniform1f("angle", mValues.angle);
        shader->setUniform2f("floor", floorS);
        shader->setUniform2f("sourceSize", static_cast<float>(source.x), static_cast<float>(source.y));
    };

    const bool blur = blurActive();
    GLFrameBufferManager* stack =
        parent()->parentComp() ? parent()->parentComp()->frameBufferManager() : parent()->frameBufferManager();
    // The push stands last in the condition, so nothing is on the stack when blur is off. If it
    // fails, the reflection is drawn unblurred.
    const bool blurring = blur && stack && pushBlurTarget(*mFirstBlur);

    mReflectionShader->useProgram();
    quadUniforms(mReflectionShader.get());
    mReflectionShader->setUniform4f("tintColor", mValues.tint);
    mReflectionShader->setUniform1f("opacity", mValues.alpha / 100.0f);
    mReflectionShader->setUniform1f("distance", mValues.distance / 100.0f);
    // Together these set the fade. With max_dist 80 and distance 50 % the reflection ends at 40;
    // falloff 0.5 fades evenly from 0 to 40, 0.75 stays full up to 20, and 0.25 is gone at 20.
    mReflectionShader->setUniform1f("max_dist", maxS);
    mReflectionShader->setUniform1f("falloff", mValues.falloff);
    drawQuad(mReflectionShader.get(), mReflectionQuad);

    if (blurring) {
        stack->popDestination(false);
        // The blur program discards pixels on the layer's side of the line, so the destination
        // needs defined content first. This has to happen before the second target is pushed, or
        // the clear would hit that one.
        pass.clear(Color(1.0f, 1.0f, 1.0f, 0.0f));
        const bool twoPasses = mValues.blurType == kBlurTwoPasses && pushBlurTarget(*mSecondBlur);
        mBlurShader->useProgram();
        mBlurShader->setUniformTexture("texture", GL_TEXTURE_2D, (*mFirstBlur)->grabTextureForRead(false), 0);
        mBlurShader->setUniform2f("viewSize", boxSize.x, boxSize.y);
        mBlurShader->setUniform1f("max_dist", maxS);
        mBlurShader->setUniform1f("angle", mValues.angle);
        // The blur program measures from the centre of the box with y up. In a 100 x 160 box a
        // floor point at (50, 80) becomes (0, 0).
        const double fx = static_cast<double>(floorS.x) - boxPoint.x, fy = static_cast<double>(floorS.y) - boxPoint.y;
        mBlurShader->setUniform2f("floor_pos", static_cast<float>(fx - boxSize.x / 2.0),
                                  static_cast<float>(boxSize.y / 2.0 - fy));
        mBlurShader->setUniform1f("amount", mValues.blurAmount / 100.0f);
        mBlurShader->setUniform1f("offset", mValues.blurOffset / 100.0f);
        mBlurShader->setUniform1f("falloff", mValues.blurFalloff);
        // Style 1 smears away from the line. It draws into the second target if that was pushed,
        // otherwise straight into the destination; style 2 then smears the result both ways along
        // the line.
        mBlurShader->setUniform1i("style", 1);
        EffectQuad::draw(mFullQuad, *mBlurShader);
        if (twoPasses) {
            stack->popDestination(false);
            mBlurShader->setUniformTexture("texture", GL_TEXTURE_2D, (*mSecondBlur)->grabTextureForRead(false), 0);
            mBlurShader->setUniform1i("style", 2);
            EffectQuad::draw(mFullQuad, *mBlurShader);
        }
    }

    // The layer comes after the blur and so stays sharp. Any style other than 2 or 3 acts as
    // clipped: only the part on the up side is drawn, replacing what is there.
    if (mValues.blendStyle != kBlendReflectionOnly) {
        const bool over = mValues.blendStyle == kBlendOver;
        mLayerShader->useProgram();
        quadUniforms(mLayerShader.get());
        mLayerShader->setUniform1i("full", over ? 1 : 0);
        if (over) pass.setBlend(GLBlend::straightOver());
        drawQuad(mLayerShader.get(), mLayerQuad);
        if (over) pass.setBlend(GLBlend::off());
    }
    // With a buffer still bound, GL would read later client-memory vertex pointers as offsets into
    // it.
    mDynamicBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
