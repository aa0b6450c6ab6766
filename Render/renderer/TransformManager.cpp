#include "renderer/TransformManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Composition space to the GL frame of a width x height composition.
Mat4 compositionToGL(float width, float height) {
    Mat4 k;
    k.set(1, 0, 0, -width / 2, 0, -1, 0, height / 2, 0, 0, -1, 0, 0, 0, 0, 1);
    return k;
}

// The GL frame back to composition space (the inverse of compositionToGL).
Mat4 glToComposition(float width, float height) {
    Mat4 k;
    k.set(1, 0, 0, width / 2, 0, -1, 0, height / 2, 0, 0, -1, 0, 0, 0, 0, 1);
    return k;
}

}  // namespace

Mat4 TransformManager::ConvertCoordinateFrom2DTo3D(const Mat4& m, float width, float height) {
    Mat4 out;
    Mat4::mult(compositionToGL(width, height), m, out);
    Mat4::mult(out, glToComposition(width, height), out);
    return out;
}

Mat4 TransformManager::ConvertCoordinateFrom3DTo2D(const Mat4& m, float width, float height) {
    Mat4 out;
    Mat4::mult(glToComposition(width, height), m, out);
    Mat4::mult(out, compositionToGL(width, height), out);
    return out;
}

}  // namespace Core
}  // namespace Quorvane
