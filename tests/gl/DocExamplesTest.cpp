// The examples of docs/template-format.md, read out of the document itself:
// each block under a marker line "<!-- example NAME FILE -->" is the file
// FILE of the template folder NAME. Every example is rendered frame by frame
// and probed at the pixels that the text around it promises; a few variants
// of the examples check further sentences of the document.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DocExamples.h"
#include "FontFixtures.h"
#include "SceneFixture.h"
#include "TextFixtures.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

const std::string& templateFormatPath() {
    static const std::string path = std::string(QV_SOURCE_DIR) + "/docs/template-format.md";
    return path;
}

struct Probe {
    int frame;
    int x, y;
    Rgba colour;
    int tolerance;
};

struct Case {
    std::string name;     // test name
    std::string example;  // the document's example
    // A variant: each value at a JSON pointer set to the JSON text given
    // (removed when that is empty); the pointer is of config.json, or of
    // another file of the example when written "FILE#POINTER".
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<Probe> probes;
    int outputScale = 100;  // percent
    // Drawn with DejaVu Sans, the documented default font, in place of the
    // test font.
    bool defaultFont = false;
};

// gtest prints a case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The caller's pictures that an example's replaceable.json names, 40 x 40 each.
const std::vector<std::pair<std::string, Rgba>>& picturesOf(const std::string& example) {
    static const std::map<std::string, std::vector<std::pair<std::string, Rgba>>> pictures = {
        {"dynamic",
         {{"red.png", kRed}, {"green.png", kGreen}, {"blue.png", kBlue}, {"grey.png", kGrey}, {"white.png", kWhite}}},
    };
    static const std::vector<std::pair<std::string, Rgba>> none;
    auto found = pictures.find(example);
    return found == pictures.end() ? none : found->second;
}

const Rgba kLightRed{255, 128, 128, 255};

// The grey of a fraction f of white over black.
Rgba whiteOver(double f) {
    const uint8_t v = static_cast<uint8_t>(std::lround(255.0 * f));
    return {v, v, v, 255};
}

