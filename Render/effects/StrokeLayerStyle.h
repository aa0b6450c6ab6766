// "frameFX/enabled": a stroke outside, inside or centred on the edge of the
// layer's alpha, blended onto what lies under the layer. Rows of "data":
// [blend mode, r, g, b, a, size, position (1 outside, 2 inside, 3 centre)].
// The stroke is drawn from distances to the layer's edge: a first pass finds,
// for every pixel, the nearest inside and outside pixels along its row; the
// second combines the rows into the Euclidean distance, covers pixels up to
// the width with an anti-aliased outer edge and composes the stroke with the
// styled layer (the chain's input), so an earlier colour overlay stays.
#pragma once

#include "effects/BlurToolkit.h"
#include "effects/ShaderLayerStyle.h"
#include "foundation/FreshOnCopy.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination;

class StrokeLayerStyle : public ShaderLayerStyle {
public:
    explicit StrokeLayerStyle(RenderAVLayer* layer);
    // The copy makes its own row-distance target.
    StrokeLayerStyle(const StrokeLayerStyle& other) = default;
    ~StrokeLayerStyle() override;

    std::string matchName() const override { return "frameFX/enabled"; }
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    bool fillsTarget() const override;
    int reach() const override;
    // Outside the layer in the normal mode.
    bool unseenOverOpaque() const override { return mPosition == 1 && mMode == kBlendNormal; }
    // The rows.
    int keptTargets() const override { return 1; }

    static const char kRowsFragmentShader[];

protected:
    void takeRow(const LayerStyleRow& row) override;
    ArrayRowCheck rowCheck() const override;
    std::string vertexShader() const override { return kVertexShader; }
    std::string fragmentShader(BlendMode mode) const override;

private:
    static const char kVertexShader[];
    // Pixels searched on each side: the width plus the anti-aliased edge.
    float searchRadius() const;

    GLShaderHandle mRowsShader;
    FreshOnCopy<GLRenderDestination*> mRows;
    // Size in output pixels (a row's size is converted; the initial 5 is not).
    float mSize = 5.0f;
    int mPosition = 1;
};

}  // namespace Core
}  // namespace Quorvane
