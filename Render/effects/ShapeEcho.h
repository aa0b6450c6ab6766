// "VE_Shape_Echo": the layer's picture cut into a shape (a signed distance
// function: 1 circle, 2 ring, 3 diagonal cross, 4 triangle, 5 rectangle,
// 6 hexagon, 7 octagon, 8 upright cross, 9 notched diamond) and repeated as up
// to twenty echoes, each moved, scaled, turned, grown and faded a step further,
// every one with a soft shadow or a stroke along its edge, over the picture.
//
// Parameters by index: 1 shape type, 2 and 3 sizes, 4 centre, 5 shape
// rotation, 6 invert, 7 hide background, 9 shadow mode, 10 to 12 shadow size,
// colour and alpha (%), 13 to 15 stroke width, colour and alpha (%), 18 echo
// count, 19 and 20 size steps, 21 and 22 offset steps, 23 and 24 scale steps
// (%), 25 rotation step, 26 opacity step (%). Lengths are layer pixels.
#pragma once

#include <string>

#include "effects/GeneralEffectBase.h"
#include "foundation/Affine.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ShapeEcho : public GeneralEffectBase {
public:
    static constexpr int kMaxEchoes = 20;

    explicit ShapeEcho(RenderLayer* layer);
    ShapeEcho(const ShapeEcho& other) = default;
    ShapeEcho& operator=(const ShapeEcho&) = delete;
    ~ShapeEcho() override;

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture texture, long long frame) override;

    // The distance function of a shape type; empty outside 1 to 9.
    static std::string shapeFunc(int type);

    int shapeType() const { return mShapeType; }
    int echoCount() const { return mEchoCount; }
    int programBuilds() const { return mProgramBuilds; }

private:
    void buildShader();

    GLShaderHandle mShader;
    GLQuad mQuad;
    int mShapeType = 0;
    float mSize1 = 300.0f;
    float mSize2 = 50.0f;
    Vec2 mCenter;
    float mShapeRotation = 0.0f;
    bool mShadowMode = true;
    float mShadowSize = 100.0f;
    Color mShadowColor;
    float mShadowAlpha = 0.4f;
    float mStrokeWidth = 10.0f;
    Color mStrokeColor;
    float mStrokeAlpha = 1.0f;
    bool mInvert = false;
    bool mHideBackground = false;
    int mEchoCount = 5;
    float mSize1Step = 0.0f;
    float mSize2Step = 0.0f;
    float mOffsetXStep = 0.0f;
    float mOffsetYStep = 0.0f;
    float mScaleXStep = 0.1f;
    float mScaleYStep = 0.1f;
    float mRotationStep = 0.0f;
    float mOpacityStep = 0.0f;
    Affine mTransforms[kMaxEchoes];
    bool mWarnedType = false;
    int mProgramBuilds = 0;

    static const IndexedParams<ShapeEcho>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
