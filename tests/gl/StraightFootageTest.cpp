// Frames that are one opaque video picture shown as decoded, with what still
// layers lay over it, go to the writer without drawing: the picture handed
// over is the frame drawing gives (byte for byte for the video alone), and
// every frame that is anything else is still drawn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "TextFixtures.h"
#include "gl/FullScreenRenderPass.h"
#include "renderer/CompositeRenderPass.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager2.h"
#include "media/RgbaToYuv.h"
#include "media/VideoSourceProvider.h"
#include "tasks/RenderTask.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace qvtest {
namespace {

using Quorvane::Core::RenderTask;

constexpr int kSceneWidth = 64;
constexpr int kSceneHeight = 48;
constexpr int kSceneFrames = 8;

const char kWhole[] = R"({"a": [0, 0], "p": [0, 0]})";
// A local matrix whose w row takes 1e-6 of x.
const char kTinyProjective[] = R"(, "local": [1, 0, 0, 1e-6, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])";

// Clips of testsrc2 (6 pictures at 25 fps) for the scenes' assets; the
// turned ones are stored turned and shown 64 x 48 by their display matrix,
// as are the mirrored ones (alone, or turned a quarter as a front camera's).
bool makeClips(TemplateFolder& folder) {
    const std::string src = "testsrc2=s=64x48:r=25:d=0.24";
    if (!folder.writeFile("assets/dot.png", Picture::solid(8, 8, Rgba{0, 0, 255, 255}).png())) return false;
    for (const std::string mirrored : {"mirrored", "front"}) {
        const std::string plain = folder.file("assets/stored-" + mirrored + ".mp4");
        const bool front = mirrored == "front";
        if (!runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=") + (front ? "48x64" : "64x48") + ":r=25:d=0.24",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", plain}) ||
            !folder.writeFile("assets/" + mirrored + ".mp4",
                              front ? withDisplayMatrix(readWholeFile(plain), 0, 1, 1, 0)
                                    : withDisplayMatrix(readWholeFile(plain), -1, 0, 0, 1)))
            return false;
    }
    for (const std::string degrees : {"90", "180", "270"}) {
        // The tag becomes a display matrix in a stream copy.
        const std::string stored = degrees == "180" ? "64x48" : "48x64";
        const std::string plain = folder.file("assets/stored" + degrees + ".mp4");
        if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + stored + ":r=25:d=0.24", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", plain}) ||
            !runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + degrees,
                        folder.file("assets/turned" + degrees + ".mp4")}))
            return false;
    }
    return runFfmpeg({"-f", "lavfi", "-i", src, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      folder.file("assets/clip.mp4")}) &&
           runFfmpeg({"-f", "lavfi", "-i", src, "-vf", "format=rgba,colorchannelmixer=aa=0.5", "-c:v", "png",
                      folder.file("assets/alpha.mov")}) &&
           runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=32x24:r=25:d=0.24", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p", folder.file("assets/small.mp4")}) &&
           runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=128x96:r=25:d=0.24", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p", folder.file("assets/big.mp4")}) &&
           runFfmpeg({"-f", "lavfi", "-i", src, "-vf", "setsar=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      folder.file("assets/wide.mp4")});
}

// Grey testsrc2 (assets/grey.mp4): its pictures go to RGBA and back without
// clipping, so the drawn frame converted is the decoded picture within rounding.
bool makeGreyClip(TemplateFolder& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.file("assets"), error);
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.24", "-vf", "hue=s=0", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", folder.file("assets/grey.mp4")});
}

std::string layer(const std::string& id, const std::string& source, const std::string& range,
                  const std::string& transform, const std::string& extra = "") {
    return R"({"uuid": ")" + id + R"(", "type": 1, "source": ")" + source + R"(", "range": )" + range +
           R"(, "transform": )" + transform + extra + "}";
}

std::string video(const std::string& transform, const std::string& extra = "") {
    return layer("clip", "clip", "[0, 0, 8]", transform, extra);
}

// A collapsed precomposition layer showing the composition `comp`.
std::string collapsed(const std::string& comp, const std::string& transform, const std::string& extra = "") {
    return R"({"uuid": "pre)" + comp + R"(", "type": 131073, "source": ")" + comp +
           R"(", "range": [0, 0, 8], "transform": )" + transform + extra + "}";
}

const char kShadow[] = "dropShadow/enabled";
const char kStroke[] = "frameFX/enabled";
const char kOverlay[] = "solidFill/enabled";

// `layerJson` with the layer styles named in `styles` (joined by '|'), each
// blending with `mode`: a blue-violet shadow 4 pixels off, blurred by 3; a
// yellow stroke of `strokeTail` (size, position); a translucent green overlay.
std::string styled(const std::string& layerJson, const std::string& styles, const std::string& mode,
                   const std::string& strokeTail = ", 3, 1") {
    std::string list;
    for (size_t at = 0; at <= styles.size();) {
        const size_t end = std::min(styles.find('|', at), styles.size());
        const std::string name = styles.substr(at, end - at);
        const std::string row = name == kShadow   ? ", 0.2, 0.1, 0.9, 0.8, 135, 4, 3"
                                : name == kStroke ? ", 1, 0.8, 0, 1" + strokeTail
                                                  : ", 0.3, 0.9, 0.5, 0.7";
        list += std::string(list.empty() ? "" : ", ") + R"({"name": ")" + name + R"(", "data": [)" + mode + row + "]}";
        at = end + 1;
    }
    std::string out = layerJson;
    out.replace(out.size() - 1, 1, R"(, "layerStyles": [)" + list + "]}");
    return out;
}

// A green kSceneWidth x kSceneHeight composition of `frames` frames with
// `layers`; the asset "clip" is the file assets/`clip`.
std::string sceneOf(const std::string& layers, int frames = kSceneFrames, const std::string& clip = "clip.mp4") {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": )" +
           std::to_string(frames) + R"(, "fps": 25, "bg": "#00FF00", "layers": [)" + layers + R"(]}],
  "assets": [{"key": "clip", "type": 1, "name": ")" + clip + R"(", "size": [64, 48]},
             {"key": "alpha", "type": 1, "name": "alpha.mov", "size": [64, 48]},
             {"key": "small", "type": 1, "name": "small.mp4", "size": [32, 24]},
             {"key": "big", "type": 1, "name": "big.mp4", "size": [64, 48]},
             {"key": "turned90", "type": 1, "name": "turned90.mp4", "size": [64, 48]},
             {"key": "turned180", "type": 1, "name": "turned180.mp4", "size": [64, 48]},
             {"key": "turned270", "type": 1, "name": "turned270.mp4", "size": [64, 48]},
             {"key": "mirrored", "type": 1, "name": "mirrored.mp4", "size": [64, 48]},
             {"key": "front", "type": 1, "name": "front.mp4", "size": [64, 48]},
             {"key": "wide", "type": 1, "name": "wide.mp4", "size": [64, 48]},
             {"key": "dot", "type": 1, "name": "dot.png", "size": [8, 8]}]})";
}

class StraightFootageTest : public SceneTest {
protected:
    // Draws the context's current frame after trying the straight road; a
    // picture that went straight is the drawn frame within the rounding of
    // the inset scaler's weights and the conversions to RGBA and back (a
    // level more where an enlarged picture's chroma changes sharply): it is
    // counted in `straight`, each plane's worst PSNR kept in `worstPsnr`.
    static void expectStraightNearDrawn(Context& context, int& straight, double worstPsnr[3]);
    // Each frame of the scene so: `straight` of them go straight, every
    // plane at least 45 dB from the drawn frame.
    static void expectFramesNearDrawn(Context& context, int straight);
    // Loads `scene` with the assets "bar" (a half-transparent red bar) and
    // `asset` added, lets still layers be laid on, and gives `frame` each time
    // of the scene once the context is at it.
    static void eachFrameLaidOn(TemplateFolder& folder, std::string scene, const std::string& asset,
                         const std::function<void(Context&)>& frame) {
        scene.replace(scene.rfind("]}"), 2,
                      R"(, {"key": "bar", "type": 4, "name": "#FF000080", "size": [64, 12]}, )" + asset + "]}");
        std::unique_ptr<Config> project = load(folder, scene);
        ASSERT_TRUE(project && project->mValid);
        Context context(project.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        context.setLaysStillLayers(true);
        for (int t = 0; t < kSceneFrames; ++t) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(context.setCurrentCompTime(t));
            frame(context);
        }
    }
};

// The largest difference, plane by plane, between an 8-bit 4:2:0 picture of
// even sides and planes of its size.
std::vector<int> apartPlanes(const AVFrame* picture, const uint8_t* const planes[3], const int lineSizes[3]) {
    std::vector<int> apart(3, 0);
    for (int k = 0; k < 3; ++k) {
        const int w = k ? picture->width / 2 : picture->width, h = k ? picture->height / 2 : picture->height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                apart[k] = std::max(apart[k], std::abs(picture->data[k][y * picture->linesize[k] + x] -
                                                       planes[k][y * lineSizes[k] + x]));
    }
    return apart;
}

// The drawn frame `drawn` of width x height (even) as the writer converts it.
struct DrawnPlanes {
    std::vector<uint8_t> planes[3];
    uint8_t* data[3];
    int sizes[3];
    explicit DrawnPlanes(const std::vector<uint8_t>& drawn, int width = kSceneWidth, int height = kSceneHeight)
        : sizes{width, width / 2, width / 2} {
        for (int k = 0; k < 3; ++k) {
            planes[k].resize(size_t(sizes[k]) * (k ? height / 2 : height));
            data[k] = planes[k].data();
        }
        Quorvane::Core::RgbaToYuv::convert(drawn.data(), width * 4, width, height, data, sizes);
    }
};

// The same between a picture and the drawn frame `drawn` of its size as the
// writer converts it.
std::vector<int> apartFromDrawn(const AVFrame* picture, const std::vector<uint8_t>& drawn) {
    const DrawnPlanes converted(drawn, picture->width, picture->height);
    return apartPlanes(picture, converted.data, converted.sizes);
}

// A picture laid for the writer against the drawn frame as the writer
// converts it, plane by plane.
void expectPictureIsDrawnFrame(const AVFrame* picture, const std::vector<uint8_t>& drawn) {
    const std::vector<int> apart = apartFromDrawn(picture, drawn);
    // A few of the clip's pixels lie below video black (12 for 16),
    // which the drawn frame clips.
    for (int k = 0; k < 3; ++k) EXPECT_LE(apart[k], 4) << "plane " << k << " against the drawn frame converted";
}

// Frame by frame, a frame goes straight exactly when the video alone shows
// one to one; the picture it hands over is the frame drawing gives. The same
// with the source cache, whose picture then goes straight.
TEST_F(StraightFootageTest, OnlyAPlainCoveringVideoGoesStraightAndItsPictureIsTheDrawnFrame) {
    const std::string dot = layer("dot", "dot", "[0, 0, 8]", kWhole);
    const struct {
        const char* name;
        std::string layers;
        int straight;  // frames of kSceneFrames that go straight
        bool on = true;
    } cases[] = {
        {"whole frame", video(kWhole), kSceneFrames},
        {"anchored at its centre", video(R"({"a": [32, 24], "p": [32, 24]})"), kSceneFrames},
        {"shown from frame 3", layer("clip", "clip", "[3, 3, 5]", kWhole), 5},
        {"a second layer from frame 5", video(kWhole) + ", " + layer("dot", "dot", "[5, 5, 3]", kWhole), 5},
        {"a second layer switched off", video(kWhole) + ", " + layer("dot", "dot", "[0, 0, 8]", kWhole, R"(, "enabled": false)"), kSceneFrames},
        {"a second layer", video(kWhole) + ", " + dot, 0},
        {"over a picture it covers", dot + ", " + video(kWhole), kSceneFrames},
        {"under another layer", video(kWhole) + ", " + dot, 0},
        {"half size", video(R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})"), 0},
        {"one pixel off", video(R"({"a": [0, 0], "p": [1, 0]})"), 0},
        {"half a pixel off", video(R"({"a": [0, 0], "p": [0.5, 0]})"), 0},
        {"turned", video(R"({"a": [32, 24], "p": [32, 24], "r": 180})"), 0},
        // Turned by the display matrix: copied turned.
        {"stored turned a quarter", layer("clip", "turned90", "[0, 0, 8]", kWhole), kSceneFrames},
        {"stored upside down", layer("clip", "turned180", "[0, 0, 8]", kWhole), kSceneFrames},
        {"stored turned three quarters", layer("clip", "turned270", "[0, 0, 8]", kWhole), kSceneFrames},
        // Mirrored by the display matrix: copied mirrored.
        {"stored mirrored", layer("clip", "mirrored", "[0, 0, 8]", kWhole), kSceneFrames},
        {"a front camera's, turned and mirrored", layer("clip", "front", "[0, 0, 8]", kWhole), kSceneFrames},
        {"translucent", video(R"({"a": [0, 0], "p": [0, 0], "t": 0.5})"), 0},
        {"multiplied", video(kWhole, R"(, "blend": 4)"), 0},
        {"with alpha", layer("clip", "alpha", "[0, 0, 8]", kWhole), 0},
        {"smaller than the frame", layer("clip", "small", "[0, 0, 8]", kWhole), 0},
        {"larger than its asset says", layer("clip", "big", "[0, 0, 8]", kWhole), 0},
        {"switched off in the settings", video(kWhole), 0, false},
        {"blurred", video(kWhole, R"(, "effects": [{"name": "ADBE Gaussian Blur 2", "data": 3}])"), 0},
        {"masked", video(kWhole, R"(, "mask": [[{"lines": [[[0, 0], [64, 0]], [[64, 0], [64, 48]],
             [[64, 48], [0, 0]]]}]])"),
         0},
        {"in 3-D", R"({"uuid": "clip", "type": 65537, "source": "clip", "range": [0, 0, 8],
             "transform": {"a": [0, 0], "p": [0, 0, 0]}})",
         0},
        {"of non-square pixels", layer("clip", "wide", "[0, 0, 8]", kWhole), 0},
        // Drawing divides by w: at x = 1900 of a 1080p frame this moves the picture 4 pixels.
        {"a projective term of 1e-6", video(kWhole, kTinyProjective), 0},
        {"a projective term of 1e-6 in its parent's",
         R"({"uuid": "holder", "type": 1024, "range": [0, 0, 8], "transform": )" + std::string(kWhole) +
             kTinyProjective + "}, " + video(kWhole, R"(, "parent": "holder")"),
         0},
    };
    TemplateFolder folder("straight");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    for (const auto& c : cases) {
        // The frames drawn without the cache: drawn with it they are the same
        // (a half-transparent video over the green background, pixels twice
        // as wide as high).
        std::vector<std::vector<uint8_t>> uncached;
        for (bool cached : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cached ? ", source cache" : ""));
            std::unique_ptr<Config> project = load(folder, sceneOf(c.layers));
            ASSERT_TRUE(project && project->mValid);
            project->getSettings()->setStraightFootage(c.on);
            project->getSettings()->enableSourceCache(cached);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            ASSERT_EQ(context.sourceManager() != nullptr, cached);
            int straight = 0;
            for (int t = 0; t < kSceneFrames; ++t) {
                SCOPED_TRACE(t);
                ASSERT_TRUE(context.setCurrentCompTime(t));
                std::vector<uint8_t> picture(size_t(kSceneWidth) * kSceneHeight * 4, 7);
                const bool went = context.drawStraight();
                if (went) {
                    ++straight;
                    EXPECT_TRUE(context.readStraightFrame(picture.data()));
                }
                drawFrame(context);
                const std::vector<uint8_t> drawn = frame(context);
                if (went) {
                    EXPECT_TRUE(picture == drawn);
                }
                if (!cached) uncached.push_back(drawn);
                if (cached) {
                    EXPECT_TRUE(drawn == uncached[size_t(t)]) << "drawn with the cache";
                }
                // Nothing is left for a frame that was drawn.
                EXPECT_FALSE(context.readStraightFrame(picture.data()));
            }
            EXPECT_EQ(straight, c.on ? c.straight : 0);
        }
    }
}

