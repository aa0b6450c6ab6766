// "VE_Face_Landmark_Display": draws up to 68 face landmark points as opaque
// black squares over a copy of the layer. Points are x, y pairs in pixels of
// the effect's target, y downward from the top-left of the layer's own
// content; the caller sets them between frames. Without points the effect is
// a plain copy.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2i.h"
#include "gl/GLBuffer.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class FullScreenRenderPass;
class GLShader;

class VE_EXPORT FaceLandmarkDisplay : public RenderEffect {
public:
    static constexpr size_t kMaxPoints = 68;

    explicit FaceLandmarkDisplay(RenderLayer* layer);
    // The copy makes its own copy pass on its first draw.
    FaceLandmarkDisplay(const FaceLandmarkDisplay& other);
    FaceLandmarkDisplay& operator=(const FaceLandmarkDisplay&) = delete;
    ~FaceLandmarkDisplay() override;

    void drawSelf(GLTexture input, long long frame) override;
    void loadFromJson(const rapidjson::Value&, Config*) override {}
    bool hasAnimation() override { return false; }
    std::string matchName() const override { return "VE_Face_Landmark_Display"; }

    // The point list becomes exactly these `count` floats.
    void updateLandmark(const float* points, size_t count);
    void setPointSize(float size) { changeFinite("point size", mPointSize, size); }
    const std::vector<float>& landmarks() const { return mLandmarks; }
    float pointSize() const { return mPointSize; }

private:
    GLShaderHandle mShader;
    GLBuffer mPointBuffer;
    Vec2i mLastSize{0, 0};
    Mat4 mProjection;
    std::vector<float> mLandmarks;
    float mPointSize = 5.0f;
    // Made on the first draw, for the parent layer of that draw.
    FreshOnCopy<std::unique_ptr<FullScreenRenderPass>> mCopyPass;
};

}  // namespace Core
}  // namespace Quorvane
