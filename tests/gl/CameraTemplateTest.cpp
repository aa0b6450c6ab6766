// Camera templates: the live camera layer, templates swapped in and out
// between frames (also from another thread), the template time by its loop
// record, chroma keying of the camera layers and the beauty layer.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DocExamples.h"
#include "SceneFixture.h"
#include "TextFixtures.h"
#include "effects/ChromaKeyEffect.h"
#include "effects/FaceTouchEffect.h"
#include "gl/Driver.h"
#include "media/BaseVideoSourceProvider.h"
#include "renderer/RenderAVLayer.h"
#include "replace/CameraTemplateManager.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// An endless live camera: every frame is one solid colour.
class SolidFrameProvider : public BaseVideoSourceProvider {
public:
    SolidFrameProvider(int width, int height, Rgba color) : mColor(color) {
        mMetadata.mHasVideo = true;
        mMetadata.mWidth = width;
        mMetadata.mHeight = height;
        mMetadata.mFps = 25;
        // A frame count of 0 marks the stream as endless. FailingProvider overwrites it after this
        // constructor has run, to test counted streams too.
        mMetadata.mFrameCount = 0;
        mMetadata.mDuration = 0;
    }
    bool isValid() override { return true; }
    const std::string& getFilePath() override { return mPath; }
    bool readNextFrame(RenderManager*, long) override { return true; }
    // The first call, with id 0, creates the texture; later calls write into the same storage, so
    // the size must stay the one of that first upload. A 64x48 picture is 3072 pixels of four
    // bytes.
    bool updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) override {
        const int w = mMetadata.mWidth;
        const int h = mMetadata.mHeight;
        std::vector<uint8_t> px;
        for (int i = 0; i < w * h; ++i) px.insert(px.end(), mColor.begin(), mColor.end());
        if (texture->id == 0) {
            texture->id = GLTestFixture::createTexture(px, w, h);
        } else {
            auto* gl = Driver::GL();
            gl->glBindTexture(GL_TEXTURE_2D, texture->id);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            gl->glBindTexture(GL_TEXTURE_2D, 0);
        }
        return true;
    }
    unsigned char* getCurrentFrameData() override { return nullptr; }
    bool seekToFrame(RenderManager*, long) override { return true; }
    bool seekToMicroseconds(RenderManager*, long) override { return false; }
    ColorFormat outputColorFormat() override { return kColorFormatRGBA; }

private:
    Rgba mColor;
    std::string mPath;
};

// A camera template of 320x240 and `frames` frames: a solid of `under` below
// a camera layer (placeholder: a blue 64x48 solid), or `cameraLayers` of them;
// `camera` is the "camera" record ("" for none).
std::string cameraTemplate(const std::string& camera, const char* under = "#FF0000", int frames = 100,
                           int cameraLayers = 1, int type = 0x100) {
    // The frame count goes into the composition's duration and into the range of each layer, so
    // the layers last as long as the template.
    const std::string d = std::to_string(frames);
    std::string layers = R"({"uuid": "u", "type": 1, "source": "u", "range": [0, 0, )" + d +
                         R"(], "transform": {"a": [0, 0], "p": [0, 0]}})";
    // Layers are listed bottom first: the solid, then the camera layers over it. They share the
    // source "cam" but get their own uuids (cam0, cam1). With anchor and position at 0,0 an
    // unreplaced placeholder covers only the top left 64x48 pixels, which leaves the frame's
    // centre to the solid.
    for (int i = 0; i < cameraLayers; ++i)
        layers += R"(, {"uuid": "cam)" + std::to_string(i) + R"(", "type": 1, "source": "cam", "range": [0, 0, )" +
                  d + R"(], "transform": {"a": [0, 0], "p": [0, 0]}})";
    std::string json = R"({"type": )" + std::to_string(type) +
                       R"(, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [320, 240], "duration": )" +
                       d + R"(, "fps": 25, "layers": [)" + layers + R"(]}],
      "assets": [{"key": "u", "type": 4, "name": ")" +
                       under + R"(", "size": [320, 240]},
                 {"key": "cam", "type": 4, "name": "#0000FF", "size": [64, 48]}])";
    // The record is inserted as raw JSON, so the caller passes a complete object. An empty string
    // leaves the key out altogether, which is a different case from an empty record.
    if (!camera.empty()) json += R"(, "camera": )" + camera;
    return json + "}";
}

// The smallest record used here: it names the asset key whose layers show the camera, and sets
// neither a fit type nor a loop.
const char kCameraRecord[] = R"({"camera_Key": "cam"})";

