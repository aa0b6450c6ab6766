/*
 * Wraps a layer's picture around an open cylinder or frustum and draws it as sorted, blended
 * triangles. Reading the parameters in prepareForFrame only empties the mesh when its shape
 * changed; drawSelf then calls prepareMesh, which rebuilds an empty mesh, works out the matrices
 * and sorts the triangles before the buffers are uploaded. The mesh waits for the draw because its
 * height comes from the textured layer. Empty arrays are thus the signal for a rebuild, shared by
 * clearMesh and prepareMesh, while position, rotation and scale act through the matrix and leave
 * the mesh alone.
 */
#include "effects/SimpleCylinder.h"

#include <algorithm>
#include <cmath>

#include "foundation/Euler.h"
#include "foundation/Quaternion.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/StraightSampling.h"
#include "log/corelog.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// A full turn in radians, as the nearest float value, the same that mArc starts with. A range of 0
// to 100 percent therefore compares equal to the initial arc and causes no rebuild.
const double kTurn = 6.2831854820251465;

// Turns v over, so that texture offset and scale count from the top edge of the cylinder, where
// the mesh has v = 1.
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
    gl_FragColor = sampleStraight(videoTexture, vec2(fract(uv2.x), mix(1.0 - fract(uv2.y), fract(uv2.y), flip)), texels);
}
)";

// The caller takes ownership. Slots 0 and 1 have to agree with the attribute calls in drawSelf.
GLShader* makeShader() {
    GLShader* shader = new GLShader(kVertexShader, withStraightSampling(kFragmentShader));
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("input_uv", 1);
    return shader;
}

// Rounded to the nearest integer and clamped to the mesh limits; the default
// for a value that is not finite.
int segmentCount(float v, int fallback) {
    if (!std::isfinite(v)) return fallback;
    // Clamped as a double, before the cast, so that a huge value cannot overflow the int: 0.4
    // gives 1 and 5000 gives 1024.
    const double r = std::round(static_cast<double>(v));
    return static_cast<int>(std::min(std::max(r, 1.0), static_cast<double>(SimpleCylinder::kMaxSegments)));
}

// Stores `value` and reports a change; a NaN always counts as changed.
template <class T>
bool store(T& member, T value, bool nan) {
    // The flag matters for segment counts: a NaN has already become the default count there, which
    // could equal the member and hide it. For floats a NaN differs from everything anyway.
    if (!nan && member == value) return false;
    member = value;
    return true;
}

}  // namespace

const IndexedParams<SimpleCylinder>& SimpleCylinder::indexedParams() {
    using C = SimpleCylinder;
    static const IndexedParams<C> params = [] {
        IndexedParams<C> p;
        p.value(1, &C::mLayerId);
        // Lengths are scaled to the output; a changed shape makes a new mesh.
        p.take<float>(2, [](C& e, const float& v) {
            // The |= keeps a change reported by an earlier entry, and still runs store when the
            // flag is already set. As the scaled radius is compared, a new output scale remakes
            // the mesh too.
            e.mShapeChanged |= store(e.mTopRadius, e.context().scaled(v), std::isnan(v));
        });
        p.take<float>(3, [](C& e, const float& v) {
            e.mShapeChanged |= store(e.mBottomRadius, e.context().scaled(v), std::isnan(v));
        });
        p.take<float>(4, [](C& e, const float& v) {
            e.mShapeChanged |= store(e.mRadialSegments, segmentCount(v, kDefaultRadialSegments), std::isnan(v));
        });
        p.take<float>(5, [](C& e, const float& v) {
            e.mShapeChanged |= store(e.mHeightSegments, segmentCount(v, kDefaultHeightSegments), std::isnan(v));
        });
        p.take<float>(6, [](C& e, const float& v) {
            e.mShapeChanged |= store(e.mStartAngle, static_cast<float>(v / 100.0 * kTurn), std::isnan(v));
        });
        p.take<float>(7, [](C& e, const float& v) {
            // The parameter is an end angle, so the start stored by entry 6 is taken off and has
            // to be in place first. From 25 to 75 percent gives half a turn, about 3.14; an end
            // below the start gives a negative arc, which runs the other way round.
            e.mShapeChanged |= store(e.mArc, static_cast<float>(v / 100.0 * kTurn - e.mStartAngle), std::isnan(v));
        });
        p.number(9, &C::mTextureOffset, &Vec2::x, 100.0f);
        p.number(10, &C::mTextureOffset, &Vec2::y, 100.0f);
        // A scale of 200 percent becomes 2, which repeats the picture twice along that direction.
        p.number(11, &C::mTextureScale, &Vec2::x, 100.0f);
        p.number(12, &C::mTextureScale, &Vec2::y, 100.0f);
        p.take<float>(15, [](C& e, const float& v) { e.mPosition.x = e.context().scaled(v); });
        p.take<float>(16, [](C& e, const float& v) { e.mPosition.y = e.context().scaled(v); });
        p.take<float>(17, [](C& e, const float& v) { e.mPosition.z = e.context().scaled(v); });
        p.number(20, &C::mRotation, &Vec3::x, 1.0f);
        p.number(21, &C::mRotation, &Vec3::y, 1.0f);
        p.number(22, &C::mRotation, &Vec3::z, 1.0f);
        p.number(25, &C::mScale, &Vec3::x, 100.0f);
        p.number(26, &C::mScale, &Vec3::y, 100.0f);
        p.number(27, &C::mScale, &Vec3::z, 100.0f);
        return p;
    }();
    return params;
}

