// A still picture's effect chain draws once and hands out its kept output
// while nothing it depends on changes; a value that changes, a masked input,
// a change of the chain or an unprepared layer draws it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderEffect.h"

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

    // Draws every frame; `between(frame)` runs before each draw.
    Run render(std::vector<Rgba> rows, bool masked,
               const std::function<void(int, RenderAVLayer*, Context&)>& between = nullptr) {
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

}  // namespace
