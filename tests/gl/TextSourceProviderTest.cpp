// Text layers drawn by the text provider: layout rect, glyph colours, stroke
// composition, change tracking and the empty cases, read back from the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "gl/GLFrameBufferManager.h"
#include "project/RenderSettings.h"
#include "GLTestFixture.h"
#include "FontFixtures.h"
#include "ScriptFixture.h"
#include "TempFolder.h"
#include "TextFixtures.h"
#include "text/TextProviderFactory.h"
#include "text/TextSourceProvider.h"
#include "text/TextSourceProvider2.h"

using namespace Quorvane::Core;
using qvtest::Rgba;

namespace {

int gInstancedDraws = 0;
decltype(&::glDrawArraysInstanced) gRealDrawInstanced = nullptr;

void GL_APIENTRY countingDrawInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    ++gInstancedDraws;
    gRealDrawInstanced(mode, first, count, instances);
}

class TextSourceProviderTest : public qvtest::GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        RenderSettings::clearFonts();
        RenderSettings::loadFontFile(qvtest::dejaVuSans());
        gRealDrawInstanced = gl()->glDrawArraysInstanced;
        gl()->glDrawArraysInstanced = countingDrawInstanced;
        gInstancedDraws = 0;
    }
    void TearDown() override {
        gl()->glDrawArraysInstanced = gRealDrawInstanced;
        RenderSettings::clearFonts();
        GLTestFixture::TearDown();
    }

    std::unique_ptr<TextSourceProvider> provider(const std::string& json, bool embedded = false) {
        rapidjson::Document document;
        document.Parse(json.c_str());
        EXPECT_TRUE(document.IsObject()) << json;
        std::unique_ptr<TextSourceProvider> p(TextProviderFactory::createTextProvider(document, nullptr, embedded));
        p->setFrameBufferManager(&mFrameBuffers);
        return p;
    }

    std::unique_ptr<TextSourceProvider2> perVertexProvider(const std::string& json, bool embedded = false) {
        rapidjson::Document document;
        document.Parse(json.c_str());
        EXPECT_TRUE(document.IsObject()) << json;
        std::unique_ptr<TextSourceProvider2> p(new TextSourceProvider2(document, nullptr, embedded));
        p->setFrameBufferManager(&mFrameBuffers);
        return p;
    }

    // Draws the first frame; the texture's pixels (rows bottom-up), empty when nothing was drawn.
    std::vector<uint8_t> drawFirstFrame(TextSourceProvider& p) {
        GLTexture texture;
        if (!p.readNextFrame(nullptr, 0) || !p.updateTextureWithCurrentFrameData(nullptr, &texture)) return {};
        const Rect rect = p.getTextRect();
        return readTexture(texture.id, static_cast<int>(rect.getSize().x), static_cast<int>(rect.getSize().y));
    }

    // Alpha of row y (counted from the bottom, as read back) over 255.
    static std::vector<double> alphaRow(const std::vector<uint8_t>& px, int w, int y) {
        std::vector<double> row(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) row[x] = px[(static_cast<size_t>(y) * w + x) * 4 + 3] / 255.0;
        return row;
    }

    // Texel (x, y) of the drawn text with y growing downwards as in the layout.
    static Rgba texel(GLTexture texture, int w, int h, int x, int y) {
        std::vector<uint8_t> px = readTexture(texture.id, w, h);
        size_t i = (static_cast<size_t>(h - 1 - y) * w + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    // The most opaque texel drawn inside character i's layout cell.
    static Rgba inkOf(const TextSourceProvider& p, GLTexture texture, size_t i) {
        const Rect rect = p.getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        const std::vector<uint8_t> px = readTexture(texture.id, w, h);
        const Rect& cell = p.getLayoutData().at(i).frameRect;
        Rgba best{0, 0, 0, 0};
        for (int y = std::max(0, static_cast<int>(cell.getTop() - rect.getTop()));
             y < std::min(h, static_cast<int>(cell.getBottom() - rect.getTop())); ++y) {
            for (int x = std::max(0, static_cast<int>(cell.getLeft() - rect.getLeft()));
                 x < std::min(w, static_cast<int>(cell.getRight() - rect.getLeft())); ++x) {
                const uint8_t* c = &px[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
                if (c[3] > best[3]) best = {c[0], c[1], c[2], c[3]};
            }
        }
        return best;
    }

    struct AttributeLayout {
        GLint enabled, size, stride, divisor;
        uintptr_t offset;
    };
    // The vertex attribute at `location` of the vertex array object that is bound.
    static AttributeLayout attribute(GLuint location) {
        AttributeLayout a{};
        gl()->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
        gl()->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        gl()->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        gl()->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &a.divisor);
        void* pointer = nullptr;
        gl()->glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        a.offset = reinterpret_cast<uintptr_t>(pointer);
        return a;
    }

    GLFrameBufferManager mFrameBuffers;
};

const char* kRedAB =
    R"({"text_property": {"default": "AB", "size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf"}})";

TEST_F(TextSourceProviderTest, DrawsTheGlyphsInTheirColourAndSkipsUnchangedFrames) {
    auto p = provider(kRedAB);
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Rect rect = p->getTextRect();
    // The whole pixels around the text: its top and bottom lie between whole pixels.
    EXPECT_EQ(rect, Rect(0.0f, -19.0f, 28.0f, 29.0f));
    ASSERT_NE(texture.id, 0u);
    const int w = static_cast<int>(rect.getSize().x);
    const int h = static_cast<int>(rect.getSize().y);
    // The stem of "B", sampled linearly from the atlas.
    EXPECT_TRUE(near(texel(texture, w, h, 16, 10), Rgba{255, 0, 0, 255}, 12));
    // Transparent texels carry the text's colour, never another.
    EXPECT_TRUE(near(texel(texture, w, h, 27, 27), Rgba{255, 0, 0, 0}, 0));
    EXPECT_EQ(gInstancedDraws, 1);
    // Records without animators: atlas cell and affine only.
    EXPECT_EQ(p->vertexData().size(), 2u * 10u);

    EXPECT_FALSE(p->changed());
    p->readNextFrame(nullptr, 1);
    GLTexture again;
    EXPECT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &again));
    EXPECT_EQ(gInstancedDraws, 1);
    EXPECT_EQ(again.id, texture.id);
}

