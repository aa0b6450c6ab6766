#include "gl/StraightSampling.h"

#include "gl/GLShader.h"
#include "gl/TextureSizes.h"

namespace Quorvane {
namespace Core {

// Texels are read a little past their centres, where a filter with weights of
// up to 9 bits (8 on common hardware) gives the texel alone, linear or
// nearest. The weights are rounded to 1/256 as such a filter rounds them.
// Where the four texels have one alpha, straight and premultiplied
// interpolation agree and the texture's own filter reads the picture as it
// always did.
const char kStraightSamplingGlsl[] =
    "vec4 straightTexel(sampler2D picture, vec2 texel, vec2 size) {\n"
    "    return texture2D(picture, (clamp(texel, vec2(0.0), size - 1.0) + 0.5 + 1.0 / 1024.0) / size);\n"
    "}\n"
    "vec4 unpremultiplied(vec4 sum, vec4 straightSum) {\n"
    "    return sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : straightSum;\n"
    "}\n"
    "vec4 readStraightOr(sampler2D picture, vec2 coords, vec2 size, vec4 filtered) {\n"
    "    vec2 f = coords * size - 0.5;\n"
    "    vec2 c = floor(f);\n"
    "    vec2 t = floor((f - c) * 256.0 + 0.5) / 256.0;\n"
    "    vec4 s00 = straightTexel(picture, c, size);\n"
    "    vec4 s10 = straightTexel(picture, c + vec2(1.0, 0.0), size);\n"
    "    vec4 s01 = straightTexel(picture, c + vec2(0.0, 1.0), size);\n"
    "    vec4 s11 = straightTexel(picture, c + vec2(1.0, 1.0), size);\n"
    "    if (s00.a == s10.a && s00.a == s01.a && s00.a == s11.a) return filtered;\n"
    "    vec4 straightSum = mix(mix(s00, s10, t.x), mix(s01, s11, t.x), t.y);\n"
    "    vec4 sum = mix(mix(vec4(s00.rgb * s00.a, s00.a), vec4(s10.rgb * s10.a, s10.a), t.x),\n"
    "                   mix(vec4(s01.rgb * s01.a, s01.a), vec4(s11.rgb * s11.a, s11.a), t.x), t.y);\n"
    "    return unpremultiplied(sum, straightSum);\n"
    "}\n"
    "vec4 readStraight(sampler2D picture, vec2 coords, vec2 size) {\n"
    "    return readStraightOr(picture, coords, size, texture2D(picture, coords));\n"
    "}\n"
    "vec4 straightOver(vec4 s, vec4 p) {\n"
    "    float a = s.a + p.a * (1.0 - s.a);\n"
    "    return a > 0.0 ? vec4((s.rgb * s.a + p.rgb * p.a * (1.0 - s.a)) / a, a) : vec4(0.0);\n"
    "}\n"
    "float channelAt(float c, float sampleAlpha, float a) {\n"
    "    return a > 0.0 ? min(c * sampleAlpha / a, 1.0) : 0.0;\n"
    "}\n"
    "vec4 sampleStraight(sampler2D picture, vec2 coords, vec2 texels) {\n"
    "    return texels.x > 0.0 ? readStraight(picture, coords, texels) : texture2D(picture, coords);\n"
    "}\n";

std::string withStraightSampling(const char* fragment) {
    std::string s = fragment ? fragment : "";
    const std::string added = std::string("uniform vec2 texels;\n") + kStraightSamplingGlsl;
    const size_t end = s.find("#endif\n");
    s.insert(end == std::string::npos ? 0 : end + 7, added);
    return s;
}

bool setTexelsUniform(GLShader& shader, const char* name, unsigned int texture) {
    int w = 0, h = 0;
    const bool known = knownTextureSize(texture, &w, &h);
    shader.setUniform2f(name, static_cast<float>(known ? w : 0), static_cast<float>(known ? h : 0));
    return known;
}

}  // namespace Core
}  // namespace Quorvane
