// Text layers of templates: the render task draws the text of the layer's
// data file (and, for templates older than 2.0.0, its document) at the
// layer's position. Frames are compared with the text provider's own picture
// composited over the black background.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "FontFixtures.h"
#include "GLTestFixture.h"
#include "MediaCheck.h"
#include "SceneFixture.h"
#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "gl/GLContext.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLTexture.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "tasks/RenderTask.h"
#include "text/TextProviderFactory.h"
#include "text/TextSourceProvider.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

// A text layer of the template: its data file and the layer position.
struct TextLayer {
    std::string key;
    std::string data;  // the text layer source JSON
    int x;
    int y;
};

// A template of one w x h composition over black showing the text layers,
// bottom first, with an optional solid of the given colour on top.
std::string textTemplate(const std::string& version, int w, int h, int frames, const std::vector<TextLayer>& texts,
                         const std::string& solid = "", int solidX = 0, int solidW = 0) {
    const std::string span = std::to_string(frames);
    std::string layers, assets;
    for (const TextLayer& t : texts) {
        if (!layers.empty()) {
            layers += ",";
            assets += ",";
        }
        layers += R"({"uuid": ")" + t.key + R"(", "type": 1, "source": ")" + t.key + R"(", "range": [0, 0, )" + span +
                  R"(], "transform": {"a": [0, 0], "p": [)" + std::to_string(t.x) + ", " + std::to_string(t.y) +
                  "]}}";
        assets += R"({"key": ")" + t.key + R"(", "type": 6, "text_anim": ")" + t.key + R"(.json"})";
    }
    if (!solid.empty()) {
        layers += R"(, {"uuid": "solid", "type": 1, "source": "solid", "range": [0, 0, )" + span +
                  R"(], "transform": {"a": [0, 0], "p": [)" + std::to_string(solidX) + ", 0]}}";
        assets += R"(, {"key": "solid", "type": 4, "name": ")" + solid + R"(", "size": [)" + std::to_string(solidW) +
                  ", " + std::to_string(h) + "]}";
    }
    return R"({"type": 1, "version": ")" + version + R"(", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [)" + std::to_string(w) + ", " + std::to_string(h) + R"(], "duration": )" + span +
           R"(, "fps": 25, "bg": "#000000", "layers": [)" + layers + R"(]}], "assets": [)" + assets + "]}";
}

bool writeTextTemplate(qvtest::TemplateFolder& folder, const std::string& config, const std::vector<TextLayer>& texts) {
    for (const TextLayer& t : texts) {
        if (!folder.writeFile("datas/" + t.key + ".json", t.data)) return false;
    }
    return folder.writeConfig(config);
}

