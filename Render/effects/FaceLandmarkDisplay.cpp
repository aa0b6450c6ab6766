/*
 * Draws in two steps: a full-screen pass copies the input into the target, then the stored points
 * go on top as GL_POINTS. updateLandmark checks the caller's list and replaces it as a whole, and
 * drawSelf uploads that list afresh in each draw that has points, so the two meet in mLandmarks.
 * The projection is kept between draws and rebuilt when the target's size changes.
 */
#include "effects/FaceLandmarkDisplay.h"

#include <algorithm>
#include <cmath>

#include "effects/WarpMeshProgram.h"
#include "foundation/CallerValues.h"
#include "gl/GLPassState.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// Points in target pixels (y down from the picture's top row) moved by the
// content offset, projected with y up. The copy is upright whatever the
// input's row order, so the points are never mirrored ("flip" stays 1).
const char kPointVertex[] = R"(
attribute vec2 position;
uniform float pointSize;
uniform highp vec2 viewPort;
uniform vec2 offset;
uniform mat4 projection;
uniform lowp float flip;
void main() {
    vec2 vertex = vec2(position.x - viewPort.x * 0.5 + offset.x, viewPort.y * 0.5 - position.y + offset.y);
    vec4 outPosition = projection * vec4(vertex, 0.0, 1.0);
    outPosition.y = outPosition.y * flip;
    gl_Position = outPosition;
    gl_PointSize = pointSize;
}
)";

const char kPointFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0); }
)";

GLShader* makeProgram() {
    GLShader* shader = new GLShader(kPointVertex, kPointFragment);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    return shader;
}

}  // namespace

FaceLandmarkDisplay::FaceLandmarkDisplay(RenderLayer* layer) : RenderEffect(layer), mShader(makeProgram()) {}

// Out of line: the copy constructor is exported.
FaceLandmarkDisplay::FaceLandmarkDisplay(const FaceLandmarkDisplay& other) = default;

FaceLandmarkDisplay::~FaceLandmarkDisplay() = default;

// One unusable float costs the whole list: count drops to 0 and the assign at the end then empties
// it, so the previous points do not stay. A null pointer goes the same way, as an empty range.
void FaceLandmarkDisplay::updateLandmark(const float* points, size_t count) {
    noteChanged();
    if (!points) count = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::isfinite(points[i]) && std::fabs(points[i]) <= kMaxCallerPixels) continue;
        VELogWarn("%s: landmark float %zu of %zu (%g) is not a finite number within +-%g pixels; no points are drawn",
                  logPlace().c_str(), i, count, double(points[i]), double(kMaxCallerPixels));
        count = 0;
        break;
    }
    mLandmarks.assign(points, points + count);
}

void FaceLandmarkDisplay::drawSelf(GLTexture input, long long frame) {
    GLPassState state;
    state.blend = GLBlend::off();
    state.noDepth = true;
    GLPassScope pass(state);
    if (!*mCopyPass) {
        mCopyPass->reset(new FullScreenRenderPass(parent(), false, 0, -1));
        (*mCopyPass)->setJustCopy(true);
    }
    (*mCopyPass)->draw(input, frame);
    // Never more points than the list holds.
    const size_t count = std::min(kMaxPoints, mLandmarks.size() / 2);
    // An odd last float makes no point: 5 floats give 2 points, and 200 floats give 68. The copy
    // is already drawn here, so returning leaves the plain picture.
    if (count == 0 || !parent()) return;
    mPointBuffer.upload(mLandmarks.data(), mLandmarks.size() * sizeof(float));
    mShader->useProgram();
    // The null pointer means offset 0 in the bound vertex buffer, so the upload has to come first
    // and the unbind after the draw.
    mShader->setAttribute2fv(0, nullptr, 2 * sizeof(float));
    mShader->setUniform1f("pointSize", mPointSize);
    const LayerSizeExtendData& record = *context().layer;
    const Vec2 offset = context().scaled(record.offset);
    // The shader's space has y up, hence the minus. In a 200x100 target with a scaled offset of
    // (10, 5), point (0, 0) becomes (-100 + 10, 50 - 5) = (-90, 45) before the projection.
    mShader->setUniform2f("offset", offset.x, -offset.y);
    const Vec2i size = context().scaled(record.size);
    if (size != mLastSize) {
        const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
        mProjection.setOrtho(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, -1.0f, 100.0f);
        mLastSize = size;
    }
    mShader->setUniform1f("flip", 1.0f);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform2f("viewPort", static_cast<float>(size.x), static_cast<float>(size.y));
    GLPassScope::drawArrays(GL_POINTS, 0, static_cast<int>(count));
    mShader->disableVertexAttributeArray(0);
    mPointBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