TEST_F(TextSourceProviderTest, UserContentChangeRedrawsAtTheNewSize) {
    auto p = provider(kRedAB);
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    const float twoWide = p->getTextRect().getSize().x;

    UserTextData user;
    user.setContent("ABAB");
    user.setFillColor(Color(0.0f, 0.0f, 1.0f, 1.0f));
    p->setUserTextData(&user);
    EXPECT_TRUE(p->changed());
    ASSERT_TRUE(p->readNextFrame(nullptr, 1));
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(gInstancedDraws, 2);
    const Rect rect = p->getTextRect();
    EXPECT_GT(rect.getSize().x, twoWide * 1.8f);
    EXPECT_TRUE(near(texel(texture, static_cast<int>(rect.getSize().x), static_cast<int>(rect.getSize().y), 16, 10),
                     Rgba{0, 0, 255, 255}, 2));
}

TEST_F(TextSourceProviderTest, StrokeSitsOutsideTheFillAndFollowsItsWidth) {
    auto p = provider(
        R"({"text_property": {"default": "I", "size": 40, "fill": "#FFFF0000", "stroke": "#FF0000FF",
            "width": 4, "font_file": "DejaVuSans.ttf"}})");
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    Rect rect = p->getTextRect();
    int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
    std::vector<uint8_t> px = readTexture(texture.id, w, h);
    // Along the middle row: red inside the stem, blue in the stroke beside it.
    const int row = h / 2;
    int firstInk = -1, firstRed = -1;
    for (int x = 0; x < w; ++x) {
        const uint8_t* c = &px[(static_cast<size_t>(h - 1 - row) * w + x) * 4];
        if (firstInk < 0 && c[3] > 250) firstInk = x;
        if (firstRed < 0 && c[3] > 250 && c[0] > 250 && c[2] < 5) firstRed = x;
    }
    ASSERT_GE(firstInk, 0);
    ASSERT_GT(firstRed, firstInk);
    EXPECT_TRUE(near(texel(texture, w, h, firstInk, row), Rgba{0, 0, 255, 255}, 2));
    EXPECT_TRUE(near(texel(texture, w, h, firstRed + 1, row), Rgba{255, 0, 0, 255}, 2));

    // Width to 0 and back: the stroke goes and comes, with no GL error.
    for (float width : {0.0f, 3.0f}) {
        UserTextData user;
        user.setStrokeWidth(width);
        p->setUserTextData(&user);
        ASSERT_TRUE(p->readNextFrame(nullptr, 1));
        ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        rect = p->getTextRect();
        w = static_cast<int>(rect.getSize().x);
        h = static_cast<int>(rect.getSize().y);
        px = readTexture(texture.id, w, h);
        bool blue = false;
        for (size_t i = 0; i < px.size(); i += 4) blue |= px[i + 3] > 200 && px[i + 2] > 200 && px[i] < 50;
        EXPECT_EQ(blue, width > 0.0f) << width;
    }
}

TEST_F(TextSourceProviderTest, UnreadableSourceGivesAClearedTenByTen) {
    std::unique_ptr<TextSourceProvider> p(
        TextProviderFactory::createTextProvider(std::string("/nonexistent/text.json"), nullptr, true));
    p->setFrameBufferManager(&mFrameBuffers);
    EXPECT_EQ(p->getFilePath(), "/nonexistent/text.json");
    EXPECT_FALSE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    EXPECT_FALSE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    ASSERT_NE(texture.id, 0u);
    std::vector<uint8_t> px = readTexture(texture.id, 10, 10);
    for (size_t i = 0; i < px.size(); i += 4) ASSERT_TRUE(near({px[i], px[i + 1], px[i + 2], px[i + 3]}, {255, 255, 255, 0}, 0));
    EXPECT_EQ(gInstancedDraws, 0);
}

TEST_F(TextSourceProviderTest, TextThatBecomesEmptyKeepsItsRectAndDrawsNothing) {
    auto p = provider(kRedAB);
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    const Rect before = p->getTextRect();

    UserTextData user;
    user.setContent("");
    p->setUserTextData(&user);
    EXPECT_FALSE(p->readNextFrame(nullptr, 1));
    EXPECT_FALSE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(p->getTextRect(), before);
    EXPECT_EQ(gInstancedDraws, 1);
    std::vector<uint8_t> px =
        readTexture(texture.id, static_cast<int>(before.getSize().x), static_cast<int>(before.getSize().y));
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 0);
}

// The first half of "ABCD" faded out by a range selector: the per-character
// values travel in each record, and the fill colour joins them when animated.
TEST_F(TextSourceProviderTest, RangeSelectorFadesTheFirstHalfThroughInstanceRecords) {
    const std::string text =
        R"("text_property": {"default": "ABCD", "size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf"})";
    const std::string fadeFirstHalf = R"({"selector": [{"type": 1, "end": {"value": [50]}}], "opacity": {"value": [0]})";
    struct Case {
        std::string animators;
        size_t floats;
        Rgba ink;  // of the characters the selector leaves out
    } cases[] = {
        {fadeFirstHalf + "}", 11, {255, 0, 0, 255}},
        {fadeFirstHalf + R"(}, {"text_fill": {"hue": {"value": [120]}}})", 15, {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.animators);
        auto p = provider("{" + text + R"(, "animator": [)" + c.animators + "]}", true);
        ASSERT_TRUE(p->readNextFrame(nullptr, 0));
        GLTexture texture;
        ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_EQ(p->getLayoutData().size(), 4u);
        EXPECT_EQ(p->vertexData().size(), 4u * c.floats);
        EXPECT_EQ(inkOf(*p, texture, 0)[3], 0);
        EXPECT_EQ(inkOf(*p, texture, 1)[3], 0);
        // Linear atlas sampling keeps the densest texel a few steps short of the glyph's own.
        EXPECT_TRUE(near(inkOf(*p, texture, 2), c.ink, 3));
        EXPECT_TRUE(near(inkOf(*p, texture, 3), c.ink, 3));

        // The layout the vertex array holds: opacity at 4 after the ten fixed floats, fill next.
        gl()->glBindVertexArray(p->vertexArray());
        const GLint stride = static_cast<GLint>(4 * c.floats);
        const AttributeLayout opacity = attribute(4);
        EXPECT_TRUE(opacity.enabled);
        EXPECT_EQ(opacity.size, 1);
        EXPECT_EQ(opacity.stride, stride);
        EXPECT_EQ(opacity.offset, 40u);
        EXPECT_EQ(opacity.divisor, 1);
        const AttributeLayout fill = attribute(5);
        EXPECT_EQ(fill.enabled != 0, c.floats == 15);
        if (c.floats == 15) {
            EXPECT_EQ(fill.size, 4);
            EXPECT_EQ(fill.stride, stride);
            EXPECT_EQ(fill.offset, 44u);
            EXPECT_EQ(fill.divisor, 1);
        }
        gl()->glBindVertexArray(0);
    }
}

// Fill over the stroke by default; a stroke-over-fill override regenerates
// the shader and the stroke colour takes the texels both cover.
TEST_F(TextSourceProviderTest, StrokeOverFillOverrideLetsTheStrokeWinOnTheEdge) {
    auto p = provider(
        R"({"text_property": {"default": "I", "size": 80, "fill": "#FFFF0000", "stroke": "#FF0000FF",
            "width": 4, "strokeOverFill": false, "font_file": "DejaVuSans.ttf"}})");
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    const Rect rect = p->getTextRect();
    const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
    const int row = h / 2;
    std::vector<uint8_t> px = readTexture(texture.id, w, h);
    auto at = [&](int x) {
        const uint8_t* c = &px[(static_cast<size_t>(h - 1 - row) * w + x) * 4];
        return Rgba{c[0], c[1], c[2], c[3]};
    };
    int firstRed = -1;
    for (int x = 0; x < w && firstRed < 0; ++x) {
        if (near(at(x), Rgba{255, 0, 0, 255}, 2)) firstRed = x;
    }
    ASSERT_GT(firstRed, 0);

    UserTextData user;
    user.setStrokeOverFill(true);
    p->setUserTextData(&user);
    ASSERT_TRUE(p->readNextFrame(nullptr, 1));
    EXPECT_TRUE(p->rebuildFlags() & TextSourceProvider::kRebuildShader);
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(p->getTextRect(), rect);
    px = readTexture(texture.id, w, h);
    // The fill's first full texel now shows the stroke laid over it; the middle of the stem stays red.
    EXPECT_TRUE(near(at(firstRed), Rgba{0, 0, 255, 255}, 2));
    EXPECT_TRUE(near(at(w / 2), Rgba{255, 0, 0, 255}, 2));
}

