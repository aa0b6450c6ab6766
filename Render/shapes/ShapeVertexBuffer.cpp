/*
 * Keeps the slices of the vertex list packed in the order in which they were registered. The list
 * of ranges holds the callers' own Range objects by pointer, so allocating and removing slices
 * writes new starts straight into them, and a Range must stay alive while it is registered.
 * Changes to the slices only mark the list dirty; binding is what brings the GL buffer up to date.
 */
#include "shapes/ShapeVertexBuffer.h"

#include <algorithm>
#include <cstring>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

const GLuint ShapeVertexBuffer::kNoBuffer = static_cast<GLuint>(-1);

void ShapeBufferVertex::SetVertex(ShapeBufferVertex* v, float x, float y, float u, float t) {
    v->x = x;
    v->y = y;
    v->z = 0.0f;
    v->s = u;
    v->t = t;
    v->r = 1.0f;
}

ShapeVertexBuffer::ShapeVertexBuffer() = default;

ShapeVertexBuffer::~ShapeVertexBuffer() {
    if (mBuffer.ready()) mBuffer.unbind();
}

// A size of 0 or less still registers an empty slice at the end. Growing the list may move it, so
// vertex pointers taken earlier must not be used afterwards.
void ShapeVertexBuffer::allocShaderVertices(Range* r) {
    if (!r) return;
    r->start = static_cast<int>(mShaderVerts.size());
    if (r->size > 0) mShaderVerts.resize(mShaderVerts.size() + static_cast<size_t>(r->size), ShapeBufferVertex{});
    mRanges.push_back(r);
    markDirty();
}

void ShapeVertexBuffer::removeShaderVertices(Range* r) {
    auto it = std::find(mRanges.begin(), mRanges.end(), r);
    if (it == mRanges.end()) return;
    // With slices of 6 and 4 vertices at 0 and 6, removing the first moves the second to 0.
    // r->size must still be the size that was allocated.
    for (auto later = it + 1; later != mRanges.end(); ++later) (*later)->start -= r->size;
    mRanges.erase(it);
    size_t from = std::min(static_cast<size_t>(std::max(r->start, 0)), mShaderVerts.size());
    size_t to = std::min(from + static_cast<size_t>(std::max(r->size, 0)), mShaderVerts.size());
    mShaderVerts.erase(mShaderVerts.begin() + static_cast<long>(from),
                       mShaderVerts.begin() + static_cast<long>(to));
    markDirty();
}

void ShapeVertexBuffer::bindShaderVertexBuffer() {
    // The first upload makes the buffer.
    if (!mBuffer.ready()) markDirty();
    mBuffer.bind();
    updateCache();
}

void ShapeVertexBuffer::cache() {
    mBuffer.upload(mShaderVerts.empty() ? nullptr : mShaderVerts.data(),
                   mShaderVerts.size() * sizeof(ShapeBufferVertex), GL_DYNAMIC_DRAW);
}

// count is in floats although src points to vertices. With 10 vertices and start 8 there is room
// for 2 * 6 = 12 floats; a longer copy is cut to that.
void ShapeVertexBuffer::fillShaderVertices(int start, ShapeBufferVertex* src, int count) {
    if (start < 0 || static_cast<size_t>(start) >= mShaderVerts.size() || !src || count < 0) {
        VELogError("fillShaderVertices: start %d out of range (%zu vertices)", start,
                   mShaderVerts.size());
        return;
    }
    const size_t floatsPerVertex = sizeof(ShapeBufferVertex) / sizeof(float);
    size_t room = (mShaderVerts.size() - static_cast<size_t>(start)) * floatsPerVertex;
    size_t n = static_cast<size_t>(count);
    if (n > room) {
        VELogError("fillShaderVertices: %d floats do not fit, %zu copied", count, room);
        n = room;
    }
    std::memcpy(&mShaderVerts[static_cast<size_t>(start)], src, n * sizeof(float));
    markDirty();
}

ShapeBufferVertex* ShapeVertexBuffer::getShaderVertex(int i) {
    // Marked up front, because the caller may write through the returned pointer.
    markDirty();
    if (i < 0 || static_cast<size_t>(i) >= mShaderVerts.size()) {
        VELogInfo("mShaderVerts out of range");
        return nullptr;
    }
    return &mShaderVerts[static_cast<size_t>(i)];
}

uint32_t ShapeVertexBuffer::getShaderVertexBufferOffset() const {
    return static_cast<uint32_t>(mShaderVerts.size() * (sizeof(ShapeBufferVertex) / sizeof(float)));
}

// The owners' ranges keep their old start and size, but removing one later does nothing, since it
// is no longer registered.
void ShapeVertexBuffer::flush() {
    mShaderVerts.clear();
    mRanges.clear();
}

// Unlike getShaderVertex, this does not mark the list dirty.
std::vector<ShapeBufferVertex>* ShapeVertexBuffer::getShaderVertices() { return &mShaderVerts; }

const std::vector<Range*>& ShapeVertexBuffer::getRanges() const { return mRanges; }

GLuint ShapeVertexBuffer::getBufferId() const { return mBuffer.ready() ? mBuffer.id() : kNoBuffer; }

}  // namespace Core
}  // namespace Quorvane
