/*
 * Draws one layer's picture over the picture below it, as a quad placed by the layer's transform
 * and, for 3-D layers, the camera. drawSelf builds the vertices, tries a plain copy, and otherwise
 * chooses between GL blending, depth peeling and reading the previous picture in the shader. The
 * shader is put together from text pieces according to the settings; setters mark it stale and
 * useProgramFor rebuilds it before the uniforms are set. The box methods work out drawn or covered
 * pixels from the vertex data that updateBuffer leaves, so they are valid for the transform it
 * last ran with.
 */
#include "renderer/CompositeRenderPass.h"

#include <algorithm>
#include <cmath>

#include "foundation/Euler.h"
#include "foundation/Numbers.h"
#include "foundation/Quaternion.h"
#include "gl/Driver.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLBoxCopy.h"
#include "gl/GLDepthState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLSampleQuery.h"
#include "gl/GLShader.h"
#include "gl/GLStencil.h"
#include "gl/GLStreamBuffer.h"
#include "gl/StraightSampling.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// The vertex shader is joined from this head, an optional camera uniform, the tail that opens
// main, one line computing `result`, and the end. `position` is in layer pixels with y down.
const char* const kVertexHead =
    "attribute vec2 position;\n"
    "attribute vec4 inCoords;\n"
    "varying vec4 textureCoords;\n"
    "varying vec4 location;\n"
    "uniform vec2 viewPort;\n"
    "uniform mat4 transform;\n";

// Moves the origin to the middle of the composition and turns y up: in a 100 x 80 composition (0,
// 0) becomes (-50, 40) and (100, 80) becomes (50, -40). The CPU code that projects corners repeats
// this step and must stay in line with it.
const char* const kVertexTail =
    "uniform mat4 projection;\n"
    "uniform lowp float flip_source;\n"
    "void main(){\n"
    "vec2 vertex = vec2(position.x - viewPort.x * 0.5, viewPort.y * 0.5 - position.y);\n";

// `location` carries the clip position undivided, so the fragment shader can divide by w for each
// fragment, which stays right under perspective. The w of inCoords is the strength of the edge.
const char* const kVertexEnd =
    "gl_Position = result;\n"
    "location = result;\n"
    "textureCoords = vec4(inCoords.x, inCoords.y * sign(flip_source) + step(flip_source, 0.0), "
    "inCoords.z, inCoords.w);\n"
    "}\n";

// `texels`: the picture's size in texels, (0, 0) when unknown (the filter of
// the texture is used then).
const char* const kReadTextureHead =
    "vec4 ReadTexture(sampler2D textureSampler_i, vec2 texCoord_i, float fWidth, float fHeight, vec2 texels){\n";

// The 4 x 4 weighted sum of the triangular and bell filters, with `weight` the
// name of the one-dimensional weight function.
std::string fourByFour(const std::string& weight) {
    // Colours are weighted by their alpha, so that transparent texels do not bleed their colour
    // into the sum; the straight sum is handed along beside it. The division by nDenom is needed
    // because the weights do not add up to one: with the triangular weight and a = 0.25 they are
    // 0.375, 0.875, 0.625 and 0.125 along an axis, 2 in total, hence 4 over both axes.
    return std::string(kReadTextureHead) +
           "float texelSizeX = 1.0 / fWidth;\n"
           "float texelSizeY = 1.0 / fHeight;\n"
           "vec4 nSum = vec4(0.0);\n"
           "vec4 nDenom = vec4(0.0);\n"
           "vec4 nStraight = vec4(0.0);\n"
           "float a = fract(texCoord_i.x * fWidth);\n"
           "float b = fract(texCoord_i.y * fHeight);\n"
           "int nX = int(texCoord_i.x * fWidth);\n"
           "int nY = int(texCoord_i.y * fHeight);\n"
           "vec2 texCoord_New = vec2(float(nX) / fWidth + 0.5 / fWidth, float(nY) / fHeight + 0.5 / fHeight);\n"
           "for (int m = -1; m <= 2; m++){\n"
           "for (int n = -1; n <= 2; n++){\n"
           "vec4 vecData = texture2D(textureSampler_i, texCoord_New + vec2(texelSizeX * float(m), texelSizeY * float(n)));\n"
           "vec4 vecStraight = vecData;\n"
           "vecData.rgb *= vecData.a;\n"
           "float f = " + weight + "(float(m) - a);\n"
           "vec4 vecCooef1 = vec4(f, f, f, f);\n"
           "float f1 = " + weight + "(-(float(n) - b));\n"
           "vec4 vecCoeef2 = vec4(f1, f1, f1, f1);\n"
           "nSum = nSum + (vecData * vecCoeef2 * vecCooef1);\n"
           "nStraight = nStraight + (vecStraight * vecCoeef2 * vecCooef1);\n"
           "nDenom = nDenom + (vecCoeef2 * vecCooef1);\n"
           "}\n"
           "}\n"
           "return unpremultiplied(nSum / nDenom, nStraight / nDenom);\n"
           "}\n";
}

// Each variant defines ReadTexture with the same parameters, so the rest of the fragment text does
// not depend on the mode. A weight function has to stand before the ReadTexture that calls it.
std::string readTextureFunction(LayerResampleMode mode, bool straight) {
    switch (mode) {
    case kDefaultResampleMode:
        // The rasteriser runs both sides of a branch: a draw with no straight
        // reads leaves them out of the program.
        if (!straight) return std::string(kReadTextureHead) + "return texture2D(textureSampler_i, texCoord_i);\n}\n";
        return std::string(kReadTextureHead) +
               "if (texels.x > 0.0) return readStraight(textureSampler_i, texCoord_i, texels);\n"
               "return texture2D(textureSampler_i, texCoord_i);\n}\n";
    // Mixes the 2 x 2 texels from the one that holds the coordinate towards the next ones. With a
    // width of 4, x = 0.4 lies at 1.6, so texels 1 and 2 are mixed with a = 0.6. Colours are
    // multiplied by alpha before mixing, and the straight mix is taken before that changes them.
    case kBiCubicLinearResampleMode:
        return std::string(kReadTextureHead) +
               "float texelSizeX = 1.0 / fWidth;\n"
               "float texelSizeY = 1.0 / fHeight;\n"
               "int nX = int(texCoord_i.x * fWidth);\n"
               "int nY = int(texCoord_i.y * fHeight);\n"
               "vec2 texCoord_New = vec2((float(nX) + 0.5) / fWidth, (float(nY) + 0.5) / fHeight);\n"
               "vec4 p0q0 = texture2D(textureSampler_i, texCoord_New);\n"
               "vec4 p1q0 = texture2D(textureSampler_i, texCoord_New + vec2(texelSizeX, 0.0));\n"
               "vec4 p0q1 = texture2D(textureSampler_i, texCoord_New + vec2(0.0, texelSizeY));\n"
               "vec4 p1q1 = texture2D(textureSampler_i, texCoord_New + vec2(texelSizeX, texelSizeY));\n"
               "float a = fract(texCoord_i.x * fWidth);\n"
               "float b = fract(texCoord_i.y * fHeight);\n"
               "vec4 straightSum = mix(mix(p0q0, p1q0, a), mix(p0q1, p1q1, a), b);\n"
               "p0q0.rgb *= p0q0.a;\n"
               "p1q0.rgb *= p1q0.a;\n"
               "p0q1.rgb *= p0q1.a;\n"
               "p1q1.rgb *= p1q1.a;\n"
               "vec4 pInterp_q0 = mix(p0q0, p1q0, a);\n"
               "vec4 pInterp_q1 = mix(p0q1, p1q1, a);\n"
               "return unpremultiplied(mix(pInterp_q0, pInterp_q1, b), straightSum);\n"
               "}\n";
    // The weight is 1 at distance 0 and falls evenly to 0 at distance 2, which matches the reach
    // of the 4 x 4 loop.
    case kBiCubicTriangluarResampleMode:
        return std::string(
                   "float Triangular( float f ){\n"
                   "f = f / 2.0;\n"
                   "if (f < 0.0){\n"
                   "return (f + 1.0);\n"
                   "}else{\n"
                   "return (1.0 - f);\n"
                   "}\n"
                   "}\n") +
               fourByFour("Triangular");
    // The factor 0.75 squeezes the loop's reach of 2 texels into the 1.5 where the bell ends.
    // Distance 0 weighs 0.75; distance 1 gives f = 0.75 and weighs 0.5*0.75*0.75 = 0.28125.
    case kBiCubicBellShapedResampleMode:
        return std::string(
                   "float BellFunc( float x ) {\n"
                   "float f = (x / 2.0) * 1.5;\n"
                   "if (f > -1.5 && f < -0.5){\n"
                   "return (0.5 * (f + 1.5) * (f + 1.5));\n"
                   "}else if (f > -0.5 && f < 0.5){\n"
                   "return 3.0 / 4.0 - (f * f);\n"
                   "}else if (f > 0.5 && f < 1.5){\n"
                   "return (0.5 * (f - 1.5) * (f - 1.5));\n"
                   "}\n"
                   "return 0.0;\n"
                   "}\n") +
               fourByFour("BellFunc");
    }
    return std::string();
}

