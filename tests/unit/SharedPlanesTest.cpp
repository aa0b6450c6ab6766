// Layers whose quads lie in one plane, as seen from the eye, share one plane;
// layers a unit apart, or without a plane, do not.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "renderer/CoplanarLayers.h"

using namespace Quorvane::Core;

namespace {

constexpr float kDeg = 0.017453292f;

// A layer's eye matrix: the camera 450 units before the origin, turned by
// `cameraDegrees` about y; the layer at `position` within a parent turned by
// `degrees` (x, y, z) placed at `origin`, at scale `scale`.
Mat4 eyeMatrix(const Vec3& origin, const Vec3& degrees, const Vec3& position, float cameraDegrees = 0.0f,
               float scale = 1.0f) {
    Quaternion q;
    q.setWithEuler(Euler(degrees.x * kDeg, degrees.y * kDeg, degrees.z * kDeg));
    Mat4 parent;
    parent.compose(origin, q, Vec3(1, 1, 1));
    Mat4 local;
    local.compose(position, Quaternion(), Vec3(scale, scale, scale));
    Quaternion c;
    c.setWithEuler(Euler(0.0f, cameraDegrees * kDeg, 0.0f));
    Mat4 camera;
    camera.compose(Vec3(0, 0, 450), c, Vec3(1, 1, 1));
    Mat4 view;
    camera.getInverse(view);
    return view * parent * local;
}

struct Case {
    std::string name;
    std::vector<Mat4> layers;
    std::vector<int> group;  // per layer: the index of the layer whose plane it takes, -1 none
};

// gtest prints a case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SharedPlanesTest : public ::testing::TestWithParam<Case> {};

TEST_P(SharedPlanesTest, GroupsLayersOfOnePlane) {
    const Case& c = GetParam();
    const std::vector<std::optional<Vec4>> planes = CoplanarLayers::sharedPlanes(c.layers);
    ASSERT_EQ(planes.size(), c.layers.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(planes[i].has_value(), c.group[i] >= 0);
        if (!planes[i] || c.group[i] < 0) continue;
        const std::optional<Vec4>& leader = planes[static_cast<size_t>(c.group[i])];
        ASSERT_TRUE(leader.has_value());
        // The very same value, so that depths computed from it are equal.
        EXPECT_EQ(planes[i]->x, leader->x);
        EXPECT_EQ(planes[i]->y, leader->y);
        EXPECT_EQ(planes[i]->z, leader->z);
        EXPECT_EQ(planes[i]->w, leader->w);
        // A unit normal, the plane facing the eye's side at a distance >= 0.
        EXPECT_NEAR(std::sqrt(planes[i]->x * planes[i]->x + planes[i]->y * planes[i]->y +
                              planes[i]->z * planes[i]->z),
                    1.0f, 1e-5f);
        EXPECT_GE(planes[i]->w, 0.0f);
    }
}

const Vec3 kCentre(160, 90, 0);

INSTANTIATE_TEST_SUITE_P(
    CoplanarLayers, SharedPlanesTest,
    ::testing::Values(
        Case{"ShiftedInATurnedPlane",
             {eyeMatrix(kCentre, Vec3(0, 30, 0), Vec3(-60, -40, 0)), eyeMatrix(kCentre, Vec3(0, 30, 0), Vec3(-20, -10, 0))},
             {0, 0}},
        Case{"ShiftedInAPlaneSeenByATurnedCamera",
             {eyeMatrix(kCentre, Vec3(25, 0, 0), Vec3(-60, -40, 0), 10.0f),
              eyeMatrix(kCentre, Vec3(25, 0, 0), Vec3(37.5f, 12.25f, 0), 10.0f, 2.0f)},
             {0, 0}},
        Case{"OneUnitApart",
             {eyeMatrix(kCentre, Vec3(0, 30, 0), Vec3(-60, -40, 0)), eyeMatrix(kCentre, Vec3(0, 30, 0), Vec3(-20, -10, 1))},
             {-1, -1}},
        Case{"FacingTheOtherWay",
             {eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(-60, -40, 0)), eyeMatrix(kCentre, Vec3(0, 180, 0), Vec3(5, 5, 0))},
             {0, 0}},
        Case{"CrossingPlanes",
             {eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(0, 0, 0)), eyeMatrix(kCentre, Vec3(0, 30, 0), Vec3(0, 0, 0))},
             {-1, -1}},
        Case{"ZeroScaleHasNoPlane",
             {eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(0, 0, 0)), eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(5, 0, 0), 0.0f, 0.0f)},
             {-1, -1}},
        Case{"TwoPlanesOfTwoLayers",
             {eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(0, 0, 0)), eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(0, 0, 50)),
              eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(30, 20, 0)), eyeMatrix(kCentre, Vec3(0, 0, 0), Vec3(9, 9, 50))},
             {0, 1, 0, 1}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
