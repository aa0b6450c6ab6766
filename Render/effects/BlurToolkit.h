// Passes shared by the blurs. One fixed program sums weighted bilinear taps
// whose offsets and weights are uniforms, so no shader text depends on a size.
// A pass reads its source at the target pixel's position times a scale, so a
// pass can shrink (scale 2), keep (1) or enlarge (1 / 2^L) the picture.
// GaussianKernel holds the effect's kernel for a size; PyramidBlur draws it,
// directly for small sizes and on a downsampled pyramid for large ones.
// Long blurs along a line or about a centre are chains of passes whose tap
// spacing multiplies from pass to pass, so their cost grows with the log of
// the length (lineBoxPasses, FlowChain).
#pragma once

#include <vector>

#include "foundation/Color.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Vec2i.h"
#include "gl/GLPassState.h"
#include "gl/GLQuad.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShaderHandle.h"
#include "gl/GLTexture.h"

namespace Quorvane {
namespace Core {

class GLFrameBufferManager;
class GLShader;

// A tap: offset in source texels and weight.
struct BlurTap {
    float x = 0.0f;
    float y = 0.0f;
    float weight = 0.0f;
};

// Pixel box of a target, rows bottom first; an empty box stands for the whole target.
using BlurBox = GLRenderDestination::Box;

// Grows a box by `by` pixels on every side (an empty box stays empty); the
// sides stop at the ends of the int range.
BlurBox grownBox(const BlurBox& box, int by);

// Longest line a blur draws, in target pixels: twice the largest picture side.
constexpr float kMaxBlurLength = 32768.0f;

// Limits drawing and clearing to the box (an empty box: the whole target).
class ScopedScissor : public GLPassScope {
public:
    explicit ScopedScissor(const BlurBox& box) : GLPassScope(GLPassState::scissorTo(box)) {}
};

// Where a pass reads beside its taps.
struct TapOptions {
    // Source texel of target pixel 0 is minus this (a source drawn `origin` into the target).
    float originX = 0.0f;
    float originY = 0.0f;
    // Reads outside the source are transparent instead of its edge texel.
    bool bounded = false;
    // A straight picture (the source read straight, the extra picture) read
    // between texel centres is interpolated from its texels premultiplied, so
    // colour beside a transparent texel is not darkened; bounded, the texels
    // outside it count as transparent.
    bool texelCentres = false;
    // Reads keep to this box of source texels, as if it were the whole
    // source read with edge clamping (a picture inside a larger target).
    bool clamped = false;
    BlurBox clampBox;
    // A second, straight picture added at the pixel itself with `extraWeight`,
    // read bounded with its own size and origin.
    GLTexture extra;
    int extraWidth = 0;
    int extraHeight = 0;
    float extraOriginX = 0.0f;
    float extraOriginY = 0.0f;
    float extraWeight = 0.0f;
};

class TapProgram {
public:
    // Most taps one pass may sum.
    static constexpr int kMaxTaps = 128;
    enum Read { kReadStraight, kReadPremultiplied };
    enum Write { kWritePremultiplied, kWriteStraight, kWriteFill };

    TapProgram() = default;
    // A copy starts empty; it makes its own on first use.
    TapProgram(const TapProgram&) : TapProgram() {}
    TapProgram& operator=(const TapProgram&) = delete;
    ~TapProgram();

    static const char kVertexShader[];
    static const char kFragmentShader[];

    using Options = TapOptions;

    // Draws into the bound target. source: texture and its size in texels;
    // scale: source texels per target pixel. A straight source is weighted by
    // its alpha; kWriteStraight divides the sum by its alpha, kWriteFill writes
    // `fill` with the summed alpha.
    void draw(GLTexture source, int width, int height, float scale, const std::vector<BlurTap>& taps,
              Read read, Write write, const Color& fill = Color(), const Options& options = Options());
    // Deletes the program and the quad (GL thread).
    void release();

private:
    // One program per kind of pass: read, bounds, extra picture, write, clamp
    // box and texel-centre reads.
    GLShader* mShaders[96] = {};
    GLQuad mQuad;
};

// The Gaussian of a blur size: the effect's radius and sigma up to the widest
// kernel, beyond it the same bell scaled with the size.
struct GaussianKernel {
    long long radius = 0;  // taps on each side at full resolution
    float sigma = 0.0f;
    float reach = 0.0f;  // where the kernel ends, in pixels

    // For a rounded size in pixels (below 1: no blur).
    static GaussianKernel forSize(float size);
    // Normalised weights of taps 0..radius (both sides sum to 1).
    std::vector<float> weights() const;
    // The centre tap and the neighbouring taps merged in pairs, along x.
    std::vector<BlurTap> taps() const;
    // Every tap at its own texel, along x (for sources read straight).
    std::vector<BlurTap> texelTaps() const;
    // Taps along x of the same bell on a level 2^level times coarser, whose
    // downsampling and upsampling add `addedVariance` (pixels squared).
    std::vector<BlurTap> levelTaps(int level, float addedVariance) const;
};

// Intermediate targets of a blur, made on first use and remade when their size changes.
class BlurTargets {
public:
    BlurTargets() = default;
    // A copy starts empty; it makes its own on first use.
    BlurTargets(const BlurTargets&) : BlurTargets() {}
    BlurTargets& operator=(const BlurTargets&) = delete;
    ~BlurTargets() { release(); }

