// Super mosaic on llvmpipe: block colours taken at block centres, dissolve,
// shapes without blocks, the radial fronts, the output scale, the linear
// front's corners, keyframes and tables of a data file, the program cache and
// a draw that does not depend on a blend state left by an earlier pass.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/MosaicShaderManager.h"
#include "effects/SuperMosaic.h"
#include "gl/GLShader.h"
#include "project/Config.h"
#include "renderer/RenderEffectManager.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// The thirteen inline values with the effect's defaults.
struct Values {
    // The size randomness, dissolve and progress are percentages here; the effect stores them as
    // fractions, 30 becoming 0.3.
    int shape = 1, size = 10;
    double ratio = 1, sizeRandom = 0;
    int level = 1, sizeSeed = 0;
    double dissolve = 0;
    int dissolveSeed = 0, transition = 1;
    double progress = 0;
    int feather = 0;
    double direction = 0;
    int useAlpha = 1;

    // The order of the arguments is the order of the inline array. Integer slots need %d, since an
    // array with a fraction in such a slot is ignored as a whole; %g writes a whole double such as
    // 1 without a decimal point.
    std::string json() const {
        char text[256];
        snprintf(text, sizeof text, R"({"data": [%d, %d, %g, %g, %d, %d, %g, %d, %d, %g, %d, %g, %d]})", shape, size,
                 ratio, sizeRandom, level, sizeSeed, dissolve, dissolveSeed, transition, progress, feather, direction,
                 useAlpha);
        return text;
    }
};

// Red rises from 0 at x = 0 to 255 at x = 99, so a colour tells which column it was sampled from.
// Beyond 99 it wraps: x = 119 gives 306, stored as 50. Wider pictures therefore suit only tests
// that do not read colours.
Rgba ramp(int x, int) { return Rgba{uint8_t(255 * x / 99), 0, 0, 255}; }

class SuperMosaicTest : public EffectTestHarness {
protected:
    // The mosaic of a w x h picture on a fresh scene.
    Picture mosaic(const std::string& json, int w = 100, int h = 100, int ratio = 100, long long frame = 0,
                   Rgba (*picture)(int, int) = ramp) {
        // The scene is replaced on each call, so mEffect refers to the effect of the latest call
        // and pointers kept from an earlier one must not be used.
        makeLayer(w, h, ratio);
        mEffect = add<SuperMosaic>(json);
        mLayer->draw(upload(Picture::of(w, h, picture)), frame);
        return output(mEffect);
    }
    Picture mosaic(const Values& v) { return mosaic(v.json()); }

    // Reads the values back from the program of the last mosaic() call, so a draw must come first.
    // The count has to cover the uniform's components, as GL writes all of them. Starting at -1
    // keeps a name the program does not have from passing as 0.
    std::vector<float> uniform(const char* name, int count) {
        GLShader* program = mEffect->currentProgram();
        std::vector<float> values(count, -1.0f);
        gl()->glGetUniformfv(program->program(), program->getUniformLocation(name), values.data());
        return values;
    }

    SuperMosaic* mEffect = nullptr;
};

TEST_F(SuperMosaicTest, BlocksTakeTheColourAtTheirCentre) {
    Values v;
    v.size = 20;
    const Picture out = mosaic(v);
    ASSERT_EQ(out.width, 100);
    // Pixels 20..39 share the block centred on x = 30.
    EXPECT_EQ(out.at(21, 50), out.at(38, 50));
    // The centre x = 30 lies between pixel 29 (red 74) and pixel 30 (red 77), which gives about
    // 76. The input itself has 54 at x = 21 and 97 at x = 38, so the two inequalities below prove
    // that neither pixel was passed through.
    EXPECT_TRUE(colourNear(out.at(21, 50), {76, 0, 0, 255}, 2));
    EXPECT_NE(out.at(21, 50), ramp(21, 50));
    EXPECT_NE(out.at(38, 50), ramp(38, 50));
    EXPECT_NE(out.at(41, 50), out.at(38, 50)) << "the next block";
    for (int x = 0; x < 100; x += 3) EXPECT_EQ(out.at(x, x)[3], 255) << x;
}