// Layers over a full-frame video that stay the same are drawn once and laid
// on each of its decoded pictures for the writer: the frame drawing gives,
// within the rounding of a blend and of the conversion the decoded picture
// skips. Layers that change or read what is below them keep the frames drawn.
TEST_F(StraightFootageTest, StillLayersOverAVideoAreLaidOnItsPictures) {
    const std::string bar = R"("transform": {"a": [0, 0], "p": [0, 30], "t": 0.5})";
    const std::string titled = R"("transform": {"a": [0, 0], "p": [4, 20]})";
    auto over = [](const std::string& id, const std::string& source, const std::string& extra,
                   const std::string& range = "[0, 0, 8]", const std::string& type = "1") {
        return R"(, {"uuid": ")" + id + R"(", "type": )" + type + R"(, "source": ")" + source + R"(", "range": )" +
               range + ", " + extra + "}";
    };
    const struct {
        const char* name;
        std::string layers;
        int straight;  // of kSceneFrames
    } cases[] = {
        // The first frame draws the layers, which tells they stay.
        {"a half-transparent bar and a picture", video(kWhole) + over("bar", "bar", bar) +
             over("dot", "dot", R"("transform": {"a": [0, 0], "p": [20, 10]})"), kSceneFrames - 1},
        {"a title", video(kWhole) + over("title", "title", titled), kSceneFrames - 1},
        // Effects and masks are not known to stay the same between frames.
        {"a blurred bar",
         video(kWhole) + over("bar", "bar", bar + R"(, "effects": [{"name": "ADBE Gaussian Blur 2", "data": 3}])"), 0},
        {"a masked bar",
         video(kWhole) + over("bar", "bar", bar + R"(, "mask": [[{"lines": [[[0, 0], [30, 0]], [[30, 0], [30, 12]],
             [[30, 12], [0, 0]]]}]])"),
         0},
        {"a bar from frame 3", video(kWhole) + over("bar", "bar", bar, "[3, 3, 5]"), kSceneFrames - 1},
        {"a moving bar", video(kWhole) + over("bar", "bar", R"("transform": "moving.json")"), 0},
        {"a multiplied bar", video(kWhole) + over("bar", "bar", bar + R"(, "blend": 4)"), 0},
        {"a bar with a drop shadow",
         video(kWhole) + over("bar", "bar", bar + R"(, "layerStyles": [{"name": "dropShadow/enabled",
             "data": [0, 0, 0, 0, 0.75, 135, 4, 2]}])"),
         0},
        {"a 3-D bar", video(kWhole) + over("bar", "bar", R"("transform": {"a": [0, 0], "p": [0, 30, 0]})", "[0, 0, 8]", "65537"),
         0},
    };
    TemplateFolder folder("straight-overlay");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    ASSERT_TRUE(makeGreyClip(folder)) << lastProgramErrors();
    std::string moving;
    for (int t = 0; t < kSceneFrames; ++t)
        moving += std::string(t ? ", " : "") + R"({"a": [0, 0], "p": [0, )" + std::to_string(20 + 2 * t) + "]}";
    ASSERT_TRUE(folder.writeFile("datas/moving.json", "[" + moving + "]"));
    ASSERT_TRUE(folder.writeFile("datas/title.json", R"({"text_property": {"default": "Aq", "size": 20,
        "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"}})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int straight = 0;
        eachFrameLaidOn(folder, sceneOf(c.layers, kSceneFrames, "grey.mp4"),
                        R"({"key": "title", "type": 6, "text_anim": "title.json"})", [&](Context& context) {
            std::vector<uint8_t> rows(size_t(kSceneWidth) * kSceneHeight * 4, 7);
            const bool went = context.drawStraight();
            AVFrame* picture = nullptr;
            // RGBA rows are read only without layers over the video (else drawn).
            const bool read = went && context.readStraightFrame(rows.data());
            if (went) {
                ++straight;
                picture = context.straightPicture();
                EXPECT_NE(picture, nullptr);
            }
            drawFrame(context);
            const std::vector<uint8_t> drawn = frame(context);
            if (read) {
                EXPECT_TRUE(rows == drawn);
            }
            if (!picture) return;
            expectPictureIsDrawnFrame(picture, drawn);
            av_frame_free(&picture);
        });
        EXPECT_EQ(straight, c.straight);
    }
}

