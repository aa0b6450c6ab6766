/*
 * Checks that each thread gets its own driver with its own EGL and GLES function tables, that a
 * headless context can draw and be read back, and that pending GL errors are logged by name.
 * Driver::GL() takes no context argument and serves the calling thread, so drawing and reading
 * back must happen on the thread that made the context current. The first two tests start threads
 * of their own, hand results out through captured variables and check them after joining. The
 * error tests capture stdout around the logging call and search the text.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "GLTestFixture.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "gl/GLError.h"

using namespace Quorvane::Core;

namespace {

// vtable pointer, library handle, then one pointer per entry point.
static_assert(sizeof(EGLSuite) == sizeof(void*) * (2 + 18), "EGL table holds 18 entries");
// The sum counts pointers: 2 + 142 + 104 = 248, or 1984 bytes where a pointer takes 8. Adding or
// dropping an entry stops the build here until the count is updated too.
static_assert(sizeof(OpenGLSuite) == sizeof(void*) * (2 + 142 + 104), "GLES table holds 246 entries");

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Clears the bound surface and reads one pixel back.
qvtest::Rgba clearAndRead(float r, float g, float b, float a) {
    // Needs a context already current on the calling thread.
    OpenGLSuite* gl = Driver::GL();
    gl->glClearColor(r, g, b, a);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // Starts at zero because a failed glReadPixels leaves the buffer untouched; the caller then
    // compares zeros, not leftover memory.
    qvtest::Rgba px{};
    gl->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

TEST(GLDriver, HeadlessContextDrawsAndReadsBackOnANewThread) {
    std::string output;
    qvtest::Rgba first{}, second{};
    bool supported = false, firstCurrent = false, secondCurrent = false;
    // Starts as the other device, so the later check passes only if the worker really stored
    // kGLDeviceDefault.
    GLDevice device = kGLDeviceCPU;
    // The worker only records results. A fatal ASSERT inside the lambda would leave just the
    // lambda, so the checks wait until after the join.
    std::thread worker([&] {
        supported = Driver::IsDeviceSupported(kGLDeviceDefault);
        Driver::SetDriverDevice(kGLDeviceDefault);
        device = Driver::Device();
        ::testing::internal::CaptureStdout();
        GLContext* ctx = GLContextGet(64, 32, nullptr);
        firstCurrent = ctx && GLContextMakeCurrent(ctx);
        if (firstCurrent) first = clearAndRead(0.2f, 0.4f, 0.6f, 1.0f);
        GLContextDoneUse(ctx);
        // A second round with the same size checks that a context can be obtained and drawn with
        // after the first was given back. The different clear colour keeps old pixels from passing
        // as new ones.
        ctx = GLContextGet(64, 32, nullptr);
        secondCurrent = ctx && GLContextMakeCurrent(ctx);
        if (secondCurrent) second = clearAndRead(1.0f, 0.0f, 0.0f, 0.5f);
        GLContextDoneUse(ctx);
        output = ::testing::internal::GetCapturedStdout();
    });
    worker.join();
    EXPECT_TRUE(supported);
    EXPECT_EQ(device, kGLDeviceDefault);
    ASSERT_TRUE(firstCurrent) << output;
    EXPECT_TRUE(qvtest::GLTestFixture::near(first, {51, 102, 153, 255}, 1));
    ASSERT_TRUE(secondCurrent) << output;
    // Alpha 0.5 scales to 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
    EXPECT_TRUE(qvtest::GLTestFixture::near(second, {255, 0, 0, 128}, 1));
    EXPECT_TRUE(contains(output, "Detected 1 display devices\n")) << output;
    EXPECT_TRUE(contains(output, "EGL init success:major:1, minor:5\n")) << output;
    EXPECT_TRUE(contains(output, "Create EGL Display:")) << output;
    EXPECT_TRUE(contains(output, "Create EGL Surface:")) << output;
    EXPECT_TRUE(contains(output, "Create EGL Context:")) << output;
    EXPECT_TRUE(contains(output, "Begin make context current")) << output;
    EXPECT_TRUE(contains(output, "Make context current success")) << output;
}

TEST(GLDriver, EachThreadHasItsOwnTables) {
    // A thread's driver is freed when the thread ends, so both threads stay
    // alive until both have looked at theirs (an ended thread's address could
    // otherwise come back for the other one).
    Driver* a = nullptr;
    Driver* b = nullptr;
    OpenGLSuite* glA = nullptr;
    OpenGLSuite* glB = nullptr;
    std::atomic<int> looked{0};
    auto look = [&looked](Driver*& driver, OpenGLSuite*& gl) {
        driver = Driver::CurrentDriver();
        gl = driver ? driver->mGL : nullptr;
        // Counted only after both pointers are stored. Each thread then spins until the count
        // reaches 2, which keeps both drivers alive together.
        ++looked;
        while (looked.load() < 2) std::this_thread::yield();
    };
    // std::thread copies its arguments, so std::ref is needed to let the lambda write to the
    // test's own variables.
    std::thread ta(look, std::ref(a), std::ref(glA));
    std::thread tb(look, std::ref(b), std::ref(glB));
    ta.join();
    tb.join();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The threads have ended by now, so these pointers may only be compared, not followed.
    EXPECT_NE(a, b);
    EXPECT_NE(glA, glB);
    // The same thread always gets the same driver.
    EXPECT_EQ(Driver::CurrentDriver(), Driver::CurrentDriver());
}

TEST(GLDriver, EntriesAreTheLibrarySymbols) {
    OpenGLSuite* gl = Driver::GL();
    EGLSuite* egl = Driver::EGL();
    ASSERT_NE(gl->mHandle, nullptr);
    ASSERT_NE(egl->mHandle, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(gl->glGetError), dlsym(gl->mHandle, "glGetError"));
    EXPECT_EQ(reinterpret_cast<void*>(egl->eglGetError), dlsym(egl->mHandle, "eglGetError"));
    // Mesa offers the whole GLES 3.0 set.
    EXPECT_NE(gl->glGetInternalformativ, nullptr);
    EXPECT_NE(gl->glBindVertexArray, nullptr);
    // A later request for another device changes nothing on this thread.
    Driver::SetDriverDevice(kGLDeviceCPU);
    EXPECT_EQ(Driver::Device(), kGLDeviceDefault);
}

TEST(GLDriver, LibraryPathsPerDevice) {
    EXPECT_EQ(Driver::DefaultEGLLibraryPath(kGLDeviceDefault), "libEGL.so");
    EXPECT_EQ(Driver::DefaultOpenGLLibraryPath(kGLDeviceDefault), "libGLESv2.so");
    EXPECT_EQ(Driver::DefaultEGLLibraryPath(kGLDeviceCPU), "./drivers/libEGL.so");
    EXPECT_EQ(Driver::DefaultOpenGLLibraryPath(kGLDeviceCPU), "./drivers/libGLESv2.so");
    EXPECT_EQ(Driver::DefaultEGLLibraryPath(static_cast<GLDevice>(7)), "");
    EXPECT_FALSE(Driver::IsDeviceSupported(static_cast<GLDevice>(7)));
    OpenGLSuite empty("");
    EXPECT_EQ(empty.mHandle, nullptr);
    EXPECT_EQ(empty.glClear, nullptr);
}

class GLErrorLog : public qvtest::GLTestFixture {};

TEST_F(GLErrorLog, NamesOnePendingError) {
    struct Case {
        // A plain function pointer accepts only lambdas without captures, so the cases call
        // Driver::GL() instead of the fixture's gl().
        void (*provoke)();
        const char* expected;
    } cases[] = {
        {[] {}, "t-->GL_NO_ERROR \n"},
        {[] { Driver::GL()->glEnable(0x1234); }, "t-->GL_INVALID_ENUM \n"},
        {[] { Driver::GL()->glLineWidth(-1.0f); }, "t-->GL_INVALID_VALUE \n"},
        {[] { Driver::GL()->glDrawArrays(GL_TRIANGLES, 0, -1); }, "t-->GL_INVALID_VALUE \n"},
    };
    for (const Case& c : cases) {
        // glGetError clears what it returns, so looping to GL_NO_ERROR keeps an earlier case's
        // error out of this one.
        while (gl()->glGetError() != GL_NO_ERROR) {
        }
        c.provoke();
        ::testing::internal::CaptureStdout();
        QVGetGlError("t");
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(contains(out, c.expected)) << out;
    }
}

TEST_F(GLErrorLog, ReadsOnlyOneCodePerCall) {
    gl()->glEnable(0x1234);        // GL_INVALID_ENUM
    gl()->glLineWidth(-1.0f);      // GL_INVALID_VALUE, may be queued behind it
    ::testing::internal::CaptureStdout();
    QVGetGlError("first");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "first-->GL_INVALID_ENUM \n")) << out;
}

TEST_F(GLErrorLog, FixtureReadsBackAClearedFrame) {
    gl()->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(pixelNear(0, 0, {0, 255, 0, 255}));
    // The opposite corner, the last valid pixel in both directions, shows that the clear reached
    // the whole surface.
    EXPECT_TRUE(pixelNear(kWidth - 1, kHeight - 1, {0, 255, 0, 255}));
}

}  // namespace
