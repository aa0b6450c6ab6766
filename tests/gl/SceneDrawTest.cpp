// Whole frames of template folders: solids, a PNG and a moving square, the
// output scale, blend modes, track mattes, a precomposition, and 3-D layers of
// a collapsed precomposition drawn with the depth buffer or by depth peeling,
// a 3-D layer under a 2-D null, and frames that follow each other.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "SceneFixture.h"
#include "gl/GLBase.h"
#include "renderer/RenderCameraLayer.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// 320x180, 25 fps, 50 frames over opaque black: a red solid at (10, 10), a
// 40x40 PNG (green top half, blue bottom half) at (200, 20) and a yellow 20x20
// square whose row i puts it at (100 + 4i, 120).
const char kBasic[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [320, 180], "duration": 50, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 50],
        "transform": {"a": [0, 0], "p": [10, 10]}},
       {"uuid": "mark", "type": 1, "source": "mark", "range": [0, 0, 50],
        "transform": {"a": [0, 0], "p": [200, 20]}},
       {"uuid": "square", "type": 1, "source": "yellow", "range": [0, 0, 50],
        "transform": "move.json"}
     ]}
  ],
  "assets": [
    {"key": "red", "type": 4, "name": "#FF0000", "size": [100, 60]},
    {"key": "mark", "type": 1, "name": "mark.png", "size": [40, 40]},
    {"key": "yellow", "type": 4, "name": "#FFFF00", "size": [20, 20]}
  ]
})";

std::string moveRows() {
    std::string rows = "[";
    for (int i = 0; i < 50; ++i) {
        if (i) rows += ",";
        rows += "{\"a\":[0,0],\"p\":[" + std::to_string(100 + 4 * i) + ",120]}";
    }
    return rows + "]";
}

class SceneDrawTest : public SceneTest {
protected:
    bool writeBasic(TemplateFolder& folder) {
        return folder.writeFile("assets/mark.png",
                                pngBytes(40, 40, [](int, int y) { return y < 20 ? kGreen : kBlue; })) &&
               folder.writeFile("datas/move.json", moveRows());
    }
};

TEST_F(SceneDrawTest, BasicTemplateFramesTopRowFirst) {
    TemplateFolder folder("scene_basic");
    ASSERT_TRUE(writeBasic(folder));
    std::unique_ptr<Config> config = load(folder, kBasic);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    ASSERT_EQ(context.width(true), 320);
    ASSERT_EQ(context.height(true), 180);

    for (int frame : {0, 25, 49}) {
        SCOPED_TRACE(frame);
        while (context.currentLocalTime() < frame) ASSERT_TRUE(context.stepForward());
        drawFrame(context);
        // Row 0 of the read-back is the top: the red solid sits near the top,
        // and the PNG's green top half is above its blue bottom half.
        EXPECT_TRUE(probe(context, 60, 40, kRed));
        EXPECT_TRUE(probe(context, 60, 140, kBlack));
        EXPECT_TRUE(probe(context, 220, 25, kGreen));
        EXPECT_TRUE(probe(context, 220, 55, kBlue));
        EXPECT_TRUE(probe(context, 310, 170, kBlack));
        const int x = 100 + 4 * frame;
        EXPECT_TRUE(probe(context, x + 10, 130, kYellow));
        EXPECT_TRUE(probe(context, x + 2, 122, kYellow));
        EXPECT_TRUE(probe(context, x + 18, 138, kYellow));
        EXPECT_TRUE(probe(context, x - 3, 130, kBlack));
        EXPECT_TRUE(probe(context, x + 23, 130, kBlack));
        EXPECT_TRUE(probe(context, x + 10, 117, kBlack));
        EXPECT_TRUE(probe(context, x + 10, 143, kBlack));
    }
    EXPECT_TRUE(context.isComeToEnd());
    EXPECT_FALSE(context.stepForward());
    EXPECT_EQ(context.currentLocalTime(), 49);
}

