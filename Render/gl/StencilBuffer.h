// An 8-bit stencil renderbuffer of a fixed size, pooled by GLFrameBufferManager.
#pragma once

#include "gl/GLBase.h"

namespace Quorvane {
namespace Core {

class StencilBuffer : public GLBase {
public:
    StencilBuffer(int width, int height);
    ~StencilBuffer() override;
    StencilBuffer(const StencilBuffer&) = delete;
    StencilBuffer& operator=(const StencilBuffer&) = delete;

    bool suitable(int width, int height) const { return width == mWidth && height == mHeight; }
    int id() const { return mId; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }

private:
    int mId = -1;
    int mWidth = 0;
    int mHeight = 0;
};

}  // namespace Core
}  // namespace Quorvane