// The expected pixels follow from the document's words for each example.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        // Row k at frame k, the last row after the end: a 20x20 box at (10k, 40).
        {"TransformFile", "transform-file", {},
         {{0, 10, 50, kBlue, 1}, {0, 25, 50, kBlack, 1}, {1, 25, 50, kBlue, 1}, {1, 5, 50, kBlack, 1},
          {2, 35, 50, kBlue, 1}, {2, 15, 50, kBlack, 1}, {10, 35, 50, kBlue, 1}, {10, 45, 50, kBlack, 1}}},
        // Clockwise: the bar from (80, 20) points down to (80, 80), 10 wide.
        {"Rotation", "rotation", {},
         {{0, 80, 50, kYellow, 1}, {0, 80, 75, kYellow, 1}, {0, 80, 10, kBlack, 1}, {0, 110, 20, kBlack, 1},
          {0, 50, 20, kBlack, 1}}},
        // The green picture only inside the hidden 80x50 window at (40, 20).
        {"Matte", "matte", {},
         {{0, 80, 45, kGreen, 1}, {0, 45, 25, kGreen, 1}, {0, 20, 10, kBlack, 1}, {0, 35, 45, kBlack, 1},
          {0, 140, 80, kBlack, 1}}},
        // Not disabled, the white window is drawn over the matted picture.
        {"MatteLayerDrawnUnlessDisabled", "matte", {{"/comps/0/layers/1/enabled", ""}},
         {{0, 80, 45, kWhite, 1}, {0, 20, 10, kBlack, 1}}},
        // A matte layer outside its range gives an empty matte.
        {"MatteLayerOutsideItsRange", "matte", {{"/comps/0/layers/1/range", "[10, 10, 10]"}},
         {{0, 80, 45, kBlack, 1}, {0, 20, 10, kBlack, 1}, {12, 80, 45, kGreen, 1}}},
        // An inverted matte whose layer is outside its range shows the layer whole.
        {"InvertedMatteLayerOutsideItsRange", "matte",
         {{"/comps/0/layers/1/range", "[10, 10, 10]"}, {"/comps/0/layers/0/matte", "2"}},
         {{0, 80, 45, kGreen, 1}, {0, 20, 10, kGreen, 1}, {12, 80, 45, kBlack, 1}, {12, 20, 10, kGreen, 1}}},
        // A luma matte of a mid-grey window keeps half of the picture.
        {"LumaMatte", "matte", {{"/comps/0/layers/0/matte", "3"}, {"/assets/1/name", "\"#808080\""}},
         {{0, 80, 45, {0, 128, 0, 255}, 3}, {0, 20, 10, kBlack, 1}}},
        // With no layer above, no matte.
        {"MatteWithoutALayerAbove", "matte", {{"/comps/0/layers/1", ""}},
         {{0, 80, 45, kGreen, 1}, {0, 20, 10, kGreen, 1}}},
        // Layer at (20, 10): the outline is (30, 20)-(130, 70), the hole (60, 30)-(100, 60).
        {"Mask", "mask", {},
         {{0, 35, 25, kRed, 1}, {0, 45, 45, kRed, 1}, {0, 125, 65, kRed, 1}, {0, 25, 15, kBlack, 1},
          {0, 80, 45, kBlack, 1}, {0, 135, 45, kBlack, 1}}},
        // At half the output size the outlines scale with the layer.
        {"MaskAtHalfOutputScale", "mask", {},
         {{0, 17, 12, kRed, 1}, {0, 40, 22, kBlack, 1}, {0, 12, 7, kBlack, 1}}, 50},
        // An open outline is filled as if closed.
        {"MaskOpenOutline", "mask", {{"/comps/0/layers/0/mask/0/0/open", "true"}},
         {{0, 35, 25, kRed, 1}, {0, 45, 45, kRed, 1}}},
        // Even-odd: the inner outline cuts the hole without "hole".
        {"MaskHoleWithoutHoleKey", "mask", {{"/comps/0/layers/0/mask/0/1/hole", "false"}},
         {{0, 35, 25, kRed, 1}, {0, 80, 45, kBlack, 1}}},
        // No usable outline, or no readable file: the layer is hidden.
        {"MaskWithoutOutlines", "mask", {{"/comps/0/layers/0/mask", R"([[{"open": true}]])"}},
         {{0, 35, 25, kBlack, 1}, {0, 25, 15, kBlack, 1}}},
        {"MaskFileMissing", "mask-file", {{"/comps/0/layers/0/mask", R"("missing.json")"}},
         {{0, 40, 45, kBlack, 1}, {0, 25, 15, kBlack, 1}}},
        // The left 40 pixels of the card up to frame 10, the left 80 from frame 11.
        {"MaskFile", "mask-file", {},
         {{0, 40, 45, kRed, 1}, {0, 80, 45, kBlack, 1}, {10, 40, 45, kRed, 1}, {10, 80, 45, kBlack, 1},
          {11, 80, 45, kRed, 1}, {11, 110, 45, kBlack, 1}, {20, 80, 45, kRed, 1}, {20, 110, 45, kBlack, 1}}},
        // The square spans (60, 20)-(100, 60); its shadow, blurred by 2, (60, 30)-(100, 70).
        {"DropShadow", "drop-shadow", {},
         {{0, 80, 40, kWhite, 1}, {0, 80, 65, kBlack, 4}, {0, 80, 76, kGrey, 4}, {0, 54, 40, kGrey, 4},
          {0, 80, 14, kGrey, 4}, {0, 106, 40, kGrey, 4}}},
        // Angle 0: the light comes from the right, the shadow falls to the left.
        {"DropShadowAngleZero", "drop-shadow", {{"/comps/0/layers/0/layerStyles/0/data/5", "0"}},
         {{0, 55, 40, kBlack, 4}, {0, 80, 66, kGrey, 4}, {0, 106, 40, kGrey, 4}}},
        // Red within 4 pixels outside the square's edge.
        {"Stroke", "stroke", {},
         {{0, 80, 40, kWhite, 1}, {0, 58, 40, kRed, 2}, {0, 80, 18, kRed, 2}, {0, 102, 40, kRed, 2},
          {0, 80, 62, kRed, 2}, {0, 50, 40, kBlack, 1}, {0, 80, 10, kBlack, 1}}},
        // The width is in composition pixels: the same 4 around a square scaled x2.
        {"StrokeOfAScaledLayer", "stroke", {{"/comps/0/layers/0/transform/s", "[2, 2]"}},
         {{0, 100, 60, kWhite, 1}, {0, 58, 40, kRed, 2}, {0, 80, 18, kRed, 2}, {0, 52, 40, kBlack, 1},
          {0, 80, 12, kBlack, 1}}},
        // At half the output size the stroke is 2 pixels wide.
        {"StrokeAtHalfOutputScale", "stroke", {},
         {{0, 40, 20, kWhite, 1}, {0, 29, 20, kRed, 2}, {0, 26, 20, kBlack, 1}}, 50},
        // Without "data": a white shadow blurred by 2 under the square, lighter
        // than the grey only near its edges.
        {"DropShadowWithoutData", "drop-shadow", {{"/comps/0/layers/0/layerStyles/0/data", ""}},
         {{0, 80, 40, kWhite, 1}, {0, 80, 61, {170, 170, 170, 255}, 25}, {0, 80, 66, kGrey, 4},
          {0, 54, 40, kGrey, 4}}},
        // The solid spans (60, 30)-(100, 60); sigma 4 pixels: half white at its
        // edge, nearly black 8 pixels out, white 20 pixels in.
        {"Blur", "blur", {},
         {{0, 80, 45, kWhite, 2}, {0, 60, 45, whiteOver(0.55), 20}, {0, 59, 45, whiteOver(0.45), 20},
          {0, 52, 45, kBlack, 12}, {0, 100, 45, whiteOver(0.45), 20}}},
        // The layer scaled x2: the solid spans (80, 40)-(160, 100) and the blur is
        // twice as wide: 5 pixels out are 2.5 layer pixels, 0.62 sigma.
        {"BlurOfAScaledLayer", "blur", {{"/comps/0/layers/0/transform/s", "[2, 2]"}},
         {{0, 120, 70, kWhite, 2}, {0, 75, 70, whiteOver(0.27), 20}, {0, 64, 70, kBlack, 12}}},
        // On the solid itself the blur is cut at the solid's box: nothing changes.
        {"BlurOfASolidChangesNothing", "blur", {{"/comps/0/layers/0/source", "\"white\""}},
         {{0, 40, 35, kWhite, 2}, {0, 79, 49, kWhite, 2}, {0, 60, 35, kWhite, 1}, {0, 38, 35, kBlack, 1},
          {0, 82, 35, kBlack, 1}}},
        // Half-transparent red over white.
        {"ColourOverlay", "colour-overlay", {},
         {{0, 80, 40, kLightRed, 2}, {0, 62, 22, kLightRed, 2}, {0, 50, 40, kBlack, 1}}},
        // A row written 0 to 255 saturates: opaque red, with one WARNING.
        {"ColourOverlayIn0To255Saturates", "colour-overlay",
         {{"/comps/0/layers/0/layerStyles/0/data", "[0, 255, 0, 0, 128]"}},
         {{0, 80, 40, kRed, 1}, {0, 50, 40, kBlack, 1}}},
        // Red for frames 0-4, green from 5, still green past the precomposition's 10 frames.
        {"Precomposition", "precomposition", {},
         {{0, 80, 45, kRed, 1}, {4, 80, 45, kRed, 1}, {5, 80, 45, kGreen, 1}, {9, 80, 45, kGreen, 1},
          {15, 80, 45, kGreen, 1}, {19, 45, 25, kGreen, 1}, {19, 20, 10, kBlack, 1}}},
        // Started at frame 5, the layer shows the precomposition's frame t - 5.
        {"PrecompositionStartingLater", "precomposition", {{"/comps/0/layers/0/range", "[5, 5, 15]"}},
         {{4, 80, 45, kBlack, 1}, {5, 80, 45, kRed, 1}, {9, 80, 45, kRed, 1}, {10, 80, 45, kGreen, 1},
          {19, 80, 45, kGreen, 1}}},
        // Shown from frame 5 to 24 with the content's frame t - 0: red up to 9.
        {"Range", "range", {},
         {{4, 80, 45, kBlack, 1}, {5, 80, 45, kRed, 1}, {9, 80, 45, kRed, 1}, {10, 80, 45, kGreen, 1},
          {24, 80, 45, kGreen, 1}, {25, 80, 45, kBlack, 1}}},
        // Start equal to the in-point: the same frames, the content's frame t - 5.
        {"RangeStartingAtItsInPoint", "range", {{"/comps/0/layers/0/range", "[5, 5, 20]"}},
         {{4, 80, 45, kBlack, 1}, {5, 80, 45, kRed, 1}, {14, 80, 45, kRed, 1}, {15, 80, 45, kGreen, 1},
          {24, 80, 45, kGreen, 1}, {25, 80, 45, kBlack, 1}}},
        // Multiply: grey 128 times red over red; over the background alone, as Normal.
        {"BlendMultiply", "blend", {},
         {{0, 80, 45, {128, 0, 0, 255}, 2}, {0, 40, 45, kRed, 1}, {0, 120, 45, whiteOver(128 / 255.0), 2}}},
        // Screen (10): 1 - (1 - b)(1 - s).
        {"BlendScreen", "blend", {{"/comps/0/layers/1/blend", "10"}},
         {{0, 80, 45, {255, 128, 128, 255}, 2}, {0, 120, 45, whiteOver(128 / 255.0), 2}}},
        // A number past 28 draws as Normal.
        {"BlendOutOfTheTable", "blend", {{"/comps/0/layers/1/blend", "99"}},
         {{0, 80, 45, whiteOver(128 / 255.0), 2}, {0, 40, 45, kRed, 1}}},
        // Size 10: a bell of sigma 10 cut at 22 pixels, across the solid's
        // left edge (x 60) on its middle row, where the vertical cut keeps
        // 0.888 of it.
        {"BlurOfSize10", "blur", {{"/comps/0/layers/0/effects/0/data", "10"}},
         {{0, 42, 45, whiteOver(6.5 / 255), 6}, {0, 50, 45, whiteOver(36.8 / 255), 6},
          {0, 55, 45, whiteOver(72.9 / 255), 6}, {0, 60, 45, whiteOver(117.8 / 255), 6},
          {0, 70, 45, whiteOver(195.1 / 255), 6}, {0, 80, 45, whiteOver(221.4 / 255), 6}}},
        // The drop shadow's size is the same bell: below the square's shadow
        // (x 60-99, y 30-69), over grey 128.
        {"DropShadowOfSize10", "drop-shadow", {{"/comps/0/layers/0/layerStyles/0/data/7", "10"}},
         {{0, 80, 62, whiteOver(30.3 / 255), 4}, {0, 80, 70, whiteOver(68.0 / 255), 4},
          {0, 80, 75, whiteOver(92.2 / 255), 4}, {0, 80, 88, whiteOver(125.4 / 255), 4}}},
        // DejaVu Sans at size 20: B advances 13.7 pixels, its stem 2 pixels
        // wide 2 pixels past the pen, its ink 14.6 pixels high on the
        // baseline; the space 6.4. Line 1 "BB BB" (61.3 wide) on the baseline
        // y 24, its Bs from x 50, 63.7, 83.8 and 97.5 (stems at x 52, 86 and
        // 100); line 2 "BB" on y 48; no third line on y 72.
        {"BoxText", "box-text", {},
         {{0, 52, 17, kWhite, 200}, {0, 86, 17, kWhite, 200}, {0, 100, 17, kWhite, 200}, {0, 80, 17, kBlack, 1},
          {0, 114, 17, kBlack, 1}, {0, 52, 41, kWhite, 200}, {0, 86, 41, kBlack, 1}, {0, 52, 29, kBlack, 1},
          {0, 52, 6, kBlack, 1}, {0, 52, 65, kBlack, 1}},
         100, true},
        // The test font's B (0.6 em advance, ink 0.05-0.55 em, 0.7 em above the
        // baseline to 0.25 em below) at size 20: 12 pixels, ink 1-11, the space
        // 6. Line 1 "BB BB" on the baseline y 24 (ink rows 10-28), its Bs at x
        // 51-61, 63-73, 81-91, 93-103; line 2 "BB" on y 48 (rows 34-52).
        {"BoxTextInTheTestFont", "box-text", {},
         {{0, 56, 20, kWhite, 1}, {0, 98, 20, kWhite, 1}, {0, 77, 20, kBlack, 1}, {0, 108, 20, kBlack, 1},
          {0, 56, 44, kWhite, 1}, {0, 68, 44, kWhite, 1}, {0, 86, 44, kBlack, 1}, {0, 56, 31, kBlack, 1},
          {0, 56, 8, kBlack, 1}, {0, 56, 55, kBlack, 1}}},
        // "line_height" 30: line 2 on the baseline y 54 (rows 40-58).
        {"BoxTextLineHeight", "box-text", {{"datas/note.json#/text_property/line_height", "30"}},
         {{0, 56, 20, kWhite, 1}, {0, 56, 37, kBlack, 1}, {0, 56, 56, kWhite, 1}}},
        // The box at (10, 5) of the layer: everything 10 right and 5 down.
        {"BoxTextMovedInItsLayer", "box-text", {{"datas/note.json#/text_property/bound", "[10, 5, 60, 70]"}},
         {{0, 66, 25, kWhite, 1}, {0, 56, 20, kBlack, 1}, {0, 56, 12, kBlack, 1}, {0, 66, 49, kWhite, 1}}},
        // Type 2 with "area": the same box.
        {"BoxTextArea", "box-text",
         {{"datas/note.json#/text_property/bound", ""},
          {"datas/note.json#/text_property/type", "2"},
          {"datas/note.json#/text_property/area", "[10, 5, 60, 70]"}},
         {{0, 66, 25, kWhite, 1}, {0, 56, 20, kBlack, 1}, {0, 66, 49, kWhite, 1}}},
        // The anchor is measured from the layer's (0, 0): "a" [10, 5] moves it all back.
        {"BoxTextAnchor", "box-text", {{"/comps/0/layers/0/transform/a", "[10, 5]"}},
         {{0, 46, 10, kWhite, 1}, {0, 56, 26, kBlack, 1}}},
        // "character_space" 500: 10 pixels more per character; B2 at x 73-83.
        {"BoxTextCharacterSpace", "box-text", {{"datas/note.json#/text_property/character_space", "500"}},
         {{0, 56, 20, kWhite, 1}, {0, 66, 20, kBlack, 1}, {0, 78, 20, kWhite, 1}}},
        // The test font's B spans 0.05-0.55 em of its 0.6 em advance and reaches
        // from 0.7 em above the baseline to 0.25 em below: at size 40, 20 pixels
        // centred on x 80, from y 32 to 70 on the baseline y 60.
        {"PointText", "text", {},
         {{0, 80, 50, kWhite, 1}, {0, 72, 35, kWhite, 1}, {0, 88, 67, kWhite, 1}, {0, 80, 29, kBlack, 1},
          {0, 80, 73, kBlack, 1}, {0, 67, 50, kBlack, 1}, {0, 93, 50, kBlack, 1}}},
        // Align 0: the line starts at x 80, its B from 82 to 102.
        {"PointTextAlignedLeft", "text", {{"datas/title.json#/text_property/align", "0"}},
         {{0, 92, 50, kWhite, 1}, {0, 78, 50, kBlack, 1}, {0, 105, 50, kBlack, 1}}},
        // Align 1: the line ends at x 80.
        {"PointTextAlignedRight", "text", {{"datas/title.json#/text_property/align", "1"}},
         {{0, 68, 50, kWhite, 1}, {0, 82, 50, kBlack, 1}, {0, 55, 50, kBlack, 1}}},
        // The near layer at its place (x 20-60, y 25-65); the far one at half
        // size centred on (100, 45): x 90-110, y 35-55.
        {"Camera", "camera", {},
         {{0, 40, 45, kRed, 1}, {0, 22, 27, kRed, 1}, {0, 58, 63, kRed, 1}, {0, 17, 45, kBlack, 1},
          {0, 100, 45, kBlue, 1}, {0, 92, 37, kBlue, 1}, {0, 87, 45, kBlack, 1}, {0, 113, 45, kBlack, 1},
          {0, 100, 32, kBlack, 1}}},
        // No camera: the default one is the same.
        {"DefaultCamera", "camera", {{"/comps/0/layers/0", ""}},
         {{0, 40, 45, kRed, 1}, {0, 22, 27, kRed, 1}, {0, 17, 45, kBlack, 1}, {0, 100, 45, kBlue, 1},
          {0, 87, 45, kBlack, 1}}},
        // Without "focal" (and with an impossible one) 45 degrees high: the
        // focal length 45 / tan(22.5) = 108.64 at 222.21 from the z = 0 plane
        // shows it at 0.489: the near layer x 50.6-70.2.
        {"CameraWithoutFocal", "camera", {{"/comps/0/layers/0/focal", ""}},
         {{0, 60, 45, kRed, 1}, {0, 52, 45, kRed, 1}, {0, 48, 45, kBlack, 1}, {0, 73, 45, kBlack, 1}}},
        {"CameraWithFocalZero", "camera", {{"/comps/0/layers/0/focal", "0"}},
         {{0, 60, 45, kRed, 1}, {0, 48, 45, kBlack, 1}, {0, 73, 45, kBlack, 1}}},
        // Out of its range after frame 0, the camera of frame 0 stays.
        {"CameraKeptPastItsRange", "camera",
         {{"/comps/0/layers/0/focal", ""}, {"/comps/0/layers/0/range", "[0, 0, 1]"}},
         {{0, 60, 45, kRed, 1}, {1, 60, 45, kRed, 1}, {1, 48, 45, kBlack, 1}, {5, 60, 45, kRed, 1}}},
        // Without peeling the translucent red hides the green listed after it.
        {"DepthOrderWithoutPeeling", "depth-order", {},
         {{0, 80, 45, {128, 0, 0, 255}, 2}, {0, 40, 45, kGreen, 1}}},
        {"DepthOrderWithPeeling", "depth-order", {{"/settings/attr", "1"}},
         {{0, 80, 45, {128, 128, 0, 255}, 2}, {0, 40, 45, kGreen, 1}}},
        // Red at 50 % over blue in the turned plane, with and without peeling;
        // the plate alone beside the label.
        {"OnePlane", "one-plane", {}, {{0, 80, 45, {128, 0, 128, 255}, 3}, {0, 45, 45, kBlue, 1}}},
        {"OnePlaneWithoutPeeling", "one-plane", {{"/settings/attr", "0"}},
         {{0, 80, 45, {128, 0, 128, 255}, 3}, {0, 45, 45, kBlue, 1}}},
        // Five files over a one-slot and a two-slot segment: one, two, one, one,
        // 10 frames each; the 40x40 pictures cover their 80x90 slots; the
        // captions of the first, fourth and fifth file: a B in DejaVu Sans
        // (cap height 0.73 em) at x 110-130, from y 31 to its baseline y 60
        // (its stem x 111-113, its upper counter around (120, 38)).
        {"DynamicTemplate", "dynamic", {},
         {{0, 40, 45, kRed, 1}, {0, 5, 5, kRed, 1}, {0, 75, 85, kRed, 1}, {0, 112, 45, kRed, 1},
          {0, 116, 31, kRed, 1}, {0, 116, 58, kRed, 1}, {0, 128, 50, kRed, 1}, {0, 116, 28, kBlack, 1},
          {0, 116, 61, kBlack, 1},
          {0, 120, 38, kBlack, 1}, {0, 108, 45, kBlack, 1}, {0, 100, 20, kBlack, 1}, {9, 40, 45, kRed, 1},
          {9, 112, 45, kRed, 1}, {10, 40, 45, kGreen, 1}, {10, 120, 45, kBlue, 1}, {19, 5, 85, kGreen, 1},
          {19, 155, 5, kBlue, 1}, {20, 40, 45, kGrey, 2}, {20, 112, 45, kBlue, 1}, {20, 100, 20, kBlack, 1},
          {30, 40, 45, kWhite, 1}, {30, 112, 45, kYellow, 1}, {39, 40, 45, kWhite, 1}, {39, 112, 45, kYellow, 1}},
         100, true},
    };
    return list;
}