// A piece of GLSL text, pasted where `matteColor` is in scope. The three weights add up to 1, so
// white gives 1.
const char* const kLuma = "(matteColor.r * 0.299 + matteColor.g * 0.587 + matteColor.b * 0.114)";

Mat4 multiply3(const Mat4& a, const Mat4& b, const Mat4& c) { return a * b * c; }

// Squared distance from p to the infinite line through a and b.
float lineDistanceSquared(const Vec2& p, const Vec2& a, const Vec2& b) {
    // The cross product over the length of the line is the distance, so its square needs no root.
    // For p = (1, 3) and a line from (0, 0) to (4, 0) the cross product is 12 and the result
    // 144/16 = 9.
    const Vec2 d = b - a;
    const float len2 = d.lengthSquare();
    // Two equal points define no line and would divide by zero; the distance to that point is
    // used.
    if (len2 <= 0.0f) return (p - a).lengthSquare();
    const float cross = d.x * (p.y - a.y) - d.y * (p.x - a.x);
    return cross * cross / len2;
}

}  // namespace

CompositeRenderPass::CompositeRenderPass(RenderLayer* layer, BlendMode mode, TrackMatteType matte,
                                         int width, int height, bool useScreenTexture)
    : LayerPass(layer, false, width, height),
      mBlendMode(mode),
      mMatteType(matte),
      mUseScreenTexture(useScreenTexture) {}

// The programs, the copy framebuffer and the copy pass may already have been dropped by unprepare,
// which nulls the pointers it deletes. The vertex buffer is kept until here.
CompositeRenderPass::~CompositeRenderPass() {
    delete mShader;
    mShader = nullptr;
    delete mSpareShader;
    mSpareShader = nullptr;
    GLStreamBuffer::release(mVertexBuffer);
    GLBoxCopy::release(mCopyFramebuffer);
    delete mCopyPass;
    mCopyPass = nullptr;
}

// The blend function and its name are written into the fragment text, so a new mode needs a new
// text. Setting the same value again costs nothing; the setters below follow the same pattern for
// whatever shapes the text.
void CompositeRenderPass::setBlendMode(BlendMode mode) {
    if (mode != mBlendMode) mShaderDirty = true;
    mBlendMode = mode;
}

void CompositeRenderPass::setMatteType(TrackMatteType type) {
    if (type != mMatteType) mShaderDirty = true;
    mMatteType = type;
}

void CompositeRenderPass::setUseScreenTexture(bool use) {
    if (use != mUseScreenTexture) mShaderDirty = true;
    mUseScreenTexture = use;
}

// When the manager has advanced resampling switched off, the mode becomes the default before the
// range check, so an odd number then passes without a warning. Without a parent or manager the
// requested mode is kept.
void CompositeRenderPass::setResampleMode(LayerResampleMode mode) {
    RenderManager* m = parent() ? parent()->manager() : nullptr;
    if (m && !m->enableAdvanceResample()) mode = kDefaultResampleMode;
    if (mode < kDefaultResampleMode || mode > kBiCubicBellShapedResampleMode) {
        VELogWarn("Composite pass: resample mode %d is out of range; using 0", static_cast<int>(mode));
        mode = kDefaultResampleMode;
    }
    if (mode != mResampleMode) mShaderDirty = true;
    mResampleMode = mode;
}

// Hands back the texture set before, so a caller can restore it. The shader text depends on
// whether there is a texture, not on which one, so moving from peel to peel keeps the program.
unsigned int CompositeRenderPass::setOITLastDepthTexture(unsigned int texture) {
    const unsigned int previous = mLastDepthTexture;
    if ((texture == 0) != (previous == 0)) mShaderDirty = true;
    mLastDepthTexture = texture;
    return previous;
}

// The index is a uniform and does not make the program stale. The shader stores it in two bytes,
// which limits it to 0..65535.
void CompositeRenderPass::setOITLastIndexTexture(unsigned int texture, int index) {
    if ((texture == 0) != (mLastIndexTexture == 0)) mShaderDirty = true;
    mLastIndexTexture = texture;
    mPeelIndex = index;
}

// The plane is copied. Its points p satisfy dot(xyz, p) = w, in the space that the inverse
// projection leads to. Null switches the plane off and leaves the old value unused.
void CompositeRenderPass::setDepthPlane(const Vec4* plane) {
    if ((plane != nullptr) != mHasDepthPlane) mShaderDirty = true;
    mHasDepthPlane = plane != nullptr;
    if (plane) mDepthPlane = *plane;
}

// Null means that the pass's own projection serves for the plane depth too. Together with a screen
// texture, a projection set here also makes texelsToRead treat the picture as laid pixel for
// pixel.
void CompositeRenderPass::setPlaneProjection(const Mat4* projection) {
    mHasPlaneProjection = projection != nullptr;
    if (projection) mPlaneProjection = *projection;
}

// A zero in either dimension stands for the layer's own size in that dimension; sourceSize
// resolves the two separately.
void CompositeRenderPass::setSourceSize(int width, int height) {
    mSourceWidth = width;
    mSourceHeight = height;
}

// Ignored while there is no matte type, so setMatteType has to be called before this.
void CompositeRenderPass::setMatteTexture(GLTexture texture) {
    if (mMatteType != kNoTrackMatte) mMatteTexture = texture;
}

// Stores the inverse, since the shader goes from a composition pixel back to a place in the matte.
// A column shorter than 1e-5 means an axis scaled down to nothing, which has no usable inverse;
// the flag then makes bindTextures set the matte's strength to 0.
void CompositeRenderPass::setMatteTransform(const Mat4& m) {
    auto length = [&m](int c) {
        return std::sqrt(m.m[c] * m.m[c] + m.m[c + 1] * m.m[c + 1] + m.m[c + 2] * m.m[c + 2]);
    };
    mMatteTransformDegenerate = length(0) < 1e-5f || length(4) < 1e-5f || length(8) < 1e-5f;
    m.getInverse(mMatteTransform);
}

// The copy pass is made once and lives until unprepare. setDepthAndBlend uses it to lay the
// previous picture into the target before the layer is drawn.
void CompositeRenderPass::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    if (mCopyPass) return;
    mCopyPass = new FullScreenRenderPass(parent(), false, 0, -1);
    mCopyPass->setJustCopy(true);
}

// Both programs go together with their keys, and the stale flag makes the next draw build again.
// The settings stay, so the pass can be prepared once more without setting them anew.
void CompositeRenderPass::unprepare() {
    RenderPass::unprepare();
    GLBoxCopy::release(mCopyFramebuffer);
    delete mCopyPass;
    mCopyPass = nullptr;
    mEdgeBuilder.clear();
    mPositions.clear();
    mTexCoords.clear();
    mVertexData.clear();
    delete mShader;
    mShader = nullptr;
    delete mSpareShader;
    mSpareShader = nullptr;
    mShaderKey.clear();
    mSpareKey.clear();
    mShaderDirty = true;
}

void CompositeRenderPass::sourceSize(int& w, int& h) const {
    RenderLayer* layer = parent();
    w = mSourceWidth != 0 ? mSourceWidth : (layer ? layer->width(true) : 0);
    h = mSourceHeight != 0 ? mSourceHeight : (layer ? layer->height(true) : 0);
}

// Gives 0 x 0 without a layer or composition, and callers then work with these zeros.
void CompositeRenderPass::compositionSize(float& w, float& h) const {
    RenderLayer* layer = parent();
    RenderComp* comp = layer ? layer->parentComp() : nullptr;
    w = comp ? static_cast<float>(comp->width(true)) : 0.0f;
    h = comp ? static_cast<float>(comp->height(true)) : 0.0f;
}

// The `camera` uniform exists only for 3-D layers; setPlacementUniforms sets it under the same
// condition.
std::string CompositeRenderPass::vertexShader() const {
    const bool is3D = parent() && parent()->is3D();
    std::string vs = kVertexHead;
    if (is3D) vs += "uniform mat4 camera;\n";
    vs += kVertexTail;
    vs += is3D ? "vec4 result = projection * camera * transform * vec4(vertex, 0.0, 1.0);\n"
               : "vec4 result = projection * transform * vec4(vertex, 0.0, 1.0);\n";
    vs += kVertexEnd;
    return vs;
}

// Keeps the pointer, so the object must live through the draws. Nothing is marked stale here
// because useProgramFor compares the finish's text on each draw and also notices a change inside
// the same object.
void CompositeRenderPass::setFinish(const Finish* finish) { mFinish = finish; }

