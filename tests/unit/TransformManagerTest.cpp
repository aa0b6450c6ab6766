// Transform rows: JSON forms, frame lookup, matrices in both spaces, anchor
// offset, rows made on demand, replacement data and data files.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "JsonText.h"
#include "TempFolder.h"
#include "project/Encoder.h"
#include "renderer/TransformManager.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

namespace {

using qvtest::parseJson;

void expectVec(const Vec3& got, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, x, tol);
    EXPECT_NEAR(got.y, y, tol);
    EXPECT_NEAR(got.z, z, tol);
}

void expectMat(const Mat4& got, const Mat4& want, float tol = 1e-4f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << "element " << i;
}

// A row set whose frame i has position (i, 2i).
std::string rowsJson(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += "{\"p\":[" + std::to_string(i) + "," + std::to_string(2 * i) + "]}";
    }
    return s + "]";
}

TEST(TransformRows, JsonMembersAndDefaults) {
    struct Case {
        const char* json;
        Vec3 anchor, position, scale, rotation;
        float alpha;
    } cases[] = {
        {R"({"p":[100,50]})", {0, 0, 0}, {100, 50, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f},
        {R"({"s":[0.5,2]})", {0, 0, 0}, {0, 0, 0}, {0.5f, 2, 1}, {0, 0, 0}, 1.0f},
        {R"({"a":[1,2]})", {1, 2, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f},
        {R"({"a":[1,2,3],"p":[4,5,6],"s":[7,8,9]})", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}, 1.0f},
        {R"({"r":90})", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 90}, 1.0f},
        {R"({"r":[10,20,30],"t":0.25})", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {10, 20, 30}, 0.25f},
        // Integers of any width and doubles are numbers; later duplicates win.
        {R"({"p":[1,2],"p":[3.5,4000000000],"t":1})", {0, 0, 0}, {3.5f, 4e9f, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f},
        // Arrays of another length are ignored; unknown keys too.
        {R"({"a":[1],"p":[1,2,3,4],"s":[],"x":5})", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        rapidjson::Document d = parseJson(c.json);
        TransformManager::TransformData row(d);
        expectVec(row.anchor(), c.anchor.x, c.anchor.y, c.anchor.z);
        expectVec(row.position(), c.position.x, c.position.y, c.position.z, 1.0f);
        expectVec(row.scale(), c.scale.x, c.scale.y, c.scale.z);
        expectVec(row.rotation(), c.rotation.x, c.rotation.y, c.rotation.z, 1e-3f);
        EXPECT_FLOAT_EQ(row.alpha(), c.alpha);
    }
}

TEST(TransformRows, RowMapsPointsInBothSpaces) {
    rapidjson::Document d = parseJson(R"({"a":[50,50],"p":[100,100],"s":[2,2],"r":90})");
    TransformManager manager;
    manager.load(d);
    // (60,50) - anchor = (10,0); scaled (20,0); turned 90 degrees (y down) (0,20); + position.
    expectVec(manager.aetransform(0, false).mult(Vec3(60, 50, 0)), 100, 120, 0);
    expectVec(manager.aetransform(0, true).mult(Vec3(60, 50, 0)), 100, 120, 0);
    // The same points in the GL frame of a 200x200 composition: (x - 100, 100 - y, -z).
    expectVec(manager.transform(0, 200, 200, false).mult(Vec3(-40, 50, 0)), 0, -20, 0);
    expectVec(manager.transform(0, 200, 200, true).mult(Vec3(-40, 50, 0)), 0, -20, 0);
    // "s" with two values keeps z scale 1.
    expectVec(manager.scale(0), 2, 2, 1);
}

TEST(TransformRows, TwoDimensionalFormDropsDepthAndXYRotation) {
    rapidjson::Document d = parseJson(R"({"a":[0,0,7],"p":[10,20,30],"s":[1,1,5],"r":[40,50,0]})");
    TransformManager manager;
    manager.load(d);
    // Only x and y of position survive; the x/y rotations and the z scale are gone.
    expectMat(manager.aetransform(0, true), [] {
        Mat4 m;
        m.setTranslate(10, 20, 0);
        return m;
    }());
    // The full form keeps the depth.
    EXPECT_NEAR(manager.aetransform(0, false).mult(Vec3(0, 0, 7)).z, 30, 1e-4f);
}

TEST(TransformRows, ManagerWithoutRows) {
    TransformManager manager;
    expectVec(manager.anchor(3), 0, 0, 0);
    expectVec(manager.position(3), 0, 0, 0);
    expectVec(manager.scale(3), 0, 0, 0);
    expectVec(manager.rotation(3), 0, 0, 0);
    EXPECT_FLOAT_EQ(manager.alpha(3), 1.0f);
    expectMat(manager.aetransform(3, false), Mat4());
    expectMat(manager.transform(3, 100, 50, true), Mat4());
    expectMat(manager.aetransformWithAnchorOffset(3, false), Mat4());
    // With an offset and no rows the offset matrix itself (converted for GL).
    manager.setAnchorOffset(Vec3(10, 20, 0));
    expectVec(manager.aetransformWithAnchorOffset(0, false).mult(Vec3(10, 20, 0)), 0, 0, 0);
    const Mat4 gl = manager.transformWithAnchorOffset(0, 100, 50, false);
    // AE (10,20) is GL (-40, 5); it moves to AE (0,0) = GL (-50, 25).
    expectVec(gl.mult(Vec3(-40, 5, 0)), -50, 25, 0);
}

TEST(TransformRows, FramesOutsideTheRowsTakeTheLastRow) {
    rapidjson::Document d = parseJson(rowsJson(10));
    TransformManager manager;
    manager.load(d);
    ASSERT_EQ(manager.transforms().size(), 10u);
    expectVec(manager.position(4), 4, 8, 0);
    expectVec(manager.position(9), 9, 18, 0);
    expectVec(manager.position(25), 9, 18, 0);
    expectVec(manager.position(-1), 9, 18, 0);
}

TEST(TransformRows, SettersCreateRowsAndInvalidateCaches) {
    rapidjson::Document d = parseJson(rowsJson(3));
    TransformManager manager;
    manager.load(d);
    const Mat4 before = manager.aetransform(2, false);  // caches row 2
    manager.setPositionAtTime(Vec3(7, 8, 9), 5);
    ASSERT_EQ(manager.transforms().size(), 6u);
    expectVec(manager.position(3), 2, 4, 0);
    expectVec(manager.position(4), 2, 4, 0);
    expectVec(manager.position(5), 7, 8, 9);
    expectMat(manager.aetransform(4, false), before);
    // The changed row's matrices follow the new value (GL cache included).
    expectVec(manager.aetransform(5, false).mult(Vec3()), 7, 8, 9);
    expectVec(manager.transform(5, 100, 100, false).mult(Vec3(-50, 50, 0)), -43, 42, -9);
    manager.setPositionAtTime(Vec3(1, 1, 1), 5);
    expectVec(manager.transform(5, 100, 100, false).mult(Vec3(-50, 50, 0)), -49, 49, -1);
    // Rotation in degrees in and out; opacity does not disturb the matrices.
    manager.setRotationAtTime(Vec3(0, 0, 45), 1);
    expectVec(manager.rotation(1), 0, 0, 45);
    manager.setAlphaAtTime(0.5f, 1);
    EXPECT_FLOAT_EQ(manager.alpha(1), 0.5f);
    // An opacity outside 0..1 (a percentage, a negative value) is held at the nearer end.
    manager.setAlphaAtTime(100.0f, 1);
    EXPECT_FLOAT_EQ(manager.alpha(1), 1.0f);
    manager.setAlphaAtTime(-0.5f, 1);
    EXPECT_FLOAT_EQ(manager.alpha(1), 0.0f);
    // Negative frames change nothing.
    EXPECT_EQ(manager.createDataAtTime(-1), nullptr);
    manager.setScaleAtTime(Vec3(3, 3, 3), -2);
    EXPECT_EQ(manager.transforms().size(), 6u);
    // On an empty manager the first row is a default row.
    TransformManager empty;
    empty.setAnchorAtTime(Vec3(1, 2, 3), 1);
    ASSERT_EQ(empty.transforms().size(), 2u);
    expectVec(empty.scale(0), 1, 1, 1);
    expectVec(empty.anchor(1), 1, 2, 3);
}

TEST(TransformRows, AnchorOffsetWithCorrectedRowsGivesTheUncorrectedTransform) {
    const char* json = R"([{"a":[30,40],"p":[100,60],"s":[1.5,0.5],"r":30},{"a":[5,6],"p":[7,8]}])";
    rapidjson::Document d = parseJson(json);
    TransformManager plain;
    plain.load(d);
    TransformManager shifted;
    shifted.load(d);
    shifted.setAnchorOffset(Vec3(10, 20, 0));
    shifted.removeAnchorOffsetFrameData(Vec3(10, 20, 0));
    expectVec(shifted.anchor(0), 20, 20, 0);
    for (long long t = 0; t < 2; ++t) {
        expectMat(shifted.aetransformWithAnchorOffset(t, false), plain.aetransform(t, false), 1e-3f);
        expectMat(shifted.aetransformWithAnchorOffset(t, true), plain.aetransform(t, true), 1e-3f);
        expectMat(shifted.transformWithAnchorOffset(t, 320, 240, false),
                  plain.transform(t, 320, 240, false), 1e-3f);
    }
    // A zero offset changes nothing.
    shifted.removeAnchorOffsetFrameData(Vec3());
    expectVec(shifted.anchor(0), 20, 20, 0);
}

TEST(TransformRows, ReplacementData) {
    rapidjson::Document rows = parseJson(rowsJson(3));
    rapidjson::Document one = parseJson(R"({"p":[50,50]})");
    rapidjson::Document two = parseJson(R"([{"p":[60,60]},{"p":[70,70]}])");
    TransformManager m;
    m.load(rows);
    m.loadNewData(one, 3);  // at the row count: appended
    ASSERT_EQ(m.transforms().size(), 4u);
    expectVec(m.position(3), 50, 50, 0);
    m.loadNewData(one, 1);  // below it: replaces row 1
    ASSERT_EQ(m.transforms().size(), 4u);
    expectVec(m.position(1), 50, 50, 0);
    m.loadNewData(two, 6);  // pads with copies of the last row, then appends
    ASSERT_EQ(m.transforms().size(), 8u);
    expectVec(m.position(5), 50, 50, 0);
    expectVec(m.position(6), 60, 60, 0);
    expectVec(m.position(7), 70, 70, 0);
    m.loadNewData(one, 0);  // from frame 0: replaces everything
    ASSERT_EQ(m.transforms().size(), 1u);
    expectVec(m.position(0), 50, 50, 0);
    rapidjson::Document number = parseJson("5");
    m.load(number);
    EXPECT_TRUE(m.transforms().empty());
    TransformManager empty;
    empty.loadNewData(one, 2);
    ASSERT_EQ(empty.transforms().size(), 3u);
    expectVec(empty.position(2), 50, 50, 0);
}

TEST(TransformRows, CopyIsDeep) {
    rapidjson::Document d = parseJson(rowsJson(2));
    TransformManager a;
    a.load(d);
    a.setAnchorOffset(Vec3(1, 1, 0));
    a.aetransform(0, false);
    TransformManager b(a);
    a.setPositionAtTime(Vec3(9, 9, 9), 0);
    expectVec(b.position(0), 0, 0, 0);
    expectVec(b.aetransform(0, false).mult(Vec3()), 0, 0, 0);
    expectMat(b.anchorOffsetTransform(), a.anchorOffsetTransform());
}

class TransformFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
    }
    std::string write(const std::string& name, const std::string& body) {
        std::ofstream(mDir + "/" + name, std::ios::binary) << body;
        return mDir + "/" + name;
    }
    qvtest::TempFolder mFolder{"transform"};
    std::string mDir;
};

TEST_F(TransformFileTest, PlainAndPackedFilesLoadTheSameRows) {
    const std::string plain = write("t.json", "  \n" + rowsJson(60) + "\n ");
    Encoder encoder;
    ASSERT_TRUE(encoder.createPack(mDir, "t.json", mDir + "/t.pack"));
    for (const std::string& path : {plain, mDir + "/t.pack"}) {
        SCOPED_TRACE(path);
        TransformManager m;
        m.load(path);
        ASSERT_EQ(m.transforms().size(), 60u);
        expectVec(m.position(59), 59, 118, 0);
    }
}

TEST_F(TransformFileTest, UnusableFilesLeaveTheRows) {
    const std::string bad = write("bad.json", "[{\"p\":[1,2]},");
    const std::string object = write("obj.json", "{\"p\":[1,2]}");
    rapidjson::Document d = parseJson(rowsJson(4));
    for (const std::string& path : {bad, object, mDir + "/missing.json"}) {
        TransformManager m;
        m.load(d);
        m.load(path);
        EXPECT_EQ(m.transforms().size(), 4u) << path;
    }
}

}  // namespace