TEST_F(SceneDrawTest, OutputScaleHalvesFrameAndPositions) {
    TemplateFolder folder("scene_half");
    ASSERT_TRUE(writeBasic(folder));
    std::unique_ptr<Config> config = load(folder, kBasic);
    ASSERT_TRUE(config && config->mValid);
    config->getSettings()->setResolutionRatio(50);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_EQ(context.width(true), 160);
    ASSERT_EQ(context.height(true), 90);
    EXPECT_EQ(context.width(false), 320);

    while (context.currentLocalTime() < 25) ASSERT_TRUE(context.stepForward());
    drawFrame(context);
    const std::vector<uint8_t> pixels = frame(context);
    EXPECT_EQ(pixels.size(), 160u * 90u * 4u);
    // The square of frame 25 spans (200..220, 120..140): (100..110, 60..70) here.
    EXPECT_TRUE(probe(context, 105, 65, kYellow));
    EXPECT_TRUE(probe(context, 98, 65, kBlack));
    EXPECT_TRUE(probe(context, 112, 65, kBlack));
    EXPECT_TRUE(probe(context, 105, 58, kBlack));
    EXPECT_TRUE(probe(context, 105, 72, kBlack));
    EXPECT_TRUE(probe(context, 30, 20, kRed));
    EXPECT_TRUE(probe(context, 110, 12, kGreen));
    EXPECT_TRUE(probe(context, 110, 27, kBlue));
}

// The output pass composites over the background colour: opaque white when
// the template gives none; "#AARRGGBB" is alpha first.
TEST_F(SceneDrawTest, BackgroundColourUnderTheFrame) {
    struct Case {
        const char* bg;  // "" for none
        Rgba outside;
    } cases[] = {{"", {255, 255, 255, 255}},
                 {"#00000000", {0, 0, 0, 0}},
                 {"#80FF0000", {255, 0, 0, 128}},
                 {"#0000FF", {0, 0, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bg);
        const std::string bg = *c.bg ? std::string(", \"bg\": \"") + c.bg + "\"" : "";
        const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 64], "duration": 2, "fps": 25)" +
                                 bg + R"(,
     "layers": [{"uuid": "s", "type": 1, "source": "s", "range": [0, 0, 2],
                 "transform": {"p": [0, 0]}}]}],
  "assets": [{"key": "s", "type": 4, "name": "#00FF00", "size": [16, 16]}]})";
        TemplateFolder folder("scene_bg");
        std::unique_ptr<Config> config = load(folder, json);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        EXPECT_TRUE(probe(context, 8, 8, kGreen));
        EXPECT_TRUE(probe(context, 40, 40, c.outside, 1));
    }
}

// Base (200, 100, 50) everywhere; multiply and screen squares; an alpha matte
// and a luma matte whose matte layers are disabled; a precomposition shown
// through a composition asset.
const char kBlend[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [320, 180], "duration": 5, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "base", "type": 1, "source": "base", "range": [0, 0, 5], "transform": {"p": [0, 0]}},
       {"uuid": "mul", "type": 1, "source": "mul", "blend": 3, "range": [0, 0, 5],
        "transform": {"p": [20, 20]}},
       {"uuid": "scr", "type": 1, "source": "scr", "blend": 10, "range": [0, 0, 5],
        "transform": {"p": [80, 20]}},
       {"uuid": "amatted", "type": 1, "source": "green", "matte": 1, "range": [0, 0, 5],
        "transform": {"p": [140, 20]}},
       {"uuid": "amatte", "type": 1, "source": "white", "enabled": false, "range": [0, 0, 5],
        "transform": {"p": [140, 20]}},
       {"uuid": "lmatted", "type": 1, "source": "blue", "matte": 3, "range": [0, 0, 5],
        "transform": {"p": [220, 20]}},
       {"uuid": "lmatte", "type": 1, "source": "grey", "enabled": false, "range": [0, 0, 5],
        "transform": {"p": [220, 20]}},
       {"uuid": "pre", "type": 1, "source": "innerSrc", "range": [0, 0, 5], "transform": {"p": [0, 0]}}
     ]},
    {"name": "inner", "size": [320, 180], "duration": 5, "fps": 25,
     "layers": [
       {"uuid": "magenta", "type": 1, "source": "magenta", "range": [0, 0, 5],
        "transform": {"p": [20, 120]}}
     ]}
  ],
  "assets": [
    {"key": "base", "type": 4, "name": "#C86432", "size": [320, 180]},
    {"key": "mul", "type": 4, "name": "#80FF00", "size": [40, 40]},
    {"key": "scr", "type": 4, "name": "#8000FF", "size": [40, 40]},
    {"key": "green", "type": 4, "name": "#00FF00", "size": [60, 60]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [30, 60]},
    {"key": "blue", "type": 4, "name": "#0000FF", "size": [60, 60]},
    {"key": "grey", "type": 4, "name": "#808080", "size": [60, 60]},
    {"key": "magenta", "type": 4, "name": "#FF00FF", "size": [40, 40]},
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [320, 180]}
  ]
})";

