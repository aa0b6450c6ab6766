// The effect table and the one registrar that installs it. Keep the rows in
// byte-wise order of their names.
#include "effects/EffectTable.h"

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

template <class T>
constexpr EffectTable::Row row(const char* matchName) {
    return {matchName, &RenderEffectRegistrar<T>::creatObjFunc, &RenderEffectRegistrar<T>::cloneObjFunc};
}

}  // namespace

const EffectTable::Row EffectTable::kKnownNames[] = {
    row<BezierWarpEffect>("ADBE BEZMESH"),
    row<GaussianBlurEffect>("ADBE Box Blur2"),
    row<CornerPinEffect>("ADBE Corner Pin"),
    row<GaussianBlurEffect>("ADBE Fast Blur"),
    row<GaussianBlurEffect>("ADBE Gaussian Blur"),
    row<GaussianBlurEffect>("ADBE Gaussian Blur 2"),
    row<DirectionalBlurEffect>("ADBE Motion Blur"),
    row<RemoveColorMatteEffect>("ADBE Remove Color Matting"),
    row<MotionTileEffect>("ADBE Tile"),
    row<TintEffect>("ADBE Tint"),
    row<TritoneEffect>("ADBE Tritone"),
    row<VenetianBlindsEffect>("ADBE Venetian Blinds"),
    row<CornerPinEffect>("CC Power Pin"),
    row<CCRadialBlur>("CC Radial Blur"),
    row<BezierWarpEffect>("VE_Bezier_Warp"),
    row<BilateralBlurEffect>("VE_Bilateral_Blur"),
    row<ChannelShift>("VE_Channel_Shift"),
    row<ChromaKeyEffect>("VE_Chroma_Key"),
    row<ColorChannelAdjustment>("VE_Color_Channel_Adjustment"),
    row<ContrastEffect>("VE_Contrast"),
    row<CornerPinEffect>("VE_Corner_Pin"),
    row<EdgeChokerEffect>("VE_EdgeChokerEffect"),
    row<FaceLandmarkDisplay>("VE_Face_Landmark_Display"),
    row<FaceReshapeEffect>("VE_Face_ReShape"),
    row<FaceTouch>("VE_Face_Touch"),
    row<GammaEffect>("VE_Gamma"),
    row<GaussianBlurEffect>("VE_Gaussian_Blur"),
    row<HalfTone>("VE_Half_Tone"),
    row<HueAndSaturationEffect>("VE_Hue_And_Saturation"),
    row<Lego>("VE_Lego"),
    row<LevelAdjustment>("VE_Level_Adjustment"),
    row<LookUpImageEffect>("VE_Look_Up_Image"),
    row<MoneyFilter>("VE_Money_Filter"),
    row<MultiColorAdjustEffect>("VE_Multi_Color_Adjust"),
    row<ShapeEcho>("VE_Shape_Echo"),
    row<SimpleCylinder>("VE_Simple_Cylinder"),
    row<SuperFrame>("VE_Super_Frame"),
    row<SuperGlitch>("VE_Super_Glitch"),
    row<SuperMosaic>("VE_Super_Mosaic"),
    row<VignetteEffect>("VE_Vignette"),
    row<Reflect>("VIDEOCOPILOT VCReflect"),
};
const size_t EffectTable::kKnownNameCount = sizeof(kKnownNames) / sizeof(kKnownNames[0]);

namespace {

// Installs every row while static initialisation runs, before any template loads.
struct Registrar {
    Registrar() {
        for (const EffectTable::Row& r : EffectTable::kKnownNames)
            RenderEffectManager::registerEffect(r.matchName, r.create, r.clone);
    }
};
const Registrar gRegistrar;

}  // namespace

}  // namespace Core
}  // namespace Quorvane
