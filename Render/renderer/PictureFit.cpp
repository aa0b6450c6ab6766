/*
 * Turns a fill type and two sizes into scale numbers, and prepares the layers that show them: one
 * function centres a layer in its slot, another puts a blur on the cover copy. The scales are only
 * returned; applying them to a layer is left to the caller.
 */
#include "renderer/PictureFit.h"

#include <algorithm>

#include <rapidjson/document.h>

#include "foundation/Vec3.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"

namespace Quorvane {
namespace Core {

namespace {
constexpr float kCoverCopyBlur = 20.0f;
}  // namespace

PictureFit fitPicture(int fillType, float pictureW, float pictureH, float slotW, float slotH) {
    PictureFit fit;
    // A fill type outside this range gets the defaults: scaled false and scale 1.
    if (fillType < kTile || fillType > kFitHeightWithBlur) return fit;
    if (pictureW <= 0.0f || pictureH <= 0.0f) return fit;
    const float sx = slotW / pictureW;
    const float sy = slotH / pictureH;
    fit.scaled = true;
    // A 100 x 50 picture in a 200 x 200 slot has the ratios 2 and 4. The larger one fills the slot
    // and crops the sides; the smaller one, used by kFit, leaves bands above and below.
    fit.cover = std::max(sx, sy);
    switch (fillType) {
        case kTile: fit.scale = fit.cover; break;
        case kFitWithBlur: fit.withBlur = true; fit.scale = std::min(sx, sy); break;
        case kFit: fit.scale = std::min(sx, sy); break;
        case kFitWidthWithBlur: fit.withBlur = true; fit.scale = sx; break;
        case kFitWidth: fit.scale = sx; break;
        case kFitHeightWithBlur: fit.withBlur = true; fit.scale = sy; break;
        case kFitHeight: fit.scale = sy; break;
        default: break;
    }
    return fit;
}

void centrePicture(RenderAVLayer* layer, float pictureW, float pictureH, float slotW, float slotH) {
    if (!layer) return;
    layer->setAnchorAtTime(Vec3(pictureW * 0.5f, pictureH * 0.5f, 0.0f), 0);
    layer->setPositionAtTime(Vec3(slotW * 0.5f, slotH * 0.5f, 0.0f), 0);
}

void addCoverCopyBlur(RenderAVLayer* copy) {
    if (!copy) return;
    // If no effect is created, the copy stays as it is, without a blur.
    if (RenderEffect* effect = RenderEffectManager::createEffect("VE_Gaussian_Blur", copy)) {
        rapidjson::Document blurSize(rapidjson::kObjectType);
        blurSize.AddMember("data", kCoverCopyBlur, blurSize.GetAllocator());
        effect->loadFromJson(blurSize, nullptr);
        copy->addEffect(effect);
    }
}

}  // namespace Core
}  // namespace Quorvane
