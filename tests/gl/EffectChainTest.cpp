// The layer's effect chain on real GL frames: an effect that grows the layer,
// the shift of the local transform, the prediction of calculateFinalSize,
// invalid effects, and adjustment layers running at composition size.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CompositeSceneFixture.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderEffect.h"

using namespace Quorvane::Core;
using qvtest::Rgba;
using qvtest::kGreen;
using qvtest::kRed;

namespace {

// Fills its target with a colour and records what it saw.
class Recorder : public RenderEffect {
public:
    Recorder(RenderLayer* layer, Rgba colour) : RenderEffect(layer), mColour(colour) {}
    std::string matchName() const override { return "Test Recorder"; }
    bool isValid() override { return valid; }
    // Everything is read at draw time, so the recorded sizes are those in force when this effect's
    // turn came. It dereferences parent(), so only a Recorder built with a layer may be drawn.
    void drawSelf(GLTexture source, long long) override {
        ++draws;
        seenSource = source.id;
        seenLayerSize = parent()->layerSizeExtendData().size;
        seenContext = context();
        targetSize = Vec2i(getDestination()->width(), getDestination()->height());
        auto* gl = Driver::GL();
        // The byte channels become floats, so 255 gives 1.0 and 0 gives 0.0. glClear ignores the
        // viewport, so the colour reaches the far corner of the target whatever its size.
        gl->glClearColor(mColour[0] / 255.0f, mColour[1] / 255.0f, mColour[2] / 255.0f, mColour[3] / 255.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    bool valid = true;
    int draws = 0;
    // GL never names a texture 0, so 0 here means that no draw has been recorded.
    unsigned seenSource = 0;
    Vec2i seenLayerSize, targetSize;
    EffectContext seenContext;

private:
    Rgba mColour;
};

// Tiles the content into an area 40 x 20 pixels larger, centred.
class Grow : public Recorder {
public:
    using Recorder::Recorder;
    // Growth is worked out from lastSize: 100 x 100 gives a size of 140 x 120 and a half of (20,
    // 10). lastOffset holds this step alone, while offset adds up over the chain, so a second Grow
    // after the first reaches 180 x 140 with an offset of (40, 20). Running it twice on the same
    // data without resetting offset would count the shift twice. Results go only into d, so it can
    // also run on a copy.
    bool willExtendLayerSize(LayerSizeExtendData& d, long long) override {
        RenderLayer* layer = parent();
        // Refusing leaves d untouched, so such layers keep their size and get no offset.
        if (layer->isAdjustmentLayer() || layer->isCollapse()) return false;
        const Vec2i grown(d.lastSize.x + 40, d.lastSize.y + 20);
        const Vec2 half((grown.x - d.lastSize.x) / 2.0f, (grown.y - d.lastSize.y) / 2.0f);
        d.offset += half;
        d.lastOffset = half;
        d.size = grown;
        return true;
    }
    // The growth goes into the layer's own size data before the base class prepares, so the base
    // step already sees the enlarged layer. The result flag can be dropped because a refusal
    // changes nothing.
    void prepareForFrame(long long t) override {
        willExtendLayerSize(parent()->layerSizeExtendData(), t);
        RenderEffect::prepareForFrame(t);
    }
};

class EffectChainTest : public qvtest::CompositeSceneFixture {
protected:
    // A red effect that grows the layer, then a green recorder.
    std::pair<Grow*, Recorder*> growThenRecord() {
        Grow* grow = new Grow(mLayer, kRed);
        Recorder* after = new Recorder(mLayer, kGreen);
        // The order of these calls is the order of the chain: the recorder reads what the growing
        // effect drew.
        mLayer->addEffect(grow);
        mLayer->addEffect(after);
        return {grow, after};
    }
};

// Several frames are drawn because a shift or offset carried over from the frame before would show
// only from the second one on, as -40 instead of -20.
TEST_F(EffectChainTest, GrowingEffectShiftsTheLayerOnceEveryFrame) {
    makeScene(200, 200);
    mLayer->layerSizeExtendData().baseSize = Vec2i(100, 100);
    Grow* grow = new Grow(mLayer, kRed);
    Recorder* skipped = new Recorder(mLayer, kGreen);
    // The invalid effect sits last in the chain, so the layer's output has to come from the effect
    // before it.
    skipped->valid = false;
    mLayer->addEffect(grow);
    mLayer->addEffect(skipped);
    const unsigned source = createTexture(solid(100, 100, kGreen), 100, 100);

    for (long long frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        mLayer->draw(GLTexture(source), frame);
        EXPECT_EQ(grow->draws, frame + 1);
        EXPECT_EQ(grow->seenSource, source);
        EXPECT_EQ(grow->targetSize, Vec2i(140, 120));
        EXPECT_EQ(skipped->draws, 0) << "invalid effects do not run";
        // Exactly one shift by minus the growth offset, in AE space and (y up) in GL space.
        const Mat4& ae = mLayer->getLayerLocalAETransform();
        // Elements 12 and 13 are the x and y translation. The layer gained 20 pixels on the left
        // and 10 at the top, so its origin moves back by that much to keep the content in place;
        // in GL space the y sign flips.
        EXPECT_FLOAT_EQ(ae.m[12], -20);
        EXPECT_FLOAT_EQ(ae.m[13], -10);
        const Mat4& glLocal = mLayer->getLayerLocalTransform();
        EXPECT_FLOAT_EQ(glLocal.m[12], -20);
        EXPECT_FLOAT_EQ(glLocal.m[13], 10);
        const LayerSizeExtendData& d = mLayer->layerSizeExtendData();
        EXPECT_EQ(d.size, Vec2i(140, 120));
        EXPECT_EQ(d.offset, Vec2(20, 10));
        EXPECT_EQ(mLayer->width(false), 140);
        EXPECT_EQ(mLayer->height(false), 120);
        // The layer's output is the last valid effect's.
        ASSERT_EQ(mLayer->getOutputTexture(), grow->getOutputTexture());
        const std::vector<uint8_t> out = readTexture(mLayer->getOutputTexture(), 140, 120);
        // (139, 119) is the last pixel of the grown area and lies outside the original 100 x 100.
        EXPECT_EQ(at(out, 140, 139, 119), kRed);

        // The prediction agrees and changes nothing.
        const Mat4 aeBefore = ae;
        Mat4 predicted;
        const LayerSizeExtendData e = mLayer->calculateFinalSize(frame, predicted);
        EXPECT_EQ(e.size, Vec2i(140, 120));
        EXPECT_EQ(e.baseSize, Vec2i(100, 100));
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(predicted.m[i], aeBefore.m[i]) << i;
        EXPECT_EQ(mLayer->getLayerLocalAETransform(), aeBefore);
        // Had the prediction worked on the live data, the offset would now be (40, 20).
        EXPECT_EQ(mLayer->layerSizeExtendData().offset, Vec2(20, 10));
    }
}

TEST_F(EffectChainTest, LaterEffectsReadTheEarlierOutputAndGrowFurther) {
    makeScene(200, 200);
    mLayer->layerSizeExtendData().baseSize = Vec2i(100, 100);
    Grow* first = new Grow(mLayer, kRed);
    Recorder* middle = new Recorder(mLayer, kGreen);
    Grow* last = new Grow(mLayer, kRed);
    // The casts give the braced list a single element type; Grow* and Recorder* mixed would not
    // deduce.
    for (RenderEffect* e : {static_cast<RenderEffect*>(first), static_cast<RenderEffect*>(middle),
                            static_cast<RenderEffect*>(last)})
        mLayer->addEffect(e);
    const unsigned source = createTexture(solid(100, 100, kGreen), 100, 100);
    for (long long frame = 0; frame < 2; ++frame) {
        mLayer->draw(GLTexture(source), frame);
        EXPECT_EQ(middle->seenSource, first->getOutputTexture());
        // The middle effect sees only the growth before it, not the final 180 x 140.
        EXPECT_EQ(middle->targetSize, Vec2i(140, 120)) << "sized from the grown layer";
        EXPECT_EQ(last->seenSource, middle->getOutputTexture());
        EXPECT_EQ(last->targetSize, Vec2i(180, 140));
        // Two growths of (20, 10) each add up to one shift of (-40, -20).
        EXPECT_FLOAT_EQ(mLayer->getLayerLocalAETransform().m[12], -40);
        EXPECT_FLOAT_EQ(mLayer->getLayerLocalAETransform().m[13], -20);
        Mat4 predicted;
        const LayerSizeExtendData e = mLayer->calculateFinalSize(frame, predicted);
        EXPECT_EQ(e.size, Vec2i(180, 140));
        EXPECT_EQ(e.offset, Vec2(40, 20));
        EXPECT_FLOAT_EQ(predicted.m[12], -40);
        EXPECT_FLOAT_EQ(predicted.m[13], -20);
    }
}

TEST_F(EffectChainTest, ContextGivesTheChainSizesAtTheOutputRatio) {
    makeScene(200, 200);
    mManager->settings().setResolutionRatio(50);
    // The base size stays in unscaled layer units, while the source texture below is already at
    // half size, 50 x 50.
    mLayer->layerSizeExtendData().baseSize = Vec2i(100, 100);
    Recorder* after = growThenRecord().second;
    const unsigned source = createTexture(solid(50, 50, kRed), 50, 50);
    mLayer->draw(GLTexture(source), 0);

    const EffectContext& c = after->seenContext;
    EXPECT_EQ(c.layer, &mLayer->layerSizeExtendData());
    EXPECT_EQ(c.size(), Vec2i(140, 120)) << "the layer as grown by the effect before";
    // 140 x 120 at a ratio of 50 percent is 70 x 60.
    EXPECT_EQ(c.targetSize(), Vec2i(70, 60));
    EXPECT_EQ(after->targetSize, c.targetSize()) << "the target is sized from the context";
    EXPECT_FLOAT_EQ(c.scaled(10.0f), 5.0f);
    EXPECT_EQ(c.scaled(Vec2(20.0f, 10.0f)), Vec2(10.0f, 5.0f));
    EXPECT_EQ(c.frameBuffers, mLayer->frameBufferManager());
    const std::vector<uint8_t> out = readTexture(mLayer->getOutputTexture(), 70, 60);
    EXPECT_EQ(at(out, 70, 69, 59), kGreen);

    // Without a layer or a render: the own size, unscaled.
    Recorder alone(nullptr, kRed);
    // With no parent this effect is only asked for its context and never drawn.
    alone.setWidth(30);
    alone.setHeight(20);
    EXPECT_EQ(alone.context().layer, nullptr);
    EXPECT_EQ(alone.context().settings, nullptr);
    EXPECT_EQ(alone.context().targetSize(), Vec2i(30, 20));
    EXPECT_FLOAT_EQ(alone.context().scaled(10.0f), 10.0f);
}

TEST_F(EffectChainTest, AdjustmentLayerRunsItsChainAtCompositionSize) {
    makeScene(200, 160, kAVLayer | kAdjustmentLayer);
    auto [grow, after] = growThenRecord();
    const unsigned below = createTexture(solid(200, 160, kRed), 200, 160);
    mLayer->draw(GLTexture(below), 0);
    EXPECT_EQ(grow->seenSource, below) << "the first effect reads the given texture";
    // The layer takes the composition's 200 x 160, as no base size is set here.
    EXPECT_EQ(grow->seenLayerSize, Vec2i(200, 160));
    EXPECT_EQ(grow->targetSize, Vec2i(200, 160)) << "no growth for adjustment layers";
    EXPECT_EQ(after->seenSource, grow->getOutputTexture());
    EXPECT_EQ(mLayer->getLayerLocalAETransform(), Mat4());
    EXPECT_EQ(mLayer->layerSizeExtendData().offset, Vec2(0, 0));
    EXPECT_EQ(mLayer->width(false), 200);
    EXPECT_EQ(mLayer->getOutputTexture(), after->getOutputTexture());
}

TEST_F(EffectChainTest, LayerWithoutValidEffectsDrawsNothing) {
    makeScene(64, 64);
    mLayer->layerSizeExtendData().baseSize = Vec2i(32, 32);
    Recorder* off = new Recorder(mLayer, kRed);
    off->valid = false;
    mLayer->addEffect(off);
    // This test creates no texture 5; the only effect is invalid, so nothing should sample it.
    mLayer->draw(GLTexture(5), 0);
    EXPECT_EQ(off->draws, 0);
    EXPECT_EQ(mLayer->getOutputTexture(), 0u) << "outside a draw an in-place pass has no output";
    EXPECT_EQ(mLayer->width(false), 32) << "sized from the base size when effects exist";
}

}  // namespace

namespace {

// Effects are drawn directly here, without being added to a layer's chain.
class EffectTargetTest : public qvtest::GLTestFixture {};

TEST_F(EffectTargetTest, TargetFollowsTheExtendedSizeAtTheOutputRatio) {
    qvtest::TestManager manager(50);
    RenderComp* comp = new RenderComp(&manager, "c");
    comp->setCompSize(1920, 1080);
    manager.addLayer(comp, false, kLayerGroupContent);
    RenderLayer* layer = new RenderLayer(comp, kAVLayer, false);
    comp->addLayer(layer, false, kLayerGroupContent);
    // The size is set by hand because no layer draw runs to derive it from a base size.
    layer->layerSizeExtendData().size = Vec2i(1920, 1080);

    Recorder effect(layer, kRed);
    effect.draw(GLTexture(1), 0);
    EXPECT_EQ(effect.targetSize, Vec2i(960, 540));
    GLRenderDestination* first = effect.getDestination();
    effect.draw(GLTexture(1), 1);
    EXPECT_EQ(effect.getDestination(), first) << "same size: the target stays";
    layer->layerSizeExtendData().size = Vec2i(100, 60);
    effect.draw(GLTexture(1), 2);
    EXPECT_EQ(effect.targetSize, Vec2i(50, 30));

    // A standalone effect sizes from its own width and height.
    class Standalone : public RenderEffect {
    public:
        // It has no layer but does have a manager, so the output ratio still applies: 100 x 50
        // becomes 50 x 25.
        explicit Standalone(RenderManager* m) : RenderEffect(m, true) {}
        std::string matchName() const override { return "Test Standalone"; }
    } standalone(&manager);
    standalone.setWidth(100);
    standalone.setHeight(50);
    EXPECT_TRUE(standalone.standalone());
    EXPECT_EQ(standalone.manager(), &manager);
    standalone.draw(GLTexture(1), 0);
    // An assertion that stops the test, since the next lines dereference the target.
    ASSERT_NE(standalone.getDestination(), nullptr);
    EXPECT_EQ(standalone.getDestination()->width(), 50);
    EXPECT_EQ(standalone.getDestination()->height(), 25);
}

}  // namespace
