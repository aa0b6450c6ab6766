/*
 * Covers an output area with scaled repeats of a layer's picture, drawn as one quad whose fragment
 * shader finds the tile and the sample for each pixel. willExtendLayerSize copies the row for the
 * asked time into mCurrent and requests the output size; drawSelf then reads mCurrent together
 * with the size record in the context. Preparing a frame therefore has to come before drawing it,
 * or the draw would use an earlier row.
 */
#include "effects/MotionTileEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "foundation/Affine.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/StraightSampling.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

const char kVertexShader[] = R"(
attribute vec2 position;
attribute vec2 inCoords;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// g is the tile index, with tile 0 centred on center: for tiles 100 wide, o.x = 150 gives 1 and
// o.x = -10 gives -(0 + 1) = -1, because step adds one on the negative side. The affine map finds
// the source pixel and mod wraps it into one picture. When mirroring, the shifted coordinate is
// judged over a period of 2, so a pixel pushed past its tile's edge takes the orientation of the
// neighbouring tile.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D texture;
uniform lowp float flip;
uniform vec2 origin;
uniform vec2 sourceSize;
uniform float affine[6];
uniform vec2 center;
uniform vec2 viewPort;
uniform vec2 tileSize;
uniform float offsetPhase;
uniform float direction;
uniform float isMirror;

bool odd(float g) { return mod(g, 2.0) != 0.0; }

void main() {
    vec2 p = vec2(gl_FragCoord.x, viewPort.y - gl_FragCoord.y);
    vec2 o = p - origin - center + tileSize * 0.5;
    vec2 g = sign(o) * (floor(abs(o) / tileSize) + step(o, vec2(0.0)));
    g = vec2(float(int(g.x)), float(int(g.y)));
    vec2 q = p - origin;
    vec2 coords = vec2(affine[0] * q.x + affine[1] * q.y + affine[2], affine[3] * q.x + affine[4] * q.y + affine[5]);
    coords = mod(coords, sourceSize) / sourceSize;
    coords.y = 1.0 - coords.y;
    if (direction > 0.5) {
        if (odd(g.y)) coords.x = mod(coords.x - offsetPhase + 2.0, 2.0);
        if (isMirror > 0.5) {
            if (odd(g.y)) coords.y = 1.0 - coords.y;
            if ((!odd(g.x) && mod(coords.x, 2.0) > 1.0) || (odd(g.x) && mod(coords.x, 2.0) < 1.0))
                coords.x = 1.0 - mod(coords.x, 1.0);
        }
    } else {
        if (odd(g.x)) coords.y = coords.y + offsetPhase;
        if (isMirror > 0.5) {
            if (odd(g.x)) coords.x = 1.0 - coords.x;
            if ((!odd(g.y) && mod(coords.y, 2.0) > 1.0) || (odd(g.y) && mod(coords.y, 2.0) < 1.0))
                coords.y = 1.0 - mod(coords.y, 1.0);
        }
    }
    coords = mod(coords, 1.0);
    gl_FragColor = sampleStraight(texture, vec2(coords.x, coords.y * sign(flip) + step(flip, 0.0)), texels);
}
)";

// A switch: an integer, non-zero meaning on; anything else is off.
bool readSwitch(const rapidjson::Value& row, rapidjson::SizeType index) {
    // The index is not checked here, so the caller must have tested the row's length. 1.0 and true
    // read as off, as neither is stored as an integer.
    const rapidjson::Value& v = row[index];
    return (v.IsInt64() || v.IsUint64()) && EffectJson::int32(&v) != 0;
}

GLShader* newProgram() {
    GLShader* shader = new GLShader(kVertexShader, withStraightSampling(kFragmentShader));
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

bool MotionTileEffect::DataPack::loadFromJson(const rapidjson::Value& json) {
    if (!json.IsArray() || json.Size() < 9) return false;
    auto number = [&json](rapidjson::SizeType i) { return EffectJson::numberAt(json, i); };
    mCenter = Vec2(static_cast<float>(number(0)), static_cast<float>(number(1)));
    mTileWidth = static_cast<float>(number(2) / 100.0);
    mTileHeight = static_cast<float>(number(3) / 100.0);
    mOutputWidth = static_cast<float>(number(4) / 100.0);
    mOutputHeight = static_cast<float>(number(5) / 100.0);
    mIsMirror = readSwitch(json, 6);
    mPhase = static_cast<float>(number(7));
    mDirection = readSwitch(json, 8);
    return true;
}

MotionTileEffect::MotionTileEffect(RenderLayer* layer) : RenderEffect(layer), mShader(newProgram()) {}

MotionTileEffect::~MotionTileEffect() = default;

std::string MotionTileEffect::matchName() const { return "ADBE Tile"; }

bool MotionTileEffect::hasAnimation() { return mTileRows.values.size() > 1; }

void MotionTileEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    appendEffectRows(
        json, config, mTileRows,
        [](const rapidjson::Value& row, bool, DataPack& out) {
            // The switches (6 and 8) read anything but an integer as off.
            if (row.IsArray() && row.Size() >= 9 && !(numbersUpTo(row, 6) && row[7].IsNumber()))
                return RowTaken::kAbsent;
            // A row that is no array or has fewer than 9 elements skips the test above and is
            // refused here. The size test has to stay ahead of row[7], which could otherwise lie
            // past the end.
            return rowTaken(out.loadFromJson(row));
        },
        "a row of 9 numbers");
}

