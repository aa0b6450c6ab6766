// AV layers drawn into a composition: track mattes (direct, offscreen and
// refused), layer styles blended once with the opacity, 3-D under the default
// camera, type bits of the bound source, and the adjustment layer's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "GLTestFixture.h"
#include "gl/Driver.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "media/BaseVideoSourceProvider.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderAdjustmentLayer.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"
#include "renderer/RenderNullLayer.h"
#include "shapes/MaskRender.h"

using namespace Quorvane::Core;
using qvtest::Rgba;

namespace {

constexpr int kSize = 32;

// Copies its input into the bound target.
void copyInto(RenderLayer* layer, GLTexture source) {
    FullScreenRenderPass copy(layer, false);
    copy.setJustCopy(true);
    copy.draw(source, 0);
}

// An effect that leaves the picture as it is.
class PassThroughEffect : public RenderEffect {
public:
    explicit PassThroughEffect(RenderLayer* layer) : RenderEffect(layer) {}
    std::string matchName() const override { return "Test Pass Through"; }
    void drawSelf(GLTexture source, long long) override { copyInto(parent(), source); }
};

// An effect that fills its target with green.
class GreenEffect : public RenderEffect {
public:
    explicit GreenEffect(RenderLayer* layer) : RenderEffect(layer) {}
    std::string matchName() const override { return "Test Green"; }
    void drawSelf(GLTexture, long long) override {
        Driver::GL()->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);
    }
};

// A closed rectangle outline in the mask JSON form, for one frame.
std::string maskJson(int x, int y, int w, int h) {
    auto pt = [](int px, int py) {
        return "[" + std::to_string(px) + "," + std::to_string(py) + "]";
    };
    const std::string a = pt(x, y), b = pt(x + w, y), c = pt(x + w, y + h), d = pt(x, y + h);
    return R"({"mask": [[{"lines":[[)" + a + "," + b + "],[" + b + "," + c + "],[" + c + "," + d +
           "],[" + d + "," + a + "]]}]]}";
}

// A layer style that hands its input on unchanged.
class CopyStyle : public RenderLayerStyle {
public:
    explicit CopyStyle(RenderAVLayer* layer, unsigned int id = 5) : RenderLayerStyle(layer, id) {}
    CopyStyle(const CopyStyle& other) = default;
    std::string matchName() const override { return "test/copy"; }
    void drawSelf(GLTexture source, long long) override { copyInto(parent(), source); }
};

template <unsigned int Id>
class OrderedStyle : public CopyStyle {
public:
    explicit OrderedStyle(RenderAVLayer* layer) : CopyStyle(layer, Id) {}
    std::string matchName() const override { return "test/id" + std::to_string(Id); }
};

const RenderLayerStyleRegistrar<CopyStyle> gCopyStyle("test/copy");
const RenderLayerStyleRegistrar<OrderedStyle<9>> gStyle9("test/id9");
const RenderLayerStyleRegistrar<OrderedStyle<8>> gStyle8("test/id8");
const RenderLayerStyleRegistrar<OrderedStyle<2>> gStyle2("test/id2");