std::string CompositeRenderPass::fragmentShader() const {
    std::string fs = fragmentShaderText();
    // Peeling with ties writes the colour and the peel index.
    if (mLastDepthTexture == 0 || mLastIndexTexture == 0) return fs;
    // GLSL allows a shader to write gl_FragColor or gl_FragData but not both, so every occurrence
    // is renamed, including those that come from a finish. Searching on from the same place ends,
    // as the new text does not contain the old name.
    static const std::string kColour = "gl_FragColor";
    for (size_t at = fs.find(kColour); at != std::string::npos; at = fs.find(kColour, at))
        fs.replace(at, kColour.size(), "gl_FragData[0]");
    return fs;
}

// The order is fixed: fragmentDepthTests opens main, fragmentSourceColour goes on inside it and
// fragmentOutput closes it. Each piece uses variables that the one before declared.
std::string CompositeRenderPass::fragmentShaderText() const {
    const Features f = fragmentFeatures();
    std::string fs = fragmentDeclarations(f);
    fs += fragmentDepthTests(f);
    fs += fragmentSourceColour(f);
    return fs + fragmentOutput(f);
}

// Gathered once so that the pieces of text agree with one another. It reads mPreviousTexture,
// which useProgramFor therefore stores before it builds. A finish implies a previous colour even
// without a texture, because it reads the pixel in the target.
CompositeRenderPass::Features CompositeRenderPass::fragmentFeatures() const {
    Features f;
    f.fetch = mFinish != nullptr;
    f.previous = f.fetch || mPreviousTexture.id != 0;
    f.matte = mMatteType != kNoTrackMatte;
    f.adjustment = parent() && parent()->isAdjustmentLayer();
    f.mode = mBlendMode;
    if (!BlendModes::isValid(f.mode)) {
        VELogWarn("Composite pass: blend mode %d is out of range; using 0", static_cast<int>(f.mode));
        f.mode = kBlendNormal;
    }
    f.planeDepth = parent() && parent()->is3D() && mHasDepthPlane;
    f.ties = mLastDepthTexture != 0 && mLastIndexTexture != 0;
    return f;
}

// The #extension lines come first, since GLSL wants them before any other code.
std::string CompositeRenderPass::fragmentDeclarations(const Features& f) const {
    std::string fs = f.fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n" : "";
    if (f.planeDepth) fs += "#extension GL_EXT_frag_depth : require\n";
    if (f.ties) fs += "#extension GL_EXT_draw_buffers : require\n";
    fs +=
        "#ifdef GL_ES\n"
        "precision highp float;\n"
        // Samplers default to lowp, which some drivers honour by truncating texels.
        "precision highp sampler2D;\n"
        "#endif\n"
        "varying vec4 textureCoords;\n"
        "varying vec4 location;\n"
        "uniform sampler2D previousTexture;\n"
        "uniform highp sampler2D lastDepthTexture;\n"
        "uniform sampler2D sourceTexture;\n"
        "uniform vec2 sourceSize;\n"
        "uniform lowp float alpha;\n"
        "uniform vec2 viewPort;\n"
        "uniform lowp float flip_previous;\n"
        "uniform lowp float flip_source;\n"
        "uniform vec2 sourceTexels;\n";
    if (f.matte)
        fs +=
            "uniform sampler2D matteTexture;\n"
            "uniform mat4 matteTransform;\n"
            "uniform vec2 matteSize;\n"
            "uniform lowp float matteAlpha;\n"
            "uniform lowp float flip_matte;\n"
            "uniform vec2 matteTexels;\n";
    // The target's viewport as x, y, width and height, by which gl_FragCoord is brought to 0..1.
    if (f.planeDepth || f.ties) fs += "uniform vec4 targetView;\n";
    // The pixel is unprojected at the near and far ends of its ray, and t is the part of the ray
    // up to the plane. With the near point at z = -1, the far one at z = -101 and the plane z =
    // -51, t is -50/-100 = 0.5. Computing depth from the plane and not from the quad gives the
    // same value to different quads in one plane.
    if (f.planeDepth)
        // The window depth where the fragment's view ray meets the layer's plane.
        fs +=
            "uniform vec4 depthPlane;\n"
            "uniform mat4 inverseProjection;\n"
            "uniform mat4 planeProjection;\n"
            "float planeDepth(){\n"
            "vec2 ndc = (gl_FragCoord.xy - targetView.xy) / targetView.zw * 2.0 - 1.0;\n"
            "vec4 a = inverseProjection * vec4(ndc, -1.0, 1.0);\n"
            "vec4 b = inverseProjection * vec4(ndc, 1.0, 1.0);\n"
            "vec3 nearPoint = a.xyz / a.w;\n"
            "vec3 ray = b.xyz / b.w - nearPoint;\n"
            "float t = (depthPlane.w - dot(depthPlane.xyz, nearPoint)) / dot(depthPlane.xyz, ray);\n"
            "vec4 clip = planeProjection * vec4(nearPoint + t * ray, 1.0);\n"
            // Beyond the far plane (a style's stroke past the farthest
            // corner) it stays within reach of a peel, which leaves out 1.0.
            "return clamp(clip.z / clip.w * 0.5 + 0.5, 0.0, 0.99999994);\n"
            "}\n";
    if (f.ties)
        fs +=
            "uniform sampler2D lastIndexTexture;\n"
            "uniform float peelIndex;\n";
    // ReadTexture calls readStraight and unpremultiplied, so the shared sampling text has to
    // precede it.
    fs += kStraightSamplingGlsl;
    fs += readTextureFunction(mResampleMode, mStraightReads);
    fs += BlendModes::GetBlendDefineStr(f.mode);
    if (f.fetch) fs += mFinish->declarations;
    // Gives 1 for a position within 0..1 on both axes, with 1.0 itself outside, and 0 elsewhere.
    // The matte read is multiplied by it, so the matte's border texels do not stretch beyond its
    // picture.
    return fs +
           "float pixelStrength(vec2 pos){\n"
           "float x = step(0.0, pos.x) * (1.0 - step(1.0, pos.x));\n"
           "float y = step(0.0, pos.y) * (1.0 - step(1.0, pos.y));\n"
           "return x * y;\n"
           "}\n";
}

// Keeps screenCoordsOrigin without the flip because the matte lookup needs it, while screenCoords
// follows the orientation of the previous picture. The discards come before any colour is read.
std::string CompositeRenderPass::fragmentDepthTests(const Features& f) const {
    // Opens main.
    std::string fs =
        "void main(){\n"
        "vec2 screenCoordsOrigin = location.xy / location.w / 2.0 + 0.5;\n"
        "vec2 screenCoords = vec2(screenCoordsOrigin.x, screenCoordsOrigin.y * sign(flip_previous) + "
        "step(flip_previous, 0.0));\n";
    if (f.planeDepth)
        fs +=
            "float fragDepth = planeDepth();\n"
            "gl_FragDepthEXT = fragDepth;\n";
    const std::string currDepth = f.planeDepth ? "fragDepth" : "gl_FragCoord.z";
    // The index is split into two bytes to fit an 8-bit colour target: 300 is stored as 44 and 1
    // and read back as 44 + 256*1. Nothing can lie nearer than a last depth of 0, so such pixels
    // are finished. At equal depth a layer passes only with a higher index than the one taken, so
    // coplanar layers come out one per peel.
    if (f.ties)
        // Nearer than the last peel, or at its depth and listed above the
        // layer it took there.
        fs += "vec2 peelCoords = (gl_FragCoord.xy - targetView.xy) / targetView.zw;\n"
              "float lastDepth = texture2D(lastDepthTexture, peelCoords).r;\n"
              "vec4 lastCode = texture2D(lastIndexTexture, peelCoords);\n"
              "float lastIndex = floor(lastCode.r * 255.0 + 0.5) + 256.0 * floor(lastCode.g * 255.0 + 0.5);\n"
              "float currDepth = " +
              currDepth +
              ";\n"
              "if (lastDepth == 0.0 || currDepth > lastDepth || (currDepth == lastDepth && peelIndex <= lastIndex))\n"
              "{discard;}\n"
              "gl_FragData[1] = vec4(mod(peelIndex, 256.0) / 255.0, floor(peelIndex / 256.0) / 255.0, 0.0, 1.0);\n";
    else if (mLastDepthTexture != 0)
        fs += "float lastDepth = texture2D(lastDepthTexture, screenCoords).r;\n"
              "float currDepth = " +
              currDepth +
              ";\n"
              "if(lastDepth == 0.0 || step(lastDepth, currDepth) == 1.0)\n"
              "{discard;}\n";
    return fs;
}

