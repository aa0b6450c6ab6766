/*
 * Provides the blurs that effects share: Gaussian blur by direct taps or through a pyramid of
 * halved pictures, the same pyramid for many pictures packed into one texture, chains of short
 * passes for line, spin and zoom blurs, and a bilateral filter in rows and columns. In the
 * Gaussian and chain blurs the first pass multiplies straight colours by alpha and later passes
 * work on premultiplied ones. Helper targets and shaders are made at first use, kept between draws
 * and freed by release().
 */
#include "effects/BlurToolkit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "foundation/Numbers.h"
#include "gl/DrawingPlace.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// The radius formula peaks at this size and falls beyond it.
constexpr float kWidestKernelSize = 69.0f;
// A level keeps a sigma of at least this many of its texels, so the blur
// there dominates what downsampling and upsampling add. The first level
// already keeps within a level or two of the direct kernel from a smaller
// sigma, and costs a quarter of it.
constexpr float kLevelSigma = 10.0f;
constexpr float kFirstLevelSigma = 2.5f;
// PyramidBatch declares a constant of the same name, and inside its own methods the unqualified
// name means that one, not this.
constexpr int kMaxLevels = 12;

// Each downsampling averages 4 x 4 texels with weights 1 3 3 1 (bilinear
// taps at +-0.75 texels): variance 0.75 texels squared of its source.
const std::vector<BlurTap> kHalve = {
    {0.75f, 0.75f, 0.25f}, {-0.75f, 0.75f, 0.25f}, {0.75f, -0.75f, 0.25f}, {-0.75f, -0.75f, 0.25f}};

// The same average read texel by texel. A straight source is weighted by its
// alpha after each fetch, so a bilinear fetch between a clear and an opaque
// texel would mix their colours unweighted: such a source is read only at
// texel centres.
std::vector<BlurTap> halveByTexels() {
    // A halving's sample point lies on the corner between four source texels, so half-integer
    // offsets land on texel centres. Output texel 0 samples around 2 x 0.5 = 1.0 and reads centres
    // -0.5, 0.5, 1.5 and 2.5. The 16 weight products add up to 1.
    const float offsets[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    const float weights[4] = {0.125f, 0.375f, 0.375f, 0.125f};
    std::vector<BlurTap> taps;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) taps.push_back({offsets[x], offsets[y], weights[x] * weights[y]});
    return taps;
}
const std::vector<BlurTap> kHalveByTexels = halveByTexels();

const std::vector<BlurTap>& halving(TapProgram::Read read) {
    // Premultiplied sources can be mixed by the bilinear filter, so four fetches do the work of
    // the sixteen a straight source needs.
    return read == TapProgram::kReadStraight ? kHalveByTexels : kHalve;
}

// A box of full-resolution pixels grown by `grow`, in the texels of a level
// whose texel 0 starts `margin` pixels before pixel 0.
BlurBox levelBox(const BlurBox& box, int grow, int level, int margin = 0) {
    // An empty box stands for the whole target, so it must stay empty and not be grown into a
    // small real box.
    if (box.empty()) return box;
    // Edges are rounded outwards so that partly covered texels are included. At level 2, a box
    // from 10 to 50 grown by 6 spans 4 to 56, which becomes texels 1 to 14. Dividing as float and
    // using floor also rounds negative edges outwards, where integer division would round them
    // towards zero.
    const float s = static_cast<float>(1 << level);
    BlurBox out;
    out.x0 = static_cast<int>(std::floor((box.x0 + margin - grow) / s));
    out.y0 = static_cast<int>(std::floor((box.y0 + margin - grow) / s));
    out.x1 = static_cast<int>(std::ceil((box.x1 + margin + grow) / s));
    out.y1 = static_cast<int>(std::ceil((box.y1 + margin + grow) / s));
    return out;
}


std::vector<BlurTap> transposed(std::vector<BlurTap> taps) {
    // Kernels are built along x; swapping the offsets gives the same kernel along y. The list is
    // taken by value, so the caller's taps keep their direction.
    for (BlurTap& t : taps) std::swap(t.x, t.y);
    return taps;
}

// Centre weight w[0] and merged neighbour pairs of a symmetric kernel.
std::vector<BlurTap> mergedTaps(const std::vector<float>& w) {
    // The list must hold at least the centre weight, since the radius is its size minus one.
    std::vector<BlurTap> taps{{0.0f, 0.0f, w[0]}};
    const size_t radius = w.size() - 1;
    for (size_t i = 1; i <= radius; i += 2) {
        const float first = w[i];
        const float second = i + 1 <= radius ? w[i + 1] : 0.0f;
        const float weight = first + second;
        if (weight <= 0.0f) continue;
        // One bilinear fetch between two texels returns both in proportion to its distance.
        // Weights 0.2 and 0.1 at offsets 1 and 2 give one tap of 0.3 at 1.333, which reads two
        // thirds of the first and one third of the second. This holds only with linear filtering.
        // With an odd radius the last texel has no partner, and its tap falls on its centre.
        const float offset = (i * first + (i + 1) * second) / weight;
        taps.push_back({offset, 0.0f, weight});
        taps.push_back({-offset, 0.0f, weight});
    }
    return taps;
}

}  // namespace

BlurBox grownBox(const BlurBox& box, int by) {
    if (box.empty()) return box;
    // The sums are done in 64 bits and then clamped, so growing a box near the limits of int
    // cannot overflow.
    const long long b = by;
    return BlurBox{clampToInt(double(box.x0 - b)), clampToInt(double(box.y0 - b)), clampToInt(double(box.x1 + b)),
                   clampToInt(double(box.y1 + b))};
}

// ---------------------------------------------------------------- tap program

const char TapProgram::kVertexShader[] =
    "attribute vec2 position;\n"
    "attribute vec2 inCoords;\n"
    "void main() {\n"
    "    gl_Position = vec4(position, 0.0, 1.0);\n"
    "}\n";

// Without the TAP_* definitions every choice is a uniform; a program made for
// one kind of pass defines them as constants, so its loop does only its work.
const char TapProgram::kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D source;\n"
    "uniform vec2 sourceSize;\n"
    "uniform float scale;\n"
    "uniform float flip;\n"
    "uniform vec3 taps[128];\n"
    "uniform int tapCount;\n"
    "uniform int readMode;\n"
    "uniform int writeMode;\n"
    "uniform vec4 color;\n"
    "uniform vec2 origin;\n"
    "uniform int bounded;\n"
    "uniform vec4 clampBox;\n"
    "uniform sampler2D extra;\n"
    "uniform vec2 extraSize;\n"
    "uniform vec2 extraOrigin;\n"
    "uniform float extraFlip;\n"
    "uniform float extraWeight;\n"
    "#ifndef TAP_STRAIGHT\n"
    "#define TAP_STRAIGHT (readMode == 0)\n"
    "#define TAP_BOUNDED (bounded == 1)\n"
    "#define TAP_WRITE writeMode\n"
    "#define TAP_EXTRA (extraWeight > 0.0)\n"
    "#endif\n"
    "#ifndef TAP_CLAMPED\n"
    "#define TAP_CLAMPED false\n"
    "#endif\n"
    "#ifndef TAP_TEXELS\n"
    "#define TAP_TEXELS false\n"
    "#endif\n"
    "vec4 fetch(sampler2D tex, vec2 p, vec2 size, float fl, bool straight, bool inside) {\n"
    "    vec2 uv = p / size;\n"
    "    if (inside && (uv.x < 0.0 || uv.x >= 1.0 || uv.y < 0.0 || uv.y >= 1.0)) return vec4(0.0);\n"
    "    if (fl < 0.0) uv.y = 1.0 - uv.y;\n"
    "    vec4 s = texture2D(tex, uv);\n"
    "    if (straight) s.rgb *= s.a;\n"
    "    return s;\n"
    "}\n"
    // Texel c (whole numbers) of a straight picture, premultiplied.
    "vec4 texelAt(sampler2D tex, vec2 c, vec2 size, float fl, bool inside) {\n"
    "    if (inside && (c.x < 0.0 || c.y < 0.0 || c.x >= size.x || c.y >= size.y)) return vec4(0.0);\n"
    "    vec2 uv = (clamp(c, vec2(0.0), size - 1.0) + 0.5) / size;\n"
    "    if (fl < 0.0) uv.y = 1.0 - uv.y;\n"
    "    vec4 s = texture2D(tex, uv);\n"
    "    return vec4(s.rgb * s.a, s.a);\n"
    "}\n"
    "vec4 fetchTexels(sampler2D tex, vec2 p, vec2 size, float fl, bool inside) {\n"
    "    vec2 f = p - 0.5;\n"
    "    vec2 c = floor(f);\n"
    "    vec2 t = f - c;\n"
    "    vec4 low = mix(texelAt(tex, c, size, fl, inside), texelAt(tex, c + vec2(1.0, 0.0), size, fl, inside), t.x);\n"
    "    vec4 high = mix(texelAt(tex, c + vec2(0.0, 1.0), size, fl, inside),\n"
    "                    texelAt(tex, c + vec2(1.0, 1.0), size, fl, inside), t.x);\n"
    "    return mix(low, high, t.y);\n"
    "}\n"
    "void main() {\n"
    "    vec2 p = gl_FragCoord.xy * scale - origin;\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = 0; i < 128; ++i) {\n"
    "        if (i >= tapCount) break;\n"
    "        vec2 q = p + taps[i].xy;\n"
    "        if (TAP_CLAMPED) q = clamp(q, clampBox.xy + 0.5, clampBox.zw - 0.5);\n"
    "        if (TAP_TEXELS && TAP_STRAIGHT)\n"
    "            sum += fetchTexels(source, q, sourceSize, flip, TAP_BOUNDED) * taps[i].z;\n"
    "        else\n"
    "            sum += fetch(source, q, sourceSize, flip, TAP_STRAIGHT, TAP_BOUNDED) * taps[i].z;\n"
    "    }\n"
    "    if (TAP_EXTRA && TAP_TEXELS)\n"
    "        sum += fetchTexels(extra, gl_FragCoord.xy - extraOrigin, extraSize, extraFlip, true) * extraWeight;\n"
    "    else if (TAP_EXTRA)\n"
    "        sum += fetch(extra, gl_FragCoord.xy - extraOrigin, extraSize, extraFlip, true, true) * extraWeight;\n"
    "    if (TAP_WRITE == 0)\n"
    "        gl_FragColor = sum;\n"
    "    else if (TAP_WRITE == 1)\n"
    "        gl_FragColor = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);\n"
    "    else\n"
    "        gl_FragColor = vec4(color.rgb, sum.a);\n"
    "}\n";