float MotionTileEffect::offsetPhase(float degrees) {
    // The inner fmod keeps the sign, so 2 is added and the remainder taken again: -90 degrees
    // gives -0.25, then 1.75. The period is two tiles (720 degrees) because with mirroring a shift
    // of one tile changes the picture's orientation.
    return std::fmod(std::fmod(degrees / 360.0f, 2.0f) + 2.0f, 2.0f);
}

bool MotionTileEffect::willExtendLayerSize(LayerSizeExtendData& data, long long t) {
    const DataPack* row = mTileRows.at(t);
    if (!row) return false;
    // Stored ahead of the checks below, because drawSelf needs this frame's tile size and phase
    // even when the layer keeps its size.
    mCurrent = *row;
    if (!LayerSizeExtender::layerMayGrow(parent())) return false;
    const float w = static_cast<float>(data.lastSize.x) * mCurrent.mOutputWidth;
    const float h = static_cast<float>(data.lastSize.y) * mCurrent.mOutputHeight;
    if (!std::isfinite(w) || !std::isfinite(h)) return false;
    // Whole pixels, at least one; the picture stays centred in the output.
    auto side = [](float v) { return v >= 1.0f ? std::floor(std::min(v, 1e9f)) : 1.0f; };
    const float sw = side(w), sh = side(h);
    const float W = static_cast<float>(data.lastSize.x), H = static_cast<float>(data.lastSize.y);
    if (sw == W && sh == H) return false;
    // Half of the growth, cut to whole pixels: going from 100 to 105 gives trunc(2.5) = 2, and
    // shrinking to 95 gives -2.
    const float dx = std::trunc((sw - W) / 2.0f), dy = std::trunc((sh - H) / 2.0f);
    return mExtender.extend(data, -(data.offset.x + dx), -(data.offset.y + dy), sw, sh, *this, t);
}

void MotionTileEffect::prepareForFrame(long long t) {
    // The result is dropped; the call is needed for the row it puts in mCurrent. Without a layer
    // record mCurrent stays as it was.
    if (context().layer) willExtendLayerSize(*context().layer, t);
    RenderEffect::prepareForFrame(t);
}

void MotionTileEffect::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || mTileRows.empty() || !parent() || LayerSizeExtender::layerLeftOut(*this)) return;
    // A tile of no size has no picture to repeat.
    if (!(mCurrent.mTileWidth > 0.0f) || !(mCurrent.mTileHeight > 0.0f)) {
        if (!mEmptyTileWarned)
            VELogWarn("%s: tile width %g %% and height %g %% must both be above 0; the layer is not drawn",
                      logPlace().c_str(), static_cast<double>(mCurrent.mTileWidth) * 100.0,
                      static_cast<double>(mCurrent.mTileHeight) * 100.0);
        mEmptyTileWarned = true;
        return;
    }
    // lastSize is the picture to repeat, size the area to fill. They are scaled because the shader
    // combines them with gl_FragCoord, which counts target pixels.
    const LayerSizeExtendData& record = *context().layer;
    const Vec2 origin = context().scaled(record.offset);
    const Vec2i source = context().scaled(record.lastSize);
    const Vec2i output = context().scaled(record.size);
    const Vec2 centre = context().scaled(mCurrent.mCenter);
    const Vec2 sourceSize(static_cast<float>(source.x), static_cast<float>(source.y));

    GLPassScope pass(GLPassState{mShader});
    // -1 makes the shader sample at 1 - y: 0.25 becomes -0.25 + 1 = 0.75.
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    setTexelsUniform(*mShader, "texels", texture.id);
    mShader->setUniform2f("origin", origin);
    mShader->setUniform2f("sourceSize", sourceSize);
    Affine affine;
    // The scale is a reciprocal because the shader maps from output to source: at a tile width of
    // 0.5, one output pixel steps over 2 source pixels. The guard above keeps zero out of these
    // divisions.
    affine.set(centre, Vec2(sourceSize.x * 0.5f, sourceSize.y * 0.5f),
               Vec2(1.0f / mCurrent.mTileWidth, 1.0f / mCurrent.mTileHeight), 0.0f);
    const float m[6] = {affine.m0, affine.m1, affine.m2, affine.m3, affine.m4, affine.m5};
    mShader->setUniform1fv("affine", m, 6);
    mShader->setUniform2f("center", centre);
    mShader->setUniform2f("viewPort", static_cast<float>(output.x), static_cast<float>(output.y));
    // The tile grid must agree with the affine scale: a 200 pixel source at 0.5 gives tiles 100
    // pixels wide, one full wrap of the sampled coordinate.
    mShader->setUniform2f("tileSize", sourceSize.x * mCurrent.mTileWidth, sourceSize.y * mCurrent.mTileHeight);
    mShader->setUniform1f("offsetPhase", offsetPhase(mCurrent.mPhase));
    mShader->setUniform1f("direction", mCurrent.mDirection ? 1.0f : 0.0f);
    mShader->setUniform1f("isMirror", mCurrent.mIsMirror ? 1.0f : 0.0f);
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
