/*
 * Recolours a layer through a tiled look-up picture taken from another layer, and does the same
 * look-up on the CPU for a plain pixel buffer. loadFromJson stores where the look-up layer is, the
 * table type and the intensity rows; prepareForFrame settles the frame's intensity, and drawSelf
 * finds the layer, prepares it and draws one quad with both pictures bound. The shader and
 * lookUpPixels are two forms of the same arithmetic: a change to the tile layout, the blue blend
 * or the intensity in one has to be made in the other. The numbers 64/8/512 and 16/4/64 (levels,
 * tiles per row, side) also appear in both.
 */
#include "effects/LookUpImageEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sstream>

#include "effects/EffectRows.h"
#include "foundation/FileManager.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// flip_previous must be 1 or -1. With 1 the coordinate becomes y * 1 + 0, unchanged; with -1 it
// becomes y * -1 + 1, which turns the picture over.
const char kVertexShader[] =
    "attribute vec2 position;\n"
    "attribute vec2 inCoords;\n"
    "varying vec2 textureCoords;\n"
    "uniform lowp float flip_previous;\n"
    "void main() {\n"
    "    gl_Position = vec4(position, 0.0, 1.0);\n"
    "    textureCoords = vec2(inCoords.x, inCoords.y * sign(flip_previous) + step(flip_previous, 0.0));\n"
    "}\n";

// levels: levels of blue; tiles: tiles per row; size: image size in pixels.
std::string fragmentShader(int levels, int tiles, int size) {
    std::ostringstream out;
    // The classic locale keeps the digit grouping of a global locale out of the numbers written
    // into the GLSL text.
    out.imbue(std::locale::classic());
    // tileCoords insets each tile by half a texel, so red 0 and red 1 hit the centres of its first
    // and last texels and linear filtering does not mix in the neighbouring tile. For the 512
    // table, red 1 lands at 0.5 + 63 = 63.5 texels into a 64 texel tile. The "1.0 -" places the
    // table's top row at the upper end of the texture's vertical axis.
    out << "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "varying vec2 textureCoords;\n"
           "uniform sampler2D texture;\n"
           "uniform sampler2D lookUpTexture;\n"
           "uniform float intensity;\n"
           "uniform lowp float flip_source;\n"
           "const float kTiles = "
        << tiles << ".0;\nconst float kTile = 1.0 / kTiles;\nconst float kTexel = 1.0 / " << size
        << ".0;\n"
           "vec2 tileCoords(float tile, vec2 redGreen) {\n"
           "    float row = floor(tile / kTiles);\n"
           "    float column = tile - row * kTiles;\n"
           "    vec2 p = vec2(column * kTile + 0.5 * kTexel + (kTile - kTexel) * redGreen.x,\n"
           "                  1.0 - (row * kTile + 0.5 * kTexel + (kTile - kTexel) * redGreen.y));\n"
           "    p.y = p.y * sign(flip_source) + step(flip_source, 0.0);\n"
           "    return p;\n"
           "}\n"
           "void main() {\n"
           "    vec4 c = texture2D(texture, textureCoords);\n"
           "    float blue = c.b * "
        << levels - 1
        << ".0;\n"
           "    vec4 first = texture2D(lookUpTexture, tileCoords(floor(blue), c.rg));\n"
           "    vec4 second = texture2D(lookUpTexture, tileCoords(ceil(blue), c.rg));\n"
           "    vec4 mapped = mix(first, second, fract(blue));\n"
           "    gl_FragColor = mix(c, vec4(mapped.rgb, c.a), intensity);\n"
           "}\n";
    return out.str();
}

// Where a level (0 to 255) falls along the `levels` steps of a table: the
// step below, the fraction towards the next one, and for blue the first
// texel (byte offset) of the tiles of the steps below and above.
struct TableSteps {
    int index[256];
    float fraction[256];
    int tileBelow[256];
    int tileAbove[256];
    TableSteps(int levels, int tiles, int size) {
        for (int v = 0; v < 256; ++v) {
            // For 64 levels, v = 200 gives 49.41: index 49, fraction 0.41, step above 50. Tile 49
            // is in row 6, column 1, so tileBelow is (6 * 64 * 512 + 1 * 64) * 4 = 786688.
            const float at = static_cast<float>(v) / 255.0f * static_cast<float>(levels - 1);
            index[v] = static_cast<int>(std::floor(at));
            fraction[v] = at - static_cast<float>(index[v]);
            // Rounded up rather than taken as index + 1: at v = 255 the position is exactly the
            // last level, both steps are the same, and tileAbove stays inside the table.
            const int above = static_cast<int>(std::ceil(at));
            tileBelow[v] = ((index[v] / tiles) * levels * size + (index[v] % tiles) * levels) * 4;
            tileAbove[v] = ((above / tiles) * levels * size + (above % tiles) * levels) * 4;
        }
    }
};

