/*
 * Takes the frame's row, hands it to the derived style through takeRow, then makes the quad and
 * program that style draws with. unprepare drops both, and the next prepareForFrame builds them
 * again.
 */
#include "effects/ShaderLayerStyle.h"

#include "effects/EffectRows.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

namespace Quorvane {
namespace Core {

ShaderLayerStyle::ShaderLayerStyle(RenderAVLayer* layer, unsigned int styleId, size_t rowLength,
                                   const Color& color)
    : RenderLayerStyle(layer, styleId), mColor(color), mRowLength(rowLength) {}

ShaderLayerStyle::~ShaderLayerStyle() {
    mQuad.release();
}

void ShaderLayerStyle::loadFromJson(const rapidjson::Value& json, Config* config) {
    mRows.values = loadLayerStyleRows(json, config, mRowLength, matchName(), rowCheck());
}

void ShaderLayerStyle::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        LayerStyleRow row;
        mRows.take(frame, row);
        mMode = row.mode;
        mColor = row.color;
        takeRow(row);
    }
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    // The blend mode is part of the fragment text, so a new mode needs a new program. The null
    // test covers the first frame, when both modes may still be kBlendNormal.
    if (!mShader || mShaderMode != mMode) {
        mShader.reset(new GLShader(vertexShader(), fragmentShader(mMode)));
        ShaderFaults::setOrigin(mShader.get(), __FILE__);
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
        mShaderMode = mMode;
    }
}

void ShaderLayerStyle::unprepare() {
    mShader.reset();
    mQuad.release();
    RenderPass::unprepare();
}

}  // namespace Core
}  // namespace Quorvane
