// Laying a picture out in a slot by a DynamicSourceFillType: centred, scaled
// by the fill type, and for the "with blur" types a blurred cover copy behind.
#pragma once

namespace Quorvane {
namespace Core {

class RenderAVLayer;

struct PictureFit {
    bool scaled = false;    // false for fill types without layout scaling
    float scale = 1.0f;     // uniform scale of the picture
    bool withBlur = false;  // a blurred cover copy goes behind the picture
    float cover = 1.0f;     // scale of that copy: max of the two ratios
};

// The scale of a picture of pictureW x pictureH laid into a slotW x slotH
// slot; unscaled when either picture side is not positive.
PictureFit fitPicture(int fillType, float pictureW, float pictureH, float slotW, float slotH);

// Anchor at the picture centre and position at the slot centre, at frame 0.
void centrePicture(RenderAVLayer* layer, float pictureW, float pictureH, float slotW, float slotH);

// Appends the blur of a cover copy ("VE_Gaussian_Blur" at strength 20).
void addCoverCopyBlur(RenderAVLayer* copy);

}  // namespace Core
}  // namespace Quorvane
