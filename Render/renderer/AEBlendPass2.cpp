#include "renderer/AEBlendPass2.h"

#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// x, y, s, t of the centred 2 x 2 quad as a triangle strip.
const float kQuad[16] = {1, 1, 1, 1, 1, -1, 1, 0, -1, 1, 0, 1, -1, -1, 0, 0};

}  // namespace

AEBlendPass2::AEBlendPass2(RenderLayer* layer) : RenderPass(layer, false, 0, 0) {}

AEBlendPass2::AEBlendPass2(const AEBlendPass2& other)
    : RenderPass(other),
      mPreviousTexture(other.mPreviousTexture),
      mBlendMode(other.mBlendMode),
      mAlphaInOutput(other.mAlphaInOutput),
      mAlpha(other.mAlpha),
      mTransform(other.mTransform),
      mProjection(other.mProjection),
      mSourceSize(other.mSourceSize) {}

AEBlendPass2::~AEBlendPass2() { releaseGL(); }

void AEBlendPass2::releaseGL() {
    delete mShader;
    mShader = nullptr;
    mShaderDirty = true;
    mQuad.release();
}

void AEBlendPass2::unprepare() {
    releaseGL();
    RenderPass::unprepare();
}

void AEBlendPass2::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    if (!mQuad.ready()) mQuad.upload(kQuad);
}

void AEBlendPass2::setPreviousTexture(GLTexture texture) {
    if ((texture.id == 0) != (mPreviousTexture.id == 0)) mShaderDirty = true;
    mPreviousTexture = texture;
}

void AEBlendPass2::setBlendMode(BlendMode mode) {
    if (mode != mBlendMode) mShaderDirty = true;
    mBlendMode = mode;
}

void AEBlendPass2::setAlpha(float alpha, bool alphaInOutput) {
    if (alphaInOutput != mAlphaInOutput) mShaderDirty = true;
    mAlpha = alpha;
    mAlphaInOutput = alphaInOutput;
}

void AEBlendPass2::buildShader() {
    delete mShader;
    const bool previous = mPreviousTexture.id != 0;
    BlendMode mode = mBlendMode;
    if (!BlendModes::isValid(mode)) {
        VELogWarn("Blend pass: blend mode %d is out of range; using 0", static_cast<int>(mode));
        mode = kBlendNormal;
    }
    std::string vs =
        "attribute vec2 position;\n"
        "attribute vec2 inCoords;\n"
        "varying vec2 textureCoords;\n"
        "uniform mat4 transform;\n"
        "uniform mat4 projection;\n"
        "uniform vec2 size;\n"
        "uniform lowp float flip_source;\n";
    if (previous) vs += "varying vec4 location;\n";
    vs +=
        "void main() {\n"
        "   vec4 vertex = projection * transform * vec4(position * size * 0.5, 0.0, 1.0);\n"
        "   gl_Position = vertex;\n"
        "   textureCoords = vec2(inCoords.x, inCoords.y * sign(flip_source) + step(flip_source, 0.0));\n";
    if (previous) vs += "   location = vertex;\n";
    vs += "}\n";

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
        "vec4 sourceColor = texture2D(texture, textureCoords);\n"
        "float sourceAlpha = sourceColor.a;\n"
        "sourceColor.a = sourceColor.a * alpha;\n";
    if (previous) {
        fs += std::string(
                  "   vec2 screenCoords = location.xy / location.w / 2.0 + 0.5;\n"
                  "   screenCoords.y = screenCoords.y * sign(flip_previous) + step(flip_previous, 0.0);\n"
                  "if (sourceColor.a == 0.0){\n"
                  "   gl_FragColor = sourceColor;\n"
                  "}else{\n"
                  "    vec4 previousColor = texture2D(previousTexture, screenCoords);\n"
                  "    float frag_alpha = sourceColor.a + previousColor.a * (1.0 - sourceColor.a);\n"
                  "    gl_FragColor = vec4((1.0 - sourceColor.a / frag_alpha) * previousColor.rgb + "
                  "sourceColor.a / frag_alpha * ((1.0 - previousColor.a) * sourceColor.rgb + "
                  "previousColor.a * ") +
              BlendModes::GetBlendName(mode) + "(previousColor.rgb, sourceColor.rgb)), " +
              (mAlphaInOutput ? "sourceColor.a);}\n" : "sourceAlpha);}\n") + "}\n";
    } else {
        fs += "gl_FragColor = sourceColor;\n}\n";
    }
    mShader = new GLShader(vs, fs);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mShaderDirty = false;
}

void AEBlendPass2::drawSelf(GLTexture source, long long) {
    if (source.id == 0 || !mQuad.ready()) return;
    OpenGLSuite* gl = Driver::GL();
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    if (!mShader || mShaderDirty) buildShader();
    mShader->useProgram();
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniformMatrix4f("transform", mTransform);
    mShader->setUniform1f("alpha", mAlpha);
    mShader->setUniform2f("size", mSourceSize);
    mShader->setUniform1f("flip_source", source.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, source.id, 0);
    if (mPreviousTexture.id) {
        mShader->setUniform1f("flip_previous", mPreviousTexture.flipped ? -1.0f : 1.0f);
        mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, mPreviousTexture.id, 1);
    }
    mQuad.draw(*mShader, GL_TRIANGLE_STRIP);
    mShader->unuseProgram();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace Core
}  // namespace Quorvane
