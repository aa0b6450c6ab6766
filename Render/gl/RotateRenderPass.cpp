/*
 * Draws a picture turned by a quarter, a half or not at all, and mirrored if asked, into a texture
 * of its own. The turn lies in the texture coordinates of a full-target quad: the corners stay put
 * and only the texels they fetch change. Target, quad and shader are made on first use, kept
 * between frames and dropped by unprepare. The target is bound directly rather than pushed on the
 * parent's framebuffer stack.
 */
#include "gl/RotateRenderPass.h"

#include <utility>

#include "gl/Driver.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

namespace Quorvane {
namespace Core {

namespace {

const char kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\nvarying vec2 textureCoords;\n uniform "
    "sampler2D texture;\nvoid main(){gl_FragColor = texture2D(texture, textureCoords);\n}";

// (x, y, s, t) of the four strip vertices of each rotation type.
const float kQuads[4][16] = {
    {1, 1, 1, 1, 1, -1, 1, 0, -1, 1, 0, 1, -1, -1, 0, 0},
    {1, 1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, -1, -1, 1, 0},
    {1, 1, 0, 0, 1, -1, 0, 1, -1, 1, 1, 0, -1, -1, 1, 1},
    {1, 1, 1, 0, 1, -1, 0, 0, -1, 1, 1, 1, -1, -1, 0, 1},
};

// These types swap the sides of the target: a 1920 x 1080 picture needs one of 1080 x 1920.
bool quarterTurn(int type) { return type == 1 || type == 3; }

}  // namespace

RotateRenderPass::RotationType RotateRenderPass::typeForDegrees(int degrees) {
    // Brings any angle into 0 to 359, as % keeps the sign in C++: -90 becomes 270 and 450 becomes
    // 90. The ranges then pick the nearest quarter, with 45 still counting as none and 46 as 90.
    int d = ((degrees % 360) + 360) % 360;
    if (d >= 46 && d <= 135) return kRotation90;
    if (d >= 136 && d <= 225) return kRotation180;
    if (d >= 226 && d <= 315) return kRotation270;
    return kRotationNone;
}

RotateRenderPass::RotateRenderPass(int width, int height, RotationType type, bool mirrored)
    : RenderPass(nullptr, false, quarterTurn(type) ? height : width,
                 quarterTurn(type) ? width : height),
      mRotationType(type),
      mMirrored(mirrored) {}

RotateRenderPass::RotateRenderPass(int width, int height, int degrees)
    : RotateRenderPass(width, height, typeForDegrees(degrees)) {}

RotateRenderPass::~RotateRenderPass() {
    delete mShader;
    mShader = nullptr;
    delete mRotatedDestination;
    mRotatedDestination = nullptr;
    mQuad.release();
}

// Gives 0 until the target is made, and again after unprepare.
unsigned int RotateRenderPass::getRotatedTexture() {
    return mRotatedDestination ? mRotatedDestination->grabTextureForRead(false) : 0;
}

void RotateRenderPass::unprepare() {
    RenderPass::unprepare();
    delete mShader;
    mShader = nullptr;
    delete mRotatedDestination;
    mRotatedDestination = nullptr;
    mQuad.release();
}

// Does nothing once the target exists, so drawSelf can call it again after draw has. The size is
// taken unscaled, so the render's resolution ratio does not shrink the picture.
void RotateRenderPass::prepareForFrame(long long) {
    if (!mRotatedDestination)
        mRotatedDestination = new GLRenderDestination(width(false), height(false), -1, true, -1);
}

void RotateRenderPass::drawSelf(GLTexture texture, long long) {
    // Returns before the clear, so without input an existing target keeps its last picture.
    if (texture.id == 0) return;
    OpenGLSuite* gl = Driver::GL();
    prepareForFrame(0);
    mRotatedDestination->bindDestination();
    // Turn and mirroring are baked into the uploaded quad, so they are worked out only when it is
    // not ready.
    if (!mQuad.ready()) {
        // A type outside 1 to 3 draws unturned instead of reading past kQuads.
        int type = mRotationType >= 1 && mRotationType <= 3 ? mRotationType : 0;
        float quad[16];
        // Mirroring acts on the turned picture. For type 0, the top right corner fetches (1, 1)
        // and the top left (0, 1); after the swap the right one fetches (0, 1).
        for (int i = 0; i < 16; ++i) quad[i] = kQuads[type][i];
        // Mirrored: the right corners take the left ones' texels and the
        // other way round (the corners stay, and so does the winding).
        if (mMirrored)
            for (int v = 0; v < 2; ++v)
                for (int k = 2; k < 4; ++k) std::swap(quad[v * 4 + k], quad[(v + 2) * 4 + k]);
        mQuad.upload(quad);
    }
    if (!mShader) {
        mShader = new GLShader(kFlipQuadVertexShader, kFragmentShader);
        ShaderFaults::setOrigin(mShader, __FILE__);
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
    }
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // With blending off the texels replace the cleared pixels, alpha included. It is not switched
    // back on here, so a later draw that blends must enable it.
    gl->glDisable(GL_BLEND);

    mShader->useProgram();
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);

    mQuad.draw(*mShader, GL_TRIANGLE_STRIP);
    mShader->unuseProgram();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    // Binds framebuffer 0, not the one bound before, so a caller drawing elsewhere must bind its
    // target again.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace Core
}  // namespace Quorvane
