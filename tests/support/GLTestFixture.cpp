/*
 * Gives GL tests a current context, moves pixels between GL and byte vectors, and compares them
 * with expected colours. A static initializer registers a global environment that installs the
 * failure hooks before the first test and clears them after the last. SetUp makes the context, and
 * the static helpers go through gl(), so they need a context current on the calling thread.
 * readPixels is the common read path: readTexture aims a temporary framebuffer at it, pixelAt asks
 * it for one pixel, and pixelNear uses it again for the frame that savePng writes.
 */
#include "GLTestFixture.h"

#include <stb_image_write.h>
#include <sys/stat.h>

#include <cstdlib>

#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

using namespace Quorvane::Core;

namespace qvtest {

namespace {

// A uniform set under a name its program does not declare fails the running
// test with the name: the value would stay unset and show only as wrong pixels.
void failOnUnknownUniform(const std::string& message) { ADD_FAILURE() << message; }

// A shader that does not build fails the running test at the compile, with
// the pass, the file and the line of the fault.
void failOnShaderFault(const std::string& message) { ADD_FAILURE() << message; }

// The hooks are set for the whole run rather than by the fixture, so tests that make their own
// context are covered too. googletest owns the registered instance and deletes it.
class UnknownUniformsFail : public ::testing::Environment {
public:
    void SetUp() override {
        GLShader::SetUnknownUniformHook(&failOnUnknownUniform);
        ShaderFaults::SetHook(&failOnShaderFault);
    }
    void TearDown() override {
        GLShader::SetUnknownUniformHook(nullptr);
        ShaderFaults::SetHook(nullptr);
    }
};

::testing::Environment* const kUnknownUniformsFail =
    ::testing::AddGlobalTestEnvironment(new UnknownUniformsFail);

}  // namespace

// The caller owns the result and gives it back with GLContextDoneUse. A context that cannot be
// made current is released here first, so null leaves nothing to clean up.
GLContext* makeCurrentContext(int width, int height) {
    Driver::SetDriverDevice(kGLDeviceDefault);
    GLContext* ctx = GLContextGet(width, height, nullptr);
    if (ctx && !GLContextMakeCurrent(ctx)) {
        GLContextDoneUse(ctx);
        return nullptr;
    }
    return ctx;
}

void GLTestFixture::SetUp() {
    mContext = makeCurrentContext(kWidth, kHeight);
    // A failed ASSERT returns from SetUp, so the viewport call is not reached without a context.
    // googletest still runs TearDown then, which is why that checks for null.
    ASSERT_NE(mContext, nullptr) << "no headless GL context";
    gl()->glViewport(0, 0, kWidth, kHeight);
}

void GLTestFixture::TearDown() {
    if (mContext) GLContextDoneUse(mContext);
    mContext = nullptr;
}

std::vector<uint8_t> GLTestFixture::readPixels(int x, int y, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    // Rows must be packed tightly to fit the vector: with w = 1 and h = 2 it holds 8 bytes, and an
    // alignment of 8 would put the second row past its end.
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

std::vector<uint8_t> GLTestFixture::readTexture(unsigned texture, int w, int h) {
    GLint previous = 0;
    gl()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    gl()->glGenFramebuffers(1, &fbo);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> out = readPixels(0, 0, w, h);
    // Binding GL_FRAMEBUFFER sets the draw and the read target together, so both end on the
    // framebuffer that was bound for drawing before the call.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    gl()->glDeleteFramebuffers(1, &fbo);
    return out;
}

unsigned GLTestFixture::createTexture(const std::vector<uint8_t>& rgba, int w, int h,
                                      int filter) {
    GLuint texture = 0;
    gl()->glGenTextures(1, &texture);
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glBindTexture(GL_TEXTURE_2D, texture);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An empty vector allocates storage with undefined contents, enough for a texture that is
    // drawn into. Otherwise GL reads w * h * 4 bytes, so the vector must hold that many.
    gl()->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       rgba.empty() ? nullptr : rgba.data());
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

Rgba GLTestFixture::pixelAt(int x, int y) {
    std::vector<uint8_t> p = readPixels(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult GLTestFixture::near(const Rgba& got, const Rgba& want, int tolerance) {
    // The tolerance is inclusive: a wanted 100 with tolerance 1 accepts 99 to 101.
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(got[i]) - int(want[i])) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2]) << ", " << int(got[3])
                   << ") expected (" << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2]) << ", "
                   << int(want[3]) << ") +-" << tolerance;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GLTestFixture::pixelNear(int x, int y, Rgba want, int tolerance, int w,
                                                    int h) {
    Rgba got = pixelAt(x, y);
    if (near(got, want, tolerance)) return ::testing::AssertionSuccess();
    // The whole frame is read only on failure. The file is named after the test, so a later
    // failure in the same test replaces the picture.
    std::string png = savePng(testName(), readPixels(0, 0, w, h), w, h);
    return ::testing::AssertionFailure()
           << "pixel (" << x << "," << y << ") is (" << int(got[0]) << "," << int(got[1]) << ","
           << int(got[2]) << "," << int(got[3]) << "), want (" << int(want[0]) << ","
           << int(want[1]) << "," << int(want[2]) << "," << int(want[3]) << ") +-" << tolerance
           << "; frame saved to " << png;
}

std::string GLTestFixture::testName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "frame";
    // Names of parameterized tests contain slashes, which would act as folders in a path:
    // "Sizes/Blur.Draws/0" becomes "Sizes_Blur.Draws_0".
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// The flip needs no copy: the writer starts at the last row and steps back by a negative stride.
// With w = 2 and h = 3 it starts at byte 16 and moves back 8 bytes per row.
std::string GLTestFixture::savePng(const std::string& name, const std::vector<uint8_t>& rgba, int w,
                                   int h) {
    std::string dir = std::string(QV_BINARY_DIR) + "/test-output";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name + ".png";
    // GL rows are bottom-up; write the last row first.
    stbi_write_png(path.c_str(), w, h, 4, rgba.data() + static_cast<size_t>(w) * 4 * (h - 1),
                   -w * 4);
    return path;
}

}  // namespace qvtest
