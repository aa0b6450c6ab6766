#include <gtest/gtest.h>

#include "GLTestFixture.h"
#include "gl/Driver.h"
#include "shapes/ShapeVertexBuffer.h"

using namespace Quorvane::Core;

namespace {

int gBufferDataCalls = 0;
GLsizeiptr gLastSize = -1;
decltype(&::glBufferData) gRealBufferData = nullptr;

void GL_APIENTRY countingBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    ++gBufferDataCalls;
    gLastSize = size;
    EXPECT_EQ(target, static_cast<GLenum>(GL_ARRAY_BUFFER));
    EXPECT_EQ(usage, static_cast<GLenum>(GL_DYNAMIC_DRAW));
    gRealBufferData(target, size, data, usage);
}

class ShapeVertexBufferUpload : public qvtest::GLTestFixture {
protected:
    void SetUp() override {
        qvtest::GLTestFixture::SetUp();
        gRealBufferData = gl()->glBufferData;
        gl()->glBufferData = countingBufferData;
        gBufferDataCalls = 0;
    }
    void TearDown() override {
        gl()->glBufferData = gRealBufferData;
        qvtest::GLTestFixture::TearDown();
    }

    static GLint boundSize() {
        GLint size = -1;
        gl()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        return size;
    }
};

TEST_F(ShapeVertexBufferUpload, UploadsOncePerChange) {
    ShapeVertexBuffer* vb = new ShapeVertexBuffer();
    Range fill(0, 10), stroke(0, 20);
    vb->allocShaderVertices(&fill);
    vb->allocShaderVertices(&stroke);

    vb->bindShaderVertexBuffer();
    ASSERT_NE(vb->getBufferId(), ShapeVertexBuffer::kNoBuffer);
    EXPECT_EQ(gBufferDataCalls, 1);
    EXPECT_EQ(gLastSize, 30 * 24);
    EXPECT_EQ(boundSize(), 30 * 24);
    GLint bound = 0;
    gl()->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), vb->getBufferId());

    vb->bindShaderVertexBuffer();
    EXPECT_EQ(gBufferDataCalls, 1);

    // One change, two binds: one more upload, of the new size.
    vb->removeShaderVertices(&fill);
    fill.size = 12;
    vb->allocShaderVertices(&fill);
    vb->bindShaderVertexBuffer();
    vb->bindShaderVertexBuffer();
    EXPECT_EQ(gBufferDataCalls, 2);
    EXPECT_EQ(gLastSize, 32 * 24);
    EXPECT_EQ(boundSize(), 32 * 24);

    // Removing an unknown slice is no change.
    Range never(0, 5);
    vb->removeShaderVertices(&never);
    vb->bindShaderVertexBuffer();
    EXPECT_EQ(gBufferDataCalls, 2);

    GLuint id = vb->getBufferId();
    delete vb;
    EXPECT_EQ(gl()->glIsBuffer(id), GL_FALSE);
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShapeVertexBufferUpload, UploadsTheVertexBytes) {
    ShapeVertexBuffer vb;
    Range r(0, 2);
    vb.allocShaderVertices(&r);
    ShapeBufferVertex::SetVertex(&(*vb.getShaderVertices())[0], 1, 2, 0.5f, 1);
    ShapeBufferVertex::SetVertex(&(*vb.getShaderVertices())[1], 3, 4, 0, 0);
    vb.bindShaderVertexBuffer();
    const float* mapped = static_cast<const float*>(
        gl()->glMapBufferRange(GL_ARRAY_BUFFER, 0, 48, GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    const float want[12] = {1, 2, 0, 0.5f, 1, 1, 3, 4, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(mapped[i], want[i]) << i;
    gl()->glUnmapBuffer(GL_ARRAY_BUFFER);
}

}  // namespace