    GLRenderDestination* at(size_t index, int width, int height);
    void release();

private:
    std::vector<GLRenderDestination*> mTargets;
};

// Clears the bound target (its whole area: an empty box) outside any scissor.
void clearTarget();
// Clears a box of the bound target to transparent (an empty box: all of it).
void clearBox(const BlurBox& box);

// Passes whose chain sums `length` pixels along (dx, dy) (a unit vector), a box
// centred on the pixel: one tap per pixel of length when that count splits
// into passes of at most `maxTaps` taps (else the next count that does), split
// so that taps plus `passCost` per pass are fewest; the spacing of each pass is
// the span of the ones before. Taps are in target pixels and weigh 1 / taps of
// their pass. A length that is not finite counts as 0; a longer one than
// kMaxBlurLength as kMaxBlurLength.
std::vector<std::vector<BlurTap>> lineBoxPasses(float length, float dx, float dy, int maxTaps, int passCost);

// A chain of passes about a centre: each pass sums taps that scale the
// pixel's offset from the centre (zoom) or turn it about the centre (spin),
// so a chain of factors f1 and f2 samples at their product (sum of angles).
// Positions are in pixels with rows top first.
class FlowChain {
public:
    enum Mode { kZoom, kSpin };
    // A tap: scale factor (zoom) or angle in radians (spin), and weight.
    struct Tap {
        float step = 0.0f;
        float weight = 0.0f;
    };
    static constexpr int kMaxTaps = 32;

    FlowChain() = default;
    FlowChain(const FlowChain&) = delete;
    FlowChain& operator=(const FlowChain&) = delete;
    ~FlowChain() { release(); }

    // Passes of a block of `samples` (rounded up to whole passes of at most
    // maxTaps taps) spanning `span` (a log scale factor or an angle; negative:
    // inward or clockwise) from the pixel; weights follow the scale factor for
    // zoom (even density along the ray), are equal for spin.
    static std::vector<std::vector<Tap>> blockPasses(Mode mode, double span, int samples, int maxTaps);

    // Draws the passes one after another (the first reads `source`, straight,
    // flipped by its flag; the others the pass before) and returns the last
    // texture, premultiplied, rows bottom first (0 on failure). Reads outside
    // the picture are transparent. The passes cover the picture grown by
    // `margin` pixels on every side, where a block may start outside the
    // picture and still reach into it.
    unsigned int draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height, int margin,
                      Mode mode, float centerX, float centerY, const std::vector<std::vector<Tap>>& passes);
    void release();

    static const char kFragmentShader[];

private:
    // One program per kind of pass: zoom or spin, straight source or not.
    GLShader* mShaders[4] = {};
    GLQuad mQuad;
    BlurTargets mTargets;
};

// A separable Gaussian of a texture into the bound target of the same size.
class PyramidBlur {
public:
    PyramidBlur() = default;
    // A copy starts empty; it makes its own on first use.
    PyramidBlur(const PyramidBlur&) : PyramidBlur() {}
    PyramidBlur& operator=(const PyramidBlur&) = delete;
    ~PyramidBlur();

    // Levels the kernel is computed on: 0 draws it directly.
    static int levelsFor(const GaussianKernel& kernel);
    // Draws the blur of `source` (width x height) into the bound target. Only
    // `box` (the source's content; empty: all) grown by the kernel's reach is
    // drawn. Intermediate targets are pushed on `frameBuffers`.
    bool draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height,
              const GaussianKernel& kernel, TapProgram::Write write, const Color& fill, const BlurBox& box);
    // Deletes the intermediate targets and the program (GL thread).
    void release();
    // Reads beyond the picture's edges take the edge pixels at every size, as
    // the kernel drawn directly does (off: the levels end at the picture's
    // edges, so from the first level on its edge pixels count less).
    void setClampedEdges(bool clamped) { mClampedEdges = clamped; }

    // A last level blurred elsewhere (PyramidBatch): a box of a larger texture.
    struct Prepared {
        GLTexture level;
        int width = 0;  // the texture's size
        int height = 0;
        BlurBox region;  // the level's texels in it
        int levels = 0;
    };
    // The next draw() only upsamples `prepared` into the bound target, as it
    // would its own last level.
    void setPrepared(const Prepared& prepared) { mPrepared = prepared; }

private:
    TapProgram mProgram;
    BlurTargets mTargets;
    Prepared mPrepared;
    bool mClampedEdges = false;
};

