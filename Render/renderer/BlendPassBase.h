// Common part of the blend passes: draws a source texture over an optional
// previous texture with a blend-mode function, on a four-vertex strip. Keeps
// the program, the quad, the shared settings and the rules that make the
// program stale; a pass supplies its shader texts and its own uniforms.
#pragma once

#include <string>

#include "foundation/Mat4.h"
#include "gl/GLTexture.h"
#include "gl/GLQuad.h"
#include "gl/RenderPass.h"
#include "renderer/BlendModes.h"

namespace Quorvane {
namespace Core {

class GLShader;

class BlendPassBase : public RenderPass {
public:
    BlendPassBase& operator=(const BlendPassBase&) = delete;
    ~BlendPassBase() override;

    void drawSelf(GLTexture source, long long t) override;
    void unprepare() override;
    // Creates the quad buffer when there is none.
    void prepareForFrame(long long t) override;

    void setPreviousTexture(GLTexture texture);
    void setBlendMode(BlendMode mode);
    void setProjection(const Mat4& projection) { mProjection = projection; }
    // The source and the previous texture that are the size of the target and
    // read one texel per pixel (at texel centres) are sampled without
    // filtering, which gives the same values for less work.
    void setReadsWholeTexels(bool source, bool previous) {
        mWholeTexelSource = source;
        mWholeTexelPrevious = previous;
    }

protected:
    // quad: x, y, s, t of the four strip vertices; static data, kept by pointer.
    BlendPassBase(PassHost* layer, const float* quad);
    // Copies the settings, not the program or the buffer.
    BlendPassBase(const BlendPassBase& other);

    // Vertex and fragment texts for a valid `mode`, with or without the
    // previous texture.
    virtual void shaderTexts(BlendMode mode, bool previous, std::string& vs, std::string& fs) const = 0;
    // Sets the pass's own uniforms on the bound program.
    virtual void setPassUniforms(GLShader& shader) = 0;

    // Fragment text up to and including the read of the source colour.
    static std::string fragmentHead(BlendMode mode, bool previous);
    // Vertex text from the position output to the end of main.
    static std::string vertexTail(bool previous);
    // Fragment lines that find the previous picture's coordinates.
    static const char* const kScreenCoords;

    void markShaderDirty() { mShaderDirty = true; }

    float mAlpha = 1.0f;
    Mat4 mProjection;

private:
    void buildShader();
    void releaseGL();

    const float* mQuadVertices;
    GLShader* mShader = nullptr;
    GLQuad mQuad;
    GLTexture mPreviousTexture;
    BlendMode mBlendMode = kBlendNormal;
    bool mShaderDirty = true;
    bool mWholeTexelSource = false;
    bool mWholeTexelPrevious = false;
};

}  // namespace Core
}  // namespace Quorvane
