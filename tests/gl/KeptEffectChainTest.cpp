// A still picture's effect chain draws once and hands out its kept output
// while nothing it depends on changes; a value that changes, a setter called
// from outside, a masked input, a change of the chain or an unprepared layer
// draws it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderTaskSupport.h"
#include "SceneFixture.h"
#include "effects/EdgeChokerEffect.h"
#include "effects/LevelAdjustment.h"
#include "effects/MultiColorAdjustEffect.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderEffect.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// Fills a target 16 pixels larger than the layer (centred) with the colour of
// the current row, counting its draws; more than one row animates it.
class Counter : public RenderEffect {
public:
    Counter(RenderLayer* layer, std::vector<Rgba> rows) : RenderEffect(layer), mRows(std::move(rows)) {}
    std::string matchName() const override { return "Test Counter"; }
    bool isValid() override { return valid; }
    bool hasAnimation() override { return mRows.size() > 1; }
    bool willExtendLayerSize(LayerSizeExtendData& d, long long) override {
        d.size = Vec2i(d.lastSize.x + 16, d.lastSize.y + 16);
        d.lastOffset = Vec2(8, 8);
        d.offset += d.lastOffset;
        return true;
    }
    void prepareForFrame(long long t) override {
        mColour = mRows[std::min<size_t>(size_t(t), mRows.size() - 1)];
        willExtendLayerSize(parent()->layerSizeExtendData(), t);
        RenderEffect::prepareForFrame(t);
    }
    void drawSelf(GLTexture, long long) override {
        ++draws;
        auto* gl = Driver::GL();
        gl->glClearColor(mColour[0] / 255.0f, mColour[1] / 255.0f, mColour[2] / 255.0f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    bool valid = true;
    int draws = 0;

private:
    std::vector<Rgba> mRows;
    Rgba mColour{};
};

// 64x64 over black, 6 frames: a 16x16 picture at (24, 24), grown by the
// counter to 32x32 at (16, 16), then desaturated. MASK is the layer's mask.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 64], "duration": 6, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "pic", "type": 1, "source": "pic", "range": [0, 0, 6],
        "transform": {"a": [0, 0], "p": [24, 24]}MASK,
        "effects": [{"name": "VE_Hue_And_Saturation", "data": [0, 0]}]}
     ]}
  ],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [16, 16]}]
})";

// A static mask over the whole grown layer.
const char kMask[] = R"(, "mask": [[{"lines": [[[-8, -8], [-8, -8], [40, -8], [40, -8]],
  [[40, -8], [40, -8], [40, 40], [40, 40]], [[40, 40], [40, 40], [-8, 40], [-8, 40]],
  [[-8, 40], [-8, 40], [-8, -8], [-8, -8]]]}]])";

class KeptEffectChainTest : public SceneTest {
protected:
    struct Run {
        std::vector<int> draws;                  // the counter's draws after each frame
        std::vector<std::vector<uint8_t>> frames;
    };

    // Draws every frame; `between(frame)` runs before each draw. checkBlock:
    // probe the grey block on each frame.
    Run render(std::vector<Rgba> rows, bool masked,
               const std::function<void(int, RenderAVLayer*, Context&)>& between = nullptr,
               bool checkBlock = true) {
        Run run;
        TemplateFolder folder("kept_chain");
        EXPECT_TRUE(folder.writeFile("assets/pic.png", solidPng(16, 16, {0, 0, 255, 255})));
        std::string text = kTemplate;
        text.replace(text.find("MASK"), 4, masked ? kMask : "");
        std::unique_ptr<Config> config = load(folder, text);
        EXPECT_TRUE(config && config->mValid);
        if (!config || !config->mValid) return run;
        Context context(config.get(), nullptr, true, 0, -1);
        auto* layer = dynamic_cast<RenderAVLayer*>(context.layer("pic"));
        EXPECT_NE(layer, nullptr);
        if (!layer) return run;
        auto* counter = new Counter(layer, std::move(rows));
        layer->insertEffectAt(counter, 0);
        for (int frame = 0;; ++frame) {
            if (between) between(frame, layer, context);
            drawFrame(context);
            run.draws.push_back(counter->draws);
            run.frames.push_back(SceneTest::frame(context));
            if (!checkBlock) {
                if (!context.stepForward()) break;
                continue;
            }
            // The grown, desaturated block sits at (16, 16) to (47, 47) on every frame.
            context.beginReadContent();
            EXPECT_TRUE(pixelNear(15, 15, kBlack, 0, 64, 64)) << frame;
            EXPECT_TRUE(pixelNear(48, 48, kBlack, 0, 64, 64)) << frame;
            const Rgba inside = pixelAt(16, 16);
            EXPECT_EQ(pixelAt(47, 47), inside) << frame;
            context.endReadContent();
            EXPECT_EQ(inside[0], inside[1]) << frame;
            EXPECT_EQ(inside[1], inside[2]) << frame;
            EXPECT_GT(inside[0], 0) << frame;
            if (!context.stepForward()) break;
        }
        if (between) between(-1, layer, context);
        return run;
    }
};