std::string CompositeRenderPass::fragmentSourceColour(const Features& f) const {
    std::string fs;
    // With framebuffer fetch the pixel already in the target is the previous colour and no texture
    // is read.
    if (f.previous)
        fs += f.fetch ? "vec4 previousColor = gl_LastFragData[0];\n"
                      : "vec4 previousColor = texture2D(previousTexture, screenCoords);\n";
    // The picture is read at the fragment's own place on the screen, so the quad decides which
    // part shows but does not move or scale the picture.
    if (mUseScreenTexture)
        fs +=
            "vec4 sourceColor = ReadTexture(sourceTexture, vec2(screenCoords.x, screenCoords.y * "
            "sign(flip_source) + step(flip_source, 0.0)), sourceSize.x, sourceSize.y, sourceTexels);\n";
    else
        fs += "vec4 sourceColor = ReadTexture(sourceTexture, textureCoords.xy, sourceSize.x, sourceSize.y, "
              "sourceTexels);\n";
    // Goes from the screen to composition pixels with y down, through the inverse matte transform
    // to matte pixels, and then to 0..1 with y up. In a 200 x 100 composition the screen place
    // (0.25, 0.75) is pixel (50, 25); with an identity transform and a 100 x 50 matte that is
    // (0.5, 0.5).
    if (f.matte)
        fs +=
            "vec2 matteCoords = (matteTransform * vec4(screenCoordsOrigin.x * viewPort.x, (1.0 - "
            "screenCoordsOrigin.y) * viewPort.y, 0.0, 1.0)).xy / matteSize;\n"
            "matteCoords.y = 1.0 - matteCoords.y;\n"
            "matteCoords = vec2(matteCoords.x, matteCoords.y * sign(flip_matte) + step(flip_matte, 0.0));\n"
            "vec4 matteColor = ReadTexture(matteTexture, matteCoords, matteSize.x, matteSize.y, matteTexels) * "
            "pixelStrength(matteCoords);\n";
    fs += "float alpha_s = 1.0;\n";
    // textureCoords.w is 1 on the quad and lower where an edge band fades. Matte alpha 0.5 at
    // matteAlpha 0.5 keeps 0.25 of the layer, and the inverse keeps 0.75. The luma kinds multiply
    // by the matte's alpha as well, so a transparent matte pixel counts as black.
    switch (mMatteType) {
    case kNoTrackMatte: fs += "alpha_s = textureCoords.w;\n"; break;
    case kAlphaMatte: fs += "alpha_s = textureCoords.w * matteColor.a * matteAlpha;\n"; break;
    case kInverseAlphaMatte:
        fs += "alpha_s = textureCoords.w * (1.0 - matteColor.a * matteAlpha);\n";
        break;
    case kLumaMatte:
        fs += std::string("alpha_s = textureCoords.w * ") + kLuma + " * matteColor.a * matteAlpha;\n";
        break;
    case kInverseLumaMatte:
        fs += std::string("alpha_s = textureCoords.w * (1.0 - ") + kLuma +
              " * matteColor.a * matteAlpha);\n";
        break;
    default: break;
    }
    fs += "sourceColor.a = sourceColor.a * alpha_s;\n";
    // The two parts complement each other: a fragment is left out of one exactly when the other
    // draws it. The test comes before the layer's opacity is applied, so full texels of a half
    // transparent layer still belong to the opaque part.
    if (mSourcePart == SourcePart::kOpaque) fs += "if (sourceColor.a < 1.0) discard;\n";
    if (mSourcePart == SourcePart::kSoft) fs += "if (sourceColor.a >= 1.0) discard;\n";
    // A draw for the style chain leaves the layer's opacity out.
    if (mDrawAsFinal) fs += "sourceColor.a = sourceColor.a * alpha;\n";
    // A 3-D fragment that shows nothing keeps no depth: it hides nothing.
    if (parent() && parent()->is3D() && mDrawAsFinal && !mBlendsInPlace)
        fs += "if (sourceColor.a <= 0.0) discard;\n";
    return fs;
}

// Writes the final colour and closes main. In the last form, a source of alpha 0.5 over an opaque
// previous pixel gives frag_alpha 0.5 + 1*0.5 = 1, and the result is half the previous colour and
// half the output of the blend function.
std::string CompositeRenderPass::fragmentOutput(const Features& f) const {
    // With alpha 0.5, alpha_q is 128/255, about 0.00196 more, and half of that is added to each
    // colour channel.
    if (mBlendsInPlace)
        // Premultiplied for GL blending with the alpha the blender will see (a
        // whole level); half of its rounding goes into the colour, which keeps
        // the result within a level of mixing with the picture in the shader.
        return "float alpha_q = floor(sourceColor.a * 255.0 + 0.5) / 255.0;\n"
               "gl_FragColor = vec4(sourceColor.rgb * sourceColor.a + 0.5 * (alpha_q - sourceColor.a), "
               "alpha_q);\n}\n";
    // With no previous picture there is nothing to blend with, so the source goes out unchanged,
    // its alpha not multiplied into the colour.
    if (!f.previous) return "gl_FragColor = sourceColor;\n}\n";
    std::string fs;
    if (!mDrawAsFinal) {
        // For the style chain: the layer's colour as its blend mode makes it
        // over the picture below, with the layer's alpha, not yet laid over
        // that picture; the chain's last blend does that, once.
        fs += "if (sourceColor.a <= 0.0) { gl_FragColor = vec4(0.0); } else {\n";
        // The blend function counts as far as the previous pixel is opaque: at previous alpha 0
        // the layer's own colour remains, at 1 the function's result stands alone. Normal mode
        // gives the source in both cases, so it skips the sum.
        fs += f.mode == kBlendNormal
                  ? "gl_FragColor = sourceColor;}\n"
                  : "gl_FragColor = vec4((1.0 - previousColor.a) * sourceColor.rgb + previousColor.a * " +
                        BlendModes::GetBlendName(f.mode) +
                        "(previousColor.rgb, sourceColor.rgb), sourceColor.a);}\n";
        if (f.fetch) fs += "vec4 layerColor = gl_FragColor;\n" + mFinish->body;
        return fs + "}\n";
    }
    // An adjustment layer replaces what is below instead of adding to it, so the previous alpha is
    // reduced by the layer's coverage and not by its pixel alpha. With previous and source alpha
    // 0.5 and coverage 1 the result stays 0.5, where an ordinary layer would give 0.75.
    if (f.adjustment)
        fs += "float frag_alpha = sourceColor.a + previousColor.a * (1.0 - alpha_s * alpha);\n";
    else
        fs += "float frag_alpha = sourceColor.a + previousColor.a * (1.0 - sourceColor.a);\n";
    // Where both alphas are 0 the result is transparent black.
    fs += "if (frag_alpha <= 0.0) { gl_FragColor = vec4(0.0); } else {\n"
          "gl_FragColor = vec4((1.0 - sourceColor.a / frag_alpha) * previousColor.rgb + "
          "sourceColor.a / frag_alpha * ((1.0 - previousColor.a) * sourceColor.rgb + previousColor.a * " +
          BlendModes::GetBlendName(f.mode) + "(previousColor.rgb, sourceColor.rgb)), frag_alpha);}\n";
    if (f.fetch) fs += "vec4 layerColor = gl_FragColor;\n" + mFinish->body;
    return fs + "}\n";
}

// The whole shader text is the key, so settings that lead to the same text reuse the program even
// after the stale flag was set. Two programs are kept: with A in use and B spare, asking for B
// exchanges them, while asking for C deletes B, puts C in use and leaves A spare.
void CompositeRenderPass::cacheShader() {
    const std::string vs = vertexShader(), fs = fragmentShader();
    std::string key = vs + fs;
    mShaderDirty = false;
    if (mShader && key == mShaderKey) return;
    // The program before is kept: a layer whose styles draw in place on some
    // frames goes back and forth between two.
    std::swap(mShader, mSpareShader);
    // The keys must change places together with the programs, or the next comparison would match
    // the wrong one.
    mShaderKey.swap(mSpareKey);
    if (mShader && key == mShaderKey) return;
    // After the exchange this is the program that was left unused longer.
    delete mShader;
    mShader = new GLShader(vs, fs);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mShaderKey.swap(key);
    ++mShaderBuilds;
}

