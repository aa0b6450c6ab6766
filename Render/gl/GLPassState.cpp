/*
 * Puts a described GL state into force for the lifetime of a scope object and undoes part of it at
 * the end. The constructor works in a fixed order: target, blending, depth, scissor, clear,
 * program. Scissor and clear colour are read back from GL just before they are overwritten, so
 * nested scopes unwind properly when they end in reverse order.
 */
#include "gl/GLPassState.h"

#include <algorithm>
#include <cstdint>

#include "gl/Driver.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

GLPassScope::GLPassScope(const GLPassState& state) {
    OpenGLSuite* gl = Driver::GL();
    // Pushed first, so the scissor and the clear below fall on the new target. With either pointer
    // null the bound target stays and the destructor pops nothing.
    if (state.frameBuffers && state.target) {
        state.frameBuffers->pushDestination(state.target);
        mPushedOn = state.frameBuffers;
    }
    if (state.blend) setBlend(*state.blend);
    if (state.noDepth) {
        gl->glDepthMask(GL_FALSE);
        gl->glDisable(GL_DEPTH_TEST);
    }
    if (state.scissor) {
        mScissorSet = true;
        mScissorOn = gl->glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        gl->glGetIntegerv(GL_SCISSOR_BOX, mScissorBox);
        const GLRenderDestination::Box& box = *state.scissor;
        if (box.empty()) {
            gl->glDisable(GL_SCISSOR_TEST);
        } else {
            // A negative corner is cut to 0 before the size is taken: x0 -5 and x1 10 give x 0 and
            // width 10. A box wholly left of the target gets width 0, which draws nothing; a
            // negative width would be a GL error.
            const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glScissor(x0, y0, std::max(box.x1 - x0, 0), std::max(box.y1 - y0, 0));
        }
    }
    if (state.clear) clear(*state.clear);
    if (state.program) state.program->useProgram();
}

GLPassScope::~GLPassScope() {
    OpenGLSuite* gl = Driver::GL();
    if (mClearSet) gl->glClearColor(mClearColor[0], mClearColor[1], mClearColor[2], mClearColor[3]);
    if (mScissorSet) {
        gl->glScissor(mScissorBox[0], mScissorBox[1], mScissorBox[2], mScissorBox[3]);
        if (mScissorOn) gl->glEnable(GL_SCISSOR_TEST); else gl->glDisable(GL_SCISSOR_TEST);
    }
    gl->glActiveTexture(GL_TEXTURE0);
    if (mPushedOn) mPushedOn->popDestination(false);
}

void GLPassScope::setBlend(const GLBlend& blend) {
    OpenGLSuite* gl = Driver::GL();
    if (!blend.on) {
        gl->glDisable(GL_BLEND);
        return;
    }
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(blend.srcColor, blend.dstColor, blend.srcAlpha, blend.dstAlpha);
}

void GLPassScope::clear(const Color& color) {
    OpenGLSuite* gl = Driver::GL();
    // Saved once: a second clear would otherwise record the first one's colour as the one to put
    // back.
    if (!mClearSet) {
        mClearSet = true;
        gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, mClearColor);
    }
    gl->glClearColor(color.r(), color.g(), color.b(), color.a());
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

std::optional<GLRenderDestination::Box> GLPassScope::currentScissor() {
    OpenGLSuite* gl = Driver::GL();
    if (gl->glIsEnabled(GL_SCISSOR_TEST) != GL_TRUE) return std::nullopt;
    GLint box[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_SCISSOR_BOX, box);
    // GL gives origin and size, Box holds corners: 10, 20, 30, 40 becomes 10, 20, 40, 60.
    return GLRenderDestination::Box{box[0], box[1], box[0] + box[2], box[1] + box[3]};
}

void GLPassScope::unbindTexture(int unit) {
    OpenGLSuite* gl = Driver::GL();
    gl->glActiveTexture(GL_TEXTURE0 + unit);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glActiveTexture(GL_TEXTURE0);
}

void GLPassScope::drawArrays(GLenum mode, int first, int count) {
    Driver::GL()->glDrawArrays(mode, first, count);
}

void GLPassScope::drawElements(GLenum mode, int count, GLenum indexType, size_t byteOffset) {
    Driver::GL()->glDrawElements(mode, count, indexType,
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset)));
}

void GLPassScope::drawClientElements(GLenum mode, int count, GLenum indexType, const void* indices) {
    Driver::GL()->glDrawElements(mode, count, indexType, indices);
}

}  // namespace Core
}  // namespace Quorvane
