// Every row of the effect table, drawn: the every-effect scene the table
// makes (also the benchmark's checksum scene, over the picture of
// tests/fixtures/templates/every-effect) shows at frame i a picture through
// the effect of the table's i-th name with its declared sample, loaded by the
// layer from its template JSON. Each effect is of its row's
// class, changes the picture (but for those that take no template
// parameters), and its clone draws the same pixels.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "effects/EffectTable.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

const char kFixture[] = "templates/every-effect/";

// Effects that read nothing from a template: only their setters change them.
// The face effects draw nothing without faces, which come from the caller.
const std::set<std::string> kNoTemplateParameters = {"VE_Face_Landmark_Display", "VE_Face_ReShape",
                                                     "VE_Level_Adjustment", "VE_Multi_Color_Adjust"};

const std::vector<EffectTable::Row>& rows() { return EffectTable::rows(); }

class EffectTableTest : public SceneTest {
protected:
    bool writeFixture(TemplateFolder& folder, const std::string& config) {
        return folder.writeConfig(config) &&
               folder.writeFile("assets/picture.png", readFixture(std::string(kFixture) + "assets/picture.png"));
    }

    // The effect's own target, as drawn last.
    static std::vector<uint8_t> output(RenderEffect* effect) {
        GLRenderDestination* d = effect->getDestination();
        if (!d) return {};
        return readTexture(effect->getOutputTexture(), d->width(), d->height());
    }
};

// The scene shows row i's effect, with its sample, on the layer named after
// it at frame i.
TEST_F(EffectTableTest, SceneShowsEveryRowInOrder) {
    rapidjson::Document d;
    d.Parse(EffectTable::everyEffectTemplate().c_str());
    ASSERT_FALSE(d.HasParseError());
    EXPECT_EQ(d["comps"][0]["duration"].GetInt(), int(rows().size()));
    const rapidjson::Value& layers = d["comps"][0]["layers"];
    size_t row = 0;
    for (const auto& layer : layers.GetArray()) {
        if (!layer.HasMember("effects")) continue;
        ASSERT_LT(row, rows().size());
        SCOPED_TRACE(rows()[row].matchName);
        EXPECT_EQ(std::string(layer["uuid"].GetString()), rows()[row].matchName);
        EXPECT_EQ(layer["range"][0].GetInt(), int(row)) << "shown at frame " << row;
        ASSERT_EQ(layer["effects"].Size(), 1u);
        EXPECT_EQ(std::string(layer["effects"][0]["name"].GetString()), rows()[row].matchName);
        EXPECT_EQ(layer["effects"][0].HasMember("data"), rows()[row].sample != nullptr);
        ++row;
    }
    EXPECT_EQ(row, rows().size()) << "one layer per row of the table";
}

