#include "effects/VenetianBlindsEffect.h"

#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Stripes counted from the middle line at maxDist from the start line; a
// width of 0 or less leaves the picture unchanged. "feather" takes no part.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D texture;
uniform float completion;
uniform float angle;
uniform float width;
uniform float feather;
uniform vec2 startPoint;
uniform vec4 corner;
varying vec2 textureCoords;
float pointToLineLength(vec2 p, vec2 p0, vec2 p1) {
    vec2 v = p1 - p0;
    vec2 w = p - p0;
    float b = dot(w, v) / dot(v, v);
    return distance(p, p0 + b * v);
}
void main() {
    vec4 c = texture2D(texture, textureCoords);
    if (width <= 0.0) {
        gl_FragColor = c;
        return;
    }
    float a = angle * 0.017453292519943;
    vec2 on = mat2(cos(a), -sin(a), sin(a), cos(a)) * vec2(0.0, 1.0);
    float maxDist = (pointToLineLength(corner.xy, vec2(0.0), on) + pointToLineLength(corner.zw, vec2(0.0), on)) * 0.5;
    float d = pointToLineLength(gl_FragCoord.xy, startPoint, startPoint + on);
    float side = step(maxDist, d);
    d = abs(d - maxDist);
    float local = mod(d, width);
    float limit = mix(1.0 - completion, completion, side) * width;
    float s = step(limit, local);
    float alpha = mix(1.0 - s, s, side);
    gl_FragColor = vec4(c.rgb, c.a * alpha);
}
)";

GLShader* newProgram() { return EffectQuad::program("inCoords", "textureCoords", kFragmentShader); }

void makeFloatTable(EffectDataTable<float>& table) {
    table.firstFrame = EffectDataTable<float>::FirstFrame::kFloat;
    table.minimumRows = 2;
}

}  // namespace

void CalculateCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                     const std::string& cornerName) {
    float a = std::fmod(angle, 360.0f);
    if (a < 0.0f) a += 360.0f;
    const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
    if (a >= 0.0f && a < 90.0f) {
        shader->setUniform2f(startName, 0.0f, H);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 90.0f && a < 180.0f) {
        shader->setUniform2f(startName, W, H);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 180.0f && a < 270.0f) {
        shader->setUniform2f(startName, W, 0.0f);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 270.0f && a < 360.0f) {
        shader->setUniform2f(startName, 0.0f, 0.0f);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    }
}

VenetianBlindsEffect::VenetianBlindsEffect(RenderLayer* layer) : RenderEffect(layer), mShader(newProgram()) {
    for (EffectDataTable<float>* t : {&mCompletionTable, &mDirectionTable, &mWidthTable, &mFeatherTable})
        makeFloatTable(*t);
}

VenetianBlindsEffect::~VenetianBlindsEffect() = default;

void VenetianBlindsEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    mHasAnimation = false;
    const rapidjson::Value* data = EffectJson::member(json, "data");
    if (!data) return;
    if (data->IsArray()) {
        // Four numbers; anything else is ignored whole.
        if (data->Size() < 4) return;
        for (rapidjson::SizeType i = 0; i < 4; ++i)
            if (!(*data)[i].IsNumber()) return;
        mCompletion = static_cast<float>((*data)[0].GetDouble() / 100.0);
        mDirection = static_cast<float>((*data)[1].GetDouble());
        mWidth = static_cast<float>((*data)[2].GetDouble());
        mFeather = static_cast<float>((*data)[3].GetDouble());
        return;
    }
    if (!data->IsString()) return;
    rapidjson::Document document;
    if (!EffectJson::loadDataDocument(config, data->GetString(), document) || !document.IsObject()) return;
    mHasAnimation = true;
    auto number = [](const rapidjson::Value& v, float& out) {
        if (!v.IsNumber()) return false;
        out = static_cast<float>(v.GetDouble());
        return true;
    };
    auto percent = [](const rapidjson::Value& v, float& out) {
        if (!v.IsNumber()) return false;
        out = static_cast<float>(v.GetDouble() / 100.0);
        return true;
    };
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        const rapidjson::Value& v = it->value;
        if (!v.IsObject()) continue;
        EffectDataTable<float>* table = nullptr;
        float* current = nullptr;
        if (it->name == "completion") {
            mCompletionTable.load(v, percent);
            table = &mCompletionTable;
            current = &mCompletion;
        } else if (it->name == "direction") {
            mDirectionTable.load(v, number);
            table = &mDirectionTable;
            current = &mDirection;
        } else if (it->name == "width") {
            mWidthTable.load(v, number);
            table = &mWidthTable;
            current = &mWidth;
        } else if (it->name == "feather") {
            mFeatherTable.load(v, number);
            table = &mFeatherTable;
            current = &mFeather;
        }
        // A loaded table's first row is the current value until frames pick others.
        if (table && !table->rows.empty()) *current = table->rows.front();
    }
}

void VenetianBlindsEffect::prepareForFrame(long long t) {
    if (mHasAnimation) {
        if (const float* v = mCompletionTable.rowAt(t)) mCompletion = *v;
        if (const float* v = mDirectionTable.rowAt(t)) mDirection = *v;
        if (const float* v = mWidthTable.rowAt(t)) mWidth = *v;
        if (const float* v = mFeatherTable.rowAt(t)) mFeather = *v;
    }
    RenderEffect::prepareForFrame(t);
}

void VenetianBlindsEffect::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    OpenGLSuite* gl = Driver::GL();
    const Vec2i size = WarpMeshProgram::scaled(mManager, parent()->layerSizeExtendData().size);
    gl->glDisable(GL_BLEND);
    mShader->useProgram();
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    CalculateCorner(mShader.get(), mDirection, size, "startPoint", "corner");
    mShader->setUniform1f("completion", mCompletion);
    mShader->setUniform1f("angle", mDirection);
    const RenderSettings* settings = mManager ? &mManager->settings() : nullptr;
    mShader->setUniform1f("width", settings ? settings->convertByResolutionRatio(mWidth) : mWidth);
    mShader->setUniform1f("feather", settings ? settings->convertByResolutionRatio(mFeather) : mFeather);
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
