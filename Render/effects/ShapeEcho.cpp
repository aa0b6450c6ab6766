/*
 * Draws a layer's picture cut to a shape and repeated as echoes, all in one pass of one fragment
 * program. The shape's distance function is compiled into that program, while sizes, colours and
 * steps go in as uniforms. Each frame, prepareForFrame reads the parameters and drops the program
 * if the shape type changed; drawSelf then builds it if needed, sets the uniforms and draws a
 * quad, so prepareForFrame has to come first. An unknown type swaps in a program that copies the
 * picture and takes none of the shape uniforms.
 */
#include "effects/ShapeEcho.h"

#include <algorithm>

#include "effects/EffectQuad.h"
#include "foundation/Numbers.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Echoes are drawn from the last to the first, each over what lies below.
// Pixel positions are y down; the shape function follows (declared here).
const char kMainText[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 viewPort;
uniform float shapeSize1;
uniform float shapeSize2;
uniform mat3 shapeTransform;
uniform vec2 center;
uniform float shadowSize;
uniform float shadowAlpha;
uniform vec4 shadowColor;
uniform float bgAlpha;
uniform float alphaFactor;
uniform float drawShadow;
uniform int instances;
uniform mat3 transforms[20];
uniform float opacityOffset;
uniform float shapeSize1Offset;
uniform float shapeSize2Offset;
uniform sampler2D videoTexture;
uniform lowp float flip;
varying vec2 uv;
const float SQRT_2 = 1.4142135623730951;
float shapeFunc(vec2 uv, vec2 origin, float size1, float size2);
float alphaOf(float d) {
    return smoothstep(0.0, 1.0, d);
}
float edgeOf(float d, float w) {
    float e = d - 1.0;
    float shadow = 1.0 - smoothstep(0.0, w, abs(e));
    float stroke = 1.0 - smoothstep(w, w + 1.0, abs(e));
    return clamp(mix(mix(stroke, shadow, drawShadow), 0.0, step(0.0, e)), 0.0, 1.0);
}
vec2 mirrored(vec2 v) {
    vec2 a = abs(v);
    vec2 f = fract(a);
    return mix(f, 1.0 - f, mod(floor(a), 2.0));
}
vec4 echo(mat3 transform, float i, vec2 pos) {
    vec2 q = (transform * vec3(pos, 1.0)).xy;
    float d = alphaFactor * shapeFunc((shapeTransform * vec3(q, 1.0)).xy, center,
                                      shapeSize1 + shapeSize1Offset * i, shapeSize2 + shapeSize2Offset * i);
    vec4 colour = sampleStraight(videoTexture, mirrored(vec2(q.x / viewPort.x,
                                                             (1.0 - q.y / viewPort.y) * sign(flip) + step(flip, 0.0))),
                                 texels);
    colour.a *= alphaOf(d);
    float edge = edgeOf(d, shadowSize);
    vec4 shadow = vec4(shadowColor.rgb, shadowColor.a * edge * edge * shadowAlpha);
    colour = straightOver(colour, shadow);
    colour.a *= clamp(1.0 - opacityOffset * i, 0.0, 1.0);
    return colour;
}
void main() {
    vec4 background = texture2D(videoTexture, vec2(uv.x, uv.y * sign(flip) + step(flip, 0.0)));
    background.a *= bgAlpha;
    vec2 pos = vec2(uv.x, 1.0 - uv.y) * viewPort;
    for (int k = 19; k >= 0; --k) {
        if (k < instances) background = straightOver(echo(transforms[k], float(k), pos), background);
    }
    gl_FragColor = background;
}
)";

// What an unknown shape type draws: the picture unchanged.
const char kPassThrough[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D videoTexture;
uniform lowp float flip;
varying vec2 uv;
void main() {
    gl_FragColor = texture2D(videoTexture, vec2(uv.x, uv.y * sign(flip) + step(flip, 0.0)));
}
)";