// Lays out the layer's rectangle in its own pixels, clockwise from the top left, and turns it into
// a triangle strip. With `edge` it also has the edge builder make the band that softens the
// outline. The draw and the box methods read mVertexData and the builder's result, so this has to
// run first.
void CompositeRenderPass::updateBuffer(bool edge) {
    int w = 0, h = 0;
    sourceSize(w, h);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    mPositions = {Vec2(0, 0), Vec2(fw, 0), Vec2(fw, fh), Vec2(0, fh)};
    mTexCoords = {Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 0)};
    std::vector<Vec2> quad = mPositions;
    mEdgeBuilder.clear();
    if (edge) {
        // The width is in layer pixels, so it is divided by the scale to come out one composition
        // pixel wide: a layer enlarged twice gets a band of 0.5. At scale 0 there is no band and
        // the quad keeps its full size.
        const float scale = mTransform.getAffine().averageScale();
        if (scale > 0.0f) {
            mEdgeBuilder.setEdgeWidth(1.0f / scale);
            mEdgeBuilder.setVertexBuffer(&mPositions);
            mEdgeBuilder.setTextureCoordsBuffer3(&mTexCoords);
            mEdgeBuilder.build();
            // The quad shrinks to the band's inner outline, so the two do not overlap. If the
            // builder gives another number of vertices the full rectangle stays.
            if (mEdgeBuilder.innerVertices().size() == quad.size()) quad = mEdgeBuilder.innerVertices();
        }
    }
    // Corners 0 to 3 are top left, top right, bottom right and bottom left. The order 1, 2, 0, 3
    // makes the strip's triangles (1, 2, 0) and (2, 0, 3), which fill the rectangle. kST is
    // already in strip order, with t = 1 at the top.
    static const int kOrder[4] = {1, 2, 0, 3};
    static const float kST[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    mVertexData.clear();
    for (int i = 0; i < 4; ++i) {
        const Vec2& p = quad[kOrder[i]];
        // Six floats per vertex: x, y, s, t, an unused 0 and the strength 1. Four vertices make
        // the 24 floats that other methods test for, and the 24 byte stride of the draw.
        mVertexData.insert(mVertexData.end(), {p.x, p.y, kST[i][0], kST[i][1], 0.0f, 1.0f});
    }
}

// Decides whether the layer needs a softened edge: true when the camera and transform together
// turn it about any axis by more than a tiny tolerance.
bool CompositeRenderPass::checkRotation() const {
    Quaternion q;
    q.setWithMat4(mCamera * mTransform);
    Euler e;
    e.setWithQuaternion(q, Euler::kRotationOrderXyz);
    return std::fabs(e.x) > 1e-6f || std::fabs(e.y) > 1e-6f || std::fabs(e.z) > 1e-6f;
}

// Tells whether the layer's outline fills the composition, so that drawing the previous picture
// beneath it can be left out. A cheap comparison of areas comes first, then each corner of the
// composition must lie in or on the outline.
bool CompositeRenderPass::checkFullScreenDraw() {
    float W = 0, H = 0;
    compositionSize(W, H);
    if (mPositions.size() != 4) return false;
    const Mat4 m = multiply3(mProjection, mCamera, mTransform);
    Vec2 p[4];
    for (int i = 0; i < 4; ++i) {
        const Vec3 ndc = m.multAndProject(Vec3(mPositions[i].x - W / 2, H / 2 - mPositions[i].y, 0));
        p[i] = Vec2((ndc.x + 1.0f) * W * 0.5f, (1.0f - ndc.y) * H * 0.5f);
    }
    const float diagonal = (p[2] - p[0]).length();
    // The diagonal splits the outline into two triangles, and half the diagonal times their two
    // heights is the area. A 100 x 100 square has a diagonal of 141.4 and heights of 70.7, giving
    // 10000.
    const float area = diagonal / 2.0f *
                       (std::sqrt(lineDistanceSquared(p[1], p[0], p[2])) +
                        std::sqrt(lineDistanceSquared(p[3], p[0], p[2])));
    // Allows for about half a pixel along two sides: at 1920 x 1080 up to 1499.75 pixels may be
    // missing.
    if (W * H - area > (H - 0.5f) * 0.5f + W * 0.5f) return false;
    const Vec2 corners[4] = {Vec2(0, 0), Vec2(0, H), Vec2(W, 0), Vec2(W, H)};
    for (const Vec2& c : corners) {
        bool inside = false;
        for (int i = 0; i < 4 && !inside; ++i) {
            const Vec2& a = p[i];
            const Vec2& b = p[(i + 1) % 4];
            const float len = (b - a).length();
            if (len <= 0.0f) continue;
            const float along = (c - a).dot(b - a) / len;
            // A corner within a quarter pixel of an edge counts as inside (0.0625 is 0.25
            // squared), so rounding does not fail a layer that fits exactly.
            if (lineDistanceSquared(c, a, b) < 0.0625f && along >= -0.25f && along <= len + 0.25f)
                inside = true;
        }
        if (!inside) {
            // Even-odd crossing test.
            for (int i = 0, j = 3; i < 4; j = i++) {
                // The first condition also guards the division: when it holds, the two y values
                // differ.
                if ((p[i].y > c.y) != (p[j].y > c.y) &&
                    c.x < (p[j].x - p[i].x) * (c.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
                    inside = !inside;
            }
        }
        if (!inside) return false;
    }
    return true;
}

bool CompositeRenderPass::drawnBox(const GLRenderDestination& target, GLRenderDestination::Box& box) const {
    return drawnBoxIn(target.view(), target.width(), target.height(), box);
}

// Replaces the vertex data, then answers as if the target's view began at 0, 0 and filled it. The
// transform, projection and edge setting must already be those of the coming draw.
bool CompositeRenderPass::predictDrawnBox(int width, int height, GLRenderDestination::Box& box) {
    updateBuffer(mDrawEdge && checkRotation());
    return drawnBoxIn(GLRenderDestination::View{0, 0, width, height}, width, height, box);
}

bool CompositeRenderPass::predictCoversOpaquely(const GLRenderDestination& target) {
    GLRenderDestination::Box drawn, covered;
    // predictDrawnBox has to be evaluated first because it refreshes the vertices for the current
    // transform; the box it returns is not compared with anything.
    if (!mDrawAsFinal || !predictDrawnBox(target.width(), target.height(), drawn) || !coveredBox(target, covered))
        return false;
    return covered.x0 <= 0 && covered.y0 <= 0 && covered.x1 >= target.width() && covered.y1 >= target.height();
}

// False means that no box can be given, and noteDrawnInto then treats the whole target as changed.
// True with an empty box means that there were no vertices. The edge band counts too, as it
// reaches beyond the shrunken quad.
bool CompositeRenderPass::drawnBoxIn(const GLRenderDestination::View& view, int width, int height,
                                     GLRenderDestination::Box& box) const {
    float W = 0, H = 0;
    compositionSize(W, H);
    RenderLayer* layer = parent();
    const Mat4 m = (layer && layer->is3D()) ? multiply3(mProjection, mCamera, mTransform)
                                             : mProjection * mTransform;
    // In the target's pixels, through its viewport.
    const float vx = static_cast<float>(view.x), vy = static_cast<float>(view.y);
    const float tw = static_cast<float>(view.width);
    const float th = static_cast<float>(view.height);
    // The bounds start reversed, so the first vertex sets them; data has a stride of six floats,
    // of which the first two are the position.
    float x0 = vx + tw, y0 = vy + th, x1 = vx, y1 = vy;
    bool any = false;
    auto add = [&](const std::vector<float>& data) {
        for (size_t i = 0; i + 1 < data.size(); i += 6) {
            const float v[4] = {data[i] - W / 2, H / 2 - data[i + 1], 0.0f, 1.0f};
            float clip[4];
            for (int r = 0; r < 4; ++r)
                clip[r] = m.m[r] * v[0] + m.m[4 + r] * v[1] + m.m[8 + r] * v[2] + m.m[12 + r] * v[3];
            // A vertex behind the eye: its projection says nothing about the box.
            if (!(clip[3] > 1e-6f)) return false;
            const float x = vx + (clip[0] / clip[3] + 1.0f) * 0.5f * tw;
            const float y = vy + (clip[1] / clip[3] + 1.0f) * 0.5f * th;
            if (!std::isfinite(x) || !std::isfinite(y)) return false;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
            any = true;
        }
        return true;
    };
    if (!add(mVertexData) || !add(mEdgeBuilder.result())) return false;
    // The empty box is the answer when no vertex was added. Otherwise x from 10.3 to 20.6 becomes
    // 9 to 22, the upper end excluded.
    box = GLRenderDestination::Box();
    if (!any) return true;
    // Whole pixels, one more on each side for rounding in the rasteriser, within the target.
    box = GLRenderDestination::Box{std::max(floorToInt(double(x0) - 1.0), 0),
                                   std::max(floorToInt(double(y0) - 1.0), 0),
                                   std::min(ceilToInt(double(x1) + 1.0), width),
                                   std::min(ceilToInt(double(y1) + 1.0), height)};
    return true;
}

// Passes `opaque` as true, so it speaks of the area the quad covers and not of whether the
// picture's own texels are opaque.
bool CompositeRenderPass::coveredWholeTarget(const GLRenderDestination& target) const {
    GLRenderDestination::Box box;
    return !mBlendsInPlace && mDrawAsFinal && mAlpha >= 1.0f && coveredBoxOf(target, box, true) && box.x0 <= 0 &&
           box.y0 <= 0 && box.x1 >= target.width() && box.y1 >= target.height();
}

// Whatever may thin out or drop pixels inside the quad rules out a covered box: opacity, a matte,
// the stencil, peeling, an edge band. 3-D layers are excluded because quadCoveredBox works without
// the camera. mDrewEdge describes the latest draw, so this is meant for use after drawing.
bool CompositeRenderPass::coveredBoxOf(const GLRenderDestination& target, GLRenderDestination::Box& box,
                                       bool opaque) const {
    RenderLayer* layer = parent();
    // Drawn for the layer's styles, the layer's opacity is not applied.
    if (!opaque || (mDrawAsFinal && mAlpha < 1.0f) || mMatteType != kNoTrackMatte || mEnableStencil ||
        mLastDepthTexture != 0 || mDrewEdge || !layer || layer->is3D() || layer->isAdjustmentLayer())
        return false;
    return quadCoveredBox(target.view(), box);
}

// Refreshes the vertices and tells where the quad would cover whole pixels. It looks neither at
// the layer's opacity nor at the opacity of its picture; a caller that needs opaque pixels has to
// check both itself.
bool CompositeRenderPass::predictCoveredBox(int width, int height, GLRenderDestination::Box& box) {
    RenderLayer* layer = parent();
    updateBuffer(mDrawEdge && checkRotation());
    box = GLRenderDestination::Box();
    if (mMatteType != kNoTrackMatte || mEnableStencil || mLastDepthTexture != 0 || !layer || layer->is3D() ||
        layer->isAdjustmentLayer() || mSourcePart != SourcePart::kAll)
        return false;
    return quadCoveredBox(GLRenderDestination::View{0, 0, width, height}, box);
}

// Works for axis-aligned rectangles only and returns false for anything turned, skewed or flat.
// The box holds pixels whose centres are surely inside, so it may be smaller than the drawn box.
bool CompositeRenderPass::quadCoveredBox(const GLRenderDestination::View& view, GLRenderDestination::Box& box) const {
    // 2^22 pixels, half of the range described below, which leaves room to spare.
    constexpr float kExactCorner = 1 << 22;
    if (mVertexData.size() != 24) return false;
    float W = 0, H = 0;
    compositionSize(W, H);
    const Mat4 m = mProjection * mTransform;
    const float vx = static_cast<float>(view.x), vy = static_cast<float>(view.y);
    const float tw = static_cast<float>(view.width);
    const float th = static_cast<float>(view.height);
    float xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        const Vec3 ndc = m.multAndProject(Vec3(mVertexData[i * 6] - W / 2, H / 2 - mVertexData[i * 6 + 1], 0));
        xs[i] = vx + (ndc.x + 1.0f) * 0.5f * tw;
        ys[i] = vy + (ndc.y + 1.0f) * 0.5f * th;
        // A rasteriser keeps a corner where it is placed only within its
        // fixed-point range (with 8 bits below the pixel, about 2^23
        // pixels); one farther off may be drawn elsewhere or not at all.
        if (!(std::fabs(xs[i]) < kExactCorner) || !(std::fabs(ys[i]) < kExactCorner)) return false;
    }
    const float x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const float y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // Unrotated: each vertex sits on its own corner of the bounds.
    const float eps = 1e-3f;
    // Each vertex sets the bit of the corner it sits on, and 0xF means that all four corners are
    // taken. A vertex at neither or both ends of an axis is a sign of rotation or of zero width,
    // and two vertices on one corner leave a bit unset.
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        const bool left = std::fabs(xs[i] - x0) < eps, right = std::fabs(xs[i] - x1) < eps;
        const bool bottom = std::fabs(ys[i] - y0) < eps, top = std::fabs(ys[i] - y1) < eps;
        if (left == right || bottom == top) return false;
        corners |= 1 << ((right ? 1 : 0) + (top ? 2 : 0));
    }
    if (corners != 0xF) return false;
    // The pixels whose centres lie inside however the rasteriser rounds the
    // corners: a rasteriser may snap them to as coarse a grid as 1/16 pixel.
    const double margin = 1.0 / 16.0;
    // Pixel k has its centre at k + 0.5. Edges at 10 and 20 give ceil(9.5625) = 10 and
    // ceil(19.4375) = 20, so pixels 10 to 19 count. An edge at 10.5 gives 11, because the centre
    // of pixel 10 lies on the edge and may go either way.
    box = GLRenderDestination::Box{ceilToInt(double(x0) - 0.5 + margin), ceilToInt(double(y0) - 0.5 + margin),
                                   ceilToInt(double(x1) - 0.5 - margin), ceilToInt(double(y1) - 0.5 - margin)};
    return !box.empty();
}