TapProgram::~TapProgram() { release(); }

// Pointers are set back to null, so a later draw compiles its program again and a second release
// does nothing harmful.
void TapProgram::release() {
    for (GLShader*& shader : mShaders) {
        delete shader;
        shader = nullptr;
    }
    mQuad.release();
}

// Draws one weighted sum of taps over the current target. Each fragment reads around gl_FragCoord
// times scale minus the origin, so a scale of 2 halves a picture and 1/4 enlarges it four times.
// Width and height are those of the source, not of the target.
void TapProgram::draw(GLTexture source, int width, int height, float scale, const std::vector<BlurTap>& taps,
                      Read read, Write write, const Color& fill, const Options& options) {
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    const bool extra = options.extra.id != 0 && options.extraWeight > 0.0f;
    const int writeMode = write == kWritePremultiplied ? 0 : write == kWriteStraight ? 1 : 2;
    // Each combination of choices has its own slot: three flags take 0 to 7, the three write modes
    // step by 8, clamping adds 24 and texel reads add 48, so indices run from 0 to 95. A clamped
    // premultiplied copy without other options uses slot 24. A new choice needs a stride of its
    // own, or two programs would share a slot.
    GLShader*& shader = mShaders[(read == kReadStraight ? 1 : 0) + (options.bounded ? 2 : 0) + (extra ? 4 : 0) +
                                 8 * writeMode + (options.clamped ? 24 : 0) + (options.texelCentres ? 48 : 0)];
    if (!shader) {
        // The shader's fallback block tests only TAP_STRAIGHT, so the first four names have to be
        // defined together. The clamp and texel names have their own fallbacks and can be left
        // out.
        const std::string defines = std::string("#define TAP_STRAIGHT ") + (read == kReadStraight ? "true" : "false") +
                                    "\n#define TAP_BOUNDED " + (options.bounded ? "true" : "false") +
                                    "\n#define TAP_EXTRA " + (extra ? "true" : "false") +
                                    "\n#define TAP_WRITE " + std::to_string(writeMode) + "\n" +
                                    (options.clamped ? "#define TAP_CLAMPED true\n" : "") +
                                    (options.texelCentres ? "#define TAP_TEXELS true\n" : "");
        shader = new GLShader(kVertexShader, defines + kFragmentShader);
        shader->addAttributeBinding("position", 0);
        shader->addAttributeBinding("inCoords", 1);
    }
    // Taps past the limit are not drawn and their weight is not spread over the rest, so callers
    // must keep their kernels within it to preserve brightness.
    const int count = std::min(static_cast<int>(taps.size()), kMaxTaps);
    std::vector<float> packed;
    packed.reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        packed.push_back(taps[i].x);
        packed.push_back(taps[i].y);
        packed.push_back(taps[i].weight);
    }
    GLPassScope pass(GLPassState{shader});
    // Texels read one by one: exactly, whatever the filter's rounding.
    ScopedNearestSampling exactSource(0, source.id, options.texelCentres && read == kReadStraight);
    // Texture unit 1 holds the extra picture, which the shader reads as straight, so it gets the
    // same exact reads as the source.
    ScopedNearestSampling exactExtra(1, options.extra.id, options.texelCentres && extra);
    shader->setUniformTexture("source", GL_TEXTURE_2D, source.id, 0);
    shader->setUniform2f("sourceSize", static_cast<float>(width), static_cast<float>(height));
    shader->setUniform1f("scale", scale);
    shader->setUniform1f("flip", source.flipped ? -1.0f : 1.0f);
    if (count > 0) shader->setUniform3fv("taps", packed.data(), count);
    shader->setUniform1i("tapCount", count);
    shader->setUniform1i("readMode", read == kReadStraight ? 0 : 1);
    shader->setUniform1i("writeMode", write == kWritePremultiplied ? 0 : write == kWriteStraight ? 1 : 2);
    shader->setUniform4f("color", fill);
    shader->setUniform2f("origin", options.originX, options.originY);
    shader->setUniform1i("bounded", options.bounded ? 1 : 0);
    if (options.clamped)
        shader->setUniform4f("clampBox", static_cast<float>(options.clampBox.x0), static_cast<float>(options.clampBox.y0),
                             static_cast<float>(options.clampBox.x1), static_cast<float>(options.clampBox.y1));
    shader->setUniform1f("extraWeight", extra ? options.extraWeight : 0.0f);
    // Without an extra picture unit 1 holds the source; the shader skips it.
    shader->setUniformTexture("extra", GL_TEXTURE_2D, extra ? options.extra.id : source.id, 1);
    // The shader divides by this size when it reads the extra picture, hence the minimum of 1.
    shader->setUniform2f("extraSize", static_cast<float>(std::max(options.extraWidth, 1)),
                          static_cast<float>(std::max(options.extraHeight, 1)));
    shader->setUniform2f("extraOrigin", options.extraOriginX, options.extraOriginY);
    shader->setUniform1f("extraFlip", options.extra.flipped ? -1.0f : 1.0f);
    mQuad.draw(*shader, GL_TRIANGLE_FAN);
}

// ---------------------------------------------------------------- Gaussian kernel

GaussianKernel GaussianKernel::forSize(float size) {
    GaussianKernel k;
    const float s = size;
    k.sigma = s;
    // Written as a negated comparison so that NaN is caught too. The kernel then keeps its default
    // radius and reach, which the users of this type test as a radius below 1.
    if (!(s >= 1.0f)) return k;
    const float widest = std::min(s, kWidestKernelSize);
    // This solves for the distance at which the normalised bell falls to 1/256. For size 10 the
    // peak term is 25.07 / 256 = 0.098, and the root gives 21.56, so r = 21. Above a size of about
    // 102 the logarithm turns positive and the root would be of a negative number; the cap on
    // `widest` keeps the input below that.
    const int r = static_cast<int>(std::floor(
        std::sqrt(-2.0f * widest * widest * std::log(std::sqrt(widest * widest * 6.2831855f) * (1.0f / 256.0f)))));
    // An odd radius is raised to the next even one, 21 to 22, so that mergedTaps can pair all the
    // neighbours on a side.
    const long long radius = r + r % 2;
    // Each tap stands for one pixel, so the kernel ends half a pixel past the last.
    const float stretch = s / widest;
    k.reach = (static_cast<float>(radius) + 0.5f) * stretch;
    // Past the widest size the reach grows in proportion. Size 138 is twice 69, whose radius is
    // 62, so its reach is 62.5 x 2 = 125 pixels.
    k.radius = s > kWidestKernelSize ? static_cast<long long>(std::lround(k.reach - 0.5f)) : radius;
    return k;
}

