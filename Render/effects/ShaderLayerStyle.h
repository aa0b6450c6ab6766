// Base of the layer styles that draw one quad over the chain's target with a
// program built for the frame's blend mode (colour overlay, stroke). Keeps
// the rows, the frame's blend mode and colour, the program and the quad.
#pragma once

#include <string>
#include <vector>

#include "effects/LayerStyleRows.h"
#include "foundation/BakedTrack.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ShaderLayerStyle : public RenderLayerStyle {
public:
    ~ShaderLayerStyle() override;

    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // Takes the frame's row, then makes the quad and, for a new blend mode, the program.
    void prepareForFrame(long long frame) override;
    void unprepare() override;
    bool hasAnimation() override { return mRows.values.size() > 1; }
    bool sameBetween(long long t0, long long t1) const override { return sameStyleRowAt(mRows, t0, t1); }
    // The program draws the whole target with blending off once prepared.
    bool fillsTarget() const override { return mShader && mQuad.ready(); }

protected:
    // rowLength: numbers in a row of "data"; color: the colour without rows.
    ShaderLayerStyle(RenderAVLayer* layer, unsigned int styleId, size_t rowLength, const Color& color);
    // Copies the rows, the current values and the program; the quad copies empty.
    ShaderLayerStyle(const ShaderLayerStyle& other) = default;

    // The row of the frame was taken: its values after the colour.
    virtual void takeRow(const LayerStyleRow& row) {}
    // Names the numbers of a row (blend mode, colour, values) the style cannot use as written.
    virtual ArrayRowCheck rowCheck() const { return nullptr; }
    virtual std::string vertexShader() const = 0;
    virtual std::string fragmentShader(BlendMode mode) const = 0;

    GLShaderHandle mShader;
    GLQuad mQuad;
    BlendMode mMode = kBlendNormal;
    Color mColor;

private:
    size_t mRowLength;
    BakedTrack<LayerStyleRow> mRows{BakedTrack<LayerStyleRow>::Rule::kFromZero};
    BlendMode mShaderMode = kBlendNormal;
};

}  // namespace Core
}  // namespace Quorvane
