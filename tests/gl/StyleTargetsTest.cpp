// Nothing the engine's targets held before shows in a styled layer's frames.
// A square moves across the composition under each layer style, over a
// picture and as the composition's only layer; its frames are drawn once as
// they come and once with every free target of the composition filled with
// opaque magenta before each frame, and the two runs match byte for byte.
// Where the square was on the frame before does not show either (its own
// target and the chain's are used again): a frame drawn after others matches
// the same frame drawn first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "effects/DropShadowLayerStyle.h"
#include "effects/LevelAdjustment.h"
#include "gl/GLFrameBufferManager.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

constexpr int kComp = 96;
constexpr int kFrames = 6;

// Where the square stands on a frame: by the left edge first (its shadow's
// box reaching past the frame moved by the shadow's offset), then 6 pixels
// further right a frame, less than the styles reach.
int placeX(int frame) { return 4 + 6 * frame; }
int placeY(int frame) { return 30 + 2 * frame; }

// One transform row per frame: moving, or standing where it is on `still`.
std::string moveRows(int still = -1) {
    std::string text = "[";
    char row[128];
    for (int i = 0; i < kFrames; ++i) {
        const int at = still >= 0 ? still : i;
        snprintf(row, sizeof(row), "%s{\"a\":[0,0],\"p\":[%d,%d]}", i ? "," : "", placeX(at), placeY(at));
        text += row;
    }
    return text + "]";
}

std::string templateJson(bool below, const std::string& styles) {
    const std::string belowLayer =
        below ? R"({"uuid": "below", "type": 1, "source": "below", "range": [0, 0, 6], "transform": {"a": [0, 0], "p": [0, 0]}},)"
              : "";
    return R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [96, 96], "duration": 6, "fps": 25, "bg": "#000000",
    "layers": [)" + belowLayer +
           R"(
      {"uuid": "square", "type": 1, "source": "square", "range": [0, 0, 6], "transform": "move.json",
       "layerStyles": )" + styles +
           R"(}]}],
  "assets": [{"key": "below", "type": 1, "name": "below.png", "size": [96, 96]},
             {"key": "square", "type": 1, "name": "square.png", "size": [20, 20]}]})";
}

class StyleTargetsTest : public SceneTest {
protected:
    // Every frame of the template; with `dirty`, the composition's free
    // targets are filled with magenta before each frame.
    // With `throughEffect` the square passes an effect that leaves it as it
    // is, after which its picture is not known to be opaque.
    std::vector<std::vector<uint8_t>> render(bool below, const std::string& styles, bool opaque, bool dirty,
                                             const std::string& move = moveRows(), bool throughEffect = false) {
        std::vector<std::vector<uint8_t>> frames;
        TemplateFolder folder("style_targets");
        EXPECT_TRUE(folder.writeFile("assets/below.png", pngBytes(kComp, kComp, [](int x, int y) {
            return Rgba{uint8_t(x * 255 / (kComp - 1)), uint8_t(y * 255 / (kComp - 1)), 160, 255};
        })));
        // Opaque, or with a half transparent band.
        EXPECT_TRUE(folder.writeFile("assets/square.png", pngBytes(20, 20, [opaque](int, int y) {
            return Rgba{240, 200, 40, uint8_t(y >= 14 && !opaque ? 128 : 255)};
        })));
        EXPECT_TRUE(folder.writeFile("datas/move.json", move));
        std::unique_ptr<Config> config = load(folder, templateJson(below, styles));
        EXPECT_TRUE(config && config->mValid);
        if (!config || !config->mValid) return frames;
        Context context(config.get(), nullptr, true, 0, -1);
        auto* layer = dynamic_cast<RenderAVLayer*>(context.layer("square"));
        EXPECT_NE(layer, nullptr);
        if (!layer) return frames;
        if (throughEffect) layer->addEffect(new LevelAdjustment(layer));
        // The shadow blurred on every frame: the runs then differ only by
        // what the targets held.
        for (RenderLayerStyle* style : layer->layerStyles())
            if (auto* shadow = dynamic_cast<DropShadowLayerStyle*>(style)) shadow->setKeepsBlur(false);
        for (;;) {
            if (dirty) fillFreeTargets(layer);
            drawFrame(context);
            frames.push_back(SceneTest::frame(context));
            if (!context.stepForward()) break;
        }
        return frames;
    }

