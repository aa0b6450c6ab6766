/*
 * Runs a blend draw whose shader text comes from a derived pass. The setters store values and mark
 * the program stale when its text would change; drawSelf then rebuilds it through buildShader,
 * which asks the derived pass for both texts. prepareForFrame has to upload the quad first,
 * because drawSelf draws nothing without it. The source texture uses unit 0 and the previous one
 * unit 1.
 */
#include "renderer/BlendPassBase.h"

#include "gl/GLDepthState.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

// Works on `location` and `flip_previous`, which fragmentHead declares only when there is a
// previous texture. A flip value of -1 turns y into 1-y, so 0.25 becomes 0.75; a value of 1 leaves
// y alone.
const char* const BlendPassBase::kScreenCoords =
    "   vec2 screenCoords = location.xy / location.w / 2.0 + 0.5;\n"
    "   screenCoords.y = screenCoords.y * sign(flip_previous) + step(flip_previous, 0.0);\n";

BlendPassBase::BlendPassBase(PassHost* layer, const float* quad)
    : RenderPass(layer, false, 0, 0), mQuadVertices(quad) {}

// The program, the quad buffer and the stale flag keep their initial values, so two passes never
// delete the same program and the copy builds its own on its first draw. The vertex data is shared
// by pointer and must outlive both.
BlendPassBase::BlendPassBase(const BlendPassBase& other)
    : RenderPass(other),
      mAlpha(other.mAlpha),
      mProjection(other.mProjection),
      mQuadVertices(other.mQuadVertices),
      mPreviousTexture(other.mPreviousTexture),
      mBlendMode(other.mBlendMode),
      mWholeTexelSource(other.mWholeTexelSource),
      mWholeTexelPrevious(other.mWholeTexelPrevious) {}

BlendPassBase::~BlendPassBase() { releaseGL(); }

// Clearing the pointer lets the destructor run this after unprepare without deleting the program
// twice; the stale flag makes a later draw build it again.
void BlendPassBase::releaseGL() {
    delete mShader;
    mShader = nullptr;
    mShaderDirty = true;
    mQuad.release();
}

void BlendPassBase::unprepare() {
    releaseGL();
    RenderPass::unprepare();
}

void BlendPassBase::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    if (!mQuad.ready()) mQuad.upload(mQuadVertices);
}

// Only the change between no texture and some texture alters the shader text. Swapping one texture
// for another is a matter of uniforms and keeps the program.
void BlendPassBase::setPreviousTexture(GLTexture texture) {
    if ((texture.id == 0) != (mPreviousTexture.id == 0)) mShaderDirty = true;
    mPreviousTexture = texture;
}

void BlendPassBase::setBlendMode(BlendMode mode) {
    if (mode != mBlendMode) mShaderDirty = true;
    mBlendMode = mode;
}

// Leaves main open after reading `sourceColor`; the pass appends its own lines and the closing
// brace. The blend function is placed before main so that main can call it.
std::string BlendPassBase::fragmentHead(BlendMode mode, bool previous) {
    std::string fs =
        "#ifdef GL_ES\n"
        "precision highp float;\n"
        "precision highp sampler2D;\n"
        "#endif\n"
        "varying vec2 textureCoords;\n"
        "uniform float alpha;\n"
        "uniform sampler2D texture;\n";
    if (previous)
        fs +=
            "varying vec4 location;\n"
            "uniform lowp float flip_previous;\n"
            "uniform sampler2D previousTexture;\n";
    fs += BlendModes::GetBlendDefineStr(mode);
    fs +=
        "void main(){\n"
        "vec4 sourceColor = texture2D(texture, textureCoords);\n";
    return fs;
}

// Expects the pass to have opened main, computed `vertex` and declared `inCoords`, `flip_source`
// and the varyings used here.
std::string BlendPassBase::vertexTail(bool previous) {
    std::string vs =
        "   gl_Position = vertex;\n"
        "   textureCoords = vec2(inCoords.x, inCoords.y * sign(flip_source) + step(flip_source, 0.0));\n";
    if (previous) vs += "   location = vertex;\n";
    vs += "}\n";
    return vs;
}

// The range check keeps an empty blend text out of the shader. The replacement is local:
// mBlendMode keeps its value, so the warning returns with each rebuild.
void BlendPassBase::buildShader() {
    delete mShader;
    BlendMode mode = mBlendMode;
    if (!BlendModes::isValid(mode)) {
        VELogWarn("Blend pass: blend mode %d is out of range; using 0", static_cast<int>(mode));
        mode = kBlendNormal;
    }
    std::string vs, fs;
    shaderTexts(mode, mPreviousTexture.id != 0, vs, fs);
    mShader = new GLShader(vs, fs);
    ShaderFaults::setOrigin(mShader, __FILE__);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mShaderDirty = false;
}

void BlendPassBase::drawSelf(GLTexture source, long long) {
    // Returns before touching any GL state, so a draw without a source or quad leaves the target
    // and the state as they were.
    if (source.id == 0 || !mQuad.ready()) return;
    // The previous picture reaches the shader as a texture, so GL must not blend with the target
    // as well.
    GLPassScope::setBlend(GLBlend::off());
    GLDepthState::setTest(false);
    if (!mShader || mShaderDirty) buildShader();
    mShader->useProgram();
    setPassUniforms(*mShader);
    mShader->setUniform1f("flip_source", source.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, source.id, 0);
    if (mPreviousTexture.id) {
        mShader->setUniform1f("flip_previous", mPreviousTexture.flipped ? -1.0f : 1.0f);
        mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, mPreviousTexture.id, 1);
    }
    {
        // The units must match those bound above. The inner block ends both objects as soon as the
        // quad is drawn, before the program is released.
        ScopedNearestSampling sourceTexels(0, source.id, mWholeTexelSource);
        ScopedNearestSampling previousTexels(1, mPreviousTexture.id, mWholeTexelPrevious);
        mQuad.draw(*mShader, GL_TRIANGLE_STRIP);
    }
    mShader->unuseProgram();
    GLPassScope::unbindTexture(0);
}

}  // namespace Core
}  // namespace Quorvane