std::vector<float> GaussianKernel::weights() const {
    // The list covers the centre and one side, so radius 2 gives three weights for five taps.
    // Without a blur it is the single weight 1.
    std::vector<float> w(static_cast<size_t>(std::max(radius, 0LL)) + 1, 1.0f);
    if (radius < 1) return w;
    const float norm = 1.0f / std::sqrt(sigma * sigma * 6.2831855f);
    float total = 0.0f;
    for (long long i = 0; i <= radius; ++i) {
        w[i] = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma)) * norm;
        // Weights off the centre count twice because each stands for a tap on both sides. Dividing
        // by this total makes the full kernel sum to 1, so cutting off the tails does not darken
        // the picture.
        total += i == 0 ? w[i] : 2.0f * w[i];
    }
    for (float& v : w) v /= total;
    return w;
}

// These taps rely on bilinear mixing, so they suit a premultiplied source; a straight one needs
// texelTaps.
std::vector<BlurTap> GaussianKernel::taps() const { return mergedTaps(weights()); }

// One tap per texel at whole offsets, so radius 12 needs 25 taps where taps() needs 13. The
// offsets stay on texel centres when the pass is drawn at scale 1.
std::vector<BlurTap> GaussianKernel::texelTaps() const {
    const std::vector<float> w = weights();
    std::vector<BlurTap> taps{{0.0f, 0.0f, w[0]}};
    for (size_t i = 1; i < w.size(); ++i) {
        taps.push_back({static_cast<float>(i), 0.0f, w[i]});
        taps.push_back({-static_cast<float>(i), 0.0f, w[i]});
    }
    return taps;
}

// Gives the kernel to run on a level whose texels are 2^level pixels wide. Variances of successive
// blurs add, so what the halvings and the upsampling contribute is subtracted first. For sigma 40
// on level 2, 1600 - 6.42 - 1.33 leaves a sigma of about 39.9 pixels, or 9.98 texels.
std::vector<BlurTap> GaussianKernel::levelTaps(int level, float addedVariance) const {
    const float scale = static_cast<float>(1 << level);
    // Each level tap averages the bell over its texel, which adds 1/12 texel squared.
    float variance = sigma * sigma - addedVariance - scale * scale / 12.0f;
    // Keeps sigma at half a texel or more, so the root and the divisions by sigmaL stay valid when
    // the added variance uses up the kernel's own.
    variance = std::max(variance, 0.25f * scale * scale);
    const float sigmaL = std::sqrt(variance) / scale;
    const float reachL = std::max(reach / scale, 0.5f);
    // Merging n side weights yields at most n + 2 taps, so this cap keeps the result within what
    // one pass can draw.
    const int n = std::min(static_cast<int>(std::ceil(reachL - 0.5f)), TapProgram::kMaxTaps - 2);
    auto cdf = [&](float x) { return 0.5f * std::erf(x / (sigmaL * 1.41421356f)); };
    std::vector<float> w(static_cast<size_t>(n) + 1);
    float total = 0.0f;
    for (int j = 0; j <= n; ++j) {
        // A weight is the area of the bell over the texel, cut off at the kernel's reach. With
        // reachL = 13.625 the outermost texel, 14, counts only from 13.5 to 13.625.
        const float lo = std::max(j - 0.5f, -reachL);
        const float hi = std::min(j + 0.5f, reachL);
        w[j] = hi > lo ? cdf(hi) - cdf(lo) : 0.0f;
        total += j == 0 ? w[j] : 2.0f * w[j];
    }
    for (float& v : w) v /= total;
    return mergedTaps(w);
}

// ---------------------------------------------------------------- pyramid

GLRenderDestination* BlurTargets::at(size_t index, int width, int height) {
    if (mTargets.size() <= index) mTargets.resize(index + 1, nullptr);
    GLRenderDestination*& t = mTargets[index];
    // A target is reused while its size matches. Asking for another size at the same index deletes
    // the old target, so textures taken from it earlier must no longer be in use.
    if (t && (t->width() != width || t->height() != height)) {
        delete t;
        t = nullptr;
    }
    if (!t) t = new GLRenderDestination(width, height, -1, true, -1);
    return t;
}

void BlurTargets::release() {
    for (GLRenderDestination* t : mTargets) delete t;
    mTargets.clear();
}

// Opens a pass for its clear and draws nothing in it. An empty box clears the whole target, which
// is what clearTarget relies on.
void clearBox(const BlurBox& box) {
    GLPassState state = GLPassState::scissorTo(box);
    state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
    GLPassScope pass(state);
}

void clearTarget() { clearBox(BlurBox()); }

PyramidBlur::~PyramidBlur() { release(); }

void PyramidBlur::release() {
    mTargets.release();
    mProgram.release();
}

// Adds a level while sigma, measured in the texels of the next one, stays large enough. Sigma 40
// gives 20 at the first level and 10 at the second, both accepted, then 5 at the third, which is
// below 10, so the answer is 2. Sigma 4 gives 2 at the first level and stays at 0.
int PyramidBlur::levelsFor(const GaussianKernel& kernel) {
    if (kernel.radius < 1) return 0;
    int levels = 0;
    while (levels < kMaxLevels &&
           kernel.sigma / static_cast<float>(2 << levels) >= (levels == 0 ? kFirstLevelSigma : kLevelSigma))
        ++levels;
    return levels;
}