const Rgba kRedRow = {255, 0, 0, 255}, kGreenRow = {0, 255, 0, 255};

TEST_F(KeptEffectChainTest, StillPictureDrawsOnceAndKeepsItsOutput) {
    const Run run = render({kRedRow}, false);
    ASSERT_EQ(run.frames.size(), 6u);
    EXPECT_EQ(run.draws, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    for (size_t i = 1; i < run.frames.size(); ++i) EXPECT_TRUE(run.frames[i] == run.frames[0]) << i;
}

TEST_F(KeptEffectChainTest, ChangingValueOrMaskedInputDrawsEveryFrame) {
    struct Case {
        const char* name;
        std::vector<Rgba> rows;
        bool masked;
    } cases[] = {
        {"value changes at frame 3", {kRedRow, kRedRow, kRedRow, kGreenRow}, false},
        {"masked input", {kRedRow}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = render(c.rows, c.masked);
        ASSERT_EQ(run.frames.size(), 6u);
        EXPECT_EQ(run.draws, (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(run.frames[2] == run.frames[0]);
        if (c.rows.size() > 3) {
            EXPECT_FALSE(run.frames[3] == run.frames[2]) << "the new value shows";
            EXPECT_TRUE(run.frames[5] == run.frames[3]);
        }
    }
}

TEST_F(KeptEffectChainTest, ChangedChainOrUnpreparedLayerDrawsAgain) {
    RenderEffect* extra = nullptr;
    const Run run = render({kRedRow}, false, [&extra](int frame, RenderAVLayer* layer, Context&) {
        if (frame == 2) {
            // The desaturation taken out and put back: the chain changed.
            extra = layer->getEffectByIndex(1);
            ASSERT_NE(extra, nullptr);
            layer->removeEffect(extra, false);
            layer->addEffect(extra);
        } else if (frame == 4) {
            layer->unprepare();
        }
    });
    ASSERT_EQ(run.frames.size(), 6u);
    EXPECT_EQ(run.draws, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    for (size_t i = 1; i < run.frames.size(); ++i) EXPECT_TRUE(run.frames[i] == run.frames[0]) << i;
}

// Each setter called between frames shows from the next frame on: the frames
// after it are those of a layer that had the value from the start, while the
// frames before it are those of the layer without it.
TEST_F(KeptEffectChainTest, SetterCalledBetweenFramesShowsOnTheNextFrame) {
    using Make = RenderEffect* (*)(RenderLayer*);
    using Apply = void (*)(RenderEffect*);
    const Make levels = [](RenderLayer* l) -> RenderEffect* { return new LevelAdjustment(l); };
    const Make multi = [](RenderLayer* l) -> RenderEffect* { return new MultiColorAdjustEffect(l); };
    const Make choker = [](RenderLayer* l) -> RenderEffect* { return new EdgeChokerEffect(l); };
    static constexpr auto L = [](RenderEffect* e) { return static_cast<LevelAdjustment*>(e); };
    static constexpr auto M = [](RenderEffect* e) { return static_cast<MultiColorAdjustEffect*>(e); };
    static constexpr auto E = [](RenderEffect* e) { return static_cast<EdgeChokerEffect*>(e); };
    const struct {
        const char* name;
        Make make;
        Apply apply;
    } cases[] = {
        {"levels set, output range", levels, [](RenderEffect* e) { L(e)->set(0.0f, 1.0f, 1.0f, 1.0f, 1.0f); }},
        {"levels set, input range", levels, [](RenderEffect* e) { L(e)->set(0.0f, 1.0f, 0.1f); }},
        {"levels setRed", levels, [](RenderEffect* e) { L(e)->setRed(0.0f, 1.0f, 1.0f, 0.6f, 1.0f); }},
        {"levels setRed, input", levels, [](RenderEffect* e) { L(e)->setRed(0.0f, 1.0f, 0.1f); }},
        {"levels setGreen", levels, [](RenderEffect* e) { L(e)->setGreen(0.0f, 1.0f, 1.0f, 0.6f, 1.0f); }},
        {"levels setGreen, input", levels, [](RenderEffect* e) { L(e)->setGreen(0.0f, 1.0f, 0.1f); }},
        {"levels setBlue", levels, [](RenderEffect* e) { L(e)->setBlue(0.0f, 1.0f, 1.0f, 0.6f, 1.0f); }},
        {"levels setBlue, input", levels, [](RenderEffect* e) { L(e)->setBlue(0.0f, 1.0f, 0.1f); }},
        {"multi colour brightness", multi,
         [](RenderEffect* e) { M(e)->setValueForSetting(MultiColorAdjustEffect::kBrightness, 0.5f); }},
        {"multi colour exposure", multi,
         [](RenderEffect* e) { M(e)->setValueForSetting(MultiColorAdjustEffect::kExposure, 1.0f); }},
        {"edge choker clip", choker, [](RenderEffect* e) { E(e)->setClip(0.3f, 0.0f, 0.0f, 0.0f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setAt: the frame before which the setter runs (0: from the start).
        auto run = [&](int setAt) {
            RenderEffect* effect = nullptr;
            return render({kRedRow}, false, [&](int frame, RenderAVLayer* layer, Context&) {
                if (frame == 0) {
                    effect = c.make(layer);
                    layer->addEffect(effect);
                }
                if (frame == setAt) c.apply(effect);
            }, false);
        };
        const Run late = run(3), early = run(0);
        ASSERT_EQ(late.frames.size(), 6u);
        ASSERT_EQ(early.frames.size(), 6u);
        EXPECT_FALSE(late.frames[2] == early.frames[2]) << "the value shows";
        EXPECT_TRUE(late.frames[2] == late.frames[0]);
        for (int frame : {3, 4, 5}) EXPECT_TRUE(late.frames[frame] == early.frames[frame]) << frame;
    }
}

// Through a render task: a levels effect of the template raised to white by
// the delegate after the third frame shows from the fourth frame on.
TEST(KeptEffectChainTask, LevelsRaisedInRenderUpdateShowsInLaterFrames) {
    qvtest::TemplateFolder folder("kept_levels_task");
    ASSERT_TRUE(folder.writeFile("assets/grey.png", qvtest::Picture::solid(16, 16, {128, 128, 128, 255}).png()));
    ASSERT_TRUE(folder.writeConfig(R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [32, 32], "duration": 8, "fps": 25, "bg": "#000000",
    "layers": [{"uuid": "grey", "type": 1, "source": "grey", "range": [0, 0, 8],
                "transform": {"a": [0, 0], "p": [8, 8]}, "effects": [{"name": "VE_Level_Adjustment"}]}]}],
  "assets": [{"key": "grey", "type": 1, "name": "grey.png", "size": [16, 16]}]})"));
    const size_t frameBytes = size_t(32) * 32 * 4;
    std::vector<uint8_t> buffer(frameBytes * 8, 7);
    qvtest::RecordingDelegate delegate;
    RenderTask task(folder.path().c_str(), "/tmp/kept_levels_never.mp4", &delegate);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(buffer.data());
    task.setDrawingPipelines(1);
    bool raised = false;
    delegate.onUpdate = [&](int count) {
        if (count != 3 || !task.context()) return;
        RenderLayer* layer = task.context()->layer("grey");
        auto* levels = layer ? dynamic_cast<LevelAdjustment*>(layer->getEffectByName("VE_Level_Adjustment")) : nullptr;
        if (!levels) return;
        levels->set(0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        raised = true;
    };
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(raised);
    // Frame rows are read bottom first; the picture covers (8, 8) to (24, 24).
    auto at = [&](int frame, int x, int y) { return buffer[size_t(frame) * frameBytes + size_t(y * 32 + x) * 4]; };
    for (int frame = 0; frame < 8; ++frame) {
        EXPECT_NEAR(at(frame, 16, 16), frame < 3 ? 128 : 255, 1) << frame;
        EXPECT_EQ(at(frame, 2, 2), 0) << frame;
    }
}

}  // namespace
