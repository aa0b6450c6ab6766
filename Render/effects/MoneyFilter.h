// "VE_Money_Filter": the layer redrawn as a banknote engraving, six layers of
// sine-wave lines whose presence follows the posterised brightness of the
// picture, in an ink colour or the picture's own, over white or transparent
// paper. Parameters by index: 1 wave width, 2 wave height, 3 threshold
// (percent), 4 ink colour, 5 ink from the picture, 6 origin (output pixels,
// not scaled), 7 hide the paper.
#pragma once

#include "effects/IndexedQuadEffect.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class MoneyFilter : public IndexedQuadEffect {
public:
    explicit MoneyFilter(RenderLayer* layer);
    MoneyFilter(const MoneyFilter& other) = default;
    MoneyFilter& operator=(const MoneyFilter&) = delete;

    float threshold() const { return mThreshold; }

protected:
    void setUniforms(GLShader& shader, const Vec2i& viewPort) override;

private:
    float mWaveWidth = 10.0f;
    float mWaveHeight = 5.0f;
    float mThreshold = 0.5f;
    Color mInkColor;
    bool mInkFromImage = false;
    Vec2 mOrigin;
    bool mHideBackground = false;

    static const IndexedParams<MoneyFilter>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