// What the text provider draws for a text layer source at a frame: rows top first, straight alpha.
struct TextPicture {
    Rect rect;
    std::vector<uint8_t> rgba;
    qvtest::Rgba at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(rect.getSize().x) + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// Draws on a context of its own, so call it outside any other GL use.
TextPicture drawText(const std::string& json, bool embedded, long frame) {
    TextPicture picture;
    GLContext* context = qvtest::makeCurrentContext(16, 16);
    if (!context) return picture;
    {
        GLFrameBufferManager frameBuffers;
        rapidjson::Document document;
        document.Parse(json.c_str());
        std::unique_ptr<TextSourceProvider> p(TextProviderFactory::createTextProvider(document, nullptr, embedded));
        p->setFrameBufferManager(&frameBuffers);
        p->readNextFrame(nullptr, frame);
        GLTexture texture;
        if (p->updateTextureWithCurrentFrameData(nullptr, &texture)) {
            picture.rect = p->getTextRect();
            const int w = static_cast<int>(picture.rect.getSize().x), h = static_cast<int>(picture.rect.getSize().y);
            const std::vector<uint8_t> rows = qvtest::GLTestFixture::readTexture(texture.id, w, h);
            for (int y = h - 1; y >= 0; --y) {
                picture.rgba.insert(picture.rgba.end(), rows.begin() + static_cast<size_t>(y) * w * 4,
                                    rows.begin() + static_cast<size_t>(y + 1) * w * 4);
            }
        }
    }
    GLContextDoneUse(context);
    return picture;
}

// Renders the template folder and returns the snapshots of the given frames (rows top first).
std::vector<std::vector<uint8_t>> renderSnapshots(const qvtest::TemplateFolder& folder, const std::vector<int>& frames,
                                                  int ratio = 100, const std::string& fontDir = "") {
    TempFolder out;
    const std::string prefix = out.file("snap_");
    {
        RenderTask task(folder.path().c_str(), out.file("text.mp4").c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setOutputRatio(ratio);
        if (!fontDir.empty()) task.setFontDir(fontDir);
        task.setSnapShotDir(prefix);
        task.setSnapFrames(frames);
        EXPECT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    std::vector<std::vector<uint8_t>> shots;
    for (int frame : frames) shots.push_back(qvtest::decodeVideoFrame(prefix + std::to_string(frame) + ".png", 0));
    return shots;
}

// Inside rows [top, bottom) the frame shows the picture with its rect's corner
// at (x, y), composited over black; the rest of those rows is black.
::testing::AssertionResult showsText(const std::vector<uint8_t>& frame, int frameW, int top, int bottom,
                                     const TextPicture& picture, int x, int y) {
    if (picture.rgba.empty()) return ::testing::AssertionFailure() << "no reference picture";
    const int left = x + static_cast<int>(picture.rect.getLeft());
    const int upper = y + static_cast<int>(picture.rect.getTop());
    const int w = static_cast<int>(picture.rect.getSize().x), h = static_cast<int>(picture.rect.getSize().y);
    int inked = 0;
    for (int fy = top; fy < bottom; ++fy) {
        for (int fx = 0; fx < frameW; ++fx) {
            std::array<int, 3> want{0, 0, 0};
            const int px = fx - left, py = fy - upper;
            if (px >= 0 && px < w && py >= 0 && py < h) {
                const qvtest::Rgba c = picture.at(px, py);
                for (int k = 0; k < 3; ++k) want[k] = (c[k] * c[3] + 127) / 255;
                inked += c[3] > 128;
            }
            for (int k = 0; k < 3; ++k) {
                const int got = frame[(static_cast<size_t>(fy) * frameW + fx) * 4 + k];
                if (std::abs(got - want[k]) > 2) {
                    return ::testing::AssertionFailure() << "pixel (" << fx << ", " << fy << ") channel " << k
                                                         << " is " << got << ", want " << want[k];
                }
            }
        }
    }
    if (inked < 20) return ::testing::AssertionFailure() << "only " << inked << " texels of ink compared";
    return ::testing::AssertionSuccess();
}

// The box holding every pixel brighter than `level` in some channel: left, top, right, bottom (exclusive).
std::array<int, 4> inkBox(const std::vector<uint8_t>& frame, int w, int h, int level = 60) {
    std::array<int, 4> box{w, h, 0, 0};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = &frame[(static_cast<size_t>(y) * w + x) * 4];
            if (std::max({c[0], c[1], c[2]}) <= level) continue;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
        }
    }
    return box;
}

std::string textSource(const std::string& text, const std::string& extra = "") {
    return R"({"text_property": {"default": ")" + text +
           R"(", "size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf"}, "document": {"value": [
               {"index": 0, "value": "IB"}, {"index": 5, "value": "HHHH"}]})" +
           extra + "}";
}

class TextTemplateRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(qvtest::dejaVuSans());
    }
    void TearDown() override { RenderSettings::clearFonts(); }
};

}  // namespace

// From 2.0.0 on a template shows the "default" text and no document; older
// templates read the document, which switches the text at its keyframe.
TEST_F(TextTemplateRenderTest, VersionDecidesWhetherTheDocumentSwitchesTheText) {
    const struct {
        const char* version;
        const char* frame0;
        const char* frame5;
    } cases[] = {{"2.0.0", "AB", "AB"}, {"1.9.0", "IB", "HHHH"}};
    const std::vector<TextLayer> layers{{"title", textSource("AB"), 10, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        qvtest::TemplateFolder folder("text_version");
        ASSERT_TRUE(writeTextTemplate(folder, textTemplate(c.version, 96, 48, 8, layers), layers));
        const std::vector<std::vector<uint8_t>> shots = renderSnapshots(folder, {0, 5});
        ASSERT_EQ(shots.size(), 2u);
        ASSERT_EQ(shots[0].size(), 96u * 48u * 4u);
        ASSERT_EQ(shots[1].size(), 96u * 48u * 4u);
        // The reference is the plain text, laid out alone.
        const TextPicture first = drawText(textSource(c.frame0), false, 0);
        const TextPicture later = drawText(textSource(c.frame5), false, 0);
        EXPECT_TRUE(showsText(shots[0], 96, 0, 48, first, 10, 30));
        EXPECT_TRUE(showsText(shots[1], 96, 0, 48, later, 10, 30));
    }
}

// At output scale 50 the frame and the text's place in it halve.
TEST_F(TextTemplateRenderTest, OutputScaleHalvesTheTextPosition) {
    const std::vector<TextLayer> layers{{"title", textSource("AB"), 40, 30}};
    qvtest::TemplateFolder folder("text_half");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("2.0.0", 96, 48, 2, layers), layers));
    const std::vector<uint8_t> full = renderSnapshots(folder, {1}).at(0);
    const std::vector<uint8_t> half = renderSnapshots(folder, {1}, 50).at(0);
    ASSERT_EQ(full.size(), 96u * 48u * 4u);
    ASSERT_EQ(half.size(), 48u * 24u * 4u);
    const std::array<int, 4> big = inkBox(full, 96, 48);
    const std::array<int, 4> small = inkBox(half, 48, 24);
    ASSERT_LT(big[0], big[2]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(small[k], big[k] / 2.0, 1.0) << "side " << k;
}

