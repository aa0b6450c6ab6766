// A picture with a soft transparent edge drawn between texels (scaled, turned
// or at half a pixel) through a layer, a precomposition, an effect's input, a
// track matte and a sticker: the edge lies between what is under it and the
// picture's own colour, never darker than both; drawn one texel to one pixel
// it is the plain straight-alpha composite.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "replace/StickerManager.h"

namespace qvtest {
namespace {

constexpr int kComp = 100;   // composition side
constexpr int kDisc = 40;    // picture side
constexpr int kGreyLevel = 192;

// White disc opaque to radius 14, its alpha falling to 0 at radius 17;
// transparent pixels are black, as most tools write them.
Rgba discPixel(int x, int y) {
    const double d = std::hypot(x + 0.5 - kDisc / 2.0, y + 0.5 - kDisc / 2.0);
    const double a = std::min(1.0, std::max(0.0, (17.0 - d) / 3.0));
    const auto alpha = static_cast<uint8_t>(std::lround(a * 255));
    return alpha == 0 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, alpha};
}

// Where the disc lands: scaled about its centre, turned, moved by a fraction.
struct Placement {
    const char* name;
    double scale;
    double degrees;
    double shift;
};
const Placement kPlacements[] = {{"scale 1.5", 1.5, 0, 0}, {"turned 30", 1, 30, 0}, {"half pixel", 1, 0, 0.5}};

std::string num(double v) {
    char text[32];
    snprintf(text, sizeof(text), "%.4f", v);
    return text;
}

// The layer transform that puts the disc's centre at the composition's centre.
std::string transformOf(const Placement& p) {
    const std::string at = num(kComp / 2.0 + p.shift);
    return R"({"a": [20, 20], "p": [)" + at + ", " + at + R"(], "s": [)" + num(p.scale) + ", " + num(p.scale) +
           R"(], "r": )" + num(p.degrees) + "}";
}

// Corner-pin data that warps the disc as `p` would place it, the layer left in place.
std::string cornerPinOf(const Placement& p) {
    const double c = kDisc / 2.0, r = p.degrees * M_PI / 180.0;
    std::string data;
    for (const auto& corner : {std::make_pair(0, 0), std::make_pair(kDisc, 0), std::make_pair(0, kDisc),
                               std::make_pair(kDisc, kDisc)}) {
        const double x = (corner.first - c) * p.scale, y = (corner.second - c) * p.scale;
        data += (data.empty() ? "" : ", ") + num(c + x * std::cos(r) - y * std::sin(r) + p.shift) + ", " +
                num(c + x * std::sin(r) + y * std::cos(r) + p.shift);
    }
    return "[" + data + "]";
}

enum class Road { kLayer, kPrecomposition, kEffect, kTileEffect, kAlphaMatte, kLumaMatte };

// Motion-tile data: tiles of the disc scaled by `p` (not turned) about its
// moved centre, in an output of twice the layer's size.
std::string tileOf(const Placement& p) {
    const std::string centre = num(kDisc / 2.0 + p.shift), tile = num(p.scale * 100);
    return "[" + centre + ", " + centre + ", " + tile + ", " + tile + ", 200, 200, 0, 0, 0]";
}

// A grey composition with the disc drawn through `road`.
std::string sceneOf(Road road, const Placement& p) {
    const std::string grey =
        R"({"uuid": "grey", "type": 1, "source": "grey", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}})";
    std::string layers;
    switch (road) {
    case Road::kLayer:
        layers = R"({"uuid": "disc", "type": 1, "source": "disc", "range": [0, 0, 2], "transform": )" + transformOf(p) +
                 "}";
        break;
    case Road::kPrecomposition:
        layers = R"({"uuid": "card", "type": 1, "source": "cardComp", "range": [0, 0, 2], "transform": )" +
                 transformOf(p) + "}";
        break;
    case Road::kEffect:
        layers = R"({"uuid": "disc", "type": 1, "source": "disc", "range": [0, 0, 2],
                     "transform": {"a": [0, 0], "p": [30, 30]},
                     "effects": [{"name": "ADBE Corner Pin", "data": )" +
                 cornerPinOf(p) + "}]}";
        break;
    case Road::kTileEffect:
        layers = R"({"uuid": "disc", "type": 1, "source": "disc", "range": [0, 0, 2],
                     "transform": {"a": [0, 0], "p": [30, 30]},
                     "effects": [{"name": "ADBE Tile", "data": )" +
                 tileOf(p) + "}]}";
        break;
    case Road::kAlphaMatte:
    case Road::kLumaMatte:
        layers = R"({"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2], "matte": )" +
                 std::string(road == Road::kAlphaMatte ? "1" : "3") +
                 R"(, "transform": {"a": [0, 0], "p": [0, 0]}},
                    {"uuid": "disc", "type": 1, "source": "disc", "range": [0, 0, 2], "enabled": false,
                     "transform": )" +
                 transformOf(p) + "}";
        break;
    }
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [100, 100], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [)" + grey + ", " + layers + R"(]},
    {"name": "card", "size": [40, 40], "duration": 2, "fps": 25,
     "layers": [{"uuid": "d", "type": 1, "source": "disc", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [
    {"key": "grey", "type": 4, "name": "#C0C0C0", "size": [100, 100]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [100, 100]},
    {"key": "cardComp", "type": 3, "name": "card", "size": [40, 40]},
    {"key": "disc", "type": 1, "name": "disc.png", "size": [40, 40]}]})";
}

// The darkest channel of any pixel, and the brightest.
void extremes(const std::vector<uint8_t>& rgba, int* darkest, int* brightest) {
    *darkest = 255;
    *brightest = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            *darkest = std::min(*darkest, int(rgba[i + c]));
            *brightest = std::max(*brightest, int(rgba[i + c]));
        }
}