// Shared state of the tests: one context on a black main template, and the manager that belongs to
// it. Changes handed to the manager show up after the next draw(), so tests draw before they look
// at layers or pixels. draw() does not advance the time; a test that needs another frame calls
// stepForward() itself.
class CameraTemplateTest : public SceneTest {
protected:
    // A 320x240 main template without content, over black.
    void SetUp() override {
        SceneTest::SetUp();
        main = load(mainFolder, solidTemplate(320, 240, 250, {}));
        ASSERT_TRUE(main && main->mValid);
        context.reset(new Context(main.get(), nullptr, true, 0, -1));
        cameras = context->cameraTemplateManager();
        ASSERT_NE(cameras, nullptr);
    }
    // The context goes before the base class tears down its part. Left to the member destructors
    // it would be destroyed only after that.
    void TearDown() override {
        context.reset();
        SceneTest::TearDown();
    }

    // The folder is kept in the fixture, so it exists until the test ends even when the config is
    // dropped earlier. The check is an EXPECT because ASSERT macros return without a value and do
    // not compile in a function that returns one.
    std::unique_ptr<Config> loadTemplate(const std::string& json) {
        folders.emplace_back(new TemplateFolder("camera"));
        std::unique_ptr<Config> config = load(*folders.back(), json);
        EXPECT_TRUE(config && config->mValid);
        return config;
    }

    // The layers of the camera-template group, bottom first.
    std::vector<RenderLayer*> cameraGroup() {
        // The range is a half-open pair of indices into layers(): the first layer of the group and
        // the one past its last. An empty group has two equal numbers and gives an empty vector.
        const std::vector<int> range = context->groupRange(kLayerGroupCameraTemplate);
        const std::vector<RenderLayer*> all = context->layers();
        return std::vector<RenderLayer*>(all.begin() + range[0], all.begin() + range[1]);
    }

    void draw() { drawFrame(*context); }
    ::testing::AssertionResult centre(Rgba want) { return probe(*context, 160, 120, want, 3); }

    TemplateFolder mainFolder{"main"};
    std::unique_ptr<Config> main;
    std::unique_ptr<Context> context;
    // Not owned: the pointer comes from the context and must not be used after the context is
    // reset.
    CameraTemplateManager* cameras = nullptr;
    std::vector<std::unique_ptr<TemplateFolder>> folders;
};

void expectVec3(const Vec3& v, float x, float y) {
    EXPECT_NEAR(v.x, x, 1e-4);
    EXPECT_NEAR(v.y, y, 1e-4);
}

TEST_F(CameraTemplateTest, LiveLayerCoversTheFrame) {
    struct Case {
        int w, h;
        float scale;
    };
    // The scale is the larger of the two side ratios, so that no border stays uncovered. For
    // 320x240 both 320 / 64 and 240 / 48 are 5. For 320x320 the ratios are 5 and 6.67; the larger
    // one makes the picture 427 pixels wide, and the overhang is cut off evenly because anchor and
    // position are both centres.
    for (const Case& c : {Case{320, 240, 5.0f}, Case{320, 320, 320.0f / 48.0f}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TemplateFolder folder("live");
        std::unique_ptr<Config> config = load(folder, solidTemplate(c.w, c.h, 25, {}));
        Context live(config.get(), nullptr, true, 0, -1);
        SolidFrameProvider provider(64, 48, kGreen);
        live.cameraTemplateManager()->setProvider(&provider, true);
        const std::vector<int> range = live.groupRange(kLayerGroupCameraTemplate);
        ASSERT_EQ(range[1] - range[0], 1);
        RenderLayer* layer = live.layers()[range[0]];
        expectVec3(layer->getAnchor(0), 32, 24);
        expectVec3(layer->getPosition(0), c.w * 0.5f, c.h * 0.5f);
        expectVec3(layer->getScale(0), c.scale, c.scale);
        drawFrame(live);
        // Points next to the left and right borders at three heights: a picture that is too small
        // or off centre would leave black at one of them.
        for (int y : {1, c.h / 2, c.h - 2})
            for (int x : {1, c.w - 2}) EXPECT_TRUE(probe(live, x, y, kGreen)) << x << "," << y;
    }
}

TEST_F(CameraTemplateTest, TemplateShowsTheCameraAndKeysItsBackground) {
    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, true);
    // Taken while the live layer is the only one in the group, to recognise it later by its
    // pointer.
    RenderLayer* live = cameraGroup().front();
    std::unique_ptr<Config> config = loadTemplate(cameraTemplate(kCameraRecord));
    ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
    // setTemplate() only stores the template; the layers examined below exist after this draw.
    draw();

    const std::string name = config->mainCompName();
    const auto layers = cameras->cameraLayers();
    ASSERT_EQ(layers.count(name), 1u);
    ASSERT_EQ(layers.at(name).size(), 1u);
    RenderAVLayer* camera = layers.at(name).front();
    EXPECT_EQ(camera->sourceID(), "camera_source");
    expectVec3(camera->getScale(0), 5.0f, 5.0f);
    EXPECT_EQ(context->comp(name)->compType(), kCameraTemplateMainComp);
    EXPECT_TRUE(config->configContent().size() > 0) << "the caller's config is copied, not emptied";

    // Group order: live layer (hidden while a template shows), then the template.
    const std::vector<RenderLayer*> group = cameraGroup();
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0], live);
    EXPECT_FALSE(live->enabled());
    auto* shown = dynamic_cast<RenderAVLayer*>(group[1]);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->sourceID(), name);

    EXPECT_TRUE(centre(kGreen)) << "the camera covers the template's red solid";
    // Switching the key changes the effects of the layer already shown, so one draw is enough and
    // the template need not be set again.
    cameras->enableChromaKey();
    draw();
    EXPECT_TRUE(centre(kRed)) << "the green camera picture is keyed out";
    cameras->disableChromaKey();
    draw();
    EXPECT_TRUE(centre(kGreen));
}