// Footage of the kinds phones, cameras and ffmpeg write goes straight as the
// BT.601 limited-range footage does: pictures of another matrix, range,
// depth or chroma layout are handed over in the writer's 8-bit 4:2:0 (as
// RGBA drawing and the writer's conversion would give them), a video whose
// container states no pixel aspect is square, and layers the video covers
// whole do not keep its frames drawn. Straight or laid on, the picture is
// the drawn frame converted within a few levels. Where swscale's RGBA of the
// drawn frame moves colours at sharp chroma edges (it interpolates a 10-bit
// picture's chroma between samples and halves a 4:4:4 picture's across),
// the picture is instead within rounding of that of its twin in 8-bit 4:2:0
// (ffmpeg's exact reduction of the same pictures), itself the drawn frame
// converted.
TEST_F(StraightFootageTest, FootageOfEveryKindGoesStraightInTheWritersColours) {
    const std::string bar = R"(, {"uuid": "bar", "type": 1, "source": "bar", "range": [0, 0, 8],
        "transform": {"a": [0, 0], "p": [0, 30], "t": 0.5}})";
    const std::string backdrop = layer("back", "back", "[0, 0, 8]", kWhole) + ", ";
    const std::vector<std::string> bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        std::vector<std::string> make;  // ffmpeg's options for the clip
        std::string layers;
        int straight;  // of kSceneFrames
        bool statesAspect = true;
        std::vector<std::string> twin = {};  // ffmpeg's options making the twin of the clip
    } cases[] = {
        {"BT.601", {"-pix_fmt", "yuv420p"}, video(kWhole), kSceneFrames},
        {"BT.709", with({"-vf", "scale=out_color_matrix=bt709", "-pix_fmt", "yuv420p"}, bt709), video(kWhole),
         kSceneFrames},
        {"BT.709 under a bar", with({"-vf", "scale=out_color_matrix=bt709", "-pix_fmt", "yuv420p"}, bt709),
         video(kWhole) + bar, kSceneFrames - 1},
        {"BT.601 full range (yuvj)", {"-vf", "scale=out_range=full", "-pix_fmt", "yuvj420p"}, video(kWhole) + bar,
         kSceneFrames - 1},
        {"BT.709 full range",
         with({"-vf", "scale=out_color_matrix=bt709:out_range=full", "-pix_fmt", "yuv420p", "-color_range", "pc"},
              bt709),
         video(kWhole) + bar, kSceneFrames - 1},
        {"no pixel aspect stated", {"-vf", "setsar=0", "-pix_fmt", "yuv420p"}, video(kWhole) + bar, kSceneFrames - 1,
         false},
        {"BT.709 over a backdrop, under a bar",
         with({"-vf", "scale=out_color_matrix=bt709", "-pix_fmt", "yuv420p"}, bt709), backdrop + video(kWhole) + bar,
         kSceneFrames - 1},
        {"a backdrop alone", {"-pix_fmt", "yuv420p"}, backdrop + video(kWhole), kSceneFrames},
        // Other layouts and depths, brought to the writer's 8-bit 4:2:0.
        {"10-bit BT.709 under a bar",
         with({"-vf", "scale=out_color_matrix=bt709", "-pix_fmt", "yuv420p10le"}, bt709), video(kWhole) + bar,
         kSceneFrames - 1, true,
         with({"-vf", "scale=flags=neighbor+accurate_rnd:sws_dither=none", "-pix_fmt", "yuv420p"}, bt709)},
        {"4:2:2 BT.601 under a bar", {"-pix_fmt", "yuv422p"}, video(kWhole) + bar, kSceneFrames - 1},
        {"4:4:4 full range under a bar", {"-vf", "scale=out_range=full", "-pix_fmt", "yuv444p", "-color_range", "pc"},
         video(kWhole) + bar, kSceneFrames - 1, true,
         {"-vf", "scale=flags=area+accurate_rnd", "-pix_fmt", "yuvj420p", "-color_range", "pc"}},
        {"10-bit 4:2:2", {"-pix_fmt", "yuv422p10le"}, video(kWhole), kSceneFrames},
    };
    TemplateFolder folder("straight-kinds");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Muted colours, encoded without loss: the RGBA round trip of the
        // drawn frame clips none of them.
        std::vector<std::string> make = {"-f",     "lavfi", "-i",  "testsrc2=s=64x48:r=25:d=0.24,hue=s=0.4",
                                         "-c:v",   "libx264", "-qp", "0"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        make.push_back(folder.file("assets/kind.mp4"));
        ASSERT_TRUE(runFfmpeg(make)) << lastProgramErrors();
        {
            Quorvane::Core::VideoSourceProvider probe(folder.file("assets/kind.mp4"), nullptr);
            ASSERT_TRUE(probe.isValid());
            EXPECT_EQ(probe.getMetadata()->mPixelAspectRatio, c.statesAspect ? 1.0f : 0.0f);
        }
        if (!c.twin.empty()) {
            std::vector<std::string> twin = {"-i", folder.file("assets/kind.mp4"), "-c:v", "libx264", "-qp", "0"};
            twin.insert(twin.end(), c.twin.begin(), c.twin.end());
            twin.push_back(folder.file("assets/twin.mp4"));
            ASSERT_TRUE(runFfmpeg(twin)) << lastProgramErrors();
        }
        // The pictures the writer takes for each frame of the scene over the
        // clip `clip` (null where drawn), checked against the drawn frame
        // when `againstDrawn`.
        auto straightPictures = [&](const std::string& clip, bool againstDrawn) {
            std::vector<AVFrame*> pictures;
            eachFrameLaidOn(folder, sceneOf(c.layers, kSceneFrames, clip),
                            R"({"key": "back", "type": 4, "name": "#3050A0", "size": [64, 48]})",
                            [&](Context& context) {
                const bool went = context.drawStraight();
                AVFrame* picture = went ? context.straightPicture() : nullptr;
                pictures.push_back(picture);
                drawFrame(context);
                const std::vector<uint8_t> drawn = frame(context);
                if (!went) return;
                ASSERT_NE(picture, nullptr);
                // What the writer takes as decoded.
                EXPECT_EQ(picture->format, AV_PIX_FMT_YUV420P);
                EXPECT_NE(picture->colorspace, AVCOL_SPC_BT709);
                EXPECT_NE(picture->color_range, AVCOL_RANGE_JPEG);
                if (!againstDrawn) return;
                const std::vector<int> apart = apartFromDrawn(picture, drawn);
                for (int k = 0; k < 3; ++k)
                    EXPECT_LE(apart[k], 4) << "plane " << k << " of " << clip << " against the drawn frame converted";
            });
            return pictures;
        };
        std::vector<AVFrame*> pictures = straightPictures("kind.mp4", c.twin.empty());
        EXPECT_EQ(int(pictures.size() - std::count(pictures.begin(), pictures.end(), nullptr)), c.straight);
        std::vector<AVFrame*> twins = c.twin.empty() ? std::vector<AVFrame*>() : straightPictures("twin.mp4", true);
        for (size_t t = 0; t < twins.size() && t < pictures.size(); ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(twins[t] != nullptr, pictures[t] != nullptr);
            if (!twins[t] || !pictures[t]) continue;
            const std::vector<int> apart = apartPlanes(pictures[t], twins[t]->data, twins[t]->linesize);
            for (int k = 0; k < 3; ++k) EXPECT_LE(apart[k], 2) << "plane " << k << " against its twin's";
        }
        for (AVFrame* picture : pictures) av_frame_free(&picture);
        for (AVFrame* picture : twins) av_frame_free(&picture);
    }
}

// An opacity written outside 0..1 (a percentage, or below 0) is drawn as the
// nearer end on every road: drawn, and laid on the video's pictures as a
// still layer; it is named in one warning.
TEST_F(StraightFootageTest, OpacityOutsideZeroToOneIsDrawnAsTheNearerEnd) {
    TemplateFolder folder("clamped");
    ASSERT_TRUE(makeGreyClip(folder)) << lastProgramErrors();
    // The frames of a red bar of opacity `t` over the grey video, drawn or,
    // where they go straight, laid on; the log of loading and drawing them.
    auto frames = [&](const std::string& t, std::string& log) {
        std::string scene = sceneOf(video(kWhole) + ", " +
                                        layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [0, 30], "t": )" + t + "}"),
                                    kSceneFrames, "grey.mp4");
        scene.replace(scene.rfind("]}"), 2, R"(, {"key": "bar", "type": 4, "name": "#FF0000", "size": [64, 12]}]})");
        std::vector<std::vector<uint8_t>> drawnFrames;
        int straight = 0;
        log = captureLog([&] {
            std::unique_ptr<Config> project = load(folder, scene);
            ASSERT_TRUE(project && project->mValid);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            context.setLaysStillLayers(true);
            for (int f = 0; f < kSceneFrames; ++f) {
                SCOPED_TRACE(f);
                ASSERT_TRUE(context.setCurrentCompTime(f));
                AVFrame* picture = context.drawStraight() ? context.straightPicture() : nullptr;
                drawFrame(context);
                drawnFrames.push_back(frame(context));
                if (!picture) continue;
                ++straight;
                expectPictureIsDrawnFrame(picture, drawnFrames.back());
                av_frame_free(&picture);
            }
        });
        EXPECT_EQ(straight, kSceneFrames - 1) << "the bar is laid on every frame after the first";
        return drawnFrames;
    };
    const struct {
        const char* written;
        const char* drawnAs;
    } cases[] = {{"100", "1"}, {"-0.5", "0"}, {"1.0001", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string log, plainLog;
        const auto outside = frames(c.written, log);
        const auto within = frames(c.drawnAs, plainLog);
        EXPECT_TRUE(outside == within) << "drawn as opacity " << c.drawnAs;
        const std::string warning =
            std::string("layer bar: \"t\" is the number ") + c.written + ", expected an opacity from 0 to 1; drawn as " +
            c.drawnAs;
        const size_t named = log.find(warning);
        ASSERT_NE(named, std::string::npos) << log;
        EXPECT_EQ(log.find("expected an opacity", named + warning.size()), std::string::npos) << "named once: " << log;
        EXPECT_EQ(plainLog.find("opacity"), std::string::npos) << plainLog;
    }
}

// Draws that would give their input unchanged are copies: a first layer
// drawn one to one over nothing, and the output pass exactly when an opaque
// video covers the frame first and every layer drawn over it keeps it
// opaque (styles of any blend mode and collapsed precompositions among
// them). The frames are those of every pass drawn, byte for byte, and the
// green background shows wherever it should.
TEST_F(StraightFootageTest, PlainCopiesGiveTheDrawnFrame) {
    const std::string bar = layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [0, 30], "t": 0.5})");
    const std::string dot = layer("dot", "dot", "[0, 0, 8]", R"({"a": [0, 0], "p": [20, 10]})");
    const std::string panel = layer("panel", "panel", "[0, 0, 8]", R"({"a": [0, 0], "p": [8, 6]})");
    const struct {
        const char* name;
        std::string layers;
        int outputCopies;  // of kSceneFrames
        int videoCopies;   // the layer "clip" copied rather than drawn
        int stylesInPlace = 0;  // frames whose styles are drawn into the composition at once
    } cases[] = {
        {"a video alone", video(kWhole), kSceneFrames, kSceneFrames},
        {"a half-transparent bar and a picture over a video", video(kWhole) + ", " + bar + ", " + dot, kSceneFrames,
         kSceneFrames},
        {"a half-transparent bar moved far off", video(kWhole) + ", " +
             layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [4000000000, -4000000000], "t": 0.5})"),
         kSceneFrames, kSceneFrames},
        {"a bar over a video shown from frame 3", layer("clip", "clip", "[3, 3, 5]", kWhole) + ", " + bar, 5, 5},
        {"a picture under the video", dot + ", " + video(kWhole) + ", " + bar, 0, 0},
        {"a half-size video", video(R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})") + ", " + bar, 0, 0},
        {"a video half a pixel off", video(R"({"a": [0, 0], "p": [0.5, 0]})") + ", " + bar, 0, 0},
        {"a translucent video", video(R"({"a": [0, 0], "p": [0, 0], "t": 0.5})") + ", " + bar, 0, 0},
        {"a video with alpha", layer("clip", "alpha", "[0, 0, 8]", kWhole) + ", " + bar, 0, kSceneFrames},
        {"an adjustment layer", video(kWhole) + ", " +
             R"({"uuid": "adjust", "type": 513, "range": [0, 0, 8], "transform": {"a": [0, 0], "p": [0, 0]},
                 "effects": [{"name": "ADBE Gaussian Blur 2", "data": 6}]})",
         0, kSceneFrames},
        {"a 3-D layer", video(kWhole) + ", " +
             R"({"uuid": "card", "type": 65537, "source": "bar", "range": [0, 0, 8],
                 "transform": {"a": [0, 0], "p": [0, 30, 0]}})",
         0, kSceneFrames},
        // Styles blend with modes of their own; over an opaque picture every
        // mode leaves it opaque. A video without alpha is opaque: a shadow
        // over it is drawn in place.
        {"a multiplied drop shadow", video(kWhole) + ", " + styled(dot, kShadow, "3"), kSceneFrames, kSceneFrames,
         kSceneFrames},
        {"a hard-mixed outer stroke", video(kWhole) + ", " + styled(dot, kStroke, "21", ", 3, 1"), kSceneFrames, kSceneFrames},
        {"a differenced inner stroke", video(kWhole) + ", " + styled(bar, kStroke, "7", ", 2, 2"), kSceneFrames, kSceneFrames},
        {"a subtracted colour overlay", video(kWhole) + ", " + styled(bar, kOverlay, "6"), kSceneFrames, kSceneFrames},
        {"a half-transparent bar's shadow, stroke and overlay", video(kWhole) + ", " +
             styled(bar, std::string(kShadow) + "|" + kStroke + "|" + kOverlay, "25"),
         kSceneFrames, kSceneFrames},
        {"a luminosity shadow of a faded picture", video(kWhole) + ", " +
             styled(layer("dot", "dot", "[0, 0, 8]", R"({"a": [0, 0], "p": [20, 10], "t": 0.4})"), kShadow, "28"),
         kSceneFrames, kSceneFrames, kSceneFrames},
        // In place, the shadowed layer's pixels are marked translucent until
        // the style's last pass.
        {"a drop shadow drawn in place over an opaque solid", video(kWhole) + ", " + panel + ", " +
             styled(layer("chip", "chip", "[0, 0, 8]", R"({"a": [0, 0], "p": [26, 18]})"), kShadow, "3"),
         kSceneFrames, kSceneFrames, kSceneFrames},
        // Collapsed precompositions: their layers drawn among the main one's.
        {"a collapsed precomposition of the video at half opacity",
         collapsed("withVideo", R"({"a": [0, 0], "p": [0, 0], "t": 0.5})") + ", " + bar, 0, 0},
        {"a collapsed precomposition of the video, multiplied",
         collapsed("withVideo", kWhole, R"(, "blend": 3)") + ", " + bar, 0, 0},
        {"a collapsed precomposition of the video under a bar", collapsed("withVideo", kWhole) + ", " + bar, kSceneFrames, 0},
        {"a collapsed precomposition of a bar over a video, multiplied",
         video(kWhole) + ", " + collapsed("withBar", kWhole, R"(, "blend": 3)"), 0, kSceneFrames},
        {"a collapsed precomposition of a bar over a video, masked",
         video(kWhole) + ", " +
             collapsed("withBar", kWhole, R"(, "mask": [[{"lines": [[[0, 0], [40, 0]], [[40, 0], [40, 48]], [[40, 48], [0, 48]], [[0, 48], [0, 0]]]}]])"),
         kSceneFrames, kSceneFrames},
        {"a collapsed precomposition of a bar over a video, half opacity",
         video(kWhole) + ", " + collapsed("withBar", R"({"a": [0, 0], "p": [0, 0], "t": 0.5})"), kSceneFrames, kSceneFrames},
    };
    TemplateFolder folder("plain-copies");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> frames[2];
        for (bool copy : {true, false}) {
            std::string scene = sceneOf(c.layers);
            scene.replace(scene.rfind("]}"), 2,
                          R"(, {"key": "bar", "type": 4, "name": "#FF000080", "size": [64, 12]},
                                {"key": "panel", "type": 4, "name": "#2040C0", "size": [48, 36]},
                                {"key": "chip", "type": 4, "name": "#F0F0F0", "size": [8, 8]},
                                {"key": "withVideo", "type": 3, "name": "withVideo", "size": [64, 48]},
                                {"key": "withBar", "type": 3, "name": "withBar", "size": [64, 48]}]})");
            const std::string inner = R"(, "fps": 25, "duration": 8, "size": [64, 48], "layers": [)";
            scene.replace(scene.find(R"("comps": [)") + 10, 0,
                          R"({"name": "withVideo")" + inner + layer("inner", "clip", "[0, 0, 8]", kWhole) +
                              R"(]}, {"name": "withBar")" + inner + bar + "]}, ");
            std::unique_ptr<Config> project = load(folder, scene);
            ASSERT_TRUE(project && project->mValid);
            project->getSettings()->setPlainCopies(copy);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            Quorvane::Core::CompositeRenderPass* clip = nullptr;
            for (Quorvane::Core::RenderLayer* l : context.layers())
                if (l->layerID() == "clip")
                    clip = dynamic_cast<Quorvane::Core::RenderAVLayer&>(*l).compositeRenderPass();
            // The video of a precomposition is not the main composition's layer.
            ASSERT_TRUE(clip || c.videoCopies == 0);
            int outputCopies = 0;
            for (int t = 0; t < kSceneFrames; ++t) {
                ASSERT_TRUE(context.setCurrentCompTime(t));
                drawFrame(context);
                if (context.flipVerticalPass()->copiedLast()) ++outputCopies;
                frames[copy ? 0 : 1].push_back(frame(context));
            }
            EXPECT_EQ(outputCopies, copy ? c.outputCopies : 0);
            int inPlace = 0;
            for (Quorvane::Core::RenderLayer* l : context.layers())
                if (auto* av = dynamic_cast<Quorvane::Core::RenderAVLayer*>(l)) inPlace += int(av->stylesDrawnInPlace());
            EXPECT_EQ(inPlace, c.stylesInPlace);
            EXPECT_EQ(clip ? int(clip->copiedDrawCount()) : 0, copy ? c.videoCopies : 0);
        }
        for (int t = 0; t < kSceneFrames; ++t) EXPECT_TRUE(frames[0][t] == frames[1][t]) << "frame " << t;
    }
}

