// A drop shadow under a layer whose picture stays the same blurs it once and
// then only moves and blends it: frames of a moving picture over a gradient
// match, within 2 levels, the frames drawn with the blur on every frame; a new
// colour, size or picture blurs again, a new distance or angle does not; a
// narrow blur is kept over whole pixel moves only, and a layer whose blurred
// shadow would be cut at the frame's edge blurs every frame it moves across
// that edge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "effects/DropShadowLayerStyle.h"
#include "effects/LevelAdjustment.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "text/TextDataCommon.h"
#include "renderer/RenderAVLayer.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

constexpr int kComp = 160;
constexpr int kFrames = 8;

// One transform row per frame: the picture moves by (dx, dy) a frame from
// (x, y); from frame 4 on at `lateScale`.
std::string moveRows(float x, float y, float lateScale = 1.0f, float dx = 1.37f, float dy = 0.61f) {
    std::string text = "[";
    char row[160];
    for (int i = 0; i < kFrames; ++i) {
        const float s = i >= 4 ? lateScale : 1.0f;
        snprintf(row, sizeof(row), "%s{\"a\":[0,0],\"p\":[%.3f,%.3f],\"s\":[%.2f,%.2f]}", i ? "," : "",
                 x + dx * i, y + dy * i, s, s);
        text += row;
    }
    return text + "]";
}

// A shadow row: [mode, r, g, b, a, angle, distance, size].
std::string shadowRow(float r, float angle, float distance, float size, float opacity = 0.8f) {
    char row[128];
    snprintf(row, sizeof(row), "[0, %.2f,0.1,0.2,%.2f, %.1f, %.1f, %.1f]", r, opacity, angle, distance, size);
    return row;
}

// Rows of frames 0-3, then of frames 4 on.
std::string shadowRows(const std::string& early, const std::string& late) {
    return "[" + early + "," + early + "," + early + "," + early + "," + late + "]";
}

const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [160, 160], "duration": 8, "fps": 25, "bg": "#000000",
    "layers": [
      {"uuid": "below", "type": 1, "source": "below", "range": [0, 0, 8], "transform": {"a": [0, 0], "p": [0, 0]}},
      {"uuid": "moving", "type": 1, "source": "picture", "range": [0, 0, 8], "transform": "move.json",
       "layerStyles": [{"name": "dropShadow/enabled", "data": "shadow.json"}]}]}],
  "assets": [{"key": "below", "type": 1, "name": "below.png", "size": [160, 160]},
             {"key": "picture", "type": 1, "name": "picture.png", "size": [24, 24]}]})";

class KeptDropShadowTest : public SceneTest {
protected:
    struct Run {
        std::vector<int> blurs;  // blurs drawn after each frame
        std::vector<std::vector<uint8_t>> frames;
        Rgba shadowPixel{};      // frame 0, just right of the picture
    };

    // With `video`, the moving layer shows an opaque 24 x 24 video whose
    // picture changes every frame instead of the picture; with `text`, a
    // static text of that data file.
    Run render(const std::string& move, const std::string& shadow, bool keep,
               const std::function<void(int, RenderAVLayer*)>& between, bool video = false,
               const std::string& text = "") {
        Run run;
        TemplateFolder folder("kept_shadow");
        std::string json = kTemplate;
        if (!text.empty()) {
            RenderSettings::loadFontFile(dejaVuFolder() + "/DejaVuSans.ttf");
            EXPECT_TRUE(folder.writeFile("datas/title.json", text));
            const std::string still = R"({"key": "picture", "type": 1, "name": "picture.png", "size": [24, 24]})";
            json.replace(json.find(still), still.size(), R"({"key": "picture", "type": 6, "text_anim": "title.json"})");
        }
        if (video) {
            EXPECT_TRUE(folder.writeFile("assets/.keep", ""));
            EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=24x24:r=25:d=1", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", folder.file("assets/clip.mp4")}));
            const std::string still = R"("name": "picture.png")";
            json.replace(json.find(still), still.size(), R"("name": "clip.mp4")");
        }
        EXPECT_TRUE(folder.writeFile("assets/below.png", pngBytes(kComp, kComp, [](int x, int y) {
            return Rgba{uint8_t(x * 255 / (kComp - 1)), uint8_t(y * 255 / (kComp - 1)), 160, 255};
        })));
        // Opaque but for a transparent notch and a half transparent band.
        EXPECT_TRUE(folder.writeFile("assets/picture.png", pngBytes(24, 24, [](int x, int y) {
            if (x < 8 && y < 8) return Rgba{0, 0, 0, 0};
            return Rgba{240, 200, 40, uint8_t(y >= 16 ? 128 : 255)};
        })));
        EXPECT_TRUE(folder.writeFile("datas/move.json", move));
        EXPECT_TRUE(folder.writeFile("datas/shadow.json", shadow));
        std::unique_ptr<Config> config = load(folder, json);
        EXPECT_TRUE(config && config->mValid);
        if (!config || !config->mValid) return run;
        Context context(config.get(), nullptr, true, 0, -1);
        auto* layer = dynamic_cast<RenderAVLayer*>(context.layer("moving"));
        EXPECT_NE(layer, nullptr);
        if (!layer || layer->layerStyles().empty()) return run;
        auto* style = dynamic_cast<DropShadowLayerStyle*>(layer->layerStyles()[0]);
        EXPECT_NE(style, nullptr);
        if (!style) return run;
        style->setKeepsBlur(keep);
        for (int frame = 0;; ++frame) {
            if (between) between(frame, layer);
            drawFrame(context);
            run.blurs.push_back(style->blurDraws());
            run.frames.push_back(SceneTest::frame(context));
            if (frame == 0) {
                context.beginReadContent();
                run.shadowPixel = pixelAt(86, 72);
                context.endReadContent();
            }
            if (!context.stepForward()) break;
        }
        return run;
    }
};

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