// The font comes from the registered "font_file", else from "font_family",
// else the default font.
TEST_F(TextTemplateRenderTest, RegisteredFontFileWinsOverTheFamilyAndTheDefaultIsTheLastResort) {
    TempFolder fonts;
    for (const char* name : {"DejaVuSansMono.ttf", "DejaVuSerif.ttf"}) {
        qvtest::writeBinaryFile(fonts.file(name), qvtest::readBinaryFile(qvtest::dejaVuFolder() + "/" + name));
    }
    // DejaVu Sans, registered first, is the default font; the task registers the folder's fonts after it.
    auto source = [](const std::string& fontKeys) {
        return R"({"text_property": {"default": "Wiiw", "size": 20, "fill": "#FFFFFFFF", )" + fontKeys + "}}";
    };
    const std::vector<TextLayer> layers{
        {"file", source(R"("font_file": "DejaVuSansMono.ttf", "font_family": "DejaVu Serif")"), 4, 24},
        {"family", source(R"("font_file": "Missing.ttf", "font_family": "DejaVu Serif")"), 4, 54},
        {"neither", source(R"("font_file": "Missing.ttf", "font_family": "No Such Family")"), 4, 84},
    };
    qvtest::TemplateFolder folder("text_fonts");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("2.0.0", 96, 96, 2, layers), layers));
    const std::vector<uint8_t> shot = renderSnapshots(folder, {0}, 100, fonts.path()).at(0);
    ASSERT_EQ(shot.size(), 96u * 96u * 4u);

    const TextPicture mono = drawText(source(R"("font_file": "DejaVuSansMono.ttf")"), false, 0);
    const TextPicture serif = drawText(source(R"("font_file": "DejaVuSerif.ttf")"), false, 0);
    const TextPicture sans = drawText(source(R"("font_file": "DejaVuSans.ttf")"), false, 0);
    // The three faces draw the text differently, so each row names its face.
    EXPECT_NE(mono.rgba, serif.rgba);
    EXPECT_NE(serif.rgba, sans.rgba);
    EXPECT_NE(mono.rgba, sans.rgba);
    EXPECT_TRUE(showsText(shot, 96, 0, 30, mono, 4, 24));
    EXPECT_TRUE(showsText(shot, 96, 30, 60, serif, 4, 54));
    EXPECT_TRUE(showsText(shot, 96, 60, 96, sans, 4, 84));
}

// A family that no registered font has is found through fontconfig, and the
// layer says once which face it uses; without any font and without a font
// folder the system's fonts serve. Nothing says "Font not set".
TEST_F(TextTemplateRenderTest, UnregisteredFontsComeFromFontconfigAndTheSystem) {
    auto source = [](const std::string& fontKeys) {
        return R"({"text_property": {"default": "Wiiw", "size": 20, "fill": "#FFFFFFFF", )" + fontKeys + "}}";
    };
    const std::vector<TextLayer> layers{
        {"mono", source(R"("font_file": "Missing.ttf", "font_family": "DejaVu Sans Mono", "font_style": "Book")"), 4,
         24},
        {"plain", source(R"("size": 20)"), 4, 54},
    };
    qvtest::TemplateFolder folder("text_fontconfig");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("2.0.0", 96, 66, 3, layers), layers));
    RenderSettings::loadFontFile(qvtest::dejaVuFolder() + "/DejaVuSansMono.ttf");
    const TextPicture mono = drawText(source(R"("font_file": "DejaVuSansMono.ttf")"), false, 0);
    const TextPicture sans = drawText(source(R"("font_file": "DejaVuSans.ttf")"), false, 0);
    ASSERT_NE(mono.rgba, sans.rgba);
    // Without any font the plain text takes fontconfig's default face, which
    // is not DejaVu Sans on every machine.
    const std::string systemFace = qvtest::systemSansFace();
    ASSERT_FALSE(systemFace.empty());
    RenderSettings::loadFontFile(systemFace);
    const TextPicture system =
        drawText(source(R"("font_file": ")" + systemFace.substr(systemFace.rfind('/') + 1) + '"'), false, 0);
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "DejaVu Sans registered" : "no font at all");
        RenderSettings::clearFonts();
        if (registered) RenderSettings::loadFontFile(qvtest::dejaVuSans());
        std::vector<std::vector<uint8_t>> shots;
        const std::string log = qvtest::captureLog([&] { shots = renderSnapshots(folder, {0, 2}); });
        ASSERT_EQ(shots.size(), 2u);
        ASSERT_EQ(shots[0].size(), 96u * 66u * 4u);
        EXPECT_TRUE(showsText(shots[0], 96, 0, 30, mono, 4, 24));
        EXPECT_TRUE(showsText(shots[0], 96, 30, 66, registered ? sans : system, 4, 54));
        EXPECT_EQ(log.find("Font not set"), std::string::npos) << log;
        EXPECT_EQ(log.find("plain.json is not registered"), std::string::npos) << log;
        if (!registered) {
            // The system's fonts, DejaVu Sans Mono among them, are registered.
            EXPECT_NE(log.find("No font folder: the system's fonts are used, default " + systemFace),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("is not registered"), std::string::npos) << log;
            continue;
        }
        const std::string warning = "Font 'Missing.ttf' (family 'DejaVu Sans Mono', style 'Book') of text " +
                                    folder.path() + "/datas/mono.json is not registered; drawn with " +
                                    qvtest::dejaVuFolder() + "/DejaVuSansMono.ttf";
        const size_t first = log.find(warning);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "logged twice";
    }
}