class AVLayerTest : public qvtest::GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        mManager.reset(new qvtest::TestManager(100, kSize, kSize, 25.0f, 10));
        mManager->setFrameRate(25);
        mManager->setCompSize(kSize, kSize);
        mManager->setCompDuration(10);
    }
    void TearDown() override {
        mManager.reset();
        GLTestFixture::TearDown();
    }

    // A layer of the main composition, w x h, centred on (x, y).
    RenderAVLayer* addLayer(RenderAVLayer* layer, const std::string& key, int w, int h, float x,
                            float y) {
        mManager->addLayer(layer, false, kLayerGroupContent);
        layer->setTransformAtTime(Vec3(w / 2.0f, h / 2.0f, 0), Vec3(x, y, 0), Vec3(0, 0, 0),
                                  Vec3(1, 1, 1), 0);
        if (!key.empty()) layer->setSourceID(key, true);
        return layer;
    }
    RenderAVLayer* solidLayer(const std::string& colour, int w, int h, float x, float y) {
        const std::string key = "solid" + std::to_string(++mKeys);
        new AVSource(key, mManager.get(), Color(colour), w, h);
        return addLayer(new RenderAVLayer(mManager.get()), key, w, h, x, y);
    }

    // Draws the layer over `previous` into a cleared composition-sized target
    // and reads it back (rows bottom-up).
    std::vector<uint8_t> drawLayer(RenderAVLayer* layer, GLTexture previous = GLTexture()) {
        GLFrameBufferManager* frameBuffers = mManager->frameBufferManager();
        frameBuffers->pushDestination(kSize, kSize);
        gl()->glClearColor(0, 0, 0, 0);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        layer->draw(previous, 0);
        std::vector<uint8_t> px = readPixels(0, 0, kSize, kSize);
        frameBuffers->popDestination(true);
        return px;
    }
    // An opaque grey composition-sized texture.
    static unsigned opaqueTexture(uint8_t value) {
        std::vector<uint8_t> px;
        for (int i = 0; i < kSize * kSize; ++i) px.insert(px.end(), {value, value, value, 255});
        return createTexture(px, kSize, kSize);
    }
    static Rgba at(const std::vector<uint8_t>& px, int x, int yDown) {
        const size_t i = (static_cast<size_t>(kSize - 1 - yDown) * kSize + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    static int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int worst = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }

    std::unique_ptr<RenderManager> mManager;
    int mKeys = 0;
};

// The matte layer sampled through its own transform and the matte layer drawn
// completely into a scratch target give the same picture.
TEST_F(AVLayerTest, DirectAndOffscreenMattesGiveTheSamePixels) {
    RenderAVLayer* layer = solidLayer("#FF0000", kSize, kSize, 16, 16);
    RenderAVLayer* matte = solidLayer("#80FFFFFF", 12, 20, 11, 14);  // half-transparent
    matte->setEnabled(false);  // a disabled matte still serves
    for (TrackMatteType type : {kAlphaMatte, kInverseAlphaMatte, kLumaMatte}) {
        SCOPED_TRACE(type);
        layer->setMatteType(type);
        EXPECT_EQ(layer->matteLayer(), matte);
        const std::vector<uint8_t> direct = drawLayer(layer);
        EXPECT_NE(layer->matteTexture().id, 0u);

        PassThroughEffect* effect = new PassThroughEffect(matte);
        matte->addEffect(effect);
        const std::vector<uint8_t> offscreen = drawLayer(layer);
        matte->removeEffect(effect, true);

        EXPECT_LE(maxDifference(direct, offscreen), 1);
        // Inside the matte the layer takes its alpha from it; outside from nothing.
        const int inside = type == kInverseAlphaMatte ? 127 : 128;
        EXPECT_NEAR(at(direct, 10, 14)[3], inside, 1);
        EXPECT_EQ(at(direct, 28, 28)[3], type == kInverseAlphaMatte ? 255 : 0);
    }
}

TEST_F(AVLayerTest, MatteLayerIsTheLayerDirectlyAbove) {
    RenderAVLayer* bottom = solidLayer("#FF0000", kSize, kSize, 16, 16);
    RenderAVLayer* middle = solidLayer("#FFFFFF", kSize, kSize, 16, 16);
    EXPECT_EQ(bottom->matteLayer(), nullptr);  // no matte type
    bottom->setMatteType(kAlphaMatte);
    middle->setMatteType(kAlphaMatte);
    EXPECT_EQ(bottom->matteLayer(), middle);
    EXPECT_EQ(middle->matteLayer(), nullptr);  // the last layer
    RenderCameraLayer* camera = new RenderCameraLayer(mManager.get());
    mManager->addLayer(camera, false, kLayerGroupContent);
    EXPECT_EQ(middle->matteLayer(), nullptr);  // a camera is no matte

    // Without a matte layer the layer draws whole.
    EXPECT_EQ(at(drawLayer(middle), 16, 16), Rgba({255, 255, 255, 255}));
}

