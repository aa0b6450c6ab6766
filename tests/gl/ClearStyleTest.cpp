// A style that adds nothing changes nothing beside another style: a picture
// with soft edges and a translucent hole, with a drop shadow, draws the same
// with a clear stroke (each position) or a clear colour overlay added, over
// a layer and over nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "SceneFixture.h"

namespace qvtest {
namespace {

// 40x30: soft edges 4 pixels wide and a hole at 35 % in the middle.
Picture softPicture() {
    return Picture::of(40, 30, [](int x, int y) {
        // The distance to the nearest border counts from 1 at the outermost pixel, so alpha runs
        // 64, 128, 192 and then 256, cut to 255 before the cast, which would otherwise wrap it to
        // 0.
        const int edge = std::min(std::min(x + 1, 40 - x), std::min(y + 1, 30 - y));
        uint8_t alpha = static_cast<uint8_t>(std::min(255, edge * 64));
        // 89 of 255 is about 35 %; the hole covers 12x10 pixels.
        if (x >= 14 && x < 26 && y >= 10 && y < 20) alpha = 89;
        // The largest values are 60 + 39 * 4 = 216 and 40 + 29 * 5 = 185, so neither ramp
        // overflows a byte.
        return Rgba{static_cast<uint8_t>(60 + x * 4), 200, static_cast<uint8_t>(40 + y * 5), alpha};
    });
}

// The styles text is spliced in straight after the drop shadow object, so it must be empty or
// start with a comma. The ground layer text likewise brings its own trailing comma.
std::string scene(const std::string& styles, bool overLayer) {
    const std::string ground =
        R"({"uuid": "ground", "type": 1, "source": "grey", "range": [0, 0, 2]},)";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [120, 80], "duration": 2, "fps": 25, "bg": "#000000",
    "layers": [)" + (overLayer ? ground : std::string()) +
           R"({"uuid": "soft", "type": 1, "source": "soft", "range": [0, 0, 2],
       "transform": {"a": [0, 0], "p": [40, 20]},
       "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0.1, 0.1, 0.6, 0.9, 135, 6, 3]})" +
           styles + R"(]}]}],
  "assets": [{"key": "soft", "type": 1, "name": "soft.png", "size": [40, 30]},
    {"key": "grey", "type": 4, "name": "#A0A0A0", "size": [120, 80]}]})";
}

class ClearStyleTest : public SceneTest {
protected:
    std::vector<uint8_t> render(const std::string& json) {
        TemplateFolder folder("clear_style");
        folder.writeFile("assets/soft.png", softPicture().png());
        std::unique_ptr<Config> config = load(folder, json);
        // A function that returns a value cannot use ASSERT, so failures are recorded and an empty
        // frame is returned, which the caller's size checks then stop on.
        EXPECT_TRUE(config && config->mValid);
        if (!config || !config->mValid) return {};
        // The context is handed a plain pointer to the config; being declared later, it is
        // destroyed first.
        Context context(config.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return {};
        drawFrame(context);
        return frame(context);
    }
};

TEST_F(ClearStyleTest, ClearStyleBesideADropShadowChangesNothing) {
    for (bool overLayer : {false, true}) {
        const std::vector<uint8_t> shadow = render(scene("", overLayer));
        // Without this, two failed renders would compare as equal empty frames.
        ASSERT_FALSE(shadow.empty());
        for (const char* clear : {R"(, {"name": "frameFX/enabled", "data": [0, 1, 0, 0, 0, 3, 1]})",
                                  R"(, {"name": "frameFX/enabled", "data": [0, 1, 0, 0, 0, 3, 2]})",
                                  R"(, {"name": "frameFX/enabled", "data": [0, 1, 0, 0, 0, 3, 3]})",
                                  R"(, {"name": "solidFill/enabled", "data": [0, 1, 0, 0, 0]})"}) {
            const std::vector<uint8_t> got = render(scene(clear, overLayer));
            // Equal sizes keep the loop below from reading past the end of the reference frame.
            ASSERT_EQ(got.size(), shadow.size()) << clear;
            int worst = 0;
            size_t at = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (std::abs(int(got[i]) - int(shadow[i])) > worst) worst = std::abs(int(got[i]) - int(shadow[i])), at = i;
            // Up to 2 levels per channel are allowed for rounding. The byte index is turned into a
            // pixel of the 120 wide frame: byte 9762 is pixel 2440, which is 40,20, the picture's
            // top left corner.
            EXPECT_LE(worst, 2) << clear << (overLayer ? " over a layer" : " over nothing") << ", at pixel "
                                << at / 4 % 120 << "," << at / 4 / 120;
        }
    }
}

}  // namespace
}  // namespace qvtest