// A box text whose document changes at every frame and is cut at its box on
// each of them is named in one WARNING at its first frame; the closing line
// counts the frames.
TEST_F(TextTemplateRenderTest, TextCutOnEveryFrameLogsOneWarning) {
    std::string keyframes;
    for (int k = 0; k < 75; ++k)
        keyframes += std::string(k ? ", " : "") + R"({"index": )" + std::to_string(k) + R"(, "value": ")" + std::to_string(k) +
                     R"( words and more words than its box holds"})";
    const std::vector<TextLayer> layers{
        {"cut", R"({"text_property": {"default": "x", "size": 20, "box_text": true, "bound": [0, 0, 80, 24]},
                    "document": {"value": [)" + keyframes + "]}}",
         4, 4}};
    qvtest::TemplateFolder folder("text_cut_frames");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("1.9.0", 96, 48, 75, layers), layers));
    std::vector<std::vector<uint8_t>> shots;
    const std::string log = qvtest::captureLog([&] { shots = renderSnapshots(folder, {0, 74}); });
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_NE(shots[0], shots[1]);  // the text changed
    const std::string name = "Text " + folder.path() + "/datas/cut.json";
    EXPECT_EQ(qvtest::countOf(log, "[WARNING]"), 1) << log;
    EXPECT_NE(log.find(name + " at frame 0: "), std::string::npos) << log;
    EXPECT_NE(log.find(" characters drawn; the rest does not fit its 80x24 box"), std::string::npos) << log;
    EXPECT_NE(log.find(name + ": not drawn in full on 75 frames, from frame 0 to frame 74: cut at its box on 75 frames"),
              std::string::npos)
        << log;
}

namespace {

class TextSceneTest : public qvtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(qvtest::dejaVuSans());
    }
    void TearDown() override {
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }
    // The first frame of a template with a text layer "title" at output
    // scale `ratio`, and the step that text is drawn at; empty when it does
    // not load.
    std::vector<uint8_t> firstFrame(qvtest::TemplateFolder& folder, const std::string& json, int ratio, int& step);
};

}  // namespace

// The text's drawing leaves no GL state behind that changes the next layer.
TEST_F(TextSceneTest, SolidAfterATextLayerCompositesExactly) {
    const std::vector<TextLayer> layers{{"title", textSource("HHHH"), 4, 30}};
    qvtest::TemplateFolder folder("text_solid");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("2.0.0", 96, 48, 2, layers, "#0000FF", 40, 56), layers));
    std::unique_ptr<Config> config(new Config(folder.path()));
    ASSERT_TRUE(config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        drawFrame(context);
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<uint8_t> pixels = SceneTest::frame(context);
        const std::array<int, 4> ink = inkBox(pixels, 96, 48);
        EXPECT_LT(ink[0], 30) << "the text shows left of the solid";
        for (int y = 0; y < 48; ++y) {
            for (int x = 40; x < 96; ++x) {
                const uint8_t* c = &pixels[(static_cast<size_t>(y) * 96 + x) * 4];
                ASSERT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 255 && c[3] == 255)
                    << "(" << x << ", " << y << ") is " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]) << " "
                    << int(c[3]);
            }
        }
        context.stepForward();
    }
}

namespace {

// White "HI" at 20 px, its layout origin at `x`, `y` of a 200 x 140 black
// composition, shown at `scale` (400 % unless given); `extra` adds keys to
// the layer.
std::string scaledTextTemplate(const std::string& extra, double scale = 4, int x = 20, int y = 100,
                               const std::string& moreLayers = "") {
    const std::string s = std::to_string(scale);
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [200, 140], "duration": 2, "fps": 25, "bg": "#000000", "layers": [
        {"uuid": "title", "type": 1, "source": "title", "range": [0, 0, 2],
         "transform": {"a": [0, 0], "p": [)" +
           std::to_string(x) + ", " + std::to_string(y) + R"(], "s": [)" + s + ", " + s + "]}" + extra + "}" +
           moreLayers + R"(]}], "assets": [{"key": "title", "type": 6, "text_anim": "title.json"}]})";
}

// A mask around the whole of kScaledText, in the text's layout coordinates.
const char kCoveringMask[] = R"(, "mask": [[{"lines": [[[-100, -100], [200, -100]], [[200, -100], [200, 100]],
                                 [[200, 100], [-100, 100]], [[-100, 100], [-100, -100]]]}]])";