SimpleCylinder::SimpleCylinder(RenderLayer* layer) : GeneralEffectBase(layer), mShader(makeShader()) {
    mDeclaredParams = &indexedParams();
    RenderComp* comp = layer ? layer->parentComp() : nullptr;
    mCamera.reset(new RenderCameraLayer(comp));
    // The film size is set here alone; prepareMesh later refreshes only the focal length and the
    // pose. With no composition, the camera keeps its own film size.
    mCamera->setNearFar(1.0f, 200000.0f, true);
    if (comp) {
        mCamera->setFilmWidth(static_cast<float>(comp->width(false)));
        mCamera->setFilmHeight(static_cast<float>(comp->height(false)), true);
    }
}

void SimpleCylinder::clearMesh() {
    mIndices->clear();
    mVertices.clear();
}

void SimpleCylinder::prepareForFrame(long long frame) {
    // Cleared before reading, since the parameter entries can only raise it.
    mShapeChanged = false;
    readParams(frame);
    if (mShapeChanged) clearMesh();
    RenderEffect::prepareForFrame(frame);
}

// Writes through the two counters into arrays that already have their full size, so prepareMesh
// has to size both and zero the counters first.
void SimpleCylinder::generateTorso() {
    const int rs = mRadialSegments, hs = mHeightSegments;
    const float height = static_cast<float>(mTextureLayerSize.y);
    // One more column than segments: on a full turn the first and last columns share a place but
    // have u = 0 and u = 1, so the picture does not run backwards across the last segment. With 32
    // by 1 segments that makes 66 vertices.
    std::vector<uint32_t> grid(static_cast<size_t>(rs + 1) * (hs + 1));
    for (int y = 0; y <= hs; ++y) {
        const float v = static_cast<float>(y) / hs;
        // Runs straight from the top radius to the bottom one: for 100 and 200 with two height
        // segments, the middle ring gets 150.
        const float r = v * (mBottomRadius - mTopRadius) + mTopRadius;
        for (int x = 0; x <= rs; ++x) {
            const float u = static_cast<float>(x) / rs;
            const float a = u * mArc + mStartAngle;
            // Angle 0 points along +z and grows towards +x.
            mVertices[mVertexCounter] = PointData{r * std::sin(a), height / 2 - v * height, r * std::cos(a), u, 1 - v};
            grid[static_cast<size_t>(y) * (rs + 1) + x] = static_cast<uint32_t>(mVertexCounter++);
        }
    }
    auto entry = [&](int y, int x) { return grid[static_cast<size_t>(y) * (rs + 1) + x]; };
    for (int x = 0; x < rs; ++x)
        for (int y = 0; y < hs; ++y) {
            // The corners of one cell, split along the diagonal b-d into two triangles with the
            // same winding. With 32 radial segments the first cell gives 0, 33, 1 and 33, 34, 1.
            const uint32_t a = entry(y, x), b = entry(y + 1, x), c = entry(y + 1, x + 1), d = entry(y, x + 1);
            for (uint32_t i : {a, b, d, b, c, d}) (*mIndices)[mIndexCounter++] = i;
        }
    ++mMeshGenerations;
}

// Has to stay a strict comparison, as std::sort requires; triangles of equal depth come out in no
// fixed order.
bool SimpleCylinder::FaceSort(const Face& a, const Face& b) { return a.depth > b.depth; }

