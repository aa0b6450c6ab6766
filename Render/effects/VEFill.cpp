/*
 * Paints a solid or gradient fill over the layer's picture with a fragment program assembled for
 * the current fill type and blend mode. For each frame prepareForFrame reads the parameters into
 * mGiven, derives the geometry and colour records, and drops the program if its type or blend
 * changed. drawSelf then rebuilds the program when needed and uploads those results, so it relies
 * on prepareForFrame having run. An unknown type or blend draws the picture through a pass-through
 * program instead.
 */
#include "effects/VEFill.h"

#include <cmath>
#include <string>

#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const char* const kFillNames[] = {"solid", "linear", "radial", "sweep"};
const char* const kBlendNames[] = {"normal", "multiply", "add", "screen", "overlay", "replace"};

const char kVertexShader[] = R"(
attribute vec3 avertex;
attribute vec2 atcoord;
uniform vec2 viewPort;
varying vec2 vtcoord;
void main() {
    vtcoord = atcoord;
    gl_Position = vec4(avertex.x, avertex.y, 0.0, 1.0);
}
)";

// The three vec3 of ufrag are the nine floats of frag in drawSelf, in the same order, so both must
// change together. extent carries the end point and complexPoint the start point; for a radial
// fill these are the focal point and the centre. The names are macros, so shader text added after
// them cannot declare a variable called radius, extent or alpha.
const char kDeclarations[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D videoTexture;
varying vec2 vtcoord;
uniform vec3 ufrag[3];
#define extent ufrag[0].xy
#define strokeMult ufrag[0].z
#define tex_type ufrag[1].x
#define complexPoint ufrag[1].yz
#define radius ufrag[2].x
#define numColors int(ufrag[2].y)
#define alpha ufrag[2].z
uniform vec4 ucolors[11];
)";

const char kStops[] = "uniform float ucolorStops[11];\n";

// Indexed by mBlendMode. Normal and replace share the same function and differ in the composite
// step, where replace outputs the fill itself. Overlay leaves the base as it is for a blend of
// 0.5: base 0.25 gives 2 * 0.25 * 0.5 = 0.25.
const char* const kBlendFunctions[] = {
    "vec3 BlendFunc(vec3 base, vec3 blend) { return blend; }\n",
    "vec3 BlendFunc(vec3 base, vec3 blend) { return base * blend; }\n",
    "vec3 BlendFunc(vec3 base, vec3 blend) { return min(base + blend, vec3(1.0)); }\n",
    "vec3 BlendFunc(vec3 base, vec3 blend) { return vec3(1.0) - (vec3(1.0) - base) * (vec3(1.0) - blend); }\n",
    "float overlay(float base, float blend) {\n"
    "    return base < 0.5 ? 2.0 * base * blend : 1.0 - 2.0 * (1.0 - base) * (1.0 - blend);\n"
    "}\n"
    "vec3 BlendFunc(vec3 base, vec3 blend) {\n"
    "    return vec3(overlay(base.r, blend.r), overlay(base.g, blend.g), overlay(base.b, blend.b));\n"
    "}\n",
    "vec3 BlendFunc(vec3 base, vec3 blend) { return blend; }\n",
};

// The gradient value t of point pt, 0 at the start and 1 at the end.
const char* const kGradients[] = {
    "",
    "    vec2 r = complexPoint - extent;\n"
    "    float t = dot(complexPoint - pt, r) / (length(r) * length(r));\n",
    "    vec2 focal = extent;\n"
    "    vec2 centre = complexPoint;\n"
    "    vec2 fd = focal - centre;\n"
    "    vec2 d = focal - pt;\n"
    "    vec2 dn = normalize(vec2(-d.y, d.x));\n"
    "    float side = dot(fd, dn) / length(dn);\n"
    "    float cut = sqrt(radius * radius - side * side) + dot(fd, d) / length(d);\n"
    "    float t = min(1.0, length(d) / cut);\n",
    "    vec2 s = pt - complexPoint;\n"
    "    float index = atan(s.y, s.x) * 0.15915494309;\n"
    "    float t = clamp(index - floor(index), 0.0, 1.0);\n",
};

// The fill lies on the picture where the picture is: every pixel keeps the
// picture's alpha and takes the fill blended over its colour by the fill's
// own opacity. (Weighing the fill by the picture's alpha as well would count
// the coverage twice and let the picture's colour through at soft edges.)
// A fully transparent pixel keeps the picture's colour.
const char kComposite[] =
    "#ifdef REPLACE\n"
    "    colour.a *= baseColor.a;\n"
    "    gl_FragColor = colour;\n"
    "#else\n"
    "    vec3 filled = mix(baseColor.rgb, BlendFunc(baseColor.rgb, colour.rgb), colour.a);\n"
    "    gl_FragColor = vec4(baseColor.a > 0.0 ? filled : baseColor.rgb, baseColor.a);\n"
    "#endif\n"
    "}\n";

