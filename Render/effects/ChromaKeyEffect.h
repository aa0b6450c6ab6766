// "VE_Chroma_Key": removes a key colour. Pixels whose chroma (BT.709 Cb, Cr)
// lies within the similarity of the key's become transparent, a soft edge
// follows over the smoothness, and colour near the key is pulled toward grey
// over the spill band. Template parameters by index: 1 key colour,
// 2 similarity, 3 smoothness, 4 spill (thousandths of chroma distance). The
// camera templates drive it through the setters instead.
#pragma once

#include "effects/GeneralEffectBase.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ChromaKeyEffect : public GeneralEffectBase {
public:
    explicit ChromaKeyEffect(RenderLayer* layer);
    ChromaKeyEffect(const ChromaKeyEffect& other) = default;
    ChromaKeyEffect& operator=(const ChromaKeyEffect&) = delete;
    ~ChromaKeyEffect() override;

    void setKeyColor(const Color& color);
    // Each clamped to [1, 1000].
    void setSimilarity(float value);
    void setSmoothness(float value);
    void setSpillReduce(float value);

    const Vec2& keyChroma() const { return mKeyChroma; }
    float similarity() const { return mSimilarity; }
    float smoothness() const { return mSmoothness; }
    float spill() const { return mSpill; }

    void drawSelf(GLTexture input, long long frame) override;

private:
    GLShaderHandle mShader;
    GLQuad mQuad;
    Vec2 mKeyChroma;
    Color mKeyColor;
    float mSimilarity = 150.0f;
    float mSmoothness = 70.0f;
    float mSpill = 300.0f;

    static const IndexedParams<ChromaKeyEffect>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