// Blending needs the far wall drawn before the near one that covers it. Whole index triples are
// moved and the vertices stay put, so an already sorted array can be sorted again for a new view.
void SimpleCylinder::sortTriangles() {
    std::vector<Face> faces(mIndices->size() / 3);
    for (size_t f = 0; f < faces.size(); ++f) {
        const uint32_t* t = &(*mIndices)[f * 3];
        const PointData& p0 = mVertices[t[0]];
        const PointData& p1 = mVertices[t[1]];
        const PointData& p2 = mVertices[t[2]];
        const Vec3 centroid((p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3);
        // One depth stands for the whole triangle: that of its centroid after projection, so mMVP
        // has to be current.
        faces[f] = Face{mMVP.multAndProject(centroid).z, t[0], t[1], t[2]};
    }
    std::sort(faces.begin(), faces.end(), FaceSort);
    for (size_t f = 0; f < faces.size(); ++f) {
        (*mIndices)[f * 3] = faces[f].a;
        (*mIndices)[f * 3 + 1] = faces[f].b;
        (*mIndices)[f * 3 + 2] = faces[f].c;
    }
}

void SimpleCylinder::prepareMesh(RenderLayer* textureLayer) {
    const Vec2i size(textureLayer->width(true), textureLayer->height(true));
    // The mesh height is the layer's output height, so a new size makes the old vertices useless.
    if (size.x != mTextureLayerSize.x || size.y != mTextureLayerSize.y) {
        mTextureLayerSize = size;
        clearMesh();
    }

    Quaternion q;
    // Degrees to radians: 90 becomes about 1.5708.
    q.setWithEuler(Euler(mRotation.x * 0.017453292f, mRotation.y * 0.017453292f, mRotation.z * 0.017453292f,
                         Euler::kRotationOrderXyz));
    mModel.compose(mPosition, q, mScale);
    Mat4 view;
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    // The view is the inverse of the composition camera's world transform. Without such a camera,
    // view stays as constructed and mCamera keeps the focal length it had.
    if (RenderCameraLayer* compCamera = comp ? comp->cameraLayer() : nullptr) {
        mCamera->setFocalLength(compCamera->getFocalLength(), true);
        compCamera->getCurrentWorldTransform(true).getInverse(view);
    }
    mMVP = *mCamera->getProjectionMatrix() * view * mModel;

    if (mIndices->empty() || mVertices.empty()) {
        // Six indices for each cell, two triangles of three.
        mIndices->assign(static_cast<size_t>(mRadialSegments) * mHeightSegments * 6, 0);
        mVertices.assign(static_cast<size_t>(mRadialSegments + 1) * (mHeightSegments + 1), PointData{});
        mVertexCounter = 0;
        mIndexCounter = 0;
        generateTorso();
    }
    // Repeated even when the mesh is kept, since a moved camera or cylinder changes the order.
    sortTriangles();
}

bool SimpleCylinder::drawIndices() {
    const int count = static_cast<int>(mIndices->size());
    if (GLLimits::uintIndices()) {
        mIndexBuffer.upload(mIndices->data(), mIndices->size() * sizeof(uint32_t));
        GLPassScope::drawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT);
        return true;
    }
    // 16-bit indices reach 65535, so exactly 65536 vertices still fit. With 1024 radial segments,
    // 62 height segments give 64575 vertices and are drawn, while 63 give 65600 and are not.
    if (mVertices.size() > 65536) {
        if (!mWarnedIndexType) {
            VELogWarn("%s: %zu vertices need 32-bit indices, which this context lacks; not drawn",
                      logPlace().c_str(), mVertices.size());
            mWarnedIndexType = true;
        }
        return false;
    }
    const std::vector<uint16_t> shortIndices(mIndices->begin(), mIndices->end());
    mIndexBuffer.upload(shortIndices.data(), shortIndices.size() * sizeof(uint16_t));
    GLPassScope::drawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT);
    return true;
}

void SimpleCylinder::drawSelf(GLTexture input, long long frame) {
    // The input only decides whether to draw; the picture comes from the layer named by the
    // parameter.
    if (input.id == 0) return;
    RenderLayer* textureLayer = getLayerFromParam(mLayerId);
    if (!textureLayer) return;
    // Another layer has to be brought to this frame before its size and texture are read below.
    if (textureLayer != parent()) textureLayer->prepareForFrame(frame);
    prepareMesh(textureLayer);
    if (mIndices->empty()) return;

    mVertexBuffer.upload(mVertices.data(), mVertices.size() * sizeof(PointData));
    GLPassScope pass(GLPassState{mShader, GLBlend::straightOver()});
    // The pointers are byte offsets into the vertex buffer just uploaded: the position at 0 and u,
    // v at 12, after three floats.
    mShader->setAttribute3fv(0, reinterpret_cast<const float*>(0), sizeof(PointData));
    mShader->setAttribute2fv(1, reinterpret_cast<const float*>(12), sizeof(PointData));
    const GLTexture picture = textureLayer->getSourceTexture();
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, picture.id, 0);
    setTexelsUniform(*mShader, "texels", picture.id);
    mShader->setUniform1f("flip", picture.flipped ? 1.0f : 0.0f);
    mShader->setUniform2f("uvScale", mTextureScale);
    mShader->setUniform2f("uvOffset", mTextureOffset);
    mShader->setUniformMatrix4f("mvp", mMVP);
    drawIndices();
    // Attribute arrays and buffer bindings are GL state that outlasts the draw, so they are undone
    // here, even when drawIndices drew nothing.
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
    mVertexBuffer.unbind();
    mIndexBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
