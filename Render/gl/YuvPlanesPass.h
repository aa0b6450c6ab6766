// Turns a picture held as three 8-bit planes (Y at full size, U and V at half
// width and half height) into an RGBA texture of the picture's size in one
// draw: each pixel takes the chroma sample of its 2x2 block, as the decoder's
// own 4:2:0 to RGBA conversion does, and the matrix and range given. The
// texture's rows come top row first (flipped), as an uploaded decoded frame's.
#pragma once

#include <cstdint>

#include "gl/GLQuad.h"
#include "gl/GLTexture.h"

namespace Quorvane {
namespace Core {

class GLShader;

// R = l + crv (V - 128), G = l - cgu (U - 128) - cgv (V - 128),
// B = l + cbu (U - 128), l = lumaScale (Y - lumaOffset); values in levels.
struct YuvToRgb {
    float lumaScale = 1.0f;
    float lumaOffset = 0.0f;
    float crv = 0.0f;
    float cbu = 0.0f;
    float cgu = 0.0f;
    float cgv = 0.0f;
};

struct YuvPlanes {
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int linesize[3] = {0, 0, 0};  // bytes from one row to the next, each at least the plane's width
    int width = 0;                // of the Y plane; even
    int height = 0;               // even
};

class YuvPlanesPass {
public:
    // Whether pictures are drawn from their planes. On a GPU the draw takes
    // the conversion off the CPU and two thirds of the upload with it; a
    // software rasteriser (llvmpipe) runs it through its general shader
    // path at many times swscale's cost (docs/performance.md, pip_bench),
    // so there pictures are converted on the CPU. kAlways and kNever set it
    // either way.
    enum class Use { kWhereCheaper, kAlways, kNever };
    // The largest difference, in levels of any channel, from swscale's
    // conversion of the same picture (measured over every matrix and range).
    static constexpr int kLevelsFromScaler = 2;
    // Process-wide; a forked render inherits what was set before it.
    static void setUse(Use use);
    static Use use();
    // Pictures are drawn from their planes in the current context.
    static bool inUse();

    YuvPlanesPass() = default;
    ~YuvPlanesPass();
    YuvPlanesPass(const YuvPlanesPass&) = delete;
    YuvPlanesPass& operator=(const YuvPlanesPass&) = delete;

    // Uploads the planes and draws them converted into `target` (made when
    // its id is 0, else of the planes' size), which is left flipped. The
    // bound framebuffer, viewport, blending, scissor, depth and stencil tests
    // come back as they were; unit 0 is left active with no texture bound.
    // False when the planes cannot be drawn (a target made for them then
    // holds nothing drawn).
    bool draw(const YuvPlanes& planes, const YuvToRgb& colour, GLTexture* target);
    // Frees the GL objects (on the GL thread); the next draw makes new ones.
    void release();

private:
    GLShader* mShader = nullptr;
    GLQuad mQuad;
    unsigned int mPlanes[3] = {0, 0, 0};
    int mPlaneWidth[3] = {0, 0, 0};
    int mPlaneHeight[3] = {0, 0, 0};
    unsigned int mFramebuffer = 0;
};

}  // namespace Core
}  // namespace Quorvane
