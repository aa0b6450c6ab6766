/*
 * Converts decoded frames to another pixel format at the same size with swscale, following each
 * frame's colour tags. setUp only stores the wanted conversion; the scaler is made by the first
 * frame and kept until the format or the tags call for another. Both convert methods go through
 * convertPadded, writing straight into the target when its rows have room to spare and otherwise
 * through mPadded. Apart from that, drawablePlanes hands out a frame's own planes with the numbers
 * for a YUV to RGB conversion done elsewhere.
 */
#include "media/FFPictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// The swscale matrix a frame's colour space tag asks for; the default (BT.601)
// for untagged and other spaces.
int matrixOfTag(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
    }
}

}  // namespace

bool FFPictureScaler::fullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

bool FFPictureScaler::drawablePlanes(const AVFrame* frame, YuvPlanes* planes, YuvToRgb* colour) {
    if (!frame || !frame->buf[0] || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P))
        return false;
    // Both sides must be multiples of 8: 1920x1080 passes, 854x480 does not (854 = 106 x 8 + 6).
    if (frame->width <= 0 || frame->height <= 0 || frame->width % 8 != 0 || frame->height % 8 != 0) return false;
    for (int i = 0; i < 3; ++i) {
        // Chroma rows need half the width. A negative linesize, as in a picture stored bottom up,
        // fails here too.
        if (!frame->data[i] || frame->linesize[i] < (i ? frame->width / 2 : frame->width)) return false;
    }
    // Both chroma planes must have the same row length.
    if (frame->linesize[1] != frame->linesize[2]) return false;
    if (planes) {
        for (int i = 0; i < 3; ++i) {
            planes->data[i] = frame->data[i];
            planes->linesize[i] = frame->linesize[i];
        }
        planes->width = frame->width;
        planes->height = frame->height;
    }
    if (colour) {
        // swscale's own coefficients (16.16), scaled for the range as it
        // scales them: limited luma stretched by 255/219 from 16, full-range
        // chroma narrowed by 224/255.
        const int* table = sws_getCoefficients(matrixOfTag(frame->colorspace));
        const bool full = fullRangeFormat(frame->format) || frame->color_range == AVCOL_RANGE_JPEG;
        const float chroma = (full ? 224.0f / 255.0f : 1.0f) / 65536.0f;
        // Limited luma 235 becomes (235 - 16) x 255/219 = 255, and 16 becomes 0.
        colour->lumaScale = full ? 1.0f : 255.0f / 219.0f;
        colour->lumaOffset = full ? 0.0f : 16.0f;
        colour->crv = float(table[0]) * chroma;
        colour->cbu = float(table[1]) * chroma;
        colour->cgu = float(table[2]) * chroma;
        colour->cgv = float(table[3]) * chroma;
    }
    return true;
}

FFPictureScaler::~FFPictureScaler() {
    release();
    av_frame_free(&mPadded);
}

// A negative source format is accepted: followFrameFormat then takes the format of the first frame
// that has the set-up size.
void FFPictureScaler::setUp(int width, int height, int sourceFormat, int targetFormat, const std::string& name) {
    release();
    mWidth = width;
    mHeight = height;
    mSourceFormat = sourceFormat;
    mTargetFormat = targetFormat;
    mName = name;
}

// mPadded stays, as convert() replaces it when the size or format no longer fits. The range of -1
// means not known yet; applyColourTags fills it in.
void FFPictureScaler::release() {
    if (mScaler) sws_freeContext(mScaler);
    mScaler = nullptr;
    mMatrix = SWS_CS_DEFAULT;
    mFullRange = -1;
}

bool FFPictureScaler::prepare() {
    if (mScaler) return true;
    const int w = mWidth;
    const int h = mHeight;
    if (w <= 0 || h <= 0 || mSourceFormat < 0 || mTargetFormat < 0) return false;
    // Even sides take swscale's own YUV to RGB conversion at every size
    // (each chroma sample for the pixels it covers); odd ones its general
    // path, which interpolates chroma between samples.
    int flags = SWS_FAST_BILINEAR;
    if (w % 2 != 0 || h % 2 != 0) flags |= SWS_ACCURATE_RND;
    // The fast bilinear chroma of a picture whose chroma is not halved
    // across (4:4:4, 4:4:0) comes out smeared; at the same size the bicubic
    // filter is the identity, as ffmpeg converts.
    const AVPixFmtDescriptor* source = av_pix_fmt_desc_get((AVPixelFormat)mSourceFormat);
    // Grey formats also have a log2_chroma_w of 0; the component count keeps them out of this
    // case.
    if (source && !(source->flags & AV_PIX_FMT_FLAG_RGB) && source->nb_components >= 3 && source->log2_chroma_w == 0)
        flags = SWS_BICUBIC;
    mScaler = sws_getContext(w, h, (AVPixelFormat)mSourceFormat, w, h, (AVPixelFormat)mTargetFormat, flags, nullptr,
                             nullptr, nullptr);
    return mScaler != nullptr;
}

bool FFPictureScaler::followFrameFormat(const AVFrame* frame) {
    // A frame of another size also returns true here, and matches() then logs and refuses it.
    if (frame->format == mSourceFormat || frame->width != mWidth || frame->height != mHeight || frame->format < 0)
        return true;
    // A decoder may settle on its format with the first picture (libvpx with
    // alpha gives YUVA); the scaler follows it.
    if (!sws_isSupportedInput((AVPixelFormat)frame->format)) return false;
    if (mScaler) sws_freeContext(mScaler);
    mScaler = nullptr;
    mSourceFormat = frame->format;
    mMatrix = SWS_CS_DEFAULT;
    mFullRange = -1;
    return true;
}