TEST_F(CameraTemplateTest, TemplateWithoutRecordShowsNoCamera) {
    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, true);
    std::unique_ptr<Config> config = loadTemplate(cameraTemplate(""));
    ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
    draw();
    const auto layers = cameras->cameraLayers();
    // Both answers count as "no camera layer": no entry for the composition, or an entry with an
    // empty list. The first test also keeps at() from throwing.
    EXPECT_TRUE(layers.count(config->mainCompName()) == 0 || layers.at(config->mainCompName()).empty());
    EXPECT_TRUE(probe(*context, 10, 10, kBlue)) << "the placeholder keeps its own footage and place";
    EXPECT_TRUE(centre(kRed));
}

TEST_F(CameraTemplateTest, FitTypeLaysTheCameraOutWithBlurredCopy) {
    // A 64x64 camera in the 320x240 template: fit height with blur (6) scales
    // by 240/64, with a blurred copy scaled to cover first in the content group.
    SolidFrameProvider provider(64, 64, kGreen);
    // With false as second argument the provider is registered without a live layer, so the group
    // is empty until a template is shown.
    cameras->setProvider(&provider, false);
    EXPECT_TRUE(cameraGroup().empty()) << "no live layer was asked for";
    std::unique_ptr<Config> config = loadTemplate(cameraTemplate(R"({"camera_Key": "cam", "filling": 6})"));
    ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
    draw();
    RenderComp* comp = context->comp(config->mainCompName());
    ASSERT_NE(comp, nullptr);
    RenderAVLayer* camera = cameras->cameraLayers().at(config->mainCompName()).front();
    expectVec3(camera->getScale(0), 3.75f, 3.75f);
    expectVec3(camera->getAnchor(0), 32, 32);
    expectVec3(camera->getPosition(0), 160, 120);
    // The copy is looked up by position: the first index of the content group is its bottom layer,
    // so the blurred picture lies behind the sharp one. Its scale is the covering one, 320 / 64 =
    // 5, against 3.75 for the camera layer, which is 240 pixels wide and leaves 40 free on each
    // side.
    const std::vector<int> range = comp->groupRange(kLayerGroupContent);
    auto* copy = dynamic_cast<RenderAVLayer*>(comp->layers()[range[0]]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->sourceID(), "camera_source");
    expectVec3(copy->getScale(0), 5.0f, 5.0f);
    EXPECT_NE(copy->getEffectByName("VE_Gaussian_Blur"), nullptr);

    // Another source for the camera layers; the copy made now still shows the camera.
    const std::string other = context->createSolidSource(Color(1, 0, 0, 1), 32, 24, "other", "");
    cameras->replaceCameraSourceId(other);
    EXPECT_EQ(camera->sourceID(), other);
    // The layout is worked out again from the new source's size: fitting a height of 24 into 240
    // gives 10. The blurred copy is made anew as well, so the old pointer must not be used for
    // anything but the comparison below.
    expectVec3(camera->getScale(0), 10.0f, 10.0f);
    auto* newCopy = dynamic_cast<RenderAVLayer*>(comp->layers()[comp->groupRange(kLayerGroupContent)[0]]);
    ASSERT_NE(newCopy, copy);
    EXPECT_EQ(newCopy->sourceID(), "camera_source");
}