// The text provider of a text layer of the main composition.
TextSourceProvider* textProviderOf(RenderContext& context, const std::string& layer) {
    auto* av = dynamic_cast<RenderAVLayer*>(context.layer(layer));
    AVSource* source = av ? av->layerSource() : nullptr;
    return source ? source->getTextProvider() : nullptr;
}

}  // namespace

std::vector<uint8_t> TextSceneTest::firstFrame(qvtest::TemplateFolder& folder, const std::string& json, int ratio,
                                               int& step) {
    std::unique_ptr<Config> config = load(folder, json);
    if (!config || !config->mValid) return std::vector<uint8_t>();
    config->getSettings()->setResolutionRatio(ratio);
    Context context(config.get(), nullptr, true, 0, -1);
    drawFrame(context);
    TextSourceProvider* provider = textProviderOf(context, "title");
    step = provider ? provider->drawnStep() : 0;
    return frame(context);
}

namespace {

const char kScaledText[] =
    R"({"text_property": {"default": "HI", "size": 20, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"}})";

}  // namespace

// A text layer at 400 % is drawn four times larger: the stems' edges rise
// within 3 pixels. The same text source shown also by a faint layer at
// 100 % (drawn for the smaller scale, at its laid-out size, as every text
// was drawn before) has soft edges, and both put the same ink in the
// same place.
TEST_F(TextSceneTest, TextScaledByItsLayerHasSharpEdgesWhereItLandedBefore) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> steps;
    const std::string unscaled = R"(, {"uuid": "aside", "type": 1, "source": "title", "range": [0, 0, 2],
                                     "transform": {"a": [0, 0], "p": [170, 130], "t": 0.01}})";
    for (const std::string& more : {std::string(), unscaled}) {
        qvtest::TemplateFolder folder("text_scaled");
        ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
        std::unique_ptr<Config> config = load(folder, scaledTextTemplate("", 4, 20, 100, more));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        // The second frame: by then both layers have asked for their scales.
        drawFrame(context);
        context.stepForward();
        drawFrame(context);
        frames.push_back(frame(context));
        ASSERT_NE(textProviderOf(context, "title"), nullptr);
        steps.push_back(textProviderOf(context, "title")->drawnStep());
    }
    EXPECT_EQ(steps, (std::vector<int>{4, 1}));
    // Rows as read back: bottom first; y = 72 crosses both stems of the H.
    const auto row = [](const std::vector<uint8_t>& f, int y) {
        std::vector<double> r(200);
        for (int x = 0; x < 200; ++x) r[x] = f[((static_cast<size_t>(139 - y)) * 200 + x) * 4] / 255.0;
        return r;
    };
    const double sharp = qvtest::edgeRise(row(frames[0], 72));
    const double soft = qvtest::edgeRise(row(frames[1], 72));
    ASSERT_GT(sharp, 0.0);
    EXPECT_LE(sharp, 3.0);
    EXPECT_GT(soft, 3.0);
    // Half-coverage outlines and the ink's centre agree; the soft one only spreads further.
    const std::array<int, 4> sharpBox = inkBox(frames[0], 200, 140, 127);
    const std::array<int, 4> softBox = inkBox(frames[1], 200, 140, 127);
    ASSERT_LT(sharpBox[0], sharpBox[2]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sharpBox[k], softBox[k], 1) << "side " << k;
    double sharpInk = 0.0, softInk = 0.0, sharpX = 0.0, softX = 0.0, sharpY = 0.0, softY = 0.0;
    for (size_t i = 0; i < frames[0].size(); i += 4) {
        const double x = static_cast<double>((i / 4) % 200), y = static_cast<double>((i / 4) / 200);
        sharpInk += frames[0][i];
        softInk += frames[1][i];
        sharpX += x * frames[0][i];
        softX += x * frames[1][i];
        sharpY += y * frames[0][i];
        softY += y * frames[1][i];
    }
    EXPECT_NEAR(sharpInk, softInk, 0.02 * softInk);
    EXPECT_NEAR(sharpX / sharpInk, softX / softInk, 0.25);
    EXPECT_NEAR(sharpY / sharpInk, softY / softInk, 0.25);
}

