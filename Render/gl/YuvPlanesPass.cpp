/*
 * Uploads three planes as one-channel textures and converts them to RGBA in a fragment shader with
 * one draw over the whole target. draw() checks its input, makes the target if it has none,
 * refreshes the plane textures and renders through a framebuffer of its own, while a scoped object
 * puts the caller's state back on return. The GL objects stay between draws, and a plane's texture
 * is replaced when its size changes. A process-wide setting, helped by a cached look at the
 * renderer's name, tells callers whether to take this path.
 */
#include "gl/YuvPlanesPass.h"

#include <atomic>
#include <cstring>

#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

namespace Quorvane {
namespace Core {

namespace {

// Planes are sampled at texel centres without filtering: the Y texel under
// the pixel, the chroma texel of its 2x2 block. Textures are as wide as the
// planes' rows (padding included), hence the sizes. swscale's fixed-point
// conversion drops fractions (green, of two products, the most); the bias
// leans the rounding the same way.
const char kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D planeY;\nuniform sampler2D planeU;\nuniform sampler2D planeV;\n"
    "uniform vec2 sizeY;\nuniform vec2 sizeUV;\nuniform vec2 luma;\nuniform vec4 chroma;\n"
    "const vec4 bias = vec4(0.5, 0.9, 0.5, 0.0) / 255.0;\n"
    "void main(){\n"
    "  vec2 c = gl_FragCoord.xy * 0.5 / sizeUV;\n"
    "  float l = (texture2D(planeY, gl_FragCoord.xy / sizeY).r - luma.y) * luma.x;\n"
    "  float u = texture2D(planeU, c).r - 128.0 / 255.0;\n"
    "  float v = texture2D(planeV, c).r - 128.0 / 255.0;\n"
    "  gl_FragColor = vec4(l + chroma.x * v, l - chroma.z * u - chroma.w * v, l + chroma.y * u, 1.0) - bias;\n"
    "}";

// The state the draw changes, put back when it ends.
class SavedState {
public:
    // Must be built before draw() binds its framebuffer, or it would record the pass's own state
    // as the caller's.
    SavedState() {
        OpenGLSuite* gl = Driver::GL();
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &mFramebuffer);
        gl->glGetIntegerv(GL_VIEWPORT, mViewport);
        for (int i = 0; i < 4; ++i) mOn[i] = gl->glIsEnabled(kTests[i]) == GL_TRUE;
    }
    ~SavedState() {
        OpenGLSuite* gl = Driver::GL();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(mFramebuffer));
        gl->glViewport(mViewport[0], mViewport[1], mViewport[2], mViewport[3]);
        for (int i = 0; i < 4; ++i) {
            // draw() only ever switches these tests off, so those that were off before need
            // nothing.
            if (mOn[i]) gl->glEnable(kTests[i]);
        }
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

    static constexpr GLenum kTests[4] = {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST};

private:
    GLint mFramebuffer = 0;
    GLint mViewport[4] = {0, 0, 0, 0};
    bool mOn[4] = {false, false, false, false};
};

// Before C++17 a static constexpr array that is indexed or looped over also needs this definition
// outside the class.
constexpr GLenum SavedState::kTests[4];

std::atomic<int> gUse{static_cast<int>(YuvPlanesPass::Use::kWhereCheaper)};
std::atomic<int> gSoftware{-1};  // the renderer rasterises on the CPU; -1 until asked

}  // namespace

void YuvPlanesPass::setUse(Use use) { gUse = static_cast<int>(use); }

YuvPlanesPass::Use YuvPlanesPass::use() { return static_cast<Use>(gUse.load()); }

bool YuvPlanesPass::inUse() {
    const Use use = static_cast<Use>(gUse.load());
    // An explicit choice is answered without touching GL; only kWhereCheaper needs the renderer.
    if (use != Use::kWhereCheaper) return use == Use::kAlways;
    if (gSoftware.load() < 0) {
        OpenGLSuite* gl = Driver::GL();
        const GLubyte* name = gl && gl->glGetString ? gl->glGetString(GL_RENDERER) : nullptr;
        // Without a name the cache stays at -1, so a later call asks again.
        if (!name) return false;
        const char* renderer = reinterpret_cast<const char*>(name);
        bool software = false;
        for (const char* known : {"llvmpipe", "softpipe", "SwiftShader", "swrast"})
            software = software || std::strstr(renderer, known) != nullptr;
        gSoftware = software ? 1 : 0;
    }
    return gSoftware.load() == 0;
}

YuvPlanesPass::~YuvPlanesPass() { release(); }

// Ids and sizes go back to 0, so a second call, such as the destructor's, deletes nothing twice,
// and draw() sees what it has to make again.
void YuvPlanesPass::release() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
    OpenGLSuite* gl = Driver::GL();
    for (int i = 0; i < 3; ++i) {
        if (mPlanes[i] && gl) gl->glDeleteTextures(1, &mPlanes[i]);
        mPlanes[i] = 0;
        mPlaneWidth[i] = mPlaneHeight[i] = 0;
    }
    if (mFramebuffer && gl) gl->glDeleteFramebuffers(1, &mFramebuffer);
    mFramebuffer = 0;
}

