#include "media/FFRgbaConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace Quorvane {
namespace Core {

FFRgbaConverter::~FFRgbaConverter() { release(); }

bool FFRgbaConverter::init(int width, int height, int targetFormat, int scaleFlags,
                          int sourceStride) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(targetFormat);
    mWidth = width;
    mHeight = height;
    mSourceStride = sourceStride > 0 ? sourceStride : width * 4;
    mSwsContext = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, format,
                                 scaleFlags, nullptr, nullptr, nullptr);
    mRgbaFrame = av_frame_alloc();
    mTargetFrame = av_frame_alloc();
    int size = av_image_get_buffer_size(format, width, height, 1);
    if (size > 0) mTargetBuffer = static_cast<uint8_t*>(av_malloc(size));
    if (!mSwsContext || !mRgbaFrame || !mTargetFrame || !mTargetBuffer) {
        release();
        return false;
    }
    av_image_fill_arrays(mTargetFrame->data, mTargetFrame->linesize, mTargetBuffer, format, width,
                         height, 1);
    mTargetFrame->format = format;
    mTargetFrame->width = width;
    mTargetFrame->height = height;
    return true;
}

void FFRgbaConverter::release() {
    sws_freeContext(mSwsContext);
    mSwsContext = nullptr;
    av_frame_free(&mRgbaFrame);
    av_frame_free(&mTargetFrame);
    av_freep(&mTargetBuffer);
}

AVFrame* FFRgbaConverter::convert(const unsigned char* rgba, int64_t pts) {
    if (!rgba || !mSwsContext) return nullptr;
    av_image_fill_arrays(mRgbaFrame->data, mRgbaFrame->linesize, rgba, AV_PIX_FMT_RGBA, mWidth,
                         mHeight, 1);
    mRgbaFrame->linesize[0] = mSourceStride;
    sws_scale(mSwsContext, mRgbaFrame->data, mRgbaFrame->linesize, 0, mHeight,
              mTargetFrame->data, mTargetFrame->linesize);
    mTargetFrame->width = mWidth;
    mTargetFrame->height = mHeight;
    mTargetFrame->pict_type = AV_PICTURE_TYPE_NONE;
    mTargetFrame->pts = pts;
    return mTargetFrame;
}

}  // namespace Core
}  // namespace Quorvane
