// Renders with the source cache on and off: the same template must give the
// same frames, whether pictures come from the loader threads, from fetches
// on the render thread or straight from the decoders.
#include <memory>
#include <string>
#include <vector>

#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "media/SourceManager.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

class SourceCacheRenderTest : public SceneTest {
protected:
    // Pixel-coded videos at 25 and 30 fps (in MP4, whose fine time base lets
    // seeks land exactly), a still, a sequence of three
    // stills and two GIFs of ten 100 ms images, one shown once (no loop
    // block), one with loop count 2.
    void writeMedia(TemplateFolder& folder, int videoW, int videoH) {
        ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
        const std::string size = std::to_string(videoW) + "x" + std::to_string(videoH);
        for (const auto& v : {std::make_pair(25, "v25.mp4"), std::make_pair(30, "v30.mp4")})
            ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                                   "nullsrc=s=" + size + ":r=" + std::to_string(v.first) +
                                       ",format=rgb24,geq=r='mod(N*3,256)':g='mod(X*4,256)':b='mod(Y*5,256)',trim=end_frame=100",
                                   "-c:v", "libx264rgb", "-qp", "0", folder.file("assets/" + std::string(v.second))}))
                << lastProgramErrors();
        ASSERT_TRUE(folder.writeFile("assets/still.png",
                                     pngBytes(40, 30, [](int x, int y) { return Rgba{uint8_t(x * 6), uint8_t(y * 8), 90, 255}; })));
        const Rgba shades[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(folder.writeFile("assets/seq_" + std::to_string(i) + ".png", solidPng(40, 30, shades[i])));
        std::vector<GifImageSpec> images;
        for (int i = 0; i < 10; ++i) images.push_back(gifFill(40, 30, static_cast<GifColor>(i % 8), 10));
        ASSERT_TRUE(writeGif(folder.file("assets/once.gif"), 40, 30, 0, -1, images));
        ASSERT_TRUE(writeGif(folder.file("assets/loop.gif"), 40, 30, 0, 2, images));
    }

    static std::string layer(const std::string& key, int x, int y, float scale) {
        return R"({"uuid": ")" + key + R"(", "type": 1, "source": ")" + key + R"(", "range": [0, 0, 75],
                  "transform": {"a": [0, 0], "p": [)" + std::to_string(x) + ", " + std::to_string(y) +
               R"(], "s": [)" + std::to_string(scale) + ", " + std::to_string(scale) + "]}}";
    }

    // 160x120 at 25 fps, 75 frames, six tiles.
    static std::string json(float videoScale, const std::string& extraComps = "", const std::string& extraLayers = "",
                            const std::string& extraAssets = "") {
        return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
          "comps": [{"name": "main", "size": [160, 120], "duration": 75, "fps": 25, "bg": "#000000",
            "layers": [)" +
               layer("v25", 0, 0, videoScale) + "," + layer("v30", 53, 0, videoScale) + "," + layer("still", 106, 0, 1) +
               "," + layer("seq", 0, 60, 1) + "," + layer("once", 53, 60, 1) + "," + layer("loop", 106, 60, 1) +
               extraLayers + "]}" + extraComps + R"(],
          "assets": [
            {"key": "v25", "type": 1, "name": "v25.mp4"},
            {"key": "v30", "type": 1, "name": "v30.mp4"},
            {"key": "still", "type": 1, "name": "still.png"},
            {"key": "seq", "type": 1, "name": "seq.png", "num": 3, "fps": 10},
            {"key": "once", "type": 1, "name": "once.gif"},
            {"key": "loop", "type": 1, "name": "loop.gif"})" +
               extraAssets + "]}";
    }

    struct Rendered {
        std::vector<std::vector<uint8_t>> frames;
        long long cachedBytes = 0;  // at the last frame
    };

    Rendered render(TemplateFolder& folder, const std::string& text, bool cache) {
        Rendered out;
        std::unique_ptr<Config> config = load(folder, text);
        EXPECT_TRUE(config && config->mValid);
        if (!config) return out;
        config->getSettings()->enableSourceCache(cache);
        config->getSettings()->setSourceCacheSize(10LL << 20);
        Context context(config.get(), nullptr, true, 0, -1);
        EXPECT_EQ(context.sourceManager() != nullptr, cache);
        for (int t = 0; t < 75; ++t) {
            drawFrame(context);
            out.frames.push_back(frame(context));
            context.stepForward();
        }
        if (context.sourceManager()) out.cachedBytes = context.sourceManager()->usedBytes();
        return out;
    }

    void expectSameFrames(const Rendered& off, const Rendered& on) {
        ASSERT_EQ(off.frames.size(), 75u);
        ASSERT_EQ(on.frames.size(), 75u);
        for (int t = 0; t < 75; ++t) {
            EXPECT_TRUE(off.frames[size_t(t)] == on.frames[size_t(t)]) << "frame " << t;
        }
        // The frames change over time, so the comparison is not of blanks.
        EXPECT_NE(off.frames[1], off.frames[2]);
    }
};

TEST_F(SourceCacheRenderTest, CacheChangesNoPicture) {
    TemplateFolder folder("cache_same");
    writeMedia(folder, 48, 40);
    ASSERT_FALSE(HasFatalFailure());
    // A half-transparent video over the tiles: its pictures carry alpha.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=80x60:r=25:d=3",
                           "-vf", "format=rgba,colorchannelmixer=aa=0.5", "-c:v", "png", folder.file("assets/alpha.mov")}))
        << lastProgramErrors();
    const std::string text = json(1.0f, "", "," + layer("alpha", 40, 30, 1),
                                  R"(, {"key": "alpha", "type": 1, "name": "alpha.mov"})");
    const Rendered off = render(folder, text, false);
    const Rendered on = render(folder, text, true);
    expectSameFrames(off, on);
    EXPECT_GT(on.cachedBytes, 0);
}

