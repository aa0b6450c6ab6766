#include "renderer/RenderEffectManager.h"

#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

const RenderEffectManager::KnownName RenderEffectManager::kKnownNames[kKnownNameCount] = {
    {"ADBE Corner Pin", "CornerPinEffect"},
    {"CC Power Pin", "CornerPinEffect"},
    {"VE_Corner_Pin", "CornerPinEffect"},
    {"ADBE BEZMESH", "BezierWarpEffect"},
    {"VE_Gaussian_Blur", "GaussianBlurEffect"},
    {"ADBE Fast Blur", "GaussianBlurEffect"},
    {"ADBE Box Blur2", "GaussianBlurEffect"},
    {"ADBE Gaussian Blur 2", "GaussianBlurEffect"},
    {"ADBE Gaussian Blur", "GaussianBlurEffect"},
    {"VE_Bezier_Warp", "BezierWarpEffect"},
    {"VE_Contrast", "ContrastEffect"},
    {"VE_Gamma", "GammaEffect"},
    {"VE_Hue_And_Saturation", "HueAndSaturationEffect"},
    {"VE_Look_Up_Image", "LookUpImageEffect"},
    {"VE_Color_Channel_Adjustment", "ColorChannelAdjustment"},
    {"VE_Level_Adjustment", "LevelAdjustment"},
    {"VE_Chroma_Key", "ChromaKeyEffect"},
    {"VE_Face_Landmark_Display", "FaceLandmarkDisplay"},
    {"VE_Face_ReShape", "FaceReshapeEffect"},
    {"ADBE Remove Color Matting", "RemoveColorMatteEffect"},
    {"VE_Vignette", "VignetteEffect"},
    {"VE_EdgeChokerEffect", "EdgeChokerEffect"},
    {"VE_Bilateral_Blur", "BilateralBlurEffect"},
    {"ADBE Tint", "TintEffect"},
    {"ADBE Tritone", "TritoneEffect"},
    {"ADBE Tile", "MotionTileEffect"},
    {"VE_Channel_Shift", "ChannelShift"},
    {"VE_Super_Frame", "SuperFrame"},
    {"VIDEOCOPILOT VCReflect", "Reflect"},
    {"ADBE Motion Blur", "DirectionalBlurEffect"},
    {"VE_Super_Mosaic", "SuperMosaic"},
    {"VE_Super_Glitch", "SuperGlitch"},
    {"ADBE Venetian Blinds", "VenetianBlindsEffect"},
    {"CC Radial Blur", "CCRadialBlur"},
    {"VE_Face_Touch", "FaceTouch"},
    {"VE_Shape_Echo", "ShapeEcho"},
    {"VE_Half_Tone", "HalfTone"},
    {"VE_Lego", "Lego"},
    {"VE_Money_Filter", "MoneyFilter"},
    {"VE_Multi_Color_Adjust", "MultiColorAdjustEffect"},
    {"VE_Simple_Cylinder", "SimpleCylinder"},
};

RenderEffect* RenderEffectManager::cloneEffect(RenderEffect* effect, RenderLayer* layer) {
    return RenderEffectRegistry::clone(effect, layer);
}

}  // namespace Core
}  // namespace Quorvane