// A video without alpha is opaque: at half size each pixel is its 2x2
// block's average through the texture's filter, within a level of the
// average worked out here (which the premultiplied read gives).
TEST_F(StraightFootageTest, AHalfSizeOpaqueVideoIsItsBlocksAverage) {
    TemplateFolder folder("half-size");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    std::unique_ptr<Config> project = load(folder, sceneOf(video(R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})")));
    ASSERT_TRUE(project && project->mValid);
    Context context(project.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    Quorvane::Core::VideoSourceProvider clip(folder.file("assets/clip.mp4"), nullptr);
    std::vector<uint8_t> picture(size_t(kSceneWidth) * kSceneHeight * 4);
    for (int t : {0, 3}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(context.setCurrentCompTime(t));
        drawFrame(context);
        const std::vector<uint8_t> drawn = frame(context);
        ASSERT_TRUE(clip.readNextFrame(nullptr, t));
        ASSERT_TRUE(clip.copyCurrentFrame(picture.data()));
        int worst = 0;
        for (int y = 0; y < kSceneHeight / 2; ++y) {
            for (int x = 0; x < kSceneWidth / 2; ++x) {
                for (int k = 0; k < 4; ++k) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += picture[((2 * y + dy) * size_t(kSceneWidth) + 2 * x + dx) * 4 + k];
                    const int got = drawn[(y * size_t(kSceneWidth) + x) * 4 + k];
                    worst = std::max(worst, std::abs(got - (sum + 2) / 4));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

// The PSNR (dB) of one plane of a picture against the drawn frame as the
// writer converts it, over the frame's samples.
double planePsnr(const AVFrame* picture, const std::vector<uint8_t>& drawn, int k) {
    const DrawnPlanes converted(drawn);
    const int w = k ? kSceneWidth / 2 : kSceneWidth, h = k ? kSceneHeight / 2 : kSceneHeight;
    double squares = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = picture->data[k][y * picture->linesize[k] + x] - converted.data[k][y * converted.sizes[k] + x];
            squares += d * d;
        }
    return squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / squares);
}

void StraightFootageTest::expectStraightNearDrawn(Context& context, int& straight, double worstPsnr[3]) {
    const bool went = context.drawStraight();
    AVFrame* picture = went ? context.straightPicture() : nullptr;
    if (went) {
        ++straight;
        EXPECT_NE(picture, nullptr);
    }
    drawFrame(context);
    const std::vector<uint8_t> drawn = frame(context);
    if (!picture) return;
    EXPECT_EQ(picture->width, kSceneWidth);
    EXPECT_EQ(picture->height, kSceneHeight);
    if (picture->width == kSceneWidth && picture->height == kSceneHeight) {
        const std::vector<int> apart = apartFromDrawn(picture, drawn);
        for (int k = 0; k < 3; ++k) EXPECT_LE(apart[k], 5) << "plane " << k;
        for (int k = 0; k < 3; ++k) worstPsnr[k] = std::min(worstPsnr[k], planePsnr(picture, drawn, k));
    }
    av_frame_free(&picture);
}

void StraightFootageTest::expectFramesNearDrawn(Context& context, int straight) {
    int went = 0;
    double worstPsnr[3] = {99, 99, 99};
    for (int t = 0; t < kSceneFrames; ++t) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(context.setCurrentCompTime(t));
        expectStraightNearDrawn(context, went, worstPsnr);
    }
    EXPECT_EQ(went, straight);
    for (int k = 0; k < 3; ++k) EXPECT_GE(worstPsnr[k], 45.0) << "plane " << k;
}

// Footage of even sides that are not multiples of 8 is drawn with the chroma
// handling of the other sizes (each chroma sample for the 2x2 pixels it
// covers, not spread between samples): at testsrc2's colour edges (muted
// into what RGBA holds) its straight picture is the drawn frame converted
// within 4 levels a plane, as at multiples of 8 (200 x 120).
TEST_F(StraightFootageTest, FootageOfEvenSidesIsDrawnAsItGoesStraight) {
    const struct {
        int width, height;
    } sizes[] = {{200, 120}, {202, 118}, {204, 120}, {206, 118}, {208, 124}};
    TemplateFolder folder("straight-even");
    std::error_code error;
    std::filesystem::create_directories(folder.file("assets"), error);
    for (const auto& size : sizes) {
        const std::string w = std::to_string(size.width), h = std::to_string(size.height);
        SCOPED_TRACE(w + "x" + h);
        // Muted colours, encoded without loss: RGBA holds them without
        // clipping, and their sharp chroma edges are kept.
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + w + "x" + h + ":r=25:d=0.24,hue=s=0.4", "-c:v",
                               "libx264", "-qp", "0", "-pix_fmt", "yuv420p", folder.file("assets/even.mp4")}))
            << lastProgramErrors();
        std::unique_ptr<Config> project = load(folder, R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [)" + w + ", " + h + R"(], "duration": 6, "fps": 25, "bg": "#00FF00",
    "layers": [)" + layer("clip", "clip", "[0, 0, 6]", kWhole) + R"(]}],
  "assets": [{"key": "clip", "type": 1, "name": "even.mp4", "size": [)" + w + ", " + h + "]}]}");
        ASSERT_TRUE(project && project->mValid);
        Context context(project.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        for (int t = 0; t < 6; ++t) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(context.setCurrentCompTime(t));
            ASSERT_TRUE(context.drawStraight());
            AVFrame* picture = context.straightPicture();
            ASSERT_NE(picture, nullptr);
            drawFrame(context);
            expectPictureIsDrawnFrame(picture, frame(context));
            av_frame_free(&picture);
        }
    }
}

