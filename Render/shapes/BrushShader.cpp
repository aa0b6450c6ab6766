/*
 * Builds the GLSL that paints a brush by joining text fragments picked by feature bits. A brush's
 * style and flip flag, with the anti-alias choice, become bits in getBrushShaderFeatures; the
 * constructor turns the bits into vertex and fragment text and hands both to GLShader. The
 * fragments rely on each other by name: a style body reads uniforms and macros declared ahead of
 * main and leaves its result in color, which an output line then writes. The order of assembly in
 * fragmentSource is therefore part of how the program works.
 */
#include "shapes/BrushShader.h"

#include "shapes/Brush.h"

namespace Quorvane {
namespace Core {

namespace {

const char kVertexHead[] =
    "attribute vec3 avertex;\nattribute vec3 atcoord;\nvarying vec2 vtcoord;\nuniform vec2 "
    "viewPort;\nuniform vec2 offset;\nvarying vec2 vpos;\nuniform mat4 umvp;\nvoid main(){\n";
const char kVertexKeepY[] =
    "vec2 vertex = avertex.xy + offset + vec2(-viewPort.x * 0.5, -viewPort.y * 0.5);\n";
// Both variants move the origin to the middle of the viewport. With viewPort.y 100, offset 0 and y
// 10, this one gives 40 and the keep-y one gives -40.
const char kVertexMirrorY[] =
    "vec2 vertex = vec2(avertex.x + offset.x - viewPort.x * 0.5, viewPort.y * 0.5 - avertex.y - "
    "offset.y);\n";
// vpos is taken before centring and mirroring, so brushes are evaluated in the same shape
// coordinates in either variant.
const char kVertexTail[] =
    "vpos = avertex.xy + offset;\nvtcoord = atcoord.xy;\ngl_Position = umvp * vec4(vertex.x, "
    "vertex.y, 0.0, 1.0);\n}\n";

const char kFragmentHead[] = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
const char kFlipTex[] = "uniform lowp float flip_tex;\n";
const char kVarTcoord[] = "varying vec2 vtcoord;\n";
const char kVarPos[] = "varying vec2 vpos;\n";
const char kFrag[] = "uniform vec3 ufrag[3];\n";
// These are text macros over the nine floats of ufrag, so a style body must not declare a local
// named extent, radius or alpha.
const char kFragDefines[] =
    "#define extent ufrag[0].xy\n #define strokeMult ufrag[0].z\n#define tex_type "
    "ufrag[1].x\n#define complexPoint ufrag[1].yz\n#define radius ufrag[2].x\n#define numColors "
    "(int(ufrag[2].y))\n#define alpha ufrag[2].z\n";
// Fades both long edges of the strip: with strokeMult 4 the first factor is 0 at x = 0, reaches 1
// at x = 0.125 and falls again from 0.875. The second factor fades where vtcoord.y is below 1.
const char kStrokeMask[] =
    "#define stroke_mask (min(1.0, (1.0-abs(vtcoord.x*2.0-1.0))*strokeMult) * min(1.0, "
    "vtcoord.y))\n";
const char kColors[] = "uniform vec4 ucolors[21];\n";
const char kTex[] = "uniform sampler2D tex;\n";
const char kPaintMat[] = "uniform mat4 paintMat;\n";
const char kColorStops[] = "uniform float ucolorStops[21];\n";
const char kMain[] = "void main(){\n";
const char kPaintPoint[] = "vec2 pt = (paintMat * vec4(vpos, 0, 1.0)).xy;\n";

// Colour 0 sits at complexPoint and colour 1 at extent. From (0, 0) to (10, 0) the point (5, 0)
// gives dist/rl = 0.5; because of abs, (-5, 0) gives 0.5 too, so the gradient is mirrored behind
// its start.
const char kLinearBody[] =
    "vec2 r = complexPoint - extent;\n \t\t\t\t\t\t\t\tfloat rl = length(r);\n "
    "\t\t\t\t\t\t\t\tfloat dist = abs(dot(complexPoint - pt, r) / rl);\n \t\t\t\t\t\t\t\tvec4 "
    "color = mix(ucolors[0], ucolors[1], smoothstep(0.0, 1.0, dist/rl));\n";
const char kRadialBody[] =
    "vec4 color = mix(ucolors[0], ucolors[1], smoothstep(0.0, 1.0, distance(vpos, "
    "complexPoint)/radius));\n";
// The factor is 1 / (2 pi), so index runs from -0.5 to 0.5 and subtracting its floor wraps it into
// one turn from 0: direction (0, -1) gives -0.25, hence 0.75.
const char kSweepBody[] =
    "vec2 sweep = (pt - complexPoint);\n \t\t\t\t\t\t\t   highp float index = atan(sweep.y, "
    "sweep.x) * 0.15915494309; \n \t\t\t\t\t\t\t   vec4 color = mix(ucolors[0], ucolors[1], "
    "clamp(index - floor(index), 0.0, 1.0));\n";
// Each passed stop replaces the colour completely, so the loop needs ascending stops. With stops
// 0, 0.5 and 1, position 0.75 first becomes colour 1, then mixes halfway to colour 2. Without abs,
// points before the start keep colour 0.
const char kComplexLinearBody[] =
    "vec2 r = complexPoint - extent;\n \t\t\t\t\t\t\t\t float rl = length(r);\n "
    "\t\t\t\t\t\t\t\t float dist = dot(complexPoint - pt, r) / rl;\n \t\t\t\t\t\t\t\t vec4 color "
    "= ucolors[0]; \n\t\t\t\t\t\t\t\t for (int i=1; i<numColors; ++i) {\n\t\t\t\t\t\t\t\t color "
    "= mix(color, ucolors[i], smoothstep(ucolorStops[i-1], ucolorStops[i], dist/rl));}\n";
// Position is the distance from the focal point divided by the length of the ray from there
// through pt to the circle. With centre (0, 0), radius 5, focal (3, 0) and pt (4, 0), the ray is 5
// - 3 = 2 long and the position 0.5.
const char kComplexRadialBody[] =
    "vec2 focal = extent;\n \t\t\t\t\t\t\t\t vec2 center = complexPoint;\n \t\t\t\t\t\t\t\t vec2 "
    "fd = focal - center;\n \t\t\t\t\t\t\t\t vec2 d = focal - pt;\n \t\t\t\t\t\t\t\t vec2 dn = "
    "normalize(vec2(-d.y, d.x));\n \t\t\t\t\t\t\t\t float center_to_line_dist = dot(fd, dn) / "
    "length(dn);\n \t\t\t\t\t\t\t\t float fd_on_proj_d_dist = dot(fd, d) / length(d);\n "
    "\t\t\t\t\t\t\t\t float cut_line_length = sqrt(radius * radius - center_to_line_dist * "
    "center_to_line_dist) + fd_on_proj_d_dist;\n \t\t\t\t\t\t\t\t vec4 color = ucolors[0];\n "
    "\t\t\t\t\t\t\t\t for (int i=1; i<numColors; ++i) {\n\t\t\t\t\t\t\t\t color = mix(color, "
    "ucolors[i], smoothstep(ucolorStops[i-1], ucolorStops[i], min(1.0, "
    "length(d)/cut_line_length ))); }\n";
const char kComplexSweepBody[] =
    "vec2 sweep = (pt - complexPoint);\n \t\t\t\t\t\t\t\thighp float index = atan(sweep.y, "
    "sweep.x) * 0.15915494309; \n \t\t\t\t\t\t\t\tvec4 color = ucolors[0];\n \t\t\t\t\t\t\t\tfor "
    "(int i=1; i<numColors; ++i) {\n\t\t\t\t\t\t\t\tcolor = mix(color, ucolors[i], "
    "smoothstep(ucolorStops[i-1], ucolorStops[i], clamp(index - floor(index), 0.0, 1.0)));\n }\n";
const char kSolidBody[] = "vec4 color = ucolors[0];\n";
// Pictures hold straight colour (alpha not multiplied in), so the texel is
// taken as read: dividing by alpha would brighten every translucent pixel.
const char kImageBody[] =
    "vec2 t = mod(pt, extent) / extent; vec4 color = texture2D(tex, vec2(t.x, (1.0 - t.y) * "
    "sign(flip_tex) + step(flip_tex, 0.0)));\n";

const char kOutAntiAlias[] = "gl_FragColor = vec4(color.rgb, color.a * stroke_mask * alpha);\n";
const char kOutStencil[] = "gl_FragColor = vec4(1.0);\n";
const char kOutPlain[] = "gl_FragColor = vec4(color.rgb, alpha);\n";
const char kOutTail[] = "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);";
const char kEnd[] = "}\n\n";

}  // namespace

// The base class is constructed before the string members exist, so it starts with empty sources
// and gets the generated ones through setSource.
BrushShader::BrushShader(int features)
    : GLShader(std::string(), std::string()),
      mFeatures(features),
      mVertexSource(vertexSource(features)),
      mFragmentSource(fragmentSource(features)) {
    setSource(mVertexSource, mFragmentSource);
    // The names must match the attributes declared in kVertexHead.
    addAttributeBinding("avertex", 0);
    addAttributeBinding("atcoord", 1);
}

BrushShader::~BrushShader() = default;

BrushShader* BrushShader::create(int features) { return new BrushShader(features); }

// Only the simple gradients carry kPaintMatrix; the complex ones and images get paintMat through
// kStopArray and kImage, which kAnyPaintMatrix includes.
int BrushShader::styleFeatures(int style) {
    switch (style) {
    case Brush::kSolidColor: return kSolid | kColorArray;
    case Brush::kLinearGradient: return kLinear | kColorArray | kPaintMatrix;
    case Brush::kRadialGradient: return kRadial | kColorArray | kPaintMatrix;
    case Brush::kSweepGradient: return kSweep | kColorArray | kPaintMatrix;
    case Brush::kComplexLinearGradient: return kComplexLinear | kColorArray | kStopArray;
    case Brush::kComplexRadialGradient: return kComplexRadial | kColorArray | kStopArray;
    case Brush::kComplexSweepGradient: return kComplexSweep | kColorArray | kStopArray;
    case Brush::kImagePattern: return kImage;
    default: return 0;
    }
}

// A solid brush with its default flip flag and anti-aliasing gives 0x100 | 0x200 | 0x1 | 0x2000 =
// 0x2301. Despite its name, a true shouldFlip selects the variant that does not mirror y.
int BrushShader::getBrushShaderFeatures(Brush* brush, bool antiAlias) {
    if (!brush) return antiAlias ? kAntiAlias : 0;
    int features = styleFeatures(brush->getStyle());
    if (antiAlias) features |= kAntiAlias;
    if (brush->shouldFlip()) features |= kKeepY;
    return features;
}

std::string BrushShader::vertexSource(int features) {
    std::string s = kVertexHead;
    s += (features & kKeepY) ? kVertexKeepY : kVertexMirrorY;
    s += kVertexTail;
    return s;
}

// Each style body declares its own color, so at most one style bit may be set.
std::string BrushShader::fragmentSource(int features) {
    std::string s;
    s += kFragmentHead;
    s += kFlipTex;
    s += kVarTcoord;
    s += kVarPos;
    if (!(features & kStencilOnly)) {
        s += kFrag;
        s += kFragDefines;
    }
    if (features & kAntiAlias) s += kStrokeMask;
    if (features & kColorArray) s += kColors;
    if (features & kImage) s += kTex;
    if (features & BrushShader::kAnyPaintMatrix) s += kPaintMat;
    if (features & kStopArray) s += kColorStops;
    s += kMain;
    // Uses the same mask as the paintMat declaration above, and must come before the bodies
    // because they read pt.
    if (features & BrushShader::kAnyPaintMatrix) s += kPaintPoint;
    if (features & kLinear) s += kLinearBody;
    if (features & kRadial) s += kRadialBody;
    if (features & kSweep) s += kSweepBody;
    if (features & kComplexLinear) s += kComplexLinearBody;
    if (features & kComplexRadial) s += kComplexRadialBody;
    if (features & kComplexSweep) s += kComplexSweepBody;
    if (features & kSolid) s += kSolidBody;
    if (features & kImage) s += kImageBody;
    if (features & kAntiAlias)
        s += kOutAntiAlias;
    else if (features & kStencilOnly)
        s += kOutStencil;
    else
        s += kOutPlain;
    s += kOutTail;
    s += kEnd;
    return s;
}

}  // namespace Core
}  // namespace Quorvane
