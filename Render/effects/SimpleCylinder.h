// "VE_Simple_Cylinder": the picture of a layer of the same composition (named
// by its layer id) wrapped around an open cylinder or cone frustum placed in
// the composition's 3-D space and seen through a camera that copies the
// composition camera's lens and pose. Triangles are drawn far to near with
// alpha blending, which stays enabled after the pass.
//
// Parameters by index: 1 layer id; 2, 3 top and bottom radius; 4, 5 radial
// and height segments; 6, 7 start and end angle (percent of a turn); 9, 10
// texture offset and 11, 12 texture scale (percent); 15-17 position;
// 20-22 rotation (degrees); 25-27 scale (percent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/GeneralEffectBase.h"
#include "foundation/FreshOnCopy.h"
#include "foundation/Mat4.h"
#include "foundation/OwnedPtr.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "foundation/Vec3.h"
#include "gl/GLBuffer.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderCameraLayer.h"

namespace Quorvane {
namespace Core {

class GLShader;

class SimpleCylinder : public GeneralEffectBase {
public:
    struct PointData {
        float x, y, z, u, v;
    };
    struct Face {
        float depth;
        uint32_t a, b, c;
    };

    static constexpr int kMaxSegments = 1024;
    static constexpr int kDefaultRadialSegments = 32;
    static constexpr int kDefaultHeightSegments = 1;

    explicit SimpleCylinder(RenderLayer* layer);
    // The copy owns a copy of the camera and makes its mesh afresh.
    SimpleCylinder(const SimpleCylinder& other) = default;
    SimpleCylinder& operator=(const SimpleCylinder&) = delete;

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    // It looks through the composition's camera.
    bool changesOverTime() override { return true; }

    // The mesh and the matrices for drawing `textureLayer`'s picture: the
    // mesh is made again when that layer's output size changed or a shape
    // parameter emptied it, and its triangles are sorted far to near.
    void prepareMesh(RenderLayer* textureLayer);
    // Appends the side of the cylinder to the (emptied) arrays.
    void generateTorso();
    // Orders the triangles by decreasing projected depth.
    void sortTriangles();
    static bool FaceSort(const Face& a, const Face& b);

    const std::string& layerId() const { return mLayerId; }
    int radialSegments() const { return mRadialSegments; }
    int heightSegments() const { return mHeightSegments; }
    float topRadius() const { return mTopRadius; }
    float bottomRadius() const { return mBottomRadius; }
    float startAngle() const { return mStartAngle; }
    float arc() const { return mArc; }
    const std::vector<PointData>& vertices() const { return mVertices; }
    const std::vector<uint32_t>& indices() const { return *mIndices; }
    const Mat4& modelViewProjection() const { return mMVP; }
    // How many times the mesh was generated.
    int meshGenerations() const { return mMeshGenerations; }

private:
    void clearMesh();
    // Draws the index array with the widest index type the context takes;
    // false when the mesh needs 32-bit indices that it does not take.
    bool drawIndices();

    GLShaderHandle mShader;
    GLBuffer mIndexBuffer{GL_ELEMENT_ARRAY_BUFFER};
    GLBuffer mVertexBuffer;
    std::string mLayerId;
    Vec2 mTextureOffset;
    Vec2 mTextureScale{1.0f, 1.0f};
    Vec3 mPosition;
    Vec3 mRotation;
    Vec3 mScale{1.0f, 1.0f, 1.0f};
    float mTopRadius = 0.0f;
    float mBottomRadius = 0.0f;
    Vec2i mTextureLayerSize;
    int mRadialSegments = kDefaultRadialSegments;
    int mHeightSegments = kDefaultHeightSegments;
    float mStartAngle = 0.0f;
    float mArc = 6.2831854820251465f;
    int mVertexCounter = 0;
    int mIndexCounter = 0;
    FreshOnCopy<std::vector<uint32_t>> mIndices;
    std::vector<PointData> mVertices;
    Mat4 mModel;
    Mat4 mMVP;
    OwnedPtr<RenderCameraLayer> mCamera;
    int mMeshGenerations = 0;
    bool mWarnedIndexType = false;
    // A shape parameter of this frame changed the mesh.
    bool mShapeChanged = false;

    static const IndexedParams<SimpleCylinder>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