// A text of only a line break: no character, also when its animation moves later.
TEST_F(TextSourceProviderTest, LineBreakOnlyTextDrawsNothingWhileItsAnimationMoves) {
    auto p = provider(
        R"({"text_property": {"default": "\n", "size": 20, "font_file": "DejaVuSans.ttf"},
            "animator": [{"rotate": {"value": [0, 0, 30]}, "opacity": {"value": [100, 100, 50]}}]})",
        true);
    for (long frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_FALSE(p->readNextFrame(nullptr, frame));
        // A frame with pending changes clears the target again; the others hand it back as it is.
        const bool pending = p->changed();
        if (frame == 2) {
            EXPECT_TRUE(pending);
        }
        // The atlas exists, so later frames lay out and build quads from no characters.
        EXPECT_NE(p->getCurrentFrameData(), nullptr);
        GLTexture texture;
        EXPECT_EQ(p->updateTextureWithCurrentFrameData(nullptr, &texture), !pending);
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(p->getTextRect(), Rect(0.0f, 0.0f, 0.0f, 0.0f));
        ASSERT_NE(texture.id, 0u);
        const std::vector<uint8_t> px = readTexture(texture.id, 10, 10);
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_TRUE(near({px[i], px[i + 1], px[i + 2], px[i + 3]}, {255, 255, 255, 0}, 0));
        }
    }
    EXPECT_EQ(gInstancedDraws, 0);
}

const char* kFadedABCDInGreen =
    R"({"text_property": {"default": "ABCD", "size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf"},
        "animator": [{"selector": [{"type": 1, "end": {"value": [50]}}], "opacity": {"value": [30]}},
                     {"text_fill": {"hue": {"value": [120]}}}]})";

// The per-vertex provider draws what the instanced one draws, for horizontal text.
TEST_F(TextSourceProviderTest, PerVertexProviderDrawsTheInstancedPixels) {
    const struct {
        const char* name;
        const char* json;
        bool embedded;
    } cases[] = {
        {"plain", kRedAB, false},
        {"opacity and fill", kFadedABCDInGreen, true},
        {"stroke", R"({"text_property": {"default": "Iw", "size": 40, "fill": "#FFFF0000", "stroke": "#FF0000FF",
                       "width": 4, "font_file": "DejaVuSans.ttf"}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto instanced = provider(c.json, c.embedded);
        auto perVertex = perVertexProvider(c.json, c.embedded);
        const std::vector<uint8_t> want = drawFirstFrame(*instanced);
        const std::vector<uint8_t> got = drawFirstFrame(*perVertex);
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(perVertex->getTextRect(), instanced->getTextRect());
        ASSERT_EQ(got.size(), want.size());
        size_t inked = 0;
        for (size_t i = 0; i < got.size(); i += 4) {
            inked += want[i + 3] > 0;
            ASSERT_TRUE(near({got[i], got[i + 1], got[i + 2], got[i + 3]},
                             {want[i], want[i + 1], want[i + 2], want[i + 3]}, 1))
                << "texel " << i / 4;
        }
        EXPECT_GT(inked, 50u);
    }
    EXPECT_EQ(gInstancedDraws, 3);
}

TEST_F(TextSourceProviderTest, PerVertexProviderWritesFourVerticesAndSixIndicesPerCharacter) {
    auto p = perVertexProvider(kRedAB);
    ASSERT_FALSE(drawFirstFrame(*p).empty());
    EXPECT_EQ(p->indices(), (std::vector<int>{0, 1, 2, 2, 0, 3, 4, 5, 6, 6, 4, 7}));
    ASSERT_EQ(p->vertexData().size(), 2u * 4u * 4u);
    // Vertex 0 of "A": its cell's top-left corner, grown by no stroke, at the atlas cell's corner.
    const TextBuilder::LayoutData& a = p->getLayoutData().at(0);
    EXPECT_FLOAT_EQ(p->vertexData()[0], a.frameRect.getLeft());
    EXPECT_FLOAT_EQ(p->vertexData()[1], a.frameRect.getTop());
    // Vertex 2: the bottom-right corner.
    EXPECT_FLOAT_EQ(p->vertexData()[8], a.frameRect.getRight());
    EXPECT_FLOAT_EQ(p->vertexData()[9], a.frameRect.getBottom());
    EXPECT_EQ(gInstancedDraws, 0);
}

