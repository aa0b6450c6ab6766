// Camera layers: projection from field of view, aspect and planes; focal
// lengths per frame from the JSON; setters; copies; null layers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <rapidjson/document.h>

#include "TemplateFixture.h"
#include "project/Config.h"
#include "renderer/RenderCameraLayer.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;

namespace {

// Each test gets a fresh fixture and so its own manager. The cameras the tests build on the stack
// take a plain pointer to it; they are destroyed when the test body ends, before the fixture
// releases the manager.
class CameraLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mManager.reset(new qvtest::TestManager(100, 1280, 720, 25.0f, 100));
        mManager->setFrameRate(25);
        mManager->setCompSize(1280, 720);
        mManager->setCompDuration(100);
    }
    static rapidjson::Document parse(const char* text) {
        rapidjson::Document d;
        // Parse errors are not reported here, so the texts passed in must be valid JSON. The
        // document is moved out on return, as rapidjson documents cannot be copied.
        d.Parse(text);
        return d;
    }
    // Field of view (degrees) for a focal length and film height.
    static float fovFor(float focal, float filmHeight) {
        // The constant is 2 * 180 / pi: it doubles the half angle and turns radians into degrees.
        // Focal length 1000 and height 720 give atan(0.36) * 114.59156, about 39.598.
        return std::atan(0.5f * filmHeight / focal) * 114.59156f;
    }

    std::unique_ptr<RenderManager> mManager;
};

// The frustum of the standard OpenGL form from the plane values.
void expectFrustum(const Mat4& m, float l, float r, float b, float t, float n, float f) {
    // The matrix is stored by columns, so indices 8 to 11 are the third column. For a frustum
    // symmetric about the axis, as in these tests, entries 8 and 9 are 0.
    EXPECT_NEAR(m.m[0], 2 * n / (r - l), 1e-5);
    EXPECT_NEAR(m.m[5], 2 * n / (t - b), 1e-5);
    EXPECT_NEAR(m.m[8], (r + l) / (r - l), 1e-5);
    EXPECT_NEAR(m.m[9], (t + b) / (t - b), 1e-5);
    EXPECT_NEAR(m.m[10], -(f + n) / (f - n), 1e-5);
    EXPECT_NEAR(m.m[11], -1.0f, 1e-6);
    EXPECT_NEAR(m.m[14], -2 * f * n / (f - n), 1e-3);
    EXPECT_FLOAT_EQ(m.m[15], 0.0f);
}

TEST_F(CameraLayerTest, ProjectionOfA1280x720Composition) {
    RenderCameraLayer camera(mManager.get());
    // A camera is 3-D by nature.
    EXPECT_EQ(camera.layerType(), kNullLayer | kCameraLayer | kThreeDLayer);
    EXPECT_FLOAT_EQ(camera.getFilmWidth(), 1280.0f);
    EXPECT_FLOAT_EQ(camera.getFilmHeight(), 720.0f);
    EXPECT_FLOAT_EQ(camera.getAspect(), 1.7777778f);
    EXPECT_FLOAT_EQ(camera.getFov(), 45.0f);
    // At near plane 1 the top is tan(22.5 degrees) = 0.41421357, and the right edge is that times
    // the aspect 1.7777778, which gives 0.73637968.
    expectFrustum(*camera.getProjectionMatrix(), -0.73637968f, 0.73637968f, -0.41421357f,
                  0.41421357f, 1.0f, 200000.0f);
    // The focal length follows the field of view.
    EXPECT_NEAR(camera.getFocalLength(), 0.5f * 720.0f / std::tan(45.0f * M_PI / 360.0), 1e-2);
    EXPECT_FALSE(camera.layerHasContent());
}

TEST_F(CameraLayerTest, FocalTableDrivesTheFieldOfViewPerFrame) {
    RenderCameraLayer camera(mManager.get());
    rapidjson::Document json = parse(R"({"focal": 1000})");
    // A plain number becomes a table of one entry and needs no file, so a null config is enough
    // here.
    camera.loadFromJson(json, nullptr);
    ASSERT_EQ(camera.focalTable().size(), 1u);

    qvtest::TemplateFolder folder;
    // The file is written under datas/ but named in the JSON without that folder, so the lookup
    // has to add it.
    ASSERT_TRUE(folder.writeFile("datas/focal.json", "[1000, 1100]"));
    Config withData("{}", folder.path());
    RenderCameraLayer table(mManager.get());
    rapidjson::Document fromFile = parse(R"({"focal": "focal.json"})");
    table.loadFromJson(fromFile, &withData);
    ASSERT_EQ(table.focalTable().size(), 2u);

    struct Row {
        long long frame;
        // Frame 7, past the end, takes the last entry, and so does frame -1, not the first. Going
        // back to frame 0 gives 1000 again, so the result follows the frame and not the order of
        // calls.
        float focal;
    } rows[] = {{0, 1000.0f}, {1, 1100.0f}, {7, 1100.0f}, {0, 1000.0f}, {-1, 1100.0f}};
    for (const Row& r : rows) {
        table.prepareForFrame(r.frame);
        EXPECT_NEAR(table.getFov(), fovFor(r.focal, 720.0f), 1e-4) << r.frame;
    }
    table.prepareForFrame(0);
    EXPECT_NEAR(table.getFov(), 39.5978f, 1e-3);

    // One entry sets the lens once; a field of view set in between stays.
    camera.prepareForFrame(3);
    EXPECT_NEAR(camera.getFov(), 39.5978f, 1e-3);
    // The table still says 1000, which was already applied at frame 3, so frame 4 does not apply
    // it again and the 45 degrees survive.
    camera.setFov(45.0f, true);
    camera.prepareForFrame(4);
    EXPECT_FLOAT_EQ(camera.getFov(), 45.0f);
    // A copy starts without an applied focal length, so it applies the table again.
    RenderCameraLayer copy(camera);
    EXPECT_FLOAT_EQ(copy.getFov(), 45.0f);
    copy.prepareForFrame(4);
    EXPECT_NEAR(copy.getFov(), 39.5978f, 1e-3);
}

