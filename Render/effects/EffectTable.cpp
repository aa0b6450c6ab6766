// The effect declarations, the rows derived from them, the registrar that
// installs the rows and the every-effect scene.
#include "effects/EffectTable.h"

#include <algorithm>
#include <cstring>

#include "effects/BezierWarpEffect.h"
#include "effects/BilateralBlurEffect.h"
#include "effects/CCRadialBlur.h"
#include "effects/ChannelShift.h"
#include "effects/ChromaKeyEffect.h"
#include "effects/ColorChannelAdjustment.h"
#include "effects/ContrastEffect.h"
#include "effects/CornerPinEffect.h"
#include "effects/DirectionalBlurEffect.h"
#include "effects/EdgeChokerEffect.h"
#include "effects/FaceLandmarkDisplay.h"
#include "effects/FaceReshapeEffect.h"
#include "effects/FaceTouchEffect.h"
#include "effects/GammaEffect.h"
#include "effects/GaussianBlurEffect.h"
#include "effects/HalfTone.h"
#include "effects/HueAndSaturationEffect.h"
#include "effects/Lego.h"
#include "effects/LevelAdjustment.h"
#include "effects/LookUpImageEffect.h"
#include "effects/MoneyFilter.h"
#include "effects/MotionTileEffect.h"
#include "effects/MultiColorAdjustEffect.h"
#include "effects/Reflect.h"
#include "effects/RemoveColorMatteEffect.h"
#include "effects/ShapeEcho.h"
#include "effects/SimpleCylinder.h"
#include "effects/SuperFrame.h"
#include "effects/SuperGlitch.h"
#include "effects/SuperMosaic.h"
#include "effects/TintEffect.h"
#include "effects/TritoneEffect.h"
#include "effects/VenetianBlindsEffect.h"
#include "effects/VignetteEffect.h"

