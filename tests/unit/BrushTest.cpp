// Brush factories, stops and the generated brush shader sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shapes/Brush.h"
#include "shapes/BrushShader.h"

using namespace Quorvane::Core;

namespace {

// The three colours differ in their channels but share alpha 1, so a mix-up of stops shows in the
// comparisons below.
const Color kRed(1, 0, 0, 1);
const Color kGreen(0, 1, 0, 1);
const Color kBlue(0, 0, 1, 1);

// The empty Rect, the angle 0 and the alpha 1 are the plain arguments of the factory; the checks
// show what the brush derives from them.
TEST(Brush, DefaultsOfAnImagePattern) {
    std::unique_ptr<Brush> b(Brush::imagePattern(GLTexture(7, true), Vec2(30, 20), Rect(), 0, 1));
    EXPECT_EQ(b->getStyle(), Brush::kImagePattern);
    // The flip flag of the brush is on without being set. It is separate from the flipped flag of
    // the texture, which comes from the GLTexture argument and is checked two lines below.
    EXPECT_TRUE(b->shouldFlip());
    EXPECT_EQ(b->getImagePattern().id, 7u);
    EXPECT_TRUE(b->getImagePattern().flipped);
    // An empty tile rectangle tiles (0, 0) and the given size.
    EXPECT_TRUE(b->getExtent() == Vec2(30, 20));
    // With no rotation and a tile at (0, 0) there is nothing to turn or move, so the transform
    // stays the default matrix.
    EXPECT_TRUE(b->getXform() == Mat4());
}

// The factories choose the style from the colours: when start and end are equal, the result is a
// solid brush with one stop. Code that asks for a gradient must therefore not assume a gradient
// style or a second stop.
TEST(Brush, EqualColoursOfATwoColourGradientGiveASolidBrush) {
    std::unique_ptr<Brush> lin(Brush::linearGradient(0, 0, 10, 0, kRed, kRed));
    std::unique_ptr<Brush> rad(Brush::radialGradient(0, 0, 5, kBlue, kBlue));
    std::unique_ptr<Brush> swp(Brush::sweepGradient(0, 0, kGreen, kGreen));
    // The list holds borrowed pointers; the three unique_ptr objects keep ownership and outlive
    // the loop.
    for (Brush* b : {lin.get(), rad.get(), swp.get()}) {
        EXPECT_EQ(b->getStyle(), Brush::kSolidColor);
        EXPECT_EQ(b->getStopCount(), 1);
    }
    Color c;
    EXPECT_TRUE(lin->getSolidColor(c));
    EXPECT_TRUE(c == kRed);
}

// A linear gradient keeps its first point in the complex point and its second point in the extent.
// The extent is thus an end position here, (3, 4), and not a size such as (2, 2).
TEST(Brush, TwoColourGradientKeepsPointsAndBothStops) {
    std::unique_ptr<Brush> b(Brush::linearGradient(1, 2, 3, 4, kRed, kBlue));
    EXPECT_EQ(b->getStyle(), Brush::kLinearGradient);
    EXPECT_TRUE(b->getComplexPoint() == Vec2(1, 2));
    EXPECT_TRUE(b->getExtent() == Vec2(3, 4));
    Color start, end;
    // These are ASSERT checks because the getters report failure by their result; comparing start
    // and end after a failed call would test nothing useful.
    ASSERT_TRUE(b->getSimpleGradientStartColor(start));
    ASSERT_TRUE(b->getSimpleGradientEndColor(end));
    EXPECT_TRUE(start == kRed);
    EXPECT_TRUE(end == kBlue);
    // Setting the end colour replaces the second stop in place, so the count stays at two.
    b->setSimpleGradientEndColor(kGreen);
    ASSERT_TRUE(b->getSimpleGradientEndColor(end));
    EXPECT_TRUE(end == kGreen);
    EXPECT_EQ(b->getStopCount(), 2);
    // Not a solid brush: the solid getter answers false and leaves the argument.
    Color untouched = kBlue;
    EXPECT_FALSE(b->getSolidColor(untouched));
    EXPECT_TRUE(untouched == kBlue);
}

// The stops go in by ascending position and are read back by index. Positions outside 0 to 1 are
// pulled to the nearer limit, so -0.5, 0.5 and 2.0 are stored as 0, 0.5 and 1.
TEST(Brush, ComplexStopsAreClampedCappedAndRecolourHigherStops) {
    std::unique_ptr<Brush> b(Brush::complexLinearGradient(0, 0, 100, 0));
    EXPECT_EQ(b->getStopCount(), 0);
    b->complexGradientAddColorStop(kRed, -0.5f);  // clamped to 0
    b->complexGradientAddColorStop(kGreen, 0.5f);
    b->complexGradientAddColorStop(kBlue, 2.0f);  // clamped to 1
    ASSERT_EQ(b->getStopCount(), 3);
    float pos = -1;
    // The position comes back through the argument, and the result tells whether the index exists.
    // Starting pos at -1 makes sure that a getter which writes nothing cannot pass the check for
    // 0.
    ASSERT_TRUE(b->getStopForComplexGradientAtIndex(0, pos));
    EXPECT_FLOAT_EQ(pos, 0.0f);
    ASSERT_TRUE(b->getStopForComplexGradientAtIndex(2, pos));
    EXPECT_FLOAT_EQ(pos, 1.0f);

    // 0.25 lies below the stop at 0.5: that stop is recoloured, no stop is added.
    Color yellow(1, 1, 0, 1);
    b->complexGradientAddColorStop(yellow, 0.25f);
    EXPECT_EQ(b->getStopCount(), 3);
    Color c;
    // Index 1 was green at 0.5. It now reads yellow but keeps its position, so the 0.25 of the
    // call only selected which stop to recolour.
    ASSERT_TRUE(b->getColorForComplexGradientAtIndex(1, c));
    EXPECT_TRUE(c == yellow);
    ASSERT_TRUE(b->getStopForComplexGradientAtIndex(1, pos));
    EXPECT_FLOAT_EQ(pos, 0.5f);
    // With three stops the last index is 2, so index 3 is one past the end and the getter answers
    // false.
    EXPECT_FALSE(b->getStopForComplexGradientAtIndex(3, pos));
}

// Twenty-five stops are offered at 0, 0.01 and so on up to 0.24. The first 21 are kept and the
// last four are dropped, so index 20 holds 20 / 100 = 0.20.
TEST(Brush, AtMostTwentyOneStops) {
    std::unique_ptr<Brush> b(Brush::complexSweepGradient(0, 0));
    for (int i = 0; i < 25; ++i) b->complexGradientAddColorStop(kRed, i / 100.0f);
    EXPECT_EQ(b->getStopCount(), Brush::kMaxStops);
    // The literal 21 matches the length of the ucolors and ucolorStops arrays in the expected
    // shader texts below. Changing the limit means changing those texts too.
    EXPECT_EQ(b->colors().size(), 21u);
    float pos = 0;
    ASSERT_TRUE(b->getStopForComplexGradientAtIndex(20, pos));
    EXPECT_FLOAT_EQ(pos, 0.20f);
}

// A stop may move freely between its neighbours: 0.5 to 0.75 keeps all three. Moving it on to 1.0,
// where the blue stop already is, leaves two, so indices and counts taken before such a move may
// no longer hold.
TEST(Brush, MovingAStopOntoAnotherDropsItFromTheCount) {
    std::unique_ptr<Brush> b(Brush::complexRadialGradient(0, 0, 5, 5, 10));
    b->complexGradientAddColorStop(kRed, 0.0f);
    b->complexGradientAddColorStop(kGreen, 0.5f);
    b->complexGradientAddColorStop(kBlue, 1.0f);
    b->setStopForComplexGradientAtIndex(1, 0.75f);
    EXPECT_EQ(b->getStopCount(), 3);
    float pos = 0;
    ASSERT_TRUE(b->getStopForComplexGradientAtIndex(1, pos));
    EXPECT_FLOAT_EQ(pos, 0.75f);
    b->setStopForComplexGradientAtIndex(1, 1.0f);
    EXPECT_EQ(b->getStopCount(), 2);
}

// Each setter that belongs to another style is called on a solid brush, and the state it would
// have changed is read back. The brush must look as it did when created.
TEST(Brush, StyleMismatchesChangeNothing) {
    std::unique_ptr<Brush> solid(Brush::solidColor(kRed));
    solid->setImagePattern(GLTexture(5, false), Vec2(10, 10), Rect(), 45, 0.5f);
    // The untouched values are those of a brush that never had an image: texture id 0, extent (-1,
    // -1) and alpha 1, not the 5, (10, 10) and 0.5 passed above.
    EXPECT_EQ(solid->getImagePattern().id, 0u);
    EXPECT_TRUE(solid->getExtent() == Vec2(-1, -1));
    EXPECT_FLOAT_EQ(solid->getAlpha(), 1.0f);
    solid->complexGradientAddColorStop(kBlue, 0.5f);
    EXPECT_EQ(solid->getStopCount(), 1);
    // The matrix must differ from the default one, or the check could not tell an ignored
    // transform from an applied one.
    Mat4 moved;
    moved.setTranslate(3, 4, 0);
    solid->complexGradientTransform(moved);
    EXPECT_TRUE(solid->getXform() == Mat4());
    // A setter that fits the style still works after the ignored calls, so those have not left the
    // brush locked or changed in style.
    solid->setSolidColor(kBlue);
    Color c;
    ASSERT_TRUE(solid->getSolidColor(c));
    EXPECT_TRUE(c == kBlue);
    solid->setColorAtIndex(3, kGreen);  // out of range: logged, ignored
    EXPECT_EQ(solid->colors().size(), 1u);
}

TEST(Brush, ImagePatternTileTransform) {
    // The tile rectangle is not empty, so its size 30 x 40 becomes the extent and the given size
    // 64 x 64 is not used for it. The alpha 1.5 is limited to 1.
    std::unique_ptr<Brush> b(Brush::imagePattern(GLTexture(1), Vec2(64, 64), Rect(10, 20, 30, 40),
                                                 90, 1.5f));
    EXPECT_TRUE(b->getExtent() == Vec2(30, 40));
    EXPECT_FLOAT_EQ(b->getAlpha(), 1.0f);
    // Rotation by 90 degrees, then the tile's position as translation.
    Vec3 p = b->getXform() * Vec3(1, 0, 0);
    // Rotation takes (1, 0) to (0, 1), and adding the tile position (10, 20) gives (10, 21).
    // Translating before rotating would give another point, so this also fixes the order.
    EXPECT_NEAR(p.x, 10.0f, 1e-5);
    EXPECT_NEAR(p.y, 21.0f, 1e-5);
    // The overload with only a texture swaps the image and keeps the tile size set before.
    b->setImagePattern(GLTexture(9, true));
    EXPECT_EQ(b->getImagePattern().id, 9u);
    EXPECT_TRUE(b->getExtent() == Vec2(30, 40));
    // Alpha is limited at the lower end as well: -3 becomes 0.
    b->setAlpha(-3);
    EXPECT_FLOAT_EQ(b->getAlpha(), 0.0f);
}

// The table gives the bits that depend on the style. Two more are added by the checks: 0x2000
// while the flip flag of the brush is on, and 0x1 when the second argument is true. A solid brush
// thus gives 0x2300, then 0x2301, and 0x301 once the flag is off.
TEST(BrushShaderFeatures, StyleTableAntiAliasAndKeepY) {
    struct Case {
        // The table owns its brushes through raw pointers, and the loop deletes each one at the
        // end of its pass. The checks are EXPECT, not ASSERT, because an early return would skip
        // the remaining deletes.
        Brush* brush;
        int features;
    } cases[] = {
        {Brush::solidColor(kRed), 0x300},
        {Brush::linearGradient(0, 0, 1, 1, kRed, kBlue), 0x602},
        {Brush::radialGradient(0, 0, 1, kRed, kBlue), 0x604},
        {Brush::sweepGradient(0, 0, kRed, kBlue), 0x608},
        {Brush::complexLinearGradient(0, 0, 1, 1), 0xA20},
        {Brush::complexRadialGradient(0, 0, 1, 1, 2), 0xA40},
        {Brush::complexSweepGradient(0, 0), 0xA80},
        {Brush::imagePattern(GLTexture(), Vec2(1, 1), Rect(), 0, 1), 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brush->getStyle());
        EXPECT_EQ(BrushShader::getBrushShaderFeatures(c.brush, false), c.features | 0x2000);
        EXPECT_EQ(BrushShader::getBrushShaderFeatures(c.brush, true), c.features | 0x2001);
        // This changes the brush, so it has to come after the two checks that rely on the flag
        // still being on.
        c.brush->setShouldFlip(false);
        EXPECT_EQ(BrushShader::getBrushShaderFeatures(c.brush, true), c.features | 0x1);
        delete c.brush;
    }
}

// One feature set with the whole text expected for each shader stage. The sets are chosen so that
// declarations come and go: ucolorStops appears only for 0xA41, and the sampler only for 0x3001.
struct SourceCase {
    int features;
    // In these cases the vertex text depends only on the bit 0x2000: without it y is turned over
    // against the viewport height, with it y is kept.
    const char* vertex;
    // The bit 0x1 adds the stroke_mask definition and multiplies the colour's own alpha by the
    // mask and the brush alpha. Without it, the brush alpha replaces the colour's alpha.
    const char* fragment;
};

// Expected texts written out piece by piece, in the order the generator appends them.
const SourceCase kSources[] = {
    {0x300,
     "attribute vec3 avertex;\n"
     "attribute vec3 atcoord;\n"
     "varying vec2 vtcoord;\n"
     "uniform vec2 viewPort;\n"
     "uniform vec2 offset;\n"
     "varying vec2 vpos;\n"
     "uniform mat4 umvp;\n"
     "void main(){\n"
     "vec2 vertex = vec2(avertex.x + offset.x - viewPort.x * 0.5, viewPort.y * 0.5 - avertex.y - offset.y);\n"
     "vpos = avertex.xy + offset;\n"
     "vtcoord = atcoord.xy;\n"
     "gl_Position = umvp * vec4(vertex.x, vertex.y, 0.0, 1.0);\n"
     "}\n"
     ,
     "#ifdef GL_ES\n"
     "precision highp float;\n"
     "#endif\n"
     "uniform lowp float flip_tex;\n"
     "varying vec2 vtcoord;\n"
     "varying vec2 vpos;\n"
     "uniform vec3 ufrag[3];\n"
     "#define extent ufrag[0].xy\n"
     " #define strokeMult ufrag[0].z\n"
     "#define tex_type ufrag[1].x\n"
     "#define complexPoint ufrag[1].yz\n"
     "#define radius ufrag[2].x\n"
     "#define numColors (int(ufrag[2].y))\n"
     "#define alpha ufrag[2].z\n"
     "uniform vec4 ucolors[21];\n"
     "void main(){\n"
     "vec4 color = ucolors[0];\n"
     "gl_FragColor = vec4(color.rgb, alpha);\n"
     "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);}\n"
     "\n"
    },
    {0x3001,
     "attribute vec3 avertex;\n"
     "attribute vec3 atcoord;\n"
     "varying vec2 vtcoord;\n"
     "uniform vec2 viewPort;\n"
     "uniform vec2 offset;\n"
     "varying vec2 vpos;\n"
     "uniform mat4 umvp;\n"
     "void main(){\n"
     "vec2 vertex = avertex.xy + offset + vec2(-viewPort.x * 0.5, -viewPort.y * 0.5);\n"
     "vpos = avertex.xy + offset;\n"
     "vtcoord = atcoord.xy;\n"
     "gl_Position = umvp * vec4(vertex.x, vertex.y, 0.0, 1.0);\n"
     "}\n"
     ,
     "#ifdef GL_ES\n"
     "precision highp float;\n"
     "#endif\n"
     "uniform lowp float flip_tex;\n"
     "varying vec2 vtcoord;\n"
     "varying vec2 vpos;\n"
     "uniform vec3 ufrag[3];\n"
     "#define extent ufrag[0].xy\n"
     " #define strokeMult ufrag[0].z\n"
     "#define tex_type ufrag[1].x\n"
     "#define complexPoint ufrag[1].yz\n"
     "#define radius ufrag[2].x\n"
     "#define numColors (int(ufrag[2].y))\n"
     "#define alpha ufrag[2].z\n"
     "#define stroke_mask (min(1.0, (1.0-abs(vtcoord.x*2.0-1.0))*strokeMult) * min(1.0, vtcoord.y))\n"
     "uniform sampler2D tex;\n"
     "uniform mat4 paintMat;\n"
     "void main(){\n"
     "vec2 pt = (paintMat * vec4(vpos, 0, 1.0)).xy;\n"
     "vec2 t = mod(pt, extent) / extent; vec4 color = texture2D(tex, vec2(t.x, (1.0 - t.y) * sign(flip_tex) + step(flip_tex, 0.0)));\n"
     "gl_FragColor = vec4(color.rgb, color.a * stroke_mask * alpha);\n"
     "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);}\n"
     "\n"
    },
    {0x2010,
     "attribute vec3 avertex;\n"
     "attribute vec3 atcoord;\n"
     "varying vec2 vtcoord;\n"
     "uniform vec2 viewPort;\n"
     "uniform vec2 offset;\n"
     "varying vec2 vpos;\n"
     "uniform mat4 umvp;\n"
     "void main(){\n"
     "vec2 vertex = avertex.xy + offset + vec2(-viewPort.x * 0.5, -viewPort.y * 0.5);\n"
     "vpos = avertex.xy + offset;\n"
     "vtcoord = atcoord.xy;\n"
     "gl_Position = umvp * vec4(vertex.x, vertex.y, 0.0, 1.0);\n"
     "}\n"
     ,
     "#ifdef GL_ES\n"
     "precision highp float;\n"
     "#endif\n"
     "uniform lowp float flip_tex;\n"
     "varying vec2 vtcoord;\n"
     "varying vec2 vpos;\n"
     "void main(){\n"
     "gl_FragColor = vec4(1.0);\n"
     "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);}\n"
     "\n"
    },
    {0xA41,
     "attribute vec3 avertex;\n"
     "attribute vec3 atcoord;\n"
     "varying vec2 vtcoord;\n"
     "uniform vec2 viewPort;\n"
     "uniform vec2 offset;\n"
     "varying vec2 vpos;\n"
     "uniform mat4 umvp;\n"
     "void main(){\n"
     "vec2 vertex = vec2(avertex.x + offset.x - viewPort.x * 0.5, viewPort.y * 0.5 - avertex.y - offset.y);\n"
     "vpos = avertex.xy + offset;\n"
     "vtcoord = atcoord.xy;\n"
     "gl_Position = umvp * vec4(vertex.x, vertex.y, 0.0, 1.0);\n"
     "}\n"
     ,
     "#ifdef GL_ES\n"
     "precision highp float;\n"
     "#endif\n"
     "uniform lowp float flip_tex;\n"
     "varying vec2 vtcoord;\n"
     "varying vec2 vpos;\n"
     "uniform vec3 ufrag[3];\n"
     "#define extent ufrag[0].xy\n"
     " #define strokeMult ufrag[0].z\n"
     "#define tex_type ufrag[1].x\n"
     "#define complexPoint ufrag[1].yz\n"
     "#define radius ufrag[2].x\n"
     "#define numColors (int(ufrag[2].y))\n"
     "#define alpha ufrag[2].z\n"
     "#define stroke_mask (min(1.0, (1.0-abs(vtcoord.x*2.0-1.0))*strokeMult) * min(1.0, vtcoord.y))\n"
     "uniform vec4 ucolors[21];\n"
     "uniform mat4 paintMat;\n"
     "uniform float ucolorStops[21];\n"
     "void main(){\n"
     "vec2 pt = (paintMat * vec4(vpos, 0, 1.0)).xy;\n"
     "vec2 focal = extent;\n"
     " \t\t\t\t\t\t\t\t vec2 center = complexPoint;\n"
     " \t\t\t\t\t\t\t\t vec2 fd = focal - center;\n"
     " \t\t\t\t\t\t\t\t vec2 d = focal - pt;\n"
     " \t\t\t\t\t\t\t\t vec2 dn = normalize(vec2(-d.y, d.x));\n"
     " \t\t\t\t\t\t\t\t float center_to_line_dist = dot(fd, dn) / length(dn);\n"
     " \t\t\t\t\t\t\t\t float fd_on_proj_d_dist = dot(fd, d) / length(d);\n"
     " \t\t\t\t\t\t\t\t float cut_line_length = sqrt(radius * radius - center_to_line_dist * center_to_line_dist) + fd_on_proj_d_dist;\n"
     " \t\t\t\t\t\t\t\t vec4 color = ucolors[0];\n"
     " \t\t\t\t\t\t\t\t for (int i=1; i<numColors; ++i) {\n"
     "\t\t\t\t\t\t\t\t color = mix(color, ucolors[i], smoothstep(ucolorStops[i-1], ucolorStops[i], min(1.0, length(d)/cut_line_length ))); }\n"
     "gl_FragColor = vec4(color.rgb, color.a * stroke_mask * alpha);\n"
     "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);}\n"
     "\n"
    },
    {0x2604,
     "attribute vec3 avertex;\n"
     "attribute vec3 atcoord;\n"
     "varying vec2 vtcoord;\n"
     "uniform vec2 viewPort;\n"
     "uniform vec2 offset;\n"
     "varying vec2 vpos;\n"
     "uniform mat4 umvp;\n"
     "void main(){\n"
     "vec2 vertex = avertex.xy + offset + vec2(-viewPort.x * 0.5, -viewPort.y * 0.5);\n"
     "vpos = avertex.xy + offset;\n"
     "vtcoord = atcoord.xy;\n"
     "gl_Position = umvp * vec4(vertex.x, vertex.y, 0.0, 1.0);\n"
     "}\n"
     ,
     "#ifdef GL_ES\n"
     "precision highp float;\n"
     "#endif\n"
     "uniform lowp float flip_tex;\n"
     "varying vec2 vtcoord;\n"
     "varying vec2 vpos;\n"
     "uniform vec3 ufrag[3];\n"
     "#define extent ufrag[0].xy\n"
     " #define strokeMult ufrag[0].z\n"
     "#define tex_type ufrag[1].x\n"
     "#define complexPoint ufrag[1].yz\n"
     "#define radius ufrag[2].x\n"
     "#define numColors (int(ufrag[2].y))\n"
     "#define alpha ufrag[2].z\n"
     "uniform vec4 ucolors[21];\n"
     "uniform mat4 paintMat;\n"
     "void main(){\n"
     "vec2 pt = (paintMat * vec4(vpos, 0, 1.0)).xy;\n"
     "vec4 color = mix(ucolors[0], ucolors[1], smoothstep(0.0, 1.0, distance(vpos, complexPoint)/radius));\n"
     "gl_FragColor = vec4(color.rgb, alpha);\n"
     "gl_FragColor = vec4(gl_FragColor.rgb, gl_FragColor.a);}\n"
     "\n"
    },
};

// The comparison is exact, so spaces, tabs, line ends and the order of the pieces all count. Any
// change to the generator's text, even in layout, needs the same change in kSources.
TEST(BrushShaderSource, GeneratedTextsForSomeFeatureSets) {
    for (const SourceCase& c : kSources) {
        // The trace prints the set as a decimal number: 0x300 shows as 768.
        SCOPED_TRACE(c.features);
        BrushShader shader(c.features);
        EXPECT_EQ(shader.features(), c.features);
        // Wrapping the literals in std::string makes this a comparison of contents, not of
        // addresses.
        EXPECT_EQ(shader.getVertexSource(), std::string(c.vertex));
        EXPECT_EQ(shader.getFragmentSource(), std::string(c.fragment));
    }
}

TEST(BrushShaderSource, StencilProgramDeclaresNoBrushUniforms) {
    // The static generator is called directly, so no BrushShader object is needed. The set 0x10
    // lacks the 0x2000 of the similar entry in kSources.
    std::string f = BrushShader::fragmentSource(0x10);
    // The search is for bare names, so a use in the body of main would fail the test as well as a
    // declaration.
    for (const char* absent : {"ufrag", "ucolors", "paintMat", "sampler2D", "ucolorStops"})
        EXPECT_EQ(f.find(absent), std::string::npos) << absent;
    // The flip uniform is declared even though this program reads no texture, and the output is a
    // constant white.
    EXPECT_NE(f.find("uniform lowp float flip_tex;\n"), std::string::npos);
    EXPECT_NE(f.find("gl_FragColor = vec4(1.0);\n"), std::string::npos);
}

}  // namespace
