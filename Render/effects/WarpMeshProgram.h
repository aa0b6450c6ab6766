// The program of the mesh warps (corner pin, Bezier warp): vertices in
// render-scaled layer pixels (y down) carrying projective texture coordinates
// (s·q, t·q, q) and a rim alpha, drawn into the effect's target, which holds
// the layer's grown area with the layer's own top-left at its origin offset.
#pragma once

#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"
#include "gl/GLShaderHandle.h"
#include "gl/GLTexture.h"

namespace Quorvane {
namespace Core {

class GLShader;
struct EffectContext;

class WarpMeshProgram {
public:
    // fadeColour: the rim alpha multiplies all four channels, else alpha only.
    explicit WarpMeshProgram(bool fadeColour);
    ~WarpMeshProgram();
    // A copy shares the linked program with uniforms of its own.
    WarpMeshProgram(const WarpMeshProgram&) = default;
    WarpMeshProgram& operator=(const WarpMeshProgram&) = delete;

    // Uses the program and sets "offset", "projection" (rebuilt when the
    // output size changes), "flip", "viewPort" and "texture" on unit 0, from
    // the chain's sizes and offset (the context has a layer).
    void begin(GLTexture texture, const EffectContext& context);
    // Points "position" and "inCoords" at the bound array buffer (6 floats a
    // vertex) and draws `count` vertices.
    void draw(unsigned int mode, int count);

private:
    GLShaderHandle mShader;
    Mat4 mProjection;
    Vec2i mViewportSize;
};

}  // namespace Core
}  // namespace Quorvane