namespace {

// The attributes 0 to 4 as the first indexed draw sees them.
std::vector<GLint> gDrawnAttributes;
decltype(&::glDrawElements) gRealDrawElements = nullptr;

void GL_APIENTRY recordingDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    OpenGLSuite* gl = Driver::GL();
    if (gDrawnAttributes.empty()) {
        for (GLuint location = 0; location < 5; ++location) {
            GLint enabled = 0, size = 0, stride = 0;
            void* pointer = nullptr;
            gl->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            gl->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            gl->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
            gl->glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
            gDrawnAttributes.insert(gDrawnAttributes.end(),
                                    {enabled, size, stride, static_cast<GLint>(reinterpret_cast<uintptr_t>(pointer))});
        }
    }
    gRealDrawElements(mode, count, type, indices);
}

}  // namespace

// Opacity, fill and stroke per vertex: five arrays while drawing, none left enabled afterwards.
TEST_F(TextSourceProviderTest, PerVertexProviderLaysOutAnimatedValuesAfterPositionAndAtlasCoordinate) {
    gDrawnAttributes.clear();
    gRealDrawElements = gl()->glDrawElements;
    gl()->glDrawElements = recordingDrawElements;
    auto p = perVertexProvider(
        R"({"text_property": {"default": "AB", "size": 20, "fill": "#FFFF0000", "stroke": "#FF0000FF", "width": 2,
                              "font_file": "DejaVuSans.ttf"},
            "animator": [{"opacity": {"value": [80]}, "text_fill": {"hue": {"value": [120]}},
                          "text_stroke": {"hue": {"value": [120]}}}]})",
        true);
    const bool drawn = !drawFirstFrame(*p).empty();
    gl()->glDrawElements = gRealDrawElements;
    ASSERT_TRUE(drawn);
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(p->vertexData().size(), 2u * 4u * 13u);
    gl()->glBindVertexArray(0);
    const struct {
        GLuint location;
        GLint size;
        GLint offset;
    } layout[] = {{0, 2, 0}, {1, 2, 8}, {2, 1, 16}, {3, 4, 20}, {4, 4, 36}};
    ASSERT_EQ(gDrawnAttributes.size(), 20u);
    for (const auto& l : layout) {
        SCOPED_TRACE(l.location);
        const GLint* drawnWith = &gDrawnAttributes[4 * l.location];
        EXPECT_TRUE(drawnWith[0]);
        EXPECT_EQ(drawnWith[1], l.size);
        EXPECT_EQ(drawnWith[2], 52);
        EXPECT_EQ(drawnWith[3], l.offset);
        const AttributeLayout a = attribute(l.location);
        EXPECT_FALSE(a.enabled);
        EXPECT_EQ(a.divisor, 0);
    }
}

// Without instanced drawing in the GL table the factory builds the per-vertex provider.
TEST_F(TextSourceProviderTest, FactoryFallsBackToPerVertexDrawingWithoutInstancing) {
    std::unique_ptr<TextSourceProvider> instanced = provider(kRedAB);
    EXPECT_EQ(dynamic_cast<TextSourceProvider2*>(instanced.get()), nullptr);

    gl()->glDrawArraysInstanced = nullptr;
    std::unique_ptr<TextSourceProvider> p = provider(kRedAB);
    ASSERT_NE(dynamic_cast<TextSourceProvider2*>(p.get()), nullptr);
    ASSERT_TRUE(p->readNextFrame(nullptr, 0));
    GLTexture texture;
    ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(p->getTextRect(), Rect(0.0f, -19.0f, 28.0f, 29.0f));
    EXPECT_TRUE(near(texel(texture, 28, 29, 16, 10), Rgba{255, 0, 0, 255}, 12));
    EXPECT_TRUE(near(texel(texture, 28, 29, 27, 28), Rgba{255, 0, 0, 0}, 0));
}

}  // namespace

// Edge texels, blended straight over a dark grey, give the blend of the text's
// own colours at their coverage: no fringe of another colour. With a stroke
// an edge texel may mix fill and stroke, nothing else.
TEST_F(TextSourceProviderTest, EdgeTexelsCarryOnlyTheTextColours) {
    struct Case {
        const char* name;
        const char* json;
        Rgba fill, stroke;
    } cases[] = {
        {"fill", R"({"text_property": {"default": "AVATAR", "size": 44, "fill": "#FFFF0000"}})", {255, 0, 0, 255},
         {255, 0, 0, 255}},
        {"stroke", R"({"text_property": {"default": "O", "size": 44, "fill": "#FFFF0000", "stroke": "#FF00FF00",
                       "width": 3}})",
         {255, 0, 0, 255}, {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = provider(c.json);
        const std::vector<uint8_t> px = drawFirstFrame(*p);
        ASSERT_FALSE(px.empty());
        int edges = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            const int a = px[i + 3];
            if (a == 0 || a == 255) continue;
            ++edges;
            // The nearest mix of the two colours.
            double t = 0.0, span = 0.0;
            for (int k = 0; k < 3; ++k) {
                t += (px[i + k] - c.fill[k]) * double(c.stroke[k] - c.fill[k]);
                span += double(c.stroke[k] - c.fill[k]) * (c.stroke[k] - c.fill[k]);
            }
            t = span > 0.0 ? std::min(1.0, std::max(0.0, t / span)) : 0.0;
            for (int k = 0; k < 3; ++k) {
                const double mix = c.fill[k] + t * (c.stroke[k] - c.fill[k]);
                // Over (32, 32, 32): the texel's blend against the mix's blend.
                ASSERT_LE(std::fabs(px[i + k] - mix) * a / 255.0, 12.0)
                    << "texel " << i / 4 << " channel " << k << " alpha " << a;
            }
        }
        EXPECT_GT(edges, 50);
    }
}

namespace {

// A 2-D affine map x' = a x + b y + c, y' = d x + e y + f, written out here
// so that the test does not lean on the engine's own transform code.
struct Map {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    Vec2 operator()(Vec2 p) const {
        return Vec2(static_cast<float>(a * p.x + b * p.y + c), static_cast<float>(d * p.x + e * p.y + f));
    }
    // This map after `first`.
    Map after(const Map& first) const {
        return {a * first.a + b * first.d, a * first.b + b * first.e, a * first.c + b * first.f + c,
                d * first.a + e * first.d, d * first.b + e * first.e, d * first.c + e * first.f + f};
    }
    static Map move(double x, double y) { return {1, 0, x, 0, 1, y}; }
    static Map turn(double degrees) {
        const double r = degrees * M_PI / 180.0;
        return {std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0};
    }
    static Map stretch(double x, double y) { return {x, 0, 0, 0, y, 0}; }
    static Map shearX(double t) { return {1, t, 0, 0, 1, 0}; }
};

}  // namespace