TEST_F(KeptDropShadowTest, KeptBlurMatchesBlurringEveryFrame) {
    const std::vector<int> once(kFrames, 1), again = {1, 1, 1, 1, 2, 2, 2, 2}, every = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string still3 = shadowRow(0.0f, 135, 6, 3), still8 = shadowRow(0.0f, 135, 6, 8),
                      still20 = shadowRow(0.0f, 135, 6, 20), opaque = shadowRow(0.0f, 135, 6, 20, 1.0f),
                      far = shadowRow(0.0f, 120, 25, 30);
    const std::string wholePixels = moveRows(60, 64, 1.0f, 2.0f, -1.0f);
    LevelAdjustment* levels = nullptr;
    const struct {
        const char* name;
        std::string move, shadow;
        std::vector<int> blurs;
        std::function<void(int, RenderAVLayer*)> between;
    } cases[] = {
        {"size 3, whole pixel moves", wholePixels, shadowRows(still3, still3), once, nullptr},
        {"size 8, whole pixel moves", wholePixels, shadowRows(still8, still8), once, nullptr},
        {"size 8, moves by fractions", moveRows(60, 64), shadowRows(still8, still8), every, nullptr},
        {"size 20, moves by fractions", moveRows(60, 64), shadowRows(still20, still20), once, nullptr},
        {"size 20, opaque shadow", moveRows(60, 64), shadowRows(opaque, opaque), once, nullptr},
        {"size 30, distance 25", moveRows(60, 64), shadowRows(far, far), once, nullptr},
        {"new colour", moveRows(60, 64), shadowRows(still20, shadowRow(0.9f, 135, 6, 20)), again, nullptr},
        {"new size", moveRows(60, 64), shadowRows(still20, shadowRow(0.0f, 135, 6, 26)), again, nullptr},
        {"new distance and angle", moveRows(60, 64), shadowRows(still20, shadowRow(0.0f, 60, 14, 20)), once, nullptr},
        {"new scale", moveRows(60, 64, 1.25f), shadowRows(still20, still20), again, nullptr},
        {"new picture through a setter", moveRows(60, 64), shadowRows(still20, still20), again,
         [&levels](int frame, RenderAVLayer* layer) {
             if (frame == 0) {
                 levels = new LevelAdjustment(layer);
                 layer->addEffect(levels);
             } else if (frame == 4) {
                 levels->set(0.0f, 1.0f, 1.0f, 0.5f, 1.0f);
             }
         }},
        {"shadow cut at the frame's edge", moveRows(4, 64), shadowRows(still20, still20), every, nullptr},
        {"moving along the edge that cuts the shadow", moveRows(4, 40, 1.0f, 0.0f, 2.0f), shadowRows(still20, still20),
         once, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run kept = render(c.move, c.shadow, true, c.between);
        const Run drawn = render(c.move, c.shadow, false, c.between);
        ASSERT_EQ(kept.frames.size(), size_t(kFrames));
        ASSERT_EQ(drawn.frames.size(), size_t(kFrames));
        EXPECT_EQ(kept.blurs, c.blurs);
        EXPECT_EQ(drawn.blurs, every);
        // A moved kept blur differs from a fresh one by a level of coverage;
        // the shadow darkens the picture below by its coverage once, so that
        // level and the targets' rounding make at most 2 levels of colour.
        for (int frame = 0; frame < kFrames; ++frame)
            EXPECT_LE(largestDifference(kept.frames[frame], drawn.frames[frame]), 2) << "frame " << frame;
        EXPECT_FALSE(kept.frames[1] == kept.frames[0]) << "the picture moves";
    }
}

// An opaque video's picture changes every frame but its alpha does not: the
// shadow of a video that stays put is blurred once, and the frames are those
// of blurring every frame, byte for byte.
TEST_F(KeptDropShadowTest, OpaqueVideoShadowIsBlurredOnce) {
    const std::string shadow = shadowRow(0.0f, 135, 6, 20);
    const std::string move = moveRows(60, 64, 1.0f, 0.0f, 0.0f);
    const Run kept = render(move, shadowRows(shadow, shadow), true, nullptr, true);
    const Run drawn = render(move, shadowRows(shadow, shadow), false, nullptr, true);
    ASSERT_EQ(kept.frames.size(), size_t(kFrames));
    ASSERT_EQ(drawn.frames.size(), size_t(kFrames));
    EXPECT_EQ(kept.blurs, std::vector<int>(kFrames, 1));
    for (int frame = 0; frame < kFrames; ++frame)
        EXPECT_TRUE(kept.frames[frame] == drawn.frames[frame]) << "frame " << frame;
    EXPECT_FALSE(kept.frames[1] == kept.frames[0]) << "the video plays";
}

// A text that draws the same picture every frame is a still: its shadow is
// blurred once while it moves, and again after its content changes.
TEST_F(KeptDropShadowTest, StaticTextShadowIsBlurredOnce) {
    const char* const text = R"({"text_property": {"default": "Aq", "size": 20, "fill": "#FFFFFFFF",
        "font_file": "DejaVuSans.ttf"}})";
    const std::string shadow = shadowRow(0.0f, 135, 6, 20);
    const std::vector<int> once(kFrames, 1), again = {1, 1, 1, 1, 2, 2, 2, 2}, every = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* name;
        const char* text;
        std::vector<int> blurs;
        std::function<void(int, RenderAVLayer*)> between;
    } cases[] = {
        {"static", text, once, nullptr},
        {"new content at frame 4", text, again,
         [](int frame, RenderAVLayer* layer) {
             if (frame == 4) layer->layerSource()->getUserTextData()->setContent("qA");
         }},
        {"new content every frame", text, every,
         [](int frame, RenderAVLayer* layer) {
             if (frame > 0) layer->layerSource()->getUserTextData()->setContent(frame % 2 ? "qA" : "Aq");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run kept = render(moveRows(60, 64), shadowRows(shadow, shadow), true, c.between, false, c.text);
        const Run drawn = render(moveRows(60, 64), shadowRows(shadow, shadow), false, c.between, false, c.text);
        ASSERT_EQ(kept.frames.size(), size_t(kFrames));
        ASSERT_EQ(drawn.frames.size(), size_t(kFrames));
        EXPECT_EQ(kept.blurs, c.blurs);
        for (int frame = 0; frame < kFrames; ++frame)
            EXPECT_LE(largestDifference(kept.frames[frame], drawn.frames[frame]), 2) << "frame " << frame;
        EXPECT_FALSE(kept.frames[1] == kept.frames[0]) << "the text moves";
    }
}

// The shadow shows: past the picture's corner the gradient is darkened.
TEST_F(KeptDropShadowTest, ShadowDarkensThePictureBelow) {
    const std::string row = shadowRow(0.0f, 135, 6, 3);
    const Run run = render(moveRows(60, 64), shadowRows(row, row), true, nullptr);
    ASSERT_EQ(run.frames.size(), size_t(kFrames));
    const Rgba below{uint8_t(86 * 255 / (kComp - 1)), uint8_t(72 * 255 / (kComp - 1)), 160, 255};
    EXPECT_LT(run.shadowPixel[0] + 20, below[0]);
    EXPECT_LT(run.shadowPixel[2] + 20, below[2]);
}

}  // namespace
