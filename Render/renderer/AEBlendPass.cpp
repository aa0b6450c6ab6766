#include "renderer/AEBlendPass.h"

#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// x, y, s, t of the unit square, y down, as a triangle strip.
const float kQuad[16] = {1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0};

}  // namespace

AEBlendPass::AEBlendPass(RenderLayer* layer) : RenderPass(layer, false, 0, 0) {
    mProjection.setOrtho(-0.5f, 0.5f, 0.5f, -0.5f, -1.0f, 100.0f);
}

AEBlendPass::AEBlendPass(const AEBlendPass& other)
    : RenderPass(other),
      mPreviousTexture(other.mPreviousTexture),
      mBlendMode(other.mBlendMode),
      mAlpha(other.mAlpha),
      mAffine(other.mAffine),
      mSourceSize(other.mSourceSize),
      mViewSize(other.mViewSize) {
    const float w = static_cast<float>(mViewSize.x), h = static_cast<float>(mViewSize.y);
    mProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1.0f, 100.0f);
}

AEBlendPass::~AEBlendPass() { releaseGL(); }

void AEBlendPass::releaseGL() {
    delete mShader;
    mShader = nullptr;
    mShaderDirty = true;
    mQuad.release();
}

void AEBlendPass::unprepare() {
    releaseGL();
    RenderPass::unprepare();
}

void AEBlendPass::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    if (!mQuad.ready()) mQuad.upload(kQuad);
}

void AEBlendPass::setPreviousTexture(GLTexture texture) {
    if ((texture.id == 0) != (mPreviousTexture.id == 0)) mShaderDirty = true;
    mPreviousTexture = texture;
}

void AEBlendPass::setBlendMode(BlendMode mode) {
    if (mode != mBlendMode) mShaderDirty = true;
    mBlendMode = mode;
}

void AEBlendPass::setViewSize(int width, int height) {
    if (mViewSize == Vec2i(width, height)) return;
    mViewSize.set(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    mProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1.0f, 100.0f);
}

void AEBlendPass::buildShader() {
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
        "uniform float affine[6];\n"
        "uniform mat4 projection;\n"
        "uniform vec2 size;\n"
        "uniform vec2 viewPort;\n"
        "uniform lowp float flip_source;\n";
    if (previous) vs += "varying vec4 location;\n";
    vs +=
        "vec2 transform(float affine[6], vec2 pos){\n"
        "   return vec2(affine[0] * pos.x + affine[2] * pos.y + affine[4], "
        "affine[1] * pos.x + affine[3] * pos.y + affine[5]);\n"
        "}\n"
        "void main() {\n"
        "   vec2 pos = transform(affine, position * size);\n"
        "   vec4 vertex = projection * vec4(pos.x - viewPort.x * 0.5, viewPort.y * 0.5 - pos.y, 0.0, 1.0);\n"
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
        "sourceColor.a = sourceColor.a * alpha;\n";
    if (previous) {
        // Where both alphas are 0 the result is transparent black.
        fs += "   vec2 screenCoords = location.xy / location.w / 2.0 + 0.5;\n"
              "   screenCoords.y = screenCoords.y * sign(flip_previous) + step(flip_previous, 0.0);\n"
              "   vec4 previousColor = texture2D(previousTexture, screenCoords);\n"
              "   float frag_alpha = sourceColor.a + previousColor.a * (1.0 - sourceColor.a);\n"
              "   if (frag_alpha <= 0.0) { gl_FragColor = vec4(0.0); } else {\n"
              "   gl_FragColor = vec4((1.0 - sourceColor.a / frag_alpha) * previousColor.rgb + "
              "sourceColor.a / frag_alpha * ((1.0 - previousColor.a) * sourceColor.rgb + "
              "previousColor.a * " +
              BlendModes::GetBlendName(mode) +
              "(previousColor.rgb, sourceColor.rgb)), frag_alpha);}\n}\n";
    } else {
        fs += "gl_FragColor = sourceColor;\n}\n";
    }
    mShader = new GLShader(vs, fs);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mShaderDirty = false;
}

void AEBlendPass::drawSelf(GLTexture source, long long) {
    if (source.id == 0 || !mQuad.ready()) return;
    OpenGLSuite* gl = Driver::GL();
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    if (!mShader || mShaderDirty) buildShader();
    mShader->useProgram();
    const float affine[6] = {mAffine.m0, mAffine.m3, mAffine.m1, mAffine.m4, mAffine.m2, mAffine.m5};
    mShader->setUniform1fv("affine", affine, 6);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform2f("size", static_cast<float>(mSourceSize.x), static_cast<float>(mSourceSize.y));
    mShader->setUniform1f("alpha", mAlpha);
    mShader->setUniform2f("viewPort", static_cast<float>(mViewSize.x), static_cast<float>(mViewSize.y));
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