// A second video over the full-frame one, opaque, axis-aligned and on whole
// chroma blocks, is scaled into the video's picture without drawing (still
// layers over it laid on after): the frame drawing gives within the
// conversions' rounding, its source stepped as drawing steps it. An inset
// drawn any other way keeps the frames drawn.
TEST_F(StraightFootageTest, AnInsetVideoIsScaledIntoThePicture) {
    const std::string half = R"({"a": [0, 0], "p": [30, 20], "s": [0.5, 0.5]})";
    auto inset = [](const std::string& transform, const std::string& range = "[0, 0, 8]",
                    const std::string& source = "second", const std::string& extra = "") {
        return ", " + layer("inset", source, range, transform, extra);
    };
    // A local matrix whose w row is 2: drawing divides by it.
    const std::string projective = R"(, "local": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2])";
    const std::string bar = ", " + layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [0, 30], "t": 0.5})");
    const struct {
        const char* name;
        std::string layers;
        int straight;  // of kSceneFrames
    } cases[] = {
        {"half size in a corner", video(kWhole) + inset(half), kSceneFrames},
        // The bar is drawn on the first frame, which tells it stays.
        {"under a bar", video(kWhole) + inset(half) + bar, kSceneFrames - 1},
        {"from frame 2, its content from its start", video(kWhole) + inset(half, "[2, 2, 6]"), kSceneFrames},
        {"from frame 2, its first two pictures cut", video(kWhole) + inset(half, "[0, 2, 6]"), kSceneFrames},
        {"enlarged past the frame's corner", video(kWhole) + inset(R"({"a": [0, 0], "p": [-6, -4], "s": [1.5, 1.5]})"),
         kSceneFrames},
        {"the same size, moved", video(kWhole) + inset(R"({"a": [0, 0], "p": [10, 8]})"), kSceneFrames},
        // Checked frame by frame: off the blocks at odd frames.
        {"moving on the blocks", video(kWhole) + inset(R"("moving-even.json")"), kSceneFrames},
        {"moving off the blocks at odd frames", video(kWhole) + inset(R"("moving-odd.json")"), kSceneFrames / 2},
        {"tagged BT.709", video(kWhole) + inset(half, "[0, 0, 8]", "second709"), kSceneFrames},
        // The video's source moved to the inset's time: each layer its own picture.
        {"the video's own file from frame 3", video(kWhole) + inset(half, "[3, 3, 5]", "clip"), kSceneFrames},
        // Drawn half size at (10, 6); taken as it is, whole size at (20, 12).
        {"a projective local matrix", video(kWhole) + inset(R"({"a": [0, 0], "p": [10, 6]})", "[0, 0, 8]",
                                                            "second", projective), 0},
        {"a projective term of 1e-6", video(kWhole) + inset(half, "[0, 0, 8]", "second", kTinyProjective), 0},
        {"over a bar", video(kWhole) + bar + inset(half), 0},
        {"turned", video(kWhole) + inset(R"({"a": [0, 0], "p": [30, 20], "s": [0.5, 0.5], "r": 90})"), 0},
        {"mirrored", video(kWhole) + inset(R"({"a": [0, 0], "p": [62, 20], "s": [-0.5, 0.5]})"), 0},
        {"translucent", video(kWhole) + inset(R"({"a": [0, 0], "p": [30, 20], "s": [0.5, 0.5], "t": 0.5})"), 0},
        {"with alpha", video(kWhole) + inset(half, "[0, 0, 8]", "alpha"), 0},
        {"one pixel off the blocks", video(kWhole) + inset(R"({"a": [0, 0], "p": [31, 20], "s": [0.5, 0.5]})"), 0},
        {"a fraction of a pixel wide", video(kWhole) + inset(R"({"a": [0, 0], "p": [30, 20], "s": [0.51, 0.5]})"),
         0},
        // Each condition on the inset's own side: one row that goes straight
        // beside the rows above, one that must be drawn.
        {"an odd left edge and an odd width", video(kWhole) + inset(R"({"a": [0, 0], "p": [31, 20], "s": [0.515625, 0.5]})"),
         0},
        {"blurred", video(kWhole) + ", " + layer("inset", "second", "[0, 0, 8]", half,
                                                 R"(, "effects": [{"name": "ADBE Gaussian Blur 2", "data": 3}])"),
         0},
        {"masked", video(kWhole) + ", " + layer("inset", "second", "[0, 0, 8]", half, R"(, "mask": [[{"lines":
             [[[0, 0], [60, 0]], [[60, 0], [60, 40]], [[60, 40], [0, 0]]]}]])"),
         0},
        {"multiplied", video(kWhole) + ", " + layer("inset", "second", "[0, 0, 8]", half, R"(, "blend": 4)"), 0},
        {"in 3-D", video(kWhole) + R"(, {"uuid": "inset", "type": 65537, "source": "second", "range": [0, 0, 8],
             "transform": {"a": [0, 0], "p": [30, 20, 0], "s": [0.5, 0.5, 1]}})",
         0},
        {"of non-square pixels", video(kWhole) + inset(half, "[0, 0, 8]", "wide"), 0},
        {"40 rows high", video(kWhole) + inset(half, "[0, 0, 8]", "h40"), kSceneFrames},
        {"44 rows high", video(kWhole) + inset(half, "[0, 0, 8]", "h44"), kSceneFrames},
        {"52 rows high", video(kWhole) + inset(half, "[0, 0, 8]", "h52"), kSceneFrames},
        {"56 columns wide", video(kWhole) + inset(kWhole, "[0, 0, 8]", "w56"), kSceneFrames},
        {"66 columns wide, cut by the frame", video(kWhole) + inset(kWhole, "[0, 0, 8]", "w66"), kSceneFrames},
        // Whole pixels of the frame, an odd number of the picture's rows.
        {"45 rows high", video(kWhole) + inset(R"({"a": [0, 0], "p": [30, 20], "s": [0.5, 0.44444445]})",
                                               "[0, 0, 8]", "h45"), 0},
        {"4:2:2", video(kWhole) + inset(half, "[0, 0, 8]", "c422"), kSceneFrames},
        {"4:4:0", video(kWhole) + inset(half, "[0, 0, 8]", "c440"), kSceneFrames},
        {"4:4:4", video(kWhole) + inset(half, "[0, 0, 8]", "c444"), kSceneFrames},
        // The video's own file until frame 5, the video alone after.
        {"the video's own file, ending before it", video(kWhole) + inset(half, "[0, 0, 5]", "clip"), kSceneFrames},
    };
    TemplateFolder folder("straight-inset");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    ASSERT_TRUE(makeGreyClip(folder)) << lastProgramErrors();
    // Upside down, less saturated and away from black and white: colours
    // RGBA holds without clipping, also where the encoder rings.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.24", "-vf",
                           "vflip,hue=s=0.6,lutyuv=y=val*0.7+38", "-c:v",
                           "libx264", "-pix_fmt", "yuv420p", folder.file("assets/second.mp4")}))
        << lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-i", folder.file("assets/second.mp4"), "-c", "copy", "-bsf:v",
                           "h264_metadata=matrix_coefficients=1", folder.file("assets/second709.mp4")}))
        << lastProgramErrors();
    // Pictures with sides of multiples of 8 and not ("wide" has pixels
    // twice as wide as high).
    // Other chroma layouts, their chroma softened (PictureColour halves a
    // sharp chroma edge otherwise than the RGBA upload spreads it).
    const struct {
        const char* key;
        int w, h;
        const char* pixels = "yuv420p";
        const char* codec = "libx264";
    } others[] = {{"h40", 64, 40}, {"h44", 64, 44}, {"h52", 64, 52}, {"w56", 56, 48}, {"w66", 66, 48},
                  {"h45", 64, 45, "yuv444p"}, {"c422", 64, 48, "yuv422p"}, {"c440", 64, 48, "yuv440p", "ffv1"},
                  {"c444", 64, 48, "yuv444p"}};
    std::string otherAssets;
    for (const auto& o : others) {
        const std::string size = std::to_string(o.w) + "x" + std::to_string(o.h);
        const bool soft = std::string(o.pixels) != "yuv420p";
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=0.24", "-vf",
                               std::string("vflip,hue=s=0.6,lutyuv=y=val*0.7+38") + (soft ? ",gblur=sigma=2" : ""),
                               "-c:v", o.codec, "-pix_fmt", o.pixels,
                               folder.file(std::string("assets/") + o.key + ".mkv")}))
            << lastProgramErrors();
        otherAssets += std::string(R"(, {"key": ")") + o.key + R"(", "type": 1, "name": ")" + o.key +
                       R"(.mkv", "size": [)" + std::to_string(o.w) + ", " + std::to_string(o.h) + "]}";
    }
    std::string even, odd;
    for (int t = 0; t < kSceneFrames; ++t) {
        const std::string tail = ", " + std::to_string(10 + 2 * t) + R"(], "s": [0.5, 0.5]})";
        even += std::string(t ? ", " : "") + R"({"a": [0, 0], "p": [)" + std::to_string(4 * t) + tail;
        odd += std::string(t ? ", " : "") + R"({"a": [0, 0], "p": [)" + std::to_string(3 * t) + tail;
    }
    ASSERT_TRUE(folder.writeFile("datas/moving-even.json", "[" + even + "]"));
    ASSERT_TRUE(folder.writeFile("datas/moving-odd.json", "[" + odd + "]"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int straight = 0;
        double worstPsnr[3] = {99, 99, 99};
        eachFrameLaidOn(folder, sceneOf(c.layers, kSceneFrames, "grey.mp4"), R"({"key": "second", "type": 1, "name": "second.mp4", "size": [64, 48]}, )"
                        R"({"key": "second709", "type": 1, "name": "second709.mp4", "size": [64, 48]})" + otherAssets,
                        [&](Context& context) { expectStraightNearDrawn(context, straight, worstPsnr); });
        EXPECT_EQ(straight, c.straight);
        for (int k = 0; k < 3; ++k) EXPECT_GE(worstPsnr[k], 45.0) << "plane " << k;
    }
}

