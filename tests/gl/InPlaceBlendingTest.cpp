// Blending in place: a layer blended normally over an opaque picture is drawn
// onto the composition's texture with GL blending instead of reading that
// picture back. Each scene is drawn with in-place blending off and on: where
// layers blend in place the frames stay within 1 level per channel of the
// read-back path; where the read-back path must stay (another blend mode, a
// translucent picture below, a track matte, a layer reaching past the opaque
// part, a keying adjustment layer below) no layer blends in place and the
// frames are byte-identical. Where two translucent layers overlap, only the
// first blends in place.
//
// A layer whose only style is a drop shadow is drawn in place with its
// shadow over an opaque picture, reading that picture where it lies: the
// frames stay within 2 levels of drawing the style in its own targets; as the
// composition's first layer, over nothing, an unturned opaque picture, byte
// for byte. Where the picture below is not opaque under the whole style, or
// another style is drawn, nothing is drawn in place and the frames are
// byte-identical.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/CompositeRenderPass.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

constexpr int kFrames = 10;

// A repeatable value in 0..255 per (x, y, salt).
uint8_t noise(int x, int y, int salt) {
    unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                 static_cast<unsigned>(salt) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<uint8_t>(h & 0xFF);
}

// The layers of a 320x180 main composition of kFrames frames, the assets and
// other compositions; the template files are the noise pictures below.
std::string sceneJson(const std::string& layers, const std::string& assets, const std::string& comps = "",
                      const std::string& background = "#000000") {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [320, 180], "duration": 10, "fps": 25, "bg": ")" +
           background + R"(",
             "layers": [)" +
           layers + "]}" + comps + R"(],
  "assets": [)" + assets + R"(,
    {"key": "noise", "type": 1, "name": "noise.png", "size": [320, 180]},
    {"key": "pic", "type": 1, "name": "pic.png", "size": [64, 48]}]})";
}

std::string layer(const std::string& id, const std::string& source, const std::string& transform,
                  const std::string& extra = "") {
    return R"({"uuid": ")" + id + R"(", "type": 1, "source": ")" + source +
           R"(", "range": [0, 0, 10], "transform": )" + transform + extra + "}";
}

const std::string kNoiseBelow = layer("below", "noise", R"({"a": [0, 0], "p": [0, 0]})");
// The translucent picture, scaled, turned and faded, moving by frame.
const std::string kPicture = layer("pic", "pic", R"("move.json")");
const std::string kSolids = R"({"key": "opaque", "type": 4, "name": "#3C78B4", "size": [320, 180]},
    {"key": "half", "type": 4, "name": "#80FFFF00", "size": [50, 30]},
    {"key": "glass", "type": 4, "name": "#80FFFFFF", "size": [320, 180]},
    {"key": "left", "type": 4, "name": "#00FF00", "size": [160, 180]},
    {"key": "right", "type": 4, "name": "#FF2020", "size": [160, 180]},
    {"key": "matte", "type": 4, "name": "#FFFFFF", "size": [40, 90]},
    {"key": "bar", "type": 4, "name": "#F0A020", "size": [120, 16]})";
const std::string kPre = R"(, {"name": "pre", "size": [320, 180], "duration": 10, "fps": 25, "layers": [)" +
                         layer("bar", "bar", R"({"a": [60, 8], "p": [160, 90], "r": 33})") + "]}";
const std::string kMask = R"(, "mask": [[{"lines": [
    [[4, 24], [4, 37], [17, 46], [32, 46]], [[32, 46], [47, 46], [60, 37], [60, 24]],
    [[60, 24], [60, 11], [47, 2], [32, 2]], [[32, 2], [17, 2], [4, 11], [4, 24]]]}]])";

struct Scene {
    const char* name;
    std::string json;
    bool blendsInPlace;  // some layer is drawn in place
};

