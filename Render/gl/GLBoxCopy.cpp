/*
 * Copies texels from a texture into the bound draw framebuffer with glBlitFramebuffer, reading
 * through a helper framebuffer whose name the caller keeps. Both copy routines create that
 * framebuffer while the name is 0 and attach the texture anew on each call, so one name can serve
 * many textures. copy is told which read framebuffer to put back, while blit asks GL for it. After
 * release the name is 0 again, and a later copy can start over.
 */
#include "gl/GLBoxCopy.h"

#include "gl/Driver.h"

#include <algorithm>
#include <cstdlib>

namespace Quorvane {
namespace Core {

namespace GLBoxCopy {

void copy(unsigned int& readFramebuffer, unsigned int texture, const GLRenderDestination::Box& box,
          unsigned int restoreRead) {
    OpenGLSuite* gl = Driver::GL();
    if (readFramebuffer == 0) gl->glGenFramebuffers(1, &readFramebuffer);
    // Blits are clipped by the scissor box, so a test left on could cut the copy short.
    const GLboolean scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) gl->glDisable(GL_SCISSOR_TEST);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glBlitFramebuffer(box.x0, box.y0, box.x1, box.y1, box.x0, box.y0, box.x1, box.y1, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, restoreRead);
    if (scissor) gl->glEnable(GL_SCISSOR_TEST);
}

bool blit(unsigned int& readFramebuffer, unsigned int texture, const Edges& from, const Edges& to) {
    OpenGLSuite* gl = Driver::GL();
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Tested before anything is created or bound, so a refusal leaves the GL state as it was.
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
    GLint readBefore = 0;
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBefore);
    if (readFramebuffer == 0) gl->glGenFramebuffers(1, &readFramebuffer);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const int fromH = from.y1 - from.y0, toH = to.y1 - to.y0;
    // Heights keep their sign: one negative height out of two means that the rows turn over, while
    // two negative ones cancel out.
    const bool sameSize = std::abs(fromH) == std::abs(toH) && from.x1 - from.x0 == to.x1 - to.x0;
    if (sameSize && (fromH < 0) != (toH < 0)) {
        // Rows turned over one blit at a time: a single turned blit is drawn
        // by the driver's shader, many times the cost of straight row copies.
        const int rows = std::abs(fromH);
        const int fromBottom = std::min(from.y0, from.y1), toTop = std::max(to.y0, to.y1);
        // With from rows 0 to 4 and to edges 4 to 0, source row 0..1 lands on 3..4 and the last,
        // 3..4, on 0..1.
        for (int i = 0; i < rows; ++i)
            gl->glBlitFramebuffer(from.x0, fromBottom + i, from.x1, fromBottom + i + 1, to.x0, toTop - 1 - i, to.x1,
                                  toTop - i, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        gl->glBlitFramebuffer(from.x0, from.y0, from.x1, from.y1, to.x0, to.y0, to.x1, to.y1, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
    }
    // A texture still attached to an unbound framebuffer would keep its storage after being
    // deleted, so it is detached here.
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBefore));
    return true;
}

void release(unsigned int& readFramebuffer) {
    if (readFramebuffer != 0) Driver::GL()->glDeleteFramebuffers(1, &readFramebuffer);
    readFramebuffer = 0;
}

}  // namespace GLBoxCopy

}  // namespace Core
}  // namespace Quorvane