TEST_F(SuperMosaicTest, MissingBlocksShowTransparencyOrTheInput) {
    Values dissolved, noShape, triangles;
    dissolved.dissolve = 100;
    noShape.shape = 0;
    triangles.shape = 2;
    const struct {
        const char* what;
        Values values;
        bool blocks;
    } cases[] = {{"dissolve 100 %", dissolved, false}, {"shape 0", noShape, false}, {"triangles", triangles, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With use alpha on, a spot without a block is fully transparent; with it off, the input
        // shows through unchanged. Triangles leave no such spot along the row, so their alpha
        // stays 255 either way.
        for (int useAlpha : {1, 0}) {
            Values v = c.values;
            v.useAlpha = useAlpha;
            const Picture out = mosaic(v);
            for (int x = 0; x < 100; x += 7) {
                const Rgba got = out.at(x, 40);
                if (c.blocks)
                    EXPECT_EQ(got[3], 255) << x;
                else if (useAlpha)
                    EXPECT_EQ(got, kClear) << x;
                else
                    EXPECT_EQ(got, ramp(x, 40)) << x;
            }
        }
    }
    Values squares;
    EXPECT_NE(mosaic(triangles).rgba, mosaic(squares).rgba);
}

// Blocks of a soft white disc (black in its transparent pixels) are white at
// the alpha of their point: laid over grey 192 no pixel turns darker than the
// grey (no dark ring), and a block keeps its point's colour and alpha as they
// are, with or without the input under it, squares or triangles.
TEST_F(SuperMosaicTest, SoftEdgesGiveBlocksOfTheirColourWithoutARing) {
    // The disc is opaque up to radius 20 and fades to nothing at 35; at radius 27.5 the alpha is
    // 128. Pixels of zero alpha turn black, so a filter that mixed colours without regard to alpha
    // would pull the edge towards grey.
    const auto disc = [](int x, int y) {
        const double d = std::hypot(x + 0.5 - 50.0, y + 0.5 - 50.0);
        const double a = std::min(std::max((35.0 - d) / 15.0, 0.0), 1.0);
        const uint8_t alpha = static_cast<uint8_t>(std::lround(a * 255.0));
        return alpha == 0 ? kClear : Rgba{255, 255, 255, alpha};
    };
    for (int shape : {1, 2})
        for (int useAlpha : {1, 0}) {
            SCOPED_TRACE("shape " + std::to_string(shape) + ", use alpha " + std::to_string(useAlpha));
            Values v;
            v.shape = shape;
            v.size = 10;
            v.useAlpha = useAlpha;
            const Picture out = mosaic(v.json(), 100, 100, 100, 0, disc);
            int darkest = 255, partlyWhite = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x) {
                    const Rgba c = out.at(x, y);
                    const double a = c[3] / 255.0;
                    // Lays the pixel over grey 192 using straight alpha. White at alpha 128 gives
                    // 224, while a colour darkened to 128 at the same alpha would give 160 and
                    // fail the limit of 190 below.
                    darkest = std::min(darkest, static_cast<int>(std::lround(c[0] * a + 192.0 * (1.0 - a))));
                    // Opaque and empty pixels say nothing about the edge, so only translucent ones
                    // are checked for whiteness. Counting them keeps the test from passing when
                    // there are none.
                    if (c[3] > 0 && c[3] < 255) {
                        EXPECT_GE(c[0], 253) << "(" << x << ", " << y << ") alpha " << int(c[3]);
                        ++partlyWhite;
                    }
                }
            EXPECT_GE(darkest, 190);
            EXPECT_GT(partlyWhite, 0) << "the soft edge gives translucent blocks";
        }
}

TEST_F(SuperMosaicTest, RadialFrontsAtHalfProgress) {
    // Blocks of 20 on 100 x 100: centres 10, 30, ... 90; half of maxSideLength is sqrt(1250).
    for (int transition : {3, 2}) {
        SCOPED_TRACE(transition);
        Values v;
        v.size = 20;
        v.transition = transition;
        v.progress = 50;
        const Picture out = mosaic(v);
        for (int cy = 10; cy < 100; cy += 20) {
            for (int cx = 10; cx < 100; cx += 20) {
                // The squared distances that occur are 0, 400, 800, 1600, 2000 and 3200, so no
                // centre lies near the limit of 1250 and rounding cannot change a verdict. Centre
                // (30, 30) at 800 is inside, (10, 50) at 1600 is outside.
                const bool inner = (cx - 50) * (cx - 50) + (cy - 50) * (cy - 50) < 1250;
                // The two transitions are complements at half progress: 3 clears the blocks around
                // the middle, 2 clears those outside the circle.
                const bool removed = transition == 3 ? inner : !inner;
                EXPECT_EQ(out.at(cx, cy)[3], removed ? 0 : 255) << cx << ", " << cy;
            }
        }
    }
}

