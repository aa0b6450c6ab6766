// The cylinder drawn through the composition camera: the far side shows
// through a half-transparent front, the texture repeats with its scale, and a
// layer id that names no layer leaves the output transparent.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "IndexedParams.h"
#include "effects/SimpleCylinder.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::indexedParam;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

class SimpleCylinderTest : public qvtest::EffectTestHarness {
protected:
    // A 200 x 200 layer "me" of half-transparent stripes: red where the
    // cylinder's front faces the camera (u near 0 and 1), blue on its back.
    Picture draw(const std::string& layerId, const std::string& extra = "") {
        makeLayer(200, 200);
        layer()->setLayerID("me");
        const std::string params = indexedParam(1, "\"" + layerId + "\"", 9) + "," + extra + indexedParam(2, "50") +
                                   "," + indexedParam(3, "50") + "," + indexedParam(4, "64") + "," +
                                   indexedParam(5, "1");
        EXPECT_NE(addEffect(R"({"name":"VE_Simple_Cylinder","data":[)" + params + "]}"), nullptr);
        Picture in = Picture::solid(200, 200, Rgba{255, 0, 0, 128});
        for (int y = 0; y < 200; ++y)
            for (int x = 50; x < 150; ++x) in.set(x, y, Rgba{0, 0, 255, 128});
        return drawLayer(upload(in, false, GL_LINEAR), 0);
    }
};

TEST_F(SimpleCylinderTest, BackShowsThroughTheFront) {
    const Picture out = draw("me");
    // Blue back drawn first, the red front blended over it.
    EXPECT_TRUE(near(out.at(100, 100), Rgba{128, 0, 64, 191}, 3))
        << int(out.at(100, 100)[0]) << "," << int(out.at(100, 100)[2]);
    EXPECT_EQ(out.at(5, 100)[3], 0) << "beside the cylinder";
    EXPECT_TRUE(gl()->glIsEnabled(GL_BLEND)) << "the pass leaves blending on";
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SimpleCylinderTest, TextureScaleRepeatsThePicture) {
    // Twice around: the back at u = 0.5 reads the red start of the picture again.
    const Picture out = draw("me", indexedParam(11, "200") + ",");
    EXPECT_TRUE(near(out.at(100, 100), Rgba{191, 0, 0, 191}, 3));
}

TEST_F(SimpleCylinderTest, UnknownLayerIdDrawsNothing) {
    for (const char* id : {"nobody", ""}) {
        const Picture out = draw(id);
        for (int x : {5, 100, 150}) EXPECT_EQ(out.at(x, 100), (Rgba{0, 0, 0, 0})) << id;
    }
}

}  // namespace
