/*
 * Puts together the GLSL text of the mosaic programs from fixed pieces and keeps the built
 * programs in a list searched by key. getShader looks a key up and, when it has no program yet,
 * has createShader build one from fragmentSource. The pieces are joined in the order in which GLSL
 * needs them, each function before its first call: helpers, transitions, dissolve, colour, shape
 * functions, main. The manager owns the keys and programs until purgeAllShaders, so pointers
 * handed out by getShader must not be used after that.
 */
#include "effects/MosaicShaderManager.h"

#include "effects/EffectQuad.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"

namespace Quorvane {
namespace Core {

namespace {

// Uniforms, the sample record passed between the functions, and the helpers
// every mosaic program shares. Positions are in pixels of the picture.
const char kPrefix[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 uv;
uniform sampler2D videoTexture;
uniform vec2 texSize;
uniform float sizeLevel;
uniform float sizeRandomLimit;
uniform float sizeRandomSeed;
uniform vec2 maxBlockSize;
uniform vec2 normalBlockSize;
uniform float fadePercent;
uniform float dissolveRandomSeed;
uniform float dissolveFeather;
uniform float dissolveTransitionPercent;
uniform float linearTransitionAngle;
uniform vec2 linearTransitionStartPoint;
uniform vec4 linearTransitionCorner;
uniform float maxSideLength;
uniform float useAlpha;
struct MosicSample {
    vec2 texCoords;
    vec2 colorCoords;
    vec2 grid;
    vec4 color;
    vec2 center;
    vec2 realUnitSize;
};
mat2 rotate(float a) { return mat2(cos(a), -sin(a), sin(a), cos(a)); }
float projectLength(vec2 p, vec2 p0, vec2 p1) {
    vec2 v = p1 - p0;
    vec2 w = p - p0;
    float b = dot(w, v) / dot(v, v);
    return distance(p, p0 + b * v);
}
vec2 restrainPosition(vec2 p) {
    return vec2(clamp(p.x, 1.0, texSize.x - 1.0), clamp(p.y, 1.0, texSize.y - 1.0));
}
float nrand(vec2 n) { return fract(sin(dot(n, vec2(12.9898, 78.233))) * 43758.5453); }
float rand(vec2 c) { return nrand(c + 0.07 * fract(0.12 * sizeRandomSeed)); }
float rand2(vec2 c) { return nrand(c + 0.07 * fract(0.34 * dissolveRandomSeed)); }
float fastPercentFilter(float value, float percent) { return 1.0 - step(percent, value); }
vec4 uniformColor(MosicSample smp) { return sampleStraight(videoTexture, smp.colorCoords / texSize, texels); }
float linearMaxDistance(vec2 on) {
    return projectLength(linearTransitionCorner.xy, vec2(0.0), on) +
           projectLength(linearTransitionCorner.zw, vec2(0.0), on);
}
)";

// Each removes a block (alpha times 0) or keeps it; the front sweeps with the
// progress away from the start line, out from the centre, or in from the rim.
const char kHardTransitions[] = R"(
void dissolveTransitionLinear(inout MosicSample smp) {
    vec2 on = rotate(-linearTransitionAngle) * vec2(0.0, 1.0);
    float alpha = projectLength(smp.center, linearTransitionStartPoint, linearTransitionStartPoint + on) /
                  linearMaxDistance(on);
    smp.color.a *= fastPercentFilter(dissolveTransitionPercent, alpha);
}
void dissolveTransitionRadioOut(inout MosicSample smp) {
    float alpha = distance(smp.center, texSize * 0.5) / maxSideLength;
    smp.color.a *= fastPercentFilter(dissolveTransitionPercent, alpha);
}
void dissolveTransitionRadioIn(inout MosicSample smp) {
    float alpha = distance(smp.center, texSize * 0.5) / maxSideLength;
    smp.color.a *= 1.0 - fastPercentFilter(1.0 - dissolveTransitionPercent, alpha);
}
)";

// The same fronts widened into a band of dissolveFeather pixels in which each
// block leaves at its own random moment.
const char kFeatheredTransitions[] = R"(
void dissolveTransitionLinear(inout MosicSample smp) {
    vec2 on = rotate(-linearTransitionAngle) * vec2(0.0, 1.0);
    float maxDist = linearMaxDistance(on);
    float q = dissolveFeather / (maxDist + dissolveFeather);
    float alpha = projectLength(smp.center, linearTransitionStartPoint, linearTransitionStartPoint + on) /
                  (maxDist + dissolveFeather);
    float o = alpha - dissolveTransitionPercent;
    smp.color.a *= 1.0 - fastPercentFilter(rand2(smp.center) * q, -o);
}
void dissolveTransitionRadioOut(inout MosicSample smp) {
    float q = dissolveFeather / (maxSideLength + dissolveFeather);
    float alpha = distance(smp.center, texSize * 0.5) / (maxSideLength + dissolveFeather);
    float o = alpha - dissolveTransitionPercent;
    smp.color.a *= 1.0 - fastPercentFilter(rand2(smp.center) * q, -o);
}
void dissolveTransitionRadioIn(inout MosicSample smp) {
    float q = dissolveFeather / (maxSideLength + dissolveFeather);
    float alpha = distance(smp.center, texSize * 0.5) / (maxSideLength + dissolveFeather);
    float o = alpha - (1.0 - dissolveTransitionPercent);
    smp.color.a *= fastPercentFilter(rand2(smp.center) * q, -o);
}
)";

// Blocks whose random value lies below fadePercent are removed.
const char kDissolveOpen[] = R"(
void dissolve(inout MosicSample smp) {
    smp.color.a *= 1.0 - fastPercentFilter(rand2(smp.center), fadePercent);
)";

// Closes the function that kDissolveOpen leaves open, so that fragmentSource can put a transition
// call between the two.
const char kDissolveClose[] = "}\n";

// texColor is not used: the block takes the picture's colour at colorCoords, so every pixel of a
// block gets the same colour.
const char kMosaicColor[] = R"(
void mosaicColor(inout MosicSample smp, in vec4 texColor) { smp.color = uniformColor(smp); }
)";