std::vector<Scene> scenes() {
    return {
        {"translucent picture over an opaque solid",
         sceneJson(layer("below", "opaque", R"({"p": [0, 0]})") + "," + kPicture, kSolids), true},
        {"partial alpha and opacity over an opaque picture",
         sceneJson(kNoiseBelow + "," + layer("half", "half", R"({"a": [25, 15], "p": [100.5, 60.25], "t": 0.8})") +
                       "," + kPicture,
                   kSolids),
         true},
        {"masked picture over an opaque picture", sceneJson(kNoiseBelow + "," + layer("pic", "pic", R"("move.json")", kMask), kSolids),
         true},
        {"precomposition over an opaque picture",
         sceneJson(kNoiseBelow + "," + layer("pre", "preSrc", R"({"p": [0, 0]})"),
                   kSolids + R"(, {"key": "preSrc", "type": 3, "name": "pre", "size": [320, 180]})", kPre),
         true},
        {"opaque halves side by side",
         sceneJson(layer("left", "left", R"({"p": [0, 0]})") + "," + layer("right", "right", R"({"p": [160, 0]})") +
                       "," + kPicture,
                   kSolids),
         true},
        {"multiply over an opaque picture",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", R"("move.json")", R"(, "blend": 3)"), kSolids), false},
        {"over a translucent solid",
         sceneJson(layer("below", "glass", R"({"p": [0, 0]})") + "," + kPicture, kSolids), false},
        {"over a picture with one translucent texel",
         sceneJson(layer("below", "holed", R"({"a": [0, 0], "p": [0, 0]})") + "," + kPicture,
                   kSolids + R"(, {"key": "holed", "type": 1, "name": "holed.png", "size": [320, 180]})"),
         false},
        {"alpha matte over an opaque picture",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", R"("move.json")", R"(, "matte": 1)") + "," +
                       layer("matte", "matte", R"({"p": [140, 50]})", R"(, "enabled": false)"),
                   kSolids),
         false},
        {"reaching past the opaque part",
         sceneJson(layer("left", "left", R"({"p": [0, 0]})") + "," + kPicture, kSolids), false},
        {"keyed by an adjustment layer below",
         sceneJson(layer("left", "left", R"({"p": [0, 0]})") + "," + layer("right", "right", R"({"p": [160, 0]})") +
                       "," +
                       R"({"uuid": "key", "type": 513, "source": "opaque", "range": [0, 0, 10],
                           "transform": {"p": [0, 0]}, "effects": [{"name": "VE_Chroma_Key"}]},)" +
                       kPicture,
                   kSolids),
         false},
    };
}

// The picture at frame i: centred near (150 + 3i, 90), 1.3 times, turned 17 + 5i degrees, 70 % opaque.
std::string moveRows() {
    std::string rows = "[";
    for (int i = 0; i < kFrames; ++i) {
        char row[160];
        snprintf(row, sizeof(row), "%s{\"a\":[32,24],\"p\":[%.2f,90.7],\"s\":[1.3,1.3],\"r\":%d,\"t\":0.7}",
                 i ? "," : "", 150.3 + 3 * i, 17 + 5 * i);
        rows += row;
    }
    return rows + "]";
}

// The noise picture at frame i: at 70 %, unturned, its centre at (150.5 + 2.25i, 80.25).
std::string slideRows() {
    std::string rows = "[";
    for (int i = 0; i < kFrames; ++i) {
        char row[128];
        snprintf(row, sizeof(row), "%s{\"a\":[160,90],\"p\":[%.2f,80.25],\"s\":[0.7,0.7]}", i ? "," : "",
                 150.5 + 2.25 * i);
        rows += row;
    }
    return rows + "]";
}

class InPlaceBlendingTest : public SceneTest {
protected:
    struct Drawn {
        std::vector<std::vector<uint8_t>> frames;
        unsigned int inPlaceDraws = 0;
        unsigned int stylesInPlace = 0;
        unsigned int stylesAhead = 0;
    };

    static bool writeFiles(TemplateFolder& folder) {
        return folder.writeFile("assets/noise.png",
                                pngBytes(320, 180,
                                         [](int x, int y) {
                                             return Rgba{noise(x, y, 1), noise(x, y, 2), noise(x, y, 3), 255};
                                         })) &&
               folder.writeFile("assets/pic.png",
                                pngBytes(64, 48,
                                         [](int x, int y) {
                                             // Alpha from 0 to 255 across, with noise in colour and alpha.
                                             const int a = std::min(255, x * 4 + noise(x, y, 4) % 24);
                                             return Rgba{noise(x, y, 5), noise(x, y, 6), noise(x, y, 7),
                                                         static_cast<uint8_t>(a)};
                                         })) &&
               folder.writeFile("assets/holed.png",
                                pngBytes(320, 180,
                                         [](int x, int y) {
                                             return Rgba{noise(x, y, 1), noise(x, y, 2), noise(x, y, 3),
                                                         uint8_t(x == 300 && y == 10 ? 254 : 255)};
                                         })) &&
               folder.writeFile("datas/move.json", moveRows()) && folder.writeFile("datas/slide.json", slideRows());
    }