// Writes the blurred picture into the target that is current on entry, by one of four routes: a
// plain copy when there is no blur, an upsampling of a level prepared elsewhere, two direct passes
// for a small sigma, or the pyramid. Helper targets are pushed and popped in pairs, so the
// caller's target is current again for the last pass. An empty box means the whole picture.
bool PyramidBlur::draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height,
                       const GaussianKernel& kernel, TapProgram::Write write, const Color& fill,
                       const BlurBox& box) {
    const int reach = static_cast<int>(std::ceil(kernel.reach)) + 2;
    if (kernel.radius < 1) {
        // No blur: the picture as it is, or the fill colour with its alpha.
        ScopedScissor scissor(box);
        mProgram.draw(source, width, height, 1.0f, {{0.0f, 0.0f, 1.0f}}, TapProgram::kReadPremultiplied,
                      write == TapProgram::kWriteFill ? write : TapProgram::kWritePremultiplied, fill);
        return true;
    }
    if (mPrepared.level.id != 0) {
        const Prepared p = mPrepared;
        // A prepared level serves one draw. It is dropped before drawing, so the next call blurs
        // its own source again unless a new level is set.
        mPrepared = Prepared();
        TapOptions options;
        options.clamped = true;
        options.clampBox = p.region;
        // The negative origin moves the picture's pixel 0 to the start of its region in the shared
        // level texture, and the clamp keeps bilinear reads from reaching neighbouring regions.
        options.originX = -static_cast<float>(p.region.x0);
        options.originY = -static_cast<float>(p.region.y0);
        ScopedScissor scissor(grownBox(box, reach));
        mProgram.draw(p.level, p.width, p.height, 1.0f / static_cast<float>(1 << p.levels), {{0.0f, 0.0f, 1.0f}},
                      TapProgram::kReadPremultiplied, write, fill, options);
        return true;
    }
    // Checked after the two routes above because they draw a single pass into the current target
    // and need no helper targets.
    if (!frameBuffers || width <= 0 || height <= 0) {
        VELogError("Blur: no framebuffer manager or an empty size %dx%d%s", width, height, DrawingPlace::suffix().c_str());
        return false;
    }
    const int levels = levelsFor(kernel);
    // No level means sigma is below 5, where the radius is at most 12, so even one tap per texel
    // stays at 25 taps.
    if (levels == 0) {
        const std::vector<BlurTap> taps = kernel.taps();
        GLRenderDestination* across = mTargets.at(0, width, height);
        frameBuffers->pushDestination(across);
        // The margins grow backwards from the result. With a reach of 10 and a box from 100 to
        // 200, the last pass covers 90 to 210, this one is drawn from 80 to 220 and the target is
        // cleared from 70 to 230. Taps that pass the drawn part then read transparent pixels and
        // not remains of an earlier picture.
        clearBox(levelBox(box, 3 * reach, 0));
        {
            ScopedScissor scissor(levelBox(box, 2 * reach, 0));
            mProgram.draw(source, width, height, 1.0f, transposed(kernel.texelTaps()), TapProgram::kReadStraight,
                          TapProgram::kWritePremultiplied);
        }
        // The helper has to stop being the drawing target before it is read, since OpenGL leaves
        // sampling from the texture being drawn into undefined.
        frameBuffers->popDestination(false);
        ScopedScissor scissor(grownBox(box, reach));
        mProgram.draw(GLTexture(across->grabTextureForRead(false), false), width, height, 1.0f, taps,
                      TapProgram::kReadPremultiplied, write, fill);
        return true;
    }

    // With clamped edges the levels also hold the edge pixels repeated
    // beyond the picture: two texels of the last level, so that its outer one,
    // which the halvings fill from within 1.5 of its widths, holds them alone,
    // and the level's own edge clamping repeats them as far as the kernel reads.
    const int margin = mClampedEdges ? 2 << levels : 0;
    GLTexture previous = source;
    // The margin is added on both sides. With two levels it is 2 << 2 = 8 pixels, which is two
    // texels of the last level.
    int w = width + 2 * margin, h = height + 2 * margin;
    float added = 0.0f;
    TapProgram::Read read = TapProgram::kReadStraight;
    for (int level = 1; level <= levels; ++level) {
        // Rounding up keeps the last column and row of an odd size: 101 pixels become 51 texels.
        const int lw = (w + 1) / 2, lh = (h + 1) / 2;
        GLRenderDestination* half = mTargets.at(static_cast<size_t>(level - 1), lw, lh);
        frameBuffers->pushDestination(half);
        // The extra pixels grow with the level, so they are always 8 of its texels here and 4 for
        // the drawn part below.
        clearBox(levelBox(box, 3 * reach + (8 << level), level, margin));
        {
            ScopedScissor scissor(levelBox(box, 2 * reach + (4 << level), level, margin));
            // The first level reads the picture, whose pixel 0 is `margin` into the level's.
            TapOptions options;
            options.originX = options.originY = level == 1 ? static_cast<float>(margin) : 0.0f;
            // The source size changes after the first level: the picture itself has no margin,
            // while the levels made from it do.
            mProgram.draw(previous, level == 1 ? width : w, level == 1 ? height : h, 2.0f, halving(read), read,
                          TapProgram::kWritePremultiplied, Color(), options);
        }
        frameBuffers->popDestination(false);
        // A halving adds 0.75 of a squared source texel, and the source texels are 2^(level - 1)
        // pixels wide. The levels therefore add 0.75, 3, 12 and so on in squared pixels.
        added += 0.75f * static_cast<float>(1 << (level - 1)) * static_cast<float>(1 << (level - 1));
        previous = GLTexture(half->grabTextureForRead(false), false);
        read = TapProgram::kReadPremultiplied;
        w = lw;
        h = lh;
    }
    const float scale = static_cast<float>(1 << levels);
    // Bilinear upsampling is a tent one level texel wide.
    added += scale * scale / 6.0f;
    const std::vector<BlurTap> taps = kernel.levelTaps(levels, added);
    const BlurBox drawn = levelBox(box, 2 * reach + (4 << levels), levels, margin);
    const BlurBox cleared = levelBox(box, 3 * reach + (8 << levels), levels, margin);

    GLRenderDestination* across = mTargets.at(static_cast<size_t>(levels), w, h);
    frameBuffers->pushDestination(across);
    clearBox(cleared);
    {
        ScopedScissor scissor(drawn);
        mProgram.draw(previous, w, h, 1.0f, transposed(taps), read, TapProgram::kWritePremultiplied);
    }
    frameBuffers->popDestination(false);
    // The second pass writes back into the last level's own target. Its content was used up by the
    // first pass, and the first pass's result lies in the slot after the levels.
    GLRenderDestination* blurred = mTargets.at(static_cast<size_t>(levels - 1), w, h);
    frameBuffers->pushDestination(blurred);
    clearBox(cleared);
    {
        ScopedScissor scissor(drawn);
        mProgram.draw(GLTexture(across->grabTextureForRead(false), false), w, h, 1.0f, taps,
                      TapProgram::kReadPremultiplied, TapProgram::kWritePremultiplied);
    }
    frameBuffers->popDestination(false);

    ScopedScissor scissor(grownBox(box, reach));
    TapOptions options;
    // Moves past the margin, measured in level texels: 8 pixels at a scale of 4 start the reads 2
    // texels in.
    options.originX = options.originY = -static_cast<float>(margin) / scale;
    mProgram.draw(GLTexture(blurred->grabTextureForRead(false), false), w, h, 1.0f / scale,
                  {{0.0f, 0.0f, 1.0f}}, TapProgram::kReadPremultiplied, write, fill, options);
    return true;
}

// ---------------------------------------------------------------- batch

namespace {

// A box of a picture's own pixels (empty: all of it) in the pixels of the
// target its region lies in, kept inside the region.
BlurBox inRegion(const BlurBox& box, const BlurBox& region) {
    // Here an empty box means the whole region. A box meaning that nothing is to be drawn must
    // therefore be caught by the caller before it gets here.
    if (box.empty()) return region;
    return BlurBox{std::max(box.x0 + region.x0, region.x0), std::max(box.y0 + region.y0, region.y0),
                   std::min(box.x1 + region.x0, region.x1), std::min(box.y1 + region.y0, region.y1)};
}

TapOptions clampedTo(const BlurBox& region) {
    TapOptions options;
    // The shader holds sample points half a texel inside this box, so a bilinear fetch at its
    // border does not mix in a neighbouring picture.
    options.clamped = true;
    options.clampBox = region;
    return options;
}

}  // namespace

// Accepts kernels that need at least one halving and no more than the packing grid allows. Smaller
// blurs go through the direct passes of PyramidBlur instead.
bool PyramidBatch::takes(const GaussianKernel& kernel) {
    const int levels = PyramidBlur::levelsFor(kernel);
    return kernel.radius >= 1 && levels >= 1 && levels <= kMaxLevels;
}

// Packs the pictures into one texture with sides that are powers of two. Each region starts on a
// multiple of 2^kMaxLevels, so its corner still falls on a whole texel after every halving.
// Returns false when a picture is empty or when one picture or the packed texture exceeds
// `largest`; the output arguments may have been changed by then.
bool PyramidBatch::place(const std::vector<Vec2i>& sizes, int largest, std::vector<BlurBox>& regions, int& width,
                         int& height) {
    const int grid = 1 << kMaxLevels;
    // Rounds up to the grid: with a grid of 32, 33 becomes 64 and 64 stays 64.
    const auto up = [grid](int v) { return (v + grid - 1) / grid * grid; };
    long long area = 0;
    int widest = 0;
    for (const Vec2i& s : sizes) {
        if (s.x <= 0 || s.y <= 0 || s.x > largest || s.y > largest) return false;
        area += static_cast<long long>(up(s.x)) * up(s.y);
        widest = std::max(widest, up(s.x));
    }
    width = 1;
    while (width < widest || static_cast<long long>(width) * width < area) width *= 2;
    if (width > largest) return false;
    // Shelves, tallest pictures first.
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Since heights fall along the order, the first picture on a shelf sets its height. The stable
    // sort keeps equal heights in the caller's order, so the same sizes always give the same
    // layout.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a].y > sizes[b].y; });
    regions.assign(sizes.size(), BlurBox());
    int x = 0, y = 0, shelf = 0;
    for (size_t i : order) {
        const int w = up(sizes[i].x), h = up(sizes[i].y);
        if (x + w > width) {
            y += shelf;
            x = 0;
            shelf = 0;
        }
        // The region keeps the picture's true size, while the next position advances by the
        // rounded one. Results are stored under the caller's index, not the sorted one.
        regions[i] = BlurBox{x, y, x + sizes[i].x, y + sizes[i].y};
        x += w;
        shelf = std::max(shelf, h);
    }
    height = 1;
    while (height < y + shelf) height *= 2;
    return height <= largest;
}