// The step follows the scale the text is shown at: its layer's, its parent
// layer's and the output scale, along the longer side, through a mask and
// effects too; text sampled by the composite pass's own filter stays at its
// laid-out size.
TEST_F(TextSceneTest, TextIsDrawnAtTheStepOfItsShownScale) {
    const struct {
        const char* key;
        const char* layer;
        int step;   // at output scale 100
        int half;   // at output scale 50
    } cases[] = {
        {"plain", R"("transform": {"a": [0, 0], "p": [10, 30]})", 1, 1},
        {"big", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [4, 4]})", 4, 2},
        {"odd", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [3, 3], "r": 30})", 4, 2},
        {"tall", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [1, 4]})", 4, 2},
        {"child", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [4, 4]}, "parent": "half")", 2, 1},
        {"masked", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [4, 4]},
                      "mask": [[{"lines": [[[0, -30], [40, -30]], [[40, -30], [40, 10]], [[40, 10], [0, -30]]]}]])",
         4, 2},
        {"blurred", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [3, 3]},
                       "effects": [{"name": "VE_Gaussian_Blur", "data": 2}])",
         4, 2},
        {"filtered", R"("transform": {"a": [0, 0], "p": [10, 30], "s": [4, 4]}, "resample": 2)", 1, 1},
    };
    std::string layers = R"({"uuid": "half", "type": 1024, "range": [0, 0, 2],
                             "transform": {"a": [0, 0], "p": [0, 0], "s": [0.5, 0.5]}})";
    std::string assets;
    qvtest::TemplateFolder folder("text_steps");
    for (const auto& c : cases) {
        ASSERT_TRUE(folder.writeFile(std::string("datas/") + c.key + ".json", kScaledText));
        layers += R"(, {"uuid": ")" + std::string(c.key) + R"(", "type": 1, "source": ")" + c.key +
                  R"(", "range": [0, 0, 2], )" + c.layer + "}";
        assets += std::string(assets.empty() ? "" : ", ") + R"({"key": ")" + c.key +
                  R"(", "type": 6, "text_anim": ")" + c.key + R"(.json"})";
    }
    const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [400, 300], "duration": 2, "fps": 25, "bg": "#000000", "layers": [)" +
                             layers + R"(]}], "assets": [)" + assets + "]}";
    for (const int ratio : {100, 50}) {
        SCOPED_TRACE(ratio);
        std::unique_ptr<Config> config = load(folder, json);
        ASSERT_TRUE(config && config->mValid);
        config->getSettings()->setResolutionRatio(ratio);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        for (const auto& c : cases) {
            TextSourceProvider* provider = textProviderOf(context, c.key);
            ASSERT_NE(provider, nullptr);
            EXPECT_EQ(provider->drawnStep(), ratio == 100 ? c.step : c.half) << c.key;
        }
    }
}

namespace {

// The largest channel difference of two frames of the same size.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? most : 256;
}

}  // namespace

// A text at 300 % through an effect at its neutral value or a mask around
// all of it is drawn as the same text without them: the picture drawn at the
// shown scale goes through the mask and effect targets pixel for pixel.
TEST_F(TextSceneTest, MagnifiedTextThroughANeutralEffectOrAWholeMaskEqualsItsPlainPicture) {
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {
        {"gamma 1", R"(, "effects": [{"name": "VE_Gamma", "data": 1}])"},
        {"blur 0", R"(, "effects": [{"name": "VE_Gaussian_Blur", "data": 0}])"},
        {"whole mask", kCoveringMask},
        {"whole mask and gamma 1", std::string(kCoveringMask) + R"(, "effects": [{"name": "VE_Gamma", "data": 1}])"},
    };
    qvtest::TemplateFolder folder("text_neutral");
    ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
    for (const int ratio : {100, 50}) {
        SCOPED_TRACE(ratio);
        const auto render = [&](const std::string& extra, int& step) {
            return firstFrame(folder, scaledTextTemplate(extra, 3), ratio, step);
        };
        int plainStep = 0;
        const std::vector<uint8_t> plain = render("", plainStep);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(plainStep, ratio == 100 ? 4 : 2);
        ASSERT_GT(inkBox(plain, 200 * ratio / 100, 140 * ratio / 100)[2], 0) << "no ink";
        for (const auto& c : cases) {
            int step = 0;
            const std::vector<uint8_t> pictured = render(c.extra, step);
            EXPECT_EQ(step, plainStep) << c.name;
            EXPECT_LE(largestDifference(pictured, plain), 2) << c.name;
        }
    }
}