// Square blocks: the cell of the grid that holds the position.
const char kSquareSample[] = R"(
vec2 squareGrid(vec2 loc, vec2 block, float level) { return floor(loc / block) * pow(10.0, level); }
void getSquareMosicSample(vec2 pix, vec2 size, inout MosicSample smp) {
    vec2 offset = vec2(mod(pix.x, size.x), mod(pix.y, size.y));
    vec2 c = pix - offset + size * 0.5;
    smp.colorCoords = c;
    smp.center = restrainPosition(c);
    smp.realUnitSize = size;
}
)";

// Triangular blocks: the position is sheared before the grid is laid, and each
// cell is split by its diagonal into two triangles.
const char kTriangleSample[] = R"(
mat2 triangleMat(vec2 size) { return mat2(1.0, 0.0, 0.5 * size.x / size.y, 1.0); }
mat2 inverseTriangleMat(vec2 size) { return mat2(1.0, 0.0, -0.5 * size.x / size.y, 1.0); }
vec2 triangleGrid(vec2 loc, vec2 block, float level) { return floor(loc / block) * pow(10.0, level); }
void getTriangleMosicSample(vec2 pix, vec2 size, inout MosicSample smp) {
    vec2 offset = vec2(mod(pix.x, size.x), mod(pix.y, size.y));
    vec2 centre = offset.x / offset.y >= size.x / size.y ? vec2(0.675 * size.x, 0.375 * size.y)
                                                         : vec2(0.32 * size.x, 0.625 * size.y);
    vec2 s = inverseTriangleMat(size) * (pix - offset + centre);
    smp.colorCoords = s;
    smp.center = restrainPosition(s);
    smp.realUnitSize = size;
}
)";

// The random block sizes and the block colour of one shape: "Shape" and
// "shape" stand for its name, "SHEAR" for the line that shears the position.
// Levels run from the largest block down to twice the normal size; the loop
// bound covers the largest level the effect sends.
const char kShapeSet[] = R"(
void getComplexShapeMosaicSample(vec2 pix, vec2 normalSize, vec2 maxSize, inout MosicSample smp) {
    smp.texCoords = pix;
SHEAR
    vec2 highGrid = shapeGrid(pix, maxSize, sizeLevel);
    smp.grid = shapeGrid(pix, normalSize, sizeLevel);
    getShapeMosicSample(pix, normalSize, smp);
    if (sizeRandomLimit > 0.0 && rand(highGrid) < sizeRandomLimit) {
        for (int i = 0; i < 15; ++i) {
            float g = sizeLevel - float(i);
            if (g <= 0.0) break;
            vec2 u = maxSize / pow(2.0, sizeLevel - g);
            vec2 cell = shapeGrid(pix, u, g);
            if (rand(cell) >= 0.5) {
                smp.grid = cell;
                getShapeMosicSample(pix, u, smp);
                break;
            }
        }
    }
}
vec4 getShapeColor(vec2 texCoords, vec2 normalSize, vec2 maxSize, vec4 texColor) {
    MosicSample smp = MosicSample(vec2(0.0), vec2(0.0), vec2(0.0), vec4(0.0), vec2(0.0), vec2(0.0));
    getComplexShapeMosaicSample(texCoords, normalSize, maxSize, smp);
    mosaicColor(smp, texColor);
    dissolve(smp);
    return smp.color;
}
)";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty, since an empty string is found at every position
    // and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The sample functions of one shape followed by its size and colour functions.
