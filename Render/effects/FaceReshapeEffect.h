// "VE_Face_ReShape": reshapes up to three faces of a layer from 68-point
// landmarks (x then y per point, in unscaled pixels of the layer's extended
// size, y down from the picture's top row): slimmer cheeks, face lift, jaw shave,
// chin, nose length and width, mouth size and eye size, all as local inverse
// warps in one pass. Faces and strengths come from the caller between frames;
// a template leaves no faces, and without faces the input is copied.
#pragma once

#include <cstddef>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class VE_EXPORT FaceReshapeEffect : public RenderEffect {
public:
    static constexpr size_t kLandmarkFloats = 136;
    static constexpr int kMaxFaces = 3;

    struct FaceInfo {
        std::vector<float> landmarks;
        Vec2 leftEyeCenter{0.0f, 0.0f};
        Vec2 rightEyeCenter{0.0f, 0.0f};
        float eyeDistance = 0.0f;
        bool valid = false;

        // Copies the points; the eye centres and their distance are computed
        // only from exactly 136 floats. The float argument plays no part.
        void updateLandmark(const float* points, size_t count, float);
        Vec2 getLandmark(size_t index) const;
    };

    explicit FaceReshapeEffect(RenderLayer* layer);
    // Strengths only: the copy starts without faces.
    FaceReshapeEffect(const FaceReshapeEffect& other);
    FaceReshapeEffect& operator=(const FaceReshapeEffect&) = delete;
    ~FaceReshapeEffect() override;

    void drawSelf(GLTexture input, long long frame) override;
    void loadFromJson(const rapidjson::Value&, Config*) override {}
    bool hasAnimation() override { return false; }
    std::string matchName() const override { return "VE_Face_ReShape"; }

    void addFace(const float* points, size_t count);
    void clearFaces();
    const std::vector<FaceInfo*>& faces() const { return *mFaces; }

    void updateFaceShaveStrength(float v) { changeFinite("face shave strength", mFaceShaveStrength, v); }
    void updateEyeEnlargeStrength(float v) { changeFinite("eye enlarge strength", mEyeEnlargeStrength, v); }
    void updateChinChangeStrength(float v) { changeFinite("chin change strength", mChinChangeStrength, v); }
    void updateFaceSlimStrength(float v) { changeFinite("face slim strength", mFaceSlimStrength, v); }
    void updateMouthAdjustStrength(float v) { changeFinite("mouth adjust strength", mMouthAdjustStrength, v); }
    void updateNoseAdjustStrength(float v) { changeFinite("nose adjust strength", mNoseAdjustStrength, v); }
    void updateNoseWidthStrength(float v) { changeFinite("nose width strength", mNoseWidthStrength, v); }
    float eyeEnlargeStrength() const { return mEyeEnlargeStrength; }
    float noseAdjustStrength() const { return mNoseAdjustStrength; }

    GLShader* warpProgram() const { return mWarpShader.get(); }

private:
    GLShaderHandle mWarpShader;
    GLShaderHandle mCopyShader;
    GLQuad mQuad;
    float mFaceShaveStrength = 0.0f;
    float mEyeEnlargeStrength = 0.0f;
    float mChinChangeStrength = 0.0f;
    float mFaceSlimStrength = 0.0f;
    float mMouthAdjustStrength = 0.0f;
    float mNoseAdjustStrength = 0.0f;
    float mNoseWidthStrength = 0.0f;
    // Owned; deleted by clearFaces().
    FreshOnCopy<std::vector<FaceInfo*>> mFaces;
};

}  // namespace Core
}  // namespace Quorvane