// Each character's quad goes through skew (about the anchor point, along the
// skew axis), then scale and rotation about its anchor point and the position
// offset, turned a quarter first in vertical text; the drawn stem of an "I"
// is where those maps put the glyph's corners.
TEST_F(TextSourceProviderTest, PerCharacterTransformPlacesTheGlyphWhereItsCornersGo) {
    struct Case {
        const char* name;
        int direction;
        Vec2 anchor, position, scale, skew;
        float rotation;
    } cases[] = {
        {"still", 0, {0, 0}, {0, 0}, {1, 1}, {0, 0}, 0.0f},
        {"rotation", 0, {0, 0}, {0, 0}, {1, 1}, {0, 0}, 30.0f},
        {"anchor and position", 0, {10, 5}, {7, -3}, {1, 1}, {0, 0}, -50.0f},
        {"skew", 0, {0, 0}, {0, 0}, {1, 1}, {30, 0}, 0.0f},
        {"skew axis and scale", 0, {0, 0}, {0, 0}, {1.5f, 0.8f}, {20, 45}, 0.0f},
        {"vertical", 1, {4, 0}, {0, 0}, {1, 1}, {15, 0}, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = provider(std::string(R"({"text_property": {"default": "I", "size": 80, "fill": "#FFFFFFFF",
                                              "direction": )") +
                          std::to_string(c.direction) + "}}");
        ASSERT_TRUE(p->readNextFrame(nullptr, 0));
        std::vector<AnimationData> records(1);
        records[0].anchor = c.anchor;
        records[0].position = c.position;
        records[0].scale = c.scale;
        records[0].skew = c.skew;
        records[0].rotation = c.rotation;
        p->buildVertexBuffer(records);
        GLTexture texture;
        ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        const Rect rect = p->getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        const std::vector<uint8_t> px = readTexture(texture.id, w, h);

        // The reference maps.
        const TextBuilder::LayoutData& L = p->getLayoutData().at(0);
        const Rect& R = L.frameRect;
        const Map quarter = c.direction ? Map::turn(90) : Map();
        const Vec2 o = c.direction ? quarter(R.getCenter())
                                   : Vec2(R.getLeft() + 0.5f * R.getSize().x, R.getTop() + L.ascent);
        const Vec2 pivot(o.x + c.anchor.x, o.y + c.anchor.y);
        const Map main = Map::move(o.x + c.position.x, o.y + c.position.y)
                             .after(Map::turn(c.rotation))
                             .after(Map::stretch(c.scale.x, c.scale.y))
                             .after(Map::move(-pivot.x, -pivot.y));
        const Map skew = Map::move(pivot.x, pivot.y)
                             .after(Map::turn(-c.skew.y))
                             .after(Map::shearX(std::tan(-c.skew.x * M_PI / 180.0)))
                             .after(Map::turn(c.skew.y))
                             .after(Map::move(-pivot.x, -pivot.y));
        const Map character = main.after(skew).after(quarter);

        const Rect& g = L.glyphBounds;
        const double x0 = R.getLeft() + g.getLeft(), y0 = R.getTop() + g.getTop();
        const double gw = g.getSize().x, gh = g.getSize().y;
        ASSERT_GT(gw, 6.0);
        ASSERT_GT(gh, 30.0);
        const auto alphaAt = [&](double lx, double ly) {
            const Vec2 q = character(Vec2(static_cast<float>(lx), static_cast<float>(ly)));
            const int x = static_cast<int>(std::floor(q.x - rect.getLeft()));
            const int y = static_cast<int>(std::floor(q.y - rect.getTop()));
            if (x < 0 || y < 0 || x >= w || y >= h) return -1;
            return static_cast<int>(px[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + 3]);
        };
        for (double t : {0.1, 0.5, 0.9}) {
            EXPECT_GT(alphaAt(x0 + 0.5 * gw, y0 + t * gh), 200) << "stem at " << t;
            EXPECT_LT(alphaAt(x0 - 4.0, y0 + t * gh), 40) << "left of the stem at " << t;
            EXPECT_LT(alphaAt(x0 + gw + 4.0, y0 + t * gh), 40) << "right of the stem at " << t;
        }
        EXPECT_LT(alphaAt(x0 + 0.5 * gw, y0 - 4.0), 40) << "above the stem";
    }
}

// A character that an animator shows at 400 % is drawn from an atlas
// rasterised four times larger: its edges rise as steeply as at 100 %.
TEST_F(TextSourceProviderTest, CharactersScaledByAnAnimatorKeepSharpEdges) {
    auto p = provider(R"({"text_property": {"default": "I", "size": 20, "fill": "#FFFFFFFF"},
                          "fps": 25, "duration": 10, "animator": [{"scale": {"index": 0, "value": [[400, 400]]}}]})",
                      true);
    const std::vector<uint8_t> px = drawFirstFrame(*p);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(p->getTextBuilder()->atlas().rasterScale(), 4.0f);
    const Rect rect = p->getTextRect();
    const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
    // The stem's left edge on the middle row, 10 % to 90 % coverage.
    const std::vector<double> row = alphaRow(px, w, h / 2);
    const double rise = qvtest::edgeRise(row);
    ASSERT_GT(rise, 0.0);
    EXPECT_LE(rise, 3.0);
    // The stem itself is four times as wide as laid out.
    double inked = 0.0;
    for (double a : row) inked += a;
    EXPECT_NEAR(inked, 4.0 * p->getLayoutData().at(0).glyphBounds.getSize().x, 1.0);
}