TEST_F(SceneDrawTest, BlendModesMattesAndPrecomposition) {
    TemplateFolder folder("scene_blend");
    std::unique_ptr<Config> config = load(folder, kBlend);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    drawFrame(context);

    const Rgba base = {200, 100, 50, 255};
    EXPECT_TRUE(probe(context, 10, 10, base));
    // Multiply: base x (128, 255, 0) / 255.
    EXPECT_TRUE(probe(context, 40, 40, {100, 100, 0, 255}));
    // Screen: 255 - (255 - base) x (255 - (128, 0, 255)) / 255.
    EXPECT_TRUE(probe(context, 100, 40, {228, 100, 255, 255}));
    // Alpha matte: the green layer shows only where the (undrawn) 30-wide matte is.
    EXPECT_TRUE(probe(context, 150, 50, kGreen));
    EXPECT_TRUE(probe(context, 185, 50, base));
    // Luma matte of grey 128: blue at alpha 128/255 over the base.
    EXPECT_TRUE(probe(context, 250, 50, {100, 50, 153, 255}));
    // Precomposition: its magenta square over the base, the rest transparent.
    EXPECT_TRUE(probe(context, 40, 140, {255, 0, 255, 255}));
    EXPECT_TRUE(probe(context, 100, 140, base));
}

// A camera of the main composition 40 px right of the centre (focal 444.4174:
// the z = 0 plane fills the frame). A collapsed precomposition holds a 3-D red
// layer at z = 0; the main composition a 3-D blue layer at z = 100 behind it.
// Both at opacity 0.5 over black.
std::string threeD(int attr) {
    return std::string(R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25, "settings": {"attr": )") +
           std::to_string(attr) + R"(},
  "comps": [
    {"name": "main", "size": [320, 180], "duration": 5, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "cam", "type": 4, "range": [0, 0, 5], "focal": 444.4174,
        "transform": {"a": [0, 0, 0], "p": [200, 90, -444.4174]}},
       {"uuid": "pre", "type": 131073, "source": "innerSrc", "range": [0, 0, 5],
        "transform": {"a": [0, 0, 0], "p": [0, 0, 0]}},
       {"uuid": "blue", "type": 65537, "source": "blue", "range": [0, 0, 5],
        "transform": {"a": [0, 0, 0], "p": [100, 50, 100], "t": 0.5}}
     ]},
    {"name": "inner", "size": [320, 180], "duration": 5, "fps": 25,
     "layers": [
       {"uuid": "red", "type": 65537, "source": "red", "range": [0, 0, 5],
        "transform": {"a": [0, 0, 0], "p": [100, 50, 0], "t": 0.5}}
     ]}
  ],
  "assets": [
    {"key": "red", "type": 4, "name": "#FF0000", "size": [100, 80]},
    {"key": "blue", "type": 4, "name": "#0000FF", "size": [100, 80]},
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [320, 180]}
  ]
})";
}