    // Every frame of the scene with in-place blending on or off; `ahead`:
    // styles that must redraw are redrawn together before the layers.
    static Drawn draw(TemplateFolder& folder, const std::string& json, bool inPlace, bool ahead = true) {
        Drawn drawn;
        std::unique_ptr<Config> config = load(folder, json);
        if (!config || !config->mValid) return drawn;
        config->getSettings()->setInPlaceBlending(inPlace);
        Context context(config.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return drawn;
        for (RenderLayer* l : context.layers())
            if (RenderComp* comp = l->parentComp()) comp->setDrawsStylesAhead(ahead);
        for (int i = 0; i < kFrames; ++i) {
            if (i > 0 && !context.stepForward()) break;
            drawFrame(context);
            drawn.frames.push_back(frame(context));
        }
        for (RenderLayer* l : context.layers())
            if (auto* av = dynamic_cast<RenderAVLayer*>(l)) {
                if (av->compositeRenderPass()) drawn.inPlaceDraws += av->compositeRenderPass()->inPlaceDrawCount();
                drawn.stylesInPlace += av->stylesDrawnInPlace();
                drawn.stylesAhead += av->stylesJoinedAhead();
            }
        return drawn;
    }

    // Draws the scene with in-place blending off and on. `count` picks the
    // draws in place: none when off; when on, at least `least` of them and
    // frames within `levels` of off, or (least 0) none and the same frames.
    static Drawn expectOffAndOn(const std::string& json, unsigned int Drawn::*count, unsigned int least,
                                int levels = 1) {
        TemplateFolder folder("in_place");
        EXPECT_TRUE(writeFiles(folder));
        const Drawn off = draw(folder, json, false);
        const Drawn on = draw(folder, json, true);
        EXPECT_EQ(off.frames.size(), size_t(kFrames));
        EXPECT_EQ(on.frames.size(), size_t(kFrames));
        if (off.frames.size() != size_t(kFrames) || on.frames.size() != size_t(kFrames)) return on;
        EXPECT_EQ(off.*count, 0u);
        if (least > 0) {
            EXPECT_GE(on.*count, least);
            EXPECT_LE(largestDifference(off, on), levels);
        } else {
            EXPECT_EQ(on.*count, 0u);
            EXPECT_TRUE(on.frames == off.frames);
        }
        return on;
    }

    static int frameDifference(const Drawn& a, const Drawn& b, size_t f) {
        int largest = 0;
        for (size_t i = 0; i < a.frames[f].size(); ++i)
            largest = std::max(largest, std::abs(int(a.frames[f][i]) - int(b.frames[f][i])));
        return largest;
    }

    static int largestDifference(const Drawn& a, const Drawn& b) {
        int largest = 0;
        for (size_t f = 0; f < a.frames.size(); ++f) largest = std::max(largest, frameDifference(a, b, f));
        return largest;
    }
};

TEST_F(InPlaceBlendingTest, WithinOneLevelWhereItBlendsInPlaceAndIdenticalElsewhere) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        expectOffAndOn(scene.json, &Drawn::inPlaceDraws, scene.blendsInPlace ? 1 : 0);
    }
}

// A drop shadow row: [mode, r, g, b, a, angle, distance, size].
std::string shadowed(const std::string& mode) {
    return R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [)" + mode +
           R"(, 0.1,0.05,0.3,0.8, 135, 9, 11]}])";
}