// A layer that shows the text at 400 % gets it drawn into a texture four
// times larger, from an atlas rasterised four times larger: the same layout
// (rect, cells), edges as steep as at 100 %, and averaged over 4 x 4 texels
// the picture drawn at 100 %. Back at 100 % the picture is the first one.
TEST_F(TextSourceProviderTest, DisplayScaleDrawsTheSameLayoutIntoALargerTexture) {
    const char json[] = R"({"text_property": {"default": "HI", "size": 20, "fill": "#FFFFFFFF"}})";
    for (const bool perVertex : {false, true}) {
        SCOPED_TRACE(perVertex ? "per-vertex provider" : "instanced provider");
        std::unique_ptr<TextSourceProvider> p =
            perVertex ? std::unique_ptr<TextSourceProvider>(perVertexProvider(json)) : provider(json);
        const std::vector<uint8_t> base = drawFirstFrame(*p);
        ASSERT_FALSE(base.empty());
        const Rect rect = p->getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        EXPECT_EQ(p->drawnStep(), 1);

        p->setDisplayScale(3.5f);
        EXPECT_TRUE(p->changed());
        GLTexture texture;
        ASSERT_TRUE(p->readNextFrame(nullptr, 1));
        ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        EXPECT_EQ(p->drawnStep(), 4);
        EXPECT_EQ(p->getTextBuilder()->atlas().atlasScale(), 4.0f);
        const Rect same = p->getTextRect();
        EXPECT_TRUE(same.getPoint() == rect.getPoint() && same.getSize() == rect.getSize());
        const std::vector<uint8_t> big = readTexture(texture.id, 4 * w, 4 * h);
        const double rise = qvtest::edgeRise(alphaRow(big, 4 * w, 2 * h));
        ASSERT_GT(rise, 0.0);
        EXPECT_LE(rise, 3.0);
        // Averaged down, the same ink in the same place.
        double difference = 0.0, inkBase = 0.0, inkBig = 0.0, xBase = 0.0, xBig = 0.0, yBase = 0.0, yBig = 0.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double mean = 0.0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        mean += big[((static_cast<size_t>(4 * y + j)) * 4 * w + 4 * x + i) * 4 + 3] / 16.0;
                const double a = base[(static_cast<size_t>(y) * w + x) * 4 + 3];
                difference += std::fabs(mean - a);
                inkBase += a;
                inkBig += mean;
                xBase += x * a;
                xBig += x * mean;
                yBase += y * a;
                yBig += y * mean;
            }
        }
        EXPECT_NEAR(inkBig, inkBase, 0.02 * inkBase);
        EXPECT_NEAR(xBig / inkBig, xBase / inkBase, 0.05);
        EXPECT_NEAR(yBig / inkBig, yBase / inkBase, 0.05);
        EXPECT_LE(difference / (w * h), 4.0);

        // Unchanged scale: nothing to redraw.
        p->setDisplayScale(4.0f);
        EXPECT_FALSE(p->changed());
        p->setDisplayScale(1.0f);
        ASSERT_TRUE(p->readNextFrame(nullptr, 2));
        ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        EXPECT_EQ(p->drawnStep(), 1);
        EXPECT_EQ(readTexture(texture.id, w, h), base);
    }
}

// Steps are powers of two at or above the scale, from 1 to 8; a destination
// that would pass the largest side takes a lower step.
TEST_F(TextSourceProviderTest, DisplayStepsArePowersOfTwoBoundedByTheLargestSide) {
    const struct {
        float scale;
        float step;
    } cases[] = {{0.25f, 1.0f}, {1.0f, 1.0f}, {1.005f, 1.0f}, {1.2f, 2.0f}, {2.0f, 2.0f},
                 {3.0f, 4.0f},  {5.0f, 8.0f}, {40.0f, 8.0f}};
    for (const auto& c : cases) {
        auto p = provider(R"({"text_property": {"default": "I", "size": 20}})");
        p->setDisplayScale(c.scale);
        EXPECT_EQ(p->displayStep(), c.step) << c.scale;
    }
    // About 600 pixels wide: 8 times that passes the side, 4 times does not.
    auto p = provider(R"({"text_property": {"default": "A line of text that is about six hundred pixels wide",
                                            "size": 24}})");
    p->setDisplayScale(8.0f);
    ASSERT_FALSE(drawFirstFrame(*p).empty());
    const float w = p->getTextRect().getSize().x;
    ASSERT_GT(w * 8.0f, static_cast<float>(TextBuilder::kMaxAtlasSide));
    ASSERT_LE(w * 4.0f, static_cast<float>(TextBuilder::kMaxAtlasSide));
    EXPECT_EQ(p->drawnStep(), 4);
}

// "adapt" shrinks a long box text until the ink its layer draws (descenders,
// stroke and the atlas filtering included) ends above the box's last row; a
// vertical text's ends right of its last, leftmost column, its sideways
// letters' descenders and its upright characters alike.
TEST_F(TextSourceProviderTest, AdaptiveBoxTextLeavesTheBoxsLastRowFree) {
    std::string latin;
    while (latin.size() < 500) latin += "The quick brown fox jumps over the lazy dog. Pygmy jq. ";
    latin.resize(500);
    std::string mixed;
    for (int i = 0; i < 12; ++i) mixed += "\u6f22\u5b57\u304b\u306a Pygmy jq. ";
    const struct {
        int stack;  // the box's height, or a vertical text's width
        int size;
        const char* more;
        bool vertical;
        const std::string& text;
    } cases[] = {{120, 44, "", false, latin},        {100, 44, "", false, latin}, {90, 40, "", false, latin},
                 {137, 44, "", false, latin},        {64, 30, "", false, latin},
                 {120, 44, R"(, "width": 3)", false, latin},
                 {120, 44, "", true, latin},         {100, 44, "", true, latin},  {90, 40, "", true, latin},
                 {137, 44, "", true, latin},         {64, 30, "", true, latin},   {110, 44, "", true, latin},
                 {120, 44, R"(, "width": 3)", true, latin},
                 {120, 44, "", true, mixed},         {100, 40, "", true, mixed}};
    for (const auto& c : cases) {
        const std::string box = c.vertical ? std::to_string(c.stack) + ", 300" : "300, " + std::to_string(c.stack);
        SCOPED_TRACE(box + c.more + (c.vertical ? " vertical" : "") + (&c.text == &mixed ? " mixed" : ""));
        auto p = provider(R"({"text_property": {"default": ")" + c.text + R"(", "size": )" + std::to_string(c.size) +
                          R"(, "box_text": true, "adapt": true, "bound": [0, 0, )" + box + "]" + c.more +
                          (c.vertical ? R"(, "direction": 1)" : "") + "}}");
        const std::vector<uint8_t> px = drawFirstFrame(*p);
        ASSERT_FALSE(px.empty());
        const Rect rect = p->getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        // Texture row r from the top shows layout row rect.top + r, column k layout column rect.left + k; the
        // box starts at layout row and column 0. Depth counts from the box's first row (or right column).
        int deepest = -1, onLast = 0;
        for (int r = 0; r < h; ++r) {
            const std::vector<double> alpha = alphaRow(px, w, h - 1 - r);
            for (int k = 0; k < w; ++k) {
                if (!(alpha[k] > 0.0)) continue;
                const int depth = c.vertical ? c.stack - 1 - (static_cast<int>(rect.getLeft()) + k)
                                             : static_cast<int>(rect.getTop()) + r;
                deepest = std::max(deepest, depth);
                if (depth >= c.stack - 1) ++onLast;
            }
        }
        EXPECT_EQ(onLast, 0);
        // The last line still reaches into the box's far half.
        EXPECT_GT(deepest, c.stack / 2) << deepest;
    }
}

