// Reading a straight-alpha picture between its texels. Filtering straight
// texels mixes the colour of a transparent texel (black, as most pictures
// store it) into its visible neighbour and darkens a soft edge; these reads
// interpolate the texels premultiplied and divide the alpha out again, so a
// resampled edge lies between what is under it and the picture's colour.
// At a texel centre the texel comes back as it is stored.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

// GLSL that defines
//   vec4 straightTexel(sampler2D picture, vec2 texel, vec2 size)
//     texel `texel` (whole numbers, clamped to the picture), as stored;
//   vec4 unpremultiplied(vec4 sum, vec4 straightSum)
//     a premultiplied sum as straight colour; where it has no alpha, the
//     straight sum of the same taps;
//   vec4 readStraight(sampler2D picture, vec2 coords, vec2 size)
//     the bilinear read at texture coordinates `coords` of a size.x x size.y
//     picture, edge-clamped, interpolated premultiplied;
//   vec4 readStraightOr(sampler2D picture, vec2 coords, vec2 size, vec4 filtered)
//     readStraight, with `filtered` (the filter's read of the same point)
//     where the four texels have one alpha;
//   vec4 straightOver(vec4 s, vec4 p)
//     straight s over straight p, mixed premultiplied (transparent black
//     where both are transparent);
//   float channelAt(float c, float sampleAlpha, float a)
//     channel c of a sample of alpha sampleAlpha, weighted by that alpha, as
//     straight colour of a pixel of alpha a (at most 1; 0 where a is 0): a
//     channel taken from elsewhere, where a transparent sample gives nothing;
//   vec4 sampleStraight(sampler2D picture, vec2 coords, vec2 texels)
//     readStraight with the picture's size from setTexelsUniform, or the
//     texture's own filtering where that size is (0, 0).
// The texture keeps its linear filter: where the four texels around a read
// have one alpha (an opaque picture, for one) the read is the filter's own.
extern const char kStraightSamplingGlsl[];

class GLShader;

// `fragment` with a "uniform vec2 texels;" and the functions above put in
// after its first "#endif" line (the precision block), or at its start.
std::string withStraightSampling(const char* fragment);

// Sets the vec2 uniform `name` to the size of `texture` in texels, or to
// (0, 0) for a texture of unknown size; true when the size is known.
bool setTexelsUniform(GLShader& shader, const char* name, unsigned int texture);

}  // namespace Core
}  // namespace Quorvane
