// A template's look-up effect whose table picture cannot be loaded: the photo
// layer is drawn as without the effect, never black, and the table is named
// once.
#include <functional>
#include <memory>
#include <string>

#include "SceneFixture.h"
#include "TextFixtures.h"

namespace qvtest {
namespace {

class LookUpTableFileTest : public SceneTest {};

// A 40 x 20 photo with the look-up effect; its table layer "tbl" sits off the frame.
std::string lookUpTemplate() {
    // The effect finds its table by the layer id "tbl". That layer stands at (1000, 1000), far
    // outside the 40 x 20 frame, so its own drawing cannot touch the pixels probed later.
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [40, 20], "duration": 2, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "tbl", "type": 1, "source": "lut", "range": [0, 0, 2],
                    "transform": {"a": [0, 0], "p": [1000, 1000]}},
                   {"uuid": "photo", "type": 1, "source": "photo", "range": [0, 0, 2],
                    "transform": {"a": [0, 0], "p": [0, 0]},
                    "effects": [{"name": "VE_Look_Up_Image", "data": {"layer": "tbl", "type": 2}}]}]}],
      "assets": [{"key": "lut", "type": 1, "name": "lut.png", "size": [64, 64]},
                 {"key": "photo", "type": 1, "name": "photo.png", "size": [40, 20]}]})";
}

TEST_F(LookUpTableFileTest, PhotoIsDrawnWithoutAnUnusableTable) {
    const Rgba photo{200, 60, 20, 255};
    const struct {
        const char* label;
        // Puts the table file into the folder, or leaves it out: the first case writes nothing,
        // the second writes plain text under the picture's name.
        std::function<void(TemplateFolder&)> table;
        const char* cause;
    } cases[] = {
        {"missing", [](TemplateFolder&) {}, "the file does not exist"},
        {"not a picture", [](TemplateFolder& f) { f.writeFile("assets/lut.png", "no picture here"); },
         "it is no picture that can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemplateFolder folder("lut_file");
        // The photo is valid in both cases, so the table is the one asset that fails.
        folder.writeFile("assets/photo.png", solidPng(40, 20, photo));
        c.table(folder);
        std::unique_ptr<Config> config = load(folder, lookUpTemplate());
        ASSERT_TRUE(config && config->mValid);
        // Declared after the config it points to, so it is destroyed first, and outside the
        // lambda, so the last frame can still be probed afterwards.
        std::unique_ptr<Context> context;
        const std::string log = captureLog([&] {
            context.reset(new Context(config.get(), nullptr, true, 0, -1));
            // Two frames are drawn because a message logged per frame would show up twice.
            for (long long frame = 0; frame < 2; ++frame) {
                context->setCurrentCompTime(frame);
                drawFrame(*context);
            }
        });
        // The background is black, so the photo's colour at the centre and in the corner proves
        // that the layer was drawn.
        EXPECT_TRUE(probe(*context, 20, 10, photo, 1));
        EXPECT_TRUE(probe(*context, 0, 0, photo, 1));
        const std::string named = "Look-up filter VE_Look_Up_Image of layer 'photo': its table ";
        const std::string line = lineWith(log, named);
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(line.find("lut.png"), std::string::npos) << line;
        EXPECT_NE(line.find(c.cause), std::string::npos) << line;
        // First and last occurrence coincide when the text appears once. They would also coincide
        // if it were absent, but the checks on the line above already fail in that case.
        EXPECT_EQ(log.find(named), log.rfind(named)) << "named once: " << log;
        EXPECT_EQ(context->failedReplacements(), 0) << "the template's own effect is no caller's replacement";
    }
}

}  // namespace
}  // namespace qvtest