TEST_F(SourceCacheRenderTest, LargeVideosThatForceEvictionChangeNoPicture) {
    TemplateFolder folder("cache_evict");
    writeMedia(folder, 640, 480);
    ASSERT_FALSE(HasFatalFailure());
    const std::string text = json(0.075f);
    const Rendered off = render(folder, text, false);
    const Rendered on = render(folder, text, true);
    expectSameFrames(off, on);
}

// An opaque video's pictures drawn from the cache are known to be opaque,
// as without it: read through the texture's filter, not with the taps of a
// picture that may carry alpha (which cost llvmpipe as much again at 4K).
TEST_F(SourceCacheRenderTest, OpaqueVideoPicturesAreDrawnAsOpaque) {
    TemplateFolder folder("cache_opaque");
    writeMedia(folder, 48, 40);
    ASSERT_FALSE(HasFatalFailure());
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "with the cache" : "without the cache");
        std::unique_ptr<Config> config = load(folder, json(0.75f));
        ASSERT_TRUE(config && config->mValid);
        config->getSettings()->enableSourceCache(cache);
        Context context(config.get(), nullptr, true, 0, -1);
        ASSERT_EQ(context.sourceManager() != nullptr, cache);
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE(t);
            drawFrame(context);
            int videos = 0;
            for (RenderLayer* layer : context.layers()) {
                auto* av = dynamic_cast<RenderAVLayer*>(layer);
                if (!av || (layer->layerID() != "v25" && layer->layerID() != "v30")) continue;
                ++videos;
                EXPECT_TRUE(av->layerSource() && av->layerSource()->opaqueVideoPicture()) << layer->layerID();
            }
            EXPECT_EQ(videos, 2);
            context.stepForward();
        }
    }
}

TEST_F(SourceCacheRenderTest, StillInsideACropCompositionOfAlmostNoFrameRate) {
    // Crop compositions last one frame at 1e-10 fps: their source ranges
    // reach 1e10 s.
    TemplateFolder folder("cache_crop");
    writeMedia(folder, 48, 40);
    ASSERT_FALSE(HasFatalFailure());
    const std::string crop = R"(,
      {"name": "crop", "size": [40, 30], "duration": 1, "fps": 1e-10,
       "layers": [{"uuid": "c", "type": 1, "source": "still", "range": [0, 0, 1],
                   "transform": {"a": [0, 0], "p": [0, 0]}}]})";
    const std::string text =
        json(1.0f, crop, "," + layer("cropped", 120, 90, 1), R"(, {"key": "cropped", "type": 3, "name": "crop"})");
    const Rendered off = render(folder, text, false);
    const Rendered on = render(folder, text, true);
    expectSameFrames(off, on);
}