// Needs the scaler that prepare() makes, so it has to run after it. RGB and grey sources return
// early, having no YUV matrix to choose.
bool FFPictureScaler::applyColourTags(const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)mSourceFormat);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3) return true;
    const int matrix = matrixOfTag(frame->colorspace);
    const bool defaultFull = fullRangeFormat(mSourceFormat);
    const bool full = defaultFull || frame->color_range == AVCOL_RANGE_JPEG;
    const int fullRange = full ? 1 : 0;
    // A new scaler starts with the range its source format implies, so an untagged first frame
    // changes nothing.
    if (mFullRange < 0) mFullRange = defaultFull ? 1 : 0;
    if (matrix == mMatrix && fullRange == mFullRange) return true;
    if (matrix == SWS_CS_DEFAULT && full == defaultFull) {
        // Back to the untagged conversion: a fresh scaler is exactly today's.
        sws_freeContext(mScaler);
        mScaler = nullptr;
        mMatrix = SWS_CS_DEFAULT;
        mFullRange = fullRange;
        return prepare();
    }
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Reads the present settings so that only the source matrix and range change, and the target's
    // side, brightness, contrast and saturation go back as they were.
    if (sws_getColorspaceDetails(mScaler, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0)
        return false;
    if (sws_setColorspaceDetails(mScaler, sws_getCoefficients(matrix), fullRange, table, dstRange, brightness,
                                 contrast, saturation) < 0)
        return false;
    // Stored only once swscale has accepted them, so a refused change is tried again with the next
    // frame.
    mMatrix = matrix;
    mFullRange = fullRange;
    return true;
}

bool FFPictureScaler::matches(const AVFrame* frame) const {
    // The scaler is built for the set-up size and format; a picture that
    // differs would be read out of bounds.
    if (frame->width == mWidth && frame->height == mHeight && frame->format == mSourceFormat) return true;
    VELogError("frame %dx%d format %d of %s differs from the stream's %dx%d format %d", frame->width, frame->height,
               frame->format, mName.c_str(), mWidth, mHeight, mSourceFormat);
    return false;
}

bool FFPictureScaler::convertPadded(const AVFrame* frame, uint8_t* const* data, const int* linesize) {
    // The order matters: the source format is settled and the frame checked before prepare()
    // builds a scaler for them.
    if (!frame || !followFrameFormat(frame) || !matches(frame)) return false;
    if (!prepare() || !applyColourTags(frame)) return false;
    return sws_scale(mScaler, (const uint8_t* const*)frame->data, frame->linesize, 0, mHeight, data, linesize) > 0;
}

bool FFPictureScaler::convert(const AVFrame* frame, uint8_t* const* data, const int* linesize) {
    if (!data || !linesize) return false;
    // Kept from frame to frame and made anew only when the set-up size or target format differs.
    if (!mPadded || mPadded->width != mWidth || mPadded->height != mHeight || mPadded->format != mTargetFormat) {
        av_frame_free(&mPadded);
        mPadded = av_frame_alloc();
        if (!mPadded) return false;
        mPadded->width = mWidth;
        mPadded->height = mHeight;
        mPadded->format = mTargetFormat;
        if (mWidth <= 0 || mHeight <= 0 || mTargetFormat < 0 || av_frame_get_buffer(mPadded, 0) < 0) {
            VELogError("no memory for a %dx%d picture of %s", mWidth, mHeight, mName.c_str());
            // Sets mPadded back to null, so the next call tries to allocate again.
            av_frame_free(&mPadded);
            return false;
        }
    }
    if (!convertPadded(frame, mPadded->data, mPadded->linesize)) return false;
    // All four entries are read even for a packed format, so both of the caller's arrays need
    // four.
    uint8_t* planes[4] = {data[0], data[1], data[2], data[3]};
    int strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    // Copies only the picture's own width, so a target with tightly packed rows is not written
    // past their ends.
    av_image_copy(planes, strides, (const uint8_t**)mPadded->data, mPadded->linesize,
                  (AVPixelFormat)mTargetFormat, mWidth, mHeight);
    return true;
}

bool FFPictureScaler::roomForRuns(const int* linesize) const {
    int need[4] = {0, 0, 0, 0};
    // Rows must hold the width rounded up to 8 pixels, as the conversion may write in whole runs:
    // 1278 becomes 1280, so RGBA needs 5120 bytes instead of 5112. Planes the format does not use
    // need 0.
    if (av_image_fill_linesizes(need, (AVPixelFormat)mTargetFormat, (mWidth + 7) & ~7) < 0) return false;
    for (int i = 0; i < 4; ++i)
        if (linesize[i] < need[i]) return false;
    return true;
}

// The target must already have the set-up size and target format, as neither is compared here.
bool FFPictureScaler::convert(const AVFrame* frame, AVFrame* target) {
    if (!target) return false;
    if (target->buf[0] && roomForRuns(target->linesize)) return convertPadded(frame, target->data, target->linesize);
    return convert(frame, target->data, target->linesize);
}

}  // namespace Core
}  // namespace Quorvane