    void fillFreeTargets(RenderAVLayer* layer) {
        RenderComp* comp = layer->parentComp();
        GLFrameBufferManager* frameBuffers = layer->frameBufferManager();
        ASSERT_NE(comp, nullptr);
        ASSERT_NE(frameBuffers, nullptr);
        std::vector<GLRenderDestination*> taken;
        for (int i = 0; i < 8; ++i) taken.push_back(comp->generateDestination());
        // The targets of a styled layer's frame, whose sizes are steps of 32 or 64.
        for (int w : {32, 64, 96})
            for (int h : {32, 64, 96})
                for (int i = 0; i < 4; ++i) taken.push_back(comp->generateDestination(w, h));
        for (GLRenderDestination* target : taken) {
            frameBuffers->pushDestination(target);
            gl()->glDisable(GL_SCISSOR_TEST);
            gl()->glClearColor(1, 0, 1, 1);
            gl()->glClear(GL_COLOR_BUFFER_BIT);
            frameBuffers->popDestination(false);
        }
        for (GLRenderDestination* target : taken) comp->restoreDestination(target);
    }
};

TEST_F(StyleTargetsTest, FramesShowNothingTheTargetsHeldBefore) {
    const std::string shadow = R"({"name":"dropShadow/enabled","data":[0, 0,0,0,0.7, 135, 8, 6]})",
                      stroke = R"({"name":"frameFX/enabled","data":[0, 1,0,0,1, 3, 1]})",
                      overlay = R"({"name":"solidFill/enabled","data":[0, 0,1,0,0.5]})";
    // An opaque square's shadow is drawn only around it.
    const struct {
        const char* name;
        std::string styles;
        bool opaque;
    } cases[] = {
        {"drop shadow", "[" + shadow + "]", false},
        {"stroke", "[" + stroke + "]", false},
        {"colour overlay", "[" + overlay + "]", false},
        {"all three", "[" + stroke + "," + shadow + "," + overlay + "]", false},
        {"drop shadow of an opaque square", "[" + shadow + "]", true},
        {"all three on an opaque square", "[" + stroke + "," + shadow + "," + overlay + "]", true},
    };
    for (const auto& c : cases) {
        for (bool below : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (below ? " over a picture" : " alone"));
            const auto plain = render(below, c.styles, c.opaque, false);
            const auto dirty = render(below, c.styles, c.opaque, true);
            ASSERT_EQ(plain.size(), size_t(kFrames));
            ASSERT_EQ(dirty.size(), size_t(kFrames));
            for (int frame = 0; frame < kFrames; ++frame)
                EXPECT_TRUE(plain[frame] == dirty[frame]) << "frame " << frame;
            // A frame drawn after others is the frame drawn first.
            for (int frame : {1, kFrames - 1}) {
                const auto first = render(below, c.styles, c.opaque, false, moveRows(frame));
                ASSERT_FALSE(first.empty());
                EXPECT_TRUE(first[0] == plain[frame]) << "frame " << frame << " drawn first";
            }
            if (!below) {
                // Alone, the square's first place is background again on the last frame.
                const size_t i = (static_cast<size_t>(kComp - 1 - 40) * kComp + 14) * 4;
                EXPECT_EQ(plain.back()[i + 3], 255);
                EXPECT_EQ(plain.back()[i] + plain.back()[i + 1] + plain.back()[i + 2], 0)
                    << "where the square was on the first frame";
            }
        }
    }
}

// Around an opaque layer the shadow is drawn only outside its opaque box:
// the frames match, within a level, those of the same square whose picture
// is not known to be opaque (drawn through an effect that leaves it as it is).
TEST_F(StyleTargetsTest, ShadowAroundAnOpaqueLayerIsTheShadowUnderAnyOther) {
    const std::string shadow = R"({"name":"dropShadow/enabled","data":[0, 0.1,0.2,0.8,0.9, 60, 5, 8]})",
                      stroke = R"({"name":"frameFX/enabled","data":[0, 1,0,0,1, 3, 1]})";
    for (const std::string& styles : {"[" + shadow + "]", "[" + stroke + "," + shadow + "]"}) {
        for (bool below : {true, false}) {
            SCOPED_TRACE(styles + (below ? " over a picture" : " alone"));
            const auto cut = render(below, styles, true, false);
            const auto whole = render(below, styles, true, false, moveRows(), true);
            ASSERT_EQ(cut.size(), size_t(kFrames));
            ASSERT_EQ(whole.size(), size_t(kFrames));
            for (int frame = 0; frame < kFrames; ++frame) {
                int largest = 0;
                for (size_t i = 0; i < cut[frame].size(); ++i)
                    largest = std::max(largest, std::abs(int(cut[frame][i]) - int(whole[frame][i])));
                EXPECT_LE(largest, 1) << "frame " << frame;
            }
        }
    }
}

}  // namespace