// GIF images show from their own start to the next, with the cache off and
// on: four images of 0.5 s, and unequal delays whose starts fall on frames.
TEST_F(SourceCacheRenderTest, GifImagesShowFromTheirOwnStart) {
    TemplateFolder folder("cache_gif_times");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    const GifColor colours[4] = {kGifRed, kGifGreen, kGifBlue, kGifGrey};
    const int unevenCs[4] = {20, 60, 12, 48};  // starts 0, 0.2, 0.8 and 0.92 s; a play 1.4 s
    std::vector<GifImageSpec> even, uneven;
    for (int i = 0; i < 4; ++i) {
        even.push_back(gifFill(40, 120, colours[i], 50));
        uneven.push_back(gifFill(40, 120, colours[i], unevenCs[i]));
    }
    ASSERT_TRUE(writeGif(folder.file("assets/even.gif"), 40, 120, 0, -1, even));
    ASSERT_TRUE(writeGif(folder.file("assets/uneven.gif"), 40, 120, 0, -1, uneven));
    const std::string text = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [160, 120], "duration": 75, "fps": 25, "bg": "#000000",
        "layers": [)" + layer("even", 0, 0, 1) + "," + layer("uneven", 60, 0, 1) + R"(]}],
      "assets": [{"key": "even", "type": 1, "name": "even.gif"},
                 {"key": "uneven", "type": 1, "name": "uneven.gif"}]})";
    // Frame (25 fps) -> image of each GIF.
    const struct {
        int frame;
        int even;
        int uneven;
    } cases[] = {{0, 0, 0},   {4, 0, 0},   {5, 0, 1},   {6, 0, 1},   {19, 1, 1},  {20, 1, 2},
                 {22, 1, 2},  {23, 1, 3},  {31, 2, 3},  {34, 2, 3},  {35, 2, 0},  {40, 3, 1},
                 {44, 3, 1},  {50, 0, 1},  {55, 0, 2}};
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cached" : "direct");
        const Rendered rendered = render(folder, text, cache);
        ASSERT_EQ(rendered.frames.size(), 75u);
        for (const auto& c : cases) {
            const std::vector<uint8_t>& rgba = rendered.frames[size_t(c.frame)];
            const int columns[2] = {20, 80};
            const int images[2] = {c.even, c.uneven};
            for (int g = 0; g < 2; ++g) {
                const uint8_t* px = &rgba[(size_t(60) * 160 + size_t(columns[g])) * 4];
                const uint32_t want = gifCanvasWord(colours[images[g]]);
                const Rgba wantRgba{uint8_t(want), uint8_t(want >> 8), uint8_t(want >> 16), 255};
                EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), wantRgba)
                    << "frame " << c.frame << (g == 0 ? " even" : " uneven");
            }
        }
    }
}

TEST_F(SourceCacheRenderTest, ReplacedSourceTakesOverTheRanges) {
    TemplateFolder folder("cache_replace");
    writeMedia(folder, 48, 40);
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<Config> config = load(folder, json(1.0f));
    ASSERT_TRUE(config && config->mValid);
    config->getSettings()->enableSourceCache(true);
    Context context(config.get(), nullptr, true, 0, -1);
    SourceManager* cache = context.sourceManager();
    ASSERT_NE(cache, nullptr);
    const std::string p = config->prefix();
    AVSource* old = context.source(p + "still");
    ASSERT_NE(old, nullptr);
    const std::vector<TimeData> before = cache->getTimeRangeWithFilePath(old->getFullFilePath(0), p + "still");
    ASSERT_EQ(before.size(), 1u);

    const std::string newKey = context.createAVFileSource(folder.file("assets/seq_1.png"), "fresh", 0.0f, "");
    AVSource* fresh = context.source(newKey);
    ASSERT_NE(fresh, nullptr);
    context.replaceAVSource(old, fresh, nullptr);
    const std::vector<TimeData> after =
        cache->getTimeRangeWithFilePath(folder.file("assets/seq_1.png"), p + "still");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].start, before[0].start);
    EXPECT_EQ(after[0].end, before[0].end);
    EXPECT_TRUE(cache->getTimeRangeWithFilePath(folder.file("assets/seq_1.png"), "fresh").empty());

    // The replacement shows the new file through the cache.
    drawFrame(context);
    EXPECT_TRUE(probe(context, 110, 5, Rgba{0, 255, 0, 255}));

    // An image held in memory takes its size from its cache record.
    const std::string png = solidPng(12, 7, Rgba{1, 2, 3, 255});
    const std::string memoryKey = context.createImageSourceFromMemory(png.data(), png.size(), "memory", "");
    ASSERT_NE(context.source(memoryKey), nullptr);
    EXPECT_EQ(context.source(memoryKey)->width(false), 12);
    EXPECT_EQ(context.source(memoryKey)->height(false), 7);
}

}  // namespace
}  // namespace qvtest