// A video whose picture, scaled, covers the frame exactly (larger or smaller
// footage than the template, a phone's turned recording) is scaled into the
// writer's picture without drawing, as an inset is, still layers laid on
// after: the frame drawing gives within the conversions' rounding, with the
// source cache as without it. Placed any other way, or for a caller reading
// RGBA rows, the frames are drawn.
TEST_F(StraightFootageTest, AVideoScaledToCoverTheFrameGoesStraight) {
    auto shown = [](const std::string& source, const std::string& transform, const std::string& extra = "") {
        return layer("clip", source, "[0, 0, 8]", transform, extra);
    };
    const std::string halved = R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})";
    const std::string bar = ", " + layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [0, 30], "t": 0.5})");
    // A local matrix whose w row is 2: drawn at half size, which covers the frame.
    const std::string projective = R"(, "local": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2])";
    const struct {
        const char* name;
        std::string layers;
        int straight;  // of kSceneFrames
        bool lays = true, cached = false;
    } cases[] = {
        {"twice the frame's size, halved", shown("f128", halved), kSceneFrames},
        {"anchored at its centre", shown("f128", R"({"a": [64, 48], "p": [32, 24], "s": [0.5, 0.5]})"),
         kSceneFrames},
        {"half the frame's size, doubled", shown("f32", R"({"a": [0, 0], "p": [0, 0], "s": [2, 2]})"), kSceneFrames},
        {"one and a half times, by two thirds",
         shown("f96", R"({"a": [0, 0], "p": [0, 0], "s": [0.6666667, 0.6666667]})"), kSceneFrames},
        {"scaled unevenly", shown("f64x96", R"({"a": [0, 0], "p": [0, 0], "s": [1, 0.5]})"), kSceneFrames},
        {"stored turned a quarter, halved", shown("f128turned", halved), kSceneFrames},
        // The bar is drawn on the first frame, which tells it stays.
        {"under a bar", shown("f128", halved) + bar, kSceneFrames - 1},
        // Its own file from frame 3 as an inset: each layer its own picture.
        {"under an inset of its own file",
         shown("f128", halved) + ", " + layer("inset", "f128", "[3, 3, 5]",
                                              R"({"a": [0, 0], "p": [30, 20], "s": [0.25, 0.25]})"),
         kSceneFrames},
        {"over a picture it covers", layer("dot", "dot", "[0, 0, 8]", kWhole) + ", " + shown("f128", halved),
         kSceneFrames},
        {"for a caller reading rows", shown("f128", halved), 0, false},
        {"with the source cache", shown("f128", halved), kSceneFrames, true, true},
        {"with the source cache, under a bar", shown("f128", halved) + bar, kSceneFrames - 1, true, true},
        {"with the source cache, under an inset of its own file",
         shown("f128", halved) + ", " + layer("inset", "f128", "[3, 3, 5]",
                                              R"({"a": [0, 0], "p": [30, 20], "s": [0.25, 0.25]})"),
         kSceneFrames, true, true},
        // Drawn frames before: the next one that can goes straight.
        {"covering on frame 4 only", shown("f128", R"("cover-at-4.json")"), 1},
        {"one to one, covering on frame 4 only", shown("f64", R"("whole-at-4.json")"), 1},
        {"after a frame drawn with a 3-D layer", shown("f128", halved) + R"(, {"uuid": "dot", "type": 65537,
             "source": "dot", "range": [3, 3, 1], "transform": {"a": [0, 0], "p": [0, 0, 0]}})",
         kSceneFrames - 1},
        // A picture of an odd side is refused before the scaler.
        {"95 rows high", shown("f128x95", R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.50526316]})"), 0},
        {"moved two pixels", shown("f128", R"({"a": [0, 0], "p": [2, 0], "s": [0.5, 0.5]})"), 0},
        // Its top-left quarter shows, not the whole picture halved.
        {"twice the frame's size, not scaled", shown("f128", kWhole), 0},
        {"a fraction too large", shown("f128", R"({"a": [0, 0], "p": [0, 0], "s": [0.51, 0.5]})"), 0},
        {"mirrored", shown("f128", R"({"a": [0, 0], "p": [64, 0], "s": [-0.5, 0.5]})"), 0},
        {"turned half round", shown("f128", R"({"a": [64, 48], "p": [32, 24], "s": [0.5, 0.5], "r": 180})"), 0},
        {"translucent", shown("f128", R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5], "t": 0.99})"), 0},
        {"a projective local matrix", shown("f128", kWhole, projective), 0},
        {"a projective term of 1e-6", shown("f128", halved, kTinyProjective), 0},
        {"blurred", shown("f128", halved, R"(, "effects": [{"name": "ADBE Gaussian Blur 2", "data": 3}])"), 0},
        {"in 3-D", R"({"uuid": "clip", "type": 65537, "source": "f128", "range": [0, 0, 8],
             "transform": {"a": [0, 0], "p": [0, 0, 0], "s": [0.5, 0.5, 1]}})",
         0},
    };
    TemplateFolder folder("straight-scaled");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    // Muted colours away from black and white, which RGBA holds without
    // clipping, also where the encoder rings.
    const std::string muted = "hue=s=0.6,lutyuv=y=val*0.7+38";
    const struct {
        const char* key;
        int w, h;
    } sizes[] = {{"f128", 128, 96}, {"f32", 32, 24}, {"f96", 96, 72}, {"f64x96", 64, 96}, {"f128x95", 128, 95}, {"f64", 64, 48}};
    std::string assets = R"({"key": "bar", "type": 4, "name": "#FF000080", "size": [64, 12]})";
    for (const auto& size : sizes) {
        const std::string w = std::to_string(size.w), h = std::to_string(size.h);
        // 4:2:0 holds no odd side.
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + w + "x" + h + ":r=25:d=0.32", "-vf", muted,
                               "-c:v", "libx264", "-pix_fmt", size.h % 2 ? "yuv444p" : "yuv420p",
                               folder.file(std::string("assets/") + size.key + ".mp4")}))
            << lastProgramErrors();
        assets += std::string(R"(, {"key": ")") + size.key + R"(", "type": 1, "name": ")" + size.key +
                  R"(.mp4", "size": [)" + w + ", " + h + "]}";
    }
    // A phone's recording: stored 96 x 128, shown 128 x 96 by its display matrix.
    const std::string stored = folder.file("assets/stored128.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x128:r=25:d=0.32", "-vf", muted, "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", stored}) &&
                runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                           folder.file("assets/f128turned.mp4")}))
        << lastProgramErrors();
    assets += R"(, {"key": "f128turned", "type": 1, "name": "f128turned.mp4", "size": [128, 96]})";
    // Two pixels off but at frame 4, halved or one to one.
    std::string halvedAt4, wholeAt4;
    for (int t = 0; t < kSceneFrames; ++t) {
        const std::string at = R"({"a": [0, 0], "p": [)" + std::to_string(t == 4 ? 0 : 2) + ", 0]";
        halvedAt4 += std::string(t ? ", " : "") + at + R"(, "s": [0.5, 0.5]})";
        wholeAt4 += std::string(t ? ", " : "") + at + "}";
    }
    ASSERT_TRUE(folder.writeFile("datas/cover-at-4.json", "[" + halvedAt4 + "]"));
    ASSERT_TRUE(folder.writeFile("datas/whole-at-4.json", "[" + wholeAt4 + "]"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scene = sceneOf(c.layers);
        scene.replace(scene.rfind("]}"), 2, ", " + assets + "]}");
        std::unique_ptr<Config> project = load(folder, scene);
        ASSERT_TRUE(project && project->mValid);
        project->getSettings()->enableSourceCache(c.cached);
        Context context(project.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        context.setLaysStillLayers(c.lays);
        expectFramesNearDrawn(context, c.straight);
    }
}

// Puts the caller's video `file` into every slot of the loaded context,
// fitted by `adapt`; false when a replacement failed.
bool putCallersVideo(Quorvane::Core::RenderContext& context, Quorvane::Core::Config* project, const std::string& file,
                     int adapt) {
    std::vector<std::string> keys;
    for (const auto& entry : context.allSources()) keys.push_back(entry.first);
    Quorvane::Core::ReplaceSourceManager2::replace(
        &context, keys, R"([{"main_file": ")" + file + R"(", "attr": {"adapt_type": )" + std::to_string(adapt) + "}}]",
        project, [](const rapidjson::Value&) { return std::make_pair(std::string(), false); });
    return context.failedReplacements() == 0;
}

// A caller's video fitted to its slot (cover, fit or stretch: a composition
// of that one layer) and a template's video at an output ratio take the
// scaled road where the picture covers the frame exactly, as drawn; a fitted
// picture cut at its sides or not reaching the frame's edges is drawn.
TEST_F(StraightFootageTest, ACallersFittedVideoAndAnOutputRatioGoStraight) {
    const std::string halved = R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})";
    const struct {
        const char* name;
        int side;          // the composition's width (4:3)
        const char* file;  // the caller's, or null: the template's own
        int adapt;
        int ratio;
        std::string transform;
        int straight;  // of kSceneFrames
    } cases[] = {
        {"covering", 64, "f128", 1, 100, kWhole, kSceneFrames},
        {"fitted", 64, "f128", 2, 100, kWhole, kSceneFrames},
        {"stretched", 64, "f128x64", 3, 100, kWhole, kSceneFrames},
        {"of the slot's size", 64, "f64", 1, 100, kWhole, kSceneFrames},
        {"covering, cut at its sides", 64, "f128x64", 1, 100, kWhole, 0},
        {"fitted, bars above and below", 64, "f128x64", 2, 100, kWhole, 0},
        {"covering a slot at half size", 64, "f128", 1, 100, halved, 0},
        {"covering at an output ratio of 50", 128, "f256", 1, 50, kWhole, kSceneFrames},
        {"the template's own at an output ratio of 50", 128, nullptr, 0, 50, kWhole, kSceneFrames},
        {"the template's own at 50, one pixel off", 128, nullptr, 0, 50, R"({"a": [0, 0], "p": [1, 0]})", 0},
        {"the template's own at an output ratio of 200, halved", 32, nullptr, 0, 200,
         R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})", kSceneFrames},
    };
    TemplateFolder folder("straight-fitted");
    std::error_code error;
    std::filesystem::create_directories(folder.file("assets"), error);
    const std::string muted = "hue=s=0.6,lutyuv=y=val*0.7+38";
    const struct {
        const char* key;
        int w, h;
    } files[] = {{"f64", 64, 48}, {"f128", 128, 96}, {"f128x64", 128, 64}, {"f256", 256, 192}};
    for (const auto& f : files)
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                               "testsrc2=s=" + std::to_string(f.w) + "x" + std::to_string(f.h) + ":r=25:d=0.32",
                               "-vf", muted, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                               folder.file(std::string("assets/") + f.key + ".mp4")}))
            << lastProgramErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string w = std::to_string(c.side), h = std::to_string(c.side * 3 / 4);
        // The slot shows the template's video of the composition's size (of
        // the frame's at a ratio of 200).
        const std::string own = c.side == 128 ? "f128" : "f64";
        const std::string assetSize = c.side == 128 ? "[128, 96]" : "[64, 48]";
        std::unique_ptr<Config> project = load(folder, R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [)" + w + ", " + h + R"(], "duration": 8, "fps": 25, "bg": "#00FF00",
    "layers": [)" + layer("slot", "slot", "[0, 0, 8]", c.transform, R"(, "ui_key": "slot")") + R"(]}],
  "assets": [{"key": "slot", "type": 1, "name": ")" + own + R"(.mp4", "size": )" + assetSize +
                                                              R"(, "ui": {"type": 1}, "ui_key": "slot"}]})");
        ASSERT_TRUE(project && project->mValid);
        project->getSettings()->setResolutionRatio(c.ratio);
        Context context(project.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        ASSERT_EQ(context.width(true), kSceneWidth);
        if (c.file) {
            ASSERT_TRUE(putCallersVideo(context, project.get(), folder.file(std::string("assets/") + c.file + ".mp4"),
                                        c.adapt));
        }
        context.setLaysStillLayers(true);
        expectFramesNearDrawn(context, c.straight);
    }
}

// A 64 x 48 template of the slot, under a half-transparent black bar: the
// slot shows a video of its size, for a caller's to replace (`own` empty), or
// the template's own video `file` of w x h placed by `own`.
// With `under` a blue solid lies under it, with those members of its layer
// (a track matte takes the slot's layer, switched off, for its matte).
std::string slotUnderABar(const std::string& own, const std::string& file = "", int w = 0, int h = 0,
                          const char* under = "", const std::string& slot = kWhole) {
    const std::string asset =
        own.empty()
            ? R"({"key": "slot", "type": 1, "name": "f64.mp4", "size": [64, 48], "ui": {"type": 1}, "ui_key": "slot"})"
            : R"({"key": "slot", "type": 1, "name": ")" + file + R"(.mp4", "size": [)" + std::to_string(w) + ", " +
                  std::to_string(h) + "]}";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 8, "fps": 25, "bg": "#00FF00", "layers": [)" +
           (*under ? layer("tint", "tint", "[0, 0, 8]", kWhole, under) + ", " : std::string()) +
           layer("slot", "slot", "[0, 0, 8]", own.empty() ? slot : own,
                 strstr(under, "matte") ? R"(, "ui_key": "slot", "enabled": false)" : R"(, "ui_key": "slot")") + ", " +
           layer("bar", "bar", "[0, 0, 8]", R"({"a": [0, 0], "p": [0, 30], "t": 0.5})") + R"(]}],
  "assets": [)" + asset + R"(, {"key": "bar", "type": 4, "name": "#000000", "size": [64, 12]},
             {"key": "tint", "type": 4, "name": "#2040C0", "size": [64, 48]}]})";
}

// testsrc2 clips for slotUnderABar: f64 (the slot's size), f128 (twice it)
// and f128x64 (of another aspect).
bool makeSlotClips(TemplateFolder& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.file("assets"), error);
    for (const char* size : {"64x48", "128x96", "128x64"}) {
        const std::string name = !strcmp(size, "64x48") ? "f64" : !strcmp(size, "128x96") ? "f128" : "f128x64";
        if (!runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=") + size + ":r=25:d=0.32", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", folder.file("assets/" + name + ".mp4")}))
            return false;
    }
    return true;
}