TEST_F(InPlaceBlendingTest, DropShadowsDrawnInPlaceStayWithinTwoLevels) {
    // Near the left edge, where the usual path's style frame starts at the
    // composition's: offset by a frame, it rounds some pixels of the layer's
    // translucent edge a level apart.
    const std::string still = R"({"a": [32, 24], "p": [52.4, 50.7], "s": [1.3, 1.3], "r": 21})";
    const std::string edge = R"({"a": [32, 24], "p": [300.6, 160.2], "s": [1.3, 1.3], "r": 21, "t": 0.6})";
    const std::string stroke = R"(, {"name": "frameFX/enabled", "data": [0, 1,1,1,1, 3, 1]})";
    const std::string moving = layer("pic", "pic", R"("move.json")", shadowed("0"));
    const struct {
        const char* name;
        std::string json;
        bool inPlace;
    } cases[] = {
        {"a moving, turning, translucent picture", sceneJson(kNoiseBelow + "," + moving, kSolids), true},
        {"a still picture keeps its blur",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", still, shadowed("0")), kSolids), true},
        {"a multiplying shadow",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", R"("move.json")", shadowed("3")), kSolids), true},
        {"cut by the composition's corner",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", edge, shadowed("0")), kSolids), true},
        {"an opaque picture first, a picture over it",
         sceneJson(layer("n", "noise", R"({"a": [160, 90], "p": [150.5, 80.25], "s": [0.7, 0.7]})", shadowed("0")) +
                       "," + kPicture,
                   kSolids),
         true},
        {"an opaque picture first at 60 %, a picture over it",
         sceneJson(layer("n", "noise", R"({"a": [160, 90], "p": [150.5, 80.25], "s": [0.7, 0.7], "t": 0.6})",
                         shadowed("0")) +
                       "," + kPicture,
                   kSolids),
         true},
        // Over nothing, only an unturned opaque picture is drawn in place.
        {"a translucent picture first", sceneJson(moving, kSolids), false},
        {"a turned opaque picture first",
         sceneJson(layer("n", "noise", R"({"a": [160, 90], "p": [150.5, 80.25], "s": [0.7, 0.7], "r": 21})",
                         shadowed("0")),
                   kSolids),
         false},
        {"over a translucent solid", sceneJson(layer("below", "glass", R"({"p": [0, 0]})") + "," + moving, kSolids),
         false},
        {"reaching past the opaque part",
         sceneJson(layer("left", "left", R"({"p": [0, 0]})") + "," +
                       layer("pic", "pic", R"({"a": [32, 24], "p": [150, 90], "r": 30})", shadowed("0")),
                   kSolids),
         false},
        {"with a second style",
         sceneJson(kNoiseBelow + "," + layer("pic", "pic", still, R"(, "layerStyles": [{"name": "dropShadow/enabled",
                   "data": [0, 0,0,0,0.8, 135, 9, 11]})" + stroke + "]"),
                   kSolids),
         false},
    };
    TemplateFolder folder("in_place_styles");
    ASSERT_TRUE(writeFiles(folder));
    const Drawn below = draw(folder, sceneJson(kNoiseBelow, kSolids), true);
    ASSERT_FALSE(below.frames.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every frame of the layer in place, or none. The styled layer keeps
        // its own colour until it is laid over the picture below, so a level
        // of its rounded alpha at a translucent edge can move a pixel by a
        // level more than where it was mixed with that picture first.
        const Drawn on = expectOffAndOn(c.json, &Drawn::stylesInPlace, c.inPlace ? kFrames : 0, 2);
        ASSERT_FALSE(on.frames.empty());
        EXPECT_FALSE(on.frames[0] == below.frames[0]) << "the layer and its shadow show";
    }
}

// The composition's first layer goes over nothing: an unturned opaque
// picture with a drop shadow is drawn in place, byte for byte as in the
// style's own targets, at any opacity and blend mode of the shadow, moving or
// still.
TEST_F(InPlaceBlendingTest, AnOpaquePictureFirstIsDrawnInPlaceByteForByte) {
    const std::string at = R"({"a": [160, 90], "p": [150.5, 80.25], "s": [0.7, 0.7]})";
    const std::string faded = R"({"a": [160, 90], "p": [150.5, 80.25], "s": [0.7, 0.7], "t": 0.6})";
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"still", sceneJson(layer("n", "noise", at, shadowed("0")), kSolids)},
        {"at 60 %", sceneJson(layer("n", "noise", faded, shadowed("0")), kSolids)},
        {"a multiplying shadow", sceneJson(layer("n", "noise", at, shadowed("3")), kSolids)},
        {"moving", sceneJson(layer("n", "noise", R"("slide.json")", shadowed("0")), kSolids)},
        {"a solid", sceneJson(layer("s", "left", R"({"p": [80.5, 20.75]})", shadowed("0")), kSolids)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectOffAndOn(c.json, &Drawn::stylesInPlace, kFrames, 0);
    }
}

