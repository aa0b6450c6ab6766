// "VE_Face_Touch": the beauty filter. Skin-coloured pixels (hue near 0.05) get
// an edge-preserving blur, then the whole picture is whitened, reddened and
// pinked. The fragment program is generated from the settings: each colour
// stage is written in only while its amount is 1 or more. The blur is a row
// pass (SeparableBilateral) and a column pass in the program, with the window
// and its weights as uniforms. Template parameters by index: 1 blur amount,
// 2 skin colour range, 3 whiten, 4 redden, 5 pinking. The camera templates
// drive it through the setters instead.
#pragma once

#include <string>

#include "effects/BlurToolkit.h"
#include "effects/GeneralEffectBase.h"
#include "foundation/FreshOnCopy.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class FaceTouch : public GeneralEffectBase {
public:
    explicit FaceTouch(RenderLayer* layer);
    // The copy makes its program afresh.
    FaceTouch(const FaceTouch& other) = default;
    FaceTouch& operator=(const FaceTouch&) = delete;
    ~FaceTouch() override;

    // Clamped to [0, 30]; a new integer part rebuilds the program.
    void setBlurAmount(float value);
    // Clamped to [0, 100].
    void setSkinColorRange(float value);
    // Clamped to [0, 100]; the stage is in the program while the amount is >= 1.
    void setWhiten(float value);
    void setRedden(float value);
    void setPinking(float value);

    float getBlurAmount() const { return mBlurAmount; }
    float getSkinColorRange() const { return mSkinColorRange; }
    float getWhiten() const { return mWhiten; }
    float getRedden() const { return mRedden; }
    float getPinking() const { return mPinking; }
    bool whiteningOn() const { return mWhiteningOn; }
    bool reddeningOn() const { return mReddeningOn; }
    bool pinkingOn() const { return mPinkingOn; }
    bool needsRebuild() const { return mRebuild; }
    // The program last generated, or copied with the effect (empty before the first draw).
    GLShader* shader() const { return mShader.get(); }
    // The skin blur's passes (a wide window samples its far taps unless set otherwise).
    SeparableBilateral& passes() { return mPasses; }

    static float normpdf(float x, float sigma);
    // The fragment text for the current blur amount and stage flags.
    std::string fragmentSource() const;
    void buildShader();

    void drawSelf(GLTexture input, long long frame) override;

private:

    GLShaderHandle mShader;
    // The row pass of the skin blur.
    SeparableBilateral mPasses;
    GLQuad mQuad;
    float mBlurAmount = 9.0f;
    float mSkinColorRange = 10.0f;
    float mWhiten = 30.0f;
    float mRedden = 0.0f;
    float mPinking = 0.0f;
    bool mWhiteningOn = true;
    bool mReddeningOn = false;
    bool mPinkingOn = false;
    PendingFlag mRebuild;

    static const IndexedParams<FaceTouch>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