// Blurs of several pictures that lie in boxes of one source, each drawn as
// PyramidBlur draws a target of its box's size: reads keep to the box as to
// a target's edges, and each level and pass of all of them is one target, so
// the blurs cost a render per pass together instead of one per pass each.
// Kernels that need no level or more than kMaxLevels are left to PyramidBlur.
class PyramidBatch {
public:
    static constexpr int kMaxLevels = 4;
    struct Job {
        BlurBox region;  // the picture in the source, in texels
        GaussianKernel kernel;
        BlurBox box;  // what it shows, in its own pixels (never empty)
        // Upsampled by draw() into its region of the shared output target,
        // written as PyramidBlur writes it.
        bool shared = false;
        TapProgram::Write write = TapProgram::kWritePremultiplied;
        Color fill;
        // Set by draw(): the blurred last level, for PyramidBlur::setPrepared().
        PyramidBlur::Prepared prepared;
    };

    PyramidBatch() = default;
    PyramidBatch(const PyramidBatch&) = delete;
    PyramidBatch& operator=(const PyramidBatch&) = delete;
    ~PyramidBatch() { release(); }

    static bool takes(const GaussianKernel& kernel);
    // Places pictures of these sizes in a source of `width` x `height` (powers
    // of two, at most `largest`), on a grid every level keeps; false when they
    // do not fit.
    static bool place(const std::vector<Vec2i>& sizes, int largest, std::vector<BlurBox>& regions, int& width,
                      int& height);
    // Blurs every job's region of `source` (width x height) up to its last
    // level. Targets are pushed on `frameBuffers`.
    bool draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height, std::vector<Job>& jobs);
    // A target the caller may draw the source into (index 0 is its own).
    GLRenderDestination* sourceTarget(int width, int height) { return mTargets.at(0, width, height); }
    // The shared jobs' blurs, each in its region, as large as the source (0
    // before a draw with shared jobs).
    GLTexture sharedOutput() const { return mSharedOutput; }
    void release();

private:
    TapProgram mProgram;
    BlurTargets mTargets;
    GLTexture mSharedOutput;
};

// An edge-preserving blur made of two one-dimensional passes (rows, then
// columns), each weighting its taps by a spatial kernel and by the closeness
// of their colour to the centre pixel's colour in the original picture:
// 2k + 1 taps per pass instead of (2k + 1)^2 per pixel. A wide window reads
// its kNearTaps nearest taps on each side one by one and beyond them one pixel
// for every kFarSpacing, weighted for all of them, so its cost grows by an
// eighth of the taps it adds.
class SeparableBilateral {
public:
    // GLSL: uniforms "bilateralKernel" (float[32], index |offset|),
    // "bilateralSize" (int k), the far taps "bilateralFar" (vec2[32]: offset in
    // pixels, spatial weight) and "bilateralFarCount", and
    //   vec4 bilateralLine(sampler2D tex, vec2 size, float flip, vec2 p, vec2 dir, vec3 reference, bool alphaWeighted)
    // which returns (weighted colour sum, weight sum) over the taps p + i * dir
    // (pixels of `tex`, i from -k to k) and the far taps.
    static const char kLineFunction[];
    // Most taps on each side of a pass.
    static constexpr int kMaxSize = 31;
    // Windows of up to this many taps each side are read directly, tap by tap.
    static constexpr int kDirectUpTo = 7;
    // A wide window's taps read one by one on each side.
    static constexpr int kNearTaps = 2;
    // Pixels of the far ring one far tap stands for.
    static constexpr int kFarSpacing = 8;
    static constexpr int kMaxFarTaps = 32;

    // The taps of one pass.
    struct Line {
        int direct = 0;              // taps read directly on each side
        std::vector<float> weights;  // spatial weights of offsets 0..direct
        std::vector<float> far;      // (offset, weight) pairs of the taps beyond
    };
    // The line of a window of k taps each side with spatial weights w(|i|)
    // (i = 0..k); `direct`: every tap read directly whatever the window.
    static Line lineFor(int k, const std::vector<float>& weights, bool direct = false);

    SeparableBilateral() = default;
    // A copy starts empty; it makes its own on first use.
    SeparableBilateral(const SeparableBilateral&) : SeparableBilateral() {}
    SeparableBilateral& operator=(const SeparableBilateral&) = delete;
    ~SeparableBilateral();

    // Reads every tap directly at any window (for comparisons).
    void setAlwaysDirect(bool direct) { mAlwaysDirect = direct; }
    Line lineOf(int k, const std::vector<float>& weights) const { return lineFor(k, weights, mAlwaysDirect); }

    // Sets the line uniforms of `shader`.
    static void setLineUniforms(GLShader& shader, const Line& line);
    // The row pass: each pixel of `source` (width x height) filtered along its
    // row into an own target; returns its texture (0 on failure).
    unsigned int drawRows(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height,
                          const Line& line, bool alphaWeighted);
    // Both passes into the bound target: colour filtered, alpha the source's.
    bool draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height, int k,
              const std::vector<float>& weights, bool alphaWeighted);
    void release();

private:
    GLShaderHandle mShader;
    GLQuad mQuad;
    GLRenderDestination* mRows = nullptr;
    bool mAlwaysDirect = false;
};

}  // namespace Core
}  // namespace Quorvane
