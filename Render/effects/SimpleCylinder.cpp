#include "effects/SimpleCylinder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "effects/IndexedQuadEffect.h"
#include "foundation/Euler.h"
#include "foundation/Quaternion.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "log/corelog.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const double kTurn = 6.2831854820251465;

const char kVertexShader[] = R"(
attribute vec3 position;
attribute vec2 input_uv;
uniform mat4 mvp;
varying vec2 uv;
void main() {
    uv = vec2(input_uv.x, 1.0 - input_uv.y);
    gl_Position = mvp * vec4(position, 1.0);
}
)";

// The picture repeats in both directions; "flip" is 1 for pictures stored
// top row first.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 uv;
uniform sampler2D videoTexture;
uniform vec2 uvScale;
uniform vec2 uvOffset;
uniform float flip;
void main() {
    vec2 uv2 = uv * uvScale + uvOffset;
    gl_FragColor = texture2D(videoTexture, vec2(fract(uv2.x), mix(1.0 - fract(uv2.y), fract(uv2.y), flip)));
}
)";

GLShader* makeShader() {
    GLShader* shader = new GLShader(kVertexShader, kFragmentShader);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("input_uv", 1);
    return shader;
}

// Rounded to the nearest integer and clamped to the mesh limits; the default
// for a value that is not finite.
int segmentCount(float v, int fallback) {
    if (!std::isfinite(v)) return fallback;
    const double r = std::round(static_cast<double>(v));
    return static_cast<int>(std::min(std::max(r, 1.0), static_cast<double>(SimpleCylinder::kMaxSegments)));
}

// Stores `value` and reports a change; a NaN always counts as changed.
template <class T>
bool store(T& member, T value, bool nan) {
    if (!nan && member == value) return false;
    member = value;
    return true;
}

// 32-bit element indices: OpenGL ES 3 or GL_OES_element_index_uint, looked up once.
bool uintIndicesSupported() {
    static std::atomic<int> supported{-1};
    if (supported.load() < 0) {
        const int version = GLBase::getOpenGLVersion();
        const GLubyte* ext = Driver::GL()->glGetString(GL_EXTENSIONS);
        const bool extension =
            ext && std::strstr(reinterpret_cast<const char*>(ext), "GL_OES_element_index_uint") != nullptr;
        supported = (version >= 3 || extension) ? 1 : 0;
    }
    return supported == 1;
}

}  // namespace

SimpleCylinder::SimpleCylinder(RenderLayer* layer) : GeneralEffectBase(layer), mShader(makeShader()) {
    RenderComp* comp = layer ? layer->parentComp() : nullptr;
    mCamera = new RenderCameraLayer(comp);
    mCamera->setNearFar(1.0f, 200000.0f, true);
    if (comp) {
        mCamera->setFilmWidth(static_cast<float>(comp->width(false)));
        mCamera->setFilmHeight(static_cast<float>(comp->height(false)), true);
    }
}

SimpleCylinder::SimpleCylinder(const SimpleCylinder& other)
    : GeneralEffectBase(other), mShader(makeShader()), mCamera(new RenderCameraLayer(*other.mCamera)) {
    loadParams();
}

SimpleCylinder::~SimpleCylinder() {
    delete mCamera;
    mCamera = nullptr;
    if (mIndexBuffer != 0) Driver::GL()->glDeleteBuffers(1, &mIndexBuffer);
    if (mVertexBuffer != 0) Driver::GL()->glDeleteBuffers(1, &mVertexBuffer);
    mIndexBuffer = mVertexBuffer = 0;
}

void SimpleCylinder::loadFromJson(const rapidjson::Value& json, Config* config) {
    GeneralEffectBase::loadFromJson(json, config);
    loadParams();
}

void SimpleCylinder::loadParams() {
    mLayerIdParam = paramForIndex(1);
    for (int i = 0; i < 6; ++i) mShapeParams[i] = paramForIndex(2 + i);
    for (int i = 0; i < 4; ++i) mTextureParams[i] = paramForIndex(9 + i);
    for (int i = 0; i < 3; ++i) {
        mPositionParams[i] = paramForIndex(15 + i);
        mRotationParams[i] = paramForIndex(20 + i);
        mScaleParams[i] = paramForIndex(25 + i);
    }
}