TEST_F(CameraLayerTest, FocalValuesThatGiveNoTable) {
    qvtest::TemplateFolder folder;
    ASSERT_TRUE(folder.writeFile("datas/object.json", R"({"a": 1})"));
    ASSERT_TRUE(folder.writeFile("datas/broken.json", "[1000,"));
    Config config("{}", folder.path());
    // The texts cover a missing file, an object where an array is needed, a truncated array, a
    // value of the wrong type and no value. Each leaves the table empty, and preparing a frame
    // then keeps the default 45 degrees.
    for (const char* text : {R"({"focal": "missing.json"})", R"({"focal": "object.json"})",
                             R"({"focal": "broken.json"})", R"({"focal": true})", R"({})"}) {
        RenderCameraLayer camera(mManager.get());
        rapidjson::Document json = parse(text);
        camera.loadFromJson(json, &config);
        EXPECT_TRUE(camera.focalTable().empty()) << text;
        camera.prepareForFrame(0);
        EXPECT_FLOAT_EQ(camera.getFov(), 45.0f) << text;
    }
}

TEST_F(CameraLayerTest, SettersChangeOnlyWhatTheySay) {
    RenderCameraLayer camera(mManager.get());
    // This is a copy of the matrix, not a pointer to it, so later comparisons are against the
    // initial state.
    const Mat4 fresh = *camera.getProjectionMatrix();

    camera.setNearFar(1.0f, 200000.0f, true);
    EXPECT_TRUE(*camera.getProjectionMatrix() == fresh);

    // Setting the width leaves the aspect alone; setting the height recomputes it from both, 1000
    // / 500 = 2. The false argument holds back the matrix.
    camera.setFilmWidth(1000.0f);
    EXPECT_FLOAT_EQ(camera.getAspect(), 1.7777778f);
    camera.setFilmHeight(500.0f, false);
    EXPECT_FLOAT_EQ(camera.getAspect(), 2.0f);
    EXPECT_TRUE(*camera.getProjectionMatrix() == fresh);  // not rebuilt

    // The aspect is already 2, so even with true the stale matrix stays. Only the explicit update
    // below brings it into line with the new aspect.
    camera.setAspect(2.0f, true);  // unchanged value: nothing happens
    EXPECT_TRUE(*camera.getProjectionMatrix() == fresh);
    camera.updateProjectionMatrix();
    // The factor is pi / 360, which halves the angle and converts it to radians.
    const float top = std::tan(45.0f * 0.008726646f);
    expectFrustum(*camera.getProjectionMatrix(), -2 * top, 2 * top, -top, top, 1.0f, 200000.0f);

    // The field of view is unchanged, so moving the near plane from 1 to 10 makes its edges ten
    // times as far out.
    camera.setNearFar(10.0f, 500.0f, true);
    expectFrustum(*camera.getProjectionMatrix(), -20 * top, 20 * top, -10 * top, 10 * top, 10.0f,
                  500.0f);

    // The film is re-fitted to the layer size every frame.
    camera.prepareForFrame(0);
    EXPECT_FLOAT_EQ(camera.getFilmWidth(), 1280.0f);
    EXPECT_FLOAT_EQ(camera.getFilmHeight(), 720.0f);
    EXPECT_FLOAT_EQ(camera.getAspect(), 1280.0f / 720.0f);

    // With the film height back at 720, half of it equals the focal length 360: atan(1) is 45
    // degrees, doubled to 90.
    camera.setFocalLength(360.0f, true);
    EXPECT_NEAR(camera.getFov(), 90.0f, 1e-4);
    EXPECT_NEAR(camera.getFocalLength(), 360.0f, 1e-2);
}

TEST_F(CameraLayerTest, DefaultCameraLooksAtTheCompositionFromItsFocalLength) {
    RenderCameraLayer* camera = mManager->getDefaultCamera();
    ASSERT_NE(camera, nullptr);
    // A second call gives the same camera, so it is made at most once and is also the manager's
    // current camera.
    EXPECT_EQ(mManager->getDefaultCamera(), camera);
    EXPECT_EQ(mManager->cameraLayer(), camera);
    // This comes to about 1777.7, half the width over the constant. The field of view still uses
    // the height 720 and is about 22.9 degrees.
    const float focal = 1280.0f * 0.5f / 0.36002216f;
    EXPECT_NEAR(camera->getFocalLength(), focal, 0.05f);
    EXPECT_NEAR(camera->getFov(), fovFor(focal, 720.0f), 1e-4);
    const Vec3 position = camera->getPosition(0);
    EXPECT_FLOAT_EQ(position.x, 640.0f);
    EXPECT_FLOAT_EQ(position.y, 360.0f);
    EXPECT_NEAR(position.z, -focal, 1e-2);
    // The composition's centre at z = 0 lies straight ahead at the focal distance.
    Mat4 view;
    // The view matrix is the inverse of the camera's world transform. In view space, ahead is
    // negative z, hence the expected -focal.
    camera->getCurrentWorldTransform(true).getInverse(view);
    // The point tested is the origin, although getPosition gives x = 640 and y = 360. The result
    // is (0, 0, -focal) only if the world transform puts the origin on the camera's axis.
    const Vec3 centre = view.mult(Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(centre.x, 0.0f, 1e-2);
    EXPECT_NEAR(centre.y, 0.0f, 1e-2);
    EXPECT_NEAR(centre.z, -focal, 0.05f);
}

}  // namespace