// Star-like polygons: the angle folded into one of the sides.
std::string polygon(const char* turn, const char* side) {
    // Finds the nearest side by angle and measures along its normal, so size1 is the distance from
    // the centre to a side, not to a corner. The turn is half of side, which puts a corner
    // straight up while the shape is not rotated. For a triangle with size1 100, straight up is 60
    // degrees off the nearest normal and cos 60 is 0.5, so the tip lies 200 from the centre, while
    // the side below lies at 100.
    return std::string("    vec2 P = origin - uv;\n"
                       "    float a = atan(P.x, P.y) + ") + turn + ";\n" +
           "    return cos(floor(0.5 + a / " + side + ") * " + side + " - a) * length(P) - size1;\n";
}

// Returns bare GLSL statements that rely on the parameter names shapeFunc declares and on SQRT_2
// from the main text. The value is negative inside the shape and positive outside; alphaFactor
// later picks the side that is kept.
std::string shapeBody(int type) {
    switch (type) {
        case 1:
            return "    return length(uv - origin) - size1;\n";
        case 2:
            // Inside the outer circle and outside the inner one: with sizes 300 and 50, a pixel
            // 100 from the centre gives max(-200, -50) = -50, which is within the ring.
            return "    vec2 P = origin - uv;\n"
                   "    return max(length(P) - size1, -(length(P) - size2));\n";
        case 3:
            // In axes turned by 45 degrees, r1 equals abs(x) + size2 and r2 equals abs(y) + size2.
            // The arms therefore reach size1 / 2 from the centre and are size1 / 2 - size2 to each
            // side of their axis: 150 and 100 for sizes 300 and 50.
            return "    vec2 P = origin - uv;\n"
                   "    float x = SQRT_2 / 2.0 * (P.x - P.y);\n"
                   "    float y = SQRT_2 / 2.0 * (P.x + P.y);\n"
                   "    float r1 = max(abs(x - size2), abs(x + size2));\n"
                   "    float r2 = max(abs(y - size2), abs(y + size2));\n"
                   "    float r3 = max(abs(x), abs(y));\n"
                   "    return max(min(r1, r2), r3) - size1 / 2.0;\n";
        case 4:
            return polygon("1.0471975511965976", "2.0943951023931953");
        case 5:
            // The sizes are half the width and half the height. The first term measures outside
            // the box, the second inside it: with sizes 300 and 50, a pixel 310 across and 20 down
            // from the centre has d = (10, -30) and lies 10 outside.
            return "    vec2 d = max((origin - vec2(size1, size2)) - uv, uv - (origin + vec2(size1, size2)));\n"
                   "    return length(max(vec2(0.0), d)) + min(0.0, max(d.x, d.y));\n";
        case 6:
            return polygon("0.5235987755982988", "1.0471975511965976");
        case 7:
            return polygon("0.39269908169872414", "0.7853981633974483");
        case 8:
            return "    vec2 P = origin - uv;\n"
                   "    float x = -P.y;\n"
                   "    float y = P.x;\n"
                   "    float r1 = max(abs(x - size2 + size2), abs(x - size2 - size2));\n"
                   "    float r2 = max(abs(y - size2), abs(y + size2));\n"
                   "    float r3 = max(abs(x), abs(y));\n"
                   "    return max(min(r1, r2), r3) - size1 / 2.0;\n";
        case 9:
            // A square standing on its corner, size1 from centre to side, less a second square of
            // the same size centred on (size1, size1). That takes away the quarter where x and y
            // are both positive.
            return "    vec2 P = origin - uv;\n"
                   "    float x = (P.x - P.y) / SQRT_2;\n"
                   "    float y = (P.x + P.y) / SQRT_2;\n"
                   "    return max(max(abs(x), abs(y)) - size1, -(max(abs(x - size1), abs(y - size1)) - size1));\n";
        default:
            return std::string();
    }
}

// A flag is set by exactly 1.
bool isOne(float value) { return value == 1.0f; }

// The transforms and the program's array hold twenty echoes.
int clampedEchoes(float value) { return std::min(std::max(clampToInt(value), 0), ShapeEcho::kMaxEchoes); }

}  // namespace