class DocExamplesTest : public SceneTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // The only font, so the text example's default font is the test font.
        RenderSettings::clearFonts();
        ASSERT_TRUE(RenderSettings::loadFontFile(GetParam().defaultFont ? dejaVuSans() : fixtureFont("QvTest.ttc")));
    }
    void TearDown() override {
        RenderSettings::clearFonts();
        SceneTest::TearDown();
    }
};

TEST(DocExamples, EveryExampleOfTheDocumentIsRenderedByATest) {
    std::set<std::string> documented, tested;
    for (const auto& entry : documentExamples(templateFormatPath())) documented.insert(entry.first);
    for (const Case& c : cases()) tested.insert(c.example);
    EXPECT_FALSE(documented.empty()) << templateFormatPath();
    EXPECT_EQ(documented, tested);
}

TEST_P(DocExamplesTest, RendersAsDocumented) {
    const Case& c = GetParam();
    const std::map<std::string, ExampleFiles> examples = documentExamples(templateFormatPath());
    auto example = examples.find(c.example);
    ASSERT_NE(example, examples.end()) << "no example " << c.example << " in " << templateFormatPath();
    ASSERT_TRUE(example->second.count("config.json")) << c.example << " has no config.json";

    ExampleFiles files = example->second;
    for (const auto& edit : c.edits) {
        const size_t hash = edit.first.find('#');
        const std::string file = hash == std::string::npos ? "config.json" : edit.first.substr(0, hash);
        const std::string pointer = hash == std::string::npos ? edit.first : edit.first.substr(hash + 1);
        ASSERT_TRUE(files.count(file)) << c.example << " has no " << file;
        std::string& text = files[file];
        text = edit.second.empty() ? withoutJsonValue(text, pointer) : withJsonValue(text, pointer, edit.second);
    }
    TemplateFolder folder("doc_" + c.example);
    for (const auto& file : files) {
        if (file.first == "config.json") continue;
        ASSERT_TRUE(folder.writeFile(file.first, file.second));
    }
    for (const auto& picture : picturesOf(c.example))
        ASSERT_TRUE(folder.writeFile("user/" + picture.first, solidPng(40, 40, picture.second)));
    const std::string json = files["config.json"];
    std::unique_ptr<Config> project = load(folder, json);
    ASSERT_TRUE(project && project->mValid) << json;
    project->getSettings()->setResolutionRatio(c.outputScale);
    // The caller's replaceable JSON, its files beside it.
    const bool replaced = files.count("replaceable.json") > 0;
    if (replaced) {
        const std::regex mainFile(R"re("main_file": ")re");
        const std::string replaceable = std::regex_replace(files["replaceable.json"], mainFile,
                                                           "\"main_file\": \"" + folder.file("user") + "/");
        ASSERT_TRUE(project->setReplaceableConfig(replaceable, false)) << replaceable;
    }
    Context context(project.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    if (replaced) {
        context.handleConfigReplaceJson(
            [](const rapidjson::Value&) { return std::pair<std::string, bool>(std::string(), true); });
        // Every file and caption of the example reaches its slot.
        context.checkDynamicFiles();
        EXPECT_EQ(context.failedReplacements(), 0);
    }

    int last = 0;
    for (const Probe& p : c.probes) last = std::max(last, p.frame);
    // Every frame is drawn in order, as a render does.
    for (int frame = 0; frame <= last; ++frame) {
        while (context.currentLocalTime() < frame) ASSERT_TRUE(context.stepForward());
        drawFrame(context);
        for (const Probe& p : c.probes) {
            if (p.frame != frame) continue;
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            EXPECT_TRUE(probe(context, p.x, p.y, p.colour, p.tolerance));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TemplateFormat, DocExamplesTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace qvtest