// A caller's video fitted to its slot is drawn, and goes straight, as the
// same picture placed by the template itself: where the fitted picture is
// opaque over the slot, a half-transparent bar over it blends as over the
// template's own video (before, over the composition it read the picture
// back, a level apart from blending in place). Frame by frame, drawn rows
// and straight pictures are the template's own byte for byte.
// Where the fitted picture lies exactly on the slot, which covers the frame,
// the video is drawn straight into the frame, its composition not drawn; the
// same frame drawn again through the composition's picture (plain copies
// off) is the same, so that picture is drawn at the frame it was moved to.
// A frame the fitted picture leaves opaque is copied out as the template's
// own (before, a second pass drew it out over the background).
TEST_F(StraightFootageTest, ACallersFittedVideoIsTheTemplatesOwnPicture) {
    const struct {
        const char* name;
        const char* file;
        int w, h;
        int adapt;
        std::string own;  // the template's own video, placed as fitting places it
        int straight;     // of kSceneFrames, both ways
        int through;      // frames whose fitted video is drawn straight into the frame
        const char* under = "";  // a solid under the slot, with these members
        std::string slot = kWhole;  // the slot's place, replaced
    } cases[] = {
        {"covering the slot", "f128", 128, 96, 1, R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})", kSceneFrames - 1,
         kSceneFrames},
        {"stretched to the slot", "f128x64", 128, 64, 3, R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.75]})",
         kSceneFrames - 1, kSceneFrames},
        // Drawn every frame: cut at its sides, or not reaching the slot's edges.
        {"covering, cut at its sides", "f128x64", 128, 64, 1,
         R"({"a": [64, 32], "p": [32, 24], "s": [0.75, 0.75]})", 0, 0},
        {"fitted, bars above and below", "f128x64", 128, 64, 2, R"({"a": [64, 32], "p": [32, 24], "s": [0.5, 0.5]})",
         0, 0},
        {"covering the slot over a solid", "f128", 128, 96, 1, R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})",
         kSceneFrames - 1, kSceneFrames, R"(, "enabled": true)"},
        // A slot a two-thousandth of a pixel off goes straight as whole (as
        // the template's own), but is drawn through its picture.
        {"covering a slot a little off", "f128", 128, 96, 1, R"({"a": [0, 0], "p": [0.0005, 0], "s": [0.5, 0.5]})",
         kSceneFrames - 1, 0, "", R"({"a": [0, 0], "p": [0.0005, 0]})"},
        // Switched off, it is the track matte of a solid under it.
        {"covering the slot, a solid's matte", "f128", 128, 96, 1, R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})", 0,
         0, R"(, "matte": 1)"},
    };
    TemplateFolder folder("straight-fitted-own");
    ASSERT_TRUE(makeSlotClips(folder)) << lastProgramErrors();
    struct Frame {
        std::vector<uint8_t> straight, drawn;
        bool copiedOut = false;  // the output pass copied the frame's picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> frames[2];
        for (const bool replaced : {false, true}) {
            std::unique_ptr<Config> project =
                load(folder, replaced ? slotUnderABar("", "", 0, 0, c.under, c.slot)
                                      : slotUnderABar(c.own, c.file, c.w, c.h, c.under));
            ASSERT_TRUE(project && project->mValid);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            if (replaced) {
                ASSERT_TRUE(putCallersVideo(context, project.get(),
                                            folder.file(std::string("assets/") + c.file + ".mp4"), c.adapt));
            }
            context.setLaysStillLayers(true);
            for (int t = 0; t < kSceneFrames; ++t) {
                ASSERT_TRUE(context.setCurrentCompTime(t));
                Frame f;
                AVFrame* picture = context.drawStraight() ? context.straightPicture() : nullptr;
                for (int k = 0; picture && k < 3; ++k)
                    for (int y = 0; y < (k ? picture->height / 2 : picture->height); ++y) {
                        const uint8_t* row = picture->data[k] + y * picture->linesize[k];
                        f.straight.insert(f.straight.end(), row, row + (k ? picture->width / 2 : picture->width));
                    }
                av_frame_free(&picture);
                drawFrame(context);
                f.drawn = frame(context);
                f.copiedOut = context.flipVerticalPass()->copiedLast();
                if (replaced) {
                    context.settings().setPlainCopies(false);
                    drawFrame(context);
                    EXPECT_TRUE(frame(context) == f.drawn) << "frame " << t << " through the fitted composition";
                    context.settings().setPlainCopies(true);
                }
                frames[replaced].push_back(f);
            }
            unsigned int through = 0;
            for (Quorvane::Core::RenderLayer* l : context.layers())
                if (auto* av = dynamic_cast<Quorvane::Core::RenderAVLayer*>(l)) through += av->fittedVideosDrawnThrough();
            EXPECT_EQ(int(through), replaced ? c.through : 0);
        }
        ASSERT_EQ(frames[0].size(), frames[1].size());
        int straight = 0;
        for (size_t t = 0; t < frames[0].size(); ++t) {
            SCOPED_TRACE(t);
            straight += frames[0][t].straight.empty() ? 0 : 1;
            EXPECT_TRUE(frames[1][t].drawn == frames[0][t].drawn) << "drawn frame";
            EXPECT_TRUE(frames[1][t].straight == frames[0][t].straight) << "straight picture";
            EXPECT_EQ(frames[1][t].copiedOut, frames[0][t].copiedOut) << "copied out as opaque";
        }
        EXPECT_EQ(straight, c.straight);
    }
}

// Per-frame PSNR (average of the planes, dB) of video `a` against video `b`.
std::vector<double> framePsnr(const std::string& a, const std::string& b) {
    std::string stats;
    std::vector<double> psnr;
    if (!runProgram({"ffmpeg", "-v", "error", "-i", a, "-i", b, "-lavfi", "psnr=stats_file=-", "-f", "null", "-"},
                    &stats))
        return psnr;
    for (size_t at = stats.find("psnr_avg:"); at != std::string::npos; at = stats.find("psnr_avg:", at + 1))
        psnr.push_back(std::strtod(stats.c_str() + at + 9, nullptr));
    return psnr;
}

// The frame lines of the video of `file` (framemd5, without the header's
// comment lines); empty when it cannot be read.
std::string frameHashes(const std::string& file) {
    std::string lines;
    if (!runProgram({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}, &lines)) return "";
    std::string frames;
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!line.empty() && line[0] != '#') frames += line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return frames;
}

// A render's file is the same whether its frames go straight or are drawn:
// a video shown past its end (held on its last picture), then the background
// alone; through one pipeline and through three, with the libx264 writer and
// the default one. Where the libx264 writer takes the decoded picture itself,
// the straight frames differ from the drawn ones by the rounding of the
// conversion to RGBA and back that they skip, and are at least as close to
// the video. With the source cache the file is the one without it.
// The same with a still picture over the video, laid on its decoded pictures
// from the frame after the first, with the source cache as without it.
TEST(StraightFootage, RenderedFileIsTheDrawnOne) {
    TemplateFolder folder("straight_render");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    TempFolder dir;
    const struct {
        int pipelines;
        bool hardware;
        bool overlaid;
    } ways[] = {{1, false, false}, {3, false, false}, {1, true, false}, {1, false, true}, {3, false, true}};
    for (const auto& way : ways) {
        const std::string clip = layer("clip", "clip", "[0, 0, 10]", kWhole);
        ASSERT_TRUE(folder.writeConfig(
            sceneOf(way.overlaid ? clip + ", " + layer("dot", "dot", "[0, 0, 12]", R"({"a": [0, 0], "p": [20, 10]})")
                                 : clip,
                    12)));
        SCOPED_TRACE(way.overlaid ? "a picture over the video" : "the video alone");
        const int pipelines = way.pipelines;
        SCOPED_TRACE(std::to_string(pipelines) + (way.hardware ? " pipelines, default writer" : " pipelines"));
        std::vector<std::string> hashes, files;
        std::vector<long long> notDrawn;
        // Straight frames reach either writer as decoded from one pipeline.
        bool decodedPicture = false;
        for (int run = 0; run < 3; ++run) {
            const bool on = run != 1, cached = run == 2;
            const std::string out =
                dir.file(std::to_string(pipelines) + (way.hardware ? "-hw" : "") + (way.overlaid ? "-dot" : "") +
                         (on ? "-straight" : "-drawn") + (cached ? "-cached.mp4" : ".mp4"));
            RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
            task.setUseHardwareEncoder(way.hardware);
            task.setLoopAsset(false);
            task.setDrawingPipelines(pipelines);
            task.renderConfig()->getSettings()->setStraightFootage(on);
            if (cached) task.enableSourceManager(64LL << 20);
            ASSERT_TRUE(task.start());
            notDrawn.push_back(task.framesNotDrawn());
            if (run == 0) decodedPicture = task.drawingPipelinesUsed() == 1;
            files.push_back(out);
            hashes.push_back(frameHashes(out));
            ASSERT_FALSE(hashes.back().empty()) << lastProgramErrors();
        }
        EXPECT_EQ(std::count(hashes[0].begin(), hashes[0].end(), '\n'), 12);
        if (!decodedPicture) {
            EXPECT_EQ(hashes[0], hashes[1]);
        } else {
            const std::vector<double> apart = framePsnr(files[0], files[1]);
            const std::vector<double> straight = framePsnr(files[0], folder.file("assets/clip.mp4"));
            const std::vector<double> drawn = framePsnr(files[1], folder.file("assets/clip.mp4"));
            ASSERT_EQ(apart.size(), 12u);
            // The video's six pictures are frames 0 to 5.
            ASSERT_GE(straight.size(), 6u);
            ASSERT_GE(drawn.size(), 6u);
            for (size_t k = 0; k < apart.size(); ++k) {
                EXPECT_GE(apart[k], 35.0) << k;
                if (k < 6) {
                    EXPECT_GE(straight[k], drawn[k]) << k;
                }
            }
        }
        // With the source cache the frames go as without it.
        EXPECT_EQ(hashes[2], hashes[0]);
        EXPECT_EQ(notDrawn[2], notDrawn[0]);
        // Frames 0 to 9 show the video; 10 and 11 are drawn.
        if (pipelines == 1) {
            EXPECT_EQ(notDrawn[0], way.overlaid ? 9 : 10);
        }
        EXPECT_EQ(notDrawn[1], 0);
    }
}

// The render of a caller's 4:3 video covering a slot of the frame's size
// under a half-transparent bar is the render of the template's own video
// scaled onto the frame, frame for frame through the libx264 writer: the
// first frame drawn (it tells the bar stays), the others straight, as the
// template's. Its file is opened no more often than the template's own.
TEST(StraightFootage, ACallersCoveringVideoRendersAsTheTemplatesOwn) {
    TemplateFolder folder("straight_fitted_render");
    ASSERT_TRUE(makeSlotClips(folder)) << lastProgramErrors();
    TempFolder dir;
    std::vector<std::string> hashes;
    std::vector<long long> notDrawn;
    std::vector<int> opens;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the caller's video" : "the template's own");
        FileOpens opened(folder.file("assets/f128.mp4"));
        ASSERT_TRUE(folder.writeConfig(replaced ? slotUnderABar("")
                                                : slotUnderABar(R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})",
                                                                "f128", 128, 96)));
        const std::string out = dir.file(replaced ? "replaced.mp4" : "own.mp4");
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setDrawingPipelines(1);
        if (replaced) {
            ASSERT_TRUE(task.setReplaceableConfigJson(
                R"([{"main_file": ")" + folder.file("assets/f128.mp4") + R"(", "attr": {"adapt_type": 1}}])", false));
        }
        ASSERT_TRUE(task.start()) << task.error();
        opens.push_back(opened.count());
        notDrawn.push_back(task.framesNotDrawn());
        hashes.push_back(frameHashes(out));
        ASSERT_FALSE(hashes.back().empty()) << lastProgramErrors();
    }
    EXPECT_EQ(std::count(hashes[0].begin(), hashes[0].end(), '\n'), 8);
    EXPECT_EQ(hashes[1], hashes[0]);
    EXPECT_EQ(notDrawn[0], 7);
    EXPECT_EQ(notDrawn[1], 7);
    EXPECT_GT(opens[0], 0);
    EXPECT_LE(opens[1], opens[0]);
}