TEST_F(SuperMosaicTest, SizesFollowTheOutputScale) {
    Values v;
    // An odd feather shows the rounding: 9 at half scale is 4.5, and the shader receives 4. The
    // default size of 10 becomes 5.
    v.feather = 9;
    const Picture out = mosaic(v.json(), 100, 100, 50);
    ASSERT_EQ(out.width, 50);
    EXPECT_TRUE(mEffect->renderParam().mFeathered);
    EXPECT_EQ(uniform("dissolveFeather", 1)[0], 4.0f);
    EXPECT_EQ(uniform("normalBlockSize", 2), (std::vector<float>{5, 5}));
    EXPECT_EQ(uniform("texSize", 2), (std::vector<float>{50, 50}));
    // Blocks of 5 output pixels.
    EXPECT_EQ(out.at(5, 20), out.at(9, 20));
    // Pixels 5 to 9 form one block and pixel 10 starts the next, so this comparison fails if the
    // size was not scaled.
    EXPECT_NE(out.at(9, 20), out.at(10, 20));
}

TEST_F(SuperMosaicTest, DirectionSetsTheLinearFront) {
    Values v;
    // A size that is not square tells width from height: the start point is the bottom left corner
    // (0, 80), and the corner uniform packs the points (120, 0) and (0, 80). The angle reaches the
    // shader negated and in radians, about -1.571.
    v.direction = 90;
    mosaic(v.json(), 120, 80);
    EXPECT_EQ(uniform("linearTransitionStartPoint", 2), (std::vector<float>{0, 80}));
    EXPECT_EQ(uniform("linearTransitionCorner", 4), (std::vector<float>{120, 0, 0, 80}));
    EXPECT_FLOAT_EQ(uniform("linearTransitionAngle", 1)[0], -90 * 0.017453292f);

    // Direction 0 sweeps from x = 0: at progress 40 % the blocks centred within 40 px are gone.
    Values sweep;
    // Blocks of 20 have centres at 10, 30, 50, 70 and 90. None lies on the front at 40, so 10 and
    // 30 are gone and the other three remain without a borderline case.
    sweep.size = 20;
    sweep.progress = 40;
    const Picture out = mosaic(sweep);
    for (int cx = 10; cx < 100; cx += 20) EXPECT_EQ(out.at(cx, 50)[3], cx < 40 ? 0 : 255) << cx;
}

TEST_F(SuperMosaicTest, SizeLevelIsBoundedAndSeedsPickTheBlocks) {
    Values big;
    big.sizeRandom = 100;
    big.level = 1000;
    Values fourteen = big;
    fourteen.level = 14;
    // C++ does not fix which of the two calls runs first, so mEffect may belong to either level
    // afterwards. The uniform check below holds for both, because 1000 is reduced to 14 before it
    // reaches the shader.
    EXPECT_EQ(mosaic(big).rgba, mosaic(fourteen).rgba) << "levels above 14 draw as 14";
    EXPECT_EQ(uniform("sizeLevel", 1)[0], 14.0f);

    Values seeded;
    // At 50 % with level 2 a part of the cells is enlarged, and the seed decides which. The
    // picture must therefore repeat for seed 0, differ from plain blocks, and change with seed 3.
    seeded.sizeRandom = 50;
    seeded.level = 2;
    const std::vector<uint8_t> first = mosaic(seeded).rgba;
    EXPECT_EQ(mosaic(seeded).rgba, first) << "the same seed, the same blocks";
    EXPECT_NE(first, mosaic(Values()).rgba) << "some cells take larger blocks";
    seeded.sizeSeed = 3;
    EXPECT_NE(mosaic(seeded).rgba, first);
}