// GL blending leaves the target's alpha alone, so it equals the shader's mixing only where the
// picture below is opaque; the drawn box must lie within the target's opaque box. Pixels that were
// blended in place before are refused, so that rounding does not add up over several layers.
bool CompositeRenderPass::canBlendInPlace(const GLRenderDestination& target) const {
    RenderLayer* layer = parent();
    if (mLastDepthTexture != 0 || !mDrawAsFinal || mEnableStencil || mBlendMode != kBlendNormal ||
        mMatteType != kNoTrackMatte || !layer || layer->is3D() || layer->isAdjustmentLayer())
        return false;
    GLRenderDestination::Box box;
    if (!drawnBox(target, box)) return false;
    const GLRenderDestination::Box& opaque = target.opaqueBox();
    return box.empty() || (!opaque.empty() && box.x0 >= opaque.x0 && box.y0 >= opaque.y0 &&
                           box.x1 <= opaque.x1 && box.y1 <= opaque.y1 && !target.overlapsBlendedInPlace(box));
}

// Takes a point in layer pixels with y down to the target's pixels with y up, through its
// viewport. The camera is left out, so it holds for 2-D layers.
Vec2 CompositeRenderPass::targetPixel(const GLRenderDestination::View& view, float x, float y) const {
    float W = 0, H = 0;
    compositionSize(W, H);
    const Vec3 ndc = (mProjection * mTransform).multAndProject(Vec3(x - W / 2, H / 2 - y, 0));
    return Vec2(view.x + (ndc.x + 1.0f) * 0.5f * view.width, view.y + (ndc.y + 1.0f) * 0.5f * view.height);
}

// Three corners are enough: the top left must fall on a whole pixel, and the steps to its
// neighbours must be exactly the width and the height with no skew. The height is compared without
// its sign, so an upside-down target is accepted, while a picture mirrored left to right is not.
bool CompositeRenderPass::drawsOneToOne(const GLRenderDestination* target, int width, int height) const {
    RenderLayer* layer = parent();
    int w = 0, h = 0;
    sourceSize(w, h);
    if (!target || !layer || layer->is3D() || mUseScreenTexture || w != width || h != height ||
        mVertexData.size() != 24)
        return false;
    const GLRenderDestination::View view = target->view();
    const Vec2 p0 = targetPixel(view, 0, 0), p1 = targetPixel(view, static_cast<float>(w), 0),
               p2 = targetPixel(view, 0, static_cast<float>(h));
    const float eps = 1e-3f;
    auto whole = [eps](float v) { return std::isfinite(v) && std::fabs(v - std::round(v)) < eps; };
    return whole(p0.x) && whole(p0.y) && std::fabs(p1.x - p0.x - w) < eps && std::fabs(p1.y - p0.y) < eps &&
           std::fabs(p2.x - p0.x) < eps && std::fabs(std::fabs(p2.y - p0.y) - h) < eps;
}

// Replaces the draw by a framebuffer blit when the shader would write each texel unchanged. The
// long condition rejects whatever would alter, mask or test a pixel. On false nothing has been
// drawn and drawSelf goes on as usual, so a new setting that changes pixels must be added to the
// condition.
bool CompositeRenderPass::copyOneToOne(GLRenderDestination* target, const GLTexture& previous, bool is3D) {
    RenderLayer* layer = parent();
    RenderManager* m = layer ? layer->manager() : nullptr;
    if (!target || !m || !m->settings().plainCopies() || previous.id != 0 || mFinish || !mDrawAsFinal ||
        mAlpha != 1.0f || is3D || layer->isAdjustmentLayer() || mMatteType != kNoTrackMatte || mEnableStencil ||
        mLastDepthTexture != 0 || mEdgeBandOnly || (mPeelQuery && mPeelQuery->id != 0) ||
        mSourcePart != SourcePart::kAll || mBlendMode != kBlendNormal || mResampleMode != kDefaultResampleMode ||
        mUseScreenTexture || mLayerTexture.id == 0 || mVertexData.size() != 24)
        return false;
    // Every corner at full strength: the shader would write each texel as read.
    for (size_t i = 0; i < 4; ++i)
        if (mVertexData[i * 6 + 5] != 1.0f) return false;
    int w = 0, h = 0;
    if (!knownTextureSize(mLayerTexture.id, &w, &h) || !drawsOneToOne(target, w, h)) return false;
    // The layer's top left and bottom left corners in the target; its top
    // row is the texture's first row when flipped, else its last.
    const GLRenderDestination::View view = target->view();
    // The target's y runs up, so the layer's top usually has the larger value. For a texture 50
    // high that is not flipped, drawn from 80 down to 30, rows 50 to 0 go to 80 to 30.
    const Vec2 top = targetPixel(view, 0, 0), bottom = targetPixel(view, 0, static_cast<float>(h));
    // Far away, floats no longer hold whole pixels (and ints overflow).
    const float far = 16777216.0f;
    if (!(std::fabs(top.x) < far && std::fabs(top.y) < far && std::fabs(bottom.y) < far)) return false;
    const int x0 = static_cast<int>(std::lround(top.x));
    const int yTop = static_cast<int>(std::lround(top.y)), yBottom = static_cast<int>(std::lround(bottom.y));
    const int srcTop = mLayerTexture.flipped ? 0 : h, srcBottom = mLayerTexture.flipped ? h : 0;
    // The scissor box, if any, keeps the copy as it keeps the draw.
    if (!GLBoxCopy::blit(mCopyFramebuffer, mLayerTexture.id, GLBoxCopy::Edges{0, srcTop, w, srcBottom},
                         GLBoxCopy::Edges{x0, yTop, x0 + w, yBottom}))
        return false;
    ++mCopiedDraws;
    return true;
}

