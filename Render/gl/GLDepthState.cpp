/*
 * Sets depth and colour write state, clears targets and creates depth storage. The settings stay
 * in force until changed again, and the clears obey the write masks, so depth or colour writes
 * must be on for a clear to reach them. Depth storage comes either as a renderbuffer, which has
 * its own release routine, or as a texture that a shader can sample.
 */
#include "gl/GLDepthState.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLDepthState {

// GL writes no depth while the test is off, so write takes effect only together with test. To
// store depth whatever is there, pass test as true with GL_ALWAYS.
void set(bool test, bool write, GLenum func) {
    OpenGLSuite* gl = Driver::GL();
    setTest(test);
    gl->glDepthMask(write ? GL_TRUE : GL_FALSE);
    gl->glDepthFunc(func);
}

void setTest(bool test) {
    if (test)
        Driver::GL()->glEnable(GL_DEPTH_TEST);
    else
        Driver::GL()->glDisable(GL_DEPTH_TEST);
}

void setWrite(bool write) { Driver::GL()->glDepthMask(write ? GL_TRUE : GL_FALSE); }

void setColourWrite(bool write) { setColourWrite(write, write); }

void setColourWrite(bool colour, bool alpha) {
    const GLboolean rgb = colour ? GL_TRUE : GL_FALSE;
    Driver::GL()->glColorMask(rgb, rgb, rgb, alpha ? GL_TRUE : GL_FALSE);
}

void drawToColourAttachments(int count) {
    static const GLenum kAttachments[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Counts above 1 select both attachments and anything else, 0 included, selects the first
    // alone.
    Driver::GL()->glDrawBuffers(count > 1 ? 2 : 1, kAttachments);
}

void clearDepth(float depth) {
    OpenGLSuite* gl = Driver::GL();
    gl->glClearDepthf(depth);
    gl->glClear(GL_DEPTH_BUFFER_BIT);
}

void clearColourAndDepth(float depth) {
    OpenGLSuite* gl = Driver::GL();
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClearDepthf(depth);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

unsigned int makeDepthRenderbuffer(int width, int height) {
    OpenGLSuite* gl = Driver::GL();
    GLuint renderbuffer = 0;
    gl->glGenRenderbuffers(1, &renderbuffer);
    GLint saved = 0;
    // Generating a name binds nothing, so this still reads the caller's binding.
    gl->glGetIntegerv(GL_RENDERBUFFER_BINDING, &saved);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved));
    return renderbuffer;
}

void releaseDepthRenderbuffer(int& renderbuffer) {
    // Here -1 stands for no renderbuffer. A name of 0 passes the test, but GL ignores it when
    // deleting.
    if (renderbuffer >= 0) {
        const GLuint name = static_cast<GLuint>(renderbuffer);
        Driver::GL()->glDeleteRenderbuffers(1, &name);
    }
    renderbuffer = -1;
}

unsigned int makeDepthTexture(int width, int height) {
    OpenGLSuite* gl = Driver::GL();
    GLuint depth = 0;
    gl->glGenTextures(1, &depth);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, depth);
    // Float depth cannot be filtered linearly in OpenGL ES, and the default minifying filter
    // expects mipmaps that are not made here; either would leave the texture incomplete.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     nullptr);
    // Unit 0 ends with no 2-D texture bound, not with the one it had before.
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return depth;
}

}  // namespace GLDepthState

}  // namespace Core
}  // namespace Quorvane