namespace {

// Per job of a batch: its levels, the kernel's reach, its region at the level
// drawn last, the last level's taps (with the variance the levels add, as
// PyramidBlur counts it), and what each pass must draw for the last
// upsampling, in the job's own pixels of the pass's level: PyramidBlur draws
// more around them (the same values), which nothing after reads.
struct BatchState {
    int levels = 0;
    int reach = 0;
    // Starts in source pixels and is halved along with the picture by halveBatch, so afterwards it
    // is in texels of the job's last level.
    BlurBox region;
    std::vector<BlurTap> taps;  // of the last level, along x
    BlurBox along;              // the second pass (along x), read by the upsampling
    BlurBox across;             // the first pass (along y)
    std::vector<BlurBox> level;  // the downsampled levels, 1 to `levels`
};

// The part of PyramidBlur's box a pass must draw (empty: none).
BlurBox neededPart(const BlurBox& drawn, const BlurBox& need) {
    // The overlap of the two boxes. An empty result means that nothing is to be drawn, the
    // opposite of an empty box passed to a scissor.
    const BlurBox b{std::max(drawn.x0, need.x0), std::max(drawn.y0, need.y0), std::min(drawn.x1, need.x1),
                    std::min(drawn.y1, need.y1)};
    return b.x1 > b.x0 && b.y1 > b.y0 ? b : BlurBox();
}

// The job's levels, taps and the boxes its passes must draw, from the last
// upsampling back to the first halving.
BatchState planBatchJob(const PyramidBatch::Job& job) {
    BatchState s;
    s.levels = PyramidBlur::levelsFor(job.kernel);
    s.reach = static_cast<int>(std::ceil(job.kernel.reach)) + 2;
    s.region = job.region;
    const int L = s.levels;
    // Must add up the same variance as PyramidBlur::draw, or a batched picture would be blurred by
    // a different amount than a single one. Two levels give 0.75 + 3, and the upsampling adds 16 /
    // 6.
    float added = 0.0f;
    for (int level = 1; level <= L; ++level)
        added += 0.75f * static_cast<float>(1 << (level - 1)) * static_cast<float>(1 << (level - 1));
    const float scale = static_cast<float>(1 << L);
    s.taps = job.kernel.levelTaps(L, added + scale * scale / 6.0f);
    float far = 0.0f;
    for (const BlurTap& tap : s.taps) far = std::max(far, std::fabs(tap.x));
    // A bilinear tap reads the texel past its offset too.
    const int t = static_cast<int>(std::ceil(far)) + 1;
    // The upsampling of grownBox(box, reach) reads a texel each side of its points.
    s.along = levelBox(job.box, s.reach + (2 << L), L);
    // The second pass reads along x, so what it reads must be wider by the kernel on the left and
    // right. The first pass reads along y, which makes the level below it taller in the same way.
    s.across = BlurBox{s.along.x0 - t, s.along.y0, s.along.x1 + t, s.along.y1};
    s.level.assign(static_cast<size_t>(L) + 1, BlurBox());
    s.level[static_cast<size_t>(L)] = BlurBox{s.across.x0, s.across.y0 - t, s.across.x1, s.across.y1 + t};
    // A halving reads texels 2i - 1 to 2i + 2 of the level above for texel i.
    for (int level = L - 1; level >= 1; --level) {
        const BlurBox& n = s.level[static_cast<size_t>(level) + 1];
        // Leaves one texel to spare on each side. For texels 3 and 4, a box from 3 to 5, the
        // halving reads texels 5 to 10, and this box runs from 4 up to 12, exclusive.
        s.level[static_cast<size_t>(level)] = BlurBox{2 * n.x0 - 2, 2 * n.y0 - 2, 2 * n.x1 + 2, 2 * n.y1 + 2};
    }
    return s;
}

// What drawing a batch needs at hand.
struct BatchPasses {
    // These refer to members of the batch and locals of its draw call, so the bundle must not
    // outlive that call.
    TapProgram& program;
    BlurTargets& targets;
    GLFrameBufferManager* frameBuffers;
    std::vector<PyramidBatch::Job>& jobs;
    std::vector<BatchState>& states;
};

// Halves the source level by level, every job that goes that deep in the
// level's one target; each job's region moves to its level. Returns the
// levels' textures (index 1 to `deepest`).
std::vector<GLTexture> halveBatch(const BatchPasses& b, GLTexture source, int width, int height, int deepest) {
    std::vector<GLTexture> levelTextures(static_cast<size_t>(deepest) + 1);
    GLTexture previous = source;
    int w = width, h = height;
    TapProgram::Read read = TapProgram::kReadStraight;
    for (int level = 1; level <= deepest; ++level) {
        const int lw = (w + 1) / 2, lh = (h + 1) / 2;
        GLRenderDestination* half = b.targets.at(static_cast<size_t>(level), lw, lh);
        b.frameBuffers->pushDestination(half);
        for (size_t i = 0; i < b.jobs.size(); ++i) {
            BatchState& s = b.states[i];
            // A shallower job drops out here, which leaves its region at its own last level for
            // blurBatchLevel.
            if (s.levels < level) continue;
            const BlurBox from = s.region;
            // The start divides exactly when regions come from place(). The size is rounded up as
            // in PyramidBlur: a region from 32 to 67 is 35 wide and becomes 16 to 34, which is 18
            // wide.
            const BlurBox to{from.x0 / 2, from.y0 / 2, from.x0 / 2 + (from.x1 - from.x0 + 1) / 2,
                             from.y0 / 2 + (from.y1 - from.y0 + 1) / 2};
            const BlurBox cleared = inRegion(levelBox(b.jobs[i].box, 3 * s.reach + (8 << level), level), to);
            if (!cleared.empty()) clearBox(cleared);
            const BlurBox need = neededPart(levelBox(b.jobs[i].box, 2 * s.reach + (4 << level), level),
                                            s.level[static_cast<size_t>(level)]);
            // inRegion would turn an empty box into the whole region, so a part that is not needed
            // bypasses it and is skipped below.
            const BlurBox drawn = need.empty() ? BlurBox() : inRegion(need, to);
            if (!drawn.empty()) {
                ScopedScissor scissor(drawn);
                b.program.draw(previous, w, h, 2.0f, halving(read), read, TapProgram::kWritePremultiplied, Color(),
                               clampedTo(from));
            }
            // Moved after the draw, because the halving reads from the old region and is clamped
            // to it.
            s.region = to;
        }
        b.frameBuffers->popDestination(false);
        previous = GLTexture(half->grabTextureForRead(false), false);
        levelTextures[static_cast<size_t>(level)] = previous;
        read = TapProgram::kReadPremultiplied;
        w = lw;
        h = lh;
    }
    return levelTextures;
}

// Blurs the jobs whose last level is `level` (`at`), across and then along,
// each pass of all of them in one target: the second pass writes the level's
// own target, which nothing reads any more. Sets each job's prepared level.
void blurBatchLevel(const BatchPasses& b, GLTexture levelTexture, int level, int width, int height,
                    const std::vector<size_t>& at) {
    // Matches the targets made by halveBatch when the packed sides are powers of two, as place()
    // makes them: shifting then equals halving with rounding up.
    const int lw = width >> level, lh = height >> level;
    const auto boxes = [&](size_t i, const BlurBox& need, BlurBox& drawn, BlurBox& cleared) {
        const BlurBox part = neededPart(levelBox(b.jobs[i].box, 2 * b.states[i].reach + (4 << level), level), need);
        drawn = part.empty() ? BlurBox() : inRegion(part, b.states[i].region);
        cleared = inRegion(levelBox(b.jobs[i].box, 3 * b.states[i].reach + (8 << level), level), b.states[i].region);
    };
    // Target slots are split by use: 1 to kMaxLevels hold the levels, the next kMaxLevels hold
    // first passes, and the one after those holds the shared output. takes() limits the levels, so
    // the ranges do not meet.
    GLRenderDestination* across = b.targets.at(static_cast<size_t>(PyramidBatch::kMaxLevels + level), lw, lh);
    b.frameBuffers->pushDestination(across);
    for (size_t i : at) {
        BlurBox drawn, cleared;
        boxes(i, b.states[i].across, drawn, cleared);
        if (!cleared.empty()) clearBox(cleared);
        // The region is cleared even if nothing is drawn, so the second pass finds no remains of
        // an earlier batch.
        if (drawn.empty()) continue;
        ScopedScissor scissor(drawn);
        b.program.draw(levelTexture, lw, lh, 1.0f, transposed(b.states[i].taps), TapProgram::kReadPremultiplied,
                       TapProgram::kWritePremultiplied, Color(), clampedTo(b.states[i].region));
    }
    b.frameBuffers->popDestination(false);
    const GLTexture acrossTexture(across->grabTextureForRead(false), false);
    // This target can also hold regions of jobs that go deeper. halveBatch has finished all levels
    // by now, so those regions have been read already.
    GLRenderDestination* blurred = b.targets.at(static_cast<size_t>(level), lw, lh);
    b.frameBuffers->pushDestination(blurred);
    for (size_t i : at) {
        BlurBox drawn, cleared;
        boxes(i, b.states[i].along, drawn, cleared);
        if (!cleared.empty()) clearBox(cleared);
        if (!drawn.empty()) {
            ScopedScissor scissor(drawn);
            b.program.draw(acrossTexture, lw, lh, 1.0f, b.states[i].taps, TapProgram::kReadPremultiplied,
                           TapProgram::kWritePremultiplied, Color(), clampedTo(b.states[i].region));
        }
        // The jobs of a level share one texture and differ in their regions. The texture belongs
        // to the batch's targets, so the prepared level is usable until those are redrawn or
        // released.
        b.jobs[i].prepared = PyramidBlur::Prepared{GLTexture(blurred->grabTextureForRead(false), false), lw, lh,
                                                   b.states[i].region, level};
    }
    b.frameBuffers->popDestination(false);
}

// The shared jobs upsampled as PyramidBlur upsamples into a cleared target of
// their size: a region's texels fall on its level's, so the read needs no
// origin. Returns the texture they are drawn in.
GLTexture upsampleShared(const BatchPasses& b, int width, int height) {
    GLRenderDestination* output = b.targets.at(static_cast<size_t>(2 * PyramidBatch::kMaxLevels + 1), width, height);
    b.frameBuffers->pushDestination(output);
    for (size_t i = 0; i < b.jobs.size(); ++i) {
        const PyramidBatch::Job& job = b.jobs[i];
        // Jobs that are not shared keep their prepared level, to be upsampled later by a
        // PyramidBlur.
        if (!job.shared) continue;
        clearBox(job.region);
        const BlurBox drawn = inRegion(grownBox(job.box, b.states[i].reach), job.region);
        if (drawn.empty()) continue;
        ScopedScissor scissor(drawn);
        const PyramidBlur::Prepared& p = job.prepared;
        b.program.draw(p.level, p.width, p.height, 1.0f / static_cast<float>(1 << p.levels), {{0.0f, 0.0f, 1.0f}},
                       TapProgram::kReadPremultiplied, job.write, job.fill, clampedTo(p.region));
    }
    b.frameBuffers->popDestination(false);
    return GLTexture(output->grabTextureForRead(false), false);
}

}  // namespace

