// A composition whose only layer is a video: over the composition's
// background its pixels come out as they are where the video is opaque and
// covers the frame, the background shows where it does not, and a video
// with alpha is laid over the background. The same for pictures and solids:
// one opaque over the whole frame (zoomed, or with another faded in over it)
// is copied out as drawn.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "gl/FullScreenRenderPass.h"

namespace qvtest {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 128;

// A red composition with `layers` over the video asset "clip.mov".
std::string sceneOf(const std::string& layers) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [128, 128], "duration": 2, "fps": 25, "bg": "#FF0000", "layers": [)" +
           layers + R"(]}],
  "assets": [{"key": "clip", "type": 1, "name": "clip.mov", "size": [128, 128]},
             {"key": "dot", "type": 1, "name": "dot.png", "size": [1, 1]}]})";
}

std::string videoLayer(const std::string& transform) {
    return R"({"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, 2], "transform": )" + transform + "}";
}

const char kWhole[] = R"({"a": [0, 0], "p": [0, 0]})";
// A transparent texel in a corner: the video is no longer the only layer.
const char kDot[] = R"({"uuid": "dot", "type": 1, "source": "dot", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}})";

class VideoOverBackgroundTest : public SceneTest {
protected:
    // Frame 1 of the scene, rows as read back; `codec` makes the video.
    std::vector<uint8_t> render(const std::vector<std::string>& codec, const std::string& layers) {
        TemplateFolder folder("video_bg");
        EXPECT_TRUE(folder.writeFile("assets/dot.png", solidPng(1, 1, Rgba{0, 0, 0, 0})));
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=128x128:r=25:d=0.08"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(folder.file("assets/clip.mov"));
        EXPECT_TRUE(runFfmpeg(args)) << lastProgramErrors();
        std::unique_ptr<Config> project = load(folder, sceneOf(layers));
        EXPECT_TRUE(project && project->mValid);
        if (!project || !project->mValid) return {};
        Context context(project.get(), nullptr, true, 0, -1);
        EXPECT_TRUE(context.isLoaded());
        if (!context.isLoaded()) return {};
        context.setCurrentCompTime(1);
        drawFrame(context);
        return frame(context);
    }
};

const std::vector<std::string> kOpaque{"-c:v", "libx264", "-pix_fmt", "yuv420p"};

// Alone and covering the frame, the video comes out byte for byte as it does
// beside another layer that changes none of its pixels.
TEST_F(VideoOverBackgroundTest, CoveringOpaqueVideoComesOutAsItIs) {
    const std::vector<uint8_t> alone = render(kOpaque, videoLayer(kWhole));
    const std::vector<uint8_t> beside = render(kOpaque, videoLayer(kWhole) + ", " + kDot);
    ASSERT_EQ(alone.size(), size_t(kWidth) * kHeight * 4);
    EXPECT_TRUE(alone == beside);
    // Rows read back bottom first: the top-left of testsrc2 is not the bottom-left.
    EXPECT_NE(0, memcmp(alone.data(), alone.data() + size_t(kHeight - 1) * kWidth * 4, size_t(kWidth) * 4));
}

// Where the video leaves the frame uncovered, or is partly transparent, the
// background shows.
TEST_F(VideoOverBackgroundTest, BackgroundShowsWhereTheVideoDoesNotCover) {
    const struct {
        const char* name;
        std::vector<std::string> codec;
        std::string transform;
        int x, y;  // a composition pixel where red must show (through alpha: mixed)
    } cases[] = {
        {"half size", kOpaque, R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})", 100, 100},
        {"one pixel off", kOpaque, R"({"a": [0, 0], "p": [1, 0]})", 0, 10},
        {"alpha", {"-vf", "format=rgba,colorchannelmixer=aa=0.5", "-c:v", "png", "-pix_fmt", "rgba"}, kWhole, 10,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = render(c.codec, videoLayer(c.transform));
        ASSERT_EQ(out.size(), size_t(kWidth) * kHeight * 4);
        const uint8_t* p = out.data() + (size_t(kHeight - 1 - c.y) * kWidth + c.x) * 4;
        EXPECT_EQ(p[3], 255);
        if (std::string(c.name) == "alpha") {
            // Half the video's colour over red: red at least half way up.
            EXPECT_GE(p[0], 127);
        } else {
            EXPECT_EQ(p[0], 255);
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 0);
        }
    }
}