bool YuvPlanesPass::draw(const YuvPlanes& planes, const YuvToRgb& colour, GLTexture* target) {
    OpenGLSuite* gl = Driver::GL();
    const int w = planes.width, h = planes.height;
    // Even sizes make the chroma planes exactly w / 2 by h / 2, with no half block at an edge.
    if (!gl || !target || w <= 0 || h <= 0 || w % 2 || h % 2) return false;
    for (int i = 0; i < 3; ++i) {
        // A 640 pixel wide picture needs rows of at least 640 bytes for Y and 320 for U and V.
        // Negative strides fail this test too.
        if (!planes.data[i] || planes.linesize[i] < (i ? w / 2 : w)) return false;
    }
    // A target that already has an id is used as it is, so the caller must have made it w x h.
    if (target->id == 0) {
        preparePackedUploadOnUnit0();
        target->id = createTexture2D(w, h, nullptr);
        if (target->id == 0) return false;
    }
    SavedState saved;
    // Each plane as a texture as wide as its rows.
    preparePackedUploadOnUnit0();
    for (int i = 0; i < 3; ++i) {
        // A 1920 pixel wide picture with 1984-byte rows gets a 1984-texel texture, whose last 64
        // columns the shader never reaches.
        const int pw = planes.linesize[i], ph = i ? h / 2 : h;
        if (mPlanes[i] && (mPlaneWidth[i] != pw || mPlaneHeight[i] != ph)) {
            gl->glDeleteTextures(1, &mPlanes[i]);
            mPlanes[i] = 0;
        }
        // Noted before the upload, which fills in a missing id. GL keeps the filter with the
        // texture, so it is set only for a new one.
        const bool made = mPlanes[i] == 0;
        uploadTexture2D(mPlanes[i], pw, ph, planes.data[i], GL_LUMINANCE);
        if (mPlanes[i] == 0) return false;
        mPlaneWidth[i] = pw;
        mPlaneHeight[i] = ph;
        if (made) {
            gl->glBindTexture(GL_TEXTURE_2D, mPlanes[i]);
            // Pixel centres 0.5 and 1.5, halved to 0.25 and 0.75, both lie in chroma texel 0;
            // linear filtering would blend its neighbours in.
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    if (!mFramebuffer) gl->glGenFramebuffers(1, &mFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->id, 0);
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    gl->glViewport(0, 0, w, h);
    for (GLenum test : SavedState::kTests) gl->glDisable(test);
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    if (!mShader) {
        mShader = new GLShader(kFlipQuadVertexShader, kFragmentShader);
        // Lets ShaderFaults name this file if the texts do not build.
        ShaderFaults::setOrigin(mShader, __FILE__);
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
    }
    mShader->useProgram();
    mShader->setUniform1f("flip", 1.0f);
    mShader->setUniformTexture("planeY", GL_TEXTURE_2D, mPlanes[0], 0);
    mShader->setUniformTexture("planeU", GL_TEXTURE_2D, mPlanes[1], 1);
    mShader->setUniformTexture("planeV", GL_TEXTURE_2D, mPlanes[2], 2);
    mShader->setUniform2f("sizeY", float(mPlaneWidth[0]), float(h));
    mShader->setUniform2f("sizeUV", float(mPlaneWidth[1]), float(h / 2));
    // Samples reach the shader as 0 to 1, so the offset, given in levels, is divided by 255: 16
    // becomes about 0.063. The factors are ratios and need no scaling.
    mShader->setUniform2f("luma", colour.lumaScale, colour.lumaOffset / 255.0f);
    // The order must match the shader's use: x is crv, y cbu, z cgu and w cgv.
    mShader->setUniform4f("chroma", colour.crv, colour.cbu, colour.cgu, colour.cgv);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
    mShader->unuseProgram();
    // Detached so that the framebuffer kept for the next draw does not hold on to a texture the
    // caller owns.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    // Unit 0 comes last because it has to be the active one on return.
    for (int unit : {2, 1, 0}) {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The planes' top row was uploaded first and is drawn at the target's first row, hence
    // flipped.
    target->flipped = true;
    return true;
}

}  // namespace Core
}  // namespace Quorvane