TEST_F(SceneDrawTest, CollapsedThreeDLayersJoinTheParentBatch) {
    std::vector<uint8_t> frames[2];
    for (int attr = 0; attr < 2; ++attr) {
        SCOPED_TRACE(attr);
        TemplateFolder folder("scene_3d");
        std::unique_ptr<Config> config = load(folder, threeD(attr));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        frames[attr] = frame(context);

        // Seen from 40 px to the right, the red layer spans x 60..160 and y
        // 50..130; the blue one (scaled 444.4 / 544.4) x 78..160, y 57..123.
        EXPECT_TRUE(probe(context, 65, 90, {128, 0, 0, 255}));
        EXPECT_TRUE(probe(context, 180, 90, kBlack));
        EXPECT_TRUE(probe(context, 120, 54, {128, 0, 0, 255}));
        if (attr == 0) {
            // Depth test: the blue layer behind is hidden where the red one is.
            EXPECT_TRUE(probe(context, 120, 90, {128, 0, 0, 255}));
        } else if (GLBase::getOpenGLVersion() > 2) {
            // Peeled back to front: red over blue over black.
            EXPECT_TRUE(probe(context, 120, 90, {128, 0, 64, 255}, 2));
        }
    }
    if (GLBase::getOpenGLVersion() > 2) {
        EXPECT_NE(frames[0], frames[1]);
    }
}

// 320x180, 5 frames over opaque black. A precomposition holds a yellow 20x20
// square at (20 + 60i, 20) in frame i. From frame 2 on, two 3-D solids: red
// at z = 0 drawn first, blue at z = 100 behind it drawn second.
const char kLaterFrames[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [320, 180], "duration": 5, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "pre", "type": 1, "source": "innerSrc", "range": [0, 0, 5],
        "transform": {"a": [0, 0], "p": [0, 0]}},
       {"uuid": "near", "type": 65537, "source": "red", "range": [2, 2, 3],
        "transform": {"a": [0, 0, 0], "p": [100, 50, 0]}},
       {"uuid": "far", "type": 65537, "source": "blue", "range": [2, 2, 3],
        "transform": {"a": [0, 0, 0], "p": [100, 50, 100]}}
     ]},
    {"name": "inner", "size": [320, 180], "duration": 5, "fps": 25,
     "layers": [
       {"uuid": "square", "type": 1, "source": "yellow", "range": [0, 0, 5],
        "transform": "move.json"}
     ]}
  ],
  "assets": [
    {"key": "red", "type": 4, "name": "#FF0000", "size": [100, 80]},
    {"key": "blue", "type": 4, "name": "#0000FF", "size": [100, 80]},
    {"key": "yellow", "type": 4, "name": "#FFFF00", "size": [20, 20]},
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [320, 180]}
  ]
})";

// A 3-D layer under a 2-D null stands where the null's whole transform puts
// it and is seen through the moved camera: the frame equals the one of the
// same layer without a parent at the composed place. Child (10, 5, -20) under
// a null at (30, 20) turned 90 degrees clockwise lies at (25, 30, -20); the
// turned 24 x 16 card spans x 9..25, y 30..54 there, about x 2..25, y 21..55
// on screen (70 px from the eye at focal length 100).
std::string underTwoDNull(bool parented) {
    const std::string child = parented
        ? R"({"uuid": "card", "type": 65537, "source": "red", "range": [0, 0, 5], "parent": "holder",
              "transform": {"a": [0, 0, 0], "p": [10, 5, -20], "r": [0, 0, 0]}},)"
        : R"({"uuid": "card", "type": 65537, "source": "red", "range": [0, 0, 5],
              "transform": {"a": [0, 0, 0], "p": [25, 30, -20], "r": [0, 0, 90]}},)";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [96, 64], "duration": 5, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "camera", "type": 4, "range": [0, 0, 5], "transform": {"a": [0, 0, 0], "p": [41, 38, -90]},
     "focal": 100},
    )" + child + R"(
    {"uuid": "holder", "type": 1024, "range": [0, 0, 5], "transform": {"a": [0, 0], "p": [30, 20], "r": 90}}]}],
  "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [24, 16]}]})";
}