namespace {

// Weight of character k of n under a range selector from `start` % to 100 %.
double rangeWeight(int k, int n, double start) {
    const double from = start / 100.0 * n;
    return std::min(1.0, std::max(0.0, (k + 1) - from));
}

}  // namespace

// Tracking and line spacing are laid out again whenever their selector moves,
// not only when their own amount does.
TEST_F(TextSourceProviderTest, TrackingAndLineSpacingFollowAMovingSelector) {
    struct Case {
        const char* name;
        const char* text;  // as written in JSON
        const char* animator;
        std::vector<double> starts;
        bool tracking;  // 20 px before each selected character; else 40 px down between lines
    } cases[] = {
        {"tracking before", "IIIII",
         R"("text_track": {"amount": {"value": [20]}, "track_type": {"value": [2]}})", {0, 20, 40, 60}, true},
        {"line spacing", "II\\nII", R"("line_spacing": {"value": [[0, 40]]})", {0, 50, 75, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string property = std::string(R"("text_property": {"default": ")") + c.text +
                                     R"(", "size": 40, "font_file": "DejaVuSans.ttf"})";
        auto still = provider("{" + property + "}");
        ASSERT_TRUE(still->readNextFrame(nullptr, 0));
        const std::vector<TextBuilder::LayoutData> base = still->getLayoutData();
        std::string starts;
        for (double s : c.starts) starts += (starts.empty() ? "" : ", ") + std::to_string(s);
        auto p = provider("{" + property + R"(, "animator": [{"selector": [{"type": 1, "start": {"value": [)" +
                              starts + "]}}], " + c.animator + "}]}",
                          true);
        const int n = static_cast<int>(base.size());
        for (size_t frame = 0; frame < c.starts.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_TRUE(p->readNextFrame(nullptr, static_cast<long>(frame)));
            GLTexture texture;
            ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
            const std::vector<TextBuilder::LayoutData>& now = p->getLayoutData();
            ASSERT_EQ(static_cast<int>(now.size()), n);
            double shift = 0.0, secondLine = 0.0;
            int secondCount = 0;
            for (int k = 0; k < n; ++k) {
                if (base[k].line == 1) {
                    secondLine += 40.0 * rangeWeight(k, n, c.starts[frame]);
                    ++secondCount;
                }
            }
            for (int k = 0; k < n; ++k) {
                double dx = 0.0, dy = 0.0;
                if (c.tracking) {
                    if (k > 0) shift += 20.0 * rangeWeight(k, n, c.starts[frame]);
                    dx = shift;
                }
                if (base[k].line == 1) dy = secondLine / secondCount;
                EXPECT_NEAR(now[k].frameRect.getLeft() - base[k].frameRect.getLeft(), dx, 0.5) << "character " << k;
                EXPECT_NEAR(now[k].frameRect.getTop() - base[k].frameRect.getTop(), dy, 0.5) << "character " << k;
            }
        }
    }
}

namespace {

// Alpha-weighted centre of every run of inked columns, in layout pixels
// (picture column + the picture's left edge), left to right.
std::vector<double> stemCentres(const std::vector<uint8_t>& px, int w, int h, double left) {
    std::vector<double> columns(static_cast<size_t>(w), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) columns[x] += px[(static_cast<size_t>(y) * w + x) * 4 + 3];
    std::vector<double> centres;
    double mass = 0.0, moment = 0.0;
    for (int x = 0; x <= w; ++x) {
        const double a = x < w ? columns[x] : 0.0;
        if (a > 0.0) {
            mass += a;
            moment += a * (x + 0.5);
        } else if (mass > 0.0) {
            centres.push_back(moment / mass + left);
            mass = moment = 0.0;
        }
    }
    return centres;
}

}  // namespace

// A layout pixel is a picture pixel: stems stand at the font's advance, and
// characters that do not move stay where they are when another one moves.
TEST_F(TextSourceProviderTest, LayoutPixelsArePicturePixels) {
    for (int size : {10, 17, 25, 40}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string property = R"("text_property": {"default": "I I I I", "size": )" + std::to_string(size) +
                                     R"(, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"})";
        auto p = provider("{" + property + R"(, "animator": [{"selector": [{"type": 1, "options": {"unit": 2},
            "start": {"value": [0]}, "end": {"value": [1]}}], "position": {"value": [[0, 0], [-0.2, 0], [-0.4, 0],
            [-0.6, 0]]}}]})",
                          true);
        std::vector<double> first;
        for (long frame = 0; frame < 4; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_TRUE(p->readNextFrame(nullptr, frame));
            GLTexture texture;
            ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
            const Rect rect = p->getTextRect();
            const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
            const std::vector<double> stems = stemCentres(readTexture(texture.id, w, h), w, h, rect.getLeft());
            ASSERT_EQ(stems.size(), 4u);
            if (frame == 0) {
                first = stems;
                const std::vector<TextBuilder::LayoutData>& layout = p->getLayoutData();
                ASSERT_GE(layout.size(), 7u);
                const double advance = (layout[6].frameRect.getLeft() - layout[0].frameRect.getLeft()) / 3.0;
                EXPECT_NEAR((stems[3] - stems[0]) / 3.0 / advance, 1.0, 0.002);
                continue;
            }
            EXPECT_NEAR(stems[0] - first[0], -0.2 * frame, 0.05);
            for (int k = 1; k < 4; ++k) EXPECT_NEAR(stems[k], first[k], 0.05) << "stem " << k;
        }
    }
}