TEST_F(EffectTableTest, EveryRowCreatesDrawsAndClones) {
    const std::string config = EffectTable::everyEffectTemplate();

    // The picture alone: the first effect's layer without its effect.
    TemplateFolder plainFolder("every_effect_plain");
    ASSERT_TRUE(writeFixture(plainFolder, withJsonValue(config, "/comps/0/layers/2/effects", "[]")));
    std::vector<uint8_t> plain;
    {
        std::unique_ptr<Config> loaded(new Config(plainFolder.path()));
        Context context(loaded.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        drawFrame(context);
        plain = frame(context);
    }

    TemplateFolder folder("every_effect");
    ASSERT_TRUE(writeFixture(folder, config));
    std::unique_ptr<Config> loaded(new Config(folder.path()));
    Context context(loaded.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    ASSERT_EQ(context.width(true), 320);
    for (size_t row = 0; row < rows().size(); ++row) {
        const EffectTable::Row& entry = rows()[row];
        SCOPED_TRACE(entry.matchName);
        while (context.currentLocalTime() < long(row)) ASSERT_TRUE(context.stepForward());
        drawFrame(context);
        const std::vector<uint8_t> shown = frame(context);
        if (kNoTemplateParameters.count(entry.matchName))
            EXPECT_EQ(shown, plain) << "no parameters: the picture as it is";
        else
            EXPECT_NE(shown, plain) << "the effect changes the picture";

        RenderLayer* layer = context.layer(entry.matchName);
        ASSERT_NE(layer, nullptr);
        ASSERT_EQ(layer->numEffects(), 1u);
        RenderEffect* effect = layer->getEffectByIndex(0);
        std::unique_ptr<RenderEffect> ofRow(static_cast<RenderEffect*>(entry.clone(effect, layer)));
        EXPECT_NE(ofRow, nullptr) << "the layer's effect is of the row's class";

        // The effect and its clone, drawn on the layer's picture at its first frame.
        std::unique_ptr<RenderEffect> clone(RenderEffectManager::cloneEffect(effect, layer));
        ASSERT_NE(clone, nullptr);
        const GLTexture input = layer->getSourceTexture();
        ASSERT_NE(input.id, 0u);
        effect->draw(input, 0);
        const std::vector<uint8_t> original = output(effect);
        clone->draw(input, 0);
        EXPECT_FALSE(original.empty());
        EXPECT_EQ(output(clone.get()), original) << "a clone draws what its source draws";
    }
}

// Tools store the colour of a transparent pixel as they like: black, white.
// It cannot be seen, so no effect may show it: a soft white disc saved with
// black and with white around it gives every effect's frame alike, drawn at
// its size and scaled down.
TEST_F(EffectTableTest, NoEffectShowsTheColourOfTransparentPixels) {
    const auto disc = [](uint8_t hidden) {
        return pngBytes(160, 90, [hidden](int x, int y) {
            const double d = std::hypot(x + 0.5 - 80.0, y + 0.5 - 45.0);
            const double a = std::min(std::max((35.0 - d) / 10.0, 0.0), 1.0);
            const uint8_t alpha = static_cast<uint8_t>(std::lround(a * 255.0));
            return alpha == 0 ? Rgba{hidden, hidden, hidden, 0} : Rgba{255, 255, 255, alpha};
        });
    };
    const std::string placed = R"("transform": {"a": [0, 0], "p": [80, 45]})";
    for (const char* scale : {"", R"(, "s": [0.7, 0.7])"}) {
        std::string config = EffectTable::everyEffectTemplate();
        const std::string scaled = placed.substr(0, placed.size() - 1) + scale + "}";
        for (size_t at = config.find(placed); at != std::string::npos; at = config.find(placed, at + scaled.size()))
            config.replace(at, placed.size(), scaled);
        std::vector<std::vector<uint8_t>> frames[2];
        for (int white = 0; white < 2; ++white) {
            TemplateFolder folder(white ? "hidden_white" : "hidden_black");
            ASSERT_TRUE(folder.writeConfig(config));
            ASSERT_TRUE(folder.writeFile("assets/picture.png", disc(white ? 255 : 0)));
            std::unique_ptr<Config> loaded(new Config(folder.path()));
            Context context(loaded.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            for (size_t row = 0; row < rows().size(); ++row) {
                while (context.currentLocalTime() < long(row)) ASSERT_TRUE(context.stepForward());
                drawFrame(context);
                frames[white].push_back(frame(context));
            }
        }
        for (size_t row = 0; row < rows().size(); ++row) {
            SCOPED_TRACE(std::string(rows()[row].matchName) + (*scale ? " at 0.7" : " at 1"));
            const std::vector<uint8_t>& black = frames[0][row];
            const std::vector<uint8_t>& white = frames[1][row];
            ASSERT_EQ(black.size(), white.size());
            int worst = 0;
            size_t where = 0;
            for (size_t i = 0; i < black.size(); ++i) {
                const int d = std::abs(int(black[i]) - int(white[i]));
                if (d > worst) worst = d, where = i / 4;
            }
            EXPECT_LE(worst, 2) << "at pixel (" << where % 320 << ", " << where / 320 << ") of the rows read";
        }
    }
}

}  // namespace