TEST_F(SuperMosaicTest, InlineArraysOfTheWrongShapeAreIgnored) {
    // The cases are twelve values instead of thirteen, a fraction in the integer size, a string as
    // ratio, and an object instead of an array. The arrays start with 2 and 20, unlike the
    // defaults 1 and 10, so a partly applied array would be noticed.
    for (const char* json : {R"({"data": [2, 20, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0]})",
                             R"({"data": [2, 20.5, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]})",
                             R"({"data": [2, 20, "1", 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]})", R"({"data": {}})"}) {
        SCOPED_TRACE(json);
        makeLayer(10, 10);
        SuperMosaic* e = add<SuperMosaic>(json);
        EXPECT_EQ(e->shapeType(), 1);
        EXPECT_EQ(e->size(), 10);
        EXPECT_FALSE(e->hasAnimation());
    }
    makeLayer(10, 10);
    SuperMosaic* e = add<SuperMosaic>(R"({"data": [2, 20, 1.5, 30, 3, 0, 40, 0, 3, 50, 2, 45, 0]})");
    EXPECT_EQ(e->shapeType(), 2);
    EXPECT_EQ(e->size(), 20);
    EXPECT_FLOAT_EQ(e->ratio(), 1.5f);
    EXPECT_FLOAT_EQ(e->sizeRandom(), 0.3f);
    EXPECT_FLOAT_EQ(e->dissolve(), 0.4f);
    EXPECT_FLOAT_EQ(e->transitionProgress(), 0.5f);
    EXPECT_EQ(e->useAlpha(), 0);
    // The program key is made of shape, transition and whether there is any feather. The feather's
    // amount, 2 here, is not part of it.
    EXPECT_TRUE(e->renderParam() == (MosaicRenderParam{2, 3, true}));
    EXPECT_FALSE(e->hasAnimation());
}

TEST_F(SuperMosaicTest, DataFileKeyframesAndTables) {
    TemplateFolder folder("mosaic");
    // The keyed properties list frames with values, and a key holds until the next one. The others
    // are tables with one row per frame from their index on, the last row holding afterwards. A
    // plain number such as the one for direction is neither and leaves the default 0.
    ASSERT_TRUE(folder.writeFile("datas/mosaic.json", R"({
        "shape_type": {"value": [{"index": 0, "value": 1}, {"index": 30, "value": 2},
                                 {"index": 30, "value": 1}, {"value": 3}, "x"]},
        "use_alpha": {"value": [{"index": 5, "value": 0}]},
        "feather": {"index": 10, "value": [0, 0, 3]},
        "size": {"index": -5, "value": [20, 30.5, 40]},
        "direction": 12})"));
    ASSERT_TRUE(folder.writeFile("datas/empty.json", "{}"));
    Config config("{}", folder.path());
    makeLayer(100, 100);
    SuperMosaic* e = add<SuperMosaic>(R"({"data": "mosaic.json"})", &config);
    EXPECT_TRUE(e->hasAnimation());
    EXPECT_EQ(e->useAlpha(), 0) << "a single keyframe holds for every frame";
    EXPECT_EQ(e->size(), 20) << "the first row is current once loaded";
    const struct {
        long long frame;
        int shape, size;
        bool feathered;
    } frames[] = {{-3, 1, 40, false}, {0, 1, 40, false}, {11, 1, 40, false}, {12, 1, 40, true},
                  {29, 1, 40, true},  {30, 2, 40, true}, {99, 2, 40, true},  {-6, 1, 20, false}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frame);
        e->prepareForFrame(f.frame);
        EXPECT_EQ(e->shapeType(), f.shape);
        EXPECT_EQ(e->size(), f.size) << "the non-integer row is skipped";
        EXPECT_EQ(e->renderParam().mFeathered, f.feathered);
        EXPECT_EQ(e->useAlpha(), 0);
        EXPECT_EQ(e->direction(), 0.0f);
    }

    // Frames 29 and 30 draw as the inline squares and triangles of the same values.
    const GLTexture input = upload(Picture::of(100, 100, ramp));
    std::vector<uint8_t> drawn[2];
    for (int i = 0; i < 2; ++i) {
        mLayer->draw(input, 29 + i);
        drawn[i] = output(e).rgba;
    }
    // The loop above passed through three keys, including squares without feather, yet only the
    // two drawn ones are counted: preparing a frame builds no program.
    EXPECT_EQ(e->programCount(), 2u);
    Values squares;
    squares.size = 40;
    squares.feather = 3;
    squares.useAlpha = 0;
    Values triangles = squares;
    triangles.shape = 2;
    EXPECT_EQ(drawn[0], mosaic(squares).rgba);
    EXPECT_EQ(drawn[1], mosaic(triangles).rgba);

    makeLayer(10, 10);
    // This effect is loaded by hand and not added to the layer. A data file without any property
    // still marks it as animated, and its values stay at the defaults.
    SuperMosaic empty(mLayer);
    rapidjson::Document d;
    d.Parse(R"({"data": "empty.json"})");
    empty.loadFromJson(d, &config);
    EXPECT_TRUE(empty.hasAnimation());
    EXPECT_EQ(empty.shapeType(), 1);
    EXPECT_EQ(empty.size(), 10);
}