// Reports the finished draw to the target, which canBlendInPlace asks about later draws. If the
// box is unknown the whole target is marked changed and nothing is claimed as opaque.
void CompositeRenderPass::noteDrawnInto(GLRenderDestination* target) {
    GLRenderDestination::Box box;
    if (!drawnBox(*target, box)) {
        target->damageAll();
        return;
    }
    if (!box.empty()) target->addDamage(box.x0, box.y0, box.x1, box.y1);
    GLRenderDestination::Box covered;
    const bool opaque = coveredBox(*target, covered);
    if (opaque) target->addOpaque(covered);
    // Opaque pixels come out as exactly as by reading the picture back.
    if (mBlendsInPlace && !opaque && !box.empty()) target->addBlendedInPlace(box);
}

void CompositeRenderPass::drawSelf(GLTexture previous, long long t) {
    OpenGLSuite* gl = Driver::GL();
    RenderLayer* layer = parent();
    const bool is3D = layer && layer->is3D();
    const bool edge = mDrawEdge && checkRotation();
    // Has to come before anything else here, since the copy, the in-place test and the draws read
    // the vertices it builds.
    updateBuffer(edge);
    mDrewEdge = edge && !mEdgeBuilder.result().empty();

    GLFrameBufferManager* frameBuffers = parentOutput().frameBuffers;
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    // Taken before any blend, depth or program state is set, so there is nothing to undo on
    // return.
    if (!edge && copyOneToOne(target, previous, is3D)) return;
    // The choice between GL blending and reading the picture back is made before state and
    // program, because both depend on it.
    const bool inPlace = takePreviousPicture(target, previous);
    setDepthAndBlend(gl, target, previous, inPlace, is3D, t);
    const Texels texels = texelsToRead(target);
    useProgramFor(previous, inPlace, texels);
    int unit = 0;
    const unsigned int sourceUnit = bindTextures(previous, texels, unit);
    setPlacementUniforms(target, previous, is3D, unit);
    // The band of an ordinary 3-D draw can wait until drawHeldEdgeBand, so that it blends over
    // layers drawn in between. Peels draw it at once, as does the call that draws only the band.
    const bool holdBand = !mEdgeBandOnly && mHoldEdgeBand && is3D && mLastDepthTexture == 0 && mDrewEdge;
    // The query counts the samples of a peel, over both the quad and the band, hence its end after
    // the band.
    const bool counted = mPeelQuery && mPeelQuery->id != 0 && mLastDepthTexture != 0;
    if (counted) {
        GLSampleQuery::begin(mPeelQuery->id);
        mPeelQuery->ran = true;
    }
    if (!mEdgeBandOnly) {
        // Soft pixels are tested against the depth but do not write it, so they hide nothing that
        // is drawn after them. Writing is switched on again for the band and later draws.
        const bool soft = mSourcePart == SourcePart::kSoft;
        if (soft) GLDepthState::setWrite(false);
        drawQuad(gl, sourceUnit, texels.oneToOne);
        if (soft) GLDepthState::setWrite(true);
    }
    if (edge && !holdBand) drawEdgeBand(gl, is3D, inPlace);
    if (counted) GLSampleQuery::end();
    // Not touched while only the band is drawn; drawHeldEdgeBand clears the mark itself.
    if (!mEdgeBandOnly) mEdgeBandHeld = holdBand;
    if (inPlace) GLPassScope::setBlend(GLBlend::off());
    if (mEnableStencil) GLStencil::end();
    mShader->unuseProgram();
    GLStreamBuffer::endDraw();
}

void CompositeRenderPass::setSourcePart(SourcePart part) {
    if (part != mSourcePart) mShaderDirty = true;
    mSourcePart = part;
}

// Goes through the normal draw again with the quad left out, so the band gets the same program and
// uniforms as the layer. Clearing the mark makes a second call do nothing.
void CompositeRenderPass::drawHeldEdgeBand(GLTexture previous, long long t) {
    if (!mEdgeBandHeld) return;
    mEdgeBandOnly = true;
    draw(previous, t);
    mEdgeBandOnly = false;
    mEdgeBandHeld = false;
}

// Settles where the previous colour comes from. A finish reads the target itself, so the texture
// is dropped. If the previous picture is the target's own, the layer is either blended straight
// over it or reads what takePictureBelow returns, since a shader may not sample the texture it is
// drawing into.
bool CompositeRenderPass::takePreviousPicture(GLRenderDestination* target, GLTexture& previous) {
    bool inPlace = false;
    if (mFinish) previous = GLTexture();
    if (target && previous.id != 0 && target->holdsPictureBelow() &&
        previous.id == target->grabTextureForRead(false)) {
        inPlace = canBlendInPlace(*target);
        if (!inPlace) previous = target->takePictureBelow();
    }
    return inPlace;
}

void CompositeRenderPass::setDepthAndBlend(OpenGLSuite*, const GLRenderDestination* target, GLTexture& previous,
                                           bool inPlace, bool is3D, long long t) {
    if (inPlace) {
        // Straight colour over an opaque picture: the result stays opaque.
        GLDepthState::setWrite(false);
        GLDepthState::setTest(false);
        // Colour becomes source + target*(1-alpha), which expects the premultiplied output of the
        // in-place shader; the alpha factors 0 and 1 keep the target's alpha. `previous` is
        // emptied below, so the shader is built without a previous texture.
        GLPassScope::setBlend(GLBlend{true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE});
        previous = GLTexture();
        ++mInPlaceDraws;
    } else if (mLastDepthTexture != 0) {
        // The shader has dropped what is not nearer than the last peel; of the rest, this test
        // keeps the farthest, so peels run from back to front.
        GLPassScope::setBlend(GLBlend::off());
        GLDepthState::set(true, true, GL_GEQUAL);
        // With ties the first layer listed at the farthest depth is taken.
        if (mLastIndexTexture != 0) GLDepthState::set(true, true, GL_GREATER);
    } else {
        // The copy is left out when the target already holds the previous picture.
        const bool holdsPrevious = target && target->holdsCopyOf() == previous.id;
        // The shader writes inside the quad only, so the picture below has to be laid down first
        // for the pixels outside it. A 2-D layer that fills the composition leaves no such pixels
        // and saves the copy. The area test stands last because it costs the most.
        if (mDrawAsFinal && previous.id != 0 && !holdsPrevious &&
            (is3D || mEnableStencil || !checkFullScreenDraw())) {
            GLDepthState::setWrite(false);
            GLDepthState::setTest(false);
            if (mCopyPass) mCopyPass->draw(previous, t);
        }
        GLPassScope::setBlend(GLBlend::off());
        if (is3D) {
            // Equal depth passes, so of two layers in one plane the one drawn later is seen.
            GLDepthState::set(true, true, GL_LEQUAL);
        } else {
            GLDepthState::setWrite(false);
            GLDepthState::setTest(false);
        }
    }
    if (mEnableStencil) {
        GLStencil::begin();
        GLStencil::passWhereZero(GL_NOTEQUAL);
        GLStencil::keepValues();
    }
}