TEST_F(CameraTemplateTest, SwapsApplyAtTheNextFrame) {
    std::unique_ptr<Config> red = loadTemplate(cameraTemplate(kCameraRecord, "#FF0000"));
    std::unique_ptr<Config> blue = loadTemplate(cameraTemplate(kCameraRecord, "#0000FF"));
    std::unique_ptr<Config> plain = loadTemplate(cameraTemplate(kCameraRecord, "#FF0000", 100, 1, 1));

    // Without a provider the template is refused: the call returns false and logs the reason. The
    // provider is therefore set before any template in these tests.
    std::string log = captureLog([&] { EXPECT_FALSE(cameras->setTemplate(red.get(), nullptr)); });
    EXPECT_NE(log.find("no camera provider"), std::string::npos) << log;

    // A fully transparent camera lets the template's own solid show.
    SolidFrameProvider provider(64, 48, {0, 0, 0, 0});
    cameras->setProvider(&provider, true);
    RenderLayer* live = cameraGroup().front();
    draw();
    EXPECT_TRUE(centre(kBlack));

    // Set from another thread while frames are being drawn.
    std::atomic<int> frames{0};
    std::atomic<int> calls{0};
    std::atomic<bool> stored{false};
    std::thread caller([&] {
        while (frames.load() < 2) std::this_thread::yield();
        stored = cameras->setTemplate(red.get(), [&] { ++calls; });
    });
    // Frames are drawn until the callback has run: the caller thread may
    // wait long for a CPU on a busy machine; a bound of seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The caller thread waits for two finished frames, so the first draws run without a template
    // and the change arrives in the middle of a running sequence. From the third draw on the loop
    // yields, to give that thread a chance to run. The deadline turns a lost callback into a
    // failed check instead of an endless loop.
    for (int i = 0; calls.load() == 0 && std::chrono::steady_clock::now() < deadline; ++i) {
        draw();
        ++frames;
        if (i >= 2) std::this_thread::yield();
    }
    // The join comes before the checks, and must also come before an ASSERT can leave the test:
    // destroying a joinable std::thread ends the process.
    caller.join();
    EXPECT_TRUE(stored.load());
    ASSERT_EQ(calls.load(), 1);
    EXPECT_TRUE(centre(kRed));
    draw();
    draw();
    EXPECT_EQ(calls.load(), 1) << "the callback runs once";

    // Removal waits for the next frame, then the live layer is back.
    std::thread remover([&] { EXPECT_FALSE(cameras->setTemplate(nullptr, nullptr)); });
    remover.join();
    EXPECT_EQ(cameras->cameraLayers().size(), 1u) << "nothing changes before the next frame";
    draw();
    EXPECT_TRUE(cameras->cameraLayers().empty());
    EXPECT_EQ(context->comp(red->mainCompName()), nullptr);
    EXPECT_EQ(context->source(red->mainCompName()), nullptr);
    EXPECT_TRUE(live->enabled());
    EXPECT_EQ(cameraGroup().size(), 1u);
    EXPECT_TRUE(centre(kBlack));

    // Two templates before one frame: only the second is shown.
    int redCalls = 0;
    int blueCalls = 0;
    // The second call replaces the waiting template before a frame has picked it up. The first
    // one's callback is dropped with it: redCalls stays 0, and no composition of the red template
    // is ever added.
    EXPECT_TRUE(cameras->setTemplate(red.get(), [&] { ++redCalls; }));
    EXPECT_TRUE(cameras->setTemplate(blue.get(), [&] { ++blueCalls; }));
    draw();
    EXPECT_EQ(redCalls, 0);
    EXPECT_EQ(blueCalls, 1);
    // Both templates call their main composition "main" in the JSON, yet one name is present here
    // while the other is absent. The loaded names differ, so compositions must be looked up by
    // mainCompName() and not by the name in the JSON.
    EXPECT_EQ(cameras->cameraLayers().count(blue->mainCompName()), 1u);
    EXPECT_EQ(context->comp(red->mainCompName()), nullptr);
    EXPECT_TRUE(centre(kBlue));

    // A template without the camera bit removes the shown one.
    EXPECT_FALSE(cameras->setTemplate(plain.get(), nullptr));
    draw();
    EXPECT_TRUE(cameras->cameraLayers().empty());
    EXPECT_TRUE(centre(kBlack));
}

