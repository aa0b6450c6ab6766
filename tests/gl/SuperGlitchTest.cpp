// Super glitch on llvmpipe: pictures that depend only on the frame and speed,
// type keys that switch the program once, the root composition's rate, and a
// draw that does not depend on a blend state left by an earlier pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "effects/SuperGlitch.h"
#include "project/Config.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

class SuperGlitchTest : public EffectTestHarness {
protected:
    // The largest channel value is 63 * 4 = 252, so the gradient never wraps in a byte and pixels
    // moved by the effect show up as changed colours.
    GLTexture picture(uint8_t alpha = 255) {
        return upload(Picture::of(64, 64, [alpha](int x, int y) {
            return Rgba{uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2), alpha};
        }));
    }
    // The glitch of a fresh 64 x 64 scene at `frame`.
    std::vector<uint8_t> glitch(const std::string& json, long long frame, Config* config = nullptr) {
        // A new layer and effect for each call mean that two equal results cannot come from state
        // carried over from an earlier draw.
        makeLayer(64, 64);
        SuperGlitch* e = add<SuperGlitch>(json, config);
        mLayer->draw(picture(), frame);
        return output(e).rgba;
    }
};

TEST_F(SuperGlitchTest, PictureFollowsFrameAndSpeed) {
    for (const char* json : {R"({"data": [1, 1]})", R"({"data": [2, 1]})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(glitch(json, 7, nullptr), glitch(json, 7, nullptr)) << "the same frame twice";
        EXPECT_NE(glitch(json, 7, nullptr), glitch(json, 40, nullptr));
    }
    EXPECT_EQ(glitch(R"({"data": [1, 0]})", 0), glitch(R"({"data": [1, 0]})", 10)) << "speed 0 freezes";
    EXPECT_EQ(glitch(R"({"data": [2, 0]})", 0), glitch(R"({"data": [2, 0]})", 10));
    EXPECT_NE(glitch(R"({"data": [1, 1]})", 20), glitch(R"({"data": [2, 1]})", 20)) << "two variants";
}

TEST_F(SuperGlitchTest, TypeKeysSwitchTheProgramOnce) {
    TemplateFolder folder("glitch");
    // The expected map keeps the first of the two keys at 30 and drops the entry without an index.
    ASSERT_TRUE(folder.writeFile("datas/keys.json", R"({
        "type": {"index": 99, "value": [{"index": 0, "value": 1}, {"index": 30, "value": 2},
                                        {"index": 30, "value": 1}, {"value": 1}]},
        "speed": {"index": 0, "value": [1]}})"));
    Config config("{}", folder.path());
    makeLayer(64, 64);
    SuperGlitch* keyed = add<SuperGlitch>(R"({"data": "keys.json"})", &config);
    EXPECT_TRUE(keyed->hasAnimation());
    EXPECT_EQ(keyed->typeKeys(), (std::map<int32_t, int32_t>{{0, 1}, {30, 2}}));
    const GLTexture input = picture();
    std::vector<std::vector<uint8_t>> frames;
    // The frames straddle the key at 30: 28 and 29 draw type 1, 30 and 31 type 2. Two builds for
    // four draws show that a program is built when the type changes, not per frame.
    for (long long frame : {28LL, 29LL, 30LL, 31LL}) {
        mLayer->draw(input, frame);
        frames.push_back(output(keyed).rgba);
    }
    EXPECT_EQ(keyed->programBuilds(), 2);
    // The drawn bytes and the build count are taken from the keyed effect first, because glitch()
    // sets up another scene.
    EXPECT_EQ(frames[1], glitch(R"({"data": [1, 1]})", 29));
    EXPECT_EQ(frames[2], glitch(R"({"data": [2, 1]})", 30));
}

TEST_F(SuperGlitchTest, CompositionWithoutRateTimesByTheRoot) {
    makeLayer(64, 64);
    mManager->setFrameRate(25);
    // With a rate of 0 the composition cannot turn a frame number into time, so the manager's 25
    // has to be used.
    mComp->setFrameRate(0);
    SuperGlitch* e = add<SuperGlitch>(R"({"data": [1, 1]})");
    mLayer->draw(picture(), 12);
    // This is a copy, so the draw of frame 13 cannot alter the bytes kept for frame 12.
    const std::vector<uint8_t> rootRate = output(e).rgba;
    mLayer->draw(picture(), 13);
    EXPECT_NE(output(e).rgba, rootRate) << "time runs";
    EXPECT_EQ(rootRate, glitch(R"({"data": [1, 1]})", 12)) << "the same as a composition at 25 fps";
}

TEST_F(SuperGlitchTest, BlendStateLeftOnDoesNotChangeTheOutput) {
    // Alpha 128 makes the test sensitive: with opaque pixels this blend function would replace the
    // target just as a draw without blending does.
    const GLTexture half = picture(128);
    std::vector<uint8_t> results[2];
    for (int on = 0; on < 2; ++on) {
        makeLayer(64, 64);
        SuperGlitch* e = add<SuperGlitch>(R"({"data": [1, 1]})");
        // The state is set after the scene is built and just before the draw, so setup cannot undo
        // it. The pass with blending off is the reference.
        if (on) {
            gl()->glEnable(GL_BLEND);
            gl()->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            gl()->glDisable(GL_BLEND);
        }
        mLayer->draw(half, 5);
        results[on] = output(e).rgba;
    }
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
