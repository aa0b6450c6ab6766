/*
 * Holds the override values of one text layer and records which were assigned. A setter raises its
 * bit even when the new value equals the old one, so a bit means that the field was set, not that
 * it differs. Bits gather over many calls until reset() clears them together with the values.
 */
#include "text/TextDataCommon.h"

#include <cmath>

#include "foundation/StringUtil.h"

namespace Quorvane {
namespace Core {

UserTextData::UserTextData() : mFillColor(0.0f, 0.0f, 0.0f, 0.0f), mStrokeColor(0.0f, 0.0f, 0.0f, 0.0f) {}

void UserTextData::setContent(const std::string& text) {
    mContent = StringUtil::formatNewLine(text);
    mChangeBits |= kContentChanged;
}

void UserTextData::setFontFile(const std::string& path) {
    mFontFile = path;
    mChangeBits |= kFontFileChanged;
}

void UserTextData::setFillColor(const Color& color) {
    mFillColor = color;
    mChangeBits |= kFillColorChanged;
}

void UserTextData::setStrokeColor(const Color& color) {
    mStrokeColor = color;
    mChangeBits |= kStrokeColorChanged;
}

void UserTextData::setFontSize(int size) {
    mFontSize = size;
    mChangeBits |= kFontSizeChanged;
}

void UserTextData::setStrokeWidth(float width) {
    mStrokeWidth = width;
    mChangeBits |= kStrokeWidthChanged;
}

void UserTextData::setStrokeOverFill(bool over) {
    mStrokeOverFill = over;
    mChangeBits |= kStrokeStyleChanged;
}

bool UserTextData::operator==(const UserTextData& other) const {
    // Bits count too: after setFontSize(0) an object differs from a fresh one, though both sizes
    // are 0. A NaN stroke width makes the object unequal even to itself.
    return mChangeBits == other.mChangeBits && mContent == other.mContent && mFontSize == other.mFontSize &&
           mFontFile == other.mFontFile && mFillColor == other.mFillColor && mStrokeColor == other.mStrokeColor &&
           std::fabs(mStrokeWidth - other.mStrokeWidth) <= 1e-6f && mStrokeOverFill == other.mStrokeOverFill;
}

void UserTextData::reset() {
    mContent.clear();
    mFontFile.clear();
    mFillColor.setNil();
    mStrokeColor.setNil();
    mFontSize = 0;
    mStrokeWidth = 0.0f;
    mStrokeOverFill = false;
    mChangeBits = 0;
}

}  // namespace Core
}  // namespace Quorvane