TEST_F(SceneDrawTest, ThreeDLayerUnderTwoDNullIsSeenThroughTheCamera) {
    std::vector<uint8_t> frames[2];
    for (int parented = 0; parented < 2; ++parented) {
        SCOPED_TRACE(parented);
        TemplateFolder folder("scene_3d_under_2d");
        std::unique_ptr<Config> config = load(folder, underTwoDNull(parented != 0));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        frames[parented] = frame(context);
        // The card's centre (17, 42) is seen at (48 + (17 - 41) * 100 / 70, 32 + (42 - 38) * 100 / 70).
        EXPECT_TRUE(probe(context, 14, 38, kRed));
        // Magnified: beyond where the card would lie without the camera (x 9..25, y 30..54).
        EXPECT_TRUE(probe(context, 5, 38, kRed));
        EXPECT_TRUE(probe(context, 14, 24, kRed));
        EXPECT_TRUE(probe(context, 30, 38, kBlack));
        EXPECT_TRUE(probe(context, 14, 15, kBlack));
    }
    int worst = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) worst = std::max(worst, std::abs(frames[0][i] - frames[1][i]));
    EXPECT_LE(worst, 1);
}

// Frame after frame: what earlier frames drew is gone, and 3-D layers that
// first appear in a later frame are still depth tested.
TEST_F(SceneDrawTest, LaterFramesKeepNothingOfEarlierOnes) {
    TemplateFolder folder("scene_later");
    std::string rows = "[";
    for (int i = 0; i < 5; ++i)
        rows += std::string(i ? "," : "") + "{\"a\":[0,0],\"p\":[" + std::to_string(20 + 60 * i) + ",20]}";
    ASSERT_TRUE(folder.writeFile("datas/move.json", rows + "]"));
    std::unique_ptr<Config> config = load(folder, kLaterFrames);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        drawFrame(context);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(probe(context, 30 + 60 * i, 30, i == t ? kYellow : kBlack)) << "square " << i;
        if (t < 2) {
            EXPECT_TRUE(probe(context, 150, 90, kBlack));
        } else {
            // The red layer in front hides the blue one drawn after it.
            EXPECT_TRUE(probe(context, 150, 90, kRed));
            EXPECT_TRUE(probe(context, 105, 55, kRed));
        }
        context.stepForward();
    }
}

}  // namespace
// A turned 3-D card listed before a farther 3-D wall, over black; with
// `matted` it has an alpha matte of an opaque full-frame white layer that is
// not drawn itself.
std::string mattedCard(bool matted) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [96, 64], "duration": 2, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "card", "type": 65537, "source": "red", "range": [0, 0, 2],
     "transform": {"a": [0, 0, 0], "p": [30, 20, 0], "r": [0, 28, 0]})" +
           std::string(matted ? R"(, "matte": 1},
    {"uuid": "window", "type": 1, "source": "white", "range": [0, 0, 2], "enabled": false,
     "transform": {"a": [0, 0], "p": [0, 0]}},)"
                              : "},") +
           R"(
    {"uuid": "wall", "type": 65537, "source": "blue", "range": [0, 0, 2],
     "transform": {"a": [0, 0, 0], "p": [0, 0, 60]}}]}],
  "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [30, 20]},
             {"key": "white", "type": 4, "name": "#FFFFFF", "size": [96, 64]},
             {"key": "blue", "type": 4, "name": "#0000FF", "size": [96, 64]}]})";
}

// The soft edges of a matted 3-D layer are laid over the farther layers of
// its group drawn after it, as those of the layer without the matte: a matte
// that keeps everything changes no pixel.
TEST_F(SceneDrawTest, MattedThreeDLayerLaysItsEdgesOverFartherLayers) {
    std::vector<uint8_t> frames[2];
    for (int matted = 0; matted < 2; ++matted) {
        SCOPED_TRACE(matted);
        TemplateFolder folder("scene_matted_card");
        std::unique_ptr<Config> config = load(folder, mattedCard(matted != 0));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        frames[matted] = frame(context);
    }
    ASSERT_EQ(frames[0].size(), 96u * 64 * 4);
    int worst = 0, soft = 0;
    for (size_t i = 0; i < frames[0].size(); i += 4) {
        // Edge pixels: red and blue mixed.
        soft += frames[0][i] > 20 && frames[0][i + 2] > 20;
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(frames[0][i + c]) - int(frames[1][i + c])));
    }
    EXPECT_GT(soft, 10) << "the card's edges mix with the wall";
    EXPECT_LE(worst, 2);
}

}  // namespace qvtest
