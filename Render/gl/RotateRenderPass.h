// Draws a texture turned by 0, 90, 180 or 270 degrees, and mirrored left to
// right after the turn when asked, into a target of its own, always in
// rendered (bottom row first) order.
#pragma once

#include "gl/GLQuad.h"
#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class GLShader;

class RotateRenderPass : public RenderPass {
public:
    enum RotationType : int {
        kRotationNone = 0,
        kRotation90 = 1,
        kRotation180 = 2,
        kRotation270 = 3,
    };

    // width x height is the input size; the output swaps them for quarter turns.
    RotateRenderPass(int width, int height, RotationType type, bool mirrored = false);
    // Degrees are taken modulo 360 and rounded to the nearest quarter turn (45 -> none, 46 -> 90).
    RotateRenderPass(int width, int height, int degrees);
    ~RotateRenderPass() override;

    RotationType rotationType() const { return mRotationType; }
    bool mirrored() const { return mMirrored; }
    // 0 until the first draw.
    unsigned int getRotatedTexture();

    void drawSelf(GLTexture texture, long long time) override;
    void unprepare() override;
    void prepareForFrame(long long time) override;

private:
    static RotationType typeForDegrees(int degrees);

    RotationType mRotationType = kRotationNone;
    bool mMirrored = false;
    GLQuad mQuad;
    GLShader* mShader = nullptr;
    GLRenderDestination* mRotatedDestination = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