TEST_F(CameraTemplateTest, TimeFollowsTheLoopRecord) {
    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, false);
    struct Case {
        const char* record;  // "" for none
        std::vector<std::pair<long long, long long>> times;  // main time -> template time
    };
    // Loop type 1 repeats the whole template: 100 frames and 20 of pause make a cycle of 120, the
    // pause holds 100, and 250 gives 250 - 240 = 10. Type 0 repeats the section from 10 to 40.
    // With "loop" it goes on without end in cycles of 30 + 5, so 46 gives 10 + 36 % 35 = 11. With
    // loop_num 2 the section runs two extra times and the total is 100 + 2 * 30 = 160: 95 gives 10
    // + 85 % 30 = 35, 110 gives 110 - 60 = 50, and 160 starts again.
    const std::vector<Case> cases = {
        {R"({"camera_Key": "cam", "loop_type": 1, "interval": 20})",
         {{0, 0}, {99, 99}, {100, 100}, {119, 100}, {120, 0}, {250, 10}}},
        {R"({"camera_Key": "cam", "loop_type": 0, "loop": true, "start_time": 10, "end_time": 40, "interval": 5})",
         {{0, 0}, {10, 10}, {41, 40}, {45, 10}, {46, 11}, {75, 40}}},
        {R"({"camera_Key": "cam", "loop_type": 0, "start_time": 10, "end_time": 40, "loop_num": 2})",
         {{25, 25}, {95, 35}, {110, 50}, {159, 99}, {160, 0}, {185, 25}}},
        {"", {{30, 30}, {130, 30}, {399, 99}}},
        // Lengths that are not positive stay on frame 0.
        {R"({"camera_Key": "cam", "loop_type": 0, "loop": true, "start_time": 10, "end_time": 10})",
         {{5, 0}, {50, 0}}},
        {R"({"camera_Key": "cam", "loop_type": 0, "start_time": 10, "end_time": 40, "loop_num": -5})",
         {{5, 0}, {95, 0}}},
        {R"({"camera_Key": "cam", "loop_type": 1, "interval": -100})", {{5, 0}, {150, 0}}},
        // A total length past 32 bits still maps.
        {R"({"camera_Key": "cam", "loop_type": 0, "start_time": 10, "end_time": 40, "loop_num": 100000000})",
         {{95, 35}, {3000000099LL, 99}, {3000000100LL, 0}}},
    };
    // The later rows test the limits of the same sums. loop_num -5 gives 100 - 150 = -50 and an
    // interval of -100 gives 0, and neither can serve as a cycle. loop_num 100000000 gives
    // 3000000100, above the largest signed 32-bit number, so the times are held as long long.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        std::unique_ptr<Config> config = loadTemplate(cameraTemplate(c.record));
        ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
        draw();
        RenderComp* comp = context->comp(config->mainCompName());
        ASSERT_NE(comp, nullptr);
        for (const auto& time : c.times) {
            // The composition is given main times directly, which reaches far frames without
            // stepping or drawing. The template was added at main frame 0, so no offset enters the
            // expected values.
            EXPECT_TRUE(comp->setCurrentCompTime(time.first));
            EXPECT_EQ(comp->currentLocalTime(), time.second) << "main time " << time.first;
        }
    }
    // A composition of no length.
    auto* empty = new RenderComp(context.get(), "empty");
    // With a length of 0 there is nothing to wrap 7 by: the call still reports success and the
    // local time stays 0.
    EXPECT_TRUE(cameras->setCurrentTime(empty, 7));
    EXPECT_EQ(empty->currentLocalTime(), 0);
}

TEST_F(CameraTemplateTest, TemplateStartsAtTheFrameItIsAddedAt) {
    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, true);
    while (context->currentLocalTime() < 7) ASSERT_TRUE(context->stepForward());
    std::unique_ptr<Config> config = loadTemplate(cameraTemplate(kCameraRecord));
    ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
    draw();
    auto* shown = dynamic_cast<RenderAVLayer*>(cameraGroup()[1]);
    ASSERT_NE(shown, nullptr);
    // The layer begins at the main frame of the draw that added it, and its length is the main
    // template's 250 frames, not the 100 of the camera template. Template time counts from that in
    // point, so main frame 12 is 12 - 7 = 5 further down.
    EXPECT_EQ(shown->layerInPoint().frame(25), 7);
    EXPECT_EQ(shown->layerStartTime().frame(25), 7);
    EXPECT_EQ(shown->layerDuration().frame(25), 250);
    RenderComp* comp = context->comp(config->mainCompName());
    EXPECT_EQ(comp->currentLocalTime(), 0);
    while (context->currentLocalTime() < 12) ASSERT_TRUE(context->stepForward());
    draw();
    EXPECT_EQ(comp->currentLocalTime(), 5);
}