// A 3-D text turned about y is magnified where it comes nearer, more than at
// its anchor: drawn at its first frame through a neutral effect or a mask
// around all of it, it is drawn at the same step and equals its plain
// picture.
TEST_F(TextSceneTest, TurnedTextThroughANeutralEffectOrAWholeMaskEqualsItsPlainPicture) {
    qvtest::TemplateFolder folder("text_turned");
    ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
    const auto render = [&](int turn, const std::string& extra, int& step) {
        const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [
            {"name": "main", "size": [200, 140], "duration": 2, "fps": 25, "bg": "#000000", "layers": [
            {"uuid": "title", "type": 65537, "source": "title", "range": [0, 0, 2],
             "transform": {"a": [0, 0, 0], "p": [60, 80, 0], "s": [2, 2, 1], "r": [0, )" +
                                 std::to_string(turn) + ", 0]}" + extra +
                                 R"(}]}], "assets": [{"key": "title", "type": 6, "text_anim": "title.json"}]})";
        return firstFrame(folder, json, 100, step);
    };
    int steps = 0;
    for (const int turn : {-40, 40}) {
        SCOPED_TRACE(turn);
        int plainStep = 0;
        const std::vector<uint8_t> plain = render(turn, "", plainStep);
        ASSERT_GT(inkBox(plain, 200, 140)[2], 0) << "no ink";
        steps += plainStep;
        for (const std::string& extra : {std::string(R"(, "effects": [{"name": "VE_Contrast", "data": [1, 0]}])"),
                                         std::string(kCoveringMask)}) {
            SCOPED_TRACE(extra);
            int step = 0;
            const std::vector<uint8_t> pictured = render(turn, extra, step);
            EXPECT_EQ(step, plainStep);
            EXPECT_LE(largestDifference(pictured, plain), 2);
        }
    }
    EXPECT_GT(steps, 4) << "the nearer side of one of them is shown larger than at the laid-out step of 2";
}

// A mask cutting a text at 300 % across its stems (layout y = -7, the
// composition's row 79) is drawn at the shown scale: above the cut the
// text as without the mask, below it nothing, the edge within a pixel of
// the cut.
TEST_F(TextSceneTest, MaskAcrossAMagnifiedTextCutsItSharplyWhereItsOutlineLies) {
    const std::string cut = R"(, "mask": [[{"lines": [[[-100, -100], [200, -100]], [[200, -100], [200, -7]],
                                  [[200, -7], [-100, -7]], [[-100, -7], [-100, -100]]]}]])";
    qvtest::TemplateFolder folder("text_cut");
    ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& extra : {std::string(), cut}) {
        std::unique_ptr<Config> config = load(folder, scaledTextTemplate(extra, 3));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        frames.push_back(frame(context));
    }
    const std::vector<uint8_t>& plain = frames[0];
    const std::vector<uint8_t>& masked = frames[1];
    ASSERT_EQ(plain.size(), masked.size());
    int inkAbove = 0, inkBelow = 0;
    for (int y = 0; y < 140; ++y) {
        for (int x = 0; x < 200; ++x) {
            const size_t i = (static_cast<size_t>(y) * 200 + x) * 4;
            if (y <= 77) {
                ASSERT_LE(std::abs(int(masked[i]) - int(plain[i])), 2) << "(" << x << ", " << y << ")";
                inkAbove += plain[i] > 127 ? 1 : 0;
            } else if (y >= 81) {
                ASSERT_LE(masked[i], 2) << "(" << x << ", " << y << ")";
                inkBelow += plain[i] > 127 ? 1 : 0;
            }
        }
    }
    // The cut goes through ink on both sides.
    EXPECT_GT(inkAbove, 100);
    EXPECT_GT(inkBelow, 100);
}

// A blur of 2 pixels on a text shown at 300 % looks like the blurred text
// at 100 % magnified: the blur's radius grows with the shown scale. Within
// reason: the magnified small picture is interpolated bilinearly from a
// blur of the glyphs' 100 % coverage, the large one blurs sharper glyphs,
// so they differ by a few levels on average and more along the steepest
// slopes; a blur that kept its 2 pixels at the shown scale leaves edges a
// third as wide and differs by far more.
TEST_F(TextSceneTest, BlurOfAMagnifiedTextLooksLikeTheBlurredTextMagnified) {
    const std::string blur = R"(, "effects": [{"name": "VE_Gaussian_Blur", "data": 2}])";
    qvtest::TemplateFolder folder("text_blurred");
    ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
    const auto render = [&](double scale, int x, int y, int& step) {
        std::unique_ptr<Config> config = load(folder, scaledTextTemplate(blur, scale, x, y));
        if (!config || !config->mValid) return std::vector<uint8_t>();
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        TextSourceProvider* provider = textProviderOf(context, "title");
        step = provider ? provider->drawnStep() : 0;
        return frame(context);
    };
    int smallStep = 0, bigStep = 0;
    // Layout origin (10, 40) at 100 %, (20, 100) at 300 %.
    const std::vector<uint8_t> small = render(1, 10, 40, smallStep);
    const std::vector<uint8_t> big = render(3, 20, 100, bigStep);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(smallStep, 1);
    EXPECT_EQ(bigStep, 4);
    // Red of composition pixel (x, y).
    const auto red = [](const std::vector<uint8_t>& f, int x, int y) {
        x = std::min(std::max(x, 0), 199);
        y = std::min(std::max(y, 0), 139);
        return static_cast<double>(f[(static_cast<size_t>(y) * 200 + x) * 4]);
    };
    double total = 0.0, most = 0.0, inkSmall = 0.0, inkBig = 0.0;
    int count = 0;
    for (int y = 0; y < 140; ++y) {
        for (int x = 0; x < 200; ++x) {
            // The big pixel's centre at 100 %, sampled bilinearly between small pixel centres.
            const double u = (x + 0.5 - 20.0) / 3.0 + 10.0 - 0.5, v = (y + 0.5 - 100.0) / 3.0 + 40.0 - 0.5;
            const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
            const double a = u - u0, b = v - v0;
            const double want = (1 - b) * ((1 - a) * red(small, u0, v0) + a * red(small, u0 + 1, v0)) +
                                b * ((1 - a) * red(small, u0, v0 + 1) + a * red(small, u0 + 1, v0 + 1));
            const double got = red(big, x, y);
            inkBig += got;
            if (want < 1.0 && got < 1.0) continue;
            total += std::fabs(got - want);
            most = std::max(most, std::fabs(got - want));
            ++count;
        }
    }
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 200; ++x) inkSmall += red(small, x, y);
    ASSERT_GT(count, 500);
    EXPECT_LT(total / count, 4.0);
    EXPECT_LT(most, 40.0);
    // Nine times the area: nine times the ink (the frame holds all of it).
    EXPECT_NEAR(inkBig, 9.0 * inkSmall, 0.03 * 9.0 * inkSmall);
}

