// The GL state a pass draws with, described as a value: program, blending,
// depth, target, scissor and clear. GLPassScope applies a description; when it
// ends it pops the target, puts back the scissor and the clear colour and
// makes texture unit 0 the active one again. Program, blending and depth stay
// as described: every pass describes its own, and what a pass leaves of them
// is part of its contract.
#pragma once

#include <GLES2/gl2.h>

#include <optional>

#include "foundation/Color.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;
class GLShader;

struct GLBlend {
    bool on = false;
    GLenum srcColor = GL_ONE;
    GLenum dstColor = GL_ZERO;
    GLenum srcAlpha = GL_ONE;
    GLenum dstAlpha = GL_ZERO;

    static GLBlend off() { return GLBlend(); }
    // Premultiplied colour over the target.
    static GLBlend premultipliedOver() {
        return {true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
    }
    // Straight colour over the target, alpha added as premultiplied.
    static GLBlend straightOver() {
        return {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
    }
};

// Unset members leave that state as it is.
struct GLPassState {
    GLPassState() = default;
    explicit GLPassState(GLShader* program, std::optional<GLBlend> blend = GLBlend::off())
        : program(program), blend(blend) {}
    explicit GLPassState(const GLShaderHandle& program, std::optional<GLBlend> blend = GLBlend::off())
        : GLPassState(program.get(), blend) {}
    // Only a scissor box (empty: the whole target).
    static GLPassState scissorTo(const GLRenderDestination::Box& box) {
        GLPassState state;
        state.scissor = box;
        return state;
    }
    // Only a clear of the bound target.
    static GLPassState clearTo(const Color& color) {
        GLPassState state;
        state.clear = color;
        return state;
    }

    GLShader* program = nullptr;  // made current
    std::optional<GLBlend> blend;
    bool noDepth = false;  // depth test and depth writes off
    // Pushed on `frameBuffers` (bound, viewport at its size) and popped at the end.
    GLFrameBufferManager* frameBuffers = nullptr;
    GLRenderDestination* target = nullptr;
    // Scissor box in target pixels, rows bottom first; an empty box turns the test off.
    std::optional<GLRenderDestination::Box> scissor;
    // Cleared (within the scissor box) once the rest is applied.
    std::optional<Color> clear;
};

class GLPassScope {
public:
    explicit GLPassScope(const GLPassState& state);
    ~GLPassScope();
    GLPassScope(const GLPassScope&) = delete;
    GLPassScope& operator=(const GLPassScope&) = delete;

    // Changes the blending of the pass in progress.
    static void setBlend(const GLBlend& blend);
    // Clears the bound target (within the scissor box) to `color`.
    void clear(const Color& color);

    // The scissor box in force, or none when the test is off.
    static std::optional<GLRenderDestination::Box> currentScissor();
    // Leaves no 2D texture bound on `unit`; unit 0 is active afterwards.
    static void unbindTexture(int unit);

    static void drawArrays(GLenum mode, int first, int count);
    static void drawElements(GLenum mode, int count, GLenum indexType, size_t byteOffset = 0);
    // Indices read from client memory: no element buffer may be bound.
    static void drawClientElements(GLenum mode, int count, GLenum indexType, const void* indices);

private:
    bool mScissorSet = false;
    bool mScissorOn = false;
    GLint mScissorBox[4] = {};
    bool mClearSet = false;
    float mClearColor[4] = {};
    GLFrameBufferManager* mPushedOn = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
