#include "effects/LookUpImageEffect.h"

#include <algorithm>
#include <cmath>
#include <locale>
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
    out.imbue(std::locale::classic());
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

// Where a channel's level falls along a tile of `levels` texels: the texel
// below and the fraction towards the next one.
struct TexelStep {
    int index[256];
    float fraction[256];
    explicit TexelStep(int levels) {
        for (int v = 0; v < 256; ++v) {
            const float at = static_cast<float>(v) / 255.0f * static_cast<float>(levels - 1);
            index[v] = static_cast<int>(std::floor(at));
            fraction[v] = at - static_cast<float>(index[v]);
        }
    }
};

}  // namespace

bool LookUpImageEffect::lookUpPixels(int type, const unsigned char* table, float intensity, unsigned char* rgba,
                                     size_t count) {
    const int size = tableSize(type);
    if (size == 0) return false;
    const int levels = type == 1 ? 64 : 16;
    const int tiles = type == 1 ? 8 : 4;
    static const TexelStep kSteps64(64);
    static const TexelStep kSteps16(16);
    const TexelStep& step = type == 1 ? kSteps64 : kSteps16;
    // The tile of each blue level: its first texel, and the next texel's
    // offset across (none at the tile's last level, whose weight is 0).
    int tileStart[64];
    for (int t = 0; t < levels; ++t) tileStart[t] = ((t / tiles) * levels * size + (t % tiles) * levels) * 4;
    const float amount = intensity / 100.0f;
    const size_t row = static_cast<size_t>(size) * 4;
    const size_t last = row * static_cast<size_t>(size) - 4;
    for (size_t p = 0; p < count; ++p) {
        unsigned char* c = rgba + p * 4;
        const int ri = step.index[c[0]], gi = step.index[c[1]];
        const float fr = step.fraction[c[0]], fg = step.fraction[c[1]];
        const float blue = static_cast<float>(c[2]) / 255.0f * static_cast<float>(levels - 1);
        const int b0 = static_cast<int>(std::floor(blue));
        const int b1 = static_cast<int>(std::ceil(blue));
        const float fb = blue - static_cast<float>(b0);
        const size_t inTile = static_cast<size_t>(gi) * row + static_cast<size_t>(ri) * 4;
        const size_t across = ri + 1 < levels ? 4 : 0;
        const size_t down = gi + 1 < levels ? row : 0;
        float mapped[2][3];
        for (int k = 0; k < 2; ++k) {
            const size_t at = std::min(last, static_cast<size_t>(tileStart[k == 0 ? b0 : b1]) + inTile);
            const unsigned char* t00 = table + at;
            const unsigned char* t10 = table + at + across;
            const unsigned char* t01 = table + at + down;
            const unsigned char* t11 = table + at + down + across;
            for (int i = 0; i < 3; ++i) {
                const float top = t00[i] + (t10[i] - t00[i]) * fr;
                const float bottom = t01[i] + (t11[i] - t01[i]) * fr;
                mapped[k][i] = top + (bottom - top) * fg;
            }
        }
        for (int i = 0; i < 3; ++i) {
            const float looked = mapped[0][i] + (mapped[1][i] - mapped[0][i]) * fb;
            const float v = c[i] + (looked - c[i]) * amount;
            c[i] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, v)) + 0.5f);
        }
    }
    return true;
}

LookUpImageEffect::LookUpImageEffect(RenderLayer* layer) : RenderEffect(layer) {}

LookUpImageEffect::~LookUpImageEffect() {
    mQuad.release();
}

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
    if (type != d.MemberEnd() && type->value.IsInt()) mType = type->value.GetInt();
    auto intensity = d.FindMember("intensity");
    if (intensity != d.MemberEnd()) appendScalarRows("intensity", intensity->value, config, mIntensityRows);
}

RenderLayer* LookUpImageEffect::getLayer() {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp) return nullptr;
    if (!mLayerId.empty()) return comp->layer(mLayerId);
    const std::vector<RenderLayer*> layers = comp->layers();
    const int count = static_cast<int>(layers.size());
    if (mLayerIndex < 0 || mLayerIndex >= count) return nullptr;
    return layers[count - 1 - mLayerIndex];
}

bool LookUpImageEffect::tableUsable(std::string* file, std::string* why) {
    RenderLayer* lookUp = getLayer();
    if (!lookUp || !(lookUp->layerType() & kAVLayer)) return true;
    auto* av = dynamic_cast<RenderAVLayer*>(lookUp);
    if (!av) return true;  // a layer of another kind draws its own picture
    AVSource* source = av->layerSource();
    std::string name;
    std::string cause;
    if (!source) {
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
    if (!mTableReported) {
        mTableReported = true;
        VELogError("Look-up filter %s of layer '%s': its table %s cannot be used (%s); the layer is drawn "
                   "without the filter",
                   matchName().c_str(), parent() ? parent()->layerID().c_str() : "", file.c_str(), why.c_str());
    }
    return false;
}

bool LookUpImageEffect::hasAnimation() {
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
    const GLTexture table = lookUp->getSourceTexture();
    GLPassState state{mShader};
    state.noDepth = true;
    GLPassScope pass(state);
    mShader->setUniform1f("flip_previous", input.flipped ? -1.0f : 1.0f);
    mShader->setUniform1f("flip_source", table.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniformTexture("lookUpTexture", GL_TEXTURE_2D, table.id, 1);
    mShader->setUniform1f("intensity", mIntensity / 100.0f);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