TEST_F(SuperMosaicTest, CopyBuildsItsOwnPrograms) {
    Values v;
    v.size = 20;
    const Picture original = mosaic(v);
    EXPECT_EQ(mEffect->programCount(), 1u);
    // The clone is not attached to the layer, so the test owns it and draws it directly. It starts
    // without programs and builds its own on the first draw; equal pixels show that the settings
    // were copied.
    std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(mEffect, mLayer));
    SuperMosaic* copy = dynamic_cast<SuperMosaic*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->matchName(), "VE_Super_Mosaic");
    EXPECT_EQ(copy->programCount(), 0u);
    copy->draw(upload(Picture::of(100, 100, ramp)), 0);
    EXPECT_EQ(output(copy).rgba, original.rgba);
    EXPECT_EQ(copy->programCount(), 1u);
    EXPECT_NE(copy->currentProgram(), mEffect->currentProgram());
}

TEST_F(SuperMosaicTest, BlendStateLeftOnDoesNotChangeTheOutput) {
    std::vector<uint8_t> results[2];
    for (int on = 0; on < 2; ++on) {
        makeLayer(64, 64);
        SuperMosaic* e = add<SuperMosaic>(Values().json());
        if (on) {
            gl()->glEnable(GL_BLEND);
            gl()->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            gl()->glDisable(GL_BLEND);
        }
        // The translucent input matters here: at alpha 128 active blending would mix in what the
        // target held before, and the two results would differ.
        mLayer->draw(
            upload(Picture::of(64, 64, [](int x, int y) { return Rgba{uint8_t(x * 4), uint8_t(y * 4), 90, 128}; })), 0);
        results[on] = output(e).rgba;
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(SuperMosaicTest, ShaderCacheKeepsOneProgramPerKey) {
    MosaicShaderManager manager;
    GLShader* hard = manager.getShader({1, 1, false});
    EXPECT_EQ(manager.getShader({1, 1, false}), hard);
    GLShader* feathered = manager.getShader({1, 1, true});
    EXPECT_NE(feathered, hard);
    EXPECT_EQ(manager.size(), 2u);

    // The 3 shapes, 4 transitions and 2 feather states make 24 keys. Two of them, {1, 1, false}
    // and {1, 1, true}, are in the cache already, so the total is 24 and not 26.
    for (int shape = 1; shape <= 3; ++shape)
        for (int transition = 0; transition <= 3; ++transition)
            for (bool feather : {false, true}) {
                SCOPED_TRACE(::testing::Message() << shape << " " << transition << " " << feather);
                GLShader* program = manager.getShader({shape, transition, feather});
                // Each program is put to use before its GL name is checked, so a combination whose
                // source does not build shows up under its own trace.
                program->useProgram();
                EXPECT_NE(program->program(), 0u);
            }
    EXPECT_EQ(manager.size(), 24u);
    manager.purgeAllShaders();
    EXPECT_EQ(manager.size(), 0u);
}

TEST_F(SuperMosaicTest, ProgramTextHoldsOnlyItsKeysPieces) {
    const std::string squares = MosaicShaderManager::fragmentSource({1, 2, false});
    EXPECT_NE(squares.find("getSquareColor("), std::string::npos);
    EXPECT_EQ(squares.find("getTriangleColor("), std::string::npos);
    // The indentation and the semicolon make the search match the call and not the definition. All
    // three transition functions are present in the text, and the key only selects which one is
    // called.
    EXPECT_NE(squares.find("    dissolveTransitionRadioIn(smp);"), std::string::npos);
    EXPECT_EQ(squares.find("    dissolveTransitionLinear(smp);"), std::string::npos);
    for (const char* f : {"void dissolveTransitionLinear", "void dissolveTransitionRadioOut",
                          "void dissolveTransitionRadioIn"})
        EXPECT_NE(squares.find(f), std::string::npos) << f;
    const std::string none = MosaicShaderManager::fragmentSource({0, 4, true});
    EXPECT_EQ(none.find("getSquareColor("), std::string::npos);
    EXPECT_EQ(none.find("getTriangleColor("), std::string::npos);
    EXPECT_NE(none.find("dissolveFeather /"), std::string::npos);
}

}  // namespace