// An empty result marks an unknown type, and both buildShader and drawSelf test for it. The
// signature has to match the declaration in the main text, whose echo function calls this one
// ahead of its definition.
std::string ShapeEcho::shapeFunc(int type) {
    const std::string body = shapeBody(type);
    if (body.empty()) return body;
    return "float shapeFunc(vec2 uv, vec2 origin, float size1, float size2) {\n" + body + "}\n";
}

const IndexedParams<ShapeEcho>& ShapeEcho::indexedParams() {
    // Built on first use and shared by all instances, so it holds pointers to members and never a
    // value of one effect.
    static const IndexedParams<ShapeEcho> params = [] {
        IndexedParams<ShapeEcho> p;
        // Without their parameters: a circle, the flags set, five echoes.
        p.number(1, &ShapeEcho::mShapeType, truncatedInt, 1.0f);
        p.value(2, &ShapeEcho::mSize1);
        p.value(3, &ShapeEcho::mSize2);
        p.value(4, &ShapeEcho::mCenter);
        p.value(5, &ShapeEcho::mShapeRotation);
        p.number(6, &ShapeEcho::mInvert, isOne, 1.0f);
        p.number(7, &ShapeEcho::mHideBackground, isOne, 1.0f);
        p.number(9, &ShapeEcho::mShadowMode, isOne, 1.0f);
        p.value(10, &ShapeEcho::mShadowSize);
        p.value(11, &ShapeEcho::mShadowColor);
        // The divisor turns a percentage into a fraction: 40 becomes 0.4.
        p.number(12, &ShapeEcho::mShadowAlpha, 100.0f);
        p.value(13, &ShapeEcho::mStrokeWidth);
        p.value(14, &ShapeEcho::mStrokeColor);
        p.number(15, &ShapeEcho::mStrokeAlpha, 100.0f);
        // The limit of twenty is also written into the program text, as the array size and as the
        // loop's start at 19, so a change to kMaxEchoes has to be made there too.
        p.number(18, &ShapeEcho::mEchoCount, clampedEchoes, 5.0f);
        p.value(19, &ShapeEcho::mSize1Step);
        p.value(20, &ShapeEcho::mSize2Step);
        p.value(21, &ShapeEcho::mOffsetXStep);
        p.value(22, &ShapeEcho::mOffsetYStep);
        p.number(23, &ShapeEcho::mScaleXStep, 100.0f);
        p.number(24, &ShapeEcho::mScaleYStep, 100.0f);
        p.value(25, &ShapeEcho::mRotationStep);
        p.number(26, &ShapeEcho::mOpacityStep, 100.0f);
        return p;
    }();
    return params;
}

ShapeEcho::ShapeEcho(RenderLayer* layer) : GeneralEffectBase(layer) { mDeclaredParams = &indexedParams(); }

ShapeEcho::~ShapeEcho() {
    mQuad.release();
}

void ShapeEcho::prepareForFrame(long long frame) {
    // Kept from before readParams overwrites it, to detect a change of type. Other parameters are
    // uniforms and need no new program.
    const int shapeType = mShapeType;
    readParams(frame);
    // The program holds only one shape.
    if (mShapeType != shapeType) mShader.reset();
    RenderEffect::prepareForFrame(frame);
}

void ShapeEcho::buildShader() {
    if (mShader) return;
    const std::string shape = shapeFunc(mShapeType);
    // The flag is not cleared again, so one effect warns once, even if it later gets a different
    // unknown type.
    if (shape.empty() && !mWarnedType) {
        VELogWarn("%s: unknown shape type %d, the picture is passed through", logPlace().c_str(), mShapeType);
        mWarnedType = true;
    }
    // The pass-through text is compiled without the straight sampling code, which is why drawSelf
    // sets the texels uniform for known shapes only.
    mShader.reset(EffectQuad::plainProgram("inCoords", "uv", shape.empty() ? std::string(kPassThrough)
                                                                         : withStraightSampling((kMainText + shape).c_str())));
    ++mProgramBuilds;
}

