// The look-up image on real frames: identity tables of both types, intensity,
// the layer reference, orientation of the input and of the table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EffectTestHarness.h"
#include "effects/LookUpImageEffect.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// A layer of the composition that shows a fixed texture.
class TableLayer : public RenderLayer {
public:
    TableLayer(RenderComp* comp, GLTexture table) : RenderLayer(comp, kAVLayer, false), mTable(table) {}
    GLTexture getSourceTexture() override { return mTable; }
    // Records the frame instead of preparing anything, so a test can tell that the effect passed
    // its frame on to the table layer. The initial -1 means it was never called.
    void prepareForFrame(long long frame) override { preparedFrame = frame; }
    long long preparedFrame = -1;

private:
    GLTexture mTable;
};

// Identity table, top row first: `tiles` x `tiles` tiles of `side` pixels.
Picture identityTable(int tiles, int side) {
    // Red runs across a tile, green down it, and blue rises from tile to tile, so there are tiles
    // * tiles blue levels. Both arguments must be at least 2, or the divisions by side - 1 and
    // levels - 1 divide by zero.
    const int size = tiles * side;
    const int levels = tiles * tiles;
    Picture p = Picture::solid(size, size, {0, 0, 0, 255});
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Tiles are numbered row by row. With 4 tiles of 16 pixels, pixel (20, 35) lies in
            // tile 2 * 4 + 1 = 9 at (4, 3), which gives red 68, green 51 and blue 153.
            const int tile = (y / side) * tiles + x / side;
            p.set(x, y, {uint8_t((x % side) * 255 / (side - 1)), uint8_t((y % side) * 255 / (side - 1)),
                         uint8_t(tile * 255 / (levels - 1)), 255});
        }
    return p;
}

Picture gradient() {
    Picture p = Picture::solid(64, 64, {0, 0, 0, 255});
    // The largest colour value is 63 * 4 = 252, so nothing wraps. Green and alpha follow y, which
    // makes an upside-down result visible, and alpha varies from 128 to 191 so that a changed
    // alpha shows too.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) p.set(x, y, {uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2), uint8_t(128 + y)});
    return p;
}

class LookUpImageTest : public qvtest::EffectTestHarness {
protected:
    // A 64 x 64 layer and, after it in the composition, a layer showing the table.
    TableLayer* makeScene(const Picture& table, bool tableFlagged) {
        makeLayer(64, 64);
        // Linear filtering lets the look-up blend neighbouring table entries for colours that fall
        // between them.
        TableLayer* layer = new TableLayer(mComp, upload(table, tableFlagged, GL_LINEAR));
        // Layer indices in the effect's data count back from the last layer, so adding the table
        // after the drawn layer makes it index 0.
        mComp->addLayer(layer, false, kLayerGroupContent);
        return layer;
    }
    // Gives the largest difference over all bytes, alpha included. The loop runs over the size of
    // a, so b must hold at least as many bytes.
    static int maxDifference(const Picture& a, const Picture& b) {
        int worst = 0;
        for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
        return worst;
    }
};

TEST_F(LookUpImageTest, IdentityTablesGiveTheInputBack) {
    // The first case names no type and uses the 8 x 64 table. A type written as 2.0 is expected to
    // work with that same table, so it is not taken as type 2. The 4 x 16 table has just 16 levels
    // per channel and gets a wider tolerance.
    const struct {
        const char* data;
        int tiles, side, tolerance;
    } cases[] = {{R"({"layer":0,"intensity":100})", 8, 64, 2}, {R"({"layer":0,"type":2})", 4, 16, 4},
                 {R"({"layer":0,"type":2.0})", 8, 64, 2}};
    const Picture in = gradient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        TableLayer* table = makeScene(identityTable(c.tiles, c.side), false);
        RenderEffect* effect = addEffect(std::string(R"({"name":"VE_Look_Up_Image","data":)") + c.data + "}");
        ASSERT_TRUE(effect->isValid());
        const Picture out = drawLayer(upload(in), 3);
        EXPECT_LE(maxDifference(out, in), c.tolerance);
        EXPECT_EQ(table->preparedFrame, 3) << "the table layer is brought to the frame";
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(LookUpImageTest, IntensityMixesWithTheInput) {
    // A table that maps everything to white.
    const Picture white = Picture::solid(64, 64, {255, 255, 255, 255});
    const Picture in = gradient();
    makeScene(white, false);
    addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":0,"type":2,"intensity":0}})");
    // At intensity 0 the comparison is exact, without any rounding allowance.
    EXPECT_EQ(drawLayer(upload(in), 0).rgba, in.rgba);
    makeScene(white, false);
    addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":0,"type":2,"intensity":50}})");
    const Picture half = drawLayer(upload(in), 0);
    // Red, green and blue go halfway from 0 to 255. Alpha 128 is the input's own at y = 0; mixed
    // with the table's 255 it would be about 192.
    EXPECT_TRUE(near(half.at(0, 0), Rgba{128, 128, 128, 128}, 1));
    // The input at (40, 20) is 160, 80, 120 with alpha 148, so halfway to white is 208, 168, 188,
    // and alpha stays 148.
    EXPECT_TRUE(near(half.at(40, 20), Rgba{uint8_t((160 + 255 + 1) / 2), uint8_t((80 + 255 + 1) / 2), 188, 148}, 1));
}