namespace Quorvane {
namespace Core {

namespace {

using Param = EffectTable::Param;
using Name = EffectTable::Name;
using Declaration = EffectTable::Declaration;

// Builds one Declaration from the texts of an effect and its class. T appears in no parameter, so
// it cannot be deduced and a call has to spell it out, as in declare<GammaEffect>. The names and
// parameters are taken by value and moved on, while the const char* arguments are stored as bare
// pointers. They must therefore point at storage that lives as long as the program, which string
// literals and the constants below do. Pass nullptr for a note that has nothing to say.
template <class T>
Declaration declare(std::vector<Name> names, const char* section, const char* does, const char* data,
                    std::vector<Param> params, const char* note, const char* box) {
    // The values fill the Declaration by position, so their order has to follow its fields. Five
    // of them are plain const char* (section, does, data, note, box), and swapping two of those
    // still compiles and merely puts the wrong text in the table. Taking the two function
    // addresses here is what ties a match name to T: rows() copies them into each row and the
    // Registrar hands them on, so no other place in this file has to name the effect class.
    return {std::move(names), &RenderEffectRegistrar<T>::creatObjFunc, &RenderEffectRegistrar<T>::cloneObjFunc,
            section, does, data, std::move(params), note, box};
}

// The section titles are constant arrays, initialised before any code runs. The table is first
// built during static initialisation, so a title that needed a constructor of its own would bring
// an order of initialisation to care about.
const char kBlurs[] = "Blurs";
const char kColour[] = "Colour";
const char kKeysAndFaces[] = "Keys and faces";
const char kWarps[] = "Warps";
// Shared by stylise() and indexedStylise(). Their declarations form one section because
// makeDeclarations() lists the two functions next to each other.
const char kStylise[] = "Stylise";
// The box text of an effect that leaves the layer's box as it was. Effects that can draw outside
// it say how it grows instead, as the directional blur does with "grows by the length on every
// side".
const char kKept[] = "kept";

// Each inner brace in the first argument is one match name with its sample data, optionally
// followed by a second data value that rows() does not copy. The samples are raw strings holding
// JSON: R"(4)" is the text 4, and quotes need no backslash. Gaussian blur answers to five names,
// which become five rows sharing one class and one parameter list; their samples 4, 10, 12, 6 and
// 8 differ, so the scene shows five strengths. A parameter reads: position, name, kind, range,
// default, remark, with nullptr where there is nothing to state.
std::vector<Declaration> blurs() {
    return {
        declare<GaussianBlurEffect>(
                {{"VE_Gaussian_Blur", R"(4)", "0"}, {"ADBE Gaussian Blur 2", R"(10)", "0"}, {"ADBE Gaussian Blur", R"(12)", "0"}, {"ADBE Fast Blur", R"(6)", "0"}, {"ADBE Box Blur2", R"(8)", "0"}},
                kBlurs, "a Gaussian blur", "number",
                {{1, "blur size", "number", "0 to 16384", "2",
                  "whole pixels: a fraction is rounded; below 1: no blur; a negative size: no blur, past 16384: "
                  "drawn as 16384, each with a WARNING"}},
                nullptr, kKept),
        declare<DirectionalBlurEffect>({{"ADBE Motion Blur", R"([45, 20])"}}, kBlurs, "a blur along one direction", "row of 2",
                                       {{1, "direction", "number", nullptr, nullptr, "degrees"},
                                        {2, "length", "number", nullptr, nullptr,
                                         "composition pixels, half to either side"}},
                                       nullptr, "grows by the length on every side"),
        declare<CCRadialBlur>(
                {{"CC Radial Blur", R"([{"param_index": 1, "type": 5, "frames": 1, "value": 1}, {"param_index": 2, "type": 5, "frames": 1, "value": 20}, {"param_index": 3, "type": 5, "frames": 1, "value": 50}, {"param_index": 4, "type": 3, "frames": 1, "value": [80, 45]}])"}}, kBlurs, "a zoom blur along rays from a centre or a spin blur around it",
                "indexed",
                {{1, "variant", "integer", nullptr, nullptr,
                  "1 zoom, 2 fading zoom, 3 two-sided zoom, 5 spin, 6 two-sided spin, 7 fading spin, other: none"},
                 {2, "amount", "number", nullptr, nullptr, nullptr},
                 {3, "quality", "number", "1 to 100", nullptr, "100 is one sample per pixel of blur"},
                 {4, "centre", "point", nullptr, nullptr, nullptr}},
                nullptr, kKept),
        declare<BilateralBlurEffect>({{"VE_Bilateral_Blur", R"(5)"}}, kBlurs, "an edge-preserving smoothing", "number",
                                     {{1, "window size", "number", nullptr, nullptr, "composition pixels"}}, nullptr,
                                     kKept),
    };
}

// In a "row of N" the number of a parameter is the 1-based position of its first value, so a
// colour uses up four positions and a point two. Tint has black at 1 to 4, white at 5 to 8 and the
// amount at 9, which makes the row of 9. Its sample ends in 1, the tint alone, and its second
// value ends in 0, the layer as it is. The vignette sample stops after 8 values and so leaves out
// the optional point at 9 and 10. The lookup effect takes an object, whose parameters are found by
// key and carry position 0.
std::vector<Declaration> colours() {
    return {
        declare<TintEffect>({{"ADBE Tint", R"([0, 0, 1, 1, 1, 1, 0, 1, 1])", "[0, 0, 1, 1, 1, 1, 0, 1, 0]"}}, kColour, "maps dark to one colour and light to another", "row of 9",
                            {{1, "black", "colour", nullptr, "0, 0, 0, 1", nullptr},
                             {5, "white", "colour", nullptr, "1, 1, 1, 1", nullptr},
                             {9, "amount", "number", "0 to 1", "1",
                              "0: the layer as it is, 1: the tint alone; beyond: drawn as written with a WARNING"}},
                            "without \"data\": grey", kKept),
        declare<TritoneEffect>({{"ADBE Tritone", R"([0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0])", "[0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1]"}}, kColour, "maps shadows, midtones and highlights to three colours",
                               "row of 13",
                               {{1, "shadows", "colour", nullptr, nullptr, nullptr},
                                {5, "midtones", "colour", nullptr, nullptr, nullptr},
                                {9, "highlights", "colour", nullptr, nullptr, nullptr},
                                {13, "blend", "number", "0 to 1", nullptr, "1: the layer as it is"}},
                               nullptr, kKept),
        declare<RemoveColorMatteEffect>({{"ADBE Remove Color Matting", R"([0, 0, 0, 1])"}}, kColour,
                                        "takes out a matte colour mixed into semi-transparent pixels", "row of 4",
                                        {{1, "matte", "colour", nullptr, "0, 0, 0, 1", nullptr}}, nullptr, kKept),
        declare<ColorChannelAdjustment>(
                {{"VE_Color_Channel_Adjustment", R"([1, -0.5, 0, 1])", "[0, 0, 0, 1]"}}, kColour, "pushes each channel and sets the saturation", "row of 4",
                {{1, "red push", "number", nullptr, "0", "positive toward 1, negative toward 0"},
                 {2, "green push", "number", nullptr, "0", nullptr},
                 {3, "blue push", "number", nullptr, "0", nullptr},
                 {4, "saturation", "number", nullptr, "1", nullptr}},
                nullptr, kKept),
        declare<ContrastEffect>({{"VE_Contrast", R"([2, -50])", "[1, 0]"}}, kColour, "changes contrast and brightness", "row of 2",
                                {{1, "contrast", "number", nullptr, "1", "about mid grey"},
                                 {2, "brightness", "number", nullptr, "100", "percent of full scale"}},
                                nullptr, kKept),
        declare<GammaEffect>({{"VE_Gamma", R"(2)", "1"}}, kColour, "raises each colour channel to a power", "number",
                             {{1, "power", "number", nullptr, "1", nullptr}}, nullptr, kKept),
        declare<HueAndSaturationEffect>({{"VE_Hue_And_Saturation", R"([90, 0.5])", "[0, 1]"}}, kColour, "turns the hue and scales the saturation",
                                        "row of 2",
                                        {{1, "hue turn", "number", nullptr, "1", "degrees"},
                                         {2, "saturation", "number", nullptr, "1", nullptr}},
                                        nullptr, kKept),
        declare<VignetteEffect>({{"VE_Vignette", R"([50, 20, 1, 0, 0, 1, 5, 6])"}}, kColour, "fades the picture toward a colour outside a circle",
                                "row of 8 or 10",
                                {{1, "centre", "point", nullptr, nullptr, "layer pixels"},
                                 {3, "colour", "colour", nullptr, nullptr, nullptr},
                                 {7, "start radius", "number", nullptr, nullptr, "percent of the picture"},
                                 {8, "end radius", "number", nullptr, nullptr, "percent of the picture"},
                                 {9, "relative centre", "point", nullptr, "0, 0",
                                  "fractions of the layer, optional; 0, 0: not given"}},
                                nullptr, kKept),
        declare<LookUpImageEffect>(
                {{"VE_Look_Up_Image", R"({"layer": "table", "type": 2, "intensity": 60})"}}, kColour, "recolours through a lookup picture of another layer", "object",
                {{0, "\"layer\"", "integer or text", nullptr, nullptr,
                  "index from the end of the composition's list, or a layer id"},
                 {0, "\"type\"", "integer", nullptr, nullptr, "1: 512x512 with 8x8 tiles, 2: 64x64 with 4x4 tiles"},
                 {0, "\"intensity\"", "number", nullptr, nullptr, "percent; a number or a data file of numbers"}},
                nullptr, kKept),
        declare<MultiColorAdjustEffect>({{"VE_Multi_Color_Adjust", nullptr}}, kColour, "up to eight colour adjustments in one pass",
                                        "none", {}, "set by the caller only; from a template the picture passes through",
                                        kKept),
        declare<LevelAdjustment>({{"VE_Level_Adjustment", nullptr}}, kColour, "levels per colour channel", "none", {},
                                 "set by the caller only; from a template the picture passes through", kKept),
        declare<EdgeChokerEffect>({{"VE_EdgeChokerEffect", nullptr}}, kColour, "erodes the layer's alpha", "none", {},
                                  "set by the caller only; from a template it keeps its defaults", kKept),
    };
}

// For "indexed" data the number is the param_index written in the template, not a position in a
// row, so a colour takes a single index: the key colour is 1 and similarity is already 2. Chroma
// key lists parameters but has a null sample, so its layer in the scene carries no data. The two
// effects marked "none" depend on faces or landmarks that a template cannot supply, hence their
// null samples and empty parameter lists.
std::vector<Declaration> keysAndFaces() {
    return {
        declare<ChromaKeyEffect>({{"VE_Chroma_Key", nullptr}}, kKeysAndFaces, "removes a key colour", "indexed",
                                 {{1, "key colour", "colour", nullptr, nullptr, nullptr},
                                  {2, "similarity", "number", nullptr, nullptr, nullptr},
                                  {3, "smoothness", "number", nullptr, nullptr, nullptr},
                                  {4, "spill", "number", nullptr, nullptr, "thousandths of chroma distance"}},
                                 nullptr, kKept),
        declare<FaceTouch>({{"VE_Face_Touch", R"([{"param_index": 1, "type": 5, "frames": 1, "value": 15}])"}}, kKeysAndFaces, "the beauty filter: smooths skin, whitens and reddens",
                           "indexed",
                           {{1, "blur amount", "number", nullptr, nullptr, nullptr},
                            {2, "skin colour range", "number", nullptr, nullptr, nullptr},
                            {3, "whiten", "number", nullptr, nullptr, nullptr},
                            {4, "redden", "number", nullptr, nullptr, nullptr},
                            {5, "pinking", "number", nullptr, nullptr, nullptr}},
                           nullptr, kKept),
        declare<FaceReshapeEffect>({{"VE_Face_ReShape", nullptr}}, kKeysAndFaces, "reshapes up to three faces", "none", {},
                                   "faces come from the caller; from a template the picture is copied", kKept),
        declare<FaceLandmarkDisplay>({{"VE_Face_Landmark_Display", nullptr}}, kKeysAndFaces, "draws face landmark points",
                                     "none", {}, "landmarks come from the caller; from a template the picture is copied",
                                     kKept),
    };
}

// The samples are measured against the 160 by 90 picture of everyEffectTemplate(). The first
// corner pin moves the top-left corner to (10, 5) and the bottom-right from (160, 90) to (160,
// 80); note that bottom-left comes before bottom-right. The Bezier row goes clockwise instead, 12
// points of two numbers making 24. Reflect's twelve file keys hold 16 values: two for the floor,
// four for the tint and ten single ones. The cylinder sample names "VE_Simple_Cylinder" as its
// layer id, the uuid the scene gives that very layer, so renaming the effect means changing the
// sample too.
std::vector<Declaration> warps() {
    return {
        declare<CornerPinEffect>({{"ADBE Corner Pin", R"([10, 5, 150, 15, 0, 90, 160, 80])"}, {"CC Power Pin", R"([0, 0, 140, 20, 20, 90, 160, 90])"}, {"VE_Corner_Pin", R"([20, 0, 160, 10, 0, 80, 140, 90])"}}, kWarps,
                                 "moves the layer's four corners", "row of 8",
                                 {{1, "top-left", "point", nullptr, nullptr, nullptr},
                                  {3, "top-right", "point", nullptr, nullptr, nullptr},
                                  {5, "bottom-left", "point", nullptr, nullptr, nullptr},
                                  {7, "bottom-right", "point", nullptr, nullptr, nullptr}},
                                 "layer pixels, y downward", "grows to the pinned shape"),
        declare<BezierWarpEffect>(
                {{"ADBE BEZMESH", R"({"corner": [0, 0, 53, -12, 107, 12, 160, 0, 172, 30, 148, 60, 160, 90, 107, 102, 53, 78, 0, 90, -12, 60, 12, 30]})"}, {"VE_Bezier_Warp", R"({"corner": [0, 0, 53, 10, 107, -10, 160, 0, 150, 30, 170, 60, 160, 90, 107, 80, 53, 100, 0, 90, 10, 60, -10, 30]})"}}, kWarps, "bends the layer along twelve Bezier points", "object",
                {{0, "\"corner\"", "row of 24 numbers", nullptr, nullptr,
                  "12 points: top-left, its handle, top-right handle, top-right, right-top handle, right-bottom "
                  "handle, bottom-right, its handle, bottom-left handle, bottom-left, left-bottom handle, left-top "
                  "handle; or a data file of such rows"}},
                nullptr, "grows to the mesh"),
        declare<MotionTileEffect>({{"ADBE Tile", R"([80, 45, 50, 50, 200, 200, 0, 0, 0])"}}, kWarps, "repeats the layer as tiles", "row of 9",
                                  {{1, "centre", "point", nullptr, nullptr, "layer pixels"},
                                   {3, "tile width", "number", nullptr, nullptr, "percent"},
                                   {4, "tile height", "number", nullptr, nullptr, "percent"},
                                   {5, "output width", "number", nullptr, nullptr, "percent"},
                                   {6, "output height", "number", nullptr, nullptr, "percent"},
                                   {7, "mirror", "0 or 1", nullptr, nullptr, nullptr},
                                   {8, "phase", "number", nullptr, nullptr, "degrees"},
                                   {9, "horizontal phase shift", "0 or 1", nullptr, nullptr, nullptr}},
                                  nullptr, "grows to the output size"),
        declare<Reflect>({{"VIDEOCOPILOT VCReflect", R"([0, 40, 0, 100, 0.5, 0, 1, 1, 1, 1, 100, 1, 10, 0, 0.5, 1])"}}, kWarps, "a mirror image of the layer under a floor line",
                         "keyed file (16 values)",
                         {{1, "floor", "point", nullptr, nullptr, nullptr},
                          {3, "angle", "number", nullptr, nullptr, nullptr},
                          {4, "distance", "number", nullptr, nullptr, "percent"},
                          {5, "falloff", "number", nullptr, nullptr, nullptr},
                          {6, "skew", "number", nullptr, nullptr, nullptr},
                          {7, "tint", "colour", nullptr, nullptr, nullptr},
                          {11, "alpha", "number", nullptr, nullptr, "percent"},
                          {12, "blur type", "integer", nullptr, nullptr, nullptr},
                          {13, "blur amount", "number", nullptr, nullptr, "percent"},
                          {14, "blur offset", "number", nullptr, nullptr, "percent"},
                          {15, "blur falloff", "number", nullptr, nullptr, nullptr},
                          {16, "blend style", "integer", nullptr, nullptr, nullptr}},
                         "file keys \"floor_pos\", \"angle\", \"distance\", \"falloff\", \"skew\", \"color\", "
                         "\"alpha\", \"blur_type\", \"blur_amount\", \"blur_offset\", \"blur_falloff\", "
                         "\"blend_style\"",
                         "grows to hold the reflection"),
        declare<SimpleCylinder>({{"VE_Simple_Cylinder", R"([{"param_index": 1, "type": 9, "frames": 1, "value": "VE_Simple_Cylinder"}, {"param_index": 2, "type": 5, "frames": 1, "value": 50}, {"param_index": 3, "type": 5, "frames": 1, "value": 50}])"}}, kWarps, "wraps a layer's picture around a cylinder",
                                "indexed",
                                {{1, "layer id", "text", nullptr, nullptr, nullptr},
                                 {2, "top radius", "number", nullptr, nullptr, nullptr},
                                 {3, "bottom radius", "number", nullptr, nullptr, nullptr},
                                 {4, "radial segments", "number", nullptr, nullptr, nullptr},
                                 {5, "height segments", "number", nullptr, nullptr, nullptr},
                                 {6, "start angle", "number", nullptr, nullptr, "percent of a turn"},
                                 {7, "end angle", "number", nullptr, nullptr, "percent of a turn"},
                                 {9, "texture offset x", "number", nullptr, nullptr, nullptr},
                                 {10, "texture offset y", "number", nullptr, nullptr, nullptr},
                                 {11, "texture scale x", "number", nullptr, nullptr, "percent"},
                                 {12, "texture scale y", "number", nullptr, nullptr, "percent"},
                                 {15, "position x", "number", nullptr, nullptr, nullptr},
                                 {16, "position y", "number", nullptr, nullptr, nullptr},
                                 {17, "position z", "number", nullptr, nullptr, nullptr},
                                 {20, "rotation x", "number", nullptr, nullptr, "degrees"},
                                 {21, "rotation y", "number", nullptr, nullptr, "degrees"},
                                 {22, "rotation z", "number", nullptr, nullptr, "degrees"},
                                 {25, "scale x", "number", nullptr, nullptr, "percent"},
                                 {26, "scale y", "number", nullptr, nullptr, "percent"},
                                 {27, "scale z", "number", nullptr, nullptr, "percent"}},
                                nullptr, kKept),
    };
}

// A "keyed file" effect numbers its values as one flat row, and the samples here are written as
// such rows. Where the note lists file keys, one key may cover several numbers: channel shift has
// three single keys plus "scale" and "lightness" with three values each, 9 in all. The frame
// sample refers to two layers of the scene by uuid: "frame" is one of its helper layers and
// "VE_Super_Frame" is the layer that carries the effect. Its eighth value, 3, stretches the
// content, and its last, 1, puts the content over the frame.
std::vector<Declaration> stylise() {
    return {
        declare<VenetianBlindsEffect>({{"ADBE Venetian Blinds", R"([50, 30, 12, 0])"}}, kStylise, "hides the layer behind stripes",
                                      "keyed file (4 values)",
                                      {{1, "completion", "number", nullptr, nullptr, "percent"},
                                       {2, "direction", "number", nullptr, nullptr, "degrees"},
                                       {3, "width", "number", nullptr, nullptr, "layer pixels"},
                                       {4, "feather", "number", nullptr, nullptr, "layer pixels"}},
                                      "file keys \"completion\", \"direction\", \"width\", \"feather\"", kKept),
        declare<ChannelShift>({{"VE_Channel_Shift", R"([1, 0, 10, 100, 100, 100, 0, 0, 0])"}}, kStylise, "shifts, scales and lightens each colour channel",
                              "keyed file (9 values)",
                              {{1, "order", "integer", nullptr, nullptr, nullptr},
                               {2, "angle", "number", nullptr, nullptr, nullptr},
                               {3, "distance", "number", nullptr, nullptr, nullptr},
                               {4, "red scale", "number", nullptr, nullptr, "percent"},
                               {5, "green scale", "number", nullptr, nullptr, "percent"},
                               {6, "blue scale", "number", nullptr, nullptr, "percent"},
                               {7, "red lightness", "number", nullptr, nullptr, "percent"},
                               {8, "green lightness", "number", nullptr, nullptr, "percent"},
                               {9, "blue lightness", "number", nullptr, nullptr, "percent"}},
                              "file keys \"order\", \"angle\", \"distance\", \"scale\" (three values), "
                              "\"lightness\" (three values)",
                              kKept),
        declare<SuperGlitch>({{"VE_Super_Glitch", R"([1, 1])"}}, kStylise, "a digital glitch that changes with time",
                             "keyed file (2 values)",
                             {{1, "type", "integer", nullptr, nullptr, "1 slices, other: scanlines"},
                              {2, "speed", "number", nullptr, nullptr, nullptr}},
                             "file keys \"type\", \"speed\"", kKept),
        declare<SuperMosaic>({{"VE_Super_Mosaic", R"([2, 20, 1.5, 30, 3, 0, 40, 0, 3, 50, 2, 45, 0])"}}, kStylise, "redraws the layer as blocks", "keyed file (13 values)",
                             {{1, "shape", "integer", nullptr, nullptr, nullptr},
                              {2, "size", "number", nullptr, nullptr, nullptr},
                              {3, "ratio", "number", nullptr, nullptr, nullptr},
                              {4, "size random", "number", nullptr, nullptr, "percent"},
                              {5, "size level", "integer", nullptr, nullptr, nullptr},
                              {6, "size seed", "integer", nullptr, nullptr, nullptr},
                              {7, "dissolve", "number", nullptr, nullptr, "percent"},
                              {8, "dissolve seed", "integer", nullptr, nullptr, nullptr},
                              {9, "transition", "integer", nullptr, nullptr, nullptr},
                              {10, "progress", "number", nullptr, nullptr, "percent"},
                              {11, "feather", "number", nullptr, nullptr, nullptr},
                              {12, "direction", "number", nullptr, nullptr, nullptr},
                              {13, "use alpha", "0 or 1", nullptr, nullptr, nullptr}},
                             nullptr, kKept),
        declare<SuperFrame>({{"VE_Super_Frame", R"([3, "frame", "VE_Super_Frame", 10, 10, 10, 10, 3, 0, 0, 0, 0, 1])"}}, kStylise, "composes a frame layer and a content layer",
                            "keyed file (13 values)",
                            {{1, "frame scale type", "integer", nullptr, nullptr, nullptr},
                             {2, "frame layer id", "text", nullptr, nullptr, nullptr},
                             {3, "content layer id", "text", nullptr, nullptr, nullptr},
                             {4, "margin top", "integer", nullptr, nullptr, nullptr},
                             {5, "margin bottom", "integer", nullptr, nullptr, nullptr},
                             {6, "margin left", "integer", nullptr, nullptr, nullptr},
                             {7, "margin right", "integer", nullptr, nullptr, nullptr},
                             {8, "content scale type", "integer", nullptr, nullptr, "1 cover, 2 fit, 3 stretch"},
                             {9, "inset top", "integer", nullptr, nullptr, nullptr},
                             {10, "inset bottom", "integer", nullptr, nullptr, nullptr},
                             {11, "inset left", "integer", nullptr, nullptr, nullptr},
                             {12, "inset right", "integer", nullptr, nullptr, nullptr},
                             {13, "order", "integer", nullptr, nullptr, "1 content over frame, 2 frame over content"}},
                            nullptr, kKept),
    };
}

// The stylising effects of indexed parameters.
std::vector<Declaration> indexedStylise() {
    // The numbers are param_index values, so gaps are allowed and have to stay: shape echo has no
    // 8, 16 or 17, and closing the gap would document the wrong index for what follows. A sample
    // may leave indices out. The half tone one gives 1, 2, 4, 6, 7 and 8, that is dot size 20, no
    // rotation, a red foreground, a hidden background, the luminance channel and a range of 100
    // percent, and says nothing of the origin, the background colour or invert.
    return {
        declare<ShapeEcho>({{"VE_Shape_Echo", R"([{"param_index": 1, "type": 5, "frames": 1, "value": 2}, {"param_index": 2, "type": 5, "frames": 1, "value": 50}, {"param_index": 3, "type": 5, "frames": 1, "value": 20}])"}}, kStylise, "cuts the layer into a shape and repeats it as echoes",
                           "indexed",
                           {{1, "shape", "integer", nullptr, nullptr,
                             "1 circle, 2 ring, 3 diagonal cross, 4 triangle, 5 rectangle, 6 hexagon, 7 octagon, "
                             "8 upright cross, 9 notched diamond"},
                            {2, "first size", "number", nullptr, nullptr, nullptr},
                            {3, "second size", "number", nullptr, nullptr, nullptr},
                            {4, "centre", "point", nullptr, nullptr, nullptr},
                            {5, "rotation", "number", nullptr, nullptr, nullptr},
                            {6, "invert", "0 or 1", nullptr, nullptr, nullptr},
                            {7, "hide background", "0 or 1", nullptr, nullptr, nullptr},
                            {9, "shadow mode", "integer", nullptr, nullptr, nullptr},
                            {10, "shadow size", "number", nullptr, nullptr, nullptr},
                            {11, "shadow colour", "colour", nullptr, nullptr, nullptr},
                            {12, "shadow alpha", "number", nullptr, nullptr, "percent"},
                            {13, "stroke width", "number", nullptr, nullptr, nullptr},
                            {14, "stroke colour", "colour", nullptr, nullptr, nullptr},
                            {15, "stroke alpha", "number", nullptr, nullptr, "percent"},
                            {18, "echo count", "integer", "up to 20", nullptr, nullptr},
                            {19, "first size step", "number", nullptr, nullptr, nullptr},
                            {20, "second size step", "number", nullptr, nullptr, nullptr},
                            {21, "offset step x", "number", nullptr, nullptr, nullptr},
                            {22, "offset step y", "number", nullptr, nullptr, nullptr},
                            {23, "scale step x", "number", nullptr, nullptr, "percent"},
                            {24, "scale step y", "number", nullptr, nullptr, "percent"},
                            {25, "rotation step", "number", nullptr, nullptr, nullptr},
                            {26, "opacity step", "number", nullptr, nullptr, "percent"}},
                           nullptr, kKept),
        declare<HalfTone>({{"VE_Half_Tone", R"([{"param_index": 1, "type": 5, "frames": 1, "value": 20}, {"param_index": 2, "type": 5, "frames": 1, "value": 0}, {"param_index": 4, "type": 6, "frames": 1, "value": [1, 0, 0, 1]}, {"param_index": 6, "type": 5, "frames": 1, "value": 1}, {"param_index": 7, "type": 5, "frames": 1, "value": 1}, {"param_index": 8, "type": 5, "frames": 1, "value": 100}])"}}, kStylise, "redraws the layer as a grid of dots", "indexed",
                          {{1, "dot size", "number", nullptr, nullptr, nullptr},
                           {2, "rotation", "number", nullptr, nullptr, "degrees"},
                           {3, "origin", "point", nullptr, nullptr, nullptr},
                           {4, "foreground", "colour", nullptr, nullptr, nullptr},
                           {5, "background", "colour", nullptr, nullptr, nullptr},
                           {6, "hide background", "0 or 1", nullptr, nullptr, nullptr},
                           {7, "channel", "integer", nullptr, nullptr, "1 luminance, 2 red, 3 green, 4 blue"},
                           {8, "range", "number", nullptr, nullptr, "percent"},
                           {9, "invert", "0 or 1", nullptr, nullptr, nullptr}},
                          nullptr, kKept),
        declare<MoneyFilter>({{"VE_Money_Filter", R"([{"param_index": 3, "type": 5, "frames": 1, "value": 100}, {"param_index": 4, "type": 6, "frames": 1, "value": [0, 0, 1, 1]}])"}}, kStylise, "redraws the layer as a banknote engraving", "indexed",
                             {{1, "wave width", "number", nullptr, nullptr, nullptr},
                              {2, "wave height", "number", nullptr, nullptr, nullptr},
                              {3, "threshold", "number", nullptr, nullptr, "percent"},
                              {4, "ink colour", "colour", nullptr, nullptr, nullptr},
                              {5, "ink from the picture", "0 or 1", nullptr, nullptr, nullptr},
                              {6, "origin", "point", nullptr, nullptr, "output pixels, not scaled"},
                              {7, "hide the paper", "0 or 1", nullptr, nullptr, nullptr}},
                             nullptr, kKept),
        declare<Lego>({{"VE_Lego", R"([{"param_index": 1, "type": 5, "frames": 1, "value": 20}])"}}, kStylise, "reduces the layer to bricks", "indexed",
                      {{1, "brick size", "number", nullptr, nullptr, "layer pixels"}}, nullptr, kKept),
    };
}

// The declarations in the order of the effect reference, a section after another.
std::vector<Declaration> makeDeclarations() {
    std::vector<Declaration> all;
    // The braces make a list of function pointers, so a new section function must have the same
    // signature, taking nothing and returning a vector of declarations. A function left out of
    // this list compiles but its effects get neither rows nor registration. The vector returned by
    // section() lives until the inner loop ends, and binding d as a non-const reference lets the
    // declarations be moved out of it rather than copied with their name and parameter lists.
    for (auto section : {blurs, colours, keysAndFaces, warps, stylise, indexedStylise})
        for (Declaration& d : section()) all.push_back(std::move(d));
    return all;
}

}  // namespace

// Keeps the order of makeDeclarations(), grouped by section, whereas rows() is sorted by match
// name. A declaration appears once here however many names it has: 34 declarations give 41 rows.
const std::vector<EffectTable::Declaration>& EffectTable::declarations() {
    // Built on the first call and kept for the rest of the run. Being local to the function, it is
    // ready whenever it is asked for, even from static initialisation in another source file, and
    // the language makes the first call thread-safe. The vector is const and never grows
    // afterwards, which matters because rows() stores pointers to its elements.
    static const std::vector<Declaration> kDeclarations = makeDeclarations();
    return kDeclarations;
}

const std::vector<EffectTable::Row>& EffectTable::rows() {
    // Filled by a lambda that is called on the spot, so the vector can be const and still be built
    // in steps and sorted. The first call also triggers declarations(), whose static is then
    // complete before this one. That dependency runs one way: calling rows() from
    // makeDeclarations() would enter the initialisation of the same static again, which is
    // undefined.
    static const std::vector<Row> kRows = [] {
        std::vector<Row> rows;
        // Makes one row per match name, so aliases share create, clone and declaration and differ
        // in name and sample. For the corner pin that gives three rows, "ADBE Corner Pin", "CC
        // Power Pin" and "VE_Corner_Pin". The loop variable has to stay a reference: &d goes into
        // the row, and the address of a copy would dangle after the iteration.
        for (const Declaration& d : declarations())
            for (const Name& name : d.names) rows.push_back({name.matchName, d.create, d.clone, &d, name.sample});
        // strcmp compares the text; a plain < on the pointers would compare addresses. The order
        // is by byte value, so capitals come before small letters: "ADBE BEZMESH" is row 0, ahead
        // of "ADBE Box Blur2", and "VIDEOCOPILOT VCReflect" comes last, after the names starting
        // with "VE_". The sort is not stable, so two rows with the same name would have no defined
        // order between them; match names should stay unique.
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return std::strcmp(a.matchName, b.matchName) < 0; });
        return rows;
    }();
    return kRows;
}