// Shadowed pictures crossing the composition's edge redraw their blurs every
// frame: those redraws are made together before the layers, and from the
// second frame on into one shared target. The frames stay within 1 level of
// redrawing each alone in place and within 2 of the style's own targets,
// including a picture that stops moving while cut (its shared blur is gone
// once the others redraw) and one that keeps its own.
TEST_F(InPlaceBlendingTest, ShadowsRedrawnTogetherStayWithinTwoLevels) {
    const auto rows = [](const char* name, const std::function<std::string(int)>& row) {
        std::string text = "[";
        for (int i = 0; i < kFrames; ++i) text += (i ? "," : "") + row(i);
        return std::make_pair(std::string("datas/") + name + ".json", text + "]");
    };
    const auto at = [](double x, double y, double r, double opacity) {
        char row[160];
        snprintf(row, sizeof(row), R"({"a":[32,24],"p":[%.2f,%.2f],"s":[1.1,1.1],"r":%.1f,"t":%.2f})", x, y, r,
                 opacity);
        return std::string(row);
    };
    const std::pair<std::string, std::string> files[] = {
        rows("right", [&](int i) { return at(291.1 + 4 * i, 47.7, 15, 1.0); }),
        rows("turning", [&](int i) { return at(300.2 + 3 * i, 128.3, 10 + 7 * i, 0.8); }),
        rows("stops", [&](int i) { return at(18.6 - 3 * std::min(i, 4), 92.1, -25, 1.0); }),
    };
    const std::string shadow = R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 120, 6, 9]}])";
    const std::string json =
        sceneJson(kNoiseBelow + "," + layer("right", "pic", R"("right.json")", shadow) + "," +
                      layer("turning", "pic", R"("turning.json")", shadow) + "," +
                      layer("stops", "pic", R"("stops.json")", shadow) + "," +
                      layer("still", "pic", R"({"a": [32, 24], "p": [150.4, 90.7], "r": 21})", shadow),
                  kSolids);
    TemplateFolder folder("in_place_ahead");
    ASSERT_TRUE(writeFiles(folder));
    for (const auto& f : files) ASSERT_TRUE(folder.writeFile(f.first, f.second));
    const Drawn off = draw(folder, json, false);
    const Drawn alone = draw(folder, json, true, false);
    const Drawn together = draw(folder, json, true, true);
    ASSERT_EQ(off.frames.size(), size_t(kFrames));
    ASSERT_EQ(alone.frames.size(), size_t(kFrames));
    ASSERT_EQ(together.frames.size(), size_t(kFrames));
    EXPECT_EQ(alone.stylesAhead, 0u);
    // All four on the first frame, then the two crossing pictures on every
    // frame and the stopping one while it moves.
    EXPECT_GE(together.stylesAhead, 4u + 2u * (kFrames - 1) + 4u);
    EXPECT_EQ(together.stylesInPlace, 4u * kFrames);
    // A batch's blur differs from the style's own by a level of coverage,
    // which the shadow (applied once over the picture below) turns into at
    // most a level of colour besides the rounding of its targets.
    EXPECT_LE(largestDifference(off, together), 2);
    EXPECT_LE(largestDifference(alone, together), 1);
}