void SimpleCylinder::clearMesh() {
    mIndices.clear();
    mVertices.clear();
}

void SimpleCylinder::prepareForFrame(long long frame) {
    GeneralEffectParam1::LoadParamValueForFrame(mLayerIdParam, frame, &mLayerId);

    const RenderSettings* settings = mManager ? &mManager->settings() : nullptr;
    auto scaled = [settings](float v) { return settings ? settings->convertByResolutionRatio(v) : v; };
    bool changed = false;
    float v = 0.0f;
    if (readParam(mShapeParams[0], frame, v)) changed |= store(mTopRadius, scaled(v), std::isnan(v));
    if (readParam(mShapeParams[1], frame, v)) changed |= store(mBottomRadius, scaled(v), std::isnan(v));
    if (readParam(mShapeParams[2], frame, v))
        changed |= store(mRadialSegments, segmentCount(v, kDefaultRadialSegments), std::isnan(v));
    if (readParam(mShapeParams[3], frame, v))
        changed |= store(mHeightSegments, segmentCount(v, kDefaultHeightSegments), std::isnan(v));
    if (readParam(mShapeParams[4], frame, v))
        changed |= store(mStartAngle, static_cast<float>(v / 100.0 * kTurn), std::isnan(v));
    if (readParam(mShapeParams[5], frame, v))
        changed |= store(mArc, static_cast<float>(v / 100.0 * kTurn - mStartAngle), std::isnan(v));
    if (changed) clearMesh();

    float* texture[4] = {&mTextureOffset.x, &mTextureOffset.y, &mTextureScale.x, &mTextureScale.y};
    for (int i = 0; i < 4; ++i)
        if (readParam(mTextureParams[i], frame, v)) *texture[i] = v / 100.0f;
    float* position[3] = {&mPosition.x, &mPosition.y, &mPosition.z};
    float* rotation[3] = {&mRotation.x, &mRotation.y, &mRotation.z};
    float* scale[3] = {&mScale.x, &mScale.y, &mScale.z};
    for (int i = 0; i < 3; ++i) {
        if (readParam(mPositionParams[i], frame, v)) *position[i] = scaled(v);
        readParam(mRotationParams[i], frame, *rotation[i]);
        if (readParam(mScaleParams[i], frame, v)) *scale[i] = v / 100.0f;
    }
    RenderEffect::prepareForFrame(frame);
}

void SimpleCylinder::generateTorso() {
    const int rs = mRadialSegments, hs = mHeightSegments;
    const float height = static_cast<float>(mTextureLayerSize.y);
    std::vector<uint32_t> grid(static_cast<size_t>(rs + 1) * (hs + 1));
    for (int y = 0; y <= hs; ++y) {
        const float v = static_cast<float>(y) / hs;
        const float r = v * (mBottomRadius - mTopRadius) + mTopRadius;
        for (int x = 0; x <= rs; ++x) {
            const float u = static_cast<float>(x) / rs;
            const float a = u * mArc + mStartAngle;
            mVertices[mVertexCounter] = PointData{r * std::sin(a), height / 2 - v * height, r * std::cos(a), u, 1 - v};
            grid[static_cast<size_t>(y) * (rs + 1) + x] = static_cast<uint32_t>(mVertexCounter++);
        }
    }
    auto entry = [&](int y, int x) { return grid[static_cast<size_t>(y) * (rs + 1) + x]; };
    for (int x = 0; x < rs; ++x)
        for (int y = 0; y < hs; ++y) {
            const uint32_t a = entry(y, x), b = entry(y + 1, x), c = entry(y + 1, x + 1), d = entry(y, x + 1);
            for (uint32_t i : {a, b, d, b, c, d}) mIndices[mIndexCounter++] = i;
        }
    ++mMeshGenerations;
}

bool SimpleCylinder::FaceSort(const Face& a, const Face& b) { return a.depth > b.depth; }