const char kPassThrough[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D videoTexture;
varying vec2 vtcoord;
void main() {
    gl_FragColor = texture2D(videoTexture, vtcoord);
}
)";

// Both arguments index tables without a check, so callers must have tested supported() first, as
// buildShader does.
std::string fragmentSource(int fillType, int blendMode) {
    std::string s = kDeclarations;
    if (fillType != 0) s += kStops;
    // Has to precede kComposite, whose #ifdef chooses between replacing and blending.
    if (blendMode == 5) s += "#define REPLACE\n";
    s += kBlendFunctions[blendMode];
    s += "void main() {\n    vec4 baseColor = texture2D(videoTexture, vtcoord);\n";
    if (fillType == 0) {
        s += "    vec4 colour = ucolors[0];\n";
    } else {
        // gl_FragCoord is in target pixels, which is why drawSelf scales the points and the radius
        // before sending them.
        s += "    vec2 pt = gl_FragCoord.xy;\n";
        s += kGradients[fillType];
        // The loop runs to a constant 11 and breaks at numColors because GLSL ES 1.00 may reject a
        // loop bound taken from a uniform. Each pass mixes the next colour in over its own
        // interval, so past the last stop the last colour remains.
        s += "    vec4 colour = ucolors[0];\n"
             "    for (int i = 1; i < 11; ++i) {\n"
             "        if (i >= numColors) break;\n"
             "        colour = mix(colour, ucolors[i], smoothstep(ucolorStops[i - 1], ucolorStops[i], t));\n"
             "    }\n";
    }
    return s + kComposite;
}

// (value - 1) truncated; -1 for a value that is not a usable number.
int tableIndex(float value) {
    // The magnitude limit also keeps the conversion below within the range of int; converting a
    // larger float would be undefined.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e6f) return -1;
    // The cast truncates toward zero: 2.9 gives 1, and 0.5 gives 0 rather than -1. A value of 0
    // gives -1, which supported() rejects.
    return static_cast<int>(value - 1.0f);
}

}  // namespace

const IndexedParams<VEFill>& VEFill::indexedParams() {
    static const IndexedParams<VEFill> params = [] {
        // The type and blend go straight to their members, while the rest lands in mGiven, to be
        // turned into geometry and records by prepareForFrame.
        IndexedParams<VEFill> p;
        // Without a fill type or blend the first of each.
        p.number(1, &VEFill::mFillType, tableIndex, 0.0f);
        p.number(10, &VEFill::mBlendMode, tableIndex, 0.0f);
        p.take<Color>(2, [](VEFill& e, const Color& v) { e.mGiven.solid = v; });
        p.take<Vec2>(3, [](VEFill& e, const Vec2& v) { e.mGiven.linearStart = v; });
        p.take<Vec2>(4, [](VEFill& e, const Vec2& v) { e.mGiven.linearEnd = v; });
        p.take<float>(5, [](VEFill& e, const float& v) {
            e.mGiven.hasRadius = true;
            e.mGiven.radius = v;
        });
        p.take<Vec2>(6, [](VEFill& e, const Vec2& v) { e.mGiven.centre = v; });
        p.take<float>(7, [](VEFill& e, const float& v) { e.mGiven.focalAngle = v; });
        p.take<float>(8, [](VEFill& e, const float& v) { e.mGiven.focalDistance = v; });
        p.take<Vec2>(9, [](VEFill& e, const Vec2& v) { e.mGiven.sweepCentre = v; });
        p.take<float>(11, [](VEFill& e, const float& v) { e.mGiven.stops = v; });
        // Stops take every fifth index: stop 0 uses 13 to 15 and stop 10 uses 63 to 65.
        // hasPosition separates a given position of 0 from a missing one, which is spaced
        // automatically.
        for (int k = 0; k < kMaxStops; ++k) {
            p.take<Color>(13 + 5 * k, [k](VEFill& e, const Color& v) { e.mGiven.stop[k].colour = v; });
            p.take<float>(14 + 5 * k, [k](VEFill& e, const float& v) { e.mGiven.stop[k].opacity = v; });
            p.take<float>(15 + 5 * k, [k](VEFill& e, const float& v) {
                e.mGiven.stop[k].hasPosition = true;
                e.mGiven.stop[k].position = v;
            });
        }
        return p;
    }();
    return params;
}