TEST_F(CameraTemplateTest, KeyParametersAreClampedAndSurviveTemplateChanges) {
    // Plain functions rather than member pointers: GCC 12 miscompiles a call
    // through a member function pointer under the vptr sanitizer.
    struct Param {
        // One entry per key setting: how to set it, how to read it back from the manager, and how
        // to read it from an effect. The three settings then run through the same checks.
        std::function<void(CameraTemplateManager*, float)> set;
        std::function<float(const CameraTemplateManager*)> get;
        std::function<float(const ChromaKeyEffect*)> effectValue;
    };
    const std::vector<Param> params = {
        {[](CameraTemplateManager* c, float v) { c->setSimilarity(v); },
         [](const CameraTemplateManager* c) { return c->getSimilarity(); },
         [](const ChromaKeyEffect* e) { return e->similarity(); }},
        {[](CameraTemplateManager* c, float v) { c->setSmoothness(v); },
         [](const CameraTemplateManager* c) { return c->getSmoothness(); },
         [](const ChromaKeyEffect* e) { return e->smoothness(); }},
        {[](CameraTemplateManager* c, float v) { c->setSpillReduce(v); },
         [](const CameraTemplateManager* c) { return c->getSpillReduce(); },
         [](const ChromaKeyEffect* e) { return e->spill(); }},
    };
    // The accepted range is 1 to 1000: 0 becomes 1 and 5000 becomes 1000. The order of the values
    // matters, because the last one, 250, stays set and is expected in the effect made further
    // down.
    for (const Param& p : params)
        for (const auto& value : std::vector<std::pair<float, float>>{{0, 1}, {5000, 1000}, {250, 250}}) {
            p.set(cameras, value.first);
            EXPECT_EQ(p.get(cameras), value.second);
        }

    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, true);
    // Enabling the key with no template shown makes no effect yet, but the manager remembers it
    // and keys the camera layers of the next template.
    cameras->enableChromaKey();
    EXPECT_EQ(cameras->getChromaKeyEffect(0), nullptr) << "no template shown";

    std::unique_ptr<Config> one = loadTemplate(cameraTemplate(kCameraRecord));
    ASSERT_TRUE(cameras->setTemplate(one.get(), nullptr));
    draw();
    ChromaKeyEffect* first = cameras->getChromaKeyEffect(0);
    ASSERT_NE(first, nullptr) << "keyed by the template change";
    RenderAVLayer* camera = cameras->cameraLayers().at(one->mainCompName()).front();
    EXPECT_EQ(camera->getEffectByIndex(0), first);
    for (const Param& p : params) EXPECT_EQ(p.effectValue(first), 250.0f);
    // With an effect in place the setter passes the value straight on, with no draw in between,
    // and the manager keeps it for later templates.
    cameras->setSimilarity(400);
    EXPECT_EQ(first->similarity(), 400.0f);

    // Disabling takes the effect off the layer without destroying it, so enabling puts the same
    // object back. The count of 1 shows that it is not added a second time.
    cameras->disableChromaKey();
    EXPECT_EQ(camera->numEffects(), 0u);
    EXPECT_EQ(cameras->getChromaKeyEffect(0), first) << "kept for the next enable";
    cameras->enableChromaKey();
    EXPECT_EQ(camera->getEffectByIndex(0), first);
    EXPECT_EQ(camera->numEffects(), 1u);

    // The next template's two camera layers get one effect each.
    std::unique_ptr<Config> two = loadTemplate(cameraTemplate(kCameraRecord, "#FF0000", 100, 2));
    ASSERT_TRUE(cameras->setTemplate(two.get(), nullptr));
    draw();
    // The index counts the camera layers of the template shown. Two layers need two effect
    // objects, and both start with the stored similarity of 400. An index below 0 or past the last
    // layer gives null, as does any index once the template is gone.
    ChromaKeyEffect* a = cameras->getChromaKeyEffect(0);
    ChromaKeyEffect* b = cameras->getChromaKeyEffect(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->similarity(), 400.0f);
    EXPECT_EQ(b->similarity(), 400.0f);
    EXPECT_TRUE(centre(kRed)) << "both camera layers are keyed";
    EXPECT_EQ(cameras->getChromaKeyEffect(-1), nullptr);
    EXPECT_EQ(cameras->getChromaKeyEffect(2), nullptr);

    cameras->setTemplate(nullptr, nullptr);
    draw();
    EXPECT_EQ(cameras->getChromaKeyEffect(0), nullptr);
}