void SimpleCylinder::sortTriangles() {
    std::vector<Face> faces(mIndices.size() / 3);
    for (size_t f = 0; f < faces.size(); ++f) {
        const uint32_t* t = &mIndices[f * 3];
        const PointData& p0 = mVertices[t[0]];
        const PointData& p1 = mVertices[t[1]];
        const PointData& p2 = mVertices[t[2]];
        const Vec3 centroid((p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3);
        faces[f] = Face{mMVP.multAndProject(centroid).z, t[0], t[1], t[2]};
    }
    std::sort(faces.begin(), faces.end(), FaceSort);
    for (size_t f = 0; f < faces.size(); ++f) {
        mIndices[f * 3] = faces[f].a;
        mIndices[f * 3 + 1] = faces[f].b;
        mIndices[f * 3 + 2] = faces[f].c;
    }
}

void SimpleCylinder::prepareMesh(RenderLayer* textureLayer) {
    const Vec2i size(textureLayer->width(true), textureLayer->height(true));
    if (size.x != mTextureLayerSize.x || size.y != mTextureLayerSize.y) {
        mTextureLayerSize = size;
        clearMesh();
    }

    Quaternion q;
    q.setWithEuler(Euler(mRotation.x * 0.017453292f, mRotation.y * 0.017453292f, mRotation.z * 0.017453292f,
                         Euler::kRotationOrderXyz));
    mModel.compose(mPosition, q, mScale);
    Mat4 view;
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (RenderCameraLayer* compCamera = comp ? comp->cameraLayer() : nullptr) {
        mCamera->setFocalLength(compCamera->getFocalLength(), true);
        compCamera->getCurrentWorldTransform(true).getInverse(view);
    }
    mMVP = *mCamera->getProjectionMatrix() * view * mModel;

    if (mIndices.empty() || mVertices.empty()) {
        mIndices.assign(static_cast<size_t>(mRadialSegments) * mHeightSegments * 6, 0);
        mVertices.assign(static_cast<size_t>(mRadialSegments + 1) * (mHeightSegments + 1), PointData{});
        mVertexCounter = 0;
        mIndexCounter = 0;
        generateTorso();
    }
    sortTriangles();
}

bool SimpleCylinder::drawIndices() {
    OpenGLSuite* gl = Driver::GL();
    const GLsizei count = static_cast<GLsizei>(mIndices.size());
    if (uintIndicesSupported()) {
        gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, mIndices.size() * sizeof(uint32_t), mIndices.data(),
                         GL_STATIC_DRAW);
        gl->glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
        return true;
    }
    if (mVertices.size() > 65536) {
        if (!mWarnedIndexType) {
            VELogWarn("cylinder: %zu vertices need 32-bit indices, which this context lacks; not drawn",
                      mVertices.size());
            mWarnedIndexType = true;
        }
        return false;
    }
    const std::vector<uint16_t> shortIndices(mIndices.begin(), mIndices.end());
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, shortIndices.size() * sizeof(uint16_t), shortIndices.data(),
                     GL_STATIC_DRAW);
    gl->glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
    return true;
}

void SimpleCylinder::drawSelf(GLTexture input, long long frame) {
    if (input.id == 0) return;
    OpenGLSuite* gl = Driver::GL();
    if (mIndexBuffer == 0) {
        gl->glGenBuffers(1, &mIndexBuffer);
        gl->glGenBuffers(1, &mVertexBuffer);
    }
    RenderLayer* textureLayer = getLayerFromParam(mLayerId);
    if (!textureLayer) return;
    if (textureLayer != parent()) textureLayer->prepareForFrame(frame);
    prepareMesh(textureLayer);
    if (mIndices.empty()) return;

    gl->glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, mVertices.size() * sizeof(PointData), mVertices.data(), GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mIndexBuffer);
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    mShader->useProgram();
    mShader->setAttribute3fv(0, reinterpret_cast<const float*>(0), sizeof(PointData));
    mShader->setAttribute2fv(1, reinterpret_cast<const float*>(12), sizeof(PointData));
    const GLTexture picture = textureLayer->getSourceTexture();
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, picture.id, 0);
    mShader->setUniform1f("flip", picture.flipped ? 1.0f : 0.0f);
    mShader->setUniform2f("uvScale", mTextureScale);
    mShader->setUniform2f("uvOffset", mTextureOffset);
    mShader->setUniformMatrix4f("mvp", mMVP);
    drawIndices();
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

}  // namespace Core
}  // namespace Quorvane