VEFill::VEFill(RenderLayer* layer) : GeneralEffectBase(layer) { mDeclaredParams = &indexedParams(); }

VEFill::VEFill(const VEFill& other) = default;

VEFill::~VEFill() = default;

void VEFill::loadFromJson(const rapidjson::Value& json, Config* config) { GeneralEffectBase::loadFromJson(json, config); }

void VEFill::loadParams() {}

void VEFill::insertColorRecord(float position, const Color& colour) {
    // The map orders positions while mColors stays in insertion order, linked by index. Stops at
    // 0, 0.5 and 0.5 leave two records, with the last colour at 0.5.
    auto found = mColorRecords.find(position);
    if (found != mColorRecords.end()) {
        mColors[found->second] = colour;
        return;
    }
    mColorRecords[position] = static_cast<int>(mColors.size());
    mColors.push_back(colour);
    mPositions.push_back(position);
}

bool VEFill::supported() const { return mFillType >= 0 && mFillType <= 3 && mBlendMode >= 0 && mBlendMode <= 5; }

void VEFill::prepareForFrame(long long frame) {
    mColorRecords.clear();
    mColors.clear();
    mPositions.clear();

    // Copied before readParams overwrites the members, so that a change can be detected
    // afterwards.
    const int fillType = mFillType, blendMode = mBlendMode;
    // Starting from defaults keeps a parameter that gives nothing in this frame from retaining the
    // previous frame's value.
    mGiven = Given();
    readParams(frame);
    // Type and blend are compiled into the program's source, so a change of either needs a new
    // program; buildShader keeps any it still finds.
    if (mFillType != fillType || mBlendMode != blendMode) mShader.reset();
    const Given& given = mGiven;

    const LayerSizeExtendData* extension = context().layer;
    const Vec2 offset = extension ? extension->offset : Vec2(0.0f, 0.0f);
    // A solid fill is one record at position 0 and needs no geometry or stops, so it leaves early,
    // after making the base call itself.
    if (mFillType == 0) {
        insertColorRecord(0.0f, given.solid);
        RenderEffect::prepareForFrame(frame);
        return;
    }
    if (mFillType == 1) {
        mStartPoint = given.linearStart;
        mEndPoint = given.linearEnd;
    } else if (mFillType == 2) {
        const Vec2 centre = given.centre + offset;
        // In layer pixels: the radius is scaled once, with the points, when drawn.
        if (given.hasRadius) {
            mRadius = given.radius;
        } else {
            const Vec2i size = extension ? extension->size : Vec2i(width(false), height(false));
            mRadius = 0.5f * std::hypot(static_cast<float>(size.x), static_cast<float>(size.y));
        }
        // The focal distance is a percentage of the radius: radius 200 and distance 50 put the
        // focal point 100 pixels right of the centre, before it is rotated about the centre.
        float len = mRadius * given.focalDistance / 100.0f;
        // On the circle the gradient has no cut: keep the focal point one pixel inside.
        if (len == mRadius) len = mRadius - 1.0f;
        Vec2 focal = centre + Vec2(len, 0.0f);
        focal.rotateAround(-given.focalAngle, centre);
        mStartPoint = centre;
        mEndPoint = focal;
    } else if (mFillType == 3) {
        mStartPoint = given.sweepCentre + offset;
    }

    int stops = 1;
    // The parameter holds the stop count minus one: 2 gives 3 stops, -5 gives 1 and 40 gives 11.
    // Clamping before the cast keeps the conversion in range and the loop below inside given.stop.
    // A value that is not finite leaves one stop.
    if (std::isfinite(given.stops)) stops = static_cast<int>(std::min(std::max(1.0f + given.stops, 1.0f), 11.0f));
    // The negated test also catches NaN. mRangeWarned is shared with the stop checks below, so one
    // message is logged for the effect instead of one per frame.
    if (!mRangeWarned && !(given.stops >= 0.0f && given.stops <= kMaxStops - 1)) {
        VELogWarn("%s: parameter 11 (stops - 1) %g is outside 0..%d; %d stop%s drawn", logPlace().c_str(),
                  given.stops, kMaxStops - 1, stops, stops == 1 ? "" : "s");
        mRangeWarned = true;
    }
    for (int k = 0; k < stops; ++k) {
        const Stop& stop = given.stop[k];
        const bool opacityOff = !(stop.opacity >= 0.0f && stop.opacity <= 100.0f);
        if (!mRangeWarned && (opacityOff || (stop.hasPosition && !(stop.position >= 0.0f && stop.position <= 100.0f)))) {
            VELogWarn("%s: stop %d %s %g (parameter %d) is outside 0..100 percent", logPlace().c_str(), k,
                      opacityOff ? "opacity" : "position", opacityOff ? stop.opacity : stop.position,
                      opacityOff ? 14 + 5 * k : 15 + 5 * k);
            mRangeWarned = true;
        }
        // Stops without a position are spread evenly by their number: three stops fall at 0, 50
        // and 100 percent. The test for more than one stop avoids dividing by zero.
        const float position = stop.hasPosition ? stop.position : stops > 1 ? 100.0f * k / (stops - 1) : 0.0f;
        Color colour = stop.colour;
        // The stop's opacity replaces the alpha of its colour: 50 percent becomes 0.5. The warning
        // above changes nothing, so a value out of range goes on as given.
        colour.set(colour.r(), colour.g(), colour.b(), stop.opacity / 100.0f);
        insertColorRecord(position / 100.0f, colour);
    }
    RenderEffect::prepareForFrame(frame);
}