// A collapsed precomposition cannot serve as a matte: logged once for the
// layer, and the layer gets an empty matte picture on every frame.
TEST_F(AVLayerTest, CollapsedCompositionAsMatteIsRefused) {
    RenderComp* shown = new RenderComp(mManager.get(), "shown");  // the manager owns it
    shown->setCompSize(kSize, kSize);
    shown->setCompDuration(10);
    new AVSource("comp", mManager.get(), shown);
    RenderAVLayer* layer = solidLayer("#FF0000", kSize, kSize, 16, 16);
    RenderAVLayer* matte = new RenderAVLayer(mManager.get());
    matte->setLayerType(kCollapseLayer, true);
    addLayer(matte, "comp", kSize, kSize, 16, 16);
    EXPECT_EQ(matte->layerType() & (kPreCompLayer | kAVLayer), kPreCompLayer | kAVLayer);
    EXPECT_EQ(matte->layerDuration().frameCount(), 10);

    for (TrackMatteType type : {kAlphaMatte, kInverseAlphaMatte}) {
        layer->setMatteType(type);
        ::testing::internal::CaptureStdout();
        const std::vector<uint8_t> px = drawLayer(layer);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("Not support collapsed composite as a TrkMat layer") != std::string::npos,
                  type == kAlphaMatte)
            << log;
        EXPECT_EQ(layer->matteTexture().id, 0u);
        EXPECT_EQ(at(px, 16, 16)[3], type == kAlphaMatte ? 0 : 255);
    }
}

// A styled layer is drawn without opacity into the style chain and blended
// with its opacity once at the end.
TEST_F(AVLayerTest, StyledLayerIsBlendedWithItsOpacityOnce) {
    const unsigned black = opaqueTexture(0);
    RenderAVLayer* plain = solidLayer("#FFFFFF", kSize, kSize, 16, 16);
    plain->setAlphaAtTime(0.5f, 0);
    RenderAVLayer* styled = solidLayer("#FFFFFF", kSize, kSize, 16, 16);
    rapidjson::Document json;
    json.Parse(R"({"layerStyles": [{"name": "test/copy"}]})");
    styled->loadFromJson(json, nullptr);
    ASSERT_EQ(styled->numberLayerStyle(), 1u);
    styled->setAlphaAtTime(0.5f, 0);

    const std::vector<uint8_t> a = drawLayer(plain, GLTexture(black));
    const std::vector<uint8_t> b = drawLayer(styled, GLTexture(black));
    EXPECT_NEAR(at(a, 16, 16)[0], 128, 1);
    EXPECT_NEAR(at(b, 16, 16)[0], 128, 1);  // 25 % would be 64
    EXPECT_EQ(at(b, 16, 16)[3], 255);
    EXPECT_LE(maxDifference(a, b), 1);
}

TEST_F(AVLayerTest, LayerStylesAreOrderedByIdAndUnknownNamesSkipped) {
    RenderAVLayer* layer = solidLayer("#FFFFFF", kSize, kSize, 16, 16);
    rapidjson::Document json;
    json.Parse(R"({"layerStyles": [{"name": "test/id9"}, {"name": "test/id8"},
        {"name": "test/id2"}, {"name": "test/id2"}, {"name": "nope"}, {"name": 3}]})");
    ::testing::internal::CaptureStdout();
    layer->loadFromJson(json, nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Can not find layer style named nope"), std::string::npos) << log;
    std::vector<unsigned int> ids;
    for (RenderLayerStyle* style : layer->layerStyles()) ids.push_back(style->styleId());
    EXPECT_EQ(ids, std::vector<unsigned int>({2, 8, 9}));
    EXPECT_TRUE(layer->break3DDepthTest());
}