// Animated colours and opacity act on the glyphs' coverage: edges show only
// the characters' own colour, and a half-transparent character over another
// colour mixes as straight alpha does.
TEST_F(TextSourceProviderTest, AnimatedColoursLeaveNoFringe) {
    struct Case {
        const char* name;
        const char* property;
        const char* animator;
        Rgba inside;  // straight colour and alpha of a fully covered texel
    } cases[] = {
        {"white recoloured red", R"("fill": "#FFFFFFFF")", R"({"text_fill": {"color": {"value": ["#F00"]}}})",
         {255, 0, 0, 255}},
        {"red at half opacity", R"("fill": "#FFFF0000")", R"({"opacity": {"value": [50]}})", {255, 0, 0, 128}},
        {"stroked white at half opacity", R"("fill": "#FFFFFFFF", "stroke": "#FFFFFFFF", "width": 2)",
         R"({"opacity": {"value": [50]}})", {255, 255, 255, 128}},
        {"hue turned green", R"("fill": "#FFFF0000")", R"({"text_fill": {"hue": {"value": [120]}}})",
         {0, 255, 0, 255}},
        {"stroke faded out", R"("fill": "#FFFF0000", "stroke": "#FFFFFF00", "width": 3)",
         R"({"text_stroke": {"opacity": {"value": [0]}}})", {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = provider(std::string(R"({"text_property": {"default": "OA", "size": 40, )") + c.property +
                              R"(, "font_file": "DejaVuSans.ttf"}, "animator": [)" + c.animator + "]}",
                          true);
        const std::vector<uint8_t> px = drawFirstFrame(*p);
        ASSERT_FALSE(px.empty());
        int edges = 0, inside = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            const int a = px[i + 3];
            if (a == 0) continue;
            // Every inked texel, edge or not, has the inside colour.
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(px[i + k], c.inside[k], 2) << "texel " << i / 4 << " alpha " << a;
            if (a < c.inside[3] - 2) ++edges;
            if (std::abs(a - c.inside[3]) <= 2) ++inside;
        }
        EXPECT_GT(edges, 30);
        EXPECT_GT(inside, 30);
    }
}

// A character moved past the picture limits is left out alone, named once.
TEST_F(TextSourceProviderTest, AFarCharacterIsLeftOutAlone) {
    const std::string property =
        R"("text_property": {"default": "IIIII", "size": 40, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"})";
    auto still = provider("{" + property + "}");
    GLTexture stillTexture;
    ASSERT_TRUE(still->readNextFrame(nullptr, 0));
    ASSERT_TRUE(still->updateTextureWithCurrentFrameData(nullptr, &stillTexture));
    const Rect stillRect = still->getTextRect();
    const int sw = static_cast<int>(stillRect.getSize().x), sh = static_cast<int>(stillRect.getSize().y);
    const std::vector<double> stillStems = stemCentres(readTexture(stillTexture.id, sw, sh), sw, sh, stillRect.getLeft());
    ASSERT_EQ(stillStems.size(), 5u);

    for (const char* far : {"-20000", "1e30"}) {
        SCOPED_TRACE(far);
        auto p = provider("{" + property + R"(, "animator": [{"selector": [{"type": 1, "options": {"unit": 2},
            "start": {"value": [0]}, "end": {"value": [1]}}], "position": {"value": [[)" + far + ", 0]]}}]}",
                          true);
        GLTexture texture;
        std::string log = qvtest::captureLog([&] {
            ASSERT_TRUE(p->readNextFrame(nullptr, 0));
            ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        });
        EXPECT_EQ(qvtest::countOf(log, "character(s) moved past the picture limits are not drawn"), 1) << log;
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        const Rect rect = p->getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        const std::vector<double> stems = stemCentres(readTexture(texture.id, w, h), w, h, rect.getLeft());
        ASSERT_EQ(stems.size(), 4u);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(stems[k], stillStems[k + 1], 0.01) << "stem " << k;
    }
}

// A font folder whose first file holds a face the text engine cannot draw:
// a text without a font file is drawn with the registered face that it can.
TEST_F(TextSourceProviderTest, ATextWithoutFontFileIsDrawnWithADrawableFace) {
    qvtest::TempFolder folder("undrawable_face");
    const std::string bitmap = qvtest::writeBitmapFont(folder.file("0-first.bdf"));
    RenderSettings::clearFonts();
    RenderSettings::loadFontFiles({bitmap, qvtest::dejaVuSans()});
    auto p = provider(R"({"text_property": {"default": "AB", "size": 20, "fill": "#FFFFFFFF"}})");
    std::vector<uint8_t> px;
    const std::string log = qvtest::captureLog([&] { px = drawFirstFrame(*p); });
    ASSERT_FALSE(px.empty()) << log;
    int ink = 0;
    for (size_t i = 3; i < px.size(); i += 4) ink += px[i] > 128 ? 1 : 0;
    EXPECT_GT(ink, 20);
    EXPECT_EQ(p->getTextBuilder()->font().fontFile(), qvtest::dejaVuSans());
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// A cluster wider than the glyph atlas would be square (eight emoji joined
// into one) is drawn, and the characters after it are drawn where they are
// without the joiners.
TEST_F(TextSourceProviderTest, AClusterWiderThanTheAtlasKeepsTheRestOfTheText) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string joiner = "\xE2\x80\x8D";
    std::string joined, apart;
    for (int k = 0; k < 8; ++k) {
        joined += (k ? joiner : "") + emoji;
        apart += emoji;
    }
    std::vector<std::vector<double>> stems;
    for (const std::string& middle : {apart, joined}) {
        SCOPED_TRACE(middle == joined ? "joined" : "apart");
        auto p = provider(R"({"text_property": {"default": "ab )" + middle +
                          R"( cd", "size": 40, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"}})");
        GLTexture texture;
        const std::string log = qvtest::captureLog([&] {
            ASSERT_TRUE(p->readNextFrame(nullptr, 0));
            ASSERT_TRUE(p->updateTextureWithCurrentFrameData(nullptr, &texture));
        });
        EXPECT_EQ(log.find("Insufficient canvas"), std::string::npos) << log;
        const Rect rect = p->getTextRect();
        const int w = static_cast<int>(rect.getSize().x), h = static_cast<int>(rect.getSize().y);
        stems.push_back(stemCentres(readTexture(texture.id, w, h), w, h, rect.getLeft()));
        ASSERT_GE(stems.back().size(), 4u);
    }
    // "c" and "d", the last two runs of ink.
    for (size_t k = 1; k <= 2; ++k)
        EXPECT_NEAR(stems[1][stems[1].size() - k], stems[0][stems[0].size() - k], 1.0) << "run " << k << " from the end";
}
