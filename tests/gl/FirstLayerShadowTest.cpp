// The first layer of a composition has nothing below it: its blend mode and
// its drop shadow's blend mode draw as Normal there. The docs' drop-shadow
// example with every mode on the layer and on the shadow, and a picture, a
// video and a precomposition with a shadow, first in the main composition
// or first in a precomposition, each equal to the same with Normal.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "DocExamples.h"
#include "MediaFixtures.h"
#include "SceneFixture.h"

namespace qvtest {
namespace {

std::string withModes(const std::string& json, const std::string& layer, int blend, int shadow) {
    std::string out = withJsonValue(json, layer + "/blend", std::to_string(blend));
    return withJsonValue(out, layer + "/layerStyles/0/data/0", std::to_string(shadow));
}

class FirstLayerShadowTest : public SceneTest {
protected:
    // The first frame of a template folder holding `files` and config.json.
    std::vector<uint8_t> render(const std::string& json) {
        for (const auto& file : mFiles) mFolder.writeFile(file.first, file.second);
        std::unique_ptr<Config> config = load(mFolder, json);
        EXPECT_TRUE(config && config->mValid);
        if (!config || !config->mValid) return {};
        Context context(config.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return {};
        drawFrame(context);
        return frame(context);
    }

    // Every blend mode of the layer at `pointer` (with the given shadow
    // mode for each) draws as both Normal.
    void expectModesDrawAsNormal(const std::string& json, const std::string& pointer,
                                 const std::vector<std::pair<int, int>>& modes) {
        const std::vector<uint8_t> normal = render(withModes(json, pointer, 0, 0));
        ASSERT_FALSE(normal.empty());
        ASSERT_LT(*std::min_element(normal.begin(), normal.end()), 100) << "the shadow is drawn";
        for (const auto& m : modes) {
            const std::vector<uint8_t> got = render(withModes(json, pointer, m.first, m.second));
            ASSERT_EQ(got.size(), normal.size()) << "layer mode " << m.first << ", shadow mode " << m.second;
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(normal[i])));
            EXPECT_LE(worst, 2) << "layer mode " << m.first << ", shadow mode " << m.second;
        }
    }

    TemplateFolder mFolder{"first_shadow"};
    std::map<std::string, std::string> mFiles;
};

TEST_F(FirstLayerShadowTest, DocsExampleDrawsEveryModeAsNormal) {
    const std::string json = documentExamples(docPath("template-format.md"))["drop-shadow"]["config.json"];
    ASSERT_FALSE(json.empty());
    std::vector<std::pair<int, int>> modes;
    for (int m = 1; m <= 28; ++m) {
        modes.emplace_back(m, 0);
        modes.emplace_back(m, 3);
        modes.emplace_back(0, m);
    }
    expectModesDrawAsNormal(json, "/comps/0/layers/0", modes);
}

// A 40x40 layer with a shadow showing `source`, the first of the main
// composition or of a precomposition of the main size that the main
// composition shows.
std::string sceneWith(const std::string& source, bool inPrecomposition) {
    const std::string layer = R"({"uuid": "first", "type": 1, "source": ")" + source +
                              R"(", "range": [0, 0, 25], "transform": {"a": [0, 0], "p": [60, 20]},
        "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0, 0, 0, 1, 90, 10, 2]}]})";
    const std::string mainLayers =
        inPrecomposition ? R"({"uuid": "holder", "type": 1, "source": "holderComp", "range": [0, 0, 25]})" : layer;
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [160, 90], "duration": 25, "fps": 25, "bg": "#808080", "layers": [)" +
           mainLayers + R"(]},
    {"name": "holder", "size": [160, 90], "duration": 25, "fps": 25, "layers": [)" + layer + R"(]},
    {"name": "square", "size": [40, 40], "duration": 25, "fps": 25,
     "layers": [{"uuid": "s", "type": 1, "source": "white", "range": [0, 0, 25]}]}],
  "assets": [{"key": "white", "type": 4, "name": "#FFFFFF", "size": [40, 40]},
    {"key": "picture", "type": 1, "name": "picture.png", "size": [40, 40]},
    {"key": "video", "type": 1, "name": "video.mp4", "size": [40, 40]},
    {"key": "squareComp", "type": 3, "name": "square", "size": [40, 40]},
    {"key": "holderComp", "type": 3, "name": "holder", "size": [160, 90]}]})";
}

TEST_F(FirstLayerShadowTest, EveryKindFirstAnywhereDrawsEveryModeAsNormal) {
    TempFolder media("first_shadow_media");
    const std::string video = media.path() + "/video.mp4";
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=40x40:r=25:d=1", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", video}))
        << lastProgramErrors();
    std::ifstream in(video, std::ios::binary);
    mFiles["assets/video.mp4"] = std::string(std::istreambuf_iterator<char>(in), {});
    mFiles["assets/picture.png"] = Picture::quadrants(40, 40).png();
    std::vector<std::pair<int, int>> modes;
    for (int m = 1; m <= 28; ++m) modes.emplace_back(m, m % 2 ? 3 : 0);
    for (const char* source : {"white", "picture", "video", "squareComp"})
        for (bool inPrecomposition : {false, true}) {
            SCOPED_TRACE(std::string(source) + (inPrecomposition ? " in a precomposition" : " in the main composition"));
            expectModesDrawAsNormal(sceneWith(source, inPrecomposition),
                                    inPrecomposition ? "/comps/1/layers/0" : "/comps/0/layers/0", modes);
        }
}

}  // namespace
}  // namespace qvtest
