// The attribute objects of the replaceable JSON read into media and text
// attribute records: types, repeats, defaults and malformed values.
#include <gtest/gtest.h>

#include "JsonText.h"
#include "renderer/ReplaceSourceManager2.h"

using namespace Quorvane::Core;
using Media = ReplaceSourceManager2::MediaAttr;
using Text = ReplaceSourceManager2::TextAttr;

TEST(ReplaceAttrTest, MediaAttributes) {
    // A later position key overwrites an earlier one; one element sets x only.
    Media a(qvtest::parseJson(R"({"position": [10, 20], "position_ali": [30, 40]})"));
    EXPECT_TRUE(a.hasPosition);
    EXPECT_EQ(a.position, Vec2(30.0f, 40.0f));
    Media b(qvtest::parseJson(R"({"position": [10, 20], "position_ali": [7]})"));
    EXPECT_EQ(b.position, Vec2(7.0f, 20.0f));
    EXPECT_FALSE(Media(qvtest::parseJson(R"({"position": []})")).hasPosition);

    // Sizes: short arrays read missing elements as 0; non-integers as 0.
    Media c(qvtest::parseJson(R"({"size": [720]})"));
    EXPECT_TRUE(c.hasSize);
    EXPECT_EQ(c.width, 720);
    EXPECT_EQ(c.height, 0);
    Media d(qvtest::parseJson(R"({"size": [7.5, 1280]})"));
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 1280);

    // Only six numbers make a transform.
    EXPECT_EQ(Media(qvtest::parseJson(R"({"transform": [2, 0, 100, 0, 2]})")).transform, Affine());
    EXPECT_EQ(Media(qvtest::parseJson(R"({"transform": [2, 0, 100, 0, 2, "x"]})")).transform, Affine());
    EXPECT_EQ(Media(qvtest::parseJson(R"({"transform": [2, 0, 100, 0, 3, 50]})")).transform,
              Affine(2.0f, 0.0f, 0.0f, 3.0f, 100.0f, 50.0f));

    Media e(qvtest::parseJson(R"({"volume": 0.3, "loop": 2, "adapt_type": 3, "loop": "1"})"));
    EXPECT_TRUE(e.hasVolume);
    EXPECT_FLOAT_EQ(e.volume, 0.3f);
    EXPECT_EQ(e.loop, 2);
    EXPECT_EQ(e.adaptType, 3);
    const Media none;
    EXPECT_FALSE(none.hasVolume || none.hasSize || none.hasPosition);
    EXPECT_EQ(none.adaptType, 0);
}

TEST(ReplaceAttrTest, TextAttributes) {
    const Text defaults;
    EXPECT_TRUE(defaults.fill.isNil());
    EXPECT_TRUE(defaults.stroke.isNil());
    EXPECT_EQ(defaults.size, -1);
    EXPECT_FALSE(defaults.hasText);

    Text a(qvtest::parseJson(R"({"text": "", "size": 12.9, "fill": "#FF0000", "stroke": "#12G456",
                                 "adapt": 1, "stroke_width": 2, "stroke_over_fill": true,
                                 "font_family": "DejaVu Sans", "font_file": 3})"));
    EXPECT_TRUE(a.hasText);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.size, 12);
    EXPECT_EQ(a.fill, Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(a.stroke.isNil());  // not hexadecimal: as if absent
    EXPECT_FALSE(a.hasAdapt);       // not a boolean
    EXPECT_TRUE(a.hasStrokeWidth);
    EXPECT_FLOAT_EQ(a.strokeWidth, 2.0f);
    EXPECT_TRUE(a.hasStrokeOverFill && a.strokeOverFill);
    EXPECT_EQ(a.fontFamily, "DejaVu Sans");
    EXPECT_EQ(a.fontFile, "");

    // A fill without "#" is opaque white; sizes far out of range are clamped.
    Text b(qvtest::parseJson(R"({"fill": "red", "size": -1e300, "position_ali": [5, 6]})"));
    EXPECT_EQ(b.fill, Color());
    EXPECT_LT(b.size, 0);
    EXPECT_TRUE(b.hasPosition);
    EXPECT_EQ(b.position, Vec2(5.0f, 6.0f));
    EXPECT_FALSE(Text(qvtest::parseJson(R"({})")).hasText);
}
