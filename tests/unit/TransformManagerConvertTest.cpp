/*
 * Checks that a matrix can be moved between composition space (origin at the top left, y down) and
 * the centred GL frame (y up, z negated) and back. The helper toGL maps single points
 * independently of the matrix code, so random matrices can be tested by taking a point along both
 * routes. Fixed cases then pin down signs and the centre.
 */
#include <gtest/gtest.h>

#include <random>

#include "renderer/TransformManager.h"

using namespace Quorvane::Core;

namespace {

// Composition point to the GL frame of a w x h composition.
Vec3 toGL(const Vec3& p, float w, float h) { return Vec3(p.x - w / 2, h / 2 - p.y, -p.z); }

// Scale factors lie between 1 and 5, so no axis collapses or flips. C++ leaves the order of the
// d(rng) arguments open, so compilers may build different matrices from one seed.
Mat4 randomAffine(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    Mat4 m;
    m.setTranslate(d(rng) * 100, d(rng) * 100, d(rng) * 100);
    m.rotate(d(rng), d(rng), d(rng), d(rng) + 3.0f);
    m.scale(d(rng) + 3.0f, d(rng) + 3.0f, d(rng) + 3.0f);
    return m;
}

TEST(TransformManagerConvert, MovesTransformsBetweenTheTwoFrames) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> d(-500.0f, 500.0f);
    const float sizes[][2] = {{1920, 1080}, {720, 1280}, {1, 1}, {0, 0}};
    for (const auto& size : sizes) {
        const float w = size[0], h = size[1];
        for (int n = 0; n < 20; ++n) {
            const Mat4 ae = randomAffine(rng);
            const Mat4 gl = TransformManager::ConvertCoordinateFrom2DTo3D(ae, w, h);
            const Vec3 p(d(rng), d(rng), d(rng));
            // Converting then transforming equals transforming then converting.
            const Vec3 viaGL = gl.mult(toGL(p, w, h));
            const Vec3 viaAE = toGL(ae.mult(p), w, h);
            EXPECT_NEAR(viaGL.x, viaAE.x, 2e-2f);
            EXPECT_NEAR(viaGL.y, viaAE.y, 2e-2f);
            EXPECT_NEAR(viaGL.z, viaAE.z, 2e-2f);

            const Mat4 back = TransformManager::ConvertCoordinateFrom3DTo2D(gl, w, h);
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i], ae.m[i], 1e-3f) << i;
        }
    }
}

// For a pure translation the shifts to and from the centre cancel, so the composition size drops
// out and only the signs of y and z change.
TEST(TransformManagerConvert, TranslationsFlipYAndZ) {
    Mat4 t;
    t.setTranslate(10, 20, 30);
    const Mat4 gl = TransformManager::ConvertCoordinateFrom2DTo3D(t, 1920, 1080);
    EXPECT_FLOAT_EQ(gl.m[12], 10);
    EXPECT_FLOAT_EQ(gl.m[13], -20);
    EXPECT_FLOAT_EQ(gl.m[14], -30);
    const Mat4 ae = TransformManager::ConvertCoordinateFrom3DTo2D(t, 1920, 1080);
    EXPECT_FLOAT_EQ(ae.m[12], 10);
    EXPECT_FLOAT_EQ(ae.m[13], -20);
    EXPECT_FLOAT_EQ(ae.m[14], -30);

    // A GL rotation about the centre is, in composition space, a rotation
    // about (w/2, h/2): the centre stays put.
    Mat4 r;
    r.setZRotation(1.2f);
    const Mat4 c = TransformManager::ConvertCoordinateFrom3DTo2D(r, 800, 600);
    // (400, 300) is the GL origin, which the rotation leaves alone, so it must map back to itself.
    const Vec3 centre = c.mult(Vec3(400, 300, 0));
    EXPECT_NEAR(centre.x, 400, 1e-3f);
    EXPECT_NEAR(centre.y, 300, 1e-3f);
    const Mat4 identity = TransformManager::ConvertCoordinateFrom2DTo3D(Mat4(), 800, 600);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(identity.m[i], Mat4().m[i]);
}

}  // namespace