// A 3-D layer at z = 0 seen by the default camera covers the same pixels as
// the same layer drawn 2-D.
TEST_F(AVLayerTest, ThreeDLayerAtZeroMatchesTwoD) {
    std::vector<uint8_t> pattern;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pattern.insert(pattern.end(), {uint8_t(x * 16), uint8_t(y * 16), uint8_t((x ^ y) * 16), 255});
    const unsigned texture = createTexture(pattern, 16, 16, GL_LINEAR);
    new AVSource("pattern", mManager.get(), GLTexture(texture), kColorFormatRGBA, 16, 16);
    // The program is built for 2-D or 3-D once, so each form gets its own layer.
    RenderAVLayer* layers[2];
    for (RenderAVLayer*& layer : layers) {
        layer = new RenderAVLayer(mManager.get());
        addLayer(layer, "pattern", 16, 16, 14, 17);
        layer->setTransformAtTime(Vec3(8, 8, 0), Vec3(14, 17, 0), Vec3(0, 0, 30),
                                  Vec3(1.25f, 0.8f, 1), 0);
        EXPECT_EQ(layer->layerType(), kAVLayer);
    }
    RenderAVLayer* layer = layers[1];
    layer->setLayerType(kThreeDLayer, true);
    const std::vector<uint8_t> flat = drawLayer(layers[0]);
    const std::vector<uint8_t> deep = drawLayer(layer);
    EXPECT_NE(at(flat, 14, 17)[3], 0);
    EXPECT_LE(maxDifference(flat, deep), 1);
    if (maxDifference(flat, deep) > 1) {
        savePng(testName() + "-2d", flat, kSize, kSize);
        savePng(testName() + "-3d", deep, kSize, kSize);
    }
    const Vec2 limits = layer->getLimitDistanceToCamera(0, false);
    const float focal = kSize * 0.5f / 0.36002216f;
    EXPECT_NEAR(limits.x, focal, 0.01f);
    EXPECT_NEAR(limits.y, focal, 0.01f);
    layer->setLayerType(kAVLayer, false);
    const Vec2 none = layer->getLimitDistanceToCamera(0, false);
    EXPECT_EQ(none.x, 3.4028235e38f);
    EXPECT_EQ(none.y, -3.4028235e38f);
}

class NoFramesProvider : public BaseVideoSourceProvider {
public:
    NoFramesProvider() { mMetadata.mHasVideo = true; }
    bool isValid() override { return true; }
    const std::string& getFilePath() override { return mPath; }
    bool readNextFrame(RenderManager*, long) override { return false; }
    bool updateTextureWithCurrentFrameData(RenderManager*, GLTexture*) override { return false; }
    unsigned char* getCurrentFrameData() override { return nullptr; }
    bool seekToFrame(RenderManager*, long) override { return false; }
    bool seekToMicroseconds(RenderManager*, long) override { return false; }
    ColorFormat outputColorFormat() override { return kColorFormatRGBA; }
    std::string mPath;
};

TEST_F(AVLayerTest, TypeBitsFollowTheBoundSource) {
    RenderComp* shown = new RenderComp(mManager.get(), "shown");  // the manager owns it
    NoFramesProvider provider;
    ::testing::internal::CaptureStdout();
    new AVSource("solid", mManager.get(), Color("#FFFFFF"), 4, 4);
    new AVSource("comp", mManager.get(), shown);
    new AVSource("provider", mManager.get(), &provider, 0.0f);
    new AVSource("texture", mManager.get(), GLTexture(1), kColorFormatRGBA, 4, 4);
    new AVSource("missing", mManager.get(), std::string("/nonexistent/file.mp4"), 0.0f);
    new AVSource("text", mManager.get(), std::string("/nonexistent/text.json"), true);
    ::testing::internal::GetCapturedStdout();
    struct Case {
        const char* key;
        long bits;
    } cases[] = {{"solid", kAVLayer | kSolidLayer},       {"comp", kAVLayer | kPreCompLayer},
                 {"provider", kAVLayer | kVideoLayer},     {"texture", kAVLayer},
                 {"missing", kAVLayer},                    {"text", kAVLayer | kTextLayer},
                 {"not-registered", kAVLayer}};
    for (const Case& c : cases) {
        RenderAVLayer layer(mManager.get());
        layer.setSourceID(c.key, true);
        EXPECT_EQ(layer.layerType(), c.bits) << c.key;
    }
    // A layer without duration takes the source's.
    RenderAVLayer layer(mManager.get());
    layer.setSourceID("solid", true);
    EXPECT_EQ(layer.layerDuration().frameCount(), 1);
    EXPECT_EQ(layer.width(false), 4);
    EXPECT_EQ(layer.layerSizeExtendData().baseSize, Vec2i(4, 4));
    EXPECT_TRUE(layer.layerHasContent());
    layer.removeSource();
    EXPECT_TRUE(layer.sourceID().empty());
    EXPECT_FALSE(layer.layerHasContent());
}