std::string shapeSet(const char* sample, const std::string& name, const std::string& shear) {
    // The template turns getShapeMosicSample into getTriangleMosicSample and shapeGrid into
    // triangleGrid, so `sample` must define functions under exactly those names; it is put in
    // front unchanged. With sizeLevel 3 and a maxSize of 80 pixels, the finished loop tries blocks
    // of 80, 40 and 20 pixels and takes the first whose cell draws a random value of at least 0.5.
    std::string set = kShapeSet;
    replaceAll(set, "SHEAR", shear);
    replaceAll(set, "Shape", name);
    std::string lower = name;
    // Expects a name that starts with an ASCII capital: 'S' - 'A' + 'a' gives 's'.
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    replaceAll(set, "shape", lower);
    return sample + set;
}

// outColor starts as the picture when useAlpha is 0 and as transparent when it is 1, which decides
// what shows where a block has been removed. The brace opened here is closed by kMainClose.
const char kMainOpen[] = R"(
void main() {
    vec2 texCoords = floor(uv * texSize);
    vec4 texColor = texture2D(videoTexture, uv);
    vec4 outColor = mix(texColor, vec4(0.0), useAlpha);
)";

// Declares a variable named block, as kTriangleLines does, so a main can hold just one of the two.
const char kSquareLines[] = R"(
    vec4 block = getSquareColor(texCoords, normalBlockSize, maxBlockSize, texColor);
    outColor = straightOver(block, outColor);
)";

const char kTriangleLines[] = R"(
    vec4 block = getTriangleColor(texCoords, normalBlockSize, maxBlockSize, texColor);
    outColor = straightOver(block, outColor);
)";

// For a shape other than 1 or 2 nothing comes between the two halves of main, and the program
// outputs the starting colour without blocks.
const char kMainClose[] = R"(
    gl_FragColor = outColor;
}
)";

}  // namespace

// Returns a pointer that stays owned by the manager. A first request for a key builds a program,
// so it costs far more than later ones.
GLShader* MosaicShaderManager::getShader(const MosaicRenderParam& key) {
    for (const auto& entry : mShaders) {
        if (*entry.first != key) continue;
        if (entry.second) return entry.second;
        break;
    }
    GLShader* program = createShader(key);
    // Stores its own copy of the key, so the caller may change or drop the one it passed.
    mShaders.emplace_back(new MosaicRenderParam(key), program);
    return program;
}

std::string MosaicShaderManager::fragmentSource(const MosaicRenderParam& key) {
    std::string text = kPrefix;
    // Both sets define the same three function names, so only one can go into a program. In the
    // feathered set a block leaves at its scaled distance plus its random share of the band: with
    // maxSideLength 100 and a feather of 25, a block 62.5 pixels from the centre with random value
    // 0.5 leaves an outward sweep at 0.5 + 0.5 * 0.2 = 0.6. Counting the feather in the divisor
    // lets the farthest blocks finish by progress 1.
    text += key.mFeathered ? kFeatheredTransitions : kHardTransitions;
    text += kDissolveOpen;
    // The call lands behind the random fade inside dissolve. Both multiply the alpha, so a block
    // removed by either stays removed. Any other value leaves just the fade.
    switch (key.mTransition) {
        case 1: text += "    dissolveTransitionLinear(smp);\n"; break;
        case 2: text += "    dissolveTransitionRadioIn(smp);\n"; break;
        case 3: text += "    dissolveTransitionRadioOut(smp);\n"; break;
        default: break;
    }
    text += kDissolveClose;
    text += kMosaicColor;
    if (key.mShape == 1) text += shapeSet(kSquareSample, "Square", "");
    // The shear moves x by half a block width per block height of y: with 40 x 40 blocks, (10, 20)
    // becomes (20, 20). getTriangleMosicSample undoes it with the size of the block it is given,
    // which matches as long as normalBlockSize has the proportions of maxBlockSize; the random
    // sizes are maxBlockSize halved and keep them.
    if (key.mShape == 2) text += shapeSet(kTriangleSample, "Triangle", "    pix = triangleMat(maxSize) * pix;");
    text += kMainOpen;
    if (key.mShape == 1) text += kSquareLines;
    if (key.mShape == 2) text += kTriangleLines;
    text += kMainClose;
    return text;
}

GLShader* MosaicShaderManager::createShader(const MosaicRenderParam& key) {
    // The text calls sampleStraight and straightOver and reads texels without defining them, so it
    // has to go through withStraightSampling before it can compile. The temporary strings live
    // until the call returns.
    return EffectQuad::program("input_uv", "uv", withStraightSampling(fragmentSource(key).c_str()).c_str());
}

// Clearing the list after the deletes lets the manager be used again: the next getShader builds
// its program anew.
void MosaicShaderManager::purgeAllShaders() {
    for (auto& entry : mShaders) {
        delete entry.first;
        delete entry.second;
    }
    mShaders.clear();
}

}  // namespace Core
}  // namespace Quorvane