class ResampledTransparencyTest : public SceneTest {
protected:
    std::vector<uint8_t> render(Road road, const Placement& p) {
        TemplateFolder folder("soft_edge");
        EXPECT_TRUE(folder.writeFile("assets/disc.png", pngBytes(kDisc, kDisc, discPixel)));
        std::unique_ptr<Config> project = load(folder, sceneOf(road, p));
        EXPECT_TRUE(project && project->mValid);
        if (!project || !project->mValid) return {};
        Context context(project.get(), nullptr, true, 0, -1);
        EXPECT_TRUE(context.isLoaded());
        if (!context.isLoaded()) return {};
        drawFrame(context);
        return frame(context);
    }
};

TEST_F(ResampledTransparencyTest, SoftEdgeBetweenTexelsHasNoDarkRing) {
    const struct {
        const char* name;
        Road road;
    } roads[] = {{"layer", Road::kLayer},
                 {"precomposition", Road::kPrecomposition},
                 {"corner pin", Road::kEffect},
                 {"motion tile", Road::kTileEffect}};
    for (const auto& road : roads)
        for (const Placement& p : kPlacements) {
            SCOPED_TRACE(std::string(road.name) + ", " + p.name);
            const std::vector<uint8_t> out = render(road.road, p);
            ASSERT_EQ(out.size(), size_t(kComp) * kComp * 4);
            int darkest = 0, brightest = 0;
            extremes(out, &darkest, &brightest);
            EXPECT_GE(darkest, kGreyLevel - 1) << "a ring darker than the grey and the disc";
            EXPECT_EQ(brightest, 255) << "the disc is drawn";
        }
}

// A luma matte of the white disc covers exactly what its alpha does.
TEST_F(ResampledTransparencyTest, LumaMatteOfASoftEdgeCoversAsItsAlpha) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        const std::vector<uint8_t> alpha = render(Road::kAlphaMatte, p);
        const std::vector<uint8_t> luma = render(Road::kLumaMatte, p);
        ASSERT_EQ(alpha.size(), size_t(kComp) * kComp * 4);
        ASSERT_EQ(luma.size(), alpha.size());
        int worst = 0;
        for (size_t i = 0; i < alpha.size(); ++i) worst = std::max(worst, std::abs(int(alpha[i]) - int(luma[i])));
        EXPECT_LE(worst, 1);
        int darkest = 0, brightest = 0;
        extremes(alpha, &darkest, &brightest);
        EXPECT_EQ(brightest, 255) << "the matte lets the white through";
    }
}

// One texel to one pixel: the straight-alpha composite of each texel over the grey.
TEST_F(ResampledTransparencyTest, OneTexelToOnePixelIsThePlainComposite) {
    const Placement identity{"identity", 1, 0, 0};
    for (Road road : {Road::kLayer, Road::kPrecomposition, Road::kAlphaMatte, Road::kLumaMatte}) {
        SCOPED_TRACE(static_cast<int>(road));
        const std::vector<uint8_t> out = render(road, identity);
        ASSERT_EQ(out.size(), size_t(kComp) * kComp * 4);
        int worst = 0;
        for (int y = 0; y < kDisc; ++y)
            for (int x = 0; x < kDisc; ++x) {
                const Rgba d = discPixel(x, y);
                const int want = static_cast<int>(
                    std::lround(kGreyLevel + (255 - kGreyLevel) * (d[3] / 255.0)));
                // Read back bottom row first.
                const size_t i = (size_t(kComp - 1 - (30 + y)) * kComp + 30 + x) * 4;
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(out[i + c]) - want));
            }
        EXPECT_LE(worst, 1);
    }
}

