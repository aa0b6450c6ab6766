// The look of a text: size, colours, stroke and spacing.
#pragma once

#include <cstdint>

#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class TextLook {
public:
    void setFontSize(float size) { mFontSize = size; }
    float fontSize() const { return mFontSize; }
    void setFontColor(uint32_t argb) { mFontColor = argb; }
    uint32_t fontColor() const { return mFontColor; }
    void setBackgroundColor(uint32_t argb) { mBackgroundColor = argb; }
    uint32_t backgroundColor() const { return mBackgroundColor; }
    // Tracking in thousandths of the size.
    void setCharacterSpace(int32_t space) { mCharacterSpace = space; }
    int32_t characterSpace() const { return mCharacterSpace; }
    // Also turns standard line spacing off.
    void setLineSpace(int32_t space) {
        mLineSpace = space;
        mStandardLineSpace = false;
    }
    int32_t lineSpace() const { return mLineSpace; }
    // Lines 1.2 sizes apart instead of the line space.
    void setStandardLineSpace(bool standard) { mStandardLineSpace = standard; }
    bool standardLineSpace() const { return mStandardLineSpace; }
    void setStrokeWidth(float width) { mStrokeWidth = width; }
    float strokeWidth() const { return mStrokeWidth; }
    void setStrokeColor(uint32_t argb) { mStrokeColor = argb; }
    uint32_t strokeColor() const { return mStrokeColor; }
    void setStrokeStyle(TextKinds::TextStrokeStyle style) { mStrokeStyle = style; }
    TextKinds::TextStrokeStyle strokeStyle() const { return mStrokeStyle; }

    // 0xAARRGGBB from channels in [0, 1].
    static uint32_t convertColor(float a, float r, float g, float b);

private:
    float mFontSize = 20.0f;
    uint32_t mFontColor = 0xFFFFFFFFu;
    uint32_t mBackgroundColor = 0x00FFFFFFu;
    int32_t mCharacterSpace = 0;
    int32_t mLineSpace = 0;
    bool mStandardLineSpace = true;
    float mStrokeWidth = 0.0f;
    uint32_t mStrokeColor = 0xFF000000u;
    TextKinds::TextStrokeStyle mStrokeStyle = TextKinds::kFillOverStroke;
};

}  // namespace Core
}  // namespace Quorvane