// An opaque solid whose edge lies a few thousandths of a pixel either side of
// a pixel centre (by its place, a slight turn or its scale; frame by frame)
// beside a small layer whose shadow may draw in place, over a white
// background: the pixels past the edge are not opaque below, and the frames
// stay within 1 level of drawing the shadow in its own targets.
TEST_F(InPlaceBlendingTest, ShadowsBesideAnEdgeBetweenPixelsStayWithinOneLevel) {
    const double offsets[kFrames] = {-0.004, -0.002, -0.0015, -0.001, 0.001, 0.0015, 0.002, 0.004, 0.07, 0.3};
    const auto rows = [&](const std::function<std::string(double)>& row) {
        std::string text = "[";
        for (int i = 0; i < kFrames; ++i) text += (i ? "," : "") + row(offsets[i]);
        return text + "]";
    };
    const auto format = [](const char* pattern, double a, double b) {
        char row[200];
        snprintf(row, sizeof(row), pattern, a, b);
        return std::string(row);
    };
    const struct {
        const char* name;
        std::string rows;   // the solid's transform by frame
        const char* small;  // the shadowed layer's place
        bool inPlace;       // its shadow draws in place once the edge is clear of the column
    } cases[] = {
        // Its right edge at x 200.5 + offset.
        {"right edge", rows([&](double d) { return format(R"({"p": [%.4f, %.0f]})", 100.5 + d, 60); }), "[182, 85]",
         true},
        // Its bottom edge at y 121.5 + offset.
        {"bottom edge", rows([&](double d) { return format(R"({"p": [%.0f, %.4f]})", 100, 61.5 + d); }),
         "[146, 100]", true},
        // Moved and turned by as many degrees about its middle: a turn of
        // thousandths of a degree slants its edge by less than 0.001 pixel.
        {"turned edge",
         rows([&](double d) { return format(R"({"a": [50, 30], "p": [%.4f, 90], "r": %.4f})", 150.5 + d, d); }),
         "[182, 85]", false},
        // Scaled from its left edge, its right edge at x 200.5 + offset.
        {"scaled edge", rows([&](double d) { return format(R"({"p": [100.5, 60], "s": [%.7f, %.0f]})", 1 + d / 100, 1); }),
         "[182, 85]", true},
    };
    const std::string assets = R"({"key": "block", "type": 4, "name": "#3C78B4", "size": [100, 60]},
    {"key": "small", "type": 4, "name": "#F0A020", "size": [8, 8]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateFolder folder("in_place_edge");
        ASSERT_TRUE(writeFiles(folder));
        ASSERT_TRUE(folder.writeFile("datas/edge.json", c.rows));
        const std::string json = sceneJson(
            layer("block", "block", R"("edge.json")") + "," +
                layer("small", "small", std::string(R"({"p": )") + c.small + "}",
                      R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.5, 90, 2, 2]}])"),
            assets, "", "#FFFFFF");
        const Drawn off = draw(folder, json, false);
        const Drawn on = draw(folder, json, true);
        ASSERT_EQ(off.frames.size(), size_t(kFrames));
        ASSERT_EQ(on.frames.size(), size_t(kFrames));
        for (int f = 0; f < kFrames; ++f) EXPECT_LE(frameDifference(off, on, f), 1) << "frame " << f;
        EXPECT_EQ(off.stylesInPlace, 0u);
        if (c.inPlace) {
            EXPECT_GE(on.stylesInPlace, 1u);
        }
    }
}

// The issue's picture: the solid's right edge at x 200.5015, the shadow
// reaching column 200, where the white background shows.
TEST_F(InPlaceBlendingTest, ShadowBesideAnEdgeJustPastAPixelCentreLeavesTheBackground) {
    TemplateFolder folder("in_place_column");
    ASSERT_TRUE(writeFiles(folder));
    const std::string json = sceneJson(
        layer("a", "block", R"({"p": [100.5015, 60]})") + "," +
            layer("b", "small", R"({"p": [182, 85]})",
                  R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.5, 90, 2, 2]}])"),
        R"({"key": "block", "type": 4, "name": "#3C78B4", "size": [100, 60]},
    {"key": "small", "type": 4, "name": "#F0A020", "size": [8, 8]})",
        "", "#FFFFFF");
    const Drawn on = draw(folder, json, true);
    ASSERT_FALSE(on.frames.empty());
    int dark = 0;
    for (int y = 0; y < 180; ++y) {
        const uint8_t* p = on.frames[0].data() + (size_t(y) * 320 + 200) * 4;
        if (p[0] != 255 || p[1] != 255 || p[2] != 255) ++dark;
    }
    EXPECT_EQ(dark, 0) << "pixels of column 200 that are not the white background";
}

}  // namespace
}  // namespace qvtest