void VEFill::buildShader() {
    if (mShader) return;
    const std::string fragment = supported() ? fragmentSource(mFillType, mBlendMode) : std::string(kPassThrough);
    mShader.reset(new GLShader(kVertexShader, fragment));
    ShaderFaults::setOrigin(mShader.get(), __FILE__);
    // Locations 0 and 1 must match the attribute calls in drawSelf.
    mShader->addAttributeBinding("avertex", 0);
    mShader->addAttributeBinding("atcoord", 1);
}

void VEFill::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    // Logged once per effect, since this runs for each draw.
    if (!supported() && !mWarned) {
        // 0: the parameter gave no value (see the WARNING on its "type").
        VELogWarn("%s: fill type %d (parameter 1) or blend mode %d (parameter 10) is not known (0: none read); the "
                  "picture is left unchanged",
                  logPlace().c_str(), mFillType + 1, mBlendMode + 1);
        mWarned = true;
    }
    buildShader();
    GLPassScope pass(GLPassState{mShader});
    // a is the texture's v at the bottom edge and b at the top; a flipped input swaps them so that
    // the picture comes out upright.
    const float a = input.flipped ? 1.0f : 0.0f, b = input.flipped ? 0.0f : 1.0f;
    const float vertices[30] = {1, -1, 0, 1, a, 1,  1,  0, 1, b, -1, 1, 0, 0, b,
                                -1, 1, 0, 0, b, -1, -1, 0, 0, a, 1,  -1, 0, 1, a};
    mVertexBuffer.upload(vertices, sizeof(vertices));
    // With a buffer bound, these pointers are byte offsets into it. A vertex is five floats, 20
    // bytes: three for the position, then the texture coordinate from byte 12.
    mShader->setAttribute3fv(0, reinterpret_cast<const float*>(0), 20);
    mShader->setAttribute2fv(1, reinterpret_cast<const float*>(12), 20);
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform2f("viewPort", static_cast<float>(width(true)), static_cast<float>(height(true)));

    // The pass-through program has no fill uniforms; the solid fill has no stops.
    const bool fills = supported();
    if (fills && !mColorRecords.empty()) {
        std::vector<float> colours, positions;
        // Walking the map sends the stops in ascending order however they were given: stops at 100
        // and 0 percent go out as 0 and 1, each with its own colour. The shader depends on this,
        // because smoothstep is undefined unless its first edge is below its second; equal
        // positions were already merged by insertColorRecord.
        for (const auto& record : mColorRecords) {
            const Color& c = mColors[record.second];
            colours.insert(colours.end(), {c.r(), c.g(), c.b(), c.a()});
            positions.push_back(record.first);
        }
        const int count = static_cast<int>(positions.size());
        mShader->setUniform4fv("ucolors", colours.data(), count);
        // The solid program does not declare ucolorStops, so it is set for gradients only.
        if (mFillType != 0) mShader->setUniform1fv("ucolorStops", positions.data(), count);
    }
    auto scaled = [this](float v) { return context().scaled(v); };
    // The count sent is that of the records, which is lower than the requested number of stops
    // when positions coincide. A negative radius is sent as 0.
    const float frag[9] = {scaled(mEndPoint.x),   scaled(mEndPoint.y), 1.0f,
                           0.0f,                  scaled(mStartPoint.x), scaled(mStartPoint.y),
                           scaled(std::max(mRadius, 0.0f)), static_cast<float>(mColorRecords.size()), 1.0f};
    if (fills) mShader->setUniform3fv("ufrag", frag, 3);
    GLPassScope::drawArrays(GL_TRIANGLES, 0, 6);
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
    mVertexBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