TEST_F(AVLayerTest, AdjustmentLayerTakesTheCompositionSizeWithoutSource) {
    RenderAdjustmentLayer* adjustment = new RenderAdjustmentLayer(mManager.get());
    mManager->addLayer(adjustment, false, kLayerGroupContent);
    EXPECT_EQ(adjustment->layerType(), kAVLayer | kAdjustmentLayer);
    EXPECT_EQ(adjustment->width(false), kSize);
    EXPECT_EQ(adjustment->height(false), kSize);
    EXPECT_FALSE(adjustment->layerHasContent());  // no valid effect
    adjustment->addEffect(new PassThroughEffect(adjustment));
    EXPECT_TRUE(adjustment->layerHasContent());

    new AVSource("small", mManager.get(), Color("#FFFFFF"), 8, 6);
    RenderAdjustmentLayer* withSource = new RenderAdjustmentLayer(mManager.get());
    rapidjson::Document json;
    json.Parse(R"({"source": "small"})");
    withSource->loadFromJson(json, nullptr);
    mManager->addLayer(withSource, false, kLayerGroupContent);
    withSource->contentLoaded();
    EXPECT_EQ(withSource->width(false), 8);
    EXPECT_EQ(withSource->height(false), 6);
}

// An adjustment layer applies its effect to what lies below it.
TEST_F(AVLayerTest, AdjustmentLayerDrawsThePictureBelow) {
    const unsigned below = opaqueTexture(200);
    RenderAdjustmentLayer* adjustment = new RenderAdjustmentLayer(mManager.get());
    addLayer(adjustment, "", kSize, kSize, 16, 16);
    adjustment->addEffect(new PassThroughEffect(adjustment));
    adjustment->setAlphaAtTime(1.0f, 0);
    const std::vector<uint8_t> px = drawLayer(adjustment, GLTexture(below));
    EXPECT_EQ(at(px, 3, 3), Rgba({200, 200, 200, 255}));
    EXPECT_EQ(at(px, 28, 20), Rgba({200, 200, 200, 255}));
}

// The mask cuts the layer's picture before it is placed.
TEST_F(AVLayerTest, MaskCutsTheLayer) {
    RenderAVLayer* layer = solidLayer("#FF0000", 16, 16, 12, 20);
    rapidjson::Document json;
    json.Parse(maskJson(0, 0, 8, 16).c_str());  // the left half of the layer
    layer->loadFromJson(json, nullptr);
    ASSERT_NE(layer->getMaskRender(), nullptr);
    EXPECT_TRUE(layer->hasMask());
    EXPECT_TRUE(layer->break3DDepthTest());
    const std::vector<uint8_t> px = drawLayer(layer);
    EXPECT_EQ(at(px, 6, 20), Rgba({255, 0, 0, 255}));  // layer x 2
    EXPECT_EQ(at(px, 17, 20)[3], 0);                   // layer x 13
    EXPECT_EQ(at(px, 25, 20)[3], 0);                   // outside the layer

    // A copy carries the mask.
    RenderAVLayer copy(layer);
    ASSERT_NE(copy.getMaskRender(), nullptr);
    EXPECT_EQ(copy.getMaskRender()->parent(), &copy);
    EXPECT_EQ(copy.sourceID(), layer->sourceID());

    // An empty shape list switches the mask off; no mask is made for one.
    layer->setMaskShapeData({}, false);
    EXPECT_FALSE(layer->hasMask());
    EXPECT_EQ(at(drawLayer(layer), 17, 20), Rgba({255, 0, 0, 255}));
    RenderAVLayer* bare = solidLayer("#FF0000", 4, 4, 2, 2);
    bare->setMaskShapeData({}, true);
    EXPECT_EQ(bare->getMaskRender(), nullptr);
}

