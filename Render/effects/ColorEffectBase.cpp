/*
 * Shared machinery for colour effects that differ only in a fragment shader body and a list of
 * floats. A subclass passes both to the constructor; loadFromJson collects rows, prepareForFrame
 * copies the frame's row into mValues, and drawSelf draws a full-target quad after the subclass
 * has set its uniforms from those values.
 */
#include "effects/ColorEffectBase.h"

#include "effects/EffectRows.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

namespace Quorvane {
namespace Core {

namespace {

const char kFragmentHead[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform sampler2D texture;\n";

int linesIn(const char* text) {
    int lines = 0;
    for (const char* c = text; *c; ++c) lines += *c == '\n';
    return lines;
}

GLShader* makeShader(const std::string& fragmentShader, const char* origin) {
    GLShader* shader = new GLShader(kFlipQuadVertexShader, fragmentShader);
    // The head adds five lines, so the subclass's first line is the sixth of the compiled text;
    // the count lets positions be related to the subclass's own source.
    ShaderFaults::setOrigin(shader, origin, linesIn(kFragmentHead));
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

// The number of defaults fixes how many values the effect has. mShader is built from
// mFragmentShader, so the class must declare mFragmentShader first, as members are initialised in
// declaration order.
ColorEffectBase::ColorEffectBase(RenderLayer* layer, const char* fragmentShader, RowKind kind,
                                 std::vector<float> defaults, size_t optional, std::vector<size_t> colours,
                                 const char* origin)
    : RenderEffect(layer),
      mFragmentShader(std::string(kFragmentHead) + fragmentShader),
      mKind(kind),
      mOptional(optional),
      mColours(std::move(colours)),
      mValues(std::move(defaults)),
      mShader(makeShader(mFragmentShader, origin)) {}

ColorEffectBase::~ColorEffectBase() {
    mQuad.release();
}

void ColorEffectBase::loadFromJson(const rapidjson::Value& json, Config* config) {
    if (mKind == RowKind::kScalar) {
        const size_t count = mValues.size();
        // A scalar row fills every value with the same number.
        appendEffectScalarRows(
                json, config, mRows, [count](double v) { return std::vector<float>(count, static_cast<float>(v)); },
                [this](double v) { checkRow({v}); });
        return;
    }
    // Trailing optional values may be left out of a row: four defaults with one optional require
    // three. The optional count must not exceed the defaults, or this unsigned subtraction wraps.
    const size_t length = mValues.size() - mOptional;
    const ArrayRowCheck colours = mColours.empty() ? ArrayRowCheck() : rowColoursAt(mColours);
    const std::vector<double> withoutData(mValues.begin(), mValues.end());
    appendEffectArrayRows(
            json, config, length, mOptional, mRows,
            [](const std::vector<double>& row) { return std::vector<float>(row.begin(), row.end()); },
            [this, &colours](const std::vector<double>& row) {
                // Without colour positions the check is empty and must not be called.
                if (colours) colours(row);
                checkRow(row);
            },
            &withoutData);
}

void ColorEffectBase::prepareForFrame(long long frame) {
    mRows.take(frame, mValues);
    RenderEffect::prepareForFrame(frame);
}

void ColorEffectBase::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    // Comes after the shared uniforms and inside the pass scope, just before the draw that uses
    // them.
    setEffectUniforms(*mShader, input);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
