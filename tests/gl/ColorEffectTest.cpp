// The colour adjustment effects on real frames: their formulas against CPU
// references, defaults without rows, the frame pick from a data file, flagged
// inputs, copies and the GL state they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "EffectTestHarness.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "effects/ColorChannelAdjustment.h"
#include "effects/ColorEffectBase.h"
#include "effects/EffectRows.h"
#include "foundation/JsonFields.h"
#include "gl/GLShader.h"
#include "project/Config.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

class ColorEffectTest : public qvtest::EffectTestHarness {};

// A colour effect of one number, written as the guide's recipe has a new one
// written: it scales the colour by an amount from 0 to 1 and names any other
// amount, overriding nothing of its base but checkRow.
class TestOneNumberEffect : public ColorEffectBase {
public:
    explicit TestOneNumberEffect(RenderLayer* layer)
        : ColorEffectBase(layer,
                          "uniform float amount;\n"
                          "void main() {\n"
                          "    vec4 c = texture2D(texture, textureCoords);\n"
                          "    gl_FragColor = vec4(c.rgb * amount, c.a);\n"
                          "}\n",
                          RowKind::kScalar, {1.0f}) {}
    std::string matchName() const override { return "Test One Number"; }

protected:
    // A bad row is only reported, not altered or refused: the amount is named in the log and then
    // drawn, so 2 doubles the colour. row[0] needs a row of at least one number.
    void checkRow(const std::vector<double>& row) const override {
        // Written as a negated range so that NaN, for which both comparisons are false, is
        // reported too; 0 and 1 themselves pass.
        if (!(row[0] >= 0 && row[0] <= 1))
            Json::unusable("data", namedNumber("amount", row[0]), "an amount from 0 to 1", "drawn as written");
    }
    void setEffectUniforms(GLShader& shader, GLTexture) override { shader.setUniform1f("amount", values()[0]); }
};

// The hue turn and saturation on 0..1 channels.
Rgba hueReference(Rgba in, float hue, float saturation) {
    const float r = in[0] / 255.0f, g = in[1] / 255.0f, b = in[2] / 255.0f;
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    float i = 0.595716f * r - 0.274453f * g - 0.321263f * b;
    float q = 0.211456f * r - 0.522591f * g + 0.31135f * b;
    // The hue is in degrees and is taken away from the angle, so its sign matters. fmod keeps the
    // sign of its first argument: -370 gives -10 and 720 gives 0. The factor 0.017453292 turns
    // degrees into radians.
    const float angle = std::atan2(q, i) - std::fmod(hue, 360.0f) * 0.017453292f;
    const float chroma = std::sqrt(i * i + q * q);
    i = chroma * std::cos(angle);
    q = chroma * std::sin(angle);
    float c[3] = {y + 0.9563f * i + 0.6210f * q, y - 0.2721f * i - 0.6474f * q, y - 1.1070f * i + 1.7046f * q};
    // Saturation uses luma weights of its own, not those of y, on the colour already turned;
    // sharing the weights would shift the expected bytes.
    const float l = 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2];
    Rgba out{0, 0, 0, in[3]};
    for (int k = 0; k < 3; ++k) {
        // Mixes from the grey l towards the channel: saturation 0 gives l, 1 the channel itself,
        // and more than 1 goes past it. The clamp has to come before the cast, since a rounded
        // value outside 0..255 does not fit a byte.
        const float v = std::fmin(1.0f, std::fmax(0.0f, l + (c[k] - l) * saturation));
        out[k] = static_cast<uint8_t>(std::lround(v * 255.0f));
    }
    return out;
}