void ShapeEcho::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    buildShader();
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, texture.id, 0);
    // With -1 the program reads at 1 - y, with 1 at y itself.
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    if (!shapeFunc(mShapeType).empty()) {
        setTexelsUniform(*mShader, "texels", texture.id);
        const LayerSizeExtendData& extend = *context().layer;
        auto scaled = [this](float v) { return context().scaled(v); };
        const Vec2i size = context().scaled(extend.size);
        // The centre is given relative to the layer, but the picture may be extended around it, so
        // the offset is added before scaling. Centre, viewPort and lengths all have to be in the
        // same scaled pixels, as the program compares them directly.
        const Vec2 c(scaled(mCenter.x + extend.offset.x), scaled(mCenter.y + extend.offset.y));
        mShader->setUniform2f("viewPort", static_cast<float>(size.x), static_cast<float>(size.y));
        mShader->setUniform1f("shapeSize1", scaled(mSize1));
        mShader->setUniform1f("shapeSize2", scaled(mSize2));
        mShader->setUniform2f("center", c);
        mShader->setUniform1f("drawShadow", mShadowMode ? 1.0f : 0.0f);
        // Shadow and stroke share these uniforms. Both lie on the cut-away side of the edge: a
        // shadow fades over the whole width, while a stroke stays solid for the width and then
        // fades within one pixel.
        mShader->setUniform1f("shadowSize", scaled(mShadowMode ? mShadowSize : mStrokeWidth));
        mShader->setUniform1f("shadowAlpha", mShadowMode ? mShadowAlpha : mStrokeAlpha);
        mShader->setUniform4f("shadowColor", mShadowMode ? mShadowColor : mStrokeColor);
        mShader->setUniform1i("instances", mEchoCount);
        mShader->setUniform1f("shapeSize1Offset", scaled(mSize1Step));
        mShader->setUniform1f("shapeSize2Offset", scaled(mSize2Step));
        // Taken off once per echo: at 0.2, echo 3 keeps 0.4 of its alpha, and from echo 5 on
        // nothing is visible.
        mShader->setUniform1f("opacityOffset", mOpacityStep);
        mShader->setUniform1f("bgAlpha", mHideBackground ? 0.0f : 1.0f);
        // The program keeps pixels whose signed distance times this factor is positive. In a
        // circle of size 300, a pixel 100 from the centre has distance -200: the factor -1 makes
        // it 200 and keeps it, while 1 leaves it negative and cuts it away.
        mShader->setUniform1f("alphaFactor", mInvert ? 1.0f : -1.0f);
        // Each echo's move, scale and turn about the centre, stored inverted
        // to map target pixels back into the picture.
        const Vec2 offsetStep(scaled(mOffsetXStep), scaled(mOffsetYStep));
        for (int i = 0; i < mEchoCount; ++i) {
            const float n = static_cast<float>(i);
            Affine echo;
            // Echo 0 has no move, full scale and no turn. The scale falls in a straight line and
            // can pass zero: with a step of 0.1, echo 3 is drawn at 0.7 and echo 12 at -0.2, which
            // mirrors it.
            echo.set(c, Vec2(c.x - n * offsetStep.x, c.y - n * offsetStep.y),
                     Vec2(1.0f - n * mScaleXStep, 1.0f - n * mScaleYStep), n * mRotationStep);
            mTransforms[i] = echo.getInverse();
        }
        // Only the entries in use are sent. The loop in the program skips every k at or above
        // instances, so the rest are never read, nor is the whole array when there are no echoes.
        if (mEchoCount > 0) mShader->setUniformMatrix3f("transforms", mTransforms, mEchoCount);
        Affine shape;
        // Not inverted, unlike the echo transforms. It acts on a point that an echo's inverse has
        // already brought back into the picture, so one matrix serves all echoes.
        shape.set(c, c, Vec2(1.0f, 1.0f), mShapeRotation);
        mShader->setUniformMatrix3f("shapeTransform", &shape, 1);
    }
    // Outside the branch, because the pass-through program needs this quad as well.
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
