/*
 * Checks how UserTextData tracks changes: setters raise a bit per property, copies carry the bits
 * along, and reset() clears them. Equality looks at the bits as well as the values, so two objects
 * showing the same text style can still differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "text/TextDataCommon.h"

using namespace Quorvane::Core;

namespace {

TEST(UserTextData, SettersRaiseTheirBitsAndCopiesKeepThem) {
    UserTextData data;
    EXPECT_FALSE(data.contentChanged());
    // Line endings are normalised on the way in: "\r\n" is stored as "\n".
    data.setContent(std::string("a\r\nb"));
    EXPECT_EQ(data.getContent(), "a\nb");
    EXPECT_TRUE(data.contentChanged());
    data.setFillColor(Color(1, 0, 0, 1));
    data.setStrokeOverFill(true);
    const UserTextData copy(data);
    EXPECT_TRUE(copy.contentChanged());
    EXPECT_TRUE(copy.fillColorChanged());
    EXPECT_TRUE(copy.strokeStyleChanged());
    EXPECT_FALSE(copy.fontFileChanged());
    EXPECT_FALSE(copy.strokeColorChanged());
    EXPECT_FALSE(copy.fontSizeChanged());
    EXPECT_FALSE(copy.strokeWidthChanged());
    EXPECT_TRUE(copy == data);
}

TEST(UserTextData, EqualityTakesBitsColoursAndStrokeWidthTolerance) {
    UserTextData a;
    UserTextData b;
    a.setFontSize(20);
    b.setFontSize(20);
    b.setFontFile("");
    EXPECT_TRUE(a != b) << "same values, other change bits";

    // reset() does not restore the constructed state: it leaves nil colours and font size 0, so
    // the object differs from a new one.
    UserTextData reset;
    reset.reset();
    EXPECT_TRUE(reset != UserTextData()) << "nil colours after reset";

    struct Case {
        float other;
        bool equal;
    };
    // Differences of about 5e-7 pass and 1e-5 fails; NaN equals nothing.
    for (const Case& c : {Case{1.0000005f, true}, Case{1.00001f, false}, Case{NAN, false}}) {
        UserTextData x;
        UserTextData y;
        x.setStrokeWidth(1.0f);
        y.setStrokeWidth(c.other);
        EXPECT_EQ(x == y, c.equal) << c.other;
    }
}

TEST(UserTextData, ResetEmptiesEverything) {
    UserTextData data;
    data.setContent("x");
    data.setFontFile("/f.ttf");
    data.setFontSize(30);
    data.setStrokeWidth(2);
    data.setStrokeColor(Color(0, 0, 1, 1));
    data.reset();
    EXPECT_FALSE(data.contentChanged() || data.fontFileChanged() || data.fontSizeChanged() ||
                 data.strokeWidthChanged() || data.strokeColorChanged());
    EXPECT_EQ(data.getContent(), "");
    EXPECT_EQ(data.getFontFile(), "");
    EXPECT_EQ(data.getFontSize(), 0);
    EXPECT_TRUE(data.getFillColor().isNil());
    EXPECT_TRUE(data.getStrokeColor().isNil());
}

}  // namespace