TEST_F(CameraTemplateTest, BeautyLayerIsMadeOnceAtTheTopOfTheGroup) {
    SolidFrameProvider provider(64, 48, {200, 120, 100, 255});
    cameras->setProvider(&provider, true);
    std::unique_ptr<Config> config = loadTemplate(cameraTemplate(kCameraRecord));
    ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
    draw();
    context->beginReadContent();
    // The colour without the filter, read from the drawn frame and used twice: the filter must
    // move the centre away from it, and disabling must bring it back.
    const Rgba plain = pixelAt(160, 120);
    context->endReadContent();

    EXPECT_EQ(cameras->getBeautyFilter(), nullptr);
    cameras->enableBeauty();
    FaceTouch* beauty = cameras->getBeautyFilter();
    ASSERT_NE(beauty, nullptr);
    // The values the filter starts with when nobody has set anything. Its size is that of the
    // 320x240 frame, not of the 64x48 camera picture.
    EXPECT_EQ(beauty->getBlurAmount(), 5.0f);
    EXPECT_EQ(beauty->getWhiten(), 30.0f);
    EXPECT_EQ(beauty->getRedden(), 40.0f);
    EXPECT_EQ(beauty->getPinking(), 40.0f);
    EXPECT_EQ(beauty->getSkinColorRange(), 10.0f);
    EXPECT_EQ(beauty->width(false), 320);
    EXPECT_EQ(beauty->height(false), 240);
    std::vector<RenderLayer*> group = cameraGroup();
    // Live layer, template and beauty layer, bottom first. The beauty layer has to be on top
    // because an adjustment layer works on what lies below it.
    ASSERT_EQ(group.size(), 3u);
    RenderLayer* layer = group.back();
    EXPECT_TRUE(layer->isAdjustmentLayer());
    EXPECT_EQ(layer->getEffectByIndex(0), beauty);

    draw();
    EXPECT_FALSE(centre(plain)) << "the beauty layer changes the camera picture";
    cameras->disableBeauty();
    EXPECT_FALSE(layer->enabled());
    draw();
    EXPECT_TRUE(centre(plain));
    // Enabling again switches the existing layer back on and returns the same filter.
    cameras->enableBeauty();
    EXPECT_TRUE(layer->enabled());
    EXPECT_EQ(cameras->getBeautyFilter(), beauty);
    EXPECT_EQ(cameraGroup().size(), 3u) << "made once";
}

// A live camera that shows green for its first three frames and then fails
// in one way: it stops, returns no frame, cannot upload, or uploads a
// picture of another size than its metadata announces.
class FailingProvider : public SolidFrameProvider {
public:
    enum Fault { kStops, kNoFrame, kNoUpload, kWrongSize };
    FailingProvider(Fault fault, long long frameCount) : SolidFrameProvider(64, 48, kGreen), mFault(fault) {
        mMetadata.mFrameCount = frameCount;
    }
    // mReads counts the calls of readNextFrame(). The provider becomes invalid as soon as the
    // third read is done, so the fault is already visible before a fourth read is tried;
    // readNextFrame() itself refuses from the fourth on.
    bool isValid() override { return !(mFault == kStops && mReads >= 3); }
    bool readNextFrame(RenderManager*, long) override {
        ++mReads;
        return !((mFault == kStops || mFault == kNoFrame) && mReads > 3);
    }
    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override {
        // The read has already been counted when the upload runs, so uploads after reads 1 to 3
        // are good ones.
        if (mReads <= 3) return SolidFrameProvider::updateTextureWithCurrentFrameData(manager, texture);
        if (mFault == kNoUpload) return false;
        // Another picture size, in red.
        std::vector<uint8_t> px;
        for (int i = 0; i < 32 * 24; ++i) px.insert(px.end(), {255, 0, 0, 255});
        auto* gl = Driver::GL();
        gl->glBindTexture(GL_TEXTURE_2D, texture->id);
        // This gives the existing texture new storage of 32x24 while the metadata still says
        // 64x48. The upload reports success, so the difference can only be found by looking at the
        // texture's size.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 24, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return true;
    }

private:
    Fault mFault;
    int mReads = 0;
};

