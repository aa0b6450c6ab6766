#include "text/TextGeometry.h"

namespace Quorvane {
namespace Core {

TextGeometry::LayoutFrame TextGeometry::layoutFrame() const {
    const bool vert = vertical();
    LayoutFrame f;
    if (mTextType == TextKinds::kBoxText) {
        // Vertical text is laid out as horizontal lines and turned a quarter
        // to the right when shown: the box's top-right corner turned back a
        // quarter is the origin.
        f.lengthLimit = vert ? mBoxHeight : mBoxWidth;
        f.stackLimit = vert ? mBoxWidth : mBoxHeight;
        f.x0 = vert ? (double)mBoxY : (double)mBoxX;
        f.y0 = vert ? -((double)mBoxX + (double)mBoxWidth) : (double)mBoxY;
    } else {
        // Zero canvas sizes mean no limit (for vertical text in each
        // direction on its own).
        const double width = mCanvasWidth ? (double)mCanvasWidth : TextKinds::kNoLimit;
        const double height = mCanvasHeight ? (double)mCanvasHeight : TextKinds::kNoLimit;
        f.lengthLimit = vert ? height : width;
        f.stackLimit = vert ? width : height;
    }
    return f;
}

double TextGeometry::alignShift(double left, double right) const {
    const bool box = boxText();
    const double length = boxLength();
    if (mAlignment == TextKinds::kAlignRight) return box ? length - (right - left) : left - right;
    if (mAlignment == TextKinds::kAlignCenter) return box ? (length - (right - left)) / 2.0 : (left - right) / 2.0;
    return 0.0;
}

}  // namespace Core
}  // namespace Quorvane
