// "CC Radial Blur": a zoom blur along the rays from a centre or a spin blur
// along circles around it, in one full-target pass. Parameters by index:
// 1 variant (1 zoom, 2 fading zoom, 3 two-sided zoom, 5 spin, 6 two-sided
// spin, 7 fading spin, any other none), 2 amount, 3 quality (1 to 100, 100 is
// one sample per pixel of blur), 4 centre in layer pixels. The program holds
// only the active variant's loop and is rebuilt when the variant changes.
// A pixel of up to 96 reads takes them all; longer blurs sum blocks of the
// path (a range of scale factors or angles) by a chain of passes, and the
// last pass adds up to 32 blocks with the variant's weights.
#pragma once

#include <string>
#include <vector>

#include "effects/BlurToolkit.h"
#include "effects/GeneralEffectBase.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class CCRadialBlur : public GeneralEffectBase {
public:
    explicit CCRadialBlur(RenderLayer* layer);
    CCRadialBlur(const CCRadialBlur& other) = default;
    CCRadialBlur& operator=(const CCRadialBlur&) = delete;
    ~CCRadialBlur() override;

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture texture, long long frame) override;

    int variant() const { return mVariant; }
    float amount() const { return mAmount; }
    float quality() const { return mQuality; }
    const Vec2& center() const { return mCenter; }
    int programBuilds() const { return mProgramBuilds; }

    // The fragment stage of a variant: the shared head, the variant's loop, the tail.
    static std::string fragmentSource(int variant);
    void unprepare() override;

    // Most reads a pixel takes itself.
    static constexpr int kDirectReads = 96;

private:
    void buildShader();
    // The chain's blocks and their last pass for a picture of `size` about
    // `center`; false when every pixel reads its samples itself.
    bool planChain(const Vec2i& size, const Vec2& center, float quality, FlowChain::Mode& mode, int& margin,
                   std::vector<std::vector<FlowChain::Tap>>& passes, std::vector<FlowChain::Tap>& blocks) const;

    GLShaderHandle mShader;
    GLQuad mQuad;
    int mVariant = 6;
    float mAmount = 0.0f;
    float mQuality = 10.0f;
    Vec2 mCenter;
    int mProgramBuilds = 0;
    bool mQualityWarned = false;
    FreshOnCopy<FlowChain> mChain;

    static const IndexedParams<CCRadialBlur>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
