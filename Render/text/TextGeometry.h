// Where a text is laid out: point or box text, its canvas and box, its
// direction and alignment, whether a box shrinks its text to fit, and the
// old image geometry.
#pragma once

#include <cstdint>

#include "text/TextRecords.h"

namespace Quorvane {
namespace Core {

class TextGeometry {
public:
    // Where text is laid out: the origin, the line length and how far lines stack.
    struct LayoutFrame {
        double x0 = 0.0;
        double y0 = 0.0;
        double lengthLimit = 0.0;
        double stackLimit = 0.0;
    };

    void setTextType(TextKinds::TextType type) { mTextType = type; }
    TextKinds::TextType textType() const { return mTextType; }
    bool boxText() const { return mTextType == TextKinds::kBoxText; }
    void setCanvasSize(uint32_t width, uint32_t height) {
        mCanvasWidth = width;
        mCanvasHeight = height;
    }
    uint32_t canvasWidth() const { return mCanvasWidth; }
    uint32_t canvasHeight() const { return mCanvasHeight; }
    void setTextBox(int32_t x, int32_t y, uint32_t width, uint32_t height) {
        mBoxX = x;
        mBoxY = y;
        setBoxSize(width, height);
    }
    void setBoxSize(uint32_t width, uint32_t height) {
        mBoxWidth = width;
        mBoxHeight = height;
    }
    int32_t boxX() const { return mBoxX; }
    int32_t boxY() const { return mBoxY; }
    uint32_t boxWidth() const { return mBoxWidth; }
    uint32_t boxHeight() const { return mBoxHeight; }
    void setTextDirection(TextKinds::TextDirectionType direction) { mTextDirection = direction; }
    TextKinds::TextDirectionType textDirection() const { return mTextDirection; }
    bool vertical() const { return mTextDirection == TextKinds::kVerticalText; }
    void setAlignment(TextKinds::TextAlignmentType alignment) { mAlignment = alignment; }
    TextKinds::TextAlignmentType alignment() const { return mAlignment; }
    // Box text shrinks to fit its box; the first size tried is the box's
    // side when starting from the box.
    void setAdaptive(bool adaptive) { mAdaptive = adaptive; }
    bool adaptive() const { return mAdaptive; }
    void setStartFromBox(bool start) { mStartFromBox = start; }
    bool startFromBox() const { return mStartFromBox; }
    void setLayoutAsOldVersion(bool old) { mLayoutAsOldVersion = old; }
    bool layoutAsOldVersion() const { return mLayoutAsOldVersion; }
    // The old geometry's image reaches from the origin to the box's far corner.
    void setImageFromOrigin(bool fromOrigin) { mImageFromOrigin = fromOrigin; }
    bool imageFromOrigin() const { return mImageFromOrigin; }

    LayoutFrame layoutFrame() const;
    // The box's side along a line.
    double boxLength() const { return vertical() ? (double)mBoxHeight : (double)mBoxWidth; }
    // How far a line of [left, right) moves for the alignment.
    double alignShift(double left, double right) const;

private:
    TextKinds::TextType mTextType = TextKinds::kPointText;
    uint32_t mCanvasWidth = 0;
    uint32_t mCanvasHeight = 0;
    int32_t mBoxX = 0;
    int32_t mBoxY = 0;
    uint32_t mBoxWidth = 0;
    uint32_t mBoxHeight = 0;
    TextKinds::TextDirectionType mTextDirection = TextKinds::kHorizontalText;
    TextKinds::TextAlignmentType mAlignment = TextKinds::kAlignLeft;
    bool mAdaptive = false;
    bool mStartFromBox = false;
    bool mLayoutAsOldVersion = false;
    bool mImageFromOrigin = false;
};

}  // namespace Core
}  // namespace Quorvane