// Runs all jobs through the same passes in shared targets, so the number of target changes depends
// on the depth and not on the number of jobs. Every job is checked before anything is drawn, so a
// false result leaves their prepared levels untouched.
bool PyramidBatch::draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height,
                        std::vector<Job>& jobs) {
    if (!frameBuffers || jobs.empty() || width <= 0 || height <= 0) return false;
    std::vector<BatchState> states(jobs.size());
    int deepest = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // An empty box is refused because the plan works backwards from the box, and there an
        // empty box would mean that nothing is needed.
        if (!takes(jobs[i].kernel) || jobs[i].box.empty()) return false;
        states[i] = planBatchJob(jobs[i]);
        deepest = std::max(deepest, states[i].levels);
    }
    const BatchPasses passes{mProgram, mTargets, frameBuffers, jobs, states};
    const std::vector<GLTexture> levelTextures = halveBatch(passes, source, width, height, deepest);
    for (int level = 1; level <= deepest; ++level) {
        std::vector<size_t> at;
        for (size_t i = 0; i < jobs.size(); ++i)
            if (states[i].levels == level) at.push_back(i);
        if (!at.empty()) blurBatchLevel(passes, levelTextures[static_cast<size_t>(level)], level, width, height, at);
    }
    bool shared = false;
    for (const Job& job : jobs) shared = shared || job.shared;
    if (shared) mSharedOutput = upsampleShared(passes, width, height);
    return true;
}

void PyramidBatch::release() {
    // The output's texture belongs to mTargets, so the handle is dropped before the targets are
    // deleted.
    mSharedOutput = GLTexture();
    mTargets.release();
    mProgram.release();
}

// ---------------------------------------------------------------- chains

namespace {

// Tap counts of passes whose product covers `samples`, each at most maxTaps.
std::vector<int> chainBases(double samples, int maxTaps) {
    // Finds the smallest number of passes, up to 16, whose largest product covers the samples,
    // then gives each pass the rounded-up root of what remains. For 50 samples and at most 16 taps
    // that is two passes: 7.07 becomes 8, then 50 / 8 = 6.25 becomes 7, and 56 covers 50.
    // Subtracting 1e-9 keeps rounding noise from lifting an exact root such as 10 to 11.
    samples = std::max(samples, 1.0);
    int passes = 1;
    while (passes < 16 && std::pow(static_cast<double>(maxTaps), passes) < samples) ++passes;
    std::vector<int> bases;
    double remaining = samples;
    for (int k = 0; k < passes; ++k) {
        const int b = std::max(1, std::min(maxTaps, static_cast<int>(std::ceil(
                                                        std::pow(remaining, 1.0 / (passes - k)) - 1e-9))));
        bases.push_back(b);
        remaining /= b;
    }
    return bases;
}

}  // namespace

namespace {

// The cheapest split of m into factors from 2 to maxTaps (a pass costs
// passCost taps), none when m has a larger prime factor.
std::vector<int> cheapestFactors(int m, int maxTaps, int passCost) {
    std::vector<int> best, current;
    int bestCost = 0;
    // Factors are tried in falling order, so each split is visited once. For 12 with at most 8
    // taps and a pass cost of 4, 6 x 2 costs 16, 4 x 3 costs 15 and 3 x 2 x 2 costs 19, so 4 x 3
    // is kept. Of equal costs the first found stays.
    std::function<void(int, int, int)> search = [&](int rest, int largest, int cost) {
        if (rest == 1) {
            if (best.empty() || cost < bestCost) {
                best = current;
                bestCost = cost;
            }
            return;
        }
        for (int b = std::min(rest, largest); b >= 2; --b) {
            if (rest % b != 0) continue;
            current.push_back(b);
            search(rest / b, b, cost + b + passCost);
            current.pop_back();
        }
    };
    search(m, maxTaps, 0);
    return best;
}

}  // namespace

// Splits an even average along a line into passes that run one after another, with offsets along
// the direction (dx, dy). Multiplying the tap counts gives the number of samples, so a few short
// passes replace one long one.
std::vector<std::vector<BlurTap>> lineBoxPasses(float length, float dx, float dy, int maxTaps, int passCost) {
    maxTaps = std::max(2, std::min(maxTaps, TapProgram::kMaxTaps));
    // A length that is not finite counts as 0 and gives a single centred tap. The upper limit also
    // bounds the search for a splittable count below.
    length = std::isfinite(length) ? std::min(std::max(length, 0.0f), kMaxBlurLength) : 0.0f;
    const int n = std::max(1, static_cast<int>(std::ceil(length)));
    // One sample per pixel of length when the count splits into passes of at
    // most maxTaps, else the next count above that does.
    std::vector<int> bases = n == 1 ? std::vector<int>{1} : std::vector<int>();
    // The search ends because maxTaps is at least 2, so the next power of two always splits. With
    // 8 taps at most, 13 is prime and fails, and 14 = 7 x 2 is taken.
    for (int m = n; bases.empty(); ++m) bases = cheapestFactors(m, maxTaps, passCost);
    std::reverse(bases.begin(), bases.end());
    double samples = 1.0;
    for (int b : bases) samples *= b;
    // Sample i of the chain sits at the middle of cell i of the box.
    const double cell = length / samples;
    std::vector<std::vector<BlurTap>> passes;
    double spacing = cell;
    for (int b : bases) {
        std::vector<BlurTap> taps;
        for (int j = 0; j < b; ++j) {
            // Taps are centred on zero, and each pass steps by the full width of the one before.
            // For length 6 split as 2 and 3, the first pass reads at -0.5 and 0.5 and the second
            // at -2, 0 and 2; together they sample -2.5 to 2.5 in steps of 1, with equal weights.
            const double at = (j - (b - 1) * 0.5) * spacing;
            taps.push_back({static_cast<float>(at * dx), static_cast<float>(at * dy), 1.0f / b});
        }
        passes.push_back(taps);
        spacing *= b;
    }
    return passes;
}