// The flag passed to upload goes with the texture, and input and table get theirs independently.
// Applying one texture's flag to the other would fail in the two mixed cases: a table read upside
// down reverses green and reorders the blue tiles.
TEST_F(LookUpImageTest, EachTextureIsReadWithItsOwnOrientation) {
    const Picture in = gradient();
    for (bool inputFlagged : {false, true})
        for (bool tableFlagged : {false, true}) {
            SCOPED_TRACE(std::to_string(inputFlagged) + std::to_string(tableFlagged));
            makeScene(identityTable(4, 16), tableFlagged);
            addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":0,"type":2}})");
            EXPECT_LE(maxDifference(drawLayer(upload(in, inputFlagged), 0), in), 4);
        }
}

// The look-up worked out on the CPU gives the drawn pass's pixels within 1
// level, for both types, a steep table (an inverted tone curve) and a part
// intensity; a known table (inversion) gives its known result.
TEST_F(LookUpImageTest, LookUpWithoutDrawingMatchesTheDrawnPass) {
    // The scene's layer measures 64 x 64; 4096 colours spread over the cube.
    Picture in = Picture::solid(64, 64, {0, 0, 0, 255});
    // The low two bits come from the other coordinate, so red and green take all 256 levels and
    // many colours fall between table entries.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            in.set(x, y, {uint8_t(x * 4 + (y & 3)), uint8_t(y * 4 + (x & 3)), uint8_t((x * 7 + y * 13) & 255), 255});
    const struct {
        int type, tiles, side;
        float intensity;
        bool curve;
    } cases[] = {{1, 8, 64, 100.0f, true}, {2, 4, 16, 100.0f, true}, {1, 8, 64, 37.0f, true},
                 {2, 4, 16, 100.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.intensity) + (c.curve ? " curve" : " inverse"));
        Picture table = identityTable(c.tiles, c.side);
        for (size_t i = 0; i < table.rgba.size(); ++i) {
            uint8_t& v = table.rgba[i];
            // Alpha bytes are skipped. The curve is steepest near black: entry 17 becomes 205, a
            // drop of 50 from white, where plain inversion gives 238.
            if (i % 4 != 3) v = c.curve ? uint8_t(255 - std::lround(255.0 * std::pow(v / 255.0, 0.6))) : uint8_t(255 - v);
        }
        makeScene(table, false);
        addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":0,"type":)" + std::to_string(c.type) +
                  R"(,"intensity":)" + std::to_string(c.intensity) + "}}");
        const Picture drawn = drawLayer(upload(in), 0);
        Picture worked = in;
        // The pixels are changed in place, so the work is done on a copy and the input stays
        // available for comparison. No table size is passed: the table must have the layout that
        // belongs to the type. The last argument counts pixels, not bytes.
        ASSERT_TRUE(LookUpImageEffect::lookUpPixels(c.type, table.rgba.data(), c.intensity, worked.rgba.data(),
                                                    size_t(in.width) * in.height));
        EXPECT_LE(maxDifference(drawn, worked), 1);
        // Inversion is linear, so interpolating between its entries still gives 255 minus the
        // input, and the result can be stated without the table.
        if (c.curve) continue;
        for (int x : {0, 17, 40, 63}) {
            const Rgba was = in.at(x, 40);
            EXPECT_TRUE(near(worked.at(x, 40), Rgba{uint8_t(255 - was[0]), uint8_t(255 - was[1]), uint8_t(255 - was[2]), 255}, 1))
                << x;
        }
    }
    Picture unknown = in;
    // Type 3 has no table layout, and the call reports that by returning false.
    EXPECT_FALSE(LookUpImageEffect::lookUpPixels(3, unknown.rgba.data(), 100.0f, unknown.rgba.data(), 1));
}

TEST_F(LookUpImageTest, UnresolvedReferencesSkipTheEffect) {
    // In order: an index past the two layers, a negative index, an id no layer has, an unknown
    // type, data that is an array, and data without a layer.
    for (const char* data : {R"({"layer":5})", R"({"layer":-1})", R"({"layer":"abc"})", R"({"layer":0,"type":3})",
                             R"([0])", R"({})"}) {
        SCOPED_TRACE(data);
        makeScene(identityTable(4, 16), false);
        RenderEffect* effect = addEffect(std::string(R"({"name":"VE_Look_Up_Image","data":)") + data + "}");
        EXPECT_FALSE(effect->isValid());
    }
    // An id names the layer, and wins over an index.
    TableLayer* table = makeScene(identityTable(4, 16), false);
    table->setLayerID("table");
    RenderEffect* effect = addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":7,"type":2}})");
    EXPECT_FALSE(effect->isValid());
    effect = addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":"table","type":2}})");
    EXPECT_EQ(dynamic_cast<LookUpImageEffect*>(effect)->getLayer(), table);
    // Index 0 would be the table, added last; index 1 reaches the layer that makeLayer made.
    EXPECT_EQ(dynamic_cast<LookUpImageEffect*>(addEffect(R"({"name":"VE_Look_Up_Image","data":{"layer":1}})"))
                  ->getLayer(),
              layer())
        << "index 1 is the layer before the last";
}

}  // namespace