// One WARNING per cause for the render, with the frame it began at and how
// many frames it hit; the last good frame stays on screen.
TEST_F(CameraTemplateTest, AFailingCameraIsNamedOnceWithItsCause) {
    const struct {
        const char* what;
        FailingProvider::Fault fault;
        long long frameCount;  // 0: endless
        const char* cause;
        bool holdsGreen;
    } cases[] = {
        {"stops, counted frames", FailingProvider::kStops, 100, "the provider stopped", true},
        {"stops, endless", FailingProvider::kStops, 0, "the provider stopped", true},
        {"no frame", FailingProvider::kNoFrame, 100, "the provider returned no frame", true},
        {"no frame, endless", FailingProvider::kNoFrame, 0, "the provider returned no frame", true},
        {"upload fails", FailingProvider::kNoUpload, 0, "could not be uploaded", true},
        {"another size", FailingProvider::kWrongSize, 100,
         "not of the size its metadata announces from frame 3, 7 frames; the frame was shown stretched to the "
         "announced size",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateFolder folder("failing");
        std::unique_ptr<Config> config = load(folder, solidTemplate(320, 240, 25, {}));
        std::unique_ptr<Context> live(new Context(config.get(), nullptr, true, 0, -1));
        FailingProvider provider(c.fault, c.frameCount);
        live->cameraTemplateManager()->setProvider(&provider, true);
        const std::string log = captureLog([&] {
            // Frames 0 to 9 are drawn, with a step before each but the first. The fault begins at
            // frame 3, so frames 3 to 9 are hit, which is the "7 frames" expected in the log.
            for (int frame = 0; frame < 10; ++frame) {
                if (frame > 0) {
                    ASSERT_TRUE(live->stepForward());
                }
                drawFrame(*live);
                if (c.holdsGreen) {
                    EXPECT_TRUE(probe(*live, 160, 120, kGreen)) << "frame " << frame;
                }
            }
            // The context is destroyed while the log is still being captured, because the number
            // of frames hit is final only when no more can follow.
            live.reset();
        });
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        size_t warnings = 0;
        for (size_t at = log.find("[WARNING]"); at != std::string::npos; at = log.find("[WARNING]", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 1u) << log;
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
        EXPECT_NE(log.find("from frame 3, 7 frames"), std::string::npos) << log;
    }
}

// The camera example of docs/in-process-api.md: a 64 x 48 camera fitted into
// the 320 x 180 template by its "filling" (the template lies at the frame's
// top left).
TEST_F(CameraTemplateTest, ReferenceExampleFitsTheCameraAsDocumented) {
    const auto examples = documentExamples(docPath("in-process-api.md"));
    ASSERT_TRUE(examples.count("camera") && examples.at("camera").count("config.json"));
    const std::string json = examples.at("camera").at("config.json");
    // Filling 2 fits the height: 180 / 48 = 3.75 makes the picture 240 wide, from x 40 to 280,
    // with the template's red on both sides. The probes at 35 and 45, and at 275 and 285, sit 5
    // pixels either side of those edges. Filling 0 scales by 320 / 64 = 5, which covers the full
    // width. The row y 90 is the middle of the 180 high template.
    const struct {
        const char* filling;
        std::vector<std::pair<int, Rgba>> row;  // (x, colour) on y 90
    } cases[] = {
        {"2", {{20, kRed}, {35, kRed}, {45, kGreen}, {160, kGreen}, {275, kGreen}, {285, kRed}, {310, kRed}}},
        {"0", {{2, kGreen}, {20, kGreen}, {160, kGreen}, {317, kGreen}}},
    };
    SolidFrameProvider provider(64, 48, kGreen);
    cameras->setProvider(&provider, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filling ") + c.filling);
        // Only the "filling" value is replaced in the documented JSON, so the rest of the example
        // is tested exactly as readers see it.
        std::unique_ptr<Config> config = loadTemplate(withJsonValue(json, "/camera/filling", c.filling));
        ASSERT_TRUE(config);
        ASSERT_TRUE(cameras->setTemplate(config.get(), nullptr));
        draw();
        for (const auto& p : c.row) EXPECT_TRUE(probe(*context, p.first, 90, p.second)) << "x " << p.first;
    }
}

}  // namespace
}  // namespace qvtest
