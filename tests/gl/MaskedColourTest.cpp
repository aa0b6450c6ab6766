// A mask that covers its whole layer changes nothing: pictures, solids and
// text keep their straight colour through the mask pass, so every pixel of
// the frame stays within 2 levels of the same layer drawn without the mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "TextFixtures.h"
#include "project/RenderSettings.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

constexpr int kCompWidth = 64, kCompHeight = 32;

// A rectangle well outside the layer (a text layer's origin is its
// baseline), so the mask's soft edge lies outside the layer too.
std::string coveringMask() {
    const std::string l = "-100", t = "-100", r = "200", b = "200";
    return R"(, "mask": [[{"lines": [[[)" + l + "," + t + "],[" + r + "," + t + "]],[[" + r + "," + t + "],[" + r +
           "," + b + "]],[[" + r + "," + b + "],[" + l + "," + b + "]],[[" + l + "," + b + "],[" + l + "," + t +
           "]]]}]]";
}

struct Case {
    const char* name;
    std::string bg;     // the composition's background
    std::string asset;  // the layer's source asset, key "src"
    int y;              // where the layer's origin lands
    std::function<Rgba(int, int)> picture;  // for a picture asset, the pixels written as src.png
    std::string text;                       // for a text asset, its data file
    bool shows;                             // the layer changes the background somewhere
};

std::string sceneJson(const Case& c, bool masked) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [)" + std::to_string(kCompWidth) + ", " + std::to_string(kCompHeight) + R"(], "duration": 1, "fps": 25,
        "bg": ")" + c.bg + R"(", "layers": [{"uuid": "src", "type": 1, "source": "src", "range": [0, 0, 1],
        "transform": {"a": [0, 0], "p": [4, )" + std::to_string(c.y) + "]}" + (masked ? coveringMask() : "") +
           R"(}]}], "assets": [)" + c.asset + "]}";
}

// A 56 x 28 picture, src.png.
const std::string kPicture = R"({"key": "src", "type": 1, "name": "src.png", "size": [56, 28]})";
// A text whose data file is datas/src.json.
const std::string kText = R"({"key": "src", "type": 6, "text_anim": "src.json"})";

// Each column x of the picture holds `colour` at alpha ramp(x).
std::function<Rgba(int, int)> ramp(Rgba colour) {
    return [colour](int x, int) { return Rgba{colour[0], colour[1], colour[2], uint8_t(std::min(255, x * 5))}; };
}

// A translucent rectangle of one colour and alpha.
std::function<Rgba(int, int)> flat(Rgba colour) {
    return [colour](int, int) { return colour; };
}

// A black stroke with soft edges on white texels of alpha 0, as a glyph bitmap.
std::function<Rgba(int, int)> blackStroke() {
    return [](int x, int) {
        const int distance = std::abs(x - 24);
        if (distance >= 12) return Rgba{255, 255, 255, 0};
        return Rgba{0, 0, 0, uint8_t(distance <= 4 ? 255 : 255 - (distance - 4) * 32)};
    };
}

class MaskedColourTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(dejaVuSans());
    }
    void TearDown() override {
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }

    std::vector<uint8_t> draw(const Case& c, bool masked) {
        TemplateFolder folder("masked_colour");
        if (c.picture && !folder.writeFile("assets/src.png", pngBytes(56, 28, c.picture))) return {};
        if (!c.text.empty() && !folder.writeFile("datas/src.json", c.text)) return {};
        std::unique_ptr<Config> config = load(folder, sceneJson(c, masked));
        if (!config || !config->mValid) return {};
        Context context(config.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return {};
        drawFrame(context);
        return frame(context);
    }
};

TEST_F(MaskedColourTest, CoveringMaskKeepsEveryPixelWithinTwoLevels) {
    const auto text = [](const char* fill) {
        return std::string(R"({"text_property": {"default": "Hg", "size": 22, "fill": ")") + fill +
               R"(", "font_file": "DejaVuSans.ttf"}})";
    };
    const Case cases[] = {
        {"brown at half alpha", "#000000", kPicture, 2, flat(Rgba{144, 116, 61, 128}), "", true},
        {"white at alpha 1", "#000000", kPicture, 2, flat(Rgba{255, 255, 255, 1}), "", false},
        {"red at alpha 0 over grey", "#808080", kPicture, 2, flat(Rgba{255, 0, 0, 0}), "", false},
        {"opaque green", "#000000", kPicture, 2, flat(Rgba{20, 200, 40, 255}), "", true},
        {"grey ramping from alpha 0 to 1", "#000000", kPicture, 2, ramp(Rgba{200, 200, 200, 0}), "", true},
        {"blue ramping over white", "#FFFFFF", kPicture, 2, ramp(Rgba{30, 60, 220, 0}), "", true},
        {"black stroke with soft edges over white", "#FFFFFF", kPicture, 2, blackStroke(), "", true},
        {"translucent solid", "#000000", R"({"key": "src", "type": 4, "name": "#40C08030", "size": [56, 28]})", 2,
         nullptr, "", true},
        {"black text over white", "#FFFFFF", kText, 24, nullptr, text("#FF000000"), true},
        {"dark grey text over white", "#FFFFFF", kText, 24, nullptr, text("#FF404040"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bare = draw(c, false);
        const std::vector<uint8_t> masked = draw(c, true);
        ASSERT_EQ(bare.size(), size_t(kCompWidth * kCompHeight * 4));
        ASSERT_EQ(masked.size(), bare.size());
        // The layer is there: some pixel is not the background.
        const int bg = c.bg == "#FFFFFF" ? 255 : c.bg == "#808080" ? 128 : 0;
        bool shows = false;
        for (size_t i = 0; i < bare.size(); ++i) shows = shows || (i % 4 != 3 && std::abs(bare[i] - bg) > 2);
        EXPECT_EQ(shows, c.shows);
        int largest = 0;
        size_t where = 0;
        for (size_t i = 0; i < bare.size(); ++i) {
            const int d = std::abs(int(bare[i]) - int(masked[i]));
            if (d > largest) {
                largest = d;
                where = i;
            }
        }
        const size_t texel = where / 4 * 4;
        EXPECT_LE(largest, 2) << "at (" << (where / 4) % kCompWidth << ", " << (where / 4) / kCompWidth << ") bare ("
                              << int(bare[texel]) << "," << int(bare[texel + 1]) << "," << int(bare[texel + 2])
                              << ") masked (" << int(masked[texel]) << "," << int(masked[texel + 1]) << ","
                              << int(masked[texel + 2]) << "); bare saved to "
                              << savePng(testName() + "_bare", bare, kCompWidth, kCompHeight) << ", masked to "
                              << savePng(testName() + "_masked", masked, kCompWidth, kCompHeight);
    }
    // The brown picture, bare or masked, is its straight colour over black.
    for (bool masked : {false, true}) {
        const std::vector<uint8_t> brown = draw(cases[0], masked);
        ASSERT_FALSE(brown.empty());
        const uint8_t* p = &brown[(16 * kCompWidth + 30) * 4];
        EXPECT_TRUE(colourNear(Rgba{p[0], p[1], p[2], p[3]}, Rgba{72, 58, 31, 255}, 2)) << masked;
    }
}

}  // namespace
}  // namespace qvtest