// One layer drawn scaled, then one texel to one pixel, then scaled again:
// each frame reads the picture as a context that draws only that frame does.
TEST_F(ResampledTransparencyTest, ReadsFollowTheLayerFromFrameToFrame) {
    const Placement scaled = kPlacements[0], identity{"identity", 1, 0, 0};
    TemplateFolder folder("soft_edge_moving");
    ASSERT_TRUE(folder.writeFile("assets/disc.png", pngBytes(kDisc, kDisc, discPixel)));
    ASSERT_TRUE(folder.writeFile("datas/move.json",
                                 "[" + transformOf(scaled) + ", " + transformOf(identity) + ", " + transformOf(scaled) + "]"));
    std::string json = sceneOf(Road::kLayer, scaled);
    const std::string fixed = R"("transform": )" + transformOf(scaled) + "}";
    ASSERT_NE(json.find(fixed), std::string::npos);
    json.replace(json.find(fixed), fixed.size(), R"("transform": "move.json"})");
    for (const char* length : {R"("duration": 2)", R"("range": [0, 0, 2])"})
        for (size_t at = json.find(length); at != std::string::npos; at = json.find(length, at + 1))
            json[at + strlen(length) - (length[1] == 'd' ? 1 : 2)] = '3';
    std::unique_ptr<Config> project = load(folder, json);
    ASSERT_TRUE(project && project->mValid);
    Context context(project.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    const std::vector<uint8_t> alone[] = {render(Road::kLayer, scaled), render(Road::kLayer, identity)};
    for (int f : {0, 1, 2}) {
        SCOPED_TRACE(f);
        context.setCurrentCompTime(f);
        drawFrame(context);
        EXPECT_TRUE(frame(context) == alone[f % 2]);
    }
}

// An opaque picture reads through the texture's filter alone; the same
// picture with one texel in a corner not quite opaque takes the
// texel-by-texel straight read. Away from that corner both give the same
// pixels, within a level of rounding.
TEST_F(ResampledTransparencyTest, OpaquePictureThroughTheFilterIsTheStraightRead) {
    TemplateFolder folder("opaque_read");
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> frames[2];
        for (int marked : {0, 1}) {
            ASSERT_TRUE(folder.writeFile("assets/disc.png", pngBytes(kDisc, kDisc, [&](int x, int y) {
                const uint8_t a = marked && x == 0 && y == 0 ? 254 : 255;
                return Rgba{uint8_t(x * 6), uint8_t(255 - y * 6), uint8_t((x + y) * 3), a};
            })));
            std::unique_ptr<Config> project = load(folder, sceneOf(Road::kLayer, p));
            ASSERT_TRUE(project && project->mValid);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            drawFrame(context);
            frames[marked] = frame(context);
            ASSERT_EQ(frames[marked].size(), size_t(kComp) * kComp * 4);
        }
        // Pixels within 8 of the centre lie well inside the picture however
        // it is placed, far from the marked texel.
        int worst = 0;
        for (int y = kComp / 2 - 8; y < kComp / 2 + 8; ++y)
            for (int x = kComp / 2 - 8; x < kComp / 2 + 8; ++x)
                for (int c = 0; c < 4; ++c) {
                    const size_t i = (size_t(y) * kComp + x) * 4 + c;
                    worst = std::max(worst, std::abs(int(frames[0][i]) - int(frames[1][i])));
                }
        EXPECT_LE(worst, 1);
    }
}

// A sticker scaled or turned by the caller.
TEST_F(ResampledTransparencyTest, TransformedStickerHasNoDarkRing) {
    TemplateFolder mainFolder("main");
    std::unique_ptr<Config> main = load(mainFolder, R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [100, 100], "duration": 10, "fps": 25,
        "layers": [{"uuid": "g", "type": 1, "source": "g", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "g", "type": 4, "name": "#C0C0C0", "size": [100, 100]}]})");
    ASSERT_TRUE(main && main->mValid);
    TemplateFolder stickerFolder("sticker");
    ASSERT_TRUE(stickerFolder.writeFile("assets/disc.png", pngBytes(kDisc, kDisc, discPixel)));
    std::unique_ptr<Config> sticker = load(stickerFolder, R"({"type": 128, "version": "2.0.0", "main": "main", "fps": 25,
      "sticker": {"anchor": 5, "position": [50, 50], "loop": true},
      "comps": [{"name": "main", "size": [40, 40], "duration": 10, "fps": 25,
        "layers": [{"uuid": "d", "type": 1, "source": "disc", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "disc", "type": 1, "name": "disc.png", "size": [40, 40]}]})");
    ASSERT_TRUE(sticker && sticker->mValid);
    Context context(main.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    Quorvane::Core::StickerManager* stickers = context.stickerManager();
    const std::string id = stickers->add(sticker.get(), 0, false);
    ASSERT_FALSE(id.empty());
    stickers->setEnable(id, true);
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        stickers->setScale(id, static_cast<float>(p.scale), static_cast<float>(p.scale));
        stickers->setRotation(id, static_cast<float>(p.degrees));
        stickers->setTranslate(id, static_cast<float>(50 + p.shift), static_cast<float>(50 + p.shift));
        ASSERT_TRUE(context.stepForward());
        drawFrame(context);
        const std::vector<uint8_t> out = frame(context);
        int darkest = 0, brightest = 0;
        extremes(out, &darkest, &brightest);
        EXPECT_GE(darkest, kGreyLevel - 1);
        EXPECT_EQ(brightest, 255);
    }
}

}  // namespace
}  // namespace qvtest
