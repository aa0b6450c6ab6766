#include "effects/DirectionalBlurEffect.h"

#include <cmath>
#include <cstdlib>

#include "effects/EffectRows.h"
#include "foundation/Numbers.h"
#include "gl/GLTexture.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "log/corelog.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderEffectRegistrar<DirectionalBlurEffect> gRegistrar("ADBE Motion Blur");

// Vertices in the source's pixel space (y down), centred in the output.
const char kVertexShader[] =
    "attribute vec2 position;\n"
    "attribute vec2 inCoords;\n"
    "uniform mat4 projection;\n"
    "uniform vec2 texSize;\n"
    "uniform vec2 offset;\n"
    "uniform lowp float flip;\n"
    "varying vec2 textureCoords;\n"
    "void main() {\n"
    "    vec2 p = vec2(position.x - texSize.x * 0.5 + offset.x, texSize.y * 0.5 - position.y + offset.y);\n"
    "    gl_Position = projection * vec4(p, 0.0, 1.0);\n"
    "    textureCoords = vec2(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0));\n"
    "}\n";

// Samples outside the source count as transparent; colour is weighted by alpha.
const char kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform vec2 texSize;\n"
    "uniform sampler2D texture;\n"
    "uniform vec2 direction;\n"
    "uniform float blur;\n"
    "float pixelStrength(vec2 p) {\n"
    "    return (p.x >= 0.0 && p.x < 1.0 && p.y >= 0.0 && p.y < 1.0) ? 1.0 : 0.0;\n"
    "}\n"
    "vec4 weighted(vec2 p) {\n"
    "    vec4 s = texture2D(texture, p) * pixelStrength(p);\n"
    "    return vec4(s.rgb * s.a, s.a);\n"
    "}\n"
    "void main() {\n"
    "    vec4 colour = weighted(textureCoords);\n"
    "    float amount = 1.0;\n"
    "    for (float i = 1.0; i <= 16384.0; i += 1.0) {\n"
    "        if (i > blur) break;\n"
    "        float percent = i / blur - 0.5;\n"
    "        float weight = 1.0 - abs(percent);\n"
    "        colour += weighted(textureCoords + direction * percent) * weight;\n"
    "        colour += weighted(textureCoords - direction * percent) * weight;\n"
    "        amount += 2.0 * weight;\n"
    "    }\n"
    "    vec4 c = colour / amount;\n"
    "    gl_FragColor = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);\n"
    "}\n";

GLShader* makeShader() {
    GLShader* shader = new GLShader(kVertexShader, kFragmentShader);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

DirectionalBlurEffect::DirectionalBlurEffect(RenderLayer* layer)
    : RenderEffect(layer), mShader(makeShader()) {}

DirectionalBlurEffect::DirectionalBlurEffect(const DirectionalBlurEffect& other)
    : RenderEffect(other), mShader(makeShader()), mRows(other.mRows) {}

DirectionalBlurEffect::~DirectionalBlurEffect() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
}

void DirectionalBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    for (const std::vector<double>& row : loadEffectArrayRows(json, config, 2))
        mRows.push_back({static_cast<float>(row[0]), static_cast<float>(row[1])});
}

void DirectionalBlurEffect::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        Row row{mDirection, mLength};
        pickEffectRow(mRows, frame, row);
        mDirection = row.direction;
        mLength = row.length;
    }
    if (parent()) willExtendLayerSize(parent()->layerSizeExtendData(), frame);
    RenderEffect::prepareForFrame(frame);
}

bool DirectionalBlurEffect::willExtendLayerSize(LayerSizeExtendData& data, long long) {
    RenderLayer* layer = parent();
    if (!layer || layer->isCollapse() || layer->isAdjustmentLayer()) return false;
    const float length = std::round(mLength);
    if (length < 1.0f) return false;
    const Vec2i size(clampToInt(std::abs(double(data.lastSize.x) + 2.0 * length)),
                     clampToInt(std::abs(double(data.lastSize.y) + 2.0 * length)));
    // A layer that would outgrow any picture keeps its size.
    if (!pictureSizeAllowed(size.x, size.y)) {
        if (!mSizeRefusedLogged)
            VELogWarn("%s: length %g would make the layer %d x %d, %s; the layer is not extended",
                      matchName().c_str(), double(length), size.x, size.y, pictureLimitsText().c_str());
        mSizeRefusedLogged = true;
        return false;
    }
    data.offset += Vec2(length, length);
    data.lastOffset = Vec2(length, length);
    data.size = size;
    const Vec2i scaled = mManager ? mManager->settings().convertByResolutionRatio(data.size) : data.size;
    if (scaled.x > 4096 || scaled.y > 4096)
        VELogWarn("(%s extended size:[%d, %d], Origin Size:[%d, %d]).It is not recommended that the "
                  "material size exceed 4096.",
                  matchName().c_str(), data.size.x, data.size.y, data.lastSize.x, data.lastSize.y);
    return true;
}

void DirectionalBlurEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0 || !parent()) return;
    const LayerSizeExtendData& d = parent()->layerSizeExtendData();
    Vec2i a = d.lastSize, b = d.size;
    Vec2 o = d.lastOffset;
    float length = mLength;
    if (mManager) {
        const RenderSettings& settings = mManager->settings();
        a = settings.convertByResolutionRatio(a);
        b = settings.convertByResolutionRatio(b);
        o = settings.convertByResolutionRatio(o);
        length = settings.convertByResolutionRatio(length);
    }
    if (a.x <= 0 || a.y <= 0) return;
    if (b != mLastViewSize) {
        // Source rows run downward: its top row lands at the top of the target.
        mProjection.setOrtho(-b.x / 2.0f, b.x / 2.0f, b.y / 2.0f, -b.y / 2.0f, -1.0f, 100.0f);
        mLastViewSize = b;
    }
    const float m = std::round(length * 0.5f);
    const float w = static_cast<float>(a.x), h = static_cast<float>(a.y);
    const float quad[16] = {w + m, -m,    1 + m / w, 1 + m / h, w + m, h + m, 1 + m / w, -m / h,
                            -m,    -m,    -m / w,    1 + m / h, -m,    h + m, -m / w,    -m / h};
    mQuad.upload(quad);

    Driver::GL()->glDisable(GL_BLEND);
    mShader->useProgram();
    const float angle = (mDirection - 270.0f) * 0.017453292f;
    mShader->setUniform2f("offset", o.x, -o.y);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform2f("texSize", static_cast<float>(b.x), static_cast<float>(b.y));
    mShader->setUniform2f("direction", length * std::cos(angle) / w, length * std::sin(angle) / h);
    mShader->setUniform1f("blur", length);
    mQuad.draw(*mShader, GL_TRIANGLE_STRIP);
}

}  // namespace Core
}  // namespace Quorvane