// A masked adjustment layer changes the picture below only inside its mask.
TEST_F(AVLayerTest, MaskedAdjustmentLayerChangesOnlyInsideTheMask) {
    const unsigned below = opaqueTexture(200);
    RenderAdjustmentLayer* adjustment = new RenderAdjustmentLayer(mManager.get());
    addLayer(adjustment, "", kSize, kSize, 16, 16);
    adjustment->addEffect(new GreenEffect(adjustment));
    rapidjson::Document json;
    json.Parse(maskJson(0, 0, 16, 32).c_str());
    adjustment->loadFromJson(json, nullptr);
    ASSERT_NE(adjustment->getMaskRender(), nullptr);
    EXPECT_EQ(adjustment->getMaskRender()->parent(), mManager.get());  // the composition owns it
    const std::vector<uint8_t> px = drawLayer(adjustment, GLTexture(below));
    EXPECT_EQ(at(px, 4, 10), Rgba({0, 255, 0, 255}));
    EXPECT_EQ(at(px, 12, 28), Rgba({0, 255, 0, 255}));
    EXPECT_EQ(at(px, 20, 10), Rgba({200, 200, 200, 255}));
    EXPECT_EQ(at(px, 28, 28), Rgba({200, 200, 200, 255}));
}

TEST_F(AVLayerTest, NullLayerNeverDraws) {
    RenderNullLayer* null = new RenderNullLayer(mManager.get());
    mManager->addLayer(null, false, kLayerGroupContent);
    null->addEffect(new PassThroughEffect(null));
    EXPECT_EQ(null->layerType(), kNullLayer);
    EXPECT_FALSE(null->layerHasContent());
    GLFrameBufferManager* frameBuffers = mManager->frameBufferManager();
    GLRenderDestination* target = frameBuffers->pushDestination(kSize, kSize);
    gl()->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    null->draw(GLTexture(), 0);
    EXPECT_EQ(frameBuffers->currentDestination(), target);
    EXPECT_EQ(pixelAt(5, 5), Rgba({0, 0, 255, 255}));
    frameBuffers->popDestination(true);
}

}  // namespace

// The layer's corners in composition pixels are where it draws: just inside
// each corner the layer is opaque, just outside it is not; the hit test agrees.
TEST_F(AVLayerTest, TightBoundingBoxCornersAreWhereTheLayerDraws) {
    RenderAVLayer* layer = solidLayer("#FF0000", 8, 4, 16, 16);
    layer->setTransformAtTime(Vec3(4, 2, 0), Vec3(15, 17, 0), Vec3(0, 0, 30), Vec3(2, 2, 1), 0);
    const std::vector<uint8_t> px = drawLayer(layer);
    Vec2 c[4];
    layer->getLayerTightBoundingBox(0, c[0], c[1], c[2], c[3], false);
    const Vec2 centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    EXPECT_NEAR(centre.x, 15.0f, 1e-3);
    EXPECT_NEAR(centre.y, 17.0f, 1e-3);
    EXPECT_NEAR(c[0].distance(c[1]), 16.0f, 1e-3);
    EXPECT_NEAR(c[1].distance(c[2]), 8.0f, 1e-3);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Two pixels from both sides that meet at the corner.
        const Vec2 next = c[(i + 1) % 4], previous = c[(i + 3) % 4];
        const Vec2 in = (next - c[i]) / next.distance(c[i]) + (previous - c[i]) / previous.distance(c[i]);
        const Vec2 inside = c[i] + in * 2.0f, outside = c[i] - in * 2.0f;
        EXPECT_EQ(at(px, static_cast<int>(inside.x), static_cast<int>(inside.y))[3], 255);
        EXPECT_EQ(at(px, static_cast<int>(outside.x), static_cast<int>(outside.y))[3], 0);
        EXPECT_TRUE(layer->isPointInLayerTightBoundingBox(0, inside, false));
        EXPECT_FALSE(layer->isPointInLayerTightBoundingBox(0, outside, false));
    }
}
