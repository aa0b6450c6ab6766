// Shared fixture of every GL test: brings up the driver tables and a headless
// context on the test thread, reads pixels back and can save a failing frame
// as a PNG under <build>/test-output/ for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gl/Driver.h"
#include "gl/GLContext.h"

namespace qvtest {

using Rgba = std::array<uint8_t, 4>;

class GLTestFixture : public ::testing::Test {
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 128;

protected:
    void SetUp() override;
    void TearDown() override;

public:

    static Quorvane::Core::OpenGLSuite* gl() { return Quorvane::Core::Driver::GL(); }

    // Reads a w x h block from the bound read framebuffer, rows bottom-up as GL gives them.
    static std::vector<uint8_t> readPixels(int x, int y, int w, int h);
    // Reads the whole colour texture `texture` of size w x h through a temporary framebuffer.
    static std::vector<uint8_t> readTexture(unsigned texture, int w, int h);
    static Rgba pixelAt(int x, int y);
    // Uploads w x h RGBA pixels into a new 2D texture (clamp to edge, the given
    // filter) and leaves texture unit 0 unbound; GL takes the first row given as
    // t = 0. The texture lives until the context ends or the caller deletes it.
    static unsigned createTexture(const std::vector<uint8_t>& rgba, int w, int h,
                                  int filter = GL_NEAREST);

    // Expects the pixel of the bound framebuffer at (x, y) to be `want` within `tolerance`
    // per channel; on failure the whole w x h frame is written as a PNG.
    ::testing::AssertionResult pixelNear(int x, int y, Rgba want, int tolerance = 1, int w = kWidth,
                                         int h = kHeight);
    // Every channel of `got` within `tolerance` of `want`; a failure shows both
    // (the expression that fails names the place).
    static ::testing::AssertionResult near(const Rgba& got, const Rgba& want, int tolerance);
    // Writes bottom-up RGBA rows as a top-down PNG; returns the path written.
    static std::string savePng(const std::string& name, const std::vector<uint8_t>& rgba, int w,
                               int h);
    // A name for files of the running test.
    static std::string testName();

protected:
    Quorvane::Core::GLContext* mContext = nullptr;
};

// Creates a driver and a current context on the calling thread (for tests that
// spin their own threads); null on failure.
Quorvane::Core::GLContext* makeCurrentContext(int width, int height);

}  // namespace qvtest