// A red composition of pictures: "photo.jpg" and "other.png" opaque (a test
// pattern and a gradient), "soft.png" with a soft transparent border, and an
// opaque solid.
std::string pictureSceneOf(const std::string& layers) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [128, 128], "duration": 2, "fps": 25, "bg": "#FF0000", "layers": [)" +
           layers + R"(]}],
  "assets": [{"key": "photo", "type": 1, "name": "photo.jpg", "size": [128, 128]},
             {"key": "other", "type": 1, "name": "other.png", "size": [128, 128]},
             {"key": "soft", "type": 1, "name": "soft.png", "size": [128, 128]},
             {"key": "solid", "type": 4, "name": "#2040C0", "size": [128, 128]}]})";
}

std::string pictureLayer(const std::string& key, const std::string& transform) {
    return R"({"uuid": ")" + key + R"(", "type": 1, "source": ")" + key + R"(", "range": [0, 0, 2], "transform": )" +
           transform + "}";
}

const char kZoomed[] = R"({"a": [64, 64], "p": [64, 64], "s": [1.07, 1.07]})";

// The output pass copies an opaque picture that covers the frame instead of
// laying it over the background, with the very same pixels; a picture that
// leaves the background showing is still laid over it.
TEST_F(VideoOverBackgroundTest, CoveringOpaquePictureIsCopiedAsDrawn) {
    TemplateFolder folder("picture_bg");
    ASSERT_TRUE(folder.writeFile("assets/other.png", pngBytes(128, 128, [](int x, int y) {
        return Rgba{uint8_t(x * 2), uint8_t(y * 2), uint8_t(255 - x), 255};
    })));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=128x128:r=1", "-frames:v", "1", "-q:v", "3",
                           folder.file("assets/photo.jpg")}))
        << lastProgramErrors();
    // Opaque within 50 pixels of the centre, transparent black from 60 on.
    ASSERT_TRUE(folder.writeFile("assets/soft.png", pngBytes(128, 128, [](int x, int y) {
        const int d = std::max(std::abs(x - 64), std::abs(y - 64));
        const int a = d <= 50 ? 255 : d >= 60 ? 0 : (60 - d) * 255 / 10;
        return a == 0 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, uint8_t(a)};
    })));
    const struct {
        const char* name;
        std::string layers;
        bool copied;
        int x, y;  // where the background shows through, for one not copied
    } cases[] = {
        {"a zoomed photo", pictureLayer("photo", kZoomed), true, 0, 0},
        {"a zoomed photo with another faded in over it",
         pictureLayer("photo", kZoomed) + ", " + pictureLayer("other", R"({"a": [0, 0], "p": [0, 0], "t": 0.4})"),
         true, 0, 0},
        {"an opaque solid", pictureLayer("solid", R"({"a": [0, 0], "p": [0, 0]})"), true, 0, 0},
        {"a picture with a soft edge", pictureLayer("soft", kZoomed), false, 4, 64},
        {"a picture at 60 %", pictureLayer("other", R"({"a": [64, 64], "p": [64, 64], "s": [1.07, 1.07], "t": 0.6})"),
         false, 64, 64},
        {"a photo not covering a corner", pictureLayer("photo", R"({"a": [0, 0], "p": [2, 0], "s": [1.07, 1.07]})"),
         false, 0, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frames[2];
        for (bool copy : {true, false}) {
            std::unique_ptr<Config> project = load(folder, pictureSceneOf(c.layers));
            ASSERT_TRUE(project && project->mValid);
            project->getSettings()->setPlainCopies(copy);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            ASSERT_TRUE(context.setCurrentCompTime(1));
            drawFrame(context);
            EXPECT_EQ(context.flipVerticalPass()->copiedLast(), copy && c.copied);
            frames[copy ? 0 : 1] = frame(context);
            if (!c.copied) {
                // Red mixed in where the picture lets it through.
                const uint8_t* p = frames[copy ? 0 : 1].data() + (size_t(kHeight - 1 - c.y) * kWidth + c.x) * 4;
                EXPECT_EQ(p[3], 255);
                EXPECT_GT(int(p[0]) - std::max(p[1], p[2]), 40) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
            }
        }
        ASSERT_EQ(frames[0].size(), size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(frames[0] == frames[1]);
    }
}

}  // namespace
}  // namespace qvtest