// As the tap program's, FLOW_SPIN and FLOW_STRAIGHT are uniforms unless a
// program for one kind of pass defines them.
const char FlowChain::kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D source;\n"
    "uniform vec2 size;\n"
    "uniform float margin;\n"
    "uniform vec2 center;\n"
    "uniform float flip;\n"
    "uniform int spin;\n"
    "uniform int straight;\n"
    "uniform vec3 taps[32];\n"
    "uniform int tapCount;\n"
    "#ifndef FLOW_SPIN\n"
    "#define FLOW_SPIN (spin == 1)\n"
    "#define FLOW_STRAIGHT (straight == 1)\n"
    "#endif\n"
    "vec4 readPixel(vec2 q) {\n"
    "    vec2 area = FLOW_STRAIGHT ? size : size + 2.0 * margin;\n"
    "    if (!FLOW_STRAIGHT) q += margin;\n"
    "    vec2 uv = vec2(q.x / area.x, 1.0 - q.y / area.y);\n"
    "    if (uv.x < 0.0 || uv.x >= 1.0 || uv.y < 0.0 || uv.y >= 1.0) return vec4(0.0);\n"
    "    if (flip < 0.0) uv.y = 1.0 - uv.y;\n"
    "    vec4 s = texture2D(source, uv);\n"
    "    if (FLOW_STRAIGHT) s.rgb *= s.a;\n"
    "    return s;\n"
    "}\n"
    "void main() {\n"
    "    vec2 d = vec2(gl_FragCoord.x, size.y + 2.0 * margin - gl_FragCoord.y) - margin - center;\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = 0; i < 128; ++i) {\n"
    "        if (i >= tapCount) break;\n"
    "        vec3 t = taps[i];\n"
    "        vec2 q = FLOW_SPIN ? vec2(d.x * t.x - d.y * t.y, d.x * t.y + d.y * t.x) : d * t.x;\n"
    "        sum += readPixel(center + q) * t.z;\n"
    "    }\n"
    "    gl_FragColor = sum;\n"
    "}\n";

// Splits a span of rotation or of logarithmic zoom into passes. Unlike lineBoxPasses, the samples
// run from 0 to `span` and are not centred, and the count may be rounded up by chainBases.
std::vector<std::vector<FlowChain::Tap>> FlowChain::blockPasses(Mode mode, double span, int samples,
                                                                 int maxTaps) {
    const std::vector<int> bases = chainBases(samples, std::min(maxTaps, kMaxTaps));
    double count = 1.0;
    for (int b : bases) count *= b;
    const double cell = span / count;
    std::vector<std::vector<Tap>> passes;
    // For a spin of 1.2 with 6 samples and at most 3 taps, the passes have 3 and 2 taps. The first
    // turns by 0.1, 0.3 and 0.5, the second by 0 and 0.6, and together they hit the middles of six
    // cells 0.2 wide. If later passes also started at half a cell, the whole result would be
    // shifted.
    double spacing = cell;
    bool first = true;
    for (int b : bases) {
        std::vector<Tap> taps;
        double total = 0.0;
        for (int j = 0; j < b; ++j) {
            // The first pass samples the middles of its cells.
            const double at = (j + (first ? 0.5 : 0.0)) * spacing;
            // Zoom factors multiply from pass to pass, so their logarithms add like angles. The
            // weight exp(at) also multiplies, which lets the chain weight a sample by its total
            // zoom factor.
            const double weight = mode == kZoom ? std::exp(at) : 1.0;
            taps.push_back({static_cast<float>(mode == kZoom ? std::exp(at) : at), static_cast<float>(weight)});
            total += weight;
        }
        for (Tap& t : taps) t.weight = static_cast<float>(t.weight / total);
        passes.push_back(taps);
        spacing *= b;
        first = false;
    }
    return passes;
}

void FlowChain::release() {
    for (GLShader*& shader : mShaders) {
        delete shader;
        shader = nullptr;
    }
    mQuad.release();
    mTargets.release();
}

// Runs the passes in turn and returns the last texture, or 0 on failure. It is premultiplied,
// larger than the source by `margin` on each side, and owned by this object, so the next draw may
// overwrite it. The caller's own target is not drawn into.
unsigned int FlowChain::draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height,
                             int margin, Mode mode, float centerX, float centerY,
                             const std::vector<std::vector<Tap>>& passes) {
    if (!frameBuffers || width <= 0 || height <= 0 || passes.empty()) {
        VELogError("Blur chain: no framebuffer manager, no passes or an empty size %dx%d%s", width, height, DrawingPlace::suffix().c_str());
        return 0;
    }
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    // Lifts the caller's scissor, because later passes read all over the intermediate pictures.
    ScopedScissor whole{BlurBox()};
    GLTexture previous = source;
    bool straight = true;
    unsigned int last = 0;
    for (size_t k = 0; k < passes.size(); ++k) {
        std::vector<float> packed;
        const int count = std::min(static_cast<int>(passes[k].size()), kMaxTaps);
        for (int i = 0; i < count; ++i) {
            const Tap& t = passes[k][i];
            // The sine and cosine are computed here once per tap, so the shader only multiplies.
            // For a zoom the first value is the scale factor and the second is unused.
            packed.push_back(mode == kSpin ? std::cos(t.step) : t.step);
            packed.push_back(mode == kSpin ? std::sin(t.step) : 0.0f);
            packed.push_back(t.weight);
        }
        // Two targets alternate, so a pass never reads the texture it is writing.
        GLRenderDestination* target = mTargets.at(k % 2, width + 2 * margin, height + 2 * margin);
        GLShader*& shader = mShaders[(mode == kSpin ? 1 : 0) + (straight ? 2 : 0)];
        if (!shader) {
            shader = new GLShader(TapProgram::kVertexShader,
                                  std::string("#define FLOW_SPIN ") + (mode == kSpin ? "true" : "false") +
                                      "\n#define FLOW_STRAIGHT " + (straight ? "true" : "false") + "\n" +
                                      kFragmentShader);
            shader->addAttributeBinding("position", 0);
            shader->addAttributeBinding("inCoords", 1);
        }
        GLPassState state{shader};
        state.frameBuffers = frameBuffers;
        state.target = target;
        GLPassScope pass(state);
        shader->setUniformTexture("source", GL_TEXTURE_2D, previous.id, 0);
        shader->setUniform2f("size", static_cast<float>(width), static_cast<float>(height));
        shader->setUniform1f("margin", static_cast<float>(margin));
        shader->setUniform2f("center", centerX, centerY);
        shader->setUniform1f("flip", previous.flipped ? -1.0f : 1.0f);
        shader->setUniform1i("spin", mode == kSpin ? 1 : 0);
        shader->setUniform1i("straight", straight ? 1 : 0);
        if (count > 0) shader->setUniform3fv("taps", packed.data(), count);
        shader->setUniform1i("tapCount", count);
        mQuad.draw(*shader, GL_TRIANGLE_FAN);
        last = target->grabTextureForRead(false);
        previous = GLTexture(last, false);
        // From here on the input is a target of this chain: already premultiplied and with the
        // margin around it. The shader uses this one flag for both facts.
        straight = false;
    }
    return last;
}

// ---------------------------------------------------------------- bilateral

const char SeparableBilateral::kLineFunction[] =
    "uniform float bilateralKernel[32];\n"
    "uniform int bilateralSize;\n"
    "uniform vec2 bilateralFar[32];\n"
    "uniform int bilateralFarCount;\n"
    "vec4 bilateralTap(sampler2D tex, vec2 size, float flip, vec2 p, vec3 reference, bool alphaWeighted,\n"
    "                  float spatial) {\n"
    "    vec2 uv = p / size;\n"
    "    if (flip < 0.0) uv.y = 1.0 - uv.y;\n"
    "    vec4 s = texture2D(tex, uv);\n"
    "    vec3 d = s.rgb - reference;\n"
    "    float w = exp(-50.0 * dot(d, d)) * spatial;\n"
    "    if (alphaWeighted) w *= s.a;\n"
    "    return vec4(w * s.rgb, w);\n"
    "}\n"
    "vec4 bilateralLine(sampler2D tex, vec2 size, float flip, vec2 p, vec2 dir, vec3 reference,\n"
    "                   bool alphaWeighted) {\n"
    "    vec4 sum = vec4(0.0);\n"
    // Only the window's taps run: llvmpipe runs a loop body for every lane
    // until all have left the loop, so skipped taps would still be paid.
    "    for (int t = 0; t < 63; ++t) {\n"
    "        if (t > 2 * bilateralSize) break;\n"
    "        int i = t - bilateralSize;\n"
    "        sum += bilateralTap(tex, size, flip, p + float(i) * dir, reference, alphaWeighted,\n"
    "                            bilateralKernel[i < 0 ? -i : i]);\n"
    "    }\n"
    "    for (int t = 0; t < 32; ++t) {\n"
    "        if (t >= bilateralFarCount) break;\n"
    "        sum += bilateralTap(tex, size, flip, p + bilateralFar[t].x * dir, reference, alphaWeighted,\n"
    "                            bilateralFar[t].y);\n"
    "    }\n"
    "    return sum;\n"
    "}\n";

