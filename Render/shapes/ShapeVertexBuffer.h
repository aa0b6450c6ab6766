// CPU-side vertex list of one drawable shape, shared by its fill and stroke
// tessellators (each owns one slice), and the GL array buffer mirroring it.
// The whole list is uploaded lazily on the first bind after a change.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/CacheableObject.h"
#include "foundation/Range.h"
#include "gl/Driver.h"
#include "gl/GLBase.h"
#include "gl/GLBuffer.h"

namespace Quorvane {
namespace Core {

// 24 bytes, also the GPU layout: position at byte 0, texture coordinate at byte 12.
struct ShapeBufferVertex {
    float x;
    float y;
    float z;  // always 0
    float s;  // across-the-edge coordinate u
    float t;  // along the edge: 0 or 1 (only butt caps use 0)
    float r;  // always 1

    static void SetVertex(ShapeBufferVertex* v, float x, float y, float u, float t);
};

static_assert(sizeof(ShapeBufferVertex) == 24, "shape vertices are 24 bytes");

class ShapeVertexBuffer : public CacheableObject, public GLBase {
public:
    ShapeVertexBuffer();
    ~ShapeVertexBuffer() override;
    ShapeVertexBuffer(const ShapeVertexBuffer&) = delete;
    ShapeVertexBuffer& operator=(const ShapeVertexBuffer&) = delete;

    // Appends r->size zeroed vertices at the end and registers r (start set).
    void allocShaderVertices(Range* r);
    // Drops a registered slice; the slices after it move down. Unknown slices are ignored.
    void removeShaderVertices(Range* r);
    // Creates the buffer on first use, binds it to GL_ARRAY_BUFFER and uploads when dirty.
    void bindShaderVertexBuffer();
    // Uploads the whole list into the buffer (made on the first upload), left bound.
    void cache() override;

    // Copies count floats from src to the vertex at start on.
    void fillShaderVertices(int start, ShapeBufferVertex* src, int count);
    ShapeBufferVertex* getShaderVertex(int i);
    // Number of floats in the list.
    uint32_t getShaderVertexBufferOffset() const;
    void flush();

    std::vector<ShapeBufferVertex>* getShaderVertices();
    const std::vector<Range*>& getRanges() const;
    GLuint getBufferId() const;

    static const GLuint kNoBuffer;

private:
    std::vector<ShapeBufferVertex> mShaderVerts;
    std::vector<Range*> mRanges;
    GLBuffer mBuffer;
};

}  // namespace Core
}  // namespace Quorvane
