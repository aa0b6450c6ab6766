/*
 * Holds what the concrete writers share: sending frames to a software encoder, recording failures,
 * and preparing decoded pictures as encoder input. A writer hands each frame to encodeFrame and
 * calls drainFrames after the last one. Both keep a failed write of the file apart from a failure
 * of the encoder, and once mEncodeFailed is set neither touches the encoder again. For pictures,
 * encodableAsDecoded decides whether the detour through RGBA can be skipped, and encoderFrame then
 * makes the frame.
 */
#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"
#include "media/FFPictureScaler.h"
#include "media/FFRgbaConverter.h"

namespace Quorvane {
namespace Core {

// The caller's pointer is null afterwards either way, so a repeated call has nothing left to free.
void MediaWriter::releaseEncoder(AVCodecContext** codec) {
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer counts the encoder's threads left to the exit as leaked.)
    if (mLeaveEncoder) {
        *codec = nullptr;
        return;
    }
#endif
    avcodec_free_context(codec);
}

void MediaWriter::noteEncodeFailure(const char* writer, const std::string& path, const char* cause,
                                    const char* detail) {
    // The exchange sets the flag and reads its old value in one step, so of two threads failing
    // together just one logs.
    if (mEncodeFailed.exchange(true)) return;
    VELogError("%s: encoding the video '%s' failed: %s%s", writer, path.c_str(), cause, detail);
}

void MediaWriter::noteRefusedMemory() {
    if (mEncodeFailed.exchange(true)) return;
    VELogError("Encoding the video failed: the system refused memory for a frame");
}

int MediaWriter::encodeFrame(const Encoding& encoding, const AVFrame* frame, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (mEncodeFailed.load()) return kMediaWriterErrorEncode;
    if (!frame) {
        noteEncodeFailure(encoding.writer, encoding.path, "the frame could not be converted for the encoder");
        return kMediaWriterErrorEncode;
    }
    std::string failure;
    const int result =
        FFEncodeUtil::encodeAndWrite(encoding.codec, encoding.stream, encoding.format, frame, encoding.drainStarted,
                                     gotPacket, encoding.packetCount, encoding.writer, 1, &failure);
    // The file is checked before the encoder is blamed: a full disk also gives a negative result,
    // and must not set mEncodeFailed.
    mWriteFailure.check(encoding.format, encoding.path);
    if (result < 0 && !mWriteFailure.failed()) noteEncodeFailure(encoding.writer, encoding.path, failure.c_str());
    return result;
}

int MediaWriter::drainFrames(const Encoding& encoding) {
    if (mEncodeFailed.load()) return -1;
    std::string failure;
    const int result = FFEncodeUtil::drainEncoder(encoding.codec, encoding.stream, encoding.format,
                                                  encoding.drainStarted, encoding.packetCount, encoding.writer, 1,
                                                  &failure);
    mWriteFailure.check(encoding.format, encoding.path);
    if (result < 0 && !mWriteFailure.failed()) noteEncodeFailure(encoding.writer, encoding.path, failure.c_str());
    return result;
}

int MediaWriter::writeVideoPicture(AVFrame* picture, int) {
    // The picture belongs to this call even when it is refused, so the caller must not free it
    // again.
    freePicture(&picture);
    return -1;
}

void MediaWriter::freePicture(AVFrame** picture) { av_frame_free(picture); }

bool MediaWriter::encodableAsDecoded(const AVFrame* picture, int width, int height) {
    if (!picture || !picture->buf[0] || picture->width != width || picture->height != height) return false;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (!layout || (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_HWACCEL |
                                     AV_PIX_FMT_FLAG_PAL)) ||
        layout->nb_components < 3 || !sws_isSupportedInput(static_cast<AVPixelFormat>(picture->format)))
        return false;
    // Pictures read with another matrix or range than the writer's go
    // through RGBA, where that conversion happens.
    const bool fullRange =
        picture->color_range == AVCOL_RANGE_JPEG || FFPictureScaler::fullRangeFormat(picture->format);
    // An untagged limited-range picture passes; the same picture tagged BT.709 does not, since its
    // planes would be encoded with the wrong matrix.
    return !fullRange && picture->colorspace != AVCOL_SPC_BT709 && picture->colorspace != AVCOL_SPC_BT2020_NCL;
}

AVFrame* MediaWriter::encoderFrame(AVFrame*& picture, int64_t pts, FFRgbaConverter& converter, int width,
                                   int height, const char* writerName) {
    if (picture->format == AV_PIX_FMT_YUV420P) {
        // The decoder's planes themselves, without what the decoder attached.
        while (picture->nb_side_data > 0) av_frame_remove_side_data(picture, picture->side_data[0]->type);
        av_dict_free(&picture->metadata);
        // Encoders can read the picture type as a request, so the source's key frames would
        // otherwise be forced on the output.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->key_frame = 0;
        picture->pts = pts;
        FFEncodeUtil::tagColour(picture);
        return picture;
    }
    // The converter is set up again only when the layout changes, not for each picture.
    if (converter.sourceFormat() != picture->format &&
        !converter.init(width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 0, FFEncodeUtil::encoderThreadCount(),
                        picture->format))
        VELogInfo("%s: could not create the pixel conversion of %s", writerName,
                  av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format)));
    // The converter keeps its frame; the encoder takes a reference.
    AVFrame* frame = converter.ready() ? converter.convertPicture(picture, pts) : nullptr;
    // This nulls the caller's pointer. In the branch above, the returned frame is `picture`
    // itself, so callers free `picture` and never the result.
    freePicture(&picture);
    return frame;
}

}  // namespace Core
}  // namespace Quorvane
