/*
 * Checks a shared vertex list from which ranges are handed out one after another. The buffer
 * writes each range's start back through the caller's pointer and updates it again when an earlier
 * range goes, so a range must outlive its registration. Tests clear the dirty flag first to see
 * which calls set it.
 */
#include <gtest/gtest.h>

#include <string>

#include "shapes/ShapeVertexBuffer.h"

using namespace Quorvane::Core;

namespace {

TEST(ShapeVertexBuffer, VertexLayout) {
    ShapeBufferVertex v;
    ShapeBufferVertex::SetVertex(&v, 1.5f, -2.0f, 0.25f, 0.0f);
    const float* f = reinterpret_cast<const float*>(&v);
    // The third and sixth floats are not arguments: they are set to 0 and 1.
    const float want[6] = {1.5f, -2.0f, 0.0f, 0.25f, 0.0f, 1.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], want[i]) << i;
    EXPECT_EQ(sizeof(ShapeBufferVertex), 24u);
}

TEST(ShapeVertexBuffer, SlicesStayBackToBack) {
    ShapeVertexBuffer vb;
    // A Range is a start and a size; allocation replaces the start.
    Range fill(0, 10), stroke(0, 20), never(3, 4);
    vb.allocShaderVertices(&fill);
    vb.allocShaderVertices(&stroke);
    EXPECT_EQ(fill.start, 0);
    EXPECT_EQ(stroke.start, 10);
    EXPECT_EQ(vb.getShaderVertices()->size(), 30u);
    // Mark the stroke's first vertex to follow it when the slices move.
    ShapeBufferVertex::SetVertex(&(*vb.getShaderVertices())[10], 7, 7, 0, 1);

    vb.markDirty(false);
    vb.removeShaderVertices(&never);
    EXPECT_FALSE(vb.isDirty());
    EXPECT_EQ(vb.getShaderVertices()->size(), 30u);

    vb.removeShaderVertices(&fill);
    EXPECT_TRUE(vb.isDirty());
    // Removing the first 10 vertices closes the gap, so the stroke moves from 10 to 0 and its
    // marked vertex with it.
    EXPECT_EQ(stroke.start, 0);
    EXPECT_EQ(stroke.size, 20);
    EXPECT_EQ(vb.getShaderVertices()->size(), 20u);
    EXPECT_EQ((*vb.getShaderVertices())[0].x, 7.0f);
    EXPECT_EQ(fill.start, 0);  // the removed slice keeps its fields
    EXPECT_EQ(fill.size, 10);

    // The size is changed while the range is out of the buffer. Allocating again puts it at the
    // end, at 20, whatever its old start.
    fill.size = 12;
    vb.allocShaderVertices(&fill);
    EXPECT_EQ(fill.start, 20);
    EXPECT_EQ(fill.size, 12);
    EXPECT_EQ(vb.getShaderVertices()->size(), 32u);
    EXPECT_EQ(vb.getRanges().size(), 2u);
    // New vertices are zeroed.
    EXPECT_EQ((*vb.getShaderVertices())[25].r, 0.0f);
    // The offset counts floats, six per vertex, not bytes.
    EXPECT_EQ(vb.getShaderVertexBufferOffset(), 32u * 6);

    vb.flush();
    EXPECT_TRUE(vb.getShaderVertices()->empty());
    EXPECT_TRUE(vb.getRanges().empty());
    EXPECT_EQ(vb.getBufferId(), ShapeVertexBuffer::kNoBuffer);
}

TEST(ShapeVertexBuffer, DirectAccess) {
    ShapeVertexBuffer vb;
    Range r(0, 3);
    vb.allocShaderVertices(&r);
    vb.markDirty(false);
    ShapeBufferVertex* v = vb.getShaderVertex(2);
    ASSERT_NE(v, nullptr);
    // Handing out a writable vertex already marks the buffer dirty, before anything is written.
    EXPECT_TRUE(vb.isDirty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(vb.getShaderVertex(3), nullptr);
    EXPECT_EQ(vb.getShaderVertex(-1), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("mShaderVerts out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO]"), std::string::npos);

    // fillShaderVertices copies a count of floats.
    ShapeBufferVertex src[2];
    ShapeBufferVertex::SetVertex(&src[0], 1, 2, 3, 4);
    ShapeBufferVertex::SetVertex(&src[1], 5, 6, 7, 8);
    // The start counts vertices but the length counts floats: 8 fill vertex 1 and then x and y of
    // vertex 2.
    vb.fillShaderVertices(1, src, 8);
    const std::vector<ShapeBufferVertex>& all = *vb.getShaderVertices();
    EXPECT_EQ(all[1].x, 1.0f);
    EXPECT_EQ(all[1].r, 1.0f);
    EXPECT_EQ(all[2].x, 5.0f);
    EXPECT_EQ(all[2].y, 6.0f);
    EXPECT_EQ(all[2].z, 0.0f);  // past the 8 floats: untouched
    // A start outside the list changes nothing.
    testing::internal::CaptureStdout();
    // Three vertices end at index 2, so 3 is the first start refused.
    vb.fillShaderVertices(3, src, 6);
    std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("[ERROR]"), std::string::npos);
    EXPECT_EQ(all.size(), 3u);
}

}  // namespace
