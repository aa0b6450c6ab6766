/*
 * Turns RGBA pixels or decoded pictures into frames for an encoder, at an unchanged size. init()
 * chooses between swscale and the engine's own conversion and creates the pool of target buffers;
 * until it succeeds both conversion calls answer null. Raw pixels are wrapped in a frame without a
 * copy and then go the same way as a decoded picture: a buffer from the pool, the conversion, the
 * timestamp and colour tags. Successive calls share one target frame, so a result must be used or
 * referenced before the next call.
 */
#include "media/FFRgbaConverter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"
#include "media/RgbaToYuv.h"

namespace Quorvane {
namespace Core {

namespace {

// Target rows start on this many bytes, as the scaler's vector code wants.
constexpr int kRowAlignment = 64;

// The caller owns the source pixels; the wrapping reference frees nothing.
void keepCallerPixels(void*, uint8_t*) {}

// The thread count is an option of the context and must be in place before sws_init_context(), so
// the context is built option by option. The caller owns the result.
SwsContext* makeScaler(int width, int height, AVPixelFormat source, AVPixelFormat target, int flags, int threads) {
    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
    const bool set = av_opt_set_int(context, "srcw", width, 0) >= 0 &&
                     av_opt_set_int(context, "srch", height, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", source, 0) >= 0 &&
                     av_opt_set_int(context, "dstw", width, 0) >= 0 &&
                     av_opt_set_int(context, "dsth", height, 0) >= 0 &&
                     av_opt_set_int(context, "dst_format", target, 0) >= 0 &&
                     av_opt_set_int(context, "sws_flags", flags, 0) >= 0 &&
                     av_opt_set_int(context, "threads", threads > 1 ? threads : 1, 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

}  // namespace

FFRgbaConverter::~FFRgbaConverter() { release(); }

bool FFRgbaConverter::init(int width, int height, int targetFormat, int scaleFlags,
                          int sourceStride, int threads, int sourceFormat) {
    // Clears both signs that ready() looks at, so a failure further down leaves the converter not
    // ready.
    release();
    const AVPixelFormat format = static_cast<AVPixelFormat>(targetFormat);
    mWidth = width;
    mHeight = height;
    mTargetFormat = targetFormat;
    mSourceFormat = sourceFormat >= 0 ? sourceFormat : AV_PIX_FMT_RGBA;
    // Read by convert() alone, as a picture brings its own line sizes; a width of 1920 gives rows
    // of 7680 bytes.
    mSourceStride = sourceStride > 0 ? sourceStride : width * 4;
    // Each row is padded to 64 bytes: YUV 4:2:0 of 100 x 50 has luma rows of 128 and chroma rows
    // of 64, so 128 x 50 + 2 x 64 x 25 = 9600 bytes. convertPicture() must lay out its planes with
    // the same alignment to fit the pool's buffers.
    mTargetBytes = av_image_get_buffer_size(format, width, height, kRowAlignment);
    if (width <= 0 || height <= 0 || mTargetBytes <= 0) return false;
    // All three must match, otherwise swscale does the work. mSwsContext stays null here, so a
    // null one alone is no failure.
    mOwnConversion = mSourceFormat == AV_PIX_FMT_RGBA && format == AV_PIX_FMT_YUV420P && scaleFlags == SWS_AREA;
    if (!mOwnConversion)
        mSwsContext =
            makeScaler(width, height, static_cast<AVPixelFormat>(mSourceFormat), format, scaleFlags, threads);
    mRgbaFrame = av_frame_alloc();
    mTargetFrame = av_frame_alloc();
    mPool = av_buffer_pool_init(static_cast<size_t>(mTargetBytes), nullptr);
    if ((!mSwsContext && !mOwnConversion) || !mRgbaFrame || !mTargetFrame || !mPool) {
        release();
        return false;
    }
    return true;
}

void FFRgbaConverter::release() {
    // sws_freeContext() takes the pointer by value, so it is cleared by hand; the other calls null
    // theirs. A second release() finds only nulls.
    sws_freeContext(mSwsContext);
    mSwsContext = nullptr;
    mOwnConversion = false;
    av_frame_free(&mRgbaFrame);
    av_frame_free(&mTargetFrame);
    // Buffers still held by an encoder stay valid; the pool goes with the last.
    av_buffer_pool_uninit(&mPool);
}

AVFrame* FFRgbaConverter::convert(const unsigned char* rgba, int64_t pts) {
    if (!rgba || !ready() || mSourceFormat != AV_PIX_FMT_RGBA) return nullptr;
    av_frame_unref(mRgbaFrame);
    // FFmpeg copies the pixels of a frame without a buffer when it takes a reference to it. The
    // caller must provide the full stride x height bytes.
    mRgbaFrame->buf[0] = av_buffer_create(const_cast<uint8_t*>(rgba),
                                          static_cast<size_t>(mSourceStride) * mHeight,
                                          keepCallerPixels, nullptr, AV_BUFFER_FLAG_READONLY);
    // The target frame gives up the buffer of the last frame: an encoder
    // may still hold it, so this one converts into a free one.
    av_frame_unref(mTargetFrame);
    mTargetFrame->buf[0] = av_buffer_pool_get(mPool);
    if (!mRgbaFrame->buf[0] || !mTargetFrame->buf[0]) {
        VELogError("FFRgbaConverter: no memory for a frame");
        return nullptr;
    }
    mRgbaFrame->data[0] = const_cast<uint8_t*>(rgba);
    mRgbaFrame->linesize[0] = mSourceStride;
    mRgbaFrame->format = AV_PIX_FMT_RGBA;
    mRgbaFrame->width = mWidth;
    mRgbaFrame->height = mHeight;
    AVFrame* converted = convertPicture(mRgbaFrame, pts);
    av_frame_unref(mRgbaFrame);
    return converted;
}

AVFrame* FFRgbaConverter::convertPicture(const AVFrame* picture, int64_t pts) {
    if (!picture || !ready() || picture->format != mSourceFormat || picture->width != mWidth ||
        picture->height != mHeight)
        return nullptr;
    const AVPixelFormat format = static_cast<AVPixelFormat>(mTargetFormat);
    // The target frame gives up the buffer of the last frame: an encoder
    // may still hold it, so this one converts into a free one.
    av_frame_unref(mTargetFrame);
    // The pool allocates another buffer when all earlier ones are still held, so it grows with the
    // frames an encoder keeps.
    mTargetFrame->buf[0] = av_buffer_pool_get(mPool);
    if (!mTargetFrame->buf[0]) {
        VELogError("FFRgbaConverter: no memory for a frame");
        return nullptr;
    }
    av_image_fill_arrays(mTargetFrame->data, mTargetFrame->linesize, mTargetFrame->buf[0]->data,
                         format, mWidth, mHeight, kRowAlignment);
    mTargetFrame->format = format;
    mTargetFrame->width = mWidth;
    mTargetFrame->height = mHeight;

    const int result = mOwnConversion ? convertOwn(picture) : sws_scale_frame(mSwsContext, mTargetFrame, picture);
    if (result < 0) {
        VELogError("FFRgbaConverter: conversion failed: %d", result);
        return nullptr;
    }
    mTargetFrame->pict_type = AV_PICTURE_TYPE_NONE;
    mTargetFrame->pts = pts;
    // The scaler's default conversion: BT.601 matrix, limited range.
    FFEncodeUtil::tagColour(mTargetFrame);
    return mTargetFrame;
}

// RGBA is one packed plane, so only the first is read. The constant 0 lets convertPicture() test
// both conversions the same way.
int FFRgbaConverter::convertOwn(const AVFrame* picture) {
    RgbaToYuv::convert(picture->data[0], picture->linesize[0], mWidth, mHeight, mTargetFrame->data,
                       mTargetFrame->linesize);
    return 0;
}

}  // namespace Core
}  // namespace Quorvane
