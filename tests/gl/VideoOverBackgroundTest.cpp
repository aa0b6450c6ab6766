// A composition whose only layer is a video: over the composition's
// background its pixels come out as they are where the video is opaque and
// covers the frame, the background shows where it does not, and a video
// with alpha is laid over the background.
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "SceneFixture.h"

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

}  // namespace
}  // namespace qvtest