// Red, green and blue of a pixel as floats, with the same operations in
// either form.
#if defined(__SSE2__)
using Texel = __m128;
// Copies the four bytes with memcpy because p need not be aligned, then widens them to floats.
// Alpha rides along in the fourth lane and is dropped by store.
inline Texel texel(const unsigned char* p) {
    int bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
}
inline Texel lerp(Texel a, Texel b, float t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t))); }
// Rounded into the pixel's first three bytes (alpha kept).
inline void store(unsigned char* p, Texel v) {
    v = _mm_min_ps(_mm_set1_ps(255.0f), _mm_max_ps(_mm_setzero_ps(), v));
    // Adding a half before truncating rounds to nearest. The clamp has to come first: 255 becomes
    // 255.5 and truncates back to 255.
    const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
    // Two saturating packs narrow 32 bits to 16 and then to 8, which leaves the four lanes in the
    // lowest four bytes.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(p, &packed, 3);
}
#else
struct Texel {
    float c[3];
};
inline Texel texel(const unsigned char* p) { return {{float(p[0]), float(p[1]), float(p[2])}}; }
inline Texel lerp(Texel a, Texel b, float t) {
    for (int i = 0; i < 3; ++i) a.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return a;
}
inline void store(unsigned char* p, Texel v) {
    // Same clamp, half and truncation as the SSE2 form, so 127.5 becomes 128 in both.
    for (int i = 0; i < 3; ++i) p[i] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, v.c[i])) + 0.5f);
}
#endif

}  // namespace

// Interpolates red and green inside the tiles of the blue steps below and above, blends the two
// results by the blue fraction, then blends with the original by the intensity. The size of
// `table` is not checked here, so the caller must pass a full table for the type. A count of 0
// changes nothing and returns true.
bool LookUpImageEffect::lookUpPixels(int type, const unsigned char* table, float intensity, unsigned char* rgba,
                                     size_t count) {
    const int size = tableSize(type);
    if (size == 0) return false;
    const int levels = type == 1 ? 64 : 16;
    // Both step tables are built once, on the first call with a known type, and are only read
    // afterwards.
    static const TableSteps kSteps64(64, 8, 512);
    static const TableSteps kSteps16(16, 4, 64);
    const TableSteps& step = type == 1 ? kSteps64 : kSteps16;
    // Not limited to 0..1: an intensity above 100 pushes the colour past the mapped one, and store
    // clamps what leaves the byte range.
    const float amount = intensity / 100.0f;
    const size_t row = static_cast<size_t>(size) * 4;
    for (size_t p = 0; p < count; ++p) {
        unsigned char* c = rgba + p * 4;
        const int ri = step.index[c[0]], gi = step.index[c[1]];
        const float fr = step.fraction[c[0]], fg = step.fraction[c[1]];
        const size_t inTile = static_cast<size_t>(gi) * row + static_cast<size_t>(ri) * 4;
        // At a tile's last level the next texel's weight is 0: the tap stays in the tile.
        const size_t across = ri + 1 < levels ? 4 : 0;
        // Without this, green level 63 in the bottom row of tiles would read a row past the end of
        // the table.
        const size_t down = gi + 1 < levels ? row : 0;
        Texel mapped[2];
        for (int k = 0; k < 2; ++k) {
            const unsigned char* t = table + (k == 0 ? step.tileBelow[c[2]] : step.tileAbove[c[2]]) + inTile;
            mapped[k] = lerp(lerp(texel(t), texel(t + across), fr), lerp(texel(t + down), texel(t + down + across), fr),
                             fg);
        }
        // The pixel and its blue fraction are read as arguments before store writes, which is what
        // lets the result go back in place.
        store(c, lerp(texel(c), lerp(mapped[0], mapped[1], step.fraction[c[2]]), amount));
    }
    return true;
}

LookUpImageEffect::LookUpImageEffect(RenderLayer* layer) : RenderEffect(layer) {}

LookUpImageEffect::~LookUpImageEffect() {
    mQuad.release();
}

// A missing or mistyped entry leaves its member as it was. Without a usable "layer" the index
// stays at -1, getLayer finds nothing and isValid turns the effect off.
void LookUpImageEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    if (!json.IsObject()) return;
    auto data = json.FindMember("data");
    if (data == json.MemberEnd() || !data->value.IsObject()) return;
    const rapidjson::Value& d = data->value;
    auto layer = d.FindMember("layer");
    if (layer != d.MemberEnd()) {
        if (layer->value.IsInt())
            mLayerIndex = layer->value.GetInt();
        else if (layer->value.IsString())
            mLayerId = layer->value.GetString();
    }
    auto type = d.FindMember("type");
    // Stored unchecked; isValid and drawSelf refuse anything but 1 and 2.
    if (type != d.MemberEnd() && type->value.IsInt()) mType = type->value.GetInt();
    auto intensity = d.FindMember("intensity");
    if (intensity != d.MemberEnd()) appendScalarRows("intensity", intensity->value, config, mIntensityRows);
}