CompositeRenderPass::Texels CompositeRenderPass::texelsToRead(const GLRenderDestination* target) const {
    Texels texels;
    // Pictures with transparency are read texel by texel and interpolated
    // premultiplied; an opaque one (or one of unknown size) through its filter.
    // Drawn one to one each pixel takes its own texel: the filter gives it
    // as it is, and nearest sampling gives the same at less cost.
    // A picture laid from the composition's pixels is read at each pixel's
    // own place.
    const bool laid = mHasPlaneProjection && mUseScreenTexture;
    // The order of the conditions matters: knownTextureSize fills in the size that drawsOneToOne
    // then compares with the layer.
    texels.oneToOne = mResampleMode == kDefaultResampleMode &&
                      knownTextureSize(mLayerTexture.id, &texels.sourceX, &texels.sourceY) &&
                      (laid || drawsOneToOne(target, texels.sourceX, texels.sourceY));
    // A size of 0 tells the shader to use the texture's filter. It is also what useProgramFor
    // looks at to leave the texel-by-texel code out of the program.
    if (mSourceOpaque || mResampleMode != kDefaultResampleMode || texels.oneToOne ||
        !knownTextureSize(mLayerTexture.id, &texels.sourceX, &texels.sourceY))
        texels.sourceX = texels.sourceY = 0;
    if (mMatteType == kNoTrackMatte || mResampleMode != kDefaultResampleMode ||
        !knownTextureSize(mMatteTexture.id, &texels.matteX, &texels.matteY))
        texels.matteX = texels.matteY = 0;
    return texels;
}

// The fragment text depends on facts known only at draw time: whether there is a previous texture,
// blending in place, texel-by-texel reads and the finish's text. Each is compared with the last
// draw here, because no setter reports it.
void CompositeRenderPass::useProgramFor(const GLTexture& previous, bool inPlace, const Texels& texels) {
    // One flag serves the source and the matte: if either needs the slower read, the program
    // contains it, and the size passed in decides for each at run time.
    const bool straight = texels.sourceX > 0 || texels.matteX > 0;
    if ((previous.id == 0) != (mPreviousTexture.id == 0) || inPlace != mBlendsInPlace || straight != mStraightReads)
        mShaderDirty = true;
    mStraightReads = straight;
    // Compared part by part: no string is made for a draw whose finish stays.
    static const std::string kNone;
    const std::string& declarations = mFinish ? mFinish->declarations : kNone;
    const std::string& body = mFinish ? mFinish->body : kNone;
    if (mFinishText.size() != declarations.size() + body.size() ||
        mFinishText.compare(0, declarations.size(), declarations) != 0 ||
        mFinishText.compare(declarations.size(), std::string::npos, body) != 0) {
        mShaderDirty = true;
        mFinishText = declarations + body;
    }
    // Stored before cacheShader, since the text builders read these members and not the arguments.
    mBlendsInPlace = inPlace;
    mPreviousTexture = previous;
    if (!mShader || mShaderDirty) cacheShader();
    mShader->useProgram();
}

// Units are handed out in sequence, so a texture's unit depends on which others are present. The
// source's unit is returned because drawQuad changes the filtering on it, and `unit` is left at
// the next free one for the textures bound later.
unsigned int CompositeRenderPass::bindTextures(const GLTexture& previous, const Texels& texels, int& unit) {
    if (mLastDepthTexture != 0)
        mShader->setUniformTexture("lastDepthTexture", GL_TEXTURE_2D, mLastDepthTexture, unit++);
    if (previous.id != 0)
        mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, previous.id, unit++);
    const unsigned int sourceUnit = static_cast<unsigned int>(unit);
    mShader->setUniformTexture("sourceTexture", GL_TEXTURE_2D, mLayerTexture.id, unit++);
    mShader->setUniform2f("sourceTexels", static_cast<float>(texels.sourceX), static_cast<float>(texels.sourceY));
    if (mMatteType != kNoTrackMatte) {
        mShader->setUniformTexture("matteTexture", GL_TEXTURE_2D, mMatteTexture.id, unit++);
        mShader->setUniform2f("matteTexels", static_cast<float>(texels.matteX), static_cast<float>(texels.matteY));
        mShader->setUniform1f("flip_matte", mMatteTexture.flipped ? -1.0f : 1.0f);
        mShader->setUniformMatrix4f("matteTransform", mMatteTransform);
        mShader->setUniform2f("matteSize", mMatteSize);
        // Strength 0 stands for an empty matte when the texture is missing or the transform is
        // flat: an ordinary matte then hides the layer and an inverse one shows it whole.
        mShader->setUniform1f("matteAlpha", mMatteTransformDegenerate || mMatteTexture.id == 0
                                                ? 0.0f
                                                : mMatteAlpha);
    }
    return sourceUnit;
}

void CompositeRenderPass::setPlacementUniforms(const GLRenderDestination* target, const GLTexture& previous,
                                               bool is3D, int& unit) {
    float W = 0, H = 0;
    compositionSize(W, H);
    int w = 0, h = 0;
    sourceSize(w, h);
    mShader->setUniformMatrix4f("transform", mTransform);
    if (is3D) mShader->setUniformMatrix4f("camera", mCamera);
    mShader->setUniform1f("flip_source", mLayerTexture.flipped ? -1.0f : 1.0f);
    mShader->setUniform1f("flip_previous", previous.flipped ? -1.0f : 1.0f);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform2f("viewPort", W, H);
    mShader->setUniform2f("sourceSize", static_cast<float>(w), static_cast<float>(h));
    mShader->setUniform1f("alpha", mAlpha);
    // The finish gets the shader while its program is in use, together with the next free texture
    // unit.
    if (mFinish && mFinish->setUniforms) mFinish->setUniforms(*mShader, unit);
    const bool planeDepth = is3D && mHasDepthPlane;
    const bool ties = mLastDepthTexture != 0 && mLastIndexTexture != 0;
    // The same conditions as in fragmentFeatures, so these uniforms are set when the shader
    // declares them. Without a target the view falls back to the size of the composition.
    if (planeDepth || ties) {
        const GLRenderDestination::View view =
            target ? target->view() : GLRenderDestination::View{0, 0, static_cast<int>(W), static_cast<int>(H)};
        mShader->setUniform4f("targetView", static_cast<float>(view.x), static_cast<float>(view.y),
                              static_cast<float>(view.width), static_cast<float>(view.height));
    }
    if (planeDepth) {
        // One projection is used for both directions, out along the ray and back to depth; a mix
        // of two would give depths that do not belong to the plane.
        const Mat4& projection = mHasPlaneProjection ? mPlaneProjection : mProjection;
        Mat4 inverse;
        projection.getInverse(inverse);
        mShader->setUniform4f("depthPlane", mDepthPlane);
        mShader->setUniformMatrix4f("inverseProjection", inverse);
        mShader->setUniformMatrix4f("planeProjection", projection);
    }
    if (ties) {
        mShader->setUniformTexture("lastIndexTexture", GL_TEXTURE_2D, mLastIndexTexture, unit++);
        mShader->setUniform1f("peelIndex", static_cast<float>(mPeelIndex));
    }
}

void CompositeRenderPass::drawQuad(OpenGLSuite*, unsigned int sourceUnit, bool oneToOne) {
    GLStreamBuffer::upload(mVertexBuffer, mVertexData);
    // The pointers are byte offsets into the uploaded buffer: the position at 0, the four
    // coordinates after two floats at 8, with 24 bytes from vertex to vertex. Locations 0 and 1
    // are those bound by name in cacheShader.
    mShader->setAttribute2fv(0, reinterpret_cast<const float*>(0), 24);
    mShader->setAttribute4fv(1, reinterpret_cast<const float*>(8), 24);
    {
        // Nearest sampling applies for this quad only, and only when each pixel takes exactly one
        // texel.
        ScopedNearestSampling texels(sourceUnit, mLayerTexture.id, oneToOne);
        GLPassScope::drawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
}

// Reuses the vertex buffer, so it must come after the quad has been drawn. The band has the quad's
// six-float layout, with the fading strength in the last float.
void CompositeRenderPass::drawEdgeBand(OpenGLSuite*, bool is3D, bool inPlace) {
    const std::vector<float>& band = mEdgeBuilder.result();
    // Against the depth buffer the band, transparent at its rim, keeps no
    // depth: a farther layer listed later still shows around the edge.
    const bool bandKeepsDepth = !(is3D && mLastDepthTexture == 0 && !inPlace);
    if (!band.empty()) {
        // Writing is switched off and on again only for a 3-D draw against the depth buffer, which
        // had it on. A 2-D or in-place draw already has it off, and switching it on at the end
        // would leave the wrong state behind.
        if (!bandKeepsDepth) GLDepthState::setWrite(false);
        GLStreamBuffer::upload(mVertexBuffer, band);
        mShader->setAttribute2fv(0, reinterpret_cast<const float*>(0), 24);
        mShader->setAttribute4fv(1, reinterpret_cast<const float*>(8), 24);
        GLPassScope::drawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(band.size() / 6));
        mShader->disableVertexAttributeArray(0);
        mShader->disableVertexAttributeArray(1);
        if (!bandKeepsDepth) GLDepthState::setWrite(true);
    }
}

}  // namespace Core
}  // namespace Quorvane
