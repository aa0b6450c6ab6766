// One GL vertex array object: which buffers feed which attributes, recorded
// once and bound for each instanced draw. Made on the GL thread and deleted
// with its owner.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>

namespace Quorvane {
namespace Core {

class GLVertexArray {
public:
    GLVertexArray() = default;
    GLVertexArray(const GLVertexArray&) = delete;
    GLVertexArray& operator=(const GLVertexArray&) = delete;
    ~GLVertexArray();

    // The driver has vertex arrays and instanced drawing.
    static bool available();
    unsigned int id() const { return mArray; }
    // Deletes the array there was and makes a new one, left bound so that the
    // attributes pointed next are recorded in it.
    void remake();
    // Binds the default vertex array (when the driver has vertex arrays).
    static void unbind();
    // Points attribute `index` at `size` floats of the bound array buffer,
    // `stride` bytes apart from byte `offset`, and enables it; a `divisor` of 1
    // advances it once per instance instead of once per vertex.
    static void pointFloats(unsigned int index, int size, int stride, size_t offset, unsigned int divisor = 0);
    // Disables attribute `index` of the bound vertex array.
    static void disableAttribute(unsigned int index);
    // Draws `instances` instances of vertices [first, first + count) with this
    // array bound, then binds the default one.
    void drawInstanced(GLenum mode, int first, int count, int instances) const;
    // Deletes the array (on the GL thread); nothing without a driver.
    void release();

private:
    unsigned int mArray = 0;
};

}  // namespace Core
}  // namespace Quorvane