namespace {

// source: the texture filtered; reference: the original picture, whose centre
// colour the taps are compared with and whose alpha is kept.
const char kBilateralFragment[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D source;\n"
    "uniform sampler2D reference;\n"
    "uniform vec2 size;\n"
    "uniform float sourceFlip;\n"
    "uniform float referenceFlip;\n"
    "uniform vec2 direction;\n"
    "uniform int alphaWeighted;\n";

// The fourth component of the sum is the total weight. If it is 0, as when alpha weighting meets
// only transparent taps, the centre pixel passes through and the division is avoided. Colours stay
// straight here, and alpha comes from the reference and is never blurred.
const char kBilateralMain[] =
    "void main() {\n"
    "    vec2 uv = gl_FragCoord.xy / size;\n"
    "    if (referenceFlip < 0.0) uv.y = 1.0 - uv.y;\n"
    "    vec4 centre = texture2D(reference, uv);\n"
    "    vec4 sum = bilateralLine(source, size, sourceFlip, gl_FragCoord.xy, direction, centre.rgb,\n"
    "                             alphaWeighted == 1);\n"
    "    gl_FragColor = sum.a > 0.0 ? vec4(sum.rgb / sum.a, centre.a) : centre;\n"
    "}\n";

}  // namespace

SeparableBilateral::~SeparableBilateral() { release(); }

void SeparableBilateral::release() {
    mShader.reset();
    mQuad.release();
    delete mRows;
    mRows = nullptr;
}

// Turns a half width and its weights into the taps of one line: one tap per pixel near the centre
// and, for wide windows, a few grouped taps further out. `weights` must not be empty, and k is
// lowered to what it and the shader's arrays can hold.
SeparableBilateral::Line SeparableBilateral::lineFor(int k, const std::vector<float>& weights, bool direct) {
    k = std::max(0, std::min(k, std::min(kMaxSize, static_cast<int>(weights.size()) - 1)));
    Line line;
    line.direct = direct || k <= kDirectUpTo ? k : kNearTaps;
    line.weights.assign(weights.begin(), weights.begin() + line.direct + 1);
    if (line.direct == k) return line;
    // The far ring split into groups of about kFarSpacing pixels, each read
    // once, at the pixel nearest its weighted centre, with the sum of its
    // weights: a pixel of its own colour, not a blend across an edge.
    const int ring = k - line.direct;
    // Rounds to the nearest number of groups, with at least one. The upper limit is half the far
    // taps because each group is read on both sides.
    const int groups = std::max(1, std::min((ring + kFarSpacing / 2) / kFarSpacing, kMaxFarTaps / 2));
    for (int g = 0; g < groups; ++g) {
        // The integer divisions split the ring without gaps or overlaps. With 8 direct taps, a
        // ring of 10 and 3 groups, the groups are 9 to 11, 12 to 14 and 15 to 18.
        const int first = line.direct + 1 + g * ring / groups;
        const int last = line.direct + (g + 1) * ring / groups;
        double weight = 0.0, moment = 0.0;
        for (int i = first; i <= last; ++i) {
            weight += weights[i];
            moment += double(i) * weights[i];
        }
        if (weight <= 0.0) continue;
        // Weights 0.3, 0.2 and 0.1 at 9, 10 and 11 have their centre at 5.8 / 0.6 = 9.67, so pixel
        // 10 is read with weight 0.6. A group without weight was skipped above, since it has no
        // centre to divide for.
        const float offset = static_cast<float>(std::round(moment / weight));
        for (float side : {-1.0f, 1.0f}) {
            line.far.push_back(side * offset);
            line.far.push_back(static_cast<float>(weight));
        }
    }
    return line;
}

void SeparableBilateral::setLineUniforms(GLShader& shader, const Line& line) {
    // All 32 entries are sent, with zeros past the line's end, so nothing of a wider line set
    // earlier remains in the shader.
    float kernel[32] = {0.0f};
    const int k = std::max(0, std::min(line.direct, kMaxSize));
    for (int i = 0; i <= k && i < static_cast<int>(line.weights.size()); ++i) kernel[i] = line.weights[i];
    shader.setUniform1fv("bilateralKernel", kernel, 32);
    shader.setUniform1i("bilateralSize", k);
    // The far list holds offset and weight pairs, hence half its size.
    const int far = static_cast<int>(std::min(line.far.size() / 2, size_t(kMaxFarTaps)));
    shader.setUniform1i("bilateralFarCount", far);
    if (far > 0) shader.setUniform2fv("bilateralFar", line.far.data(), far);
}

// Draws the row pass into a target of its own and returns that texture, or 0 on failure. It also
// creates the shader and quad that draw() uses again for the columns, so it has to run first. The
// texture belongs to mRows and is replaced when the size changes.
unsigned int SeparableBilateral::drawRows(GLFrameBufferManager* frameBuffers, GLTexture source, int width,
                                          int height, const Line& line, bool alphaWeighted) {
    if (!frameBuffers || width <= 0 || height <= 0) {
        VELogError("Bilateral blur: no framebuffer manager or an empty size %dx%d%s", width, height, DrawingPlace::suffix().c_str());
        return 0;
    }
    if (mRows && (mRows->width() != width || mRows->height() != height)) {
        delete mRows;
        mRows = nullptr;
    }
    if (!mRows) mRows = new GLRenderDestination(width, height, -1, true, -1);
    frameBuffers->pushDestination(mRows);
    {
        // The row pass covers the whole picture whatever scissor the caller set, because the
        // column pass reads rows above and below its own.
        ScopedScissor whole{BlurBox()};
        if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
        if (!mShader) {
            mShader.reset(new GLShader(TapProgram::kVertexShader,
                                       std::string(kBilateralFragment) + kLineFunction + kBilateralMain));
            mShader->addAttributeBinding("position", 0);
            mShader->addAttributeBinding("inCoords", 1);
        }
        GLPassScope pass(GLPassState{mShader});
        setLineUniforms(*mShader, line);
        mShader->setUniformTexture("source", GL_TEXTURE_2D, source.id, 0);
        mShader->setUniformTexture("reference", GL_TEXTURE_2D, source.id, 1);
        mShader->setUniform2f("size", static_cast<float>(width), static_cast<float>(height));
        mShader->setUniform1f("sourceFlip", source.flipped ? -1.0f : 1.0f);
        mShader->setUniform1f("referenceFlip", source.flipped ? -1.0f : 1.0f);
        mShader->setUniform2f("direction", 1.0f, 0.0f);
        mShader->setUniform1i("alphaWeighted", alphaWeighted ? 1 : 0);
        mQuad.draw(*mShader, GL_TRIANGLE_FAN);
    }
    frameBuffers->popDestination(false);
    return mRows->grabTextureForRead(false);
}

// Filters along x into a helper and then along y into the current target. Both passes compare
// their taps with the centre colour of the original picture, so the second does not measure
// similarity against colours that are already smoothed.
bool SeparableBilateral::draw(GLFrameBufferManager* frameBuffers, GLTexture source, int width, int height, int k,
                              const std::vector<float>& weights, bool alphaWeighted) {
    const Line line = lineOf(k, weights);
    const unsigned int rows = drawRows(frameBuffers, source, width, height, line, alphaWeighted);
    // Leaving here also protects the code below, as mShader may not exist when the row pass has
    // failed.
    if (rows == 0) return false;
    // The row pass's texels are read at their centres, so the cheaper nearest
    // reads give the same colours.
    ScopedNearestSampling nearest(0, rows);
    GLPassScope pass(GLPassState{mShader});
    setLineUniforms(*mShader, line);
    mShader->setUniformTexture("source", GL_TEXTURE_2D, rows, 0);
    mShader->setUniformTexture("reference", GL_TEXTURE_2D, source.id, 1);
    mShader->setUniform2f("size", static_cast<float>(width), static_cast<float>(height));
    // The row texture was drawn by this class and is read upright, while the original keeps its
    // own orientation.
    mShader->setUniform1f("sourceFlip", 1.0f);
    mShader->setUniform1f("referenceFlip", source.flipped ? -1.0f : 1.0f);
    mShader->setUniform2f("direction", 0.0f, 1.0f);
    mShader->setUniform1i("alphaWeighted", alphaWeighted ? 1 : 0);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