RenderLayer* LookUpImageEffect::getLayer() {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp) return nullptr;
    // An id takes precedence over the index.
    if (!mLayerId.empty()) return comp->layer(mLayerId);
    const std::vector<RenderLayer*> layers = comp->layers();
    const int count = static_cast<int>(layers.size());
    if (mLayerIndex < 0 || mLayerIndex >= count) return nullptr;
    // With five layers, index 0 gives layers[4] and index 4 gives layers[0].
    return layers[count - 1 - mLayerIndex];
}

// Writes `file` and `why` only when it returns false; either may be null.
bool LookUpImageEffect::tableUsable(std::string* file, std::string* why) {
    RenderLayer* lookUp = getLayer();
    if (!lookUp || !(lookUp->layerType() & kAVLayer)) return true;
    auto* av = dynamic_cast<RenderAVLayer*>(lookUp);
    if (!av) return true;  // a layer of another kind draws its own picture
    AVSource* source = av->layerSource();
    std::string name;
    std::string cause;
    if (!source) {
        // There is no path to name here, so the text describes the layer and its asset and still
        // reads well in isValid's message.
        name = "of layer '" + lookUp->layerID() + "' (asset " + av->sourceID() + ")";
        cause = "the layer shows no picture: its file was refused or not loaded";
    } else if (source->sourceType() != kAVFile || (source->isValid() && source->width(false) > 0)) {
        return true;
    } else {
        name = source->mainFile();
        if (name.empty())
            cause = "its file name is refused";
        else if (!FileManager::exist(name))
            cause = "the file does not exist";
        else
            cause = "it is no picture that can be read";
    }
    if (file) *file = name;
    if (why) *why = cause;
    return false;
}

bool LookUpImageEffect::isValid() {
    if ((mType != 1 && mType != 2) || !getLayer()) return false;
    std::string file;
    std::string why;
    if (tableUsable(&file, &why)) return true;
    // The flag is never cleared, so one effect logs at most once even though the check runs on
    // every call. A copy takes the flag along with the other members.
    if (!mTableReported) {
        mTableReported = true;
        VELogError("Look-up filter %s of layer '%s': its table %s cannot be used (%s); the layer is drawn "
                   "without the filter",
                   matchName().c_str(), parent() ? parent()->layerID().c_str() : "", file.c_str(), why.c_str());
    }
    return false;
}

bool LookUpImageEffect::hasAnimation() {
    // A single intensity row is a constant; from two rows on the value can change. Otherwise the
    // look-up layer's own animation decides.
    if (mIntensityRows.values.size() > 1) return true;
    RenderLayer* lookUp = getLayer();
    return lookUp && lookUp->hasAnimation();
}

void LookUpImageEffect::prepareForFrame(long long frame) {
    mIntensityRows.take(frame, mIntensity);
    RenderEffect::prepareForFrame(frame);
}

void LookUpImageEffect::drawSelf(GLTexture input, long long frame) {
    RenderLayer* lookUp = getLayer();
    if (input.id == 0 || (mType != 1 && mType != 2) || !lookUp) return;
    // The look-up layer may be the very layer that carries this effect; it is not prepared again
    // from inside its own effect.
    if (lookUp != parent()) lookUp->prepareForFrame(frame);
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    if (!mShader) {
        // Made once, for the type of the first draw.
        mShader.reset(mType == 1 ? new GLShader(kVertexShader, fragmentShader(64, 8, 512))
                                 : new GLShader(kVertexShader, fragmentShader(16, 4, 64)));
        ShaderFaults::setOrigin(mShader.get(), __FILE__);
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
    }
    // Fetched before the pass scope opens, so GL work done to provide the picture cannot disturb
    // the state set for this pass.
    const GLTexture table = lookUp->getSourceTexture();
    GLPassState state{mShader};
    state.noDepth = true;
    GLPassScope pass(state);
    // The input and the table may be stored in different vertical orders, so each has its own flip
    // uniform.
    mShader->setUniform1f("flip_previous", input.flipped ? -1.0f : 1.0f);
    mShader->setUniform1f("flip_source", table.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniformTexture("lookUpTexture", GL_TEXTURE_2D, table.id, 1);
    mShader->setUniform1f("intensity", mIntensity / 100.0f);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