// A straight frame whose rows are read (a snapshot is taken of it) while
// a picture over the video was laid on its decoded picture cannot be read
// straight: it is drawn, and counted drawn. With a snapshot of every frame
// no frame is counted as not drawn.
TEST(StraightFootage, AStraightFrameReadThroughDrawingCountsDrawn) {
    TemplateFolder folder("straight_snapshots");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    ASSERT_TRUE(folder.writeConfig(sceneOf(layer("clip", "clip", "[0, 0, 10]", kWhole) + ", " +
                                               layer("dot", "dot", "[0, 0, 12]", R"({"a": [0, 0], "p": [20, 10]})"),
                                           12)));
    TempFolder dir;
    std::vector<long long> notDrawn;
    for (const bool snaps : {false, true}) {
        SCOPED_TRACE(snaps ? "a snapshot of every frame" : "no snapshots");
        RenderTask task(folder.path().c_str(), dir.file(snaps ? "snaps.mp4" : "plain.mp4").c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setLoopAsset(false);
        task.setDrawingPipelines(1);
        task.renderConfig()->getSettings()->setStraightFootage(true);
        if (snaps) {
            task.setSnapShotDir(dir.file("snap-"));
            task.setSnapFrames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        }
        ASSERT_TRUE(task.start()) << task.error();
        notDrawn.push_back(task.framesNotDrawn());
    }
    // Frames 1 to 9 are laid on (frame 0 tells that the picture stays).
    EXPECT_EQ(notDrawn[0], 9);
    EXPECT_EQ(notDrawn[1], 0);
    for (int frame : {0, 5, 11}) EXPECT_TRUE(fileExists(dir.file("snap-" + std::to_string(frame) + ".png"))) << frame;
}

// One file shown full frame and as an inset from frame 3 on (its content
// from its start): each layer shows its own picture at every frame, read
// from the numbers the pictures carry (frame n of the clip a flat grey of
// 24 + 16 n): the full frame frame t, the inset frame t - 3. The same
// straight into the libx264 writer and the default one as drawn, and as with
// the inset showing a copy of the file.
TEST(StraightFootage, AFileShownByTwoLayersGivesEachItsOwnPicture) {
    TemplateFolder folder("straight_shared");
    std::error_code error;
    std::filesystem::create_directories(folder.file("assets"), error);
    // Numbered pictures at the frame's size and at twice it.
    for (const std::string size : {"64x48", "128x96"}) {
        const std::string name = folder.file("assets/numbered" + size + ".mp4");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=" + size + ":r=25:d=0.48", "-vf",
                               "format=yuv420p,geq=lum='24+16*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
                               name}))
            << lastProgramErrors();
        ASSERT_TRUE(std::filesystem::copy_file(name, folder.file("assets/copy" + size + ".mp4"), error));
    }
    constexpr int kFrames = 12, kFrom = 3;
    // The grey number of the rectangle (x, y, w, h) of a luma picture.
    auto number = [](const uint8_t* luma, int x, int y, int w, int h) {
        long sum = 0;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) sum += luma[row * kSceneWidth + col];
        return int(std::lround((double(sum) / (w * h) - 24.0) / 16.0));
    };
    TempFolder dir;
    // The full-frame layer shown one to one, or its file twice the frame's
    // size scaled onto it; the inset a quarter of the frame.
    const struct {
        const char* name;
        const char* size;
        const char* full;
        const char* inset;
    } mains[] = {{"one to one", "64x48", R"({"a": [0, 0], "p": [0, 0]})",
                  R"({"a": [0, 0], "p": [32, 24], "s": [0.5, 0.5]})"},
                 {"scaled onto the frame", "128x96", R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})",
                  R"({"a": [0, 0], "p": [32, 24], "s": [0.25, 0.25]})"}};
    for (const auto& main : mains) {
        const std::string size = main.size;
        const std::string assetSize = size == "64x48" ? "[64, 48]" : "[128, 96]";
        for (const std::string inset : {"clip", "copy"}) {
            ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 12, "fps": 25, "bg": "#00FF00", "layers": [)" +
                                           layer("clip", "clip", "[0, 0, 12]", main.full) + ", " +
                                           layer("inset", inset, "[3, 3, 9]", main.inset) + R"(]}],
  "assets": [{"key": "clip", "type": 1, "name": "numbered)" + size + R"(.mp4", "size": )" + assetSize + R"(},
             {"key": "copy", "type": 1, "name": "copy)" + size + R"(.mp4", "size": )" + assetSize + "}]}"));
            const struct {
                const char* name;
                bool straight, hardware;
            } ways[] = {{"straight", true, false}, {"straight, default writer", true, true}, {"drawn", false, false}};
            for (const auto& way : ways) {
                SCOPED_TRACE(std::string(main.name) + ", inset of " + inset + ", " + way.name);
                const std::string out = dir.file(size + inset + "-" + std::to_string(&way - ways) + ".mp4");
                RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
                task.setUseHardwareEncoder(way.hardware);
                // Enough bits that a flat grey keeps its level.
                task.setBitrateControl(4.0f);
                task.setLoopAsset(false);
                task.setDrawingPipelines(1);
                task.renderConfig()->getSettings()->setStraightFootage(way.straight);
                ASSERT_TRUE(task.start()) << task.error();
                EXPECT_EQ(task.framesNotDrawn(), way.straight ? kFrames : 0);
                // The pictures as decoded, each one's luma plane first.
                std::string pictures;
                const size_t pictureBytes = size_t(kSceneWidth) * kSceneHeight * 3 / 2;
                ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-"}, &pictures))
                    << lastProgramErrors();
                ASSERT_EQ(pictures.size(), pictureBytes * kFrames);
                std::vector<int> full, small, wantFull, wantSmall;
                for (int t = 0; t < kFrames; ++t) {
                    const auto* picture = reinterpret_cast<const uint8_t*>(pictures.data()) + t * pictureBytes;
                    full.push_back(number(picture, 4, 4, 24, 16));
                    small.push_back(number(picture, 36, 28, 24, 16));
                    wantFull.push_back(t);
                    wantSmall.push_back(t < kFrom ? t : t - kFrom);
                }
                EXPECT_EQ(full, wantFull);
                EXPECT_EQ(small, wantSmall);
            }
        }
    }
}

// A writer that does not take decoded pictures (the one of a MOV with alpha)
// is known before the first frame: still layers over the video are then
// drawn with it, and only frames that were not drawn count.
TEST(StraightFootage, AWriterThatTakesNoPicturesHasEveryFrameWithLayersDrawn) {
    TemplateFolder folder("straight_refused");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    TempFolder dir;
    const struct {
        const char* name;
        bool dot;
        long long notDrawn;
    } cases[] = {{"the video alone", false, 10}, {"a picture over the video", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.writeConfig(sceneOf(layer("clip", "clip", "[0, 0, 10]", kWhole) +
                                                   (c.dot ? ", " + layer("dot", "dot", "[0, 0, 12]", kWhole)
                                                          : std::string()),
                                               12)));
        const std::string out = dir.file(std::string(c.dot ? "dot" : "alone") + ".mov");
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setLoopAsset(false);
        task.setDrawingPipelines(1);
        task.renderConfig()->getSettings()->setStraightFootage(true);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.framesNotDrawn(), c.notDrawn);
        const std::string hashes = frameHashes(out);
        EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 12) << lastProgramErrors();
    }
}

// Full-frame footage of phone and odd widths (swscale's vector code writes
// past an RGBA row of a width 8 more than a multiple of 16) into every kind
// of writer: the frames that go straight are the drawn ones (byte for byte
// into ProRes, which takes the RGBA rows and encodes them alike every time;
// within rounding into VP8, whose realtime mode follows the clock, and into
// H.264, which takes the decoded picture), and nothing is written past the
// frame buffers (the address sanitizer, glibc's malloc checks). An odd size
// is drawn (the video's picture is uploaded through the same conversion).
TEST(StraightFootage, FootageOfAnyWidthGoesToEveryWriter) {
    TemplateFolder folder("straight_widths");
    ASSERT_TRUE(folder.writeFile("assets/dot.png", Picture::solid(8, 8, Rgba{0, 0, 255, 255}).png()));
    TempFolder dir;
    const struct {
        int width, height;
        const char* pixels;
        long long straight;  // frames not drawn
    } sizes[] = {{360, 640, "yuv420p", 6}, {200, 120, "yuv420p", 6}, {203, 121, "yuv444p", 0}};
    for (const auto& size : sizes) {
        const std::string w = std::to_string(size.width), h = std::to_string(size.height);
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + w + "x" + h + ":r=25:d=0.24", "-c:v", "libx264",
                               "-pix_fmt", size.pixels, folder.file("assets/clip.mp4")}))
            << lastProgramErrors();
        ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [)" + w + ", " + h + R"(], "duration": 6, "fps": 25, "bg": "#00FF00",
    "layers": [)" + layer("clip", "clip", "[0, 0, 6]", kWhole) + R"(]}],
  "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [)" + w + ", " + h + "]}]}"));
        for (const std::string suffix : {".mov", ".webm", ".mp4"}) {
            SCOPED_TRACE(w + "x" + h + suffix);
            std::vector<std::string> files;
            std::vector<long long> notDrawn;
            for (bool straight : {true, false}) {
                files.push_back(dir.file(w + "x" + h + (straight ? "-straight" : "-drawn") + suffix));
                RenderTask task(folder.path().c_str(), files.back().c_str(), nullptr);
                task.setLoopAsset(false);
                task.setDrawingPipelines(1);
                task.renderConfig()->getSettings()->setStraightFootage(straight);
                ASSERT_TRUE(task.start()) << task.error();
                notDrawn.push_back(task.framesNotDrawn());
            }
            EXPECT_EQ(notDrawn[0], size.straight);
            EXPECT_EQ(notDrawn[1], 0);
            const std::string straight = frameHashes(files[0]), drawn = frameHashes(files[1]);
            ASSERT_EQ(std::count(straight.begin(), straight.end(), '\n'), 6) << lastProgramErrors();
            if (suffix == ".mov") {
                EXPECT_EQ(straight, drawn);
            } else {
                const std::vector<double> psnr = framePsnr(files[0], files[1]);
                ASSERT_EQ(psnr.size(), 6u);
                for (double p : psnr) EXPECT_GE(p, 35.0);
            }
        }
    }
}

// The source cache keeps the pictures of a video the size of the frame as
// decoded, whatever their layout and depth: such a video's file is the one
// rendered without the cache, its frames going straight as there, and drawn
// (at half size) its frames are converted as the cache would have converted
// them ahead.
TEST(StraightFootage, CachedFootageOfAnyLayoutIsTheUncachedFile) {
    TemplateFolder folder("straight_layouts");
    ASSERT_TRUE(makeClips(folder)) << lastProgramErrors();
    const struct {
        const char* file;
        std::vector<std::string> codec;
    } clips[] = {
        {"deep.mov", {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"}},
        {"full.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}},
    };
    const struct {
        const char* name;
        std::string transform;
        long long notDrawn;
    } ways[] = {{"whole frame", kWhole, 10}, {"half size", R"({"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]})", 0}};
    TempFolder dir;
    for (const auto& clip : clips) {
        std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4"};
        make.insert(make.end(), clip.codec.begin(), clip.codec.end());
        make.push_back(folder.file(std::string("assets/") + clip.file));
        ASSERT_TRUE(runFfmpeg(make)) << lastProgramErrors();
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(clip.file) + ", " + way.name);
            ASSERT_TRUE(folder.writeConfig(sceneOf(layer("clip", "clip", "[0, 0, 10]", way.transform), 12, clip.file)));
            std::vector<std::string> hashes;
            for (bool cached : {false, true}) {
                const std::string out = dir.file(std::string(cached ? "cached-" : "") + way.name + clip.file + ".mp4");
                RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
                task.setUseHardwareEncoder(false);
                task.setLoopAsset(false);
                task.setDrawingPipelines(1);
                task.renderConfig()->getSettings()->setStraightFootage(true);
                if (cached) task.enableSourceManager(64LL << 20);
                ASSERT_TRUE(task.start());
                EXPECT_EQ(task.framesNotDrawn(), way.notDrawn);
                hashes.push_back(frameHashes(out));
                ASSERT_FALSE(hashes.back().empty()) << lastProgramErrors();
            }
            EXPECT_EQ(std::count(hashes[0].begin(), hashes[0].end(), '\n'), 12);
            EXPECT_EQ(hashes[1], hashes[0]);
        }
    }
}

}  // namespace
}  // namespace qvtest

