// The 3-D view of a composition: a perspective projection from a field of
// view, an aspect ratio and near and far planes, with the field of view driven
// per frame by a table of focal lengths (the camera zoom, in pixels). The view
// matrix is the inverse of the layer's world transform.
#pragma once

#include <vector>

#include "foundation/Mat4.h"
#include "renderer/RenderNullLayer.h"

namespace Quorvane {
namespace Core {

class RenderCameraLayer : public RenderNullLayer {
public:
    explicit RenderCameraLayer(RenderComp* comp);
    RenderCameraLayer(const RenderCameraLayer& other);
    ~RenderCameraLayer() override;

    // Re-fits the film to the layer size and applies the frame's focal length.
    void prepareForFrame(long long frame) override;
    // The layer keys, then "focal": a number or the name of a data file of numbers.
    void loadFromJson(const rapidjson::Value& json, Config* config) override;

    Mat4* getProjectionMatrix() { return &mProjectionMatrix; }
    // From the current field of view.
    float getFocalLength() const;
    float getFilmWidth() const { return mFilmWidth; }
    float getFilmHeight() const { return mFilmHeight; }
    float getAspect() const { return mAspect; }
    float getFov() const { return mFov; }
    float getNear() const { return mNear; }
    float getFar() const { return mFar; }
    const std::vector<float>& focalTable() const { return mFocalTable; }

    void setFov(float degrees, bool update);
    void setAspect(float aspect, bool update);
    void setNearFar(float near, float far, bool update);
    // Also sets the aspect to film width / height.
    void setFilmHeight(float height, bool update);
    // The aspect follows only with the next film height, aspect or size change.
    void setFilmWidth(float width);
    void setFocalLength(float focal, bool update);
    void updateProjectionMatrix();

private:
    Mat4 mProjectionMatrix;
    float mFov = 45.0f;
    float mNear = 1.0f;
    float mFar = 200000.0f;
    float mAspect = 1.7777778f;
    float mFilmWidth = 1920.0f;
    float mFilmHeight = 1080.0f;
    std::vector<float> mFocalTable;
    float mFocalLength = 0.0f;
};

}  // namespace Core
}  // namespace Quorvane