// Where the mask and effect targets at the shown scale would pass the
// picture limits, the text is drawn as before, at its laid-out size, and
// still shows: a tile effect ten times the text's size at 800 % fits the
// default budget and not one of 4 MB.
TEST_F(TextSceneTest, MagnifiedTextWhoseEffectsWouldPassThePictureLimitsIsDrawnAtItsLaidOutSize) {
    const std::string tile = R"(, "effects": [{"name": "ADBE Tile", "data": [10, 10, 100, 100, 1000, 1000, 0, 0, 0]}])";
    qvtest::TemplateFolder folder("text_tiled");
    ASSERT_TRUE(folder.writeFile("datas/title.json", kScaledText));
    const struct {
        long long budget;  // 0: the default
        int step;
    } cases[] = {{0, 8}, {4LL << 20, 1}};
    struct Budget {
        explicit Budget(long long bytes) { setPictureMemoryBudget(bytes); }
        ~Budget() { setPictureMemoryBudget(0); }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        Budget budget(c.budget);
        std::unique_ptr<Config> config = load(folder, scaledTextTemplate(tile, 8, 0, 100));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        std::string log = qvtest::captureLog([&]() { drawFrame(context); });
        TextSourceProvider* provider = textProviderOf(context, "title");
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->drawnStep(), c.step);
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        const std::vector<uint8_t> pixels = frame(context);
        int lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] > 127 ? 1 : 0;
        EXPECT_GT(lit, 200) << "the tiles show";
    }
}

// Animator values and text boxes far beyond any picture or integer: the box
// is refused when the text is read, the layout that runs away is refused or
// clamped when its picture is made, and the frame is drawn with the solid
// beside the texts intact. Under the undefined-behaviour sanitizer every
// float-to-int conversion on the way must stay in range.
TEST_F(TextSceneTest, ExtremeAnimatorValuesAndTextBoxesDrawAFrame) {
    const std::string font = R"("size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf")";
    auto animated = [&](const std::string& animator) {
        return R"({"text_property": {"default": "AB", )" + font + R"(}, "animator": [)" + animator + "]}";
    };
    const std::vector<TextLayer> layers{
        {"far", animated(R"({"position": {"value": [[4294967296, 2147483647]]}})"), 4, 30},
        {"scaled", animated(R"({"scale": {"value": [[4294967296, 1e38]]}, "tracking": {"value": [1e38]}})"), 4, 30},
        {"turned", animated(R"({"rotate": {"value": [1e38]}, "position": {"value": [[1e38, -1e38]]}})"), 4, 30},
        {"selected", animated(R"({"selector": [{"type": 1, "start": {"value": [-1e38]}, "end": {"value": [4294967296]},
             "offset": {"value": [1e38]}}], "opacity": {"value": [4294967296]}, "position": {"value": [[1e38, 0]]}})"),
         4, 30},
        {"boxed", R"({"text_property": {"default": "AB", "type": 2, "editSize": [2147483647, 2147483647], )" + font +
                      "}}",
         4, 10},
    };
    // Before 2.0.0 a text's data file brings its animators.
    qvtest::TemplateFolder folder("text_extreme");
    ASSERT_TRUE(writeTextTemplate(folder, textTemplate("1.0.0", 96, 48, 2, layers, "#0000FF", 40, 56), layers));
    std::unique_ptr<Config> config(new Config(folder.path()));
    ASSERT_TRUE(config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        testing::internal::CaptureStdout();
        drawFrame(context);
        const std::string log = testing::internal::GetCapturedStdout();
        if (frame == 0) {
            EXPECT_NE(log.find("Text box of 2147483647 x 2147483647 refused"), std::string::npos) << log;
        }
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(probe(context, 60, 20, {0, 0, 255, 255}));
        EXPECT_TRUE(probe(context, 95, 47, {0, 0, 255, 255}));
        context.stepForward();
    }
}