// A positive channel amount moves the channel towards full: 0.5 on red 51 gives 0.2 + 0.5 * 0.8 =
// 0.6, or 153. A negative one scales it down: -0.5 on 40 gives 20. Saturation 0 turns a lone red
// of 51 into its luma, 51 * 0.2125 = 11. Contrast scales around the middle, then adds brightness
// over 100: 191 with [2,-50] gives (0.749 - 0.5) * 2 + 0.5 - 0.5 = 0.498, or 127.
TEST_F(ColorEffectTest, FormulasAndDefaults) {
    // Gamma raises the channel to the number: 128 with 2 gives 0.502 squared, 0.252, or 64.
    // Wrapped in an array the same 2 is not taken, and the picture comes out as it went in. The
    // powers 0 and -1 are listed for a channel of 0, which must come out full. Cases without
    // "data" pin the defaults, and those of contrast turn 51 into 255 rather than leave the
    // picture alone.
    const struct {
        const char* json;
        Rgba in, want;
    } cases[] = {
        {R"({"name":"VE_Color_Channel_Adjustment","data":[0.5,0,0,1]})", {51, 0, 0, 255}, {153, 0, 0, 255}},
        {R"({"name":"VE_Color_Channel_Adjustment","data":[-1,0,0,1]})", {51, 40, 30, 255}, {0, 40, 30, 255}},
        {R"({"name":"VE_Color_Channel_Adjustment","data":[1,-0.5,0,1]})", {51, 40, 30, 255}, {255, 20, 30, 255}},
        {R"({"name":"VE_Color_Channel_Adjustment","data":[0,0,0,0]})", {51, 0, 0, 255}, {11, 11, 11, 255}},
        {R"({"name":"VE_Color_Channel_Adjustment","data":[0,0,0,2]})", {51, 102, 153, 255}, {8, 110, 211, 255}},
        {R"({"name":"VE_Color_Channel_Adjustment","data":[0.5,0,0,1]})", {51, 0, 0, 0}, {153, 0, 0, 0}},
        {R"({"name":"VE_Color_Channel_Adjustment"})", {51, 102, 153, 200}, {51, 102, 153, 200}},
        {R"({"name":"VE_Contrast","data":[2,-50]})", {191, 191, 191, 255}, {127, 127, 127, 255}},
        {R"({"name":"VE_Contrast","data":[0,0]})", {10, 200, 90, 64}, {128, 128, 128, 64}},
        {R"({"name":"VE_Contrast","data":[1,50]})", {10, 100, 90, 255}, {138, 228, 218, 255}},
        {R"({"name":"VE_Contrast"})", {51, 102, 153, 128}, {255, 255, 255, 128}},
        {R"({"name":"VE_Gamma","data":2})", {128, 255, 0, 255}, {64, 255, 0, 255}},
        // Straight colour: a half-transparent pixel's channels as stored.
        {R"({"name":"VE_Gamma","data":2})", {128, 255, 0, 128}, {64, 255, 0, 128}},
        {R"({"name":"VE_Gamma","data":[2]})", {128, 255, 0, 255}, {128, 255, 0, 255}},
        {R"({"name":"VE_Gamma","data":0})", {0, 128, 255, 255}, {255, 255, 255, 255}},
        {R"({"name":"VE_Gamma","data":-1})", {0, 255, 0, 77}, {255, 255, 255, 77}},
        {R"({"name":"VE_Hue_And_Saturation","data":[0,0]})", {51, 102, 153, 255}, {95, 95, 95, 255}},
        {R"({"name":"VE_Hue_And_Saturation","data":[0,1]})", {51, 102, 153, 255}, {51, 102, 153, 255}},
        {R"({"name":"VE_Hue_And_Saturation","data":[720,1]})", {200, 40, 90, 255}, {200, 40, 90, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(near(colourOf(c.json, c.in), c.want, 1));
    }
}

TEST_F(ColorEffectTest, ColourMappingFormulasAndDefaults) {
    // Three RGBA colours, for dark, middle and bright, then the share of the original that is
    // mixed back in. Grey 64 lies at 0.251, half-way from black to red, so share 0 gives 128, 0,
    // 0; share 0.5 averages that with 64, 64, 64 to 96, 32, 32.
    const char* tritone = R"({"name":"ADBE Tritone","data":[0,0,0,1, 1,0,0,1, 1,1,1,1, 0]})";
    // Two RGBA colours, for black and for white, then an amount whose sense is the reverse of the
    // tritone's: 1 gives the full mapping and 0 the original picture.
    const char* tint = R"({"name":"ADBE Tint","data":[0,0,1,1, 1,1,0,1, 1]})";
    // Removing the matte m solves the stored colour for the one before mixing: (c - m * (1 - a)) /
    // a. With a white matte, 191 at alpha 128 gives (0.749 - 0.498) / 0.502 = 0.5, or 128. Alpha 0
    // has no such solution and must return the input; at alpha 255 the matte has no share. Without
    // "data" the numbers are those of a black matte.
    const struct {
        const char* json;
        Rgba in, want;
    } cases[] = {
        {tritone, {64, 64, 64, 255}, {128, 0, 0, 255}},
        {tritone, {128, 128, 128, 200}, {255, 2, 2, 200}},
        {tritone, {191, 191, 191, 255}, {255, 127, 127, 255}},
        {R"({"name":"ADBE Tritone","data":[0,0,0,1, 1,0,0,1, 1,1,1,1, 0.5]})", {64, 64, 64, 255}, {96, 32, 32, 255}},
        {R"({"name":"ADBE Tritone"})", {200, 40, 90, 255}, {200, 40, 90, 255}},
        {tint, {0, 0, 0, 255}, {0, 0, 255, 255}},
        {tint, {255, 255, 255, 255}, {255, 255, 0, 255}},
        {R"({"name":"ADBE Tint","data":[0,0,1,1, 1,1,0,1, 0]})", {200, 40, 90, 255}, {200, 40, 90, 255}},
        {R"({"name":"ADBE Tint"})", {51, 102, 153, 255}, {95, 95, 95, 255}},
        {R"({"name":"ADBE Remove Color Matting","data":[0,0,0,1]})", {64, 64, 64, 128}, {128, 128, 128, 128}},
        {R"({"name":"ADBE Remove Color Matting","data":[1,1,1,1]})", {191, 191, 191, 128}, {128, 128, 128, 128}},
        {R"({"name":"ADBE Remove Color Matting","data":[1,1,1,1]})", {10, 20, 30, 0}, {10, 20, 30, 0}},
        {R"({"name":"ADBE Remove Color Matting","data":[1,0,0,1]})", {10, 20, 30, 255}, {10, 20, 30, 255}},
        {R"({"name":"ADBE Remove Color Matting"})", {64, 32, 16, 128}, {128, 64, 32, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(near(colourOf(c.json, c.in), c.want, 1));
    }
}

TEST_F(ColorEffectTest, HueTurnsByTheAngleModuloAFullTurn) {
    const Rgba in{200, 90, 40, 255};
    const Rgba minusTen = colourOf(R"({"name":"VE_Hue_And_Saturation","data":[-10,1]})", in);
    EXPECT_TRUE(near(minusTen, hueReference(in, -10, 1), 1));
    // Without this, a shader and a reference that both ignored the hue would agree with each other
    // and pass.
    EXPECT_FALSE(near(minusTen, in, 2)) << "the colour turns";
    EXPECT_TRUE(near(colourOf(R"({"name":"VE_Hue_And_Saturation","data":[-370,1]})", in), minusTen, 1));
    EXPECT_TRUE(near(colourOf(R"({"name":"VE_Hue_And_Saturation","data":[90,0.5]})", in),
                     hueReference(in, 90, 0.5f), 1));
    EXPECT_TRUE(near(colourOf(R"({"name":"VE_Hue_And_Saturation"})", in), hueReference(in, 1, 1), 1))
        << "without rows the hue turns by one degree";
}

// The entry "x" is not a row at all and takes up no frame: [0,0] moves up to frame 2, which is why
// 128 is wanted there. A row with a bad number inside it behaves differently and keeps its frame,
// as the next test shows. Frames past the end, and the negative one, take the last row.
TEST_F(ColorEffectTest, RowsFromADataFileFollowTheFrame) {
    qvtest::TemplateFolder folder("effect");
    ASSERT_TRUE(folder.writeFile("datas/contrast.json", R"([[1,0],[2,-50],"x",[0,0]])"));
    Config config("{}", folder.path());
    const Rgba grey{64, 64, 64, 255};
    // Grey 64 shows which row was used: [1,0] keeps it, [2,-50] gives (0.251 - 0.5) * 2 = -0.498,
    // clamped to 0, and [0,0] gives 128 whatever goes in.
    const struct {
        long long frame;
        uint8_t want;
    } cases[] = {{0, 64}, {1, 0}, {2, 128}, {1000, 128}, {-1, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const Rgba got = colourOf(R"({"name":"VE_Contrast","data":"contrast.json"})", grey, &config, c.frame);
        EXPECT_TRUE(near(got, Rgba{c.want, c.want, c.want, 255}, 1));
        EXPECT_TRUE(layer()->getEffectByIndex(0)->hasAnimation());
    }
    makeLayer(4, 4);
    // An inline row is the same for all frames, so it does not count as animation.
    EXPECT_FALSE(addEffect(R"({"name":"VE_Contrast","data":[1,0]})")->hasAnimation());
    // A one-number effect takes bare numbers as rows. The string is dropped as "x" was, so frame 1
    // draws with 2.
    ASSERT_TRUE(folder.writeFile("datas/gamma.json", R"([1,"s",2])"));
    RenderEffect* gamma = addEffect(R"({"name":"VE_Gamma","data":"gamma.json"})", &config);
    EXPECT_TRUE(gamma->hasAnimation());
    EXPECT_TRUE(near(drawEffect(gamma, upload(Picture::solid(4, 4, {128, 128, 128, 255})), 0).at(0, 0),
                     Rgba{128, 128, 128, 255}, 1));
    EXPECT_TRUE(near(drawEffect(gamma, upload(Picture::solid(4, 4, {128, 128, 128, 255})), 1).at(0, 0),
                     Rgba{64, 64, 64, 255}, 1));
}

// A row holding something other than a number is absent: inline, the effect
// draws as without "data"; in a data file its frame takes the row before (or,
// first in the file, the values without "data") and later rows keep their frames.
TEST_F(ColorEffectTest, RowsWithANonNumberAreTreatedAsAbsent) {
    qvtest::TemplateFolder folder("absent_rows");
    ASSERT_TRUE(folder.writeFile("datas/middle.json", R"([[1,0],["a",1],[2,-50]])"));
    ASSERT_TRUE(folder.writeFile("datas/first.json", R"([[null,1],[2,-50]])"));
    Config config("{}", folder.path());
    const Rgba colour{51, 102, 153, 128}, grey{64, 64, 64, 255};
    // In middle.json frame 1 repeats [1,0], which keeps the grey, and [2,-50] stays at frame 2. In
    // first.json no row comes before the bad one, so frame 0 is white from the defaults. The tint
    // has one bad entry among nine numbers, and the whole row is given up, not just that colour.
    const struct {
        const char* json;
        Rgba in;
        long long frame;
        Rgba want;
    } cases[] = {
        {R"({"name":"VE_Contrast","data":["a",1]})", colour, 0, {255, 255, 255, 128}},
        {R"({"name":"ADBE Tint","data":[0,0,1,1, "w",1,0,1, 1]})", colour, 0, {95, 95, 95, 128}},
        {R"({"name":"VE_Contrast","data":"middle.json"})", grey, 0, grey},
        {R"({"name":"VE_Contrast","data":"middle.json"})", grey, 1, grey},
        {R"({"name":"VE_Contrast","data":"middle.json"})", grey, 2, {0, 0, 0, 255}},
        {R"({"name":"VE_Contrast","data":"first.json"})", grey, 0, {255, 255, 255, 255}},
        {R"({"name":"VE_Contrast","data":"first.json"})", grey, 1, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json) + " at frame " + std::to_string(c.frame));
        const Rgba got = colourOf(c.json, c.in, &config, c.frame);
        EXPECT_TRUE(near(got, c.want, 1)) << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2]);
    }
}

// A single number of "data", inline or a row of a data file, reaches the
// effect's row check: each one out of range is named in a WARNING, and drawn.
TEST_F(ColorEffectTest, SingleNumbersAreCheckedAsRowsAre) {
    qvtest::TemplateFolder folder("one_number");
    // Two amounts are out of range, -1 and 3, but one warning is expected and it names -1. The
    // frame drawn is 2, whose own amount 0.25 is fine, so the check covers the rows of the file
    // and not just the one in use.
    ASSERT_TRUE(folder.writeFile("datas/amounts.json", "[0.5, -1, 0.25, 3]"));
    Config config("{}", folder.path());
    const Rgba in{200, 100, 50, 255};
    const struct {
        const char* json;
        long long frame;
        std::vector<std::string> named;  // in WARNING lines
        Rgba want;
    } cases[] = {
        {R"({"data": 0.5})", 0, {}, {100, 50, 25, 255}},
        {R"({"data": 1})", 0, {}, in},
        {R"({"data": 2})", 0,
         {"config.json: layer s, effect Test One Number: \"data\" is the amount 2, expected an amount from 0 to 1; "
          "drawn as written"}, {255, 200, 100, 255}},
        // A file's rows are named once a file, by the first out of range.
        {R"({"data": "amounts.json"})", 2,
         {"amounts.json: layer s, effect Test One Number: \"data\" is the amount -1, expected"}, {50, 25, 13, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        makeLayer(4, 4);
        // Where the loader of a template reads the effect.
        Json::ReadPlace place(folder.path() + "/config.json", "layer s, effect Test One Number");
        // Only the adding is captured, because the row check speaks while the data is read. place
        // has to exist by then: it supplies the file, layer and effect named at the start of the
        // message.
        const std::string log = qvtest::captureLog([&] { add<TestOneNumberEffect>(c.json, &config); });
        size_t warnings = 0;
        for (size_t at = log.find("[WARNING]"); at != std::string::npos; at = log.find("[WARNING]", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.named.size()) << log;
        for (const std::string& named : c.named) EXPECT_NE(log.find(named), std::string::npos) << log;
        EXPECT_TRUE(near(flatColour(in, c.frame), c.want, 1));
    }
}

// The effects get neutral values, or defaults that keep these opaque colours, so red and blue can
// change places only if the picture is turned over.
TEST_F(ColorEffectTest, FlaggedInputComesOutUprightAndUnflagged) {
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    Picture picture = Picture::solid(4, 4, blue);
    picture.setRow(0, red);
    for (const char* json : {R"({"name":"VE_Color_Channel_Adjustment","data":[0,0,0,1]})",
                             R"({"name":"VE_Contrast","data":[1,0]})", R"({"name":"VE_Gamma","data":1})",
                             R"({"name":"VE_Hue_And_Saturation","data":[0,1]})",
                             R"({"name":"ADBE Tritone"})", R"({"name":"ADBE Remove Color Matting"})"}) {
        for (bool flagged : {true, false}) {
            SCOPED_TRACE(std::string(json) + (flagged ? " flagged" : " unflagged"));
            makeLayer(4, 4);
            RenderEffect* effect = addEffect(json);
            const Picture out = drawLayer(upload(picture, flagged), 0);
            ASSERT_EQ(out.width, 4);
            EXPECT_TRUE(near(out.at(2, 0), red, 1));
            EXPECT_TRUE(near(out.at(2, 3), blue, 1));
            // The output's flag has to be off as well: a reader that honours a leftover flag would
            // turn the upright picture over again.
            EXPECT_EQ(GLTexture(effect->getOutputTexture()).flipped, false);
            EXPECT_TRUE(glStateIsClean());
        }
    }
}

TEST_F(ColorEffectTest, OutputFollowsTheExtendedSizeAndTheOutputScale) {
    makeLayer(20, 10, 50);
    RenderEffect* effect = addEffect(R"({"name":"VE_Gamma","data":2})");
    const Picture out = drawLayer(upload(Picture::solid(10, 5, {128, 128, 128, 255})), 0);
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 5);
    EXPECT_TRUE(near(out.at(9, 4), Rgba{64, 64, 64, 255}, 1));
    // No input: the cleared target.
    effect->draw(GLTexture(0), 1);
    // The draw before left 64, 64, 64, 255, so a target kept without clearing would show here.
    EXPECT_EQ(output(effect).at(3, 3), (Rgba{0, 0, 0, 0}));
    EXPECT_TRUE(glStateIsClean());
}

TEST_F(ColorEffectTest, ACloneKeepsTheRowsAndDrawsOnItsOwn) {
    qvtest::TemplateFolder folder("effect");
    ASSERT_TRUE(folder.writeFile("datas/rows.json", R"([[0,0,0,1],[0.5,0,0,0]])"));
    Config config("{}", folder.path());
    makeLayer(4, 4);
    RenderEffect* effect = addEffect(R"({"name":"VE_Color_Channel_Adjustment","data":"rows.json"})", &config);
    const GLTexture input = upload(Picture::solid(4, 4, {51, 0, 0, 255}));
    drawEffect(effect, input, 0);
    RenderLayer other(*layer());
    ASSERT_EQ(other.numEffects(), 1u);
    RenderEffect* copy = other.getEffectByIndex(0);
    EXPECT_EQ(copy->parent(), &other);
    EXPECT_EQ(copy->matchName(), "VE_Color_Channel_Adjustment");
    EXPECT_TRUE(copy->hasAnimation());
    // The original goes with its program and buffer; the copy still draws.
    layer()->removeEffect(effect, true);
    // The target's size comes from the extended size of the effect's own layer, and makeLayer
    // prepared the first layer, not this one.
    other.layerSizeExtendData().size = Vec2i(4, 4);
    // Frame 1, since row 0 is neutral and would not prove that the rows were copied. Red 0.2
    // becomes 0.6, and saturation 0 then gives 0.6 * 0.2125 = 0.1275, or 33.
    copy->draw(input, 1);
    EXPECT_TRUE(near(output(copy).at(0, 0), Rgba{33, 33, 33, 255}, 1)) << "row 1: red 0.6, then grey";
    EXPECT_TRUE(glStateIsClean());
}

// Rows are applied when the effect draws, after the setter calls, so what a setter wrote lasts
// only in an effect without rows.
TEST_F(ColorEffectTest, ChannelSettersHoldUntilRowsReplaceThem) {
    makeLayer(4, 4);
    auto* direct = dynamic_cast<ColorChannelAdjustment*>(addEffect(R"({"name":"VE_Color_Channel_Adjustment"})"));
    ASSERT_NE(direct, nullptr);
    direct->setChannel(Vec3(0.5f, 0, 0));
    direct->setSaturation(1);
    const GLTexture input = upload(Picture::solid(4, 4, {51, 0, 0, 255}));
    EXPECT_TRUE(near(drawEffect(direct, input, 0).at(0, 0), Rgba{153, 0, 0, 255}, 1));
    EXPECT_TRUE(near(drawEffect(direct, input, 5).at(0, 0), Rgba{153, 0, 0, 255}, 1)) << "no rows: kept";
    auto* rows = dynamic_cast<ColorChannelAdjustment*>(
        addEffect(R"({"name":"VE_Color_Channel_Adjustment","data":[-1,0,0,1]})"));
    rows->setChannel(Vec3(0.5f, 0, 0));
    EXPECT_TRUE(near(drawEffect(rows, input, 0).at(0, 0), Rgba{0, 0, 0, 255}, 1)) << "the row wins";
}

}  // namespace