// Writes a template as JSON text in which frame i shows row i and nothing else, so one run over
// the composition passes through the whole table. With 41 rows the composition lasts 41 frames,
// and frame 3 holds "ADBE Fast Blur". A new match name shifts the frames of the names sorted after
// it, which matters to anything that refers to a frame by number. The text is put together by hand
// without escaping, so names must not contain quotes or backslashes and samples must be valid JSON
// on their own.
std::string EffectTable::everyEffectTemplate() {
    // Used as the length of the composition and of the helper layers, so the helpers are there for
    // the frame of any effect that refers to them.
    const std::string frames = std::to_string(rows().size());
    std::string layers;
    // The helpers are disabled layers that exist to be referred to: "table" by the sample of the
    // lookup effect and "frame" by that of the frame effect. The same word serves as layer uuid
    // and as asset key, so a change here has to be repeated in those samples and in the asset list
    // below. The comma is written unconditionally because at least one effect layer follows.
    for (const char* helper : {"table", "frame"})
        layers += std::string("       {\"uuid\": \"") + helper + "\", \"type\": 1, \"source\": \"" + helper +
                  "\", \"enabled\": false, \"range\": [0, " + frames +
                  "], \"transform\": {\"a\": [0, 0], \"p\": [0, 0]}},\n";
    // The index is both the row and the frame, which is why the loop counts instead of walking the
    // rows directly. It also tells the last layer apart, which must not be followed by a comma in
    // JSON.
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        // A null sample drops the "data" key altogether instead of writing an empty value, and the
        // test also keeps a null pointer out of the string addition, which would be undefined.
        // "VE_Gamma" yields {"name": "VE_Gamma", "data": 2}, while "VE_Chroma_Key" yields {"name":
        // "VE_Chroma_Key"}.
        const std::string data = row.sample ? std::string(", \"data\": ") + row.sample : std::string();
        // The match name doubles as the uuid, which is what lets the cylinder and frame samples
        // point at their own layer. The range is a start and a length: row 5 gets [5, 1], one
        // frame. With the anchor at (0, 0) and the position at (80, 45), the 160 by 90 picture
        // sits in the middle of the 320 by 180 composition, leaving 80 pixels at the sides and 45
        // above and below for effects that grow the box.
        layers += std::string("       {\"uuid\": \"") + row.matchName + "\", \"type\": 1, \"source\": \"picture\", " +
                  "\"range\": [" + std::to_string(i) + ", 1], \"transform\": {\"a\": [0, 0], \"p\": [80, 45]},\n" +
                  "        \"effects\": [{\"name\": \"" + row.matchName + "\"" + data + "}]}" +
                  (i + 1 < rows().size() ? ",\n" : "\n");
    }
    // The asset keys must match the sources used above. The sizes are tied to the samples as well:
    // "table" is 64 by 64 because the lookup sample asks for type 2, documented as 64x64 with 4x4
    // tiles, and "picture" is the 160 by 90 that the corner, mesh and centre values assume.
    // Changing a size here means revisiting those samples.
    return "{\n  \"type\": 1, \"version\": \"2.0.0\", \"main\": \"main\", \"fps\": 25,\n"
           "  \"comps\": [\n"
           "    {\"name\": \"main\", \"size\": [320, 180], \"duration\": " +
           frames + ", \"fps\": 25, \"bg\": \"#203040\",\n     \"layers\": [\n" + layers +
           "     ]}\n  ],\n"
           "  \"assets\": [{\"key\": \"picture\", \"type\": 1, \"name\": \"picture.png\", \"size\": [160, 90]},\n"
           "             {\"key\": \"table\", \"type\": 4, \"name\": \"#FF8000\", \"size\": [64, 64]},\n"
           "             {\"key\": \"frame\", \"type\": 4, \"name\": \"#E0E0FF\", \"size\": [40, 40]}]\n}\n";
}

namespace {

// Installs every row while static initialisation runs, before any template loads.
struct Registrar {
    // Runs before main in the usual case, at a point where other source files may not have
    // initialised their globals yet. rows() copes with that by building its table on demand;
    // registerEffect must likewise work without relying on a global that is constructed later.
    Registrar() {
        // Aliases are registered separately, so a lookup by any of the five Gaussian names leads
        // to the same create and clone functions. The name passed on is a pointer to a string
        // literal and stays valid for the whole run.
        for (const EffectTable::Row& r : EffectTable::rows())
            RenderEffectManager::registerEffect(r.matchName, r.create, r.clone);
    }
};
// Nothing reads this object; constructing it is its whole purpose, so it must not be removed as
// unused. If this code is put in a static library, a linker normally takes in the object file only
// when something refers to one of its symbols, such as rows(); without such a reference the
// registration would not run.
const Registrar gRegistrar;

}  // namespace

}  // namespace Core
}  // namespace Quorvane
